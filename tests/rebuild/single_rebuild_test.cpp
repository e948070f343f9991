/*
 * Checks the archive repair end to end: a source ZIP is built, usually damaged or cut in some way,
 * scanned, saved into an output folder, and the result is read back. Sources come from the zip
 * tool, from a Python script, from a fixture writer, or from raw header bytes where an exact
 * layout matters. The scan yields a session and a save job works from it, so tests that need to
 * interfere do so between those two steps or while the job runs. Failed and stopped saves are
 * judged by the messages shown and by what is left in the output folder. The last tests exercise
 * the owner of the temporary and output files directly, without an archive.
 */
#include "rebuild/single_rebuild.h"

#include "platform/file.h"
#include "rebuild/output_files.h"
#include "scan/archive_window.h"
#include "rebuild_runs.h"
#include "tests/support/archive_checks.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The seed fixes the sequence, so a failing case can be repeated with the same bytes. Each 32-bit
// draw is cut to its low 8 bits.
Bytes randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Extracts the archive with Python's zipfile and compares every file with the one under `originals`.
void expectSameFiles(const std::string& archive, const std::string& originals, const std::string& scratch)
{
    // Reading through zipfile also checks each entry's CRC-32, so a wrong checksum in the archive
    // fails here before the bytes are compared.
    ToolResult extracted = runPython("import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
        {archive, scratch});
    // A fatal assertion in a helper only returns from the helper: the calling test goes on, marked
    // as failed.
    ASSERT_TRUE(extracted.ok()) << extracted.output;
    std::size_t compared = 0;
    // The walk goes over the extracted files, not over the originals, so a file missing from the
    // archive is not noticed here. Callers compare the list of names for that, which also lets
    // archives with lost entries use this helper.
    for (const auto& item : fs::recursive_directory_iterator(scratch)) {
        if (!item.is_regular_file())
            continue;
        std::string relative = fs::relative(item.path(), scratch).string();
        EXPECT_EQ(readFileBytes(item.path().string()), readFileBytes(originals + "/" + relative)) << relative;
        ++compared;
    }
    // Without this an archive that extracts to nothing, or to folders only, would pass with no
    // comparison made.
    EXPECT_GT(compared, 0U);
}

// Lays out cases that are easy to confuse or lose: an empty folder, two empty files (CRC-32 0 for
// both), two files with equal bytes and so equal CRC-32s, and a file of random bytes large enough
// to be cut in the middle.
void makeTree(const TempFolder& folder)
{
    fs::create_directories(folder.file("tree/a/empty"));
    writeFileBytes(folder.file("tree/a/one.txt"), bytesOf("hello\n"));
    writeFileBytes(folder.file("tree/a/random.bin"), randomBytes(700000, 21));
    writeFileBytes(folder.file("tree/top.txt"), bytesOf(std::string(5000, 'z')));
    writeFileBytes(folder.file("tree/zero.txt"), {});
    writeFileBytes(folder.file("tree/zero2.txt"), {});
    writeFileBytes(folder.file("tree/same1.txt"), bytesOf("same bytes"));
    writeFileBytes(folder.file("tree/same2.txt"), bytesOf("same bytes"));
}

// Finds the first occurrence. Local records come before the central directory, so searching for a
// file name lands in its local header, provided the name does not occur earlier. When nothing is
// found the result is the size of the bytes, which makes a resize to it change nothing.
std::size_t offsetOf(const Bytes& bytes, const std::string& what)
{
    auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
    return static_cast<std::size_t>(at - bytes.begin());
}

// One way to damage a good archive: the function edits a copy of the bytes in place, and the names
// are those the repaired archive must hold, in archive order.
struct ZipDamage {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::vector<std::string> expectedNames;
};

TEST(SingleRebuild, DamagedZipArchivesAreRepairedWithTheirOriginalBytes)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    TempFolder folder;
    makeTree(folder);
    ToolOptions inTree;
    inTree.workingFolder = folder.file("tree");
    ASSERT_TRUE(runTool({"zip", "-r", "-q", "../t.zip", "a", "top.txt", "zero.txt", "zero2.txt", "same1.txt",
        "same2.txt"}, inTree).ok());
    const Bytes original = readFileBytes(folder.file("t.zip"));
    // zip stores the tree in the order the folder lists it; the expectations follow that order.
    ToolResult listed = runPython("import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
        {folder.file("t.zip")});
    ASSERT_TRUE(listed.ok()) << listed.output;
    std::vector<std::string> all;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    // Seven files and the two folders a/ and a/empty/. A different count would mean that the
    // expectations below are built on an incomplete list.
    ASSERT_EQ(all.size(), 9U);
    // The names stored ahead of the given one: when the file is cut inside an entry's data, that
    // entry and those after it are lost.
    auto before = [&](const std::string& name) {
        return std::vector<std::string>(all.begin(), std::find(all.begin(), all.end(), name));
    };
    auto without = [&](const std::string& name) {
        std::vector<std::string> rest;
        std::copy_if(all.begin(), all.end(), std::back_inserter(rest), [&](const std::string& n) { return n != name; });
        return rest;
    };
    const ZipDamage cases[] = {
        {"intact archive", [](Bytes&) {}, all},
        {"central directory cut off right after the last record: the last entry ends at the end of the file",
            [](Bytes& bytes) { bytes.resize(offsetOf(bytes, "PK\x01\x02")); }, all},
        {"cut inside the random file's data",
            [](Bytes& bytes) { bytes.resize(offsetOf(bytes, "a/random.bin") + 5000); }, before("a/random.bin")},
        {"junk before the first header and between two records",
            [](Bytes& bytes) {
                // After 3000 filler bytes the junk holds whole signatures of an end record and a
                // descriptor, then the first three bytes of a local header signature. The next
                // real header follows directly, so the scan sees PK 03 PK 03 04 and must not lose
                // the true header behind the false start.
                Bytes junk = bytesOf(std::string(3000, 'j') + "PK\x05\x06 PK\x07\x08 PK\x03");
                // The fixed part of a local header is 30 bytes, so the record starts 30 bytes
                // before its name. The junk is 3013 bytes long and also goes in at the front, so
                // the offsets in the central directory are 3013 too low for records before this
                // point and 6026 too low from here on.
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offsetOf(bytes, "top.txt") - 30), junk.begin(),
                    junk.end());
                bytes.insert(bytes.begin(), junk.begin(), junk.end());
            },
            all},
        // The central record placed there gives the length back: the header is written corrected.
        {"damaged name length of one header",
            [](Bytes& bytes) { bytes[offsetOf(bytes, "a/one.txt") - 3] = 0x40; }, all},
        {"damaged name length of one header, central directory gone",
            [](Bytes& bytes) {
                bytes.resize(offsetOf(bytes, "PK\x01\x02"));
                // The name length fills bytes 26 and 27 of the header and the name starts at 30,
                // so three bytes before the name is the high byte. The length 9 becomes 0x4009,
                // which is 16393. With the central directory cut off, no record remains to give
                // the length back, and the entry is lost.
                bytes[offsetOf(bytes, "a/one.txt") - 3] = 0x40;
            },
            without("a/one.txt")},
    };
    for (const ZipDamage& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder work;
        Bytes bytes = original;
        row.damage(bytes);
        writeFileBytes(work.file("t.zip"), bytes);
        // The output gets a folder of its own, so that listing it shows whatever the save left
        // behind and not the source.
        fs::create_directory(work.file("out"));
        RepairOutcome outcome = repairArchive(work.file("t.zip"), work.file("out"));
        ASSERT_TRUE(outcome.written) << testing::PrintToString(outcome.saveHost->calls());
        EXPECT_EQ(outcome.outputPath, work.file("out/t_fixed.zip"));
        EXPECT_EQ(folderNames(work.file("out")), std::vector<std::string>{"t_fixed.zip"}) << "no temporary file left";
        expectSoundArchive(outcome.outputPath);
        ZipReadResult zip = readZipFile(outcome.outputPath);
        EXPECT_EQ(namesOf(zip.archive), row.expectedNames);
        expectSameFiles(outcome.outputPath, folder.file("tree"), work.file("extracted"));
        EXPECT_TRUE(outcome.saveHost->calls().empty());
        // Folder entries count as written too, since the expected names include them.
        EXPECT_EQ(outcome.job->entriesWritten.load(), row.expectedNames.size());
    }
}

// The archive stores a/b/ but no entry for a/, so the folder has no parent. The scan lists its
// files under the lost files folder, while the written archive must keep the paths as they were
// stored.
TEST(SingleRebuild, NestedPathWritesTheParentlessFolderAndEveryFileOnce)
{
    REQUIRE_TOOL("zip");
    TempFolder folder;
    fs::create_directories(folder.file("src/a/b"));
    writeFileBytes(folder.file("src/a/b/f"), bytesOf("x\n"));
    writeFileBytes(folder.file("src/a/b/g"), bytesOf("y\n"));
    ToolOptions inSource;
    inSource.workingFolder = folder.file("src");
    ASSERT_TRUE(runTool({"zip", "-r", "-q", "../t.zip", "a/b"}, inSource).ok());
    fs::create_directory(folder.file("out"));
    RepairOutcome outcome = repairArchive(folder.file("t.zip"), folder.file("out"));
    ASSERT_TRUE(outcome.written);
    // These are the names of the scan's table. They differ on purpose from the names checked in
    // the output below.
    EXPECT_EQ(outcome.scan.names(), (std::vector<std::string>{"#Lost Files/f", "#Lost Files/g"}));
    expectSoundArchive(outcome.outputPath);
    EXPECT_EQ(namesOf(readZipFile(outcome.outputPath).archive), (std::vector<std::string>{"a/b/", "a/b/f", "a/b/g"}));
    expectSameFiles(outcome.outputPath, folder.file("src"), folder.file("extracted"));
}

// Takes the archive path and the folder for the originals as arguments. The Pipe class offers
// write and flush but neither tell nor seek, so zipfile cannot go back to fill in a header: it
// sets flag bit 3 and puts the CRC-32 and sizes in a descriptor after the data. Forcing ZIP64
// makes the sizes in that descriptor 8 bytes wide. Every file's data is also written to the
// originals folder for the later comparison.
const char* const kStreamedWriter = R"(
import sys, zipfile, random
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
random.seed(5)
import os
os.makedirs(sys.argv[2] + '/dir', exist_ok=True)
with open(sys.argv[1], 'wb') as out:
    with zipfile.ZipFile(Pipe(out), 'w') as z:
        for name, size, method, zip64 in [('plain.txt', 3000, zipfile.ZIP_DEFLATED, False),
                                          ('big64.bin', 70000, zipfile.ZIP_STORED, True),
                                          ('dir/', 0, zipfile.ZIP_STORED, False),
                                          ('dir/deflated64.txt', 50000, zipfile.ZIP_DEFLATED, True),
                                          ('empty.txt', 0, zipfile.ZIP_STORED, False),
                                          ('empty2.txt', 0, zipfile.ZIP_STORED, False)]:
            if name.endswith('/'):
                z.writestr(name, b'')
                continue
            data = bytes(random.getrandbits(8) for _ in range(size)) if method == zipfile.ZIP_STORED else b'text ' * (size // 5)
            with open(sys.argv[2] + '/' + name, 'wb') as original:
                original.write(data)
            with z.open(zipfile.ZipInfo(name), 'w', force_zip64=zip64) as f:
                f.write(data)
)";

TEST(SingleRebuild, StreamedEntriesKeepTheirDescriptorsAndUnzipAcceptsThem)
{
    REQUIRE_TOOL("python3");
    TempFolder folder;
    fs::create_directories(folder.file("originals"));
    ToolResult written = runPython(kStreamedWriter, {folder.file("s.zip"), folder.file("originals")});
    ASSERT_TRUE(written.ok()) << written.output;
    // Without its central directory, as a writer that died before it leaves the archive.
    Bytes bytes = readFileBytes(folder.file("s.zip"));
    // Once the central directory is gone, the sizes of the streamed entries stand only in their
    // descriptors, so the scan has to find each entry's end from those.
    bytes.resize(offsetOf(bytes, "PK\x01\x02"));
    writeFileBytes(folder.file("cut.zip"), bytes);
    fs::create_directory(folder.file("out"));
    RepairOutcome outcome = repairArchive(folder.file("cut.zip"), folder.file("out"));
    ASSERT_TRUE(outcome.written);
    expectSoundArchive(outcome.outputPath);
    ZipReadResult zip = readZipFile(outcome.outputPath);
    ASSERT_TRUE(zip.ok()) << zip.error;
    ASSERT_EQ(namesOf(zip.archive), (std::vector<std::string>{"plain.txt", "big64.bin", "dir/", "dir/deflated64.txt",
        "empty.txt", "empty2.txt"}));
    for (const ZipEntry& entry : zip.archive.entries) {
        SCOPED_TRACE(entry.nameText());
        if (entry.flags & 0x0008) {
            // The names containing 64 are those written with forced ZIP64. Their descriptor is
            // signature 4, CRC-32 4 and two sizes of 8 bytes, 24 in all; with 4-byte sizes it is
            // 16.
            EXPECT_EQ(entry.descriptorSize, entry.nameText().find("64") != std::string::npos ? 24U : 16U);
        }
    }
    EXPECT_EQ(zip.archive.entries[1].uncompressedSize, 70000U) << "the 24-byte descriptor read in its ZIP64 form";
    EXPECT_EQ(zip.archive.entries[3].uncompressedSize, 50000U);
    expectSameFiles(outcome.outputPath, folder.file("originals"), folder.file("extracted"));
}

// Stored data can contain anything, including something that looks like a descriptor. Since
// finish() is not called there is no central directory to settle the matter, and the entry must
// still run to its real descriptor.
TEST(SingleRebuild, FalseDescriptorInsideStoredDataCopiesOnlyTheEntrysBytes)
{
    TempFolder folder;
    Bytes inner = randomBytes(2000, 3);
    // The signature is followed by a CRC-32 of 0x04030201 and, in little-endian order, two equal
    // sizes of 0x70000000, far more than the data before it. The explicit lengths are needed
    // because the text holds zero bytes, at which a plain string conversion would stop.
    Bytes fake = bytesOf(std::string("PK\x07\x08", 4) + std::string("\x01\x02\x03\x04\x00\x00\x00\x70\x00\x00\x00\x70", 12));
    // Placed 500 bytes into the data, so an entry wrongly ended here would be 500 bytes long
    // instead of 2016.
    inner.insert(inner.begin() + 500, fake.begin(), fake.end());
    FixtureWriter writer;
    FixtureEntry first;
    first.name = "inner.bin";
    first.data = inner;
    first.descriptor = DescriptorForm::Short16;
    writer.add(first);
    FixtureEntry second;
    second.name = "after.txt";
    second.data = bytesOf("after");
    writer.add(second);
    writeFileBytes(folder.file("s.zip"), writer.bytes());
    fs::create_directory(folder.file("out"));
    RepairOutcome outcome = repairArchive(folder.file("s.zip"), folder.file("out"));
    ASSERT_TRUE(outcome.written);
    expectSoundArchive(outcome.outputPath);
    ZipReadResult zip = readZipFile(outcome.outputPath);
    ASSERT_EQ(zip.archive.entries.size(), 2U);
    EXPECT_EQ(zip.archive.entries[0].compressedSize, inner.size());
    // The source has no central directory, so the output may grow by one. The margin of 200 bytes
    // leaves room for that but not for a second copy of the data.
    EXPECT_LT(fs::file_size(outcome.outputPath), writer.bytes().size() + 200);
    // The bytes are compared at their place in the output, so an entry of the right length copied
    // from the wrong offset is caught as well.
    EXPECT_EQ(readFileRange(outcome.outputPath, zip.archive.entries[0].dataOffset, inner.size()), inner);
}

// A streamed deflated entry that nothing but its stream's end delimits, followed by a descriptor whose
// CRC-32 is the stream's (an empty stream's is 0) but whose sizes are not: the descriptor is damaged, so
// the output carries one written for the entry and agrees with its central record.
TEST(SingleRebuild, ADescriptorWithTheStreamsCrcButOtherSizesIsNotTheEntrys)
{
    // ZIP fields are little-endian: the low byte goes first, and bits above the sixteenth are
    // dropped.
    const auto u16 = [](Bytes& to, unsigned value) {
        to.push_back(static_cast<std::uint8_t>(value));
        to.push_back(static_cast<std::uint8_t>(value >> 8));
    };
    // Builds a local record byte by byte, so that the header can say exactly what the case needs.
    // CRC-32 and sizes are left zero for a descriptor to supply or for the caller to patch in.
    const auto local = [&](const std::string& name, unsigned flags, unsigned method, Bytes data) {
        Bytes record = bytesOf(std::string("PK\x03\x04", 4));
        // Version needed, flags, method, time and date. The date 0x21 is 1 January 1980, the
        // earliest valid one, as a zero date would have no day or month. With the signature these
        // take 14 bytes, so the CRC-32 starts at offset 14.
        for (unsigned field : {20U, flags, method, 0U, 0x21U})
            u16(record, field);
        record.insert(record.end(), 12, 0);  // CRC-32 and sizes: left to the descriptor
        u16(record, static_cast<unsigned>(name.size()));
        u16(record, 0);
        record.insert(record.end(), name.begin(), name.end());
        record.insert(record.end(), data.begin(), data.end());
        return record;
    };
    // A complete deflate stream with no content: the low bits of 0x03 mark a final block with
    // fixed codes, and the zero bits after them are the end-of-block code. It takes 2 bytes, so a
    // descriptor giving a compressed size of 0 has the right CRC-32 and uncompressed size but the
    // wrong compressed size.
    const Bytes emptyStream{0x03, 0x00};
    // The same zero values with and without the optional signature, 16 and 12 bytes long, since
    // both forms occur after streamed entries.
    const std::vector<std::pair<const char*, Bytes>> descriptors = {
        {"signed, all zero", bytesOf(std::string("PK\x07\x08", 4) + std::string(12, '\0'))},
        {"unsigned, all zero", Bytes(12, 0)},
    };
    for (const auto& [form, descriptor] : descriptors) {
        SCOPED_TRACE(form);
        TempFolder folder;
        Bytes source = local("streamed-empty.txt", 0x0008, 8, emptyStream);
        source.insert(source.end(), descriptor.begin(), descriptor.end());
        // Stored with its sizes in the header, so that only the first entry's end is in question.
        Bytes after = local("after-the-descriptor.txt", 0, 0, bytesOf("after"));
        const std::uint32_t crc = 0x89444E41;  // CRC-32 of "after"
        // Stores the CRC-32 at offsets 14 to 17 with its low byte first, as 41 4E 44 89.
        for (int i = 0; i < 4; ++i)
            after[14 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        // Offsets 18 and 22 are the low bytes of the compressed and uncompressed size. Their upper
        // bytes are already zero, so each field reads 5, the length of the data.
        after[18] = after[22] = 5;
        source.insert(source.end(), after.begin(), after.end());
        writeFileBytes(folder.file("s.zip"), source);
        fs::create_directory(folder.file("out"));
        RepairOutcome outcome = repairArchive(folder.file("s.zip"), folder.file("out"));
        ASSERT_TRUE(outcome.written);
        ZipReadResult zip = readZipFile(outcome.outputPath);
        ASSERT_TRUE(zip.ok()) << zip.error;
        EXPECT_EQ(namesOf(zip.archive), (std::vector<std::string>{"streamed-empty.txt", "after-the-descriptor.txt"}));
        // The size must be the stream's 2 bytes, neither the 0 of the damaged descriptor nor a
        // length that takes the descriptor in.
        EXPECT_EQ(zip.archive.entries[0].compressedSize, emptyStream.size());
        expectSoundArchive(outcome.outputPath);
    }
}

// A local header without flag bit 3 whose central record has it (and the sizes), its data followed by a
// signed descriptor (found by fuzzing). The header is copied with its flags, so the record must not take
// the descriptor in: a reader of that header found 16 bytes between two records.
TEST(SingleRebuild, ADescriptorOnlyTheCentralRecordAnnouncesIsLeftInTheSource)
{
    TempFolder folder;
    FixtureWriter writer;
    FixtureEntry streamed;
    streamed.name = "streamed.bin";
    streamed.data = randomBytes(300, 5);
    streamed.descriptor = DescriptorForm::Short16;
    // The offset of the header in the written bytes is kept, so that its flags can be patched
    // below.
    const std::uint64_t headerAt = writer.add(streamed);
    FixtureEntry after;
    after.name = "after.txt";
    after.data = bytesOf("after");
    writer.add(after);
    // The central directory is written before the flag is cleared, so its record still has bit 3
    // set and the two descriptions of the entry disagree.
    writer.finish();
    Bytes source = writer.bytes();
    source[headerAt + 6] = 0;  // flag bit 3 gone from the local header only
    writeFileBytes(folder.file("s.zip"), source);
    fs::create_directory(folder.file("out"));
    RepairOutcome outcome = repairArchive(folder.file("s.zip"), folder.file("out"));
    ASSERT_TRUE(outcome.written);
    ZipReadOptions copiedHeaders;
    copiedHeaders.acceptCopiedSourceHeaders = true;
    ZipReadResult zip = readZipFile(outcome.outputPath, copiedHeaders);
    ASSERT_TRUE(zip.ok()) << zip.error;
    EXPECT_EQ(namesOf(zip.archive), (std::vector<std::string>{"streamed.bin", "after.txt"}));
    expectSoundArchive(outcome.outputPath);
}

// A source described by its entries, with or without a central directory behind them, and the
// names expected in the repaired archive in their order.
struct FixtureRepair {
    const char* name;
    std::vector<FixtureEntry> entries;
    bool withDirectory;
    std::vector<std::string> written;
};

// A size of 0 gives an empty entry whatever the seed. Equal size and seed give equal data, which
// the duplicate CRC-32 case relies on.
FixtureEntry fixture(const std::string& name, std::size_t size, unsigned seed)
{
    FixtureEntry entry;
    entry.name = name;
    entry.data = randomBytes(size, seed);
    return entry;
}

// The seed is fixed here, so two streamed entries of the same size have the same data. The
// descriptor form is separate from the streamed flag, which allows an entry that announces a
// descriptor but has none.
FixtureEntry streamedFixture(const std::string& name, std::size_t size, DescriptorForm form, bool zip64 = false)
{
    FixtureEntry entry = fixture(name, size, 7);
    entry.streamed = true;
    entry.descriptor = form;
    entry.zip64 = zip64;
    return entry;
}

TEST(SingleRebuild, HeadersNoToolWritesAreCopiedAsTheScanAcceptedThem)
{
    // The ZIP64 block stands between two blocks with other ids, so it is found only by walking the
    // extra field from block to block, not by looking at its start.
    FixtureEntry zip64Among = fixture("zip64-among-others.bin", 3000, 2);
    zip64Among.zip64 = true;
    zip64Among.extraBefore = extraBlock(0x5455, Bytes(9, 1));
    zip64Among.extraAfter = extraBlock(0x7875, Bytes(11, 2));
    FixtureEntry zip64Alone = fixture("zip64-alone.bin", 2000, 3);
    zip64Alone.zip64 = true;
    // The first two rows have the same entries and differ only in the central directory. Without
    // it nothing gives the size of the entry that lacks its descriptor, and only next.bin is
    // written; with it the central record supplies the size and both entries are written.
    const FixtureRepair cases[] = {
        {"streamed entry without its descriptor, then a whole one",
            {streamedFixture("no-descriptor.bin", 500, DescriptorForm::None), fixture("next.bin", 400, 1)}, false,
            {"next.bin"}},
        {"streamed entry without its descriptor that its central record vouches for: a descriptor is written",
            {streamedFixture("no-descriptor.bin", 500, DescriptorForm::None), fixture("next.bin", 400, 1)}, true,
            {"no-descriptor.bin", "next.bin"}},
        {"streamed ZIP64 entry with its 24-byte descriptor",
            {streamedFixture("s64.bin", 5000, DescriptorForm::Zip64_24, true), fixture("next.bin", 400, 1)}, true,
            {"s64.bin", "next.bin"}},
        {"ZIP64 blocks alone and among others", {zip64Alone, zip64Among}, true,
            {"zip64-alone.bin", "zip64-among-others.bin"}},
        {"name of 256 bytes, and the last entry ending at the end of the file",
            {fixture(std::string(256, 'n'), 100, 4), fixture("last.bin", 300, 5)}, false,
            {std::string(256, 'n'), "last.bin"}},
        {"lost files and a parentless folder",
            {fixture("docs/readme.txt", 50, 6), fixture("docs/sub/", 0, 0), fixture("docs/sub/deep.txt", 60, 7)}, true,
            {"docs/readme.txt", "docs/sub/", "docs/sub/deep.txt"}},
        {"entries with CRC-32 0 and duplicate CRC-32s",
            {fixture("empty1", 0, 0), fixture("empty2", 0, 0), fixture("same1", 64, 9), fixture("same2", 64, 9),
                streamedFixture("streamed-empty", 0, DescriptorForm::Short16)},
            true, {"empty1", "empty2", "same1", "same2", "streamed-empty"}},
    };
    for (const FixtureRepair& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        FixtureWriter writer;
        for (const FixtureEntry& entry : row.entries)
            writer.add(entry);
        if (row.withDirectory)
            writer.finish();
        Bytes bytes = writer.bytes();
        // Brings a short source up to 101 bytes with filler at the front: one of 80 bytes would
        // get 21. In front the filler moves the records but leaves the end of the file as the
        // writer made it.
        if (bytes.size() < 101)
            bytes.insert(bytes.begin(), 101 - bytes.size(), 'j');
        writeFileBytes(folder.file("f.zip"), bytes);
        fs::create_directory(folder.file("out"));
        RepairOutcome outcome = repairArchive(folder.file("f.zip"), folder.file("out"));
        ASSERT_TRUE(outcome.written);
        expectSoundArchive(outcome.outputPath);
        ZipReadResult zip = readZipFile(outcome.outputPath);
        EXPECT_EQ(namesOf(zip.archive), row.written);
        for (const ZipEntry& entry : zip.archive.entries) {
            // The lookup goes by name, so the entry names within one row have to be distinct.
            auto original = std::find_if(row.entries.begin(), row.entries.end(),
                [&](const FixtureEntry& e) { return e.name == entry.nameText(); });
            ASSERT_NE(original, row.entries.end());
            // Compares the raw bytes at the entry's data offset instead of extracting, which shows
            // that the data was copied unchanged and that the offset in the output is right.
            EXPECT_EQ(readFileRange(outcome.outputPath, entry.dataOffset, entry.compressedSize), original->data)
                << entry.nameText();
        }
    }
}

// The entries have names but no data and there is no central directory, so the table is filled
// from local headers alone. The names run from f0 to f25002, and the last one shows that the end
// of the list was not dropped.
TEST(SingleRebuild, MoreThanTheOldCapOfEntriesAreAllWritten)
{
    constexpr std::size_t kEntries = 25003;
    TempFolder folder;
    FixtureWriter writer;
    for (std::size_t i = 0; i < kEntries; ++i) {
        FixtureEntry entry;
        entry.name = "f" + std::to_string(i);
        writer.add(entry);
    }
    writeFileBytes(folder.file("many.zip"), writer.bytes());
    fs::create_directory(folder.file("out"));
    RepairOutcome outcome = repairArchive(folder.file("many.zip"), folder.file("out"));
    ASSERT_TRUE(outcome.written);
    ZipReadResult zip = readZipFile(outcome.outputPath);
    ASSERT_TRUE(zip.ok()) << zip.error;
    EXPECT_EQ(zip.archive.entries.size(), kEntries);
    EXPECT_EQ(zip.archive.entries.back().nameText(), "f25002");
}

// The central records stay in memory up to a bound and go to the temporary file past it: wherever the
// bound falls (nothing in memory, inside the first record, at and across a window's end, all in memory)
// the archive is the same, and no temporary file remains.
TEST(SingleRebuild, TheArchiveIsTheSameWhereverTheCentralRecordsSpillToTheTemporaryFile)
{
    TempFolder folder;
    FixtureWriter writer;
    // A central record takes 46 bytes plus its name, for example 20 more for folder/entry6999.txt.
    // The records of 7000 entries therefore come to well over 400000 bytes, enough to cross a
    // window's end, which is checked below.
    for (std::size_t i = 0; i < 7000; ++i) {
        FixtureEntry entry;
        entry.name = "folder/entry" + std::to_string(i) + ".txt";
        entry.data = bytesOf(std::to_string(i));
        writer.add(entry);
    }
    writeFileBytes(folder.file("many.zip"), writer.bytes());
    // A single scan serves all the bounds, so the jobs differ in nothing but the bound and the
    // folder they write to.
    ScanOutcome scan = scanArchiveFile(folder.file("many.zip"));
    ASSERT_TRUE(scan.completed);
    Bytes inMemory;
    // The first bound is the regular one and its output becomes the reference for the others, so
    // it has to stay first.
    for (std::uint64_t bound : {kCentralRecordsInMemory, std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{kWindowSize},
             std::uint64_t{kWindowSize + 1000}}) {
        SCOPED_TRACE(bound);
        // Every bound has a folder of its own. Exactly one file may be in it afterwards, and a
        // leftover temporary file would make it two.
        const std::string out = folder.file("out" + std::to_string(bound));
        fs::create_directory(out);
        RecordingHost host;
        SaveJobPtr job = saveJobFor(scan.session, out);
        // The bound belongs to the job and has to be set before the job is written.
        job->centralRecordsInMemory = bound;
        ASSERT_TRUE(writeJob(*job, host)) << ::testing::PrintToString(host.messageKeys());
        EXPECT_EQ(folderNames(out).size(), 1U) << "the temporary file is gone";
        EXPECT_GT(job->centralSectionSize.load(), std::uint64_t{kWindowSize}) << "more than one window of records";
        Bytes output = readFileBytes(job->outputPath);
        if (inMemory.empty()) {
            inMemory = output;
            ZipReadResult zip = readZipFile(job->outputPath);
            ASSERT_TRUE(zip.ok()) << zip.error;
            EXPECT_EQ(zip.archive.entries.size(), 7000U);
        } else {
            EXPECT_TRUE(output == inMemory) << "the archive differs from the one written from memory";
        }
    }
}

// The source holds no signature, so the scan finds no entry. The save still succeeds and produces
// a valid empty archive.
TEST(SingleRebuild, EmptyTableWritesTheEndRecordAlone)
{
    TempFolder folder;
    writeFileBytes(folder.file("noise.zip"), Bytes(5000, 'n'));
    fs::create_directory(folder.file("out"));
    RepairOutcome outcome = repairArchive(folder.file("noise.zip"), folder.file("out"));
    ASSERT_TRUE(outcome.written);
    Bytes output = readFileBytes(outcome.outputPath);
    Bytes expected{0x50, 0x4B, 0x05, 0x06};
    // An end record without a comment is 22 bytes. After the signature, the counts, the
    // directory's size and offset and the comment length are all 0.
    expected.resize(22, 0);
    EXPECT_EQ(output, expected);
}

// The name is chosen before the save starts, and other files may take it in between. The save must
// move on to a free name instead of opening what is there.
TEST(SingleRebuild, ANameThatAppearedMeanwhileIsNeitherOverwrittenNorFollowed)
{
    TempFolder folder;
    FixtureWriter writer;
    FixtureEntry entry;
    entry.name = "a.txt";
    entry.data = randomBytes(500, 1);
    writer.add(entry);
    writeFileBytes(folder.file("photos.zip"), writer.bytes());
    fs::create_directory(folder.file("out"));
    writeFileBytes(folder.file("victim"), bytesOf("keep me"));
    writeFileBytes(folder.file("out/photos_fixed.zip"), bytesOf("someone else's"));
    // Opening this name for writing in the ordinary way would follow the link and overwrite the
    // victim file.
    fs::create_symlink(folder.file("victim"), folder.file("out/photos_fixed1.zip"));
    ScanOutcome scan = scanArchiveFile(folder.file("photos.zip"));
    ASSERT_TRUE(scan.completed);
    RecordingHost host;
    // The name chosen before the two files appeared.
    SaveAttempt saved = saveArchive(scan.session, folder.file("out"), host, folder.file("out/photos_fixed.zip"));
    ASSERT_TRUE(saved.written);
    // The chosen name and the one numbered 1 are both taken, so the next free number is 2.
    EXPECT_EQ(saved.job->outputPath, folder.file("out/photos_fixed2.zip"));
    EXPECT_EQ(readFileBytes(folder.file("out/photos_fixed.zip")), bytesOf("someone else's"));
    EXPECT_EQ(readFileBytes(folder.file("victim")), bytesOf("keep me"));
    expectSoundArchive(saved.job->outputPath);
}

// Makes every write past `limit` bytes of a file fail (EFBIG) for the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG, so it has to be set before the limit is lowered. Both settings
        // apply to the whole process and not just to the calling thread.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without special rights.
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Undone in reverse: the limit goes first, so that no write can meet the low limit while the
    // signal's former handling is back.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

// The data alone is 2000000 bytes, so each limit falls short of the whole output. With records of
// about 100039 bytes, 1000 lies inside the first, 333333 inside the fourth and 1500000 near the
// end of the data.
TEST(SingleRebuild, AFailingWriteEndsTheSaveAndLeavesNoFile)
{
    TempFolder folder;
    FixtureWriter writer;
    for (int i = 0; i < 20; ++i) {
        FixtureEntry entry;
        entry.name = "file" + std::to_string(i) + ".bin";
        entry.data = randomBytes(100000, static_cast<unsigned>(i));
        writer.add(entry);
    }
    writeFileBytes(folder.file("big.zip"), writer.bytes());
    fs::create_directory(folder.file("out"));
    ScanOutcome scan = scanArchiveFile(folder.file("big.zip"));
    ASSERT_TRUE(scan.completed);
    for (rlim_t limit : {rlim_t{1000}, rlim_t{333333}, rlim_t{1500000}}) {
        SCOPED_TRACE(limit);
        RecordingHost host;
        SaveAttempt saved;
        {
            // The limit covers the save alone. It is lifted before the checks, so that nothing the
            // test itself writes runs into it.
            FileSizeLimit small(limit);
            saved = saveArchive(scan.session, folder.file("out"), host);
        }
        EXPECT_FALSE(saved.written);
        // One failed save shows one message, however many steps notice the failure.
        EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_CREATEDFAILED"});
        EXPECT_EQ(saved.job->failure.error, EFBIG) << "the system's reason is kept";
        EXPECT_TRUE(folderNames(folder.file("out")).empty()) << "partial output and temporary file deleted";
        // The paths are cleared once the files are deleted, so the job does not name files that no
        // longer exist.
        EXPECT_TRUE(saved.job->outputPath.empty());
        EXPECT_TRUE(saved.job->tempPath.empty());
    }
}

// The session remembers what the scan saw. Each row swaps the file between scan and save, and the
// save must refuse instead of copying bytes by offsets that may no longer fit.
TEST(SingleRebuild, ASourceChangedSinceTheScanFailsTheSave)
{
    TempFolder folder;
    // Builds the three-entry archive with the second name as the only variable. Each entry's data
    // contains its name, so a renamed entry also has other data.
    auto build = [](const std::string& secondName) {
        FixtureWriter writer;
        for (const std::string& name : {std::string("one.txt"), secondName, std::string("three.txt")}) {
            FixtureEntry entry;
            entry.name = name;
            entry.data = bytesOf(name + " data");
            writer.add(entry);
        }
        writer.finish();
        return writer.bytes();
    };
    struct Row {
        const char* name;
        Bytes changed;
    } rows[] = {
        {"an entry renamed", build("TWO.txt")},
        {"an entry gone", [&] {
             Bytes bytes = build("two.txt");
             // Cuts at the start of the third local record, 30 bytes before its name. The central
             // directory lies behind it and is lost too.
             bytes.resize(offsetOf(bytes, "three.txt") - 30);
             return bytes;
         }()},
        // Same size, same names and values: only the header's own bytes tell (its modification time).
        {"a header's time changed in place", [&] {
             Bytes bytes = build("two.txt");
             // The modification time is at offset 10 of the header. Flipping its lowest bit shifts
             // the time by two seconds and leaves the length, the names, the sizes and the CRC-32s
             // as they were.
             bytes[offsetOf(bytes, "two.txt") - 30 + 10] ^= 0x01;
             return bytes;
         }()},
        {"an entry more", [&] {
             Bytes bytes = build("two.txt");
             FixtureWriter extra;
             FixtureEntry entry;
             entry.name = "four.txt";
             extra.add(entry);
             bytes.insert(bytes.begin(), extra.bytes().begin(), extra.bytes().end());
             return bytes;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous row left its changed archive here, so the original is written anew before
        // each scan.
        writeFileBytes(folder.file("a.zip"), build("two.txt"));
        fs::create_directories(folder.file("out"));
        ScanOutcome scan = scanArchiveFile(folder.file("a.zip"));
        ASSERT_TRUE(scan.completed);
        // The file is replaced after the scan has finished, while the session below still
        // describes the former contents.
        writeFileBytes(folder.file("a.zip"), row.changed);
        RecordingHost host;
        SaveAttempt saved = saveArchive(scan.session, folder.file("out"), host);
        EXPECT_FALSE(saved.written);
        EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_SOURCECHANGED"});
        EXPECT_EQ(saved.job->failure.path, folder.file("a.zip")) << "the message names the source";
        EXPECT_TRUE(folderNames(folder.file("out")).empty());
    }
}

// The job is told to stop before it starts. It must return false without reporting an error,
// because a requested stop is kept apart from a failure.
TEST(SingleRebuild, AnAbortedSaveShowsNothingAndLeavesNoFile)
{
    TempFolder folder;
    FixtureWriter writer;
    FixtureEntry entry;
    entry.name = "a.bin";
    entry.data = randomBytes(1000, 2);
    writer.add(entry);
    writeFileBytes(folder.file("a.zip"), writer.bytes());
    fs::create_directory(folder.file("out"));
    ScanOutcome scan = scanArchiveFile(folder.file("a.zip"));
    ASSERT_TRUE(scan.completed);
    SaveJobPtr job = saveJobFor(scan.session, folder.file("out"), folder.file("out/a_fixed.zip"));
    // Marks the stop as an abort before the running flag is cleared, so a writer that finds the
    // flag cleared also finds the reason.
    job->saveAborted.store(true);
    job->keepRunning.store(false);
    RecordingHost host;
    EXPECT_FALSE(writeJob(*job, host));
    EXPECT_TRUE(host.calls().empty());
    EXPECT_FALSE(job->failure.failed()) << "a stop is no failure";
    EXPECT_TRUE(folderNames(folder.file("out")).empty());
}

// The session is made from a path at which no file was ever created, without a scan. The output
// folder is the test folder itself, so the empty listing shows that neither an output nor a
// temporary file remains.
TEST(SingleRebuild, MissingSourceIsReported)
{
    TempFolder folder;
    RecordingHost host;
    SaveAttempt saved = saveArchive(fileSession(folder.file("gone.zip")), folder.path(), host, folder.file("gone_fixed.zip"));
    EXPECT_FALSE(saved.written);
    EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_CREATEDFAILED"});
    EXPECT_EQ(saved.job->failure.path, folder.file("gone.zip"));
    EXPECT_EQ(saved.job->failure.error, ENOENT);
    EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{});
}

// Writes `bytes` at `offset` of a sparse file (the rest reads as zeros without taking disk space).
void writeAt(const std::string& path, std::uint64_t offset, const Bytes& bytes)
{
    // An exclusive create refuses a path that exists, so it is used for the first write only. A
    // later call on the same path gets a closed file and goes through the plain open below.
    File file = pathExists(path) ? File() : createExclusive(path);
    if (!file.isOpen()) {
        // Opened without truncation, so what earlier calls wrote stays in place. There is no
        // create flag either: if the exclusive create failed on a new path, this fails too and the
        // next assertion reports it.
        int fd = ::open(path.c_str(), O_WRONLY);
        file = File(fd);
    }
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.writeAllAt(offset, bytes.data(), bytes.size()));
    // The result of closing is checked because some file systems report a failed write only then.
    ASSERT_TRUE(file.close());
}

// The second record starts at 4294971392, which does not fit in 32 bits. A source offset cut to 32
// bits would read from 4096, where there are only zeros.
TEST(SingleRebuild, EntryBeyondFourGibibytesInALargeSource)
{
    TempFolder folder;
    const std::string source = folder.file("large.zip");
    FixtureWriter head;
    FixtureEntry first;
    first.name = "first.txt";
    first.data = bytesOf("before the hole");
    head.add(first);
    // The first entry goes at the start. The second is written further on through the same helper,
    // and the gap between them becomes the hole.
    writeAt(source, 0, head.bytes());
    // Zeros up to past 4 GiB hold no signature; then one more entry and the end of the file.
    const std::uint64_t far = (std::uint64_t{1} << 32) + 4096;
    FixtureWriter tail;
    FixtureEntry last;
    last.name = "far.txt";
    last.data = bytesOf("beyond 4 GiB");
    tail.add(last);
    writeAt(source, far, tail.bytes());
    fs::create_directory(folder.file("out"));
    RepairOutcome outcome = repairArchive(source, folder.file("out"));
    ASSERT_TRUE(outcome.written);
    EXPECT_EQ(outcome.scan.names(), (std::vector<std::string>{"first.txt", "far.txt"}));
    expectSoundArchive(outcome.outputPath);
    ZipReadResult zip = readZipFile(outcome.outputPath);
    ASSERT_EQ(zip.archive.entries.size(), 2U);
    // A source of 4 GiB or more writes every central record with the NTFS block alone.
    EXPECT_EQ(zip.archive.entries[1].centralExtra.size(), 36U);
    // The text is 12 bytes long. Reading it back from the output shows that it was copied from the
    // far offset and not from a wrapped one.
    EXPECT_EQ(readFileRange(outcome.outputPath, zip.archive.entries[1].dataOffset, 12), bytesOf("beyond 4 GiB"));
}

TEST(SingleRebuild, AStopDuringTheCopyOfALargeEntryEndsTheSaveAndDeletesThePartialOutput)
{
    TempFolder folder;
    const std::string source = folder.file("big.zip");
    // One stored entry of 2 GiB of zeros (a sparse hole, so the test costs no disk space); its CRC-32 is
    // trusted, never checked.
    const std::uint64_t dataSize = std::uint64_t{1} << 31;
    // The writer emits only the header, while the header declares 2 GiB of data. That size still
    // fits the 32-bit fields, so the entry needs no ZIP64 block.
    FixtureWriter writer;
    FixtureEntry entry;
    entry.name = "zeros.bin";
    entry.headerCrc32 = 0x12345678;
    entry.headerCompressedSize = static_cast<std::uint32_t>(dataSize);
    entry.headerUncompressedSize = static_cast<std::uint32_t>(dataSize);
    writer.add(entry);
    writeAt(source, 0, writer.bytes());
    FixtureWriter after;
    FixtureEntry second;
    second.name = "after.txt";
    second.data = bytesOf("after");
    after.add(second);
    // The second record starts exactly where the declared data ends, and the file extends over the
    // hole in between. The scan can therefore step over the data and find another header behind
    // it.
    writeAt(source, writer.bytes().size() + dataSize, after.bytes());
    ScanOutcome scan = scanArchiveFile(source);
    ASSERT_TRUE(scan.completed);
    ASSERT_EQ(scan.entries.size(), 2U);

    fs::create_directory(folder.file("out"));
    SaveJobPtr job = saveJobFor(scan.session, folder.file("out"), folder.file("out/big_fixed.zip"));
    RecordingHost host;
    // Starts as true, so that the false checked at the end can only come from writeJob.
    bool result = true;
    // The writer's first write (the entry's header, just before its data is copied) waits until a halt
    // is pending, so the halt lands at the copy's first stop test however fast the machine copies.
    std::mutex lock;
    std::condition_variable changed;
    // Both flags are guarded by the mutex. The first says that the writer has arrived in the hook,
    // the second lets it go on.
    bool writing = false;
    bool released = false;
    const std::thread::id test = std::this_thread::get_id();
    setFileFaultHook([&](FileCall call, const std::string&, int, std::uint64_t, std::size_t&) {
        std::unique_lock held(lock);
        // Holds only the first write made by another thread. The test thread's own writes pass, as
        // do later writes of the writer, because the flag is set by then.
        if (call == FileCall::Write && std::this_thread::get_id() != test && !writing) {
            writing = true;
            changed.notify_all();
            // Waiting releases the mutex, so the test thread can take it to see that the writer
            // has arrived and later to release it.
            changed.wait(held, [&] { return released; });
        }
        return 0;
    });
    std::thread worker([&] {
        result = writeJob(*job, host);
        job->gate.finish();
    });
    {
        std::unique_lock held(lock);
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(60), [&] { return writing; }));
    }
    // Held at its next stop test, the writer is told to abort, as the Cancel question's Yes does.
    bool halted = false;
    // The halt returns only once the writer has stopped at its next stop test, and the writer is
    // still held in the hook. Called on this thread it would wait for a release that this thread
    // has yet to give, so it runs on one of its own.
    std::thread ui([&] { halted = job->gate.halt(); });
    // The writer is released only after the halt is pending. Released earlier, a fast machine
    // could finish the whole copy before the halt arrived.
    while (!job->gate.haltPending())
        std::this_thread::yield();
    {
        std::lock_guard held(lock);
        released = true;
        changed.notify_all();
    }
    ui.join();
    setFileFaultHook({});
    ASSERT_TRUE(halted);
    // Read while the writer is halted, so the number stands still and can serve as the starting
    // point for the check of how much was still copied.
    std::uint64_t copiedWhenHalted = job->outputBytes.load();
    // Both flags are set while the writer is held and the gate is opened last. On resuming, the
    // writer finds the abort already in place and does not copy on.
    job->saveAborted.store(true);
    job->keepRunning.store(false);
    job->gate.resume();
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_LT(copiedWhenHalted, dataSize) << "the stop came during the copy";
    // After the halt at most one more window may be written, which bounds how long a user waits
    // for the cancel to take effect.
    EXPECT_LE(job->outputBytes.load() - copiedWhenHalted, kWindowSize) << "honoured within one window";
    EXPECT_TRUE(host.calls().empty());
    EXPECT_TRUE(folderNames(folder.file("out")).empty());
}

TEST(OutputFiles, TemporaryFileIsPrivateUniqueAndDeletedWhenNotKept)
{
    TempFolder folder;
    std::string first;
    {
        OutputFiles files;
        ASSERT_TRUE(files.createTemporary(folder.path()));
        ASSERT_TRUE(files.createOutput(folder.file("x_fixed.zip")));
        first = files.temporaryPath();
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(fs::path(first).filename().string().rfind("$tp", 0), 0U);
        struct stat st {};
        ASSERT_EQ(::stat(first.c_str(), &st), 0);
        // The mask removes the file type and leaves the permission bits: read and write for the
        // owner, nothing for others. The temporary file holds data of the archive being saved.
        EXPECT_EQ(st.st_mode & 0777, 0600U);
        // A second owner in the same folder while the first temporary file still exists, as with
        // two saves at once. Each must get a name of its own.
        OutputFiles other;
        ASSERT_TRUE(other.createTemporary(folder.path()));
        EXPECT_NE(other.temporaryPath(), first);
        // Discarding removes the second owner's file explicitly. The first owner is told nothing,
        // so its two files are left to its destructor at the end of this scope.
        other.discard();
    }
    EXPECT_TRUE(folderNames(folder.path()).empty()) << "told neither keep nor discard, the owner deletes both";
}

// The space reserved ahead of the writes is a guess of the archive's size: a guess too large must not
// leave allocated blocks behind the published archive's end (a disk quietly filling up), one too small
// must not cut it.
TEST(OutputFiles, ReservedSpaceBeyondTheArchiveIsGivenBackAndNoneCutsIt)
{
    struct Row {
        const char* name;
        std::uint64_t reserved;
        std::size_t written;
    };
    // The first row reserves 16 MiB for 64 KiB of data. The second reserves 8 KiB for 65541 bytes,
    // so the writes go well past the reservation.
    const Row rows[] = {
        {"reserved far beyond what is written", 16 * 1024 * 1024, 64 * 1024},
        {"reserved short of what is written", 8 * 1024, 64 * 1024 + 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        const std::string path = folder.file("x_fixed.zip");
        std::vector<std::uint8_t> bytes(row.written);
        // The pattern repeats only every 256 bytes and is zero just once in each run, so reserved
        // space that was not overwritten, or a missing piece, shows up in the comparison.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
        OutputFiles files;
        ASSERT_TRUE(files.createTemporary(folder.path()));
        ASSERT_TRUE(files.createOutput(path));
        files.reserveOutput(row.reserved);
        {
            // With a buffer of 4096 bytes, 65541 bytes are sixteen full buffers and 5 bytes over,
            // so the second row also depends on the flush for its tail. The flush has to come
            // before keep, which publishes the file.
            BufferedOutput output(files.output(), 4096);
            ASSERT_TRUE(output.write(bytes));
            ASSERT_TRUE(output.flush());
        }
        ASSERT_TRUE(files.keep());
        EXPECT_EQ(readFileBytes(path), bytes);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Blocks are counted in units of 512 bytes and include those allocated behind the file's
        // end, which the file size would not show. The 1 MiB of slack allows for the file system's
        // rounding: in the first row the bound is 1114112 bytes, far below the 16777216 reserved.
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, row.written + 1024 * 1024)
            << "no reserved block stays behind the archive's end";
    }
}

} // namespace
