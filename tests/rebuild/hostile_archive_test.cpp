// Archives made to hurt a repair tool: names that would escape a folder or confuse a terminal, sizes
// that wrap 64-bit arithmetic, the largest extra fields, more entries than the table holds, floods of
// signatures that are no header, and descriptors standing at every window edge. The run must end, copy
// names as bytes without ever using them as paths, and write an archive the independent readers accept.

#include "platform/detached_thread.h"
#include "rebuild/split_rebuild.h"
#include "rebuild_runs.h"
#include "scan/archive_window.h"
#include "tests/scan/split_fixtures.h"
#include "tests/support/archive_checks.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> treeOf(const std::string& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        paths.push_back(fs::relative(it->path(), folder).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

void expectReadersAccept(const std::string& path)
{
    ZipReadResult ours = readZipFile(path);
    EXPECT_TRUE(ours.ok()) << ours.error;
    if (toolAvailable("unzip")) {
        ToolResult unzip = unzipTest(path);
        EXPECT_TRUE(unzip.ok()) << unzip.output;
    }
    if (toolAvailable("python3")) {
        ToolResult python = pythonZipCheck(path);
        EXPECT_TRUE(python.ok()) << python.output;
    }
}

// Runs `work` on a thread of its own and waits at most `limit` for it: a hang fails the test instead
// of holding the suite (the thread is left behind then, so the process must end soon after).
template <typename Work>
bool endsWithin(std::chrono::seconds limit, Work work)
{
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    std::future<void> done = task->get_future();
    startDetachedThread([task] { (*task)(); });
    return done.wait_for(limit) == std::future_status::ready;
}

Bytes concatBytes(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A repair that ends in a sandbox: source in src/, destination out/, the working folder empty.
struct Sandbox {
    TempFolder folder;
    std::string source = folder.file("src/hostile.zip");
    std::string out = folder.file("out");
    Sandbox()
    {
        fs::create_directories(folder.file("src"));
        fs::create_directories(out);
    }
};

struct HostileName {
    const char* what;
    std::string name;
    std::string tableName;  // what the scan stores: the name, or the lost-file form
};

std::string nonUtf8Name()
{
    std::string name;
    for (int index = 0; index < 256; ++index)
        name += static_cast<char>(0x80 + (index * 7) % 0x80);  // lead and continuation bytes out of order
    return name;
}

const HostileName kHostileNames[] = {
    {"parent folder step", "../escaped.txt", "#Lost Files/escaped.txt"},
    {"steps up from a folder", "dir/../../escaped.txt", "#Lost Files/escaped.txt"},
    {"absolute path", "/tmp/zolvex-absolute-escape.txt", "#Lost Files/zolvex-absolute-escape.txt"},
    {"backslashes", "..\\..\\escaped-backslash.txt", "..\\..\\escaped-backslash.txt"},
    {"control characters and a terminal escape", std::string("bell\x07\x1b[2J\r\nline.txt"),
        std::string("bell\x07\x1b[2J\r\nline.txt")},
    {"a dot folder", "./", "./"},
    {"256 bytes that are not UTF-8", nonUtf8Name(), nonUtf8Name()},
};

TEST(HostileArchive, NamesAreCopiedAsBytesAndNeverUsedAsPaths)
{
    Sandbox box;
    FixtureWriter writer;
    for (const HostileName& row : kHostileNames)
        writer.add(split_fixtures::storedEntry(row.name, bytesOf(std::string("data of ") + row.what)));
    writer.finish();
    ASSERT_TRUE(writeFileBytes(box.source, writer.bytes()));
    const std::vector<std::string> before = treeOf(box.folder.path());
    const fs::path workingFolder = fs::current_path();

    RepairOutcome outcome = repairArchive(box.source, box.out);
    ASSERT_TRUE(outcome.written) << "the repair ends with the archive written";

    std::vector<std::string> expectedTable;
    std::vector<std::string> expectedOutput;
    for (const HostileName& row : kHostileNames) {
        expectedTable.push_back(row.tableName);
        expectedOutput.push_back(row.name);
    }
    EXPECT_EQ(outcome.scan.names(), expectedTable);
    ZipReadResult zip = readZipFile(outcome.outputPath);
    ASSERT_TRUE(zip.ok()) << zip.error;
    EXPECT_EQ(namesOf(zip.archive), expectedOutput) << "every name byte for byte, in scan order";
    if (toolAvailable("python3")) {
        ToolResult python = pythonZipCheck(outcome.outputPath);
        EXPECT_TRUE(python.ok()) << python.output;
    }

    // Nothing appeared but the output: not beside the source, not in the destination's parent, not in
    // the working folder, not at the absolute path.
    std::vector<std::string> after = treeOf(box.folder.path());
    std::vector<std::string> expected = before;
    expected.push_back(fs::path("out/hostile_fixed.zip").make_preferred().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
    EXPECT_FALSE(fs::exists("/tmp/zolvex-absolute-escape.txt"));
    EXPECT_FALSE(fs::exists(workingFolder / "escaped.txt"));
    EXPECT_FALSE(fs::exists(workingFolder.parent_path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(fs::path(box.folder.path()).parent_path() / "escaped.txt"));

    // The console lists the names escaped: no byte of a name reaches the terminal as a control.
    const std::string cli = std::string(ZOLVEX_BIN_DIR) + "/zolvex-cli";
    if (!fs::exists(cli))
        GTEST_SKIP() << "zolvex-cli is not built";
    ToolResult listed = runTool({cli, "--list", box.source});
    EXPECT_TRUE(listed.ok()) << listed.output;
    for (unsigned char c : listed.output)
        EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "control byte " << int(c) << " in: " << listed.output;
    EXPECT_EQ(treeOf(box.folder.path()), expected) << "listing creates nothing either";
}

struct HugeSize {
    const char* what;
    std::uint64_t uncompressedSize;
    std::uint64_t compressedSize;  // as the ZIP64 block claims; 0 means the real data length
    bool accepted;
};

// The ZIP64 block lets a header claim any 64-bit size. The extent test adds the header's position and
// lengths to it: a sum that wraps past 2^64 must not make a header of no data look whole.
TEST(HostileArchive, HeadersClaimingSizesNearTwoToTheSixtyFourAreRejectedUnlessTheirDataIsThere)
{
    const std::string name = "huge.bin";
    const std::uint64_t dataOffset = 30 + name.size() + 20;  // the first entry's header is at offset 0
    const HugeSize rows[] = {
        {"compressed size 2^64-1", ~std::uint64_t{0}, ~std::uint64_t{0}, false},
        {"compressed size that wraps the extent to the header itself", 100, ~std::uint64_t{0} - dataOffset + 1, false},
        {"compressed size that wraps the extent to 40 bytes into the file", 100, ~std::uint64_t{0} - dataOffset + 41,
            false},
        {"compressed size 2^63", 100, std::uint64_t{1} << 63, false},
        {"uncompressed size 2^64-1 over real data", ~std::uint64_t{0}, 0, true},
    };
    for (const HugeSize& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        FixtureWriter writer;
        FixtureEntry huge;
        huge.name = name;
        huge.method = 8;  // deflated, so that sizes may differ
        huge.data = split_fixtures::randomBytes(40, 3);
        huge.headerCompressedSize = 0xFFFFFFFF;
        huge.headerUncompressedSize = 0xFFFFFFFF;
        std::uint64_t compressed = row.compressedSize == 0 ? huge.data.size() : row.compressedSize;
        huge.extraBefore = zip64SizesBlock(row.uncompressedSize, compressed);
        huge.zip64 = false;  // the block above is the whole extra field
        writer.add(huge);
        writer.add(split_fixtures::storedEntry("after.txt", bytesOf("the entry after")));
        ASSERT_TRUE(writeFileBytes(box.source, writer.bytes()));

        bool ended = false;
        RepairOutcome outcome;
        ended = endsWithin(std::chrono::seconds(60), [&] { outcome = repairArchive(box.source, box.out); });
        ASSERT_TRUE(ended) << "the repair hangs";
        ASSERT_TRUE(outcome.written);
        std::vector<std::string> expected{"after.txt"};
        if (row.accepted)
            expected.insert(expected.begin(), name);
        EXPECT_EQ(outcome.scan.names(), expected);
        ZipReadResult zip = readZipFile(outcome.outputPath);
        ASSERT_TRUE(zip.ok()) << zip.error;
        EXPECT_EQ(namesOf(zip.archive), expected);
        if (row.accepted) {
            EXPECT_EQ(zip.archive.entries[0].uncompressedSize, row.uncompressedSize);
        }
        EXPECT_LE(fs::file_size(outcome.outputPath), fs::file_size(box.source) + 200)
            << "no record extends past the end of the source";
    }
}

// An extra field of the largest size a header can give, well-formed or ending inside a block, with the
// ZIP64 block as its last block. A block running past the field is written as zeros (readers refuse it).
TEST(HostileArchive, ExtraFieldsOf65535BytesAreCopiedAndTheArchiveStaysReadable)
{
    struct Row {
        const char* what;
        Bytes extra;
        bool zip64;
        Bytes written;  // the local extra field in the output
    };
    Bytes filler = extraBlock(0x5A5A, Bytes(65535 - 4, 0x41));
    Bytes broken(65535, 0x42);  // blocks 0x4242 of 0x4242 bytes: the fourth runs past the field
    Bytes brokenWritten = broken;  // three whole blocks, then zeros
    std::fill(brokenWritten.begin() + 3 * (4 + 0x4242), brokenWritten.end(), 0);
    Bytes beforeZip64 = extraBlock(0x5A5A, Bytes(65535 - 4 - 20, 0x43));
    const Row rows[] = {
        {"one block filling the field", filler, false, filler},
        {"a block running past the field", broken, false, brokenWritten},
        {"the ZIP64 block last in a full field", beforeZip64, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        FixtureWriter writer;
        FixtureEntry big;
        big.name = "big-extra.txt";
        big.data = bytesOf("data behind a big extra field");
        big.extraBefore = row.extra;
        big.zip64 = row.zip64;
        writer.add(big);
        writer.add(split_fixtures::storedEntry("after.txt", bytesOf("the entry after")));
        ASSERT_TRUE(writeFileBytes(box.source, writer.bytes()));
        Bytes header = readFileBytes(box.source);
        ASSERT_EQ(header[28] | (header[29] << 8), 65535) << "the fixture has a 65535-byte extra field";

        RepairOutcome outcome = repairArchive(box.source, box.out);
        ASSERT_TRUE(outcome.written);
        EXPECT_EQ(outcome.scan.names(), (std::vector<std::string>{"big-extra.txt", "after.txt"}));
        ZipReadOptions copied;
        copied.acceptCopiedSourceHeaders = true;
        ZipReadResult zip = readZipFile(outcome.outputPath, copied);
        ASSERT_TRUE(zip.ok()) << zip.error;
        ASSERT_EQ(zip.archive.entries.size(), 2U);
        EXPECT_EQ(zip.archive.entries[0].localExtra.size(), 65535U);
        if (!row.zip64) {
            EXPECT_EQ(zip.archive.entries[0].localExtra, row.written);
        }
        if (toolAvailable("python3")) {
            ToolResult python = pythonZipCheck(outcome.outputPath);
            EXPECT_TRUE(python.ok()) << python.output;
        }
    }
}

// A header with one size field at 0xFFFFFFFF is no ZIP64 header, whatever its extra field holds: the
// scan takes 0xFFFFFFFF as the size. Readers take a 0xFFFFFFFF field from a ZIP64 block when the central
// record has one, so the copied extra field must not bring the local block along (a fuzz finding).
TEST(HostileArchive, ALoneSizeMarkerBesideAZip64BlockReadsAsTheScanTookIt)
{
    Sandbox box;
    FixtureWriter writer;
    FixtureEntry lone;
    lone.name = "lone-marker.bin";
    lone.method = 8;
    lone.data = split_fixtures::randomBytes(110, 5);
    lone.headerUncompressedSize = 0xFFFFFFFF;
    lone.extraBefore = concatBytes(extraBlock(0x5455, Bytes(5, 1)), zip64SizesBlock(0, 0));
    writer.add(lone);
    writer.add(split_fixtures::storedEntry("after.txt", bytesOf("the entry after")));
    writer.finish();
    ASSERT_TRUE(writeFileBytes(box.source, writer.bytes()));

    RepairOutcome outcome = repairArchive(box.source, box.out);
    ASSERT_TRUE(outcome.written);
    ASSERT_EQ(outcome.scan.entries.size(), 2U);
    EXPECT_EQ(outcome.scan.entries[0].uncompressedSize, 0xFFFFFFFFU);
    EXPECT_EQ(outcome.scan.entries[0].compressedSize, 110U);
    ZipReadOptions copied;
    copied.acceptCopiedSourceHeaders = true;
    ZipReadResult zip = readZipFile(outcome.outputPath, copied);
    ASSERT_TRUE(zip.ok()) << zip.error;
    EXPECT_EQ(zip.archive.entries[0].uncompressedSize, 0xFFFFFFFFU);
    EXPECT_EQ(zip.archive.entries[0].centralExtra, extraBlock(0x5455, Bytes(5, 1))) << "the other block is kept";
    if (toolAvailable("python3")) {
        ToolResult python = runPython(
            "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.file_size, i.compress_size)",
            {outcome.outputPath});
        EXPECT_EQ(python.output, "lone-marker.bin 4294967295 110\nafter.txt 15 15\n");
    }
}

// Signatures without a header behind them, a million of them: the scan must stay linear.
TEST(HostileArchive, FloodsOfSignaturesWithoutAHeaderEndInReasonableTime)
{
    struct Row {
        const char* what;
        std::string unit;
    };
    const Row rows[] = {
        {"a million \"PK\" pairs", "PK"},
        {"a million local header signatures with damaged name lengths", "PK\x03\x04"},
        {"a million data descriptor signatures", "PK\x07\x08"},
        {"a million central header look-alikes broken by one byte", "PK\x01\x03"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox box;
        FixtureWriter writer;
        writer.add(split_fixtures::storedEntry("first.txt", bytesOf("before the flood")));
        std::string flood;
        flood.reserve(row.unit.size() * 1000000);
        for (int index = 0; index < 1000000; ++index)
            flood += row.unit;
        writer.addJunk(bytesOf(flood));
        writer.add(split_fixtures::storedEntry("last.txt", bytesOf("after the flood")));
        ASSERT_TRUE(writeFileBytes(box.source, writer.bytes()));

        RepairOutcome outcome;
        ASSERT_TRUE(endsWithin(std::chrono::seconds(120), [&] { outcome = repairArchive(box.source, box.out); }))
            << "the repair does not end";
        ASSERT_TRUE(outcome.written);
        EXPECT_EQ(outcome.scan.names(), (std::vector<std::string>{"first.txt", "last.txt"}));
        expectReadersAccept(outcome.outputPath);
    }
}

// Streamed entries whose data holds a false "PK\7\8" straddling every window edge, and streamed
// headers followed by long runs of false descriptors: the right descriptor is found and the walk
// stays linear.
TEST(HostileArchive, DescriptorSignaturesInEveryWindowAreNotTakenForTheEntrysOwn)
{
    Sandbox box;
    FixtureWriter writer;
    Bytes data = split_fixtures::randomBytes(5 * kWindowSize + 1000, 11);
    for (std::size_t edge = kWindowSize; edge + 2 < data.size(); edge += kWindowSize) {
        for (std::size_t at : {edge - 2, edge - 1, edge + 1, edge + 100}) {
            data[at] = 'P';
            data[at + 1] = 'K';
            data[at + 2] = 7;
            data[at + 3] = 8;
        }
    }
    FixtureEntry streamed;
    streamed.name = "streamed.bin";
    streamed.data = data;
    streamed.descriptor = DescriptorForm::Short16;
    writer.add(streamed);
    // Two thousand streamed headers without descriptors, each followed by false descriptors.
    std::string falseDescriptors;
    for (int index = 0; index < 500; ++index)
        falseDescriptors += std::string("PK\x07\x08", 4) + std::string(12, '\xEE');  // sizes that never fit
    for (int index = 0; index < 2000; ++index) {
        FixtureEntry lost;
        lost.name = "no-descriptor" + std::to_string(index);
        lost.streamed = true;
        lost.data = bytesOf(falseDescriptors);
        writer.add(lost);
    }
    // No central directory: none vouches for the entries without descriptors.
    writer.add(split_fixtures::storedEntry("last.txt", bytesOf("after them")));
    ASSERT_TRUE(writeFileBytes(box.source, writer.bytes()));

    RepairOutcome outcome;
    ASSERT_TRUE(endsWithin(std::chrono::seconds(120), [&] { outcome = repairArchive(box.source, box.out); }))
        << "the repair does not end";
    ASSERT_TRUE(outcome.written);
    EXPECT_EQ(outcome.scan.names(), (std::vector<std::string>{"streamed.bin", "last.txt"}));
    ASSERT_FALSE(outcome.scan.entries.empty());
    EXPECT_EQ(outcome.scan.entries[0].compressedSize, data.size());
    EXPECT_EQ(outcome.scan.entries[0].crc32, crc32Of(data));
    expectReadersAccept(outcome.outputPath);
}

bool saveSplit(const RepairSessionPtr& session, const std::string& destination, RecordingHost& host)
{
    return saveArchive(session, destination, host, destination + "/data_fixed.zip").written;
}

// Many tiny entries in a split set, two of them cut at part ends: every other one is found and written.
TEST(HostileArchive, ASplitSetOfManyTinyEntriesComesBackWhole)
{
    constexpr std::size_t kEntries = 25005;
    TempFolder folder;
    const std::string parts = folder.file("parts");
    const std::string out = folder.file("out");
    fs::create_directories(parts);
    fs::create_directories(out);
    FixtureWriter writer;
    std::vector<std::uint64_t> offsets;
    for (std::size_t index = 0; index < kEntries; ++index)
        offsets.push_back(writer.add(split_fixtures::storedEntry("e" + std::to_string(index), bytesOf("x"))));
    // Cut inside the data of two entries (header and name "e10000" are 36 bytes, one data byte follows).
    split_fixtures::writeCutParts(parts, "many", writer.bytes(), {offsets[10000] + 36, offsets[20000] + 36});

    RecordingHost scanHost;
    split_fixtures::SplitScan scan = split_fixtures::runSplitScan(parts, false, scanHost);
    ASSERT_TRUE(scan.completed);
    ASSERT_EQ(scan.table().count(), kEntries);
    for (std::size_t index = 0; index < kEntries; ++index)
        ASSERT_EQ(scan.table().at(index).name, "e" + std::to_string(index));
    RecordingHost saveHost;
    ASSERT_TRUE(saveSplit(scan.session, out, saveHost)) << ::testing::PrintToString(saveHost.messageKeys());
    ZipReadResult zip = readZipFile(out + "/data_fixed.zip");
    ASSERT_TRUE(zip.ok()) << zip.error;
    EXPECT_EQ(zip.archive.entries.size(), kEntries);
    EXPECT_EQ(zip.archive.entries.back().nameText(), "e25004");
}

// Split sets the fuzzer found, kept as their parts: each must be repaired with exactly the entries the
// scan kept.
struct SplitRegression {
    const char* folder;
    std::vector<std::string> expectedNames;
    // A fault found and reported but not mended yet: the case is skipped, visibly, with this reason.
    const char* knownFault = nullptr;
};

std::ostream& operator<<(std::ostream& out, const SplitRegression& row)
{
    return out << row.folder;
}

class HostileSplitSet : public ::testing::TestWithParam<SplitRegression> {};

TEST_P(HostileSplitSet, IsRepairedWithTheEntriesTheScanKept)
{
    const SplitRegression& row = GetParam();
    if (row.knownFault)
        GTEST_SKIP() << row.knownFault;
    TempFolder folder;
    const std::string parts = folder.file("parts");
    const std::string out = folder.file("out");
    fs::create_directories(out);
    fs::copy(std::string(ZOLVEX_SOURCE_DIR) + "/tests/rebuild/split_regressions/" + row.folder, parts);

    RecordingHost scanHost;
    split_fixtures::SplitScan scan = split_fixtures::runSplitScan(parts, false, scanHost);
    ASSERT_TRUE(scan.completed);
    std::vector<std::string> table;
    for (std::size_t index = 0; index < scan.table().count(); ++index)
        table.emplace_back(scan.table().at(index).name);
    RecordingHost saveHost;
    const bool saved = saveSplit(scan.session, out, saveHost);
    EXPECT_TRUE(saved) << ::testing::PrintToString(saveHost.messageKeys());
    if (!saved)
        return;
    ZipReadOptions copied;
    copied.acceptCopiedSourceHeaders = true;
    ZipReadResult zip = readZipFile(out + "/data_fixed.zip", copied);
    ASSERT_TRUE(zip.ok()) << zip.error;
    EXPECT_EQ(namesOf(zip.archive), row.expectedNames);
    EXPECT_EQ(zip.archive.entries.size(), table.size());
}

INSTANTIATE_TEST_SUITE_P(FuzzFindings, HostileSplitSet,
    ::testing::Values(
        // A header the scan rejected (its record would run far past the set) bears the name of the kept
        // entry behind it; the writer took the rejected one for the kept one and failed the save.
        SplitRegression{"rejected-header-named-like-a-kept-entry", {"empty.txt"}},
        // A streamed entry dropped where the next part is missing bears the name of a later entry.
        SplitRegression{"streamed-entry-dropped-at-a-missing-part-named-like-a-later-one", {"dir/b.bin"}},
        // The streamed "dir/b.bin" at offset 117 of data.z01 is followed by a "PK\3\4" at 188 that
        // starts no plausible header (a chance signature in its data), so its search goes on to the
        // descriptor in data.z02 that describes it exactly; the one at offset 75 of data.z03 is kept
        // too, and the writer writes both, as the scan kept them. The walk also finds an "a.txt" between
        // them since a central record whose lengths lead to no further record is no longer hopped.
        SplitRegression{"streamed-entry-abandoned-at-a-header-but-hinted-across-parts",
            {"dir/", "dir/b.bin", "a.txt", "dir/b.bin"}}));

} // namespace
