#include "rebuild/split_rebuild.h"

#include "rebuild/output_name.h"
#include "rebuild/save_job.h"
#include "scan/parts_folder.h"
#include "tests/rebuild/rebuild_runs.h"
#include "tests/scan/split_fixtures.h"
#include "tests/support/archive_checks.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/statvfs.h>

namespace {

namespace fs = std::filesystem;
using namespace split_fixtures;

// The table's names in scan order: the order the archive must hold its entries in.
std::vector<std::string> tableNames(const RecoveredEntryTable& table)
{
    std::vector<std::string> names;
    for (std::size_t index = 0; index < table.count(); ++index)
        names.emplace_back(table.at(index).name);
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The save half as the save run does it: the output named after the last part, then the writer.
SaveAttempt saveSplit(const RepairSessionPtr& session, const std::string& destination, RecordingHost& host)
{
    SaveAttempt saved = saveArchive(session, destination, host);
    saved.job->gate.finish();
    return saved;
}

struct SplitRepair {
    std::string written;  // the path written, or empty
    RepairSessionPtr session;
    SaveJobPtr job;
    const RecoveredEntryTable& table() const { return session->entries; }
};

// Scan and save of a folder of parts into `destination`.
SplitRepair repairSplit(const std::string& parts, bool zx, const std::string& destination, RecordingHost& saveHost)
{
    RecordingHost scanHost;
    SplitRepair repair;
    SplitScan scan = runSplitScan(parts, zx, scanHost);
    EXPECT_TRUE(scan.completed);
    repair.session = scan.session;
    fs::create_directories(destination);
    SaveAttempt saved = saveSplit(repair.session, destination, saveHost);
    repair.job = saved.job;
    if (saved.written)
        repair.written = saved.job->outputPath;
    return repair;
}

struct RealSetCase {
    const char* name;
    bool streamed;
    bool zx;
    std::size_t manyMiB;
    const char* outputName;
    bool upperCase = false;  // parts renamed as Windows users name them: DATA.Z01 ... DATA.ZIP
};

void renameToUpperCase(const std::string& folder)
{
    for (const auto& item : fs::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        fs::rename(item.path(), fs::path(folder) / name);
    }
}

std::ostream& operator<<(std::ostream& out, const RealSetCase& row)
{
    return out << row.name;
}

class SplitRebuildRealSets : public ::testing::TestWithParam<RealSetCase> {};

// Every entry of an Info-ZIP split set comes back once, in order, in one unsplit archive that every
// reader accepts, with the original files' bytes.
TEST_P(SplitRebuildRealSets, WritesEveryEntryWhole)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    const RealSetCase& row = GetParam();
    TempFolder work;
    std::string source = work.file("source");
    std::string parts = work.file("parts");
    fs::create_directories(parts);
    std::vector<SourceFile> files = standardFiles();
    if (row.manyMiB > 0)
        files.push_back({"many.bin", randomBytes(row.manyMiB << 20, 4)});
    writeSourceFiles(source, files);
    ToolResult zipped = zipSplit(source, parts + "/data.zip", "64k", row.streamed);
    ASSERT_TRUE(zipped.ok()) << zipped.output;
    if (row.zx)
        renameToZx(parts, "data");
    if (row.upperCase)
        renameToUpperCase(parts);

    RecordingHost saveHost;
    SplitRepair repaired = repairSplit(parts, row.zx, work.file("out"), saveHost);
    const std::string& written = repaired.written;
    ASSERT_FALSE(written.empty()) << ::testing::PrintToString(saveHost.calls());
    EXPECT_EQ(written, work.file("out") + "/" + row.outputName);
    EXPECT_EQ(folderNames(work.file("out")), std::vector<std::string>{row.outputName});
    expectSoundArchive(written);
    ZipReadResult zip = readZipFile(written);
    std::vector<std::string> expectedNames;
    for (const SourceFile& file : files)
        expectedNames.push_back(file.name);
    EXPECT_EQ(namesOf(zip.archive), tableNames(repaired.table()));
    EXPECT_EQ(sorted(namesOf(zip.archive)), sorted(expectedNames));
    ToolResult same = compareWithSources(written, source);
    EXPECT_TRUE(same.ok()) << same.output;
    EXPECT_TRUE(repaired.job->entriesLeftOut.empty());
    EXPECT_GE(repaired.job->savePercent.load(), 95U);
}

INSTANTIATE_TEST_SUITE_P(Sets, SplitRebuildRealSets,
    ::testing::Values(RealSetCase{"zip -s 64k", false, false, 0, "data_fixed.zip"},
        RealSetCase{"renamed to zx", false, true, 0, "data_fixed.zipx"},
        RealSetCase{"zip -s 64k -sp", true, false, 0, "data_fixed.zip"},
        RealSetCase{"streamed, renamed to zx", true, true, 0, "data_fixed.zipx"},
        RealSetCase{"more than 100 parts", false, false, 7, "data_fixed.zip"},
        RealSetCase{"upper case", false, false, 0, "DATA_fixed.zip", true},
        RealSetCase{"streamed, upper case", true, false, 0, "DATA_fixed.zip", true},
        RealSetCase{"upper-case zx", false, true, 0, "DATA_fixed.zipx", true}),
    [](const ::testing::TestParamInfo<RealSetCase>& info) { return std::to_string(info.index); });

// The parts folder chosen as the destination, already holding the output of an earlier repair: the set
// is still accepted, neither that archive nor the one being written (nor the temporary file) is read as
// a part, and the new output takes the next free name.
TEST(SplitRebuild, SavingIntoThePartsFolderReadsNoOutputAsAPart)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "sizes in the headers");
        TempFolder work;
        std::string source = work.file("source");
        std::string parts = work.file("parts");
        fs::create_directories(parts);
        std::vector<SourceFile> files = standardFiles();
        writeSourceFiles(source, files);
        ASSERT_TRUE(zipSplit(source, parts + "/data.zip", "64k", streamed).ok());
        RecordingHost firstHost;
        std::string first = repairSplit(parts, false, parts, firstHost).written;
        ASSERT_EQ(first, parts + "/data_fixed.zip") << ::testing::PrintToString(firstHost.calls());
        ASSERT_TRUE(checkPartsFolder(parts).refusalKey.empty());

        RecordingHost secondHost;
        std::string second = repairSplit(parts, false, parts, secondHost).written;
        ASSERT_EQ(second, parts + "/data_fixed1.zip") << ::testing::PrintToString(secondHost.calls());
        for (const std::string& written : {first, second}) {
            expectSoundArchive(written);
            EXPECT_EQ(namesOf(readZipFile(written).archive).size(), files.size());
            ToolResult same = compareWithSources(written, source);
            EXPECT_TRUE(same.ok()) << same.output;
        }
        for (const std::string& name : folderNames(parts))
            EXPECT_NE(name.rfind("$tp", 0), 0U) << "temporary file left behind: " << name;
    }
}

TEST(SplitRebuild, MissingMiddlePartLeavesOnlyTheEntryAcrossIt)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "sizes in the headers");
        TempFolder work;
        std::string source = work.file("source");
        std::string parts = work.file("parts");
        fs::create_directories(parts);
        writeSourceFiles(source, standardFiles());
        ASSERT_TRUE(zipSplit(source, parts + "/data.zip", "64k", streamed).ok());
        fs::remove(parts + "/data.z03");
        RecordingHost saveHost;
        SplitRepair repaired = repairSplit(parts, false, work.file("out"), saveHost);
        const std::string& written = repaired.written;
        ASSERT_FALSE(written.empty());
        expectSoundArchive(written);
        std::vector<std::string> names = namesOf(readZipFile(written).archive);
        EXPECT_EQ(names, tableNames(repaired.table()));
        EXPECT_EQ(sorted(names), (std::vector<std::string>{"big.bin", "small.bin", "sub/", "sub/h.txt", "tail.txt"}));
        EXPECT_TRUE(compareWithSources(written, source).ok());
    }
}

class SplitRebuildStreamedCuts : public ::testing::TestWithParam<CutCase> {};

// A streamed entry whose data runs across parts is written as one contiguous record ending with its
// data descriptor, so that unzip accepts the archive. Where its own descriptor is damaged, the central
// record kept in the last part, or else the end of its deflate stream, delimits it, and a descriptor
// built from them is written behind the record.
TEST_P(SplitRebuildStreamedCuts, JoinsTheRecordAcrossParts)
{
    REQUIRE_TOOL("python3");
    const CutCase& row = GetParam();
    for (bool directoryKept : {false, true}) {
        SCOPED_TRACE(directoryKept ? "directory kept" : "directory cut off");
        TempFolder work;
        const StreamedCutSet set = writeStreamedCutSet(work.path(), row, true, directoryKept);
        ASSERT_FALSE(set.parts.empty());

        RecordingHost saveHost;
        SplitRepair repaired = repairSplit(set.parts, false, work.file("out"), saveHost);
        const std::string& written = repaired.written;
        ASSERT_FALSE(written.empty());
        expectSoundArchive(written);
        ZipReadResult zip = readZipFile(written);
        EXPECT_EQ(namesOf(zip.archive), (std::vector<std::string>{"first.txt", "middle.bin", "last.txt"}));
        for (const ZipEntry& entry : zip.archive.entries)
            EXPECT_EQ(entry.descriptorSize, row.zip64 ? 24U : 16U) << entry.nameText();
        ToolResult read = runPython(
            "import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('middle.bin'))", {written});
        EXPECT_TRUE(read.ok());
        EXPECT_EQ(Bytes(read.output.begin(), read.output.end()), set.middle);
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, SplitRebuildStreamedCuts,
    ::testing::Values(CutCase{"across two parts", {-1000}, false},
        CutCase{"across three parts", {-150000, -1000}, false},
        CutCase{"descriptor cut from its data", {0}, false},
        CutCase{"wrong descriptor", {-1000}, true},
        CutCase{"wrong descriptor across three parts", {-150000, -1000}, true},
        CutCase{"zip64 across three parts", {-150000, -1000}, false, true},
        CutCase{"zip64 descriptor cut from its data", {0}, false, true}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::to_string(info.index); });

// Info-ZIP stores "a/b/" and no "a/" for a nested path. The scan keeps f and g as lost files and passes
// over the parentless folder; the writer still copies that intact folder entry, and each file once.
TEST(SplitRebuild, ParentlessFolderIsWrittenAndNoEntryIsLost)
{
    REQUIRE_TOOL("zip");
    TempFolder work;
    std::string source = work.file("source");
    writeSourceFiles(source, {{"a/b/f", randomBytes(40000, 1)}, {"a/b/g", randomBytes(40000, 2)}});
    std::string parts = work.file("parts");
    fs::create_directories(parts);
    ToolOptions inSource;
    inSource.workingFolder = source;
    ASSERT_TRUE(runTool({"zip", "-q", "-r", "-s", "64k", parts + "/t.zip", "a/b"}, inSource).ok());
    RecordingHost saveHost;
    SplitRepair repaired = repairSplit(parts, false, work.file("out"), saveHost);
    const std::string& written = repaired.written;
    ASSERT_EQ(repaired.table().count(), 2U);
    EXPECT_EQ(repaired.table().at(1).name, "#Lost Files/g");
    ASSERT_FALSE(written.empty());
    expectSoundArchive(written);
    EXPECT_EQ(namesOf(readZipFile(written).archive), (std::vector<std::string>{"a/b/", "a/b/f", "a/b/g"}));
    EXPECT_TRUE(compareWithSources(written, source).ok());
}

// The last part lost the tail of the last record after the scan: the record is left out whole, no
// central record names it, the other entries make a sound archive, and the summary can name it.
TEST(SplitRebuild, RecordRunningPastTheLastPartIsLeftOut)
{
    TempFolder work;
    FixtureWriter zip;
    zip.add(storedEntry("one.bin", randomBytes(5000, 1)));
    std::uint64_t second = zip.add(storedEntry("two.bin", randomBytes(50000, 2)));
    zip.finish();
    std::string parts = work.file("parts");
    fs::create_directories(parts);
    writeCutParts(parts, "data", zip.bytes(), {second + 20000});
    RecordingHost scanHost;
    SplitScan scan = runSplitScan(parts, false, scanHost);
    ASSERT_TRUE(scan.completed);
    ASSERT_EQ(scan.table().count(), 2U);
    fs::resize_file(parts + "/data.zip", 1000);

    RecordingHost saveHost;
    fs::create_directories(work.file("out"));
    SaveAttempt saved = saveSplit(scan.session, work.file("out"), saveHost);
    ASSERT_TRUE(saved.written) << ::testing::PrintToString(saveHost.calls());
    EXPECT_EQ(saved.job->entriesLeftOut, std::vector<std::string>{"two.bin"});
    expectSoundArchive(saved.job->outputPath);
    EXPECT_EQ(namesOf(readZipFile(saved.job->outputPath).archive), std::vector<std::string>{"one.bin"});
}

// A set with more entries than the old cap of 25000: all are written.
TEST(SplitRebuild, MoreThanTheOldCapOfEntriesAreAllWritten)
{
    constexpr std::size_t kEntries = 25001;
    TempFolder work;
    FixtureWriter zip;
    for (std::size_t index = 0; index < kEntries; ++index)
        zip.add(storedEntry("f" + std::to_string(index), bytesOf(std::to_string(index))));
    zip.finish();
    std::string parts = work.file("parts");
    fs::create_directories(parts);
    writeCutParts(parts, "data", zip.bytes(), {zip.bytes().size() / 2});
    RecordingHost saveHost;
    SplitRepair repaired = repairSplit(parts, false, work.file("out"), saveHost);
    const std::string& written = repaired.written;
    ASSERT_FALSE(written.empty());
    ZipReadResult result = readZipFile(written);
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.archive.entries.size(), kEntries);
    EXPECT_EQ(result.archive.entries.back().nameText(), "f" + std::to_string(kEntries - 1));
}

// A streamed entry of a split set that its central record delimits, followed by a signed descriptor
// whose CRC-32 and compressed size are the record's but whose uncompressed size was hit (found by
// fuzzing; the rule is the single walk's too). Copied, that descriptor contradicted the central record of the output (a streaming reader
// takes the descriptor's); the output carries one written for the entry.
TEST(SplitRebuild, ADescriptorWithAnotherUncompressedSizeThanItsCentralRecordIsNotCopied)
{
    TempFolder work;
    FixtureWriter zip;
    FixtureEntry streamed = storedEntry("streamed.bin", randomBytes(300, 3));
    streamed.descriptor = DescriptorForm::Short16;
    const std::uint64_t headerAt = zip.add(streamed);
    const std::uint64_t descriptorAt = headerAt + 30 + streamed.name.size() + streamed.data.size();
    zip.add(storedEntry("after.txt", bytesOf("after")));
    zip.finish();
    Bytes set = zip.bytes();
    set[descriptorAt + 14] = 0x7F;  // the uncompressed size's third byte
    // The header's CRC-32 field hit too, as in the input found: no descriptor search takes the entry,
    // its central record does.
    set[headerAt + 14] = 0xFF;
    std::string parts = work.file("parts");
    fs::create_directories(parts);
    writeCutParts(parts, "data", set, {set.size() / 2});
    RecordingHost saveHost;
    SplitRepair repaired = repairSplit(parts, false, work.file("out"), saveHost);
    ASSERT_FALSE(repaired.written.empty());
    ZipReadOptions copiedHeaders;
    copiedHeaders.acceptCopiedSourceHeaders = true;
    ZipReadResult result = readZipFile(repaired.written, copiedHeaders);
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_EQ(result.archive.entries.size(), 2U);
    EXPECT_EQ(result.archive.entries[0].uncompressedSize, streamed.data.size());
    EXPECT_EQ(readFileRange(repaired.written, result.archive.entries[0].dataOffset + streamed.data.size() + 12, 4),
        (Bytes{0x2C, 0x01, 0, 0}));
}

// Failures leave nothing behind in the destination: a part that cannot be opened any more, and a stop.
TEST(SplitRebuild, FailuresLeaveNoFile)
{
    TempFolder work;
    FixtureWriter zip;
    zip.add(storedEntry("one.bin", randomBytes(5000, 1)));
    zip.add(storedEntry("two.bin", randomBytes(50000, 2)));
    zip.finish();
    std::string parts = work.file("parts");
    fs::create_directories(parts);
    writeCutParts(parts, "data", zip.bytes(), {20000});
    RecordingHost scanHost;
    SplitScan scan = runSplitScan(parts, false, scanHost);
    ASSERT_TRUE(scan.completed);
    std::string out = work.file("out");
    fs::create_directories(out);

    {
        SCOPED_TRACE("stopped");
        RecordingHost saveHost;
        SaveJobPtr job = saveJobFor(scan.session, out, out + "/data_fixed.zip");
        job->keepRunning.store(false);
        EXPECT_FALSE(writeJob(*job, saveHost));
        job->gate.finish();
        EXPECT_TRUE(saveHost.calls().empty());
        EXPECT_TRUE(folderNames(out).empty());
    }
    {
        SCOPED_TRACE("part gone");
        fs::remove(parts + "/data.zip");
        fs::create_symlink(parts + "/gone", parts + "/data.zip");
        RecordingHost saveHost;
        SaveAttempt saved = saveSplit(scan.session, out, saveHost);
        EXPECT_FALSE(saved.written);
        EXPECT_EQ(saveHost.calls(), (std::vector<std::string>{"stopAnimation", "message IDS_FAILEDFILE"}));
        EXPECT_EQ(saved.job->savePercent.load(), 100U);
        EXPECT_EQ(saved.job->failure.path, parts + "/data.zip");
        EXPECT_EQ(saved.job->failure.partNumber, 2U) << "the message names the part";
        EXPECT_TRUE(folderNames(out).empty());
    }
}

void putLittleEndian(Bytes& bytes, std::uint64_t value, int size)
{
    for (int index = 0; index < size; ++index)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
}

// A ZIP64 split set: a stored entry of more than 4 GiB runs across two parts, so the central directory
// starts past 4 GiB and the end records need their ZIP64 forms. The last local header asks for version
// 6.3; the ZIP64 end record of a split rebuild carries 4.5 in both version fields. Sparse parts keep the
// input small; the output holds the 4 GiB for real.
TEST(SplitRebuild, Zip64EndRecordOfASplitSetSaysVersion45)
{
    TempFolder work;
    struct statvfs space {};
    if (::statvfs(work.path().c_str(), &space) != 0
        || static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < (12ULL << 30))
        GTEST_SKIP() << "needs 12 GiB free for a 4 GiB output";
    const std::uint64_t bigSize = 0x100000000ULL + 4096;
    const std::string bigName = "big.bin";
    Bytes header;
    putLittleEndian(header, 0x04034B50, 4);
    putLittleEndian(header, 45, 2);          // version needed 4.5
    putLittleEndian(header, 0, 2);           // flags
    putLittleEndian(header, 0, 2);           // stored
    putLittleEndian(header, 0x6000, 2);
    putLittleEndian(header, 0x5A21, 2);
    putLittleEndian(header, 0x12345678, 4);  // CRC-32: not verified by the engine, nor read here
    putLittleEndian(header, 0xFFFFFFFF, 4);
    putLittleEndian(header, 0xFFFFFFFF, 4);
    putLittleEndian(header, bigName.size(), 2);
    putLittleEndian(header, 20, 2);
    header.insert(header.end(), bigName.begin(), bigName.end());
    Bytes zip64 = zip64SizesBlock(bigSize, bigSize);
    header.insert(header.end(), zip64.begin(), zip64.end());

    FixtureWriter after;
    FixtureEntry last = storedEntry("after.txt", bytesOf("after\n"));
    last.versionNeeded = 63;
    after.add(last);

    std::string parts = work.file("parts");
    fs::create_directories(parts);
    const std::uint64_t firstPartData = 3ULL << 30;
    ASSERT_TRUE(writeFileBytes(parts + "/data.z01", header));
    fs::resize_file(parts + "/data.z01", header.size() + firstPartData);
    const std::uint64_t secondPartData = bigSize - firstPartData;
    {
        std::string last = parts + "/data.zip";
        ASSERT_TRUE(writeFileBytes(last, {}));
        fs::resize_file(last, secondPartData);
        std::FILE* file = std::fopen(last.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fwrite(after.bytes().data(), 1, after.bytes().size(), file);
        std::fclose(file);
    }

    RecordingHost saveHost;
    SplitRepair repaired = repairSplit(parts, false, work.file("out"), saveHost);
    const std::string& written = repaired.written;
    ASSERT_EQ(repaired.table().count(), 2U);
    ASSERT_FALSE(written.empty()) << ::testing::PrintToString(saveHost.calls());
    ZipReadResult zip = readZipFile(written);
    ASSERT_TRUE(zip.ok()) << zip.error;
    EXPECT_EQ(namesOf(zip.archive), (std::vector<std::string>{"big.bin", "after.txt"}));
    EXPECT_EQ(zip.archive.entries[0].compressedSize, bigSize);
    ASSERT_TRUE(zip.archive.hasZip64EndRecord);
    EXPECT_EQ(zip.archive.zip64VersionMadeBy & 0xFF, 45);
    EXPECT_EQ(zip.archive.zip64VersionNeeded & 0xFF, 45);
    fs::remove(written);
}

} // namespace
