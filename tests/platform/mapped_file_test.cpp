/*
 * Tests reading a file through memory mapped in slices: which bytes a view gives, which views are
 * refused, and what a file cut short under its mapping looks like. A test takes a view, touches
 * its bytes and then asks intact(), as a missing page raises its fault only when it is touched.
 * The slice size, the file layer's fault hook and the SIGBUS handler belong to the whole process,
 * not to one object. Tests therefore put the first two back, and look at the handler's fallback in
 * child processes.
 */
#include "platform/mapped_file.h"

#include "platform/file.h"
#include "tests/platform/platform_test_folder.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Offsets and cuts below are given in pages, because mappings start at page edges and a cut file
// faults by whole pages.
const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// The same seed gives the same bytes on each run. Bytes without a pattern make a view that starts
// at a wrong offset differ from the content.
std::string randomBytes(std::size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Slices of `sliceBytes` for the test's lifetime, and the hook run after each is mapped.
class SliceSeam {
public:
    explicit SliceSeam(std::size_t sliceBytes, MappedSliceHook hook = {})
    {
        setMappedSliceSeam(sliceBytes, std::move(hook));
    }
    // Runs also when a failed ASSERT leaves the test early, so the small slices do not carry over
    // into the next test.
    ~SliceSeam() { setMappedSliceSeam(0, {}); }
    SliceSeam(const SliceSeam&) = delete;
    SliceSeam& operator=(const SliceSeam&) = delete;
};

// How many mappings of `path` the process holds now.
int mappingsOf(const std::string& path)
{
    // Each line describes one mapping and ends with the path of its file, so comparing the line's
    // end is enough.
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0;
    return count;
}

TEST(MappedFile, ViewsHoldTheFilesBytesAndAWalkKeepsOneSliceMapped)
{
    PlatformTestFolder folder;
    const std::size_t slice = 16 * kPage;
    // Five full slices and 123 bytes more, so the last slice is short and its last page only
    // partly filled.
    const std::string content = randomBytes(5 * slice + 123, 7);
    const std::string path = folder.write("five_slices.bin", content);
    SliceSeam seam(slice);
    File file = openForReading(path);
    ASSERT_TRUE(file.isOpen());
    MappedFile mapped(file, content.size());

    struct Row {
        const char* name;
        std::uint64_t offset;
        std::size_t length;
    };
    // The offsets go forward through the file, then back to a slice that was left long before. The
    // run across the slice's end has ten bytes on each side. The run off a page edge starts 17
    // bytes into a page, so its mapping must begin 17 bytes earlier and still hold 15 whole pages
    // after them.
    const Row rows[] = {
        {"the first byte", 0, 1},
        {"a run inside the first slice", 100, 5000},
        {"a run across the first slice's end", slice - 10, 20},
        {"a run starting off a page edge", 3 * slice + 17, slice - kPage},
        {"the last byte", content.size() - 1, 1},
        {"the last run of the file", content.size() - 3000, 3000},
        {"back at the start", 1, 2 * kPage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::uint8_t* bytes = mapped.view(row.offset, row.length);
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(mapped.holds(row.offset, row.length));
        EXPECT_EQ(std::memcmp(bytes, content.data() + row.offset, row.length), 0);
        EXPECT_TRUE(mapped.intact(row.offset, row.length));
        EXPECT_EQ(mappingsOf(path), 1) << "the slices behind the walk are unmapped";
    }
    EXPECT_EQ(mapped.view(content.size() - 1, 2), nullptr) << "past the size";
    // With pages of 4096 bytes this asks for 61441 bytes, one more than the 61440 mapped off a
    // page edge above. It is refused although this run, starting one byte into its page, would end
    // within 16 pages.
    EXPECT_EQ(mapped.view(2 * slice + 1, slice - kPage + 1), nullptr) << "longer than a slice holds from any page";
    EXPECT_NE(mapped.view(0, 10), nullptr) << "a refused view leaves later ones alone";
    MappedFile moved = std::move(mapped);
    EXPECT_EQ(mapped.view(0, 10), nullptr) << "a moved-from one maps nothing";
    EXPECT_NE(moved.view(0, 10), nullptr);
    // Assigning an empty object must release the slice that `moved` took over, which the count of
    // mappings then shows.
    moved = MappedFile();
    EXPECT_EQ(mappingsOf(path), 0);
}

TEST(MappedFile, NothingIsMappedWhileTheFileLayersFaultHookIsSet)
{
    PlatformTestFolder folder;
    const std::string path = folder.write("small.bin", randomBytes(3 * kPage, 3));
    File file = openForReading(path);
    ASSERT_TRUE(file.isOpen());
    {
        // What the hook does is of no matter here: it changes nothing, and being set is enough to
        // make view() refuse.
        setFileFaultHook([](FileCall, const std::string&, int, std::uint64_t, std::size_t&) { return 0; });
        MappedFile mapped(file, 3 * kPage);
        EXPECT_EQ(mapped.view(0, 10), nullptr) << "a test that watches reads must see every read";
        setFileFaultHook({});
    }
    // A new object made once the hook is gone, over the same open file, to show that the refusal
    // came from the hook and not from the file.
    MappedFile mapped(file, 3 * kPage);
    EXPECT_NE(mapped.view(0, 10), nullptr);
}

// The file is cut after its slice was mapped: the first touch past the new end raises SIGBUS, which
// must read as zeros from that page on and be told by intact(), never end the process.
TEST(MappedFile, AFileCutUnderItsSliceReadsZerosFromTheCutAndSaysSo)
{
    struct Row {
        const char* name;
        std::size_t cut;
    };
    // The 100 bytes put a partly filled ninth page at the end, so the length is no multiple of the
    // page size.
    const std::size_t length = 8 * kPage + 100;
    const Row rows[] = {
        {"cut inside a page", 3 * kPage + 5},
        {"cut at a page edge", 5 * kPage},
        {"cut to nothing", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlatformTestFolder folder;
        const std::string content = randomBytes(length, 11);
        const std::string path = folder.write("cut.bin", content);
        File file = openForReading(path);
        ASSERT_TRUE(file.isOpen());
        MappedFile mapped(file, length);
        const std::uint8_t* bytes = mapped.view(0, length);
        ASSERT_NE(bytes, nullptr);
        // The cut must come after the view and before the copy below: the slice is then mapped at
        // full length, and the copy is what meets the missing pages.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(row.cut)), 0);

        // Filled with ones, so a zero found later must have been copied from the mapping.
        std::string seen(length, '\1');
        std::memcpy(seen.data(), bytes, length);
        EXPECT_EQ(seen.substr(0, row.cut), content.substr(0, row.cut));
        EXPECT_EQ(seen.substr(row.cut), std::string(length - row.cut, '\0'));
        // Rounds the cut up to a page edge, as the page holding the cut can still be read. With
        // pages of 4096 bytes, a cut at 12293 gives 16384, while 20480 and 0 stay as they are. For
        // the cut to nothing, the check below asks about an empty range, which counts as intact.
        const std::size_t firstMissingPage = (row.cut + kPage - 1) / kPage * kPage;
        EXPECT_TRUE(mapped.intact(0, firstMissingPage)) << "the pages the file still holds";
        EXPECT_FALSE(mapped.intact(0, firstMissingPage + 1));
        EXPECT_FALSE(mapped.intact(length - 1, 1));
        EXPECT_EQ(mapped.view(0, 1), nullptr) << "after a fault the file is read instead";
    }
}

// Several threads map and read at once, one of them a file cut under it: the handler is installed
// once and each thread's fault stays its own.
TEST(MappedFile, ThreadsMappingAtOnceEachSeeTheirOwnFile)
{
    PlatformTestFolder folder;
    const std::size_t length = 64 * kPage;
    const int kThreads = 4;
    std::vector<std::string> contents;
    std::vector<std::string> paths;
    for (int index = 0; index < kThreads; ++index) {
        // A seed per file makes the contents differ, so a thread that saw another's mapping would
        // not match.
        contents.push_back(randomBytes(length, 20 + static_cast<unsigned>(index)));
        paths.push_back(folder.write("file" + std::to_string(index) + ".bin", contents.back()));
    }
    // One int per thread can be written without a lock, which the packed bits of a
    // std::vector<bool> would not allow. An entry left at 0, as after a refused view, fails the
    // comparison at the end.
    std::vector<int> matching(kThreads, 0);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; ++index) {
        threads.emplace_back([&, index] {
            File file = openForReading(paths[index]);
            MappedFile mapped(file, length);
            const std::uint8_t* bytes = mapped.view(0, length);
            if (bytes == nullptr)
                return;
            const bool cut = index == 0;
            if (cut)
                ::truncate(paths[index].c_str(), static_cast<off_t>(length / 2));
            // This copy touches every page, so for the cut file the fault happens here, before
            // intact() is asked.
            std::string seen(reinterpret_cast<const char*>(bytes), length);
            const std::string expected
                = cut ? contents[index].substr(0, length / 2) + std::string(length / 2, '\0') : contents[index];
            matching[index] = seen == expected && mapped.intact(0, length) == !cut ? 1 : 0;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(matching, std::vector<int>(kThreads, 1));
}

// Ends with a code of its own, so the parent can tell that this handler ran. _Exit may be called
// from a signal handler, while exit may not.
void exitFromHandler(int, siginfo_t*, void*)
{
    std::_Exit(42);
}

// The first comes from a memory access and carries its address; the second comes from kill() and
// is tied to no address.
enum class BusError { FaultInAnotherMapping, Sent };

// Run in a child: installs `before` (null: the default action) as SIGBUS's handler, maps and touches a
// slice, whose first mapping installs the handler over `before`, then raises SIGBUS elsewhere: a page of
// a mapping of its own past its file's end, or a signal sent by a process. Removes `folder` first, as
// the child ends without its clean-up.
[[noreturn]] void busErrorBesideASlice(const std::string& folder, void (*before)(int, siginfo_t*, void*), BusError kind)
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (before != nullptr) {
        action.sa_sigaction = before;
        // Without this flag the system would treat the handler as one that takes the signal number
        // alone.
        action.sa_flags = SA_SIGINFO;
    } else {
        action.sa_handler = SIG_DFL;
    }
    ::sigaction(SIGBUS, &action, nullptr);
    const std::string mappedPath = folder + "/mapped.bin";
    const std::string otherPath = folder + "/other.bin";
    // The stream is a temporary, so its bytes are written out and the file closed at the end of
    // this statement, before the file is mapped.
    std::ofstream(mappedPath, std::ios::binary) << std::string(4 * kPage, 'm');
    std::ofstream(otherPath, std::ios::binary) << std::string(2 * kPage, 'o');
    File file = openForReading(mappedPath);
    MappedFile mapped(file, 4 * kPage);
    const std::uint8_t* bytes = mapped.view(0, 4 * kPage);
    File other = openForReading(otherPath);
    void* otherBytes = ::mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, other.fd(), 0);
    // The volatile read keeps the compiler from dropping the touch. Code 97 matches no row, so a
    // failed preparation cannot pass for an expected end.
    if (bytes == nullptr || *static_cast<const volatile std::uint8_t*>(bytes) != 'm' || otherBytes == MAP_FAILED)
        std::_Exit(97);
    ::truncate(otherPath.c_str(), 0);
    // Both mappings stay usable after their names are gone, so the access below still reaches the
    // emptied file.
    std::filesystem::remove_all(folder);
    if (kind == BusError::FaultInAnotherMapping)
        static_cast<void>(static_cast<const volatile std::uint8_t*>(otherBytes)[kPage]);
    else
        ::kill(::getpid(), SIGBUS);
    // Reached only if SIGBUS did not end the process, and exit code 0 fails every row.
    std::_Exit(0);
}

// The handler is installed with the first mapping of the process; a SIGBUS that is not about a slice
// must then do what it did before.
TEST(MappedFileDeathTest, ABusErrorOutsideEverySliceDoesWhatItDidBefore)
{
    // In this style the child starts the test program anew and does not fork from the running one,
    // so a handler installed by an earlier test is not there already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        void (*before)(int, siginfo_t*, void*);
        BusError kind;
        // The two kinds of expected end are predicates of different types; std::function lets one
        // table hold both.
        std::function<bool(int)> ends;
    };
    const Row rows[] = {
        {"a fault in another mapping, default action before", nullptr, BusError::FaultInAnotherMapping,
            ::testing::KilledBySignal(SIGBUS)},
        {"a signal sent by a process, default action before", nullptr, BusError::Sent,
            ::testing::KilledBySignal(SIGBUS)},
        {"a fault in another mapping, a handler before", exitFromHandler, BusError::FaultInAnotherMapping,
            ::testing::ExitedWithCode(42)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PlatformTestFolder folder;
        EXPECT_EXIT(busErrorBesideASlice(folder.path(), row.before, row.kind), row.ends, "");
    }
}

} // namespace
