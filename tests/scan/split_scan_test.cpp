#include "scan/split_scan.h"

#include "scan/entry_table.h"
#include "scan/repair_session.h"
#include "tests/scan/split_fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <optional>
#include <ostream>

namespace {

using namespace split_fixtures;

struct RealSetCase {
    const char* name;
    bool streamed;        // zip -sp: every file with a data descriptor
    bool zx;              // renamed into .zx01 ... .zipx
    std::size_t manyMiB;  // a further file of this many MiB, for a set of more than 100 parts
};

std::ostream& operator<<(std::ostream& out, const RealSetCase& row)
{
    return out << row.name;
}

class SplitScanRealSets : public ::testing::TestWithParam<RealSetCase> {};

// The table equals what Python's zipfile lists for the same set joined by Info-ZIP: every entry, those
// crossing parts included, with the sizes and CRC-32s of the central directory.
TEST_P(SplitScanRealSets, FindsEveryEntryOfTheJoinedArchive)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    const RealSetCase& row = GetParam();
    TempFolder work;
    std::string source = work.file("source");
    std::string parts = work.file("parts");
    std::filesystem::create_directories(parts);
    std::vector<SourceFile> files = standardFiles();
    if (row.manyMiB > 0)
        files.push_back({"many.bin", randomBytes(row.manyMiB << 20, 4)});
    writeSourceFiles(source, files);
    ToolResult zipped = zipSplit(source, parts + "/data.zip", "64k", row.streamed);
    ASSERT_TRUE(zipped.ok()) << zipped.output;
    ToolResult joined = runTool({"zip", "-q", "-s", "0", parts + "/data.zip", "--out", work.file("joined.zip")});
    ASSERT_TRUE(joined.ok()) << joined.output;
    std::vector<std::string> expected = listArchive(work.file("joined.zip"));
    ASSERT_EQ(expected.size(), files.size());
    if (row.manyMiB > 0) {
        ASSERT_TRUE(std::filesystem::exists(parts + "/data.z100"));
    }
    if (row.zx)
        renameToZx(parts, "data");

    RecordingHost host;
    SplitScan scan = runSplitScan(parts, row.zx, host);
    EXPECT_TRUE(scan.completed);
    EXPECT_EQ(tableLines(scan.table()), expected);
    EXPECT_TRUE(host.messageKeys().empty());
    EXPECT_GE(scan.session->repairPercent.load(), 99U);
}

INSTANTIATE_TEST_SUITE_P(Sets, SplitScanRealSets,
    ::testing::Values(RealSetCase{"zip -s 64k", false, false, 0}, RealSetCase{"renamed to zx", false, true, 0},
        RealSetCase{"zip -s 64k -sp (streamed)", true, false, 0},
        RealSetCase{"streamed, renamed to zx", true, true, 0},
        RealSetCase{"more than 100 parts", false, false, 7}),
    [](const ::testing::TestParamInfo<RealSetCase>& info) { return std::to_string(info.index); });

// A part missing from the middle: the entry that ran across it is dropped, every other is kept, and
// the part after the gap is scanned for new headers.
TEST(SplitScan, MissingMiddlePartDropsOnlyTheEntryAcrossIt)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "sizes in the headers");
        TempFolder work;
        std::string source = work.file("source");
        std::string parts = work.file("parts");
        std::filesystem::create_directories(parts);
        writeSourceFiles(source, standardFiles());
        ASSERT_TRUE(zipSplit(source, parts + "/data.zip", "64k", streamed).ok());
        ASSERT_TRUE(runTool({"zip", "-q", "-s", "0", parts + "/data.zip", "--out", work.file("joined.zip")}).ok());
        std::vector<std::string> expected;
        for (const std::string& line : listArchive(work.file("joined.zip"))) {
            if (line.rfind("huge.bin\t", 0) != 0)
                expected.push_back(line);
        }
        std::filesystem::remove(parts + "/data.z03");  // inside huge.bin, which runs from .z01 to .z05

        RecordingHost host;
        SplitScan scan = runSplitScan(parts, false, host);
        EXPECT_TRUE(scan.completed);
        EXPECT_EQ(tableLines(scan.table()), expected);
    }
}

class SplitScanStreamedCuts : public ::testing::TestWithParam<CutCase> {};

// Python streams three stored entries (CRC-32 and sizes 0 in their headers); the bytes are cut so that
// the middle entry's data runs on into the next parts and its descriptor lies early in a later one. A
// damaged descriptor loses the entry unless the central directory, kept in the last part, vouches for
// it: its data is checked against the record across the parts.
TEST_P(SplitScanStreamedCuts, DescriptorInALaterPart)
{
    REQUIRE_TOOL("python3");
    const CutCase& row = GetParam();
    for (bool directoryKept : {false, true}) {
        SCOPED_TRACE(directoryKept ? "directory kept" : "directory cut off");
        TempFolder work;
        const StreamedCutSet set = writeStreamedCutSet(work.path(), row, false, directoryKept);
        ASSERT_FALSE(set.parts.empty());

        RecordingHost host;
        SplitScan scan = runSplitScan(set.parts, false, host);
        EXPECT_TRUE(scan.completed);
        std::vector<std::string> names;
        for (std::size_t index = 0; index < scan.table().count(); ++index)
            names.emplace_back(scan.table().at(index).name);
        const bool middleKept = !row.damageDescriptor || directoryKept;
        std::vector<std::string> expected{"first.txt"};
        if (middleKept)
            expected.push_back("middle.bin");
        expected.push_back("last.txt");
        EXPECT_EQ(names, expected);
        if (middleKept) {
            const RecoveredEntry& entry = scan.table().at(1);
            EXPECT_EQ(entry.compressedSize, set.middle.size());
            EXPECT_EQ(entry.uncompressedSize, set.middle.size());
            EXPECT_EQ(entry.crc32, crc32Of(set.middle));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, SplitScanStreamedCuts,
    ::testing::Values(CutCase{"descriptor early in the second part", {-1000}, false},
        CutCase{"descriptor first in the second part", {0}, false},
        CutCase{"spanning three parts", {-150000, -1000}, false},
        CutCase{"wrong compressed size in the descriptor", {-1000}, true},
        CutCase{"wrong descriptor across three parts", {-150000, -1000}, true},
        CutCase{"zip64 across three parts", {-150000, -1000}, false, true},
        CutCase{"zip64 wrong descriptor", {-1000}, true, true}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::to_string(info.index); });

struct EvidenceCase {
    const char* name;
    bool deflate;
    bool directoryKept;
    bool damageDescriptor;
    Delimiter expected;  // of the middle entry, whose data runs from the first part into the second
};

// What delimited a streamed entry that runs across parts, as --json reports it for split sets too.
TEST(SplitScan, EvidenceThatDelimitsAnEntryAcrossParts)
{
    REQUIRE_TOOL("python3");
    const EvidenceCase rows[] = {
        {"intact descriptor in the next part", false, true, false, Delimiter::Descriptor},
        {"damaged descriptor, directory kept", false, true, true, Delimiter::CentralRecord},
        {"damaged descriptor, directory kept, deflated", true, true, true, Delimiter::CentralRecord},
        {"damaged descriptor, directory gone, deflated", true, false, true, Delimiter::DeflateEnd},
    };
    for (const EvidenceCase& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder work;
        std::uint64_t middleDescriptor = 0;
        Bytes archive = threeStreamedEntries(work.path(), randomBytes(200000, 9), row.deflate, false, row.directoryKept,
            row.damageDescriptor, middleDescriptor);
        ASSERT_FALSE(archive.empty());
        std::string parts = work.file("parts");
        std::filesystem::create_directories(parts);
        writeCutParts(parts, "data", archive, {middleDescriptor - 1000});

        SplitEntryWalker walker(parts, false, [](std::uint64_t) { return true; });
        std::vector<std::string> names;
        std::optional<Delimiter> middle;
        SplitRecord record;
        while (walker.next(record) == SplitStep::Record) {
            names.push_back(record.entry.name);
            if (record.entry.name == "middle.bin") {
                middle = record.entry.delimiter;
                EXPECT_EQ(record.startPart, 0U);
                EXPECT_EQ(record.endPart, 1U);
            }
        }
        EXPECT_EQ(names, (std::vector<std::string>{"first.txt", "middle.bin", "last.txt"}));
        ASSERT_TRUE(middle.has_value());
        EXPECT_STREQ(delimiterName(*middle), delimiterName(row.expected));
    }
}

// Look-alike signatures inside a streamed entry's data, in the part that continues its own: a
// "PK\3\4" within the margin and a "PK\7\8" that does not describe the data (no record behind it) are
// data; the entry still ends at its own descriptor.
TEST(SplitScan, LookAlikeSignaturesInContinuedDataAreData)
{
    REQUIRE_TOOL("python3");
    TempFolder work;
    Bytes middle = randomBytes(200000, 8);
    const std::string localLookAlike = "PK\x03\x04 not a header";
    const std::string descriptorLookAlike = std::string("PK\x07\x08", 4) + "12345678abcd";
    std::copy(localLookAlike.begin(), localLookAlike.end(), middle.begin() + 185000);
    std::copy(descriptorLookAlike.begin(), descriptorLookAlike.end(), middle.begin() + 190000);
    Bytes archive = pythonStreamedArchive(work.path(),
        {{"first.txt", bytesOf("first\n")}, {"middle.bin", middle}, {"last.txt", bytesOf("last\n")}}, false);
    std::vector<std::uint64_t> descriptors = signatureOffsets(archive, 7, 8);
    ASSERT_EQ(descriptors.size(), 4U);  // the look-alike is the second
    std::string parts = work.file("parts");
    std::filesystem::create_directories(parts);
    writeCutParts(parts, "data", archive, {descriptors[2] - 30000});
    RecordingHost host;
    SplitScan scan = runSplitScan(parts, false, host);
    EXPECT_TRUE(scan.completed);
    ASSERT_EQ(scan.table().count(), 3U);
    EXPECT_EQ(scan.table().at(1).name, "middle.bin");
    EXPECT_EQ(scan.table().at(1).compressedSize, middle.size());
    EXPECT_EQ(scan.table().at(1).crc32, crc32Of(middle));
}

// A streamed entry of several megabytes in the middle of a part much larger than the 333333-byte window:
// its descriptor is found further on in the same part, and the entries behind it are not lost.
TEST(SplitScan, LargeStreamedEntryInsideOnePart)
{
    REQUIRE_TOOL("python3");
    TempFolder work;
    Bytes large = randomBytes(5 << 20, 9);
    for (bool deflate : {false, true}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        Bytes archive = pythonStreamedArchive(work.path(),
            {{"a.txt", bytesOf("a\n")}, {"large.bin", large}, {"b.txt", bytesOf("b\n")}, {"c.txt", bytesOf("c\n")}},
            deflate);
        ASSERT_GT(archive.size(), large.size());
        std::string parts = work.file(deflate ? "deflated" : "stored");
        std::filesystem::create_directories(parts);
        writeCutParts(parts, "data", archive, {archive.size() - 200});
        RecordingHost host;
        SplitScan scan = runSplitScan(parts, false, host);
        EXPECT_TRUE(scan.completed);
        ASSERT_EQ(scan.table().count(), 4U);
        EXPECT_EQ(scan.table().at(1).name, "large.bin");
        EXPECT_EQ(scan.table().at(1).uncompressedSize, large.size());
        EXPECT_EQ(scan.table().at(1).crc32, crc32Of(large));
        EXPECT_EQ(scan.table().at(3).name, "c.txt");
    }
}

// Entries whose data ends exactly at the end of their part are whole: at a cut between two parts and at
// the end of a last part whose central directory was cut off.
TEST(SplitScan, EntryEndingExactlyAtPartEndIsKept)
{
    TempFolder work;
    FixtureWriter zip;
    zip.add(storedEntry("one.bin", randomBytes(5000, 11)));
    std::uint64_t second = zip.add(storedEntry("two.bin", randomBytes(7000, 12)));
    std::uint64_t third = zip.add(storedEntry("three.bin", randomBytes(3000, 13)));
    std::uint64_t end = zip.bytes().size();
    zip.finish();
    Bytes archive = zip.bytes();
    (void)second;
    // .z01 ends right behind two.bin; the last part is cut right behind three.bin.
    Bytes records(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(end));
    std::string parts = work.file("parts");
    std::filesystem::create_directories(parts);
    writeCutParts(parts, "data", records, {third});
    RecordingHost host;
    SplitScan scan = runSplitScan(parts, false, host);
    EXPECT_TRUE(scan.completed);
    ASSERT_EQ(scan.table().count(), 3U);
    EXPECT_EQ(scan.table().at(2).name, "three.bin");
}

// An entry without a descriptor whose record runs on past the last part is dropped; the ones before it
// stay.
TEST(SplitScan, RecordRunningPastTheLastPartIsDropped)
{
    TempFolder work;
    FixtureWriter zip;
    zip.add(storedEntry("one.bin", randomBytes(5000, 11)));
    std::uint64_t second = zip.add(storedEntry("two.bin", randomBytes(7000, 12)));
    Bytes archive = zip.bytes();
    archive.resize(archive.size() - 1);
    std::string parts = work.file("parts");
    std::filesystem::create_directories(parts);
    writeCutParts(parts, "data", archive, {second + 100});
    RecordingHost host;
    SplitScan scan = runSplitScan(parts, false, host);
    EXPECT_TRUE(scan.completed);
    ASSERT_EQ(scan.table().count(), 1U);
    EXPECT_EQ(scan.table().at(0).name, "one.bin");
}

// The walker's results do not depend on where its window edges fall.
TEST(SplitScan, WindowSizeDoesNotChangeTheRecords)
{
    REQUIRE_TOOL("zip");
    TempFolder work;
    std::string source = work.file("source");
    std::string parts = work.file("parts");
    std::filesystem::create_directories(parts);
    writeSourceFiles(source, standardFiles());
    ASSERT_TRUE(zipSplit(source, parts + "/data.zip", "64k", true).ok());
    auto walk = [&](std::size_t windowSize) {
        std::vector<std::string> lines;
        SplitEntryWalker walker(parts, false, [](std::uint64_t) { return true; }, windowSize);
        SplitRecord record;
        while (walker.next(record) == SplitStep::Record) {
            lines.push_back(record.entry.name + " " + std::to_string(record.startPart) + ":"
                + std::to_string(record.entry.headerOffset) + "-" + std::to_string(record.endPart) + ":"
                + std::to_string(record.endOffset));
        }
        return lines;
    };
    std::vector<std::string> reference = walk(kWindowSize);
    EXPECT_EQ(reference.size(), standardFiles().size());
    for (std::size_t windowSize : {7, 64, 4096, 65535, 65536}) {
        SCOPED_TRACE(windowSize);
        EXPECT_EQ(walk(windowSize), reference);
    }
}

TEST(SplitScan, UnreadablePartFailsWithMessage)
{
    TempFolder work;
    std::string parts = work.file("parts");
    std::filesystem::create_directories(parts);
    FixtureWriter zip;
    zip.add(storedEntry("one.bin", randomBytes(500, 1)));
    zip.finish();
    writeCutParts(parts, "data", zip.bytes(), {100});
    std::filesystem::remove(parts + "/data.zip");
    std::filesystem::create_symlink(parts + "/gone", parts + "/data.zip");
    RecordingHost host;
    SplitScan scan = runSplitScan(parts, false, host);
    EXPECT_FALSE(scan.completed);
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"stopAnimation", "message IDS_FAILEDFILE"}));
    EXPECT_EQ(scan.session->repairPercent.load(), 100U);
    // The message names the part and the system's reason.
    const Failure& failure = scan.session->failure;
    EXPECT_EQ(failure.key, "IDS_FAILEDFILE");
    EXPECT_EQ(failure.path, parts + "/data.zip");
    EXPECT_EQ(failure.partNumber, 2U);
    EXPECT_EQ(failure.error, ENOENT);
    ASSERT_EQ(host.messages().size(), 1U);
    EXPECT_EQ(host.messages()[0].detail, parts + "/data.zip (part 2): No such file or directory");
}

TEST(SplitScan, StopEndsWithoutMessage)
{
    TempFolder work;
    std::string parts = work.file("parts");
    std::filesystem::create_directories(parts);
    writeCutParts(parts, "data", randomBytes(1 << 20, 5), {1 << 19});
    RecordingHost host;
    RepairSessionPtr session = partsSession(parts, false);
    session->keepRunning.store(false);
    session->totalPartsSize.store(1 << 20);
    RunContext run = repairContext(host, *session);
    EXPECT_FALSE(scanSplitArchive(run, *session));
    session->gate.finish();
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(session->repairPercent.load(), 0U);
}

// A folder of fewer than 100 bytes leaves no hundredth to divide by; the scan still runs.
TEST(SplitScan, TinyFolderDoesNotDivideByZero)
{
    TempFolder work;
    std::string parts = work.file("parts");
    std::filesystem::create_directories(parts);
    FixtureWriter zip;
    zip.add(storedEntry("a", bytesOf("x")));
    Bytes archive = zip.bytes();
    ASSERT_LT(archive.size(), 100U);
    writeCutParts(parts, "data", archive, {archive.size() - 1});
    RecordingHost host;
    SplitScan scan = runSplitScan(parts, false, host);
    EXPECT_TRUE(scan.completed);
    EXPECT_EQ(scan.table().count(), 1U);
    EXPECT_EQ(scan.session->repairPercent.load(), 100U);
}

} // namespace
