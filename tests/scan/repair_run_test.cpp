// The repair run as the repair page drives it: worker start, completion commands, the progress timer,
// the folder-mode size pre-pass and the Cancel protocol, with a recording host and real archives.

#include "scan/repair_run.h"

#include "scan/entry_table.h"
#include "run/run_state.h"
#include "scan/split_scan.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

std::vector<EntrySnapshot> tableSnapshot()
{
    std::vector<EntrySnapshot> entries;
    for (std::size_t index = 0; index < recoveredEntries.count(); ++index) {
        const RecoveredEntry& entry = recoveredEntries.at(index);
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

// What the select page and the repair page leave in RunState before the run starts.
void prepareRun(const std::string& source, bool partsFolder = false, bool zxNaming = false, std::string lastPart = {})
{
    runState.sourcePath = source;
    runState.partsFolderMode = partsFolder;
    runState.zxPartNaming = zxNaming;
    runState.lastPartName = std::move(lastPart);
    runState.keepRunning.store(true);
    runState.processedBytes.store(0);
    runState.totalPartsSize.store(0);
    runState.repairFailed.store(false);
    runState.lastShownPercent.store(0);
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
    prepareRun(source);
    RepairRunPtr run = startRepairRun(host);
    EXPECT_TRUE(ended(run));
    EXPECT_EQ(host.completions(), std::vector<RunCompletion>{RunCompletion::Preview});
    return tableSnapshot();
}

class RepairRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        splitScanProgressPauseMs.store(0);
        runState.repairWorker.store(0);
    }
    void TearDown() override { prepareRun({}); }

    std::string writeArchive(const std::string& name, const Bytes& bytes)
    {
        std::string path = m_folder.file(name);
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }

    TempFolder m_folder;
};

// Notes whether the worker was still registered while the frame handled its command.
class RegistrationHost : public RecordingHost {
public:
    std::atomic<std::uint64_t> workerAtCommand{0};
    void complete(RunCompletion command) override
    {
        workerAtCommand.store(runState.repairWorker.load());
        RecordingHost::complete(command);
    }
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
        {"archive of exactly 100 bytes", [](TempFolder& folder) {
             std::string path = folder.file("tiny.zip");
             Bytes bytes = damagedArchive(1, 2);
             bytes.resize(100, 0);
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
    };
    for (const CompletionCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::string source = row.makeSource(m_folder);
        RegistrationHost host;
        prepareRun(source, row.partsFolder, false, row.partsFolder ? "/data.zip" : "");
        RepairRunPtr run = startRepairRun(host);
        ASSERT_TRUE(run);
        ASSERT_TRUE(ended(run));
        EXPECT_EQ(host.workerAtCommand.load(), run->workerId())
            << "the frame must see the worker registered until it has handled the command";

        EXPECT_EQ(host.calls(), row.expectedCalls);
        RunCompletion expectedCommand = row.expectedCalls.back() == "complete preview" ? RunCompletion::Preview : RunCompletion::BackToSelect;
        EXPECT_EQ(run->completion(), expectedCommand);
        EXPECT_EQ(runState.repairFailed.load(), expectedCommand == RunCompletion::BackToSelect);
        EXPECT_EQ(runState.splitMode.load(), row.expectedSplitMode);
        EXPECT_EQ(runState.repairWorker.load(), 0U) << "the worker must unregister after its command";
        EXPECT_EQ(recoveredEntries.count() > 0, row.expectEntries);
        for (const RecordingHost::Message& message : host.messages()) {
            EXPECT_EQ(message.captionKey, "IDS_INFORMATION");
            EXPECT_EQ(message.icon, MessageIcon::Information);
            EXPECT_EQ(message.owner, MessageOwner::Page);
        }
        if (expectedCommand == RunCompletion::BackToSelect) {
            EXPECT_EQ(runState.repairPercent.load(), 100U);
        }
    }
}

TEST_F(RepairRunTest, StartEmptiesTheTableOfTheRunBefore)
{
    std::string large = writeArchive("large.zip", damagedArchive(50, 6));
    uninterruptedTable(large);
    ASSERT_GT(recoveredEntries.count(), 0U);

    RecordingHost host;
    prepareRun(m_folder.file("missing.zip"));
    RepairRunPtr run = startRepairRun(host);
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(recoveredEntries.count(), 0U);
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
    prepareRun(parts, true, false, "/data.zip");
    RepairRunPtr run = startRepairRun(host);
    ASSERT_TRUE(ended(run));
    EXPECT_EQ(host.completions(), std::vector<RunCompletion>{RunCompletion::Preview});
    EXPECT_EQ(runState.totalPartsSize.load(), bytes.size() + 1234 + 77);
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
    runState.lastShownPercent.store(0);
    for (std::size_t index = 0; index < ticks.size(); ++index) {
        SCOPED_TRACE("tick " + std::to_string(index));
        runState.repairPercent.store(ticks[index].repairPercent);
        EXPECT_EQ(onRepairTimer(), ticks[index].expectedPosition);
    }
    EXPECT_EQ(runState.lastShownPercent.load(), 250U);
}

TEST_F(RepairRunTest, TimerDuringARealRunOnlyMovesForward)
{
    std::string source = writeArchive("big.zip", damagedArchive(3000, 8));
    RecordingHost host;
    prepareRun(source);
    RepairRunPtr run = startRepairRun(host);
    ASSERT_TRUE(run);
    std::vector<std::uint32_t> positions;
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!run->ended() && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<std::uint32_t> position = onRepairTimer())
            positions.push_back(*position);
    }
    ASSERT_TRUE(ended(run));
    if (std::optional<std::uint32_t> position = onRepairTimer())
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
    std::atomic<std::uint64_t> workerWhenStoppedShown{~0ULL};
    std::atomic<bool> asking{false};

    MessageAnswer showMessage(const MessageSpec& message) override
    {
        if (message.icon != MessageIcon::Question) {
            if (message.textKey == "IDS_WORD8")
                workerWhenStoppedShown.store(runState.repairWorker.load());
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
    prepareRun(source);
    RepairRunPtr run = startRepairRun(host);
    ASSERT_TRUE(run);
    // Cancel pressed again and again while the scan runs; each time the user says No.
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!run->ended() && std::chrono::steady_clock::now() < deadline)
        onCancelRepair(*run);
    ASSERT_TRUE(ended(run));

    EXPECT_GT(host.questions.load(), 0) << "the scan ended before a Cancel could land; make the archive larger";
    EXPECT_EQ(host.completions(), std::vector<RunCompletion>{RunCompletion::Preview});
    EXPECT_EQ(host.commandsWhileAsking.load(), 0);
    EXPECT_EQ(tableSnapshot(), expected);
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

    int abandoned = 0;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QuestionHost cancelled;
        cancelled.answer = MessageAnswer::Yes;
        prepareRun(first);
        RepairRunPtr run = startRepairRun(cancelled);
        ASSERT_TRUE(run);
        // Cancel at once, or after a little of the scan, so the halt lands at different check points.
        if (round % 3 != 0) {
            std::uint64_t target = static_cast<std::uint64_t>(round % 7) * 20000;
            auto deadline = std::chrono::steady_clock::now() + 1s;
            while (runState.processedBytes.load() < target && !run->ended() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
        onCancelRepair(*run);
        bool asked = cancelled.questions.load() == 1;
        if (asked) {
            ++abandoned;
            EXPECT_EQ(cancelled.workerWhenStoppedShown.load(), 0U) << "the frame must be closable at once";
            EXPECT_EQ(cancelled.calls(), (std::vector<std::string>{"stopAnimation", "message IDS_WORD16",
                                              "message IDS_WORD8", "complete select"}));
            EXPECT_FALSE(runState.keepRunning.load());
            EXPECT_EQ(runState.repairPercent.load(), 100U);
        }
        // Cancel found the run completing: as on the wizard, the next run starts only after its command.
        if (!asked) {
            ASSERT_TRUE(ended(run));
        }
        std::vector<std::string> callsAfterCancel = cancelled.calls();

        // The select page starts the next run straight away, while the old worker may still unwind.
        RecordingHost next;
        prepareRun(second);
        RepairRunPtr nextRun = startRepairRun(next);
        ASSERT_TRUE(ended(nextRun));
        ASSERT_TRUE(ended(run));

        EXPECT_EQ(next.calls(), std::vector<std::string>{"complete preview"});
        EXPECT_EQ(tableSnapshot(), expectedSecond);
        EXPECT_FALSE(runState.repairFailed.load());
        EXPECT_EQ(runState.repairWorker.load(), 0U);
        EXPECT_EQ(cancelled.calls(), callsAfterCancel) << "the abandoned worker reached its host again";
        EXPECT_EQ(cancelled.commandsWhileAsking.load(), 0);
        if (asked) {
            EXPECT_FALSE(run->completion()) << "an abandoned run sent its completion command";
        } else {
            EXPECT_EQ(callsAfterCancel, std::vector<std::string>{"complete preview"});
        }
        if (HasFailure())
            break;
    }
    EXPECT_GT(abandoned, kRounds / 2) << "too few rounds reached the question to test the race";
}

TEST_F(RepairRunTest, CompletionCommandNeverReachesTheFrameWhileTheQuestionIsOpen)
{
    // A small archive, so that the Cancel often meets the worker right at its completion.
    std::string source = writeArchive("small.zip", damagedArchive(3, 12));
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QuestionHost host;
        host.answer = round % 2 == 0 ? MessageAnswer::No : MessageAnswer::Yes;
        prepareRun(source);
        RepairRunPtr run = startRepairRun(host);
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

} // namespace
