/*
 * Exercises the file layer against a real temporary folder: exclusive creation, positioned reads
 * and writes, opening for reading, folder listing, removal and path queries. Refusals are checked
 * twice where it matters, by the error the File carries and by what is left on disk. Where a path
 * must not even be opened, an inotify watch is set first and read afterwards, and a fault hook
 * swaps a path in the middle of an open.
 */
#include "platform/file.h"

#include "tests/platform/platform_test_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(CreateExclusive, NeverTruncatesAnExistingFile)
{
    PlatformTestFolder folder;
    std::string path = folder.write("photos_fixed.zip", "precious bytes");
    File file = createExclusive(path);
    EXPECT_FALSE(file.isOpen());
    // The File keeps the errno of the failed open although it holds no open file, so the reason
    // can be asked for afterwards.
    EXPECT_EQ(file.error(), EEXIST);
    EXPECT_EQ(PlatformTestFolder::read(path), "precious bytes");
}

TEST(CreateExclusive, NeverFollowsALink)
{
    PlatformTestFolder folder;
    std::string victim = folder.write("victim.txt", "keep");
    struct Row {
        const char* name;
        std::string target;
    };
    // The dangling link matters because a creation that followed it would find nothing in the way
    // and make a file at the target. Exclusive creation has to fail on the link itself, with the
    // same EEXIST.
    const Row rows[] = {
        {"link to an existing file", victim},
        {"dangling link", folder.path("would-be-created.txt")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string link = folder.path("out.zip");
        ::unlink(link.c_str());
        ASSERT_EQ(::symlink(row.target.c_str(), link.c_str()), 0);
        File file = createExclusive(link);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.error(), EEXIST);
    }
    EXPECT_EQ(PlatformTestFolder::read(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(folder.path("would-be-created.txt")));

    ::mkdir(folder.path("sub").c_str(), 0700);
    EXPECT_FALSE(createExclusive(folder.path("sub")).isOpen()) << "a folder of that name";
}

TEST(CreateExclusive, MakesANewFileForWriting)
{
    PlatformTestFolder folder;
    std::string path = folder.path("new.zip");
    // The umask belongs to the whole process and decides the mode of the new file. It is fixed at
    // 022 so that 0666 becomes the 0644 checked below, and put back right after the creation.
    mode_t mask = ::umask(022);
    File file = createExclusive(path);
    ::umask(mask);
    ASSERT_TRUE(file.isOpen()) << std::strerror(file.error());
    ASSERT_TRUE(file.writeAll("PK\x03\x04", 4));
    // The first write leaves the position at 4. This one replaces byte 1 without moving it, so the
    // "!" lands at offset 4 and the file reads P, k, 3, 4, "!".
    ASSERT_TRUE(file.writeAllAt(1, "k", 1));
    ASSERT_TRUE(file.writeAll("!", 1)) << "writeAllAt leaves the position alone";
    ASSERT_TRUE(file.close());
    EXPECT_EQ(PlatformTestFolder::read(path), "Pk\x03\x04!");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(ReadAt, ReadsShortAtTheEnd)
{
    PlatformTestFolder folder;
    std::string path = folder.write("ten.bin", "0123456789");
    File file = openForReading(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 10u);
    struct Row {
        std::uint64_t offset;
        std::size_t length;
        std::string expected;
    };
    // The count is what remains in the ten bytes, capped by the length: offset 6 with length 10
    // gives 4 bytes, and an offset at or past 10 gives none.
    const Row rows[] = {
        {0, 10, "0123456789"}, {6, 10, "6789"}, {9, 1, "9"}, {10, 5, ""}, {1000, 5, ""},
        {0, 0, ""},            {3, 2, "34"},
        {static_cast<std::uint64_t>(INT64_MAX) + 1, 4, ""}, // past what an off_t can say
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.offset) + "+" + std::to_string(row.length));
        char buffer[16];
        // '#' does not occur in the file, so a stray write would show. Lengths in the table must
        // stay below 16, because the byte just after the requested length is inspected too.
        std::memset(buffer, '#', sizeof buffer);
        std::size_t got = file.readAt(row.offset, buffer, row.length);
        EXPECT_EQ(std::string(buffer, got), row.expected);
        EXPECT_EQ(buffer[row.length], '#') << "nothing written past the length asked";
        EXPECT_EQ(file.error(), 0) << "the end of the file is no error";
    }
}

TEST(OpenForReading, RefusesWhatIsNotARegularFile)
{
    PlatformTestFolder folder;
    std::string fifo = folder.path("pipe.zip");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        const char* name;
        std::string path;
        int error;
    };
    // Opening the FIFO would release a writer waiting at its other end: it must not be opened at all.
    const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    // The watch has to be in place before the first open attempt, as inotify reports only what
    // happens after it is added.
    ASSERT_GE(::inotify_add_watch(opens, fifo.c_str(), IN_OPEN), 0);
    const Row rows[] = {
        {"folder", folder.path(), EISDIR},
        {"FIFO, without blocking", fifo, EINVAL},
        {"device", "/dev/null", EINVAL},
        {"missing", folder.path("absent.zip"), ENOENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        File file = openForReading(row.path);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.error(), row.error);
    }
    // The descriptor is non-blocking, so -1 means that no open was recorded. The buffer must have
    // room for an event, because read also fails when it is too small and the check would then
    // pass for the wrong reason.
    alignas(inotify_event) char events[256];
    EXPECT_EQ(::read(opens, events, sizeof events), -1) << "the FIFO was opened";
    ::close(opens);
}

// What stands at the path is swapped just after openForReading found a regular file there: a FIFO (which
// an open would count as a reader, releasing a writer waiting at its other end) or a link to a device
// (whose open may act on it). Neither may be opened; the file that was looked at is the one read.
TEST(OpenForReading, APathSwappedAfterTheLookOpensNothingElse)
{
    struct Row {
        const char* name;
        bool fifo;  // otherwise a link to /dev/null
    };
    for (const Row& row : {Row{"a FIFO", true}, Row{"a link to a device", false}}) {
        SCOPED_TRACE(row.name);
        PlatformTestFolder folder;
        const std::string path = folder.write("source.zip", "PK\x03\x04 looked at");
        const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(opens, 0);
        // The hook runs inside openForReading and captures locals by reference, so it must be
        // removed before they go out of scope. Returning 0 lets the call carry on.
        setFileFaultHook([&](FileCall call, const std::string& at, int, std::uint64_t, std::size_t&) {
            if (call != FileCall::OpenLookedAt || at != path)
                return 0;
            const std::string swapped = folder.path("swapped");
            if (row.fifo) {
                EXPECT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
                // The watch follows the FIFO itself, not its name, so it still reports an open
                // after the rename below.
                EXPECT_GE(::inotify_add_watch(opens, swapped.c_str(), IN_OPEN), 0);
            } else {
                EXPECT_EQ(::symlink("/dev/null", swapped.c_str()), 0);
            }
            // The replacement is prepared under another name and renamed over the path in one
            // step, so the path is never missing in between.
            EXPECT_EQ(::rename(swapped.c_str(), path.c_str()), 0);
            return 0;
        });
        File file = openForReading(path);
        setFileFaultHook({});
        alignas(inotify_event) char events[256];
        EXPECT_EQ(::read(opens, events, sizeof events), -1) << "the FIFO was opened";
        ::close(opens);
        // The rename took the original file's name away, but an open descriptor keeps its content
        // readable. In the link case no watch is set, so this and the content check are what prove
        // the device was not opened.
        ASSERT_TRUE(file.isOpen()) << "refused what was swapped in: error " << file.error();
        char buffer[32];
        EXPECT_EQ(std::string(buffer, file.readAt(0, buffer, sizeof buffer)), "PK\x03\x04 looked at");
    }
}

TEST(OpenForReading, OthersMayWriteMeanwhileAndWritesAreSeen)
{
    PlatformTestFolder folder;
    std::string path = folder.write("growing.zip", "abc");
    File file = openForReading(path);
    ASSERT_TRUE(file.isOpen());
    EXPECT_FALSE(file.writeAll("x", 1)) << "opened for reading only";
    {
        // The inner scope closes the stream, which flushes "def" to the file before the read
        // below.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "def";
    }
    char buffer[8];
    EXPECT_EQ(std::string(buffer, file.readAt(0, buffer, sizeof buffer)), "abcdef");
}

TEST(ListFolder, SortsWithoutRegardToCaseThenByBytes)
{
    PlatformTestFolder folder;
    // Names differing only in case must be separate files here, so the test needs a case-sensitive
    // file system. "A.z02" and "a.z02" tie once folded, and the byte order then puts 'A' (65)
    // before 'a' (97).
    for (const char* name : {"b.z01", "A.z02", "a.z02", "B.z01", "c.zip", "_notes", "Z", "\xC3\xA9t\xC3\xA9"})
        folder.write(name, "x");
    ::mkdir(folder.path("Parts").c_str(), 0700);
    std::optional<std::vector<FolderEntry>> entries = listFolder(folder.path());
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const FolderEntry& entry : *entries) {
        names.push_back(entry.name);
        EXPECT_EQ(entry.isFolder, entry.name == "Parts") << entry.name;
    }
    // '_' sorts before the letters once they are folded to lower case; bytes above ASCII come last.
    const std::vector<std::string> expected = {"_notes", "A.z02", "a.z02", "B.z01", "b.z01",
                                               "c.zip",  "Parts", "Z",     "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(names, expected);
    // A folder that cannot be listed gives no value, which keeps it distinct from an empty one.
    EXPECT_EQ(listFolder(folder.path("absent")), std::nullopt);
}

TEST(RemoveFile, DeletesAFileButNoFolder)
{
    PlatformTestFolder folder;
    std::string path = folder.write("$tp", "temp");
    EXPECT_TRUE(removeFile(path));
    EXPECT_FALSE(pathExists(path));
    EXPECT_TRUE(removeFile(path)) << "already gone is fine";
    ::mkdir(folder.path("keep").c_str(), 0700);
    EXPECT_FALSE(removeFile(folder.path("keep")));
    // The refusal must also leave the folder standing, not merely report failure.
    EXPECT_EQ(pathKind(folder.path("keep")), PathKind::Folder);
}

TEST(PathKind, TellsFilesFoldersAndLinks)
{
    PlatformTestFolder folder;
    std::string file = folder.write("a.zip", "x");
    std::string dangling = folder.path("dangling");
    ASSERT_EQ(::symlink(folder.path("nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(pathKind(file), PathKind::File);
    EXPECT_EQ(pathKind(folder.path()), PathKind::Folder);
    EXPECT_EQ(pathKind("/dev/null"), PathKind::Other);
    // pathKind looks through a link to its target, which is absent here, while pathExists asks
    // about the link's own entry. The two therefore disagree on a dangling link.
    EXPECT_EQ(pathKind(dangling), PathKind::Missing);
    EXPECT_TRUE(pathExists(dangling)) << "the link itself stands there";
    EXPECT_FALSE(pathExists(folder.path("nowhere")));
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(joinPath("/a/", "b"), "/a/b");
    // An empty folder adds no slash; otherwise a relative name would turn into one at the root.
    EXPECT_EQ(joinPath("", "b"), "b");
}

} // namespace
