// The save run as the save page drives it: the refusals before anything starts, the name of the
// repaired archive, the worker's end with its message, folder and command, the abort question, and
// what is left on disk afterwards, with a recording host and real archives judged by unzip.

#include "rebuild/save_run.h"

#include "platform/file.h"
#include "rebuild/output_files.h"
#include "scan/entry_table.h"
#include "scan/parts_folder.h"
#include "scan/repair_run.h"
#include "scan/repair_session.h"
#include "tests/support/archive_checks.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/read_latch.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Upper bound for each wait on a run or a latch. A wait returns as soon as its event comes, so the
// length costs time only when something hangs, and then the test fails instead of blocking the
// whole program.
constexpr auto kWaitLimit = 60s;

// The save page as the run sees it: a destination box and the switches of its saving state.
class FakeSavePage : public SavePageView {
public:
    explicit FakeSavePage(std::string destination) : m_destination(std::move(destination)) {}

    std::string destinationText() override
    {
        std::lock_guard lock(m_mutex);
        return m_destination;
    }
    void clearDestination() override { note("clearDestination", true); }
    void startProgressTimer() override { note("startProgressTimer"); }
    void enterSavingState() override { note("enterSavingState"); }
    void showSavingCaption() override { note("showSavingCaption"); }
    void showProgressControls() override { note("showProgressControls"); }

    // Returns a copy made under the lock, so a test can compare the list while the run may still
    // be adding to it.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_destination;
    std::vector<std::string> m_calls;

    // The call is recorded and the box emptied under one lock: whoever sees "clearDestination" in
    // the list also finds the destination empty.
    void note(const char* call, bool clear = false)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        if (clear)
            m_destination.clear();
    }
};

// What the page must see of an accepted save, in this order. Tests compare the whole list, so an
// extra call, such as a cleared destination, fails them too.
const std::vector<std::string> kSavingStateCalls = {"startProgressTimer", "enterSavingState", "showSavingCaption",
    "showProgressControls"};

// A host that answers the Cancel question as told and lets a test see the calls at the moment the
// destination folder is opened.
class SaveHost : public RecordingHost {
public:
    std::vector<std::string> callsWhenExplored;
    std::vector<std::string> explored;
    // Guards the two vectors above while the callback fills them. The tests read them without the
    // lock, which is why they do so only after `waitUntilEnded` has returned.
    std::mutex exploreMutex;

    // `freeBytes` is what the run is told about the destination's volume, whatever folder it asks
    // for; nullopt stands for a volume whose free space cannot be found out. The second callback
    // keeps a pointer to this host, so the host has to outlive the run: declare it before the run
    // in each test.
    SaveRunOptions options(std::optional<std::uint64_t> freeBytes = std::nullopt)
    {
        SaveRunOptions result;
        result.freeBytes = [freeBytes](const std::string&) { return freeBytes; };
        result.showSavedArchive = [this](const std::string& archive) {
            std::lock_guard lock(exploreMutex);
            // The snapshot is taken inside the callback, so a call made after it, such as the
            // return to the select page, is missing from the copy. That is how a test proves the
            // order of the two.
            callsWhenExplored = calls();
            explored.push_back(archive);
            return true;
        };
        result.completionPause = 0ms;
        return result;
    }
};

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// platform. Every byte takes the low eight bits of one draw.
Bytes randomData(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes data(size);
    for (std::uint8_t& byte : data)
        byte = static_cast<std::uint8_t>(random());
    return data;
}

// Three stored entries and a folder, central directory cut off.
Bytes damagedArchive(unsigned seed)
{
    FixtureWriter zip;
    // One entry object serves all four additions. The folder goes in first, while `data` is still
    // empty; the loop then gives the files 4000, 5000 and 6000 bytes, each from a seed one higher
    // than the last. A repair of this archive therefore lists four entries.
    FixtureEntry entry;
    entry.name = "docs/";
    zip.add(entry);
    for (int index = 0; index < 3; ++index) {
        entry.name = "docs/part" + std::to_string(index) + ".bin";
        entry.data = randomData(4000 + 1000 * static_cast<std::size_t>(index), seed + static_cast<unsigned>(index));
        zip.add(entry);
    }
    return zip.bytes();
}

bool anyTemporaryFile(const std::string& folder)
{
    for (const std::string& name : folderNames(folder)) {
        if (name.starts_with(kTempFilePrefix))
            return true;
    }
    return false;
}

class SaveRunTest : public ::testing::Test {
protected:
    // The destination is a subfolder of its own, beside the sources that tests write into the
    // temporary folder. A listing of it thus shows what the save left and nothing else.
    void SetUp() override
    {
        m_destination = m_folder.file("out");
        std::filesystem::create_directory(m_destination);
    }

    // The repair step before the save: the scan fills the session's table as the wizard's repair page
    // does; the session is what the save page is handed.
    void repair(const std::string& source, bool partsFolder = false)
    {
        // The function returns void because the ASSERT macros leave it with a plain return. It
        // must run before `startSave`, which hands the session stored here to the save; a second
        // call replaces that session.
        RepairPreparation preparation = prepareRepair(source, partsFolder);
        ASSERT_TRUE(preparation.session) << preparation.refusalKey;
        m_session = preparation.session;
        m_session->splitProgressPauseMs = 0;
        RecordingHost host;
        RepairRunPtr run = startRepairRun(host, m_session);
        ASSERT_TRUE(run);
        // The host is local to this function, so the run has to end before the function returns.
        ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
        ASSERT_EQ(host.completions(), std::vector<RunCompletion>{RunCompletion::Preview});
        ASSERT_GT(m_session->entries.count(), 0U);
    }

    SaveRunPtr startSave(SaveHost& host, SavePageView& page, std::optional<std::uint64_t> freeBytes = 1ULL << 40)
    {
        // With the default of 1 TiB free the space check does not get in the way; tests of that
        // check pass their own figure.
        return startSaveRun(host, page, m_session, host.options(freeBytes));
    }

    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal macros.
    std::string write(const std::string& name, const Bytes& bytes)
    {
        std::string path = m_folder.file(name);
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    // Declared first and so destroyed last: the session is let go before the folder that holds its
    // source.
    TempFolder m_folder;
    std::string m_destination;
    RepairSessionPtr m_session;
};

TEST_F(SaveRunTest, RefusalsEmptyTheDestinationAndStartNothing)
{
    repair(write("photos.zip", damagedArchive(1)));
    // The limit is asked of the session and not written as a number, so the rows sit exactly on
    // both sides of it: one byte less is refused, the same number is accepted. Unknown free space
    // is accepted as well.
    const std::uint64_t required = requiredSaveBytes(*m_session);
    struct Case {
        const char* name;
        std::string destinationBox;
        std::optional<std::uint64_t> freeBytes;
        const char* expectedMessage;  // nullptr: accepted
        std::size_t expectedCapacity;
    };
    const std::vector<Case> cases = {
        {"empty destination box", "", 1ULL << 40, "IDS_WORD6", 200},
        {"one byte short", m_destination, required - 1, "IDS_LOWDIKSPACE", 1000},
        {"free space exactly equal", m_destination, required, nullptr, 0},
        {"free space unknown", m_destination, std::nullopt, nullptr, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SaveHost host;
        FakeSavePage page(row.destinationBox);
        SaveRunPtr run = startSave(host, page, row.freeBytes);
        // A refusal gives a null run, one message owned by the page and an emptied destination
        // box. The exact lists also prove that the animation was not stopped, the page did not
        // enter its saving state and no file was created.
        if (row.expectedMessage) {
            EXPECT_FALSE(run);
            EXPECT_EQ(host.calls(), std::vector<std::string>{std::string("message ") + row.expectedMessage});
            ASSERT_EQ(host.messages().size(), 1U);
            EXPECT_EQ(host.messages()[0].textCapacity, row.expectedCapacity);
            EXPECT_EQ(host.messages()[0].captionKey, "IDS_INFORMATION");
            EXPECT_EQ(host.messages()[0].owner, MessageOwner::Page);
            EXPECT_EQ(page.calls(), std::vector<std::string>{"clearDestination"});
            EXPECT_EQ(page.destinationText(), "");
            EXPECT_TRUE(folderNames(m_destination).empty());
            continue;
        }
        ASSERT_TRUE(run);
        ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
        EXPECT_EQ(run->outcome(), SaveOutcome::Written);
        EXPECT_EQ(page.calls(), kSavingStateCalls);
        expectSoundArchive(run->job().outputPath);
        // Removed so that each row starts with an empty destination, which a refused row checks
        // for.
        std::filesystem::remove(run->job().outputPath);
    }
}

// Names that appear while the archive is written (another program, another save into the same folder)
// are never replaced: the archive takes the next free name when it is complete, and the file and the
// link standing under the names it passed keep what they held.
TEST_F(SaveRunTest, NamesTakenDuringTheSaveAreLeftAloneAndTheNextFreeNameIsTaken)
{
    repair(write("photos.zip", damagedArchive(2)));
    const std::string destination = m_destination;
    const std::string target = m_folder.file("elsewhere.txt");
    ASSERT_TRUE(writeFileBytes(target, bytesOf("the link's target")));
    bool taken = false;
    // The hook acts on the first write of the save, when the run is already under way and the
    // names were still free at its start. `taken` is set before the files are made, so the block
    // runs once even if making them comes back through the hook. The result 0 lets the intercepted
    // call go on as usual.
    setFileFaultHook([&](FileCall call, const std::string&, int, std::uint64_t, std::size_t&) {
        if (call == FileCall::Write && !taken) {
            taken = true;
            EXPECT_TRUE(writeFileBytes(destination + "/photos_fixed.zip", bytesOf("appeared meanwhile")));
            std::filesystem::create_symlink(target, destination + "/photos_fixed1.zip");
        }
        return 0;
    });
    SaveHost host;
    FakeSavePage page(m_destination);
    SaveRunPtr run = startSave(host, page);
    ASSERT_TRUE(run);
    bool ended = run->waitUntilEnded(kWaitLimit);
    // The hook refers to locals of this test, so it is taken out before the next assertion gets a
    // chance to leave the function.
    setFileFaultHook({});
    ASSERT_TRUE(ended);
    ASSERT_TRUE(taken) << "the save wrote nothing";
    EXPECT_EQ(run->outcome(), SaveOutcome::Written);
    // Two names were lost during the save: `photos_fixed.zip` to a file and `photos_fixed1.zip` to
    // a link. The archive therefore ends up as number 2.
    EXPECT_EQ(run->job().outputPath, m_destination + "/photos_fixed2.zip");
    EXPECT_EQ(folderNames(m_destination),
        (std::vector<std::string>{"photos_fixed.zip", "photos_fixed1.zip", "photos_fixed2.zip"}));
    EXPECT_EQ(readFileBytes(m_destination + "/photos_fixed.zip"), bytesOf("appeared meanwhile"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_destination + "/photos_fixed1.zip"));
    // A save that wrote through the link would leave the link in place and change this file, so
    // the link's target is checked as well as the link.
    EXPECT_EQ(readFileBytes(target), bytesOf("the link's target"));
    expectSoundArchive(run->job().outputPath);
}

TEST_F(SaveRunTest, SuccessShowsTheMessageThenOpensTheFolderThenReturnsToSelect)
{
    repair(write("photos.zip", damagedArchive(2)));
    SaveHost host;
    FakeSavePage page(m_destination);
    SaveRunPtr run = startSave(host, page);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));

    // The whole list is compared, so a repeated message or a second return to the select page
    // would fail here.
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"stopAnimation", "message IDS_SAVE_COMPLETED", "complete select"}));
    EXPECT_EQ(host.callsWhenExplored, (std::vector<std::string>{"stopAnimation", "message IDS_SAVE_COMPLETED"}))
        << "the archive must be shown after the message is closed and before the return to select";
    EXPECT_EQ(host.explored, std::vector<std::string>{run->job().outputPath});
    ASSERT_EQ(host.messages().size(), 1U);
    EXPECT_EQ(host.messages()[0].textCapacity, 200U);
    EXPECT_EQ(run->outcome(), SaveOutcome::Written);
    EXPECT_FALSE(run->workerRegistered());
    EXPECT_EQ(run->job().savePercent.load(), 100U);
    EXPECT_EQ(run->job().outputPath, m_destination + "/photos_fixed.zip");
    EXPECT_EQ(folderNames(m_destination), std::vector<std::string>{"photos_fixed.zip"}) << "only the archive remains";
    expectSoundArchive(run->job().outputPath);
    // Cancel after the end does nothing.
    abortSaveRun(*run);
    // Still the three calls of the finished run: a late Cancel neither asks its question nor stops
    // the animation again.
    EXPECT_EQ(host.calls().size(), 3U);
}

TEST_F(SaveRunTest, OutputNamesAvoidEveryExistingFile)
{
    struct Case {
        const char* name;
        std::string sourceName;
        std::vector<std::string> existing;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"free name", "photos.zip", {}, "photos_fixed.zip"},
        {"_fixed taken", "photos.zip", {"photos_fixed.zip"}, "photos_fixed1.zip"},
        {"_fixed and _fixed1 taken", "photos.zip", {"photos_fixed.zip", "photos_fixed1.zip"}, "photos_fixed2.zip"},
        {"zipx source", "backup.zipx", {}, "backup_fixed.zipx"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A folder for each row, so that an archive saved by one row does not count as a taken
        // name in the next.
        TempFolder destination;
        for (const std::string& name : row.existing)
            ASSERT_TRUE(writeFileBytes(destination.file(name), bytesOf("someone else's " + name)));
        repair(write(row.sourceName, damagedArchive(3)));
        SaveHost host;
        FakeSavePage page(destination.path());
        SaveRunPtr run = startSave(host, page);
        ASSERT_TRUE(run);
        ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
        EXPECT_EQ(run->outcome(), SaveOutcome::Written);
        EXPECT_EQ(run->job().outputPath, destination.file(row.expected));
        expectSoundArchive(destination.file(row.expected));
        // The archive's own name does not show whether an older file was overwritten, so the
        // contents are compared too. Each file holds its own name in its text, which also reveals
        // two files that were exchanged.
        for (const std::string& name : row.existing)
            EXPECT_EQ(readFileBytes(destination.file(name)), bytesOf("someone else's " + name)) << name;
    }
}

TEST_F(SaveRunTest, FolderOfZxPartsGivesOneZipxArchive)
{
    std::string parts = m_folder.file("parts");
    std::filesystem::create_directory(parts);
    Bytes bytes = damagedArchive(4);
    // The cut falls somewhere inside the entries, with no regard to where one begins; for an odd
    // size the second part gets the extra byte. The last part is the `.zipx` one, and it gives the
    // result its name: data.zipx becomes data_fixed.zipx.
    std::size_t half = bytes.size() / 2;
    ASSERT_TRUE(writeFileBytes(parts + "/data.zx01", Bytes(bytes.begin(), bytes.begin() + static_cast<long>(half))));
    ASSERT_TRUE(writeFileBytes(parts + "/data.zipx", Bytes(bytes.begin() + static_cast<long>(half), bytes.end())));
    repair(parts, true);
    ASSERT_TRUE(m_session->zxPartNaming);
    SaveHost host;
    FakeSavePage page(m_destination);
    SaveRunPtr run = startSave(host, page);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
    EXPECT_EQ(run->outcome(), SaveOutcome::Written);
    EXPECT_EQ(run->job().outputPath, m_destination + "/data_fixed.zipx");
    expectSoundArchive(run->job().outputPath);
    EXPECT_EQ(folderNames(m_destination), std::vector<std::string>{"data_fixed.zipx"});
}

TEST_F(SaveRunTest, FailedWriterLeavesNothingAndReturnsToSelectAfterItsMessage)
{
    std::string source = write("photos.zip", damagedArchive(5));
    repair(source);
    // The source vanishes between the repair and the save.
    ASSERT_TRUE(std::filesystem::remove(source));
    // The session still holds the table from the repair, so the save is accepted and a run is
    // returned. The missing source shows only once the writer needs it, and so it is reported by
    // the run's end and not as a refusal.
    SaveHost host;
    FakeSavePage page(m_destination);
    SaveRunPtr run = startSave(host, page);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
    std::vector<std::string> calls = host.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "complete select");
    // A failed save returns to the select page once, like a successful one, but without the
    // completion message and without showing a folder.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "complete select"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "message IDS_SAVE_COMPLETED"), 0);
    EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_CREATEDFAILED"});
    EXPECT_TRUE(host.explored.empty());
    EXPECT_EQ(run->outcome(), SaveOutcome::Failed);
    EXPECT_FALSE(run->workerRegistered());
    EXPECT_EQ(run->job().failure.path, source) << "the failure names the vanished source";
    EXPECT_EQ(run->job().failure.error, ENOENT);
    EXPECT_TRUE(folderNames(m_destination).empty());
}

// A stored entry of `dataBytes` zeros (sparse on disk) between two small entries, central directory cut
// off: a copy long enough to be caught in the middle. With `partsFolder`, the same bytes cut in the
// middle of the large entry into the parts data.z01 and data.zip.
std::string writeLargeArchive(const std::string& path, std::uint64_t dataBytes, const std::string& partsFolder = {})
{
    // The checksum is computed over 1 MiB pieces of zeros, so memory use does not grow with the
    // size. `truncate` extends the file past the header without writing the zeros, and the seek to
    // the end is needed because `truncate` leaves the file position where it was. For 16 MiB in
    // parts, data.z01 ends with 8 MiB of zeros and data.zip begins with the other 8 MiB. Method 0
    // in the local headers marks the entries as stored.
    static const char* const kProgram = R"(
import os, struct, sys, zlib
path, size, parts = sys.argv[1], int(sys.argv[2]), sys.argv[3]
crc = 0
chunk = bytes(1 << 20)
left = size
while left:
    n = min(left, len(chunk))
    crc = zlib.crc32(chunk[:n], crc)
    left -= n
def local(name, data_crc, length):
    n = name.encode()
    return struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, 0, 0x6000, 0x5A21, data_crc, length, length, len(n), 0) + n
head = local('first.txt', zlib.crc32(b'first'), 5) + b'first' + local('big.bin', crc, size)
tail = local('last.txt', zlib.crc32(b'last'), 4) + b'last'
if not parts:
    with open(path, 'wb') as f:
        f.write(head)
        f.truncate(len(head) + size)
        f.seek(0, 2)
        f.write(tail)
else:
    with open(os.path.join(parts, 'data.z01'), 'wb') as f:
        f.write(head)
        f.truncate(len(head) + size // 2)
    with open(os.path.join(parts, 'data.zip'), 'wb') as f:
        f.truncate(size - size // 2)
        f.seek(0, 2)
        f.write(tail)
)";
    // `path` is used only when `partsFolder` is empty. The return value is whichever of the two
    // the caller has to pass on to `repair`.
    ToolResult made = runPython(kProgram, {path, std::to_string(dataBytes), partsFolder});
    EXPECT_TRUE(made.ok()) << made.output;
    return partsFolder.empty() ? path : partsFolder;
}

class AnsweringHost : public SaveHost {
public:
    MessageAnswer answer = MessageAnswer::Yes;
    // Records the message as the base host does, but replaces its answer. Only a message with the
    // question icon gets `answer`; the others are closed with Ok, so a test's Yes or No cannot
    // reach them.
    MessageAnswer showMessage(const MessageSpec& message) override
    {
        RecordingHost::showMessage(message);
        return message.icon == MessageIcon::Question ? answer : MessageAnswer::Ok;
    }
};

// Holds the save worker before its first read or write once the writer has counted `threshold` output
// bytes, so that the test looks at the destination and presses Cancel in the middle of a copy on any
// machine. Until the test hands over the job's counter (watch), the worker waits at its first file call.
// Installed through the file layer's fault hook for its lifetime; the test's own thread passes untouched.
class CopyLatch {
public:
    // Build the latch before the run starts, or the worker's first file calls pass unseen, and
    // build it on the thread that runs the test, since that thread's identity is what lets its own
    // calls through.
    explicit CopyLatch(std::uint64_t threshold) : m_threshold(threshold)
    {
        setFileFaultHook([this](FileCall call, const std::string&, int, std::uint64_t, std::size_t&) {
            return onCall(call);
        });
    }
    ~CopyLatch()
    {
        // Released first: a worker waiting inside the hook would otherwise stay there and its run
        // would not end.
        release();
        setFileFaultHook({});
    }
    // The installed hook holds a pointer to this object, so a copy would not be the one that the
    // worker waits on.
    CopyLatch(const CopyLatch&) = delete;
    CopyLatch& operator=(const CopyLatch&) = delete;

    // Keeps a pointer to the counter, not a copy, because the worker compares its current value at
    // each call. The job that owns the counter has to live as long as the latch may still be
    // asked.
    void watch(const std::atomic<std::uint64_t>& written)
    {
        std::lock_guard lock(m_mutex);
        m_written = &written;
        m_changed.notify_all();
    }
    // False means the time ran out. The condition is tested before waiting too, so a worker that
    // reached the threshold earlier is not missed.
    bool waitReached(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_reached; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // This flag is never set back: after the first release each later file call passes without
        // waiting. A second release, such as the destructor's, changes nothing.
        m_released = true;
        m_changed.notify_all();
    }

private:
    const std::thread::id m_test = std::this_thread::get_id();
    const std::uint64_t m_threshold;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::atomic<std::uint64_t>* m_written = nullptr;
    bool m_reached = false;
    bool m_released = false;

    int onCall(FileCall call)
    {
        // Files that the test itself writes or reads must not wait for a release that only the
        // test can give.
        if (std::this_thread::get_id() == m_test)
            return 0;
        std::unique_lock lock(m_mutex);
        // First stop: the worker may get here before the test has the run in hand and can call
        // `watch`. Waiting gives up the mutex, so `watch` and `release` can take it.
        m_changed.wait(lock, [this] { return m_released || m_written != nullptr; });
        // The order of the conditions matters. After a release without `watch` the pointer is
        // still null, and testing `m_released` first keeps it from being read. Calls other than
        // reads and writes pass, as do those made while the counter is below the threshold.
        if (m_released || (call != FileCall::Read && call != FileCall::Write) || m_written->load() < m_threshold)
            return 0;
        // Second stop: the test is told that the worker stands here, and the worker stays until
        // the release. As it returns 0 afterwards, the hold delays the call but does not make it
        // fail.
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return 0;
    }
};

TEST_F(SaveRunTest, AbortDuringALargeCopyDeletesThePartialOutputAndTheTemporaryFile)
{
    REQUIRE_TOOL("python3");
    // Several chunks of the in-kernel copy and of the buffered one; the worker is held after the first.
    constexpr std::uint64_t kLarge = 16ULL << 20;
    constexpr std::uint64_t kHeldAfter = 1ULL << 20;
    // Both rounds save into the same destination, so the second one's count of two files relies on
    // the first having left the folder empty.
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "folder of parts" : "single archive");
        if (split) {
            std::string parts = m_folder.file("parts");
            std::filesystem::create_directory(parts);
            // No path is needed here: the parts get their fixed names inside the folder given
            // last.
            writeLargeArchive({}, kLarge, parts);
            repair(parts, true);
        } else {
            repair(writeLargeArchive(m_folder.file("large.zip"), kLarge));
        }
        // first.txt, big.bin and last.txt. In the round with parts this also shows that the entry
        // cut in two was put together as one before the save starts.
        ASSERT_EQ(m_session->entries.count(), 3U);
        AnsweringHost host;
        host.answer = MessageAnswer::Yes;
        FakeSavePage page(m_destination);
        CopyLatch latch(kHeldAfter);
        SaveRunPtr run = startSave(host, page);
        ASSERT_TRUE(run);
        latch.watch(run->job().outputBytes);
        ASSERT_TRUE(latch.waitReached(kWaitLimit)) << "the writer never copied " << kHeldAfter << " bytes";
        // The worker is held before its next read or write, so the counter and the folder can be
        // looked at in the middle of the copy. At least 1 MiB and less than 16 MiB must have been
        // counted.
        std::uint64_t written = run->job().outputBytes.load();
        EXPECT_GE(written, kHeldAfter);
        EXPECT_LT(written, kLarge) << "held in the middle of the large entry";
        EXPECT_FALSE(pathExists(run->job().outputPath)) << "the archive takes its final name only when complete";
        for (const std::string& name : folderNames(m_destination))
            EXPECT_EQ(name.rfind("$tp", 0), 0U) << name << ": only temporary files while the copy runs";
        EXPECT_EQ(folderNames(m_destination).size(), 2U) << "the archive and the central records";
        pressWhileHeld(latch, run->gate(), [&] { abortSaveRun(*run); });
        ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
        // Checked again after the end: a writer that went on copying after the Yes would have
        // counted the whole entry.
        EXPECT_LT(run->job().outputBytes.load(), kLarge) << "the abort landed before the copy ended";

        // After a Yes the animation is not started again. The question comes before the notice of
        // the abort, and the return to the select page is last.
        EXPECT_EQ(host.calls(), (std::vector<std::string>{"stopAnimation", "message IDS_WORD16", "message IDS_SAVE_ABORTED",
                                    "complete select"}));
        std::vector<RecordingHost::Message> messages = host.messages();
        ASSERT_EQ(messages.size(), 2U);
        EXPECT_EQ(messages[0].icon, MessageIcon::Question);
        EXPECT_EQ(messages[0].captionKey, "IDS_CONFIRM");
        EXPECT_EQ(messages[1].owner, MessageOwner::Frame);
        EXPECT_EQ(messages[1].textCapacity, 200U);
        EXPECT_TRUE(host.explored.empty());
        EXPECT_EQ(run->outcome(), SaveOutcome::Aborted);
        EXPECT_TRUE(folderNames(m_destination).empty()) << "partial output or temporary file left behind";
        EXPECT_FALSE(anyTemporaryFile(m_folder.path()));
        EXPECT_FALSE(run->workerRegistered());
    }
}

TEST_F(SaveRunTest, CancelThenNoFinishesTheSaveWithTheBarMovingOnlyForward)
{
    REQUIRE_TOOL("python3");
    // A large copy, so that the loop below has time to read the bar while it moves.
    constexpr std::uint64_t kLarge = 256ULL << 20;
    std::string source = writeLargeArchive(m_folder.file("large.zip"), kLarge);
    repair(source);
    AnsweringHost host;
    host.answer = MessageAnswer::No;
    FakeSavePage page(m_destination);
    ReadLatch latch;
    // Held at the open of the source, so that the Cancel is asked before the copy, on any machine.
    latch.arm(source, 0);
    SaveRunPtr run = startSave(host, page);
    ASSERT_TRUE(run);
    ASSERT_TRUE(latch.waitReached(kWaitLimit));
    pressWhileHeld(latch, run->gate(), [&] { abortSaveRun(*run); });
    std::vector<std::uint32_t> positions;
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Polls in the role of the page's timer, without pausing. The same position may be read many
    // times, and the order check below allows equal neighbours. The deadline ends the loop if the
    // run hangs.
    while (!run->ended() && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<std::uint32_t> position = showSaveProgress(*run))
            positions.push_back(*position);
    }
    ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
    // The run may end between the last poll and the loop's test, so the final position is read
    // once more. Without this the 100 expected below could be missed.
    if (std::optional<std::uint32_t> position = showSaveProgress(*run))
        positions.push_back(*position);

    EXPECT_EQ(run->outcome(), SaveOutcome::Written);
    std::vector<std::string> calls = host.calls();
    ASSERT_GE(calls.size(), 3U);
    // Only the first three calls are compared in place: the animation stops for the question and a
    // No starts it again. The calls at the end are checked on their own.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
        (std::vector<std::string>{"stopAnimation", "message IDS_WORD16", "playAnimation"}));
    EXPECT_EQ(calls.back(), "complete select");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "message IDS_SAVE_COMPLETED"), 1);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.back(), 100U);
    expectSoundArchive(run->job().outputPath);
}

TEST_F(SaveRunTest, ConfirmedAbortLeavesNothingWhereverItLands)
{
    // A small save and a Cancel at every moment from its start to its end: whenever the user was asked
    // and said Yes, nothing of the run remains (also when the writer had just finished); whenever the
    // question came too late to be asked, the archive is complete.
    std::string source = write("photos.zip", damagedArchive(6));
    repair(source);
    int aborted = 0;
    // One latch serves all rounds and is armed anew for each held round; the remaining rounds run
    // without arming it.
    ReadLatch latch;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        AnsweringHost host;
        host.answer = MessageAnswer::Yes;
        FakeSavePage page(m_destination);
        // The first rounds hold the writer at its open of the source and before each of its reads, so
        // that Yes is answered at those points on any machine; the others press Cancel at whatever
        // moment the scheduler gives.
        const bool held = round < 3;
        // Round 0 holds the open of the source, rounds 1 and 2 hold later reads of it.
        if (held)
            latch.arm(source, round);
        SaveRunPtr run = startSave(host, page);
        ASSERT_TRUE(run);
        if (held) {
            ASSERT_TRUE(latch.waitReached(kWaitLimit));
            pressWhileHeld(latch, run->gate(), [&] { abortSaveRun(*run); });
        } else {
            // The delay steps through 0 to 960 microseconds in steps of 40 and starts over after
            // 25 rounds: round 3 waits 120, round 24 waits 960, round 25 does not wait. The loop
            // yields instead of sleeping, because a sleep can overshoot by more than one step.
            auto cancelAt = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 25 * 40);
            while (std::chrono::steady_clock::now() < cancelAt)
                std::this_thread::yield();
            abortSaveRun(*run);
        }
        ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
        std::vector<std::string> keys = host.messageKeys();
        // Whether the question was asked decides which result is right. The test cannot know
        // beforehand which rounds come too late, so it accepts both ends but no mixture, such as
        // an abort that leaves an archive.
        bool asked = std::find(keys.begin(), keys.end(), "IDS_WORD16") != keys.end();
        std::vector<std::string> calls = host.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "complete select"), 1);
        EXPECT_EQ(calls.back(), "complete select");
        if (asked) {
            ++aborted;
            EXPECT_EQ(run->outcome(), SaveOutcome::Aborted);
            EXPECT_FALSE(run->job().failure.failed()) << "an abort is no failure";
            EXPECT_EQ(keys, (std::vector<std::string>{"IDS_WORD16", "IDS_SAVE_ABORTED"}));
            EXPECT_TRUE(folderNames(m_destination).empty());
        } else {
            EXPECT_EQ(run->outcome(), SaveOutcome::Written);
            EXPECT_EQ(keys, std::vector<std::string>{"IDS_SAVE_COMPLETED"});
            EXPECT_EQ(folderNames(m_destination), std::vector<std::string>{"photos_fixed.zip"});
            // Left in place, this archive would push the next one to `photos_fixed1.zip` and would
            // spoil the check for an empty folder.
            std::filesystem::remove(m_destination + "/photos_fixed.zip");
        }
        // Stops at the first bad round, so that its trace is not buried under those of the rounds
        // after it.
        if (HasFailure())
            break;
    }
    EXPECT_GE(aborted, 3) << "every held round must be asked";
}

// Eight repairs and saves at once in one process, each with its own session, job and host, as
// zolvex-cli runs a batch: each archive equals the one a repair on its own writes, byte for byte, and
// no run sees another's table, counters or failure. Run under ThreadSanitizer by CI.
TEST_F(SaveRunTest, EightRepairsAndSavesSideBySideShareNothing)
{
    constexpr int kRepairs = 8;
    // Kept behind unique_ptr because the save host contains a mutex and cannot be moved. The hosts
    // are declared before the runs that report to them, and so are destroyed after them.
    struct Repair {
        std::string source;
        std::string destination;
        RecordingHost repairHost;
        SaveHost saveHost;
        RepairSessionPtr session;
        RepairRunPtr repairRun;
        SaveRunPtr saveRun;
        std::unique_ptr<FakeSavePage> page;
    };
    std::vector<std::unique_ptr<Repair>> repairs;
    for (int index = 0; index < kRepairs; ++index) {
        auto repair = std::make_unique<Repair>();
        // Seeds 100 to 107 give eight different archives, so a run that picked up a neighbour's
        // data would not match its own expected bytes.
        repair->source = write("photos" + std::to_string(index) + ".zip", damagedArchive(100 + static_cast<unsigned>(index)));
        repair->destination = m_folder.file("out" + std::to_string(index));
        std::filesystem::create_directory(repair->destination);
        repairs.push_back(std::move(repair));
    }
    // The archives of single runs, one after the other.
    std::vector<Bytes> expected;
    for (const auto& repair : repairs) {
        // `this->` is needed because the loop variable hides the member function of the same name.
        this->repair(repair->source);
        SaveHost host;
        FakeSavePage page(m_folder.file("single"));
        std::filesystem::create_directories(m_folder.file("single"));
        SaveRunPtr run = startSave(host, page);
        ASSERT_TRUE(run);
        ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
        ASSERT_EQ(run->outcome(), SaveOutcome::Written);
        // Read before the file is removed: these bytes are what the parallel save of the same
        // source has to reproduce.
        expected.push_back(readFileBytes(run->job().outputPath));
        std::filesystem::remove(run->job().outputPath);
    }

    // All repairs at once, then all saves at once.
    for (const auto& repair : repairs) {
        RepairPreparation preparation = prepareRepair(repair->source, false);
        ASSERT_TRUE(preparation.session);
        repair->session = preparation.session;
        // All runs are started before the first one is waited for. Waiting inside this loop would
        // turn the test into eight runs in a row.
        repair->repairRun = startRepairRun(repair->repairHost, repair->session);
        ASSERT_TRUE(repair->repairRun);
    }
    for (const auto& repair : repairs) {
        ASSERT_TRUE(repair->repairRun->waitUntilEnded(kWaitLimit));
        ASSERT_EQ(repair->repairRun->completion(), RunCompletion::Preview);
    }
    for (const auto& repair : repairs) {
        repair->page = std::make_unique<FakeSavePage>(repair->destination);
        repair->saveRun = startSaveRun(repair->saveHost, *repair->page, repair->session, repair->saveHost.options(1ULL << 40));
        ASSERT_TRUE(repair->saveRun);
    }
    for (std::size_t index = 0; index < repairs.size(); ++index) {
        SCOPED_TRACE("repair " + std::to_string(index));
        Repair& repair = *repairs[index];
        ASSERT_TRUE(repair.saveRun->waitUntilEnded(kWaitLimit));
        EXPECT_EQ(repair.saveRun->outcome(), SaveOutcome::Written);
        EXPECT_FALSE(repair.saveRun->job().failure.failed());
        EXPECT_EQ(repair.saveRun->job().outputPath,
            repair.destination + "/photos" + std::to_string(index) + "_fixed.zip");
        EXPECT_EQ(readFileBytes(repair.saveRun->job().outputPath), expected[index]) << "differs from a single run";
        // The folder and three files of one archive. Entries that strayed in from another run's
        // table would raise the count.
        EXPECT_EQ(repair.session->entries.count(), 4U);
    }
}

TEST_F(SaveRunTest, TimerNeverMovesTheBarBackwardsAndHandsOnValuesAbove100)
{
    struct Tick {
        std::uint32_t savePercent;
        std::optional<std::uint32_t> expectedPosition;
    };
    // The run remembers the highest position shown. After 12, a 5 gives no position, but a second
    // 12 is shown again, so only lower values are held back. 140 is passed on without being cut to
    // 100, and the 0 after it gives none.
    const std::vector<Tick> ticks = {{0, 0}, {12, 12}, {5, std::nullopt}, {12, 12}, {100, 100}, {140, 140}, {0, std::nullopt}};
    RecordingHost host;
    // The run is built directly over an empty session, and the test plays the writer by storing
    // the percentages itself.
    SaveRun run(host, std::make_shared<SaveJob>(std::make_shared<RepairSession>(), m_destination), SaveRunOptions{});
    for (std::size_t index = 0; index < ticks.size(); ++index) {
        SCOPED_TRACE("tick " + std::to_string(index));
        run.job().savePercent.store(ticks[index].savePercent);
        EXPECT_EQ(showSaveProgress(run), ticks[index].expectedPosition);
    }
}

TEST_F(SaveRunTest, RequiredKilobytesRoundEachEntryDown)
{
    RecoveredEntryTable table;
    // Rounded one by one the sizes give 0, 1, 1 and 5120, together 5122. Rounding the sum would
    // give 5123, because the first three add up to 4094 bytes, so the test tells the two ways
    // apart. Whole numbers this small are exact in a float, and comparing for equality is sound.
    for (std::uint64_t size : {1023ULL, 1024ULL, 2047ULL, 5ULL * 1024 * 1024})
        table.append({"e" + std::to_string(size), size, size, 0});
    EXPECT_EQ(requiredKilobytesFor(table), 0.0F + 1.0F + 1.0F + 5120.0F);
    // An emptied table needs 0 and keeps no remainder of the earlier sum.
    table.clear();
    EXPECT_EQ(requiredKilobytesFor(table), 0.0F);
}

// The check counts the bytes the save writes: a small archive of a file of zeros that packs a hundred
// fold fits on a volume far smaller than the file, and the archive written is no larger than counted.
TEST_F(SaveRunTest, FreeSpaceCheckCountsTheBytesWrittenNotTheUnpackedSizes)
{
    REQUIRE_TOOL("python3");
    std::string source = m_folder.file("zeros.zip");
    ToolResult made = runPython(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('zeros.bin', bytes(10 << 20))
    z.writestr('docs/', b'')
)", {source});
    ASSERT_TRUE(made.ok()) << made.output;
    ASSERT_LT(std::filesystem::file_size(source), 32U * 1024);
    repair(source);
    // The unpacked 10 MiB are 10240 KiB. Measured by that figure, the save below would be refused
    // on its volume with 1 MiB free.
    EXPECT_GT(requiredKilobytesFor(m_session->entries), 10000.0F) << "the preview still shows the unpacked size";
    const std::uint64_t required = requiredSaveBytes(*m_session);
    EXPECT_LT(required, 1U << 20);

    SaveHost host;
    FakeSavePage page(m_destination);
    SaveRunPtr run = startSave(host, page, 1ULL << 20);
    ASSERT_TRUE(run) << "refused on a volume with 1 MiB free";
    ASSERT_TRUE(run->waitUntilEnded(kWaitLimit));
    ASSERT_EQ(run->outcome(), SaveOutcome::Written);
    // The requirement has to cover the finished file and the margin on top. An estimate that is
    // too low would let a save start and then run out of space.
    EXPECT_LE(std::filesystem::file_size(run->job().outputPath) + kSaveSpaceMargin, required);
    ToolResult checked = unzipTest(run->job().outputPath);
    EXPECT_TRUE(checked.ok()) << checked.output;
}

} // namespace
