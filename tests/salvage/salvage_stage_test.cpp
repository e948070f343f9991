#include "salvage/salvage_plan.h"

#include "tests/salvage/salvage_fixtures.h"
#include "tests/scan/split_fixtures.h"
#include "tests/support/engine_runs.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Four entries: a sound deflated one, a stored one with a byte flipped in its data, a stored streamed one whose
// descriptor is gone (passed over by the scan: no descriptor before the next header) and a stored one
// cut by the end of the file (passed over: its data runs past the end). No central directory.
struct Fixture {
    Bytes bytes;
    std::uint64_t flippedAt = 0;       // a data byte of the damaged stored entry
    std::uint64_t soundHeaderAt = 0;   // the sound entry's local header
};

// `bytes` as the parts of a split set cut at `cuts` in the folder's "parts", scanned; a completed scan's
// session gets an empty salvage plan for the stage to fill.
split_fixtures::SplitScan scanSplitSetToSalvage(const TempFolder& folder, const Bytes& bytes,
    const std::vector<std::uint64_t>& cuts)
{
    const std::string parts = folder.file("parts");
    std::filesystem::create_directory(parts);
    split_fixtures::writeCutParts(parts, "data", bytes, cuts);
    RecordingHost scanHost;
    split_fixtures::SplitScan scan = split_fixtures::runSplitScan(parts, false, scanHost);
    if (scan.completed)
        scan.session->salvage = std::make_shared<SalvagePlan>();
    return scan;
}

Fixture damagedArchive()
{
    Fixture fixture;
    FixtureWriter writer;
    FixtureEntry sound;
    sound.name = "sound.txt";
    sound.method = 8;
    const Bytes text = textData(20000, 3);
    sound.data = deflateRaw(text);
    sound.headerCrc32 = crc32Of(text);
    sound.headerUncompressedSize = static_cast<std::uint32_t>(text.size());
    fixture.soundHeaderAt = writer.add(sound);
    FixtureEntry flipped;
    flipped.name = "flipped.bin";
    flipped.data = randomData(9000, 5);
    fixture.flippedAt = writer.add(flipped) + 30 + flipped.name.size() + 4000;
    FixtureEntry streamed;
    streamed.name = "streamed.txt";
    streamed.data = textData(6000, 9);
    streamed.streamed = true;
    writer.add(streamed);
    FixtureEntry cut;
    cut.name = "cut.bin";
    cut.data = randomData(7000, 11);
    writer.add(cut);
    fixture.bytes = writer.bytes();
    fixture.bytes[fixture.flippedAt] ^= 0x40;
    fixture.bytes.resize(fixture.bytes.size() - 3000);
    return fixture;
}

struct StageOutcome {
    bool completed = false;
    std::vector<std::string> messages;
    Failure failure;
    std::string plan;  // what the plan holds, item by item
};

// The stage after a completed scan; `betweenScanAndCheck` runs in between.
StageOutcome scanAndCheck(const std::string& path, const std::function<void(RepairSession&)>& betweenScanAndCheck)
{
    ScanOutcome scan = scanArchiveFile(path);
    EXPECT_TRUE(scan.completed);
    RepairSession& session = *scan.session;
    session.salvage = std::make_shared<SalvagePlan>();
    betweenScanAndCheck(session);
    RecordingHost host;
    RunContext run = repairContext(host, session);
    StageOutcome outcome;
    outcome.completed = runSalvageStage(run, session);
    outcome.messages = host.messageKeys();
    outcome.failure = session.failure;
    const SalvagePlan& plan = *session.salvage;
    std::ostringstream text;
    text << "checked " << plan.entriesChecked << ", spent " << plan.workSpent << ", exhausted " << plan.budgetExhausted
         << "\n";
    for (const SalvageItem& item : plan.items) {
        text << item.headerOffset << " '" << item.headerName << "' as '" << item.tableName << "' in table "
             << item.inTable << ", data " << item.dataOffset << "+" << item.dataSize << ", budget " << item.budgetUnits;
        for (const SalvagedPiece& piece : item.salvage.pieces)
            text << " [" << piece.size << " crc " << piece.crc32 << (piece.crcConfirmed ? " exact" : "") << "]";
        text << "\n";
    }
    for (std::size_t index = 0; index < plan.shownEntries.count(); ++index)
        text << "shown '" << plan.shownEntries.at(index).name << "'\n";
    outcome.plan = text.str();
    return outcome;
}

}  // namespace

// The check pass replays the scan's record; a session whose record is not complete (filled another way)
// walks the source again. Both must give the same plan: the damaged entry in the table, the two headers
// the scan passed over, what each gives back.
TEST(SalvageStage, TheScansRecordGivesThePlanAWalkGives)
{
    TempFolder folder;
    const std::string path = folder.file("damaged.zip");
    const Fixture fixture = damagedArchive();
    ASSERT_TRUE(writeFileBytes(path, fixture.bytes));
    StageOutcome replayed = scanAndCheck(path, [](RepairSession&) {});
    StageOutcome walked = scanAndCheck(path, [](RepairSession& session) { session.scanned.clear(); });
    ASSERT_TRUE(replayed.completed);
    ASSERT_TRUE(walked.completed);
    EXPECT_EQ(replayed.plan, walked.plan);
    for (const char* name : {"'flipped.bin'", "'streamed.txt'", "'cut.bin'"})
        EXPECT_NE(replayed.plan.find(name), std::string::npos) << name << " salvaged:\n" << replayed.plan;
    EXPECT_EQ(replayed.plan.find("'sound.txt' as"), std::string::npos) << "the sound entry needs nothing";
}

// Between the scan and the check pass the source changed: the check must not use the scan's decisions
// over other bytes. Headers and size are checked against the scan's; the data is read and checked anyway.
TEST(SalvageStage, ASourceChangedSinceTheScanIsCaughtByTheCheck)
{
    TempFolder folder;
    const std::string path = folder.file("damaged.zip");
    const Fixture fixture = damagedArchive();
    struct Row {
        const char* name;
        std::function<void(Bytes&)> change;
        bool fails;  // IDS_SOURCECHANGED; otherwise the changed data is salvaged
    } rows[] = {
        {"a header's time changed in place", [&](Bytes& bytes) { bytes[fixture.soundHeaderAt + 10] ^= 0x01; }, true},
        {"a byte appended", [](Bytes& bytes) { bytes.push_back(0); }, true},
        {"cut by a byte", [](Bytes& bytes) { bytes.pop_back(); }, true},
        {"the sound entry's data changed in place",
            [&](Bytes& bytes) { bytes[fixture.soundHeaderAt + 30 + 9 + 100] ^= 0x10; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeFileBytes(path, fixture.bytes));
        StageOutcome outcome = scanAndCheck(path, [&](RepairSession&) {
            Bytes changed = fixture.bytes;
            row.change(changed);
            ASSERT_TRUE(writeFileBytes(path, changed));
        });
        if (row.fails) {
            EXPECT_FALSE(outcome.completed);
            EXPECT_EQ(outcome.messages, std::vector<std::string>{"IDS_SOURCECHANGED"});
        } else {
            EXPECT_TRUE(outcome.completed);
            EXPECT_TRUE(outcome.messages.empty());
            EXPECT_NE(outcome.plan.find("'sound.txt' as"), std::string::npos) << outcome.plan;
        }
    }
}

#ifndef _WIN32
// A source, or a part of a set, swapped for a FIFO between the scan and the check pass is said to be no
// file, naming it, as the acceptance says it; it is never opened (without a writer that would block).
TEST(SalvageStage, ASourceOrPartSwappedForAFifoSinceTheScanIsNamed)
{
    TempFolder folder;
    auto swapForFifo = [](const std::string& path) {
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    };
    const std::string path = folder.file("damaged.zip");
    const Fixture fixture = damagedArchive();
    ASSERT_TRUE(writeFileBytes(path, fixture.bytes));
    StageOutcome single = scanAndCheck(path, [&](RepairSession&) { swapForFifo(path); });
    EXPECT_FALSE(single.completed);
    EXPECT_EQ(single.messages, std::vector<std::string>{"IDS_NOT_A_FILE"});
    EXPECT_EQ(single.failure.path, path);

    const std::string parts = folder.file("parts");
    split_fixtures::SplitScan scan = scanSplitSetToSalvage(folder, fixture.bytes, {fixture.flippedAt, fixture.flippedAt + 5000});
    ASSERT_TRUE(scan.completed);
    RepairSession& session = *scan.session;
    swapForFifo(parts + "/data.z02");
    RecordingHost host;
    RunContext run = repairContext(host, session);
    EXPECT_FALSE(runSalvageStage(run, session));
    EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_NOT_A_FILE"});
    EXPECT_EQ(session.failure.path, parts + "/data.z02");
    EXPECT_EQ(session.failure.partNumber, 2U);
}
#endif

// Two entries of the same name and CRC-32, the second damaged (a flipped bit the CRC-32 mends): the
// entries shown are those the writer writes, in its order: the first copy, the entry between, then
// the mended one. Matched by name and CRC-32, the first copy was taken for the damaged one.
TEST(SalvageStage, TheEntryShownAsReplacedIsTheDamagedOneOfTwoAlike)
{
    TempFolder folder;
    const std::string path = folder.file("damaged.zip");
    FixtureWriter writer;
    FixtureEntry twin;
    twin.name = "twin.bin";
    twin.data = randomData(3000, 21);
    writer.add(twin);
    FixtureEntry between;
    between.name = "between.txt";
    between.data = bytesOf("between");
    writer.add(between);
    const std::uint64_t damagedAt = writer.add(twin) + 30 + twin.name.size() + 1000;
    Bytes bytes = writer.bytes();
    bytes[damagedAt] ^= 0x04;
    ASSERT_TRUE(writeFileBytes(path, bytes));
    StageOutcome outcome = scanAndCheck(path, [](RepairSession&) {});
    ASSERT_TRUE(outcome.completed);
    EXPECT_NE(outcome.plan.find("shown 'twin.bin'\nshown 'between.txt'\nshown 'twin.bin'\n"), std::string::npos)
        << outcome.plan;
}

// A split set whose only record has no data as it stands though its header says otherwise, an LF in
// its header and no CR LF anywhere (found by fuzzing): the bytes it lacks cannot be CRs a transfer took
// (they stood before LFs of the data), so no part is restored. The restore once read the first stretch
// of the record's data, which it did not have.
TEST(SalvageStage, ASplitRecordWithoutDataIsNoTransferDamage)
{
    TempFolder folder;
    const Bytes set{'P', 'K', 3, 4, 0x0A, 0, 0, 0x18, 2, 0, 0, 0x7F, 5, 0, 0, 0, 0, 2, 0, 0, 0x7F, 5, 0, 0, 0, 0, 2,
        0, 0, 0x7F, 5, 0};
    split_fixtures::SplitScan scan = scanSplitSetToSalvage(folder, set, {10});
    ASSERT_TRUE(scan.completed);
    RepairSession& session = *scan.session;
    RecordingHost host;
    RunContext run = repairContext(host, session);
    EXPECT_TRUE(runSalvageStage(run, session));
    EXPECT_EQ(session.salvage->transfer, TransferDamage::None);
    EXPECT_TRUE(session.salvage->restoredPath.empty());
}

// A split set's entry whose header lost its CRC-32 and uncompressed size (zeros), with the signed
// descriptor its writer left behind the stream (found by fuzzing): the salvage mends it through the
// descriptor, and the entries shown hold it once, as the writer writes it. The preview looked for the
// table's entry by the mended CRC-32 and showed both.
TEST(SalvageStage, ASplitEntryMendedByItsDescriptorIsShownOnce)
{
    TempFolder folder;
    const Bytes text = textData(3000, 12);
    const Bytes stream = deflateRaw(text);
    const auto put = [](Bytes& to, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    Bytes set = bytesOf(std::string("PK\x03\x04", 4));
    for (const std::uint32_t field : {20u, 0u, 8u, 0u, 0x21u})
        put(set, field, 2);
    put(set, 0, 4);  // CRC-32 lost
    put(set, static_cast<std::uint32_t>(stream.size()), 4);
    put(set, 0, 4);  // uncompressed size lost
    put(set, 5, 2);
    put(set, 0, 2);
    const Bytes name = bytesOf("a.txt");
    set.insert(set.end(), name.begin(), name.end());
    set.insert(set.end(), stream.begin(), stream.end());
    put(set, 0x08074B50, 4);
    put(set, crcOf(text), 4);
    put(set, static_cast<std::uint32_t>(stream.size()), 4);
    put(set, static_cast<std::uint32_t>(text.size()), 4);
    FixtureWriter after;
    FixtureEntry sound;
    sound.name = "b.txt";
    sound.data = bytesOf("sound");
    after.add(sound);
    set.insert(set.end(), after.bytes().begin(), after.bytes().end());
    split_fixtures::SplitScan scan = scanSplitSetToSalvage(folder, set, {set.size() / 2});
    ASSERT_TRUE(scan.completed);
    RepairSession& session = *scan.session;
    RecordingHost host;
    RunContext run = repairContext(host, session);
    ASSERT_TRUE(runSalvageStage(run, session));
    const SalvagePlan& plan = *session.salvage;
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_TRUE(plan.items[0].salvage.exact());
    std::vector<std::string> shown;
    for (std::size_t index = 0; index < plan.shownEntries.count(); ++index)
        shown.emplace_back(plan.shownEntries.at(index).name);
    EXPECT_EQ(shown, (std::vector<std::string>{"b.txt", "a.txt"}));
}
