/*
 * Follows a temporary file through its life: created under a new owner-only name, published under
 * a final name without replacing anything, or removed later as a leftover once its writer is gone.
 * The open File ties these together, because it is what publishing takes and what marks a file as
 * still being written. The last test covers the choice of the system's temporary folder.
 */
#include "platform/temporary_file.h"
#include "platform/user_folders.h"

#include "tests/platform/child_holder.h"
#include "tests/platform/platform_test_folder.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // The mask keeps the setuid, setgid and sticky bits too, so a mode check fails if one of them
    // is set.
    return st.st_mode & 07777;
}

void makeOld(const std::string& path)
{
    // Two hours is past the minimum age for removal, while a file just written is below it.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - 2h);
}

TEST(TemporaryFile, UniqueOwnerOnlyNamesOfOursThroughTheFaultSeam)
{
    PlatformTestFolder folder;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string path;
        File file = createTemporaryFile(folder.path(), "$tp", path);
        ASSERT_TRUE(file.isOpen()) << std::strerror(file.error());
        std::string name = std::filesystem::path(path).filename().string();
        // Nine characters are the prefix `$tp` plus six that vary.
        EXPECT_EQ(name.size(), 9U) << name;
        EXPECT_EQ(name.rfind("$tp", 0), 0U) << name;
        EXPECT_EQ(modeOf(path), 0600U) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20U) << "every name is new";

    std::string seen;
    // The hook returns 0 for other calls and EROFS for the exclusive creation, and that number
    // must come back in failed.error(). It also notes the path that was tried, to show it lay in
    // the folder asked for.
    setFileFaultHook([&](FileCall call, const std::string& path, int, std::uint64_t, std::size_t&) {
        if (call != FileCall::CreateExclusive)
            return 0;
        seen = path;
        return EROFS;
    });
    std::string path;
    File failed = createTemporaryFile(folder.path(), "$tp", path);
    // Cleared before the checks, because the hook refers to the local `seen` and would also affect
    // later tests.
    setFileFaultHook({});
    EXPECT_FALSE(failed.isOpen());
    EXPECT_EQ(failed.error(), EROFS);
    EXPECT_EQ(std::filesystem::path(seen).parent_path(), std::filesystem::path(folder.path()));
}

TEST(TemporaryFile, PublishingNeverReplacesAFileOrALink)
{
    PlatformTestFolder folder;
    std::string victim = folder.write("victim.txt", "keep");
    std::string taken = folder.write("photos_fixed.zip", "precious bytes");
    std::string link = folder.path("photos_fixed1.zip");
    // A publish that wrote through this link would destroy victim.txt, whose content is checked
    // below.
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    std::string temporaryPath;
    File file = createTemporaryFile(folder.path(), "$tp", temporaryPath);
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.writeAll("archive", 7));

    // One temporary file is offered for both taken names and then for a free one, so a refusal
    // must leave the file open and its content whole.
    for (const std::string& name : {taken, link}) {
        SCOPED_TRACE(name);
        PublishResult result = publishTemporaryFile(file, temporaryPath, name);
        EXPECT_FALSE(result.published);
        EXPECT_EQ(result.error, EEXIST);
        EXPECT_TRUE(file.isOpen()) << "left to the caller for the next name";
        EXPECT_EQ(PlatformTestFolder::read(temporaryPath), "archive");
    }
    EXPECT_EQ(PlatformTestFolder::read(taken), "precious bytes");
    EXPECT_EQ(PlatformTestFolder::read(victim), "keep");

    std::string free = folder.path("photos_fixed2.zip");
    PublishResult result = publishTemporaryFile(file, temporaryPath, free);
    EXPECT_TRUE(result.published);
    EXPECT_EQ(result.error, 0);
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(pathExists(temporaryPath));
    EXPECT_EQ(PlatformTestFolder::read(free), "archive");
    // The umask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // mode expected below is 0644, with 077 it is 0600.
    mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(modeOf(free), 0644U & ~mask) << "an ordinary file's mode once published";
}

TEST(TemporaryFile, LeftoversGoOnlyWhenOursOldAndTheirWriterIsGone)
{
    PlatformTestFolder folder;
    const std::string dir = folder.path();
    std::string abandoned = folder.write("$tpAbC123", "left by a killed save");
    std::string fresh = folder.write("$tpFresh1", "a writer may have just made it");
    std::string target = folder.write("keep.zip", "a user's file");
    std::string link = folder.path("$tpLink12");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::filesystem::create_directory(folder.path("$tpFoldr"));
    std::string fifo = folder.path("$tpFifo12");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each name misses the pattern in one way: five characters after the prefix, seven, a dash
    // among the six, the prefix not at the start, and the prefix in capitals.
    const std::vector<std::string> lookAlikes{"$tpABCDE", "$tpABCDEFG", "$tp-ABCDE", "x$tpABCDE", "$TPABCDEF"};
    for (const std::string& name : lookAlikes)
        folder.write(name, "not ours");
    std::string inProcess;
    File held = createTemporaryFile(dir, "$tp", inProcess);
    ASSERT_TRUE(held.isOpen());
    // A writer in another process, holding its file as a save does.
    ChildHolder child([&dir] {
        // Static, so that the file stays open in the child after the answer is returned, until the
        // child is killed.
        static std::string path;
        static File file = createTemporaryFile(dir, "$tp", path);
        return file.isOpen() ? path : std::string();
    });
    ASSERT_TRUE(child.answer() && !child.answer()->empty());
    const std::string childPath = *child.answer();
    std::string otherUser;
    // Only root may give a file away. For other users otherUser stays empty and its check is
    // skipped.
    if (::geteuid() == 0) {
        otherUser = folder.write("$tpOther1", "another user's");
        ASSERT_EQ(::chown(otherUser.c_str(), 65534, 65534), 0);
    }
    // The files of both live writers and the look-alikes are aged as well, so something other than
    // age must save them. Links are left out because last_write_time would follow them to the
    // target.
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        if (item.path().string() != fresh && !item.is_symlink() && !item.is_fifo())
            makeOld(item.path().string());
    }

    EXPECT_EQ(removeLeftoverTemporaryFiles(dir, "$tp"), 1U);
    EXPECT_FALSE(pathExists(abandoned));
    EXPECT_TRUE(pathExists(fresh)) << "younger than the minimum age";
    EXPECT_TRUE(pathExists(link)) << "a link is never ours";
    EXPECT_EQ(PlatformTestFolder::read(target), "a user's file");
    EXPECT_TRUE(pathExists(folder.path("$tpFoldr")));
    EXPECT_TRUE(pathExists(fifo));
    for (const std::string& name : lookAlikes)
        EXPECT_TRUE(pathExists(folder.path(name))) << name;
    EXPECT_TRUE(pathExists(inProcess)) << "a file this process writes";
    EXPECT_TRUE(pathExists(childPath)) << "a live writer's file, however old";
    if (!otherUser.empty()) {
        EXPECT_TRUE(pathExists(otherUser)) << "another user's file";
    }

    child.kill();
    // The child's file was aged before the first pass, so the end of its writer is all that has
    // changed. The count of 1 shows that `held`, still open here, was spared again.
    EXPECT_EQ(removeLeftoverTemporaryFiles(dir, "$tp"), 1U);
    EXPECT_FALSE(pathExists(childPath)) << "its writer was killed";
    EXPECT_TRUE(pathExists(inProcess));
}

TEST(SystemTemporaryFolder, IsTmpdirOnlyWhenThatIsAnAbsolutePath)
{
    const char* saved = std::getenv("TMPDIR");
    // The value is copied before the loop changes the variable. Afterwards `saved` is only
    // compared with null, to tell whether to restore or unset.
    const std::string kept = saved ? saved : "";
    const struct {
        const char* value;
        const char* folder;
    } cases[] = {{"/var/tmp/mine", "/var/tmp/mine"}, {"relative/tmp", "/tmp"}, {"", "/tmp"}, {nullptr, "/tmp"}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("TMPDIR", c.value, 1);
        else
            ::unsetenv("TMPDIR");
        EXPECT_EQ(systemTemporaryFolder(), c.folder) << (c.value ? c.value : "(unset)");
    }
    if (saved)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

} // namespace
