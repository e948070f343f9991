// The repair run as the repair page drives it: worker start, completion commands, the progress timer,
// the folder-mode size pre-pass and the Cancel protocol, with a recording host and real archives.

#include "scan/repair_run.h"

#include "scan/entry_table.h"
#include "scan/parts_folder.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/read_latch.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace std::chrono_literals;

constexpr auto kWaitLimit = 30s;

struct EntrySnapshot {
    std::string name;
    std::uint64_t uncompressedSize;
    std::uint64_t compressedSize;
    std::uint32_t crc32;
    bool operator==(const EntrySnapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const EntrySnapshot& entry)
{
    return out << entry.name << " u=" << entry.uncompressedSize << " c=" << entry.compressedSize << " crc=" << std::hex
               << entry.crc32 << std::dec;
}

std::vector<EntrySnapshot> tableSnapshot(const RepairSession& session)
{
    std::vector<EntrySnapshot> entries;
    for (std::size_t index = 0; index < session.entries.count(); ++index) {
        const RecoveredEntry& entry = session.entries.at(index);
        entries.push_back({entry.name, entry.uncompressedSize, entry.compressedSize, entry.crc32});
    }
    return entries;
}

// An archive of `count` stored entries in a few folders, with random contents, whose central directory
// is cut off: the damage the scan is for. Distinct seeds give distinct tables.
Bytes damagedArchive(int count, unsigned seed, std::size_t largestEntry = 3000)
{
    std::mt19937 random(seed);
    FixtureWriter zip;
    FixtureEntry folderEntry;
    folderEntry.name = "set" + std::to_string(seed) + "/";
    zip.add(folderEntry);
    for (int folder = 0; folder < 4; ++folder) {
        folderEntry.name = "set" + std::to_string(seed) + "/d" + std::to_string(folder) + "/";
        zip.add(folderEntry);
    }
    for (int index = 0; index < count; ++index) {
        FixtureEntry entry;
        entry.name = "set" + std::to_string(seed) + "/d" + std::to_string(index % 4) + "/f" + std::to_string(index);
        entry.data.resize(1 + random() % largestEntry);
        for (std::uint8_t& byte : entry.data)
            byte = static_cast<std::uint8_t>(random());
        zip.add(entry);
    }
    return zip.bytes();
}

// The session the select page makes when Repair is pressed, without the split scan's pauses.
RepairSessionPtr prepareRun(const std::string& source, bool partsFolder = false)
{
    auto session = std::make_shared<RepairSession>();
    session->sourcePath = source;
    session->partsFolderMode = partsFolder;
    if (partsFolder) {
        PartsFolderCheck check = checkPartsFolder(source);
        session->zxPartNaming = check.zxPartNaming;
        session->lastPartName = check.lastPartName;
    }
    session->splitProgressPauseMs = 0;
    return session;
}

// Presses the repair page's Cancel while the worker is held by `latch`; the answer is the host's.
void cancelWhileHeld(RepairRun& run, ReadLatch& latch)
{
    pressWhileHeld(latch, run.gate(), [&run] { onCancelRepair(run); });
}

// Waits for the worker's end; a run that hangs fails the test rather than the suite.
::testing::AssertionResult ended(const RepairRunPtr& run)
{
    if (!run)
        return ::testing::AssertionFailure() << "no run was started";
    if (!run->waitUntilEnded(kWaitLimit))
        return ::testing::AssertionFailure() << "the worker did not end within the limit";
    return ::testing::AssertionSuccess();
}

// The table an uninterrupted run of `source` gives.
std::vector<EntrySnapshot> uninterruptedTable(const std::string& source)
{
    RecordingHost host;
    RepairRunPtr run = startRepairRun(host, prepareRun(source));
    EXPECT_TRUE(ended(run));
    EXPECT_EQ(host.completions(), std::vector<RunCompletion>{RunCompletion::Preview});
    return tableSnapshot(run->session());
}

class RepairRunTest : public ::testing::Test {
protected:
    std::string writeArchive(const std::string& name, const Bytes& bytes)
    {
        std::string path = m_folder.file(name);
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    TempFolder m_folder;
};

// Notes whether the worker was still registered while the frame handled its completion.
class RegistrationHost : public RecordingHost {
public:
    std::atomic<bool> registeredAtCompletion{false};

    void watch(const RepairRun* run)
    {
        std::lock_guard lock(m_watchLock);
        m_run = run;
        m_watched.notify_all();
    }
    void complete(RunCompletion command) override
    {
        {
            // The worker may complete before startRepairRun has returned the run to the test.
            std::unique_lock lock(m_watchLock);
            m_watched.wait_for(lock, kWaitLimit, [this] { return m_run != nullptr; });
            registeredAtCompletion.store(m_run && m_run->workerRegistered());
        }
        RecordingHost::complete(command);
    }

private:
    std::mutex m_watchLock;
    std::condition_variable m_watched;
    const RepairRun* m_run = nullptr;
};

// One finished run: the host saw exactly the calls a user would, in this order.
struct CompletionCase {
    std::string name;
    std::function<std::string(TempFolder&)> makeSource;  // returns the source path
    bool partsFolder;
    std::vector<std::string> expectedCalls;
    bool expectedSplitMode;
    bool expectEntries;
};

TEST_F(RepairRunTest, CompletionCommandIsSentExactlyOnceAfterTheFailureMessage)
{
    const std::vector<CompletionCase> cases = {
        {"archive without its central directory", [](TempFolder& folder) {
             std::string path = folder.file("good.zip");
             writeFileBytes(path, damagedArchive(30, 1));
             return path;
         }, false, {"complete preview"}, false, true},
        {"missing archive", [](TempFolder& folder) { return folder.file("gone.zip"); }, false,
            {"stopAnimation", "message IDS_FAILEDFILE", "complete select"}, false, false},
        {"archive of 30 bytes", [](TempFolder& folder) {
             std::string path = folder.file("tiny.zip");
             Bytes bytes = damagedArchive(1, 2);
             bytes.resize(30, 0);
             writeFileBytes(path, bytes);
             return path;
         }, false, {"stopAnimation", "message IDS_WORD9", "complete select"}, false, false},
        {"folder of parts", [](TempFolder& folder) {
             std::string parts = folder.file("parts");
             std::filesystem::create_directory(parts);
             Bytes bytes = damagedArchive(20, 3);
             Bytes first(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
             Bytes last(bytes.begin() + static_cast<long>(bytes.size() / 2), bytes.end());
             writeFileBytes(parts + "/data.z01", first);
             writeFileBytes(parts + "/data.zip", last);
             return parts;
         }, true, {"complete preview"}, true, true},
        {"folder with a file the pre-pass cannot open", [](TempFolder& folder) {
             std::string parts = folder.file("broken-parts");
             std::filesystem::create_directory(parts);
             writeFileBytes(parts + "/data.z01", damagedArchive(5, 4));
             writeFileBytes(parts + "/data.zip", damagedArchive(5, 5));
             // A link to nothing is listed as a file but cannot be opened.
             std::filesystem::create_symlink(folder.file("nowhere"), parts + "/notes.txt");
             return parts;
         }, true, {"stopAnimation", "message IDS_FAILEDFILE", "complete select"}, true, false},
#ifndef _WIN32
        // Swapped in after the folder check: the pre-pass says so as the check does, never opening it.
        {"folder whose part is a FIFO at the pre-pass", [](TempFolder& folder) {
             std::string parts = folder.file("fifo-parts");
             std::filesystem::create_directory(parts);
             writeFileBytes(parts + "/data.z01", damagedArchive(5, 4));
             writeFileBytes(parts + "/data.zip", damagedArchive(5, 5));
             ::mkfifo((parts + "/data.z02").c_str(), 0644);
             return parts;
         }, true, {"stopAnimation", "message IDS_NOT_A_FILE", "complete select"}, true, false},
#endif
    };
    for (const CompletionCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::string source = row.makeSource(m_folder);
        RegistrationHost host;
        RepairRunPtr run = startRepairRun(host, prepareRun(source, row.partsFolder));
        ASSERT_TRUE(run);
        host.watch(run.get());
        ASSERT_TRUE(ended(run));
        EXPECT_TRUE(host.registeredAtCompletion.load())
            << "the frame must see the worker registered until it has handled the completion";

        EXPECT_EQ(host.calls(), row.expectedCalls);
        RunCompletion expectedCommand = row.expectedCalls.back() == "complete preview" ? RunCompletion::Preview : RunCompletion::BackToSelect;
        EXPECT_EQ(run->completion(), expectedCommand);
        const RepairSession& session = run->session();
        EXPECT_EQ(session.repairFailed.load(), expectedCommand == RunCompletion::BackToSelect);
        EXPECT_FALSE(run->workerRegistered()) << "the worker must unregister after its completion";
        EXPECT_EQ(session.entries.count() > 0, row.expectEntries);
        if (expectedCommand == RunCompletion::BackToSelect) {
            EXPECT_FALSE(session.failure.path.empty()) << "the failure names its file";
            ASSERT_EQ(host.messages().size(), 1U);
            EXPECT_FALSE(host.messages()[0].detail.empty()) << "the message names the file and the reason";
        }
        for (const RecordingHost::Message& message : host.messages()) {
            EXPECT_EQ(message.captionKey, "IDS_INFORMATION");
            EXPECT_EQ(message.icon, MessageIcon::Information);
            EXPECT_EQ(message.owner, MessageOwner::Page);
        }
        if (expectedCommand == RunCompletion::BackToSelect) {
            EXPECT_EQ(session.repairPercent.load(), 100U);
        }
    }
}

TEST_F(RepairRunTest, TwoRunsShareNothing)
{
    std::string large = writeArchive("large.zip", damagedArchive(50, 6));
    std::vector<EntrySnapshot> expected = uninterruptedTable(large);
    RecordingHost firstHost;
    RepairRunPtr first = startRepairRun(firstHost, prepareRun(large));
    ASSERT_TRUE(ended(first));
    ASSERT_GT(first->session().entries.count(), 0U);

    RecordingHost host;
    RepairRunPtr run = startRepairRun(host, prepareRun(m_folder.file("missing.zip")));
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(run->session().entries.count(), 0U);
    EXPECT_EQ(tableSnapshot(first->session()), expected) << "a later run changed the table of the one before";
    EXPECT_FALSE(first->session().failure.failed());
}

TEST_F(RepairRunTest, FolderModeCountsFilesThatAreNotPartsInTheTotal)
{
    std::string parts = m_folder.file("parts");
    std::filesystem::create_directory(parts);
    Bytes bytes = damagedArchive(10, 7);
    Bytes first(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    Bytes last(bytes.begin() + static_cast<long>(bytes.size() / 2), bytes.end());
    ASSERT_TRUE(writeFileBytes(parts + "/data.z01", first));
    ASSERT_TRUE(writeFileBytes(parts + "/data.zip", last));
    ASSERT_TRUE(writeFileBytes(parts + "/readme.txt", Bytes(1234, 'r')));
    ASSERT_TRUE(writeFileBytes(parts + "/zz-other.bin", Bytes(77, 'o')));
    // A subfolder and what is in it do not count.
    std::filesystem::create_directory(parts + "/sub.z02");
    ASSERT_TRUE(writeFileBytes(parts + "/sub.z02/inner.bin", Bytes(5000, 'i')));

    RecordingHost host;
    RepairRunPtr run = startRepairRun(host, prepareRun(parts, true));
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(host.completions(), std::vector<RunCompletion>{RunCompletion::Preview});
    EXPECT_EQ(run->session().totalPartsSize.load(), bytes.size() + 1234 + 77);
}

TEST_F(RepairRunTest, TimerNeverMovesTheBarBackwards)
{
    struct Tick {
        std::uint32_t repairPercent;
        std::optional<std::uint32_t> expectedPosition;
    };
    const std::vector<Tick> ticks = {
        {0, 0}, {7, 7}, {7, 7}, {3, std::nullopt}, {40, 40}, {0, std::nullopt}, {100, 100}, {250, 250}, {99, std::nullopt},
    };
    RecordingHost host;
    RepairRun run(host, prepareRun(m_folder.file("never-started.zip")));
    for (std::size_t index = 0; index < ticks.size(); ++index) {
        SCOPED_TRACE("tick " + std::to_string(index));
        run.session().repairPercent.store(ticks[index].repairPercent);
        EXPECT_EQ(onRepairTimer(run), ticks[index].expectedPosition);
    }
}

TEST_F(RepairRunTest, TimerDuringARealRunOnlyMovesForward)
{
    std::string source = writeArchive("big.zip", damagedArchive(3000, 8));
    RecordingHost host;
    RepairRunPtr run = startRepairRun(host, prepareRun(source));
    ASSERT_TRUE(run);
    std::vector<std::uint32_t> positions;
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!run->ended() && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<std::uint32_t> position = onRepairTimer(*run))
            positions.push_back(*position);
    }
    ASSERT_TRUE(ended(run));
    if (std::optional<std::uint32_t> position = onRepairTimer(*run))
        positions.push_back(*position);
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), 100U);
}

// A host whose answers to the Cancel question come from the test, and which notes what the frame would
// see while the question is open.
class QuestionHost : public RecordingHost {
public:
    MessageAnswer answer = MessageAnswer::No;
    std::atomic<int> questions{0};
    std::atomic<int> commandsWhileAsking{0};
    std::atomic<int> registeredWhenStoppedShown{-1};  // -1: not shown
    std::atomic<const RepairRun*> run{nullptr};
    std::atomic<bool> asking{false};

    MessageAnswer showMessage(const MessageSpec& message) override
    {
        if (message.icon != MessageIcon::Question) {
            // Shown by the Cancel handler, which the test calls once it holds the run.
            if (message.textKey == "IDS_WORD8" && run.load())
                registeredWhenStoppedShown.store(run.load()->workerRegistered() ? 1 : 0);
            return RecordingHost::showMessage(message);
        }
        questions.fetch_add(1);
        asking.store(true);
        RecordingHost::showMessage(message);
        // A moment for a worker that was not really held to send its command into the open question.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        asking.store(false);
        return answer;
    }
    void complete(RunCompletion command) override
    {
        if (asking.load())
            commandsWhileAsking.fetch_add(1);
        RecordingHost::complete(command);
    }
};

TEST_F(RepairRunTest, CancelThenNoGivesTheTableOfAnUninterruptedRun)
{
    std::string source = writeArchive("big.zip", damagedArchive(3000, 9));
    std::vector<EntrySnapshot> expected = uninterruptedTable(source);
    ASSERT_EQ(expected.size(), 3005U);

    QuestionHost host;
    host.answer = MessageAnswer::No;
    ReadLatch latch;
    latch.arm(source, 2);
    RepairRunPtr run = startRepairRun(host, prepareRun(source));
    ASSERT_TRUE(run);
    // The first Cancel lands while the worker is held at its second read: at least one question, on
    // any machine.
    ASSERT_TRUE(latch.waitReached(kWaitLimit));
    cancelWhileHeld(*run, latch);
    ASSERT_EQ(host.questions.load(), 1);
    // Then Cancel pressed again and again while the scan runs; each time the user says No.
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!run->ended() && std::chrono::steady_clock::now() < deadline)
        onCancelRepair(*run);
    ASSERT_TRUE(ended(run));

    EXPECT_EQ(host.completions(), std::vector<RunCompletion>{RunCompletion::Preview});
    EXPECT_EQ(host.commandsWhileAsking.load(), 0);
    EXPECT_EQ(tableSnapshot(run->session()), expected);
    // Each Cancel: animation stopped, the question with its own caption and buttons, animation again.
    std::vector<std::string> calls = host.calls();
    ASSERT_EQ(calls.size(), 3U * static_cast<std::size_t>(host.questions.load()) + 1);
    for (std::size_t index = 0; index + 1 < calls.size(); index += 3) {
        EXPECT_EQ(calls[index], "stopAnimation");
        EXPECT_EQ(calls[index + 1], "message IDS_WORD16");
        EXPECT_EQ(calls[index + 2], "playAnimation");
    }
    for (const RecordingHost::Message& message : host.messages()) {
        EXPECT_EQ(message.captionKey, "IDS_CONFIRM");
        EXPECT_EQ(message.textCapacity, 1000U);
        EXPECT_EQ(message.captionCapacity, 1000U);
        EXPECT_EQ(message.icon, MessageIcon::Question);
    }
}

TEST_F(RepairRunTest, CancelThenYesAbandonsTheWorkerWithoutDisturbingTheNextRun)
{
    std::string first = writeArchive("first.zip", damagedArchive(1500, 10));
    std::string second = writeArchive("second.zip", damagedArchive(40, 11));
    std::vector<EntrySnapshot> expectedSecond = uninterruptedTable(second);
    ASSERT_GT(std::filesystem::file_size(first), 5U * 333333U) << "the rounds below need six window reads";

    ReadLatch latch;
    // The worker is held at its open, then before each of its first reads; the Cancel is pressed while
    // it is held, so each round meets the question at a different check point, whatever the machine.
    for (int reads = 0; reads <= 6; ++reads) {
        SCOPED_TRACE("held before read " + std::to_string(reads));
        QuestionHost cancelled;
        cancelled.answer = MessageAnswer::Yes;
        latch.arm(first, reads);
        RepairRunPtr run = startRepairRun(cancelled, prepareRun(first));
        ASSERT_TRUE(run);
        cancelled.run.store(run.get());
        ASSERT_TRUE(latch.waitReached(kWaitLimit));
        cancelWhileHeld(*run, latch);
        EXPECT_EQ(cancelled.questions.load(), 1);
        EXPECT_EQ(cancelled.registeredWhenStoppedShown.load(), 0) << "the frame must be closable at once";
        EXPECT_EQ(cancelled.calls(), (std::vector<std::string>{"stopAnimation", "message IDS_WORD16",
                                          "message IDS_WORD8", "complete select"}));
        EXPECT_FALSE(run->session().keepRunning.load());
        EXPECT_EQ(run->session().repairPercent.load(), 100U);
        std::vector<std::string> callsAfterCancel = cancelled.calls();

        // The select page starts the next run straight away, while the old worker may still unwind.
        RecordingHost next;
        RepairRunPtr nextRun = startRepairRun(next, prepareRun(second));
        ASSERT_TRUE(ended(nextRun));
        ASSERT_TRUE(ended(run));

        EXPECT_EQ(next.calls(), std::vector<std::string>{"complete preview"});
        EXPECT_EQ(tableSnapshot(nextRun->session()), expectedSecond);
        EXPECT_FALSE(nextRun->session().repairFailed.load());
        EXPECT_FALSE(nextRun->workerRegistered());
        EXPECT_EQ(cancelled.calls(), callsAfterCancel) << "the abandoned worker reached its host again";
        EXPECT_EQ(cancelled.commandsWhileAsking.load(), 0);
        EXPECT_FALSE(run->completion()) << "an abandoned run told its completion";
        EXPECT_FALSE(run->session().failure.failed());
        if (HasFailure())
            break;
    }
}

TEST_F(RepairRunTest, CompletionCommandNeverReachesTheFrameWhileTheQuestionIsOpen)
{
    // A small archive, so that the Cancel often meets the worker right at its completion.
    std::string source = writeArchive("small.zip", damagedArchive(3, 12));
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QuestionHost host;
        host.answer = round % 2 == 0 ? MessageAnswer::No : MessageAnswer::Yes;
        RepairRunPtr run = startRepairRun(host, prepareRun(source));
        ASSERT_TRUE(run);
        // From at once to about when the worker sends its command, so the halt meets every stage.
        auto cancelAt = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 30 * 20);
        while (std::chrono::steady_clock::now() < cancelAt)
            std::this_thread::yield();
        onCancelRepair(*run);
        ASSERT_TRUE(ended(run));
        EXPECT_EQ(host.commandsWhileAsking.load(), 0);
        std::vector<RunCompletion> commands = host.completions();
        ASSERT_EQ(commands.size(), 1U) << "exactly one step command per run";
        bool stopped = host.questions.load() == 1 && host.answer == MessageAnswer::Yes;
        EXPECT_EQ(commands[0], stopped ? RunCompletion::BackToSelect : RunCompletion::Preview);
        if (HasFailure())
            break;
    }
}

// The moment the loop above aims at, forced: the worker is held in the last read of its scan while
// Cancel is pressed, so it reaches its completion while the question is open, and must wait for the
// answer.
TEST_F(RepairRunTest, CompletionWaitsForTheAnswerOfAQuestionOpenAtTheEnd)
{
    std::string source = writeArchive("small.zip", damagedArchive(3, 13));
    ASSERT_LT(std::filesystem::file_size(source), 333333U) << "one window: its read is the last";
    ReadLatch latch;
    for (MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
        SCOPED_TRACE(answer == MessageAnswer::No ? "No" : "Yes");
        QuestionHost host;
        host.answer = answer;
        latch.arm(source, 1);
        RepairRunPtr run = startRepairRun(host, prepareRun(source));
        ASSERT_TRUE(run);
        host.run.store(run.get());
        ASSERT_TRUE(latch.waitReached(kWaitLimit));
        cancelWhileHeld(*run, latch);
        ASSERT_TRUE(ended(run));
        EXPECT_EQ(host.questions.load(), 1);
        EXPECT_EQ(host.commandsWhileAsking.load(), 0);
        EXPECT_EQ(host.completions(),
            std::vector<RunCompletion>{answer == MessageAnswer::No ? RunCompletion::Preview : RunCompletion::BackToSelect});
        if (answer == MessageAnswer::No) {
            EXPECT_EQ(run->session().entries.count(), 8U);
        }
    }
}

} // namespace
