// The entries and rejected headers of --json and --list come from the scan's record where it stands
// for a walk of the source: what they say must be what a second walk finds, field by field, and a
// source changed since the scan is walked again.

#include "cli/json_report.h"

#include "platform/file.h"
#include "tests/support/engine_runs.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

Bytes filled(std::size_t size, std::uint8_t value)
{
    return Bytes(size, value);
}

// Kept files and folders, files whose folder entry is missing (lost), a folder without its parent,
// streamed entries with and without a descriptor signature, junk with a false header, a large entry,
// no central directory.
Bytes mixedArchive()
{
    FixtureWriter writer;
    auto add = [&writer](std::string name, Bytes data, DescriptorForm descriptor = DescriptorForm::None) {
        FixtureEntry entry;
        entry.name = std::move(name);
        entry.data = std::move(data);
        entry.descriptor = descriptor;
        entry.streamed = descriptor != DescriptorForm::None;
        writer.add(entry);
    };
    add("top.txt", bytesOf("top"));
    add("kept/", {});
    for (int index = 0; index < 2000; ++index)
        add("kept/file" + std::to_string(index) + ".txt", filled(200, static_cast<std::uint8_t>(index)));
    add("kept/streamed.txt", bytesOf("streamed data"), DescriptorForm::Short16);
    writer.addJunk(bytesOf("junk PK\x03\x04 not a header at all"));
    add("x/y/", {});
    add("large.bin", filled(700000, 7));
    for (int index = 0; index < 1500; ++index)
        add("gone/deeper/lost" + std::to_string(index) + ".txt", bytesOf(std::to_string(index)));
    add("gone/deeper/streamed.txt", bytesOf("lost and streamed"), DescriptorForm::Zip64_24);
    return writer.bytes();
}

void expectSameWalk(const SourceWalk& actual, const SourceWalk& expected)
{
    ASSERT_EQ(actual.entries.size(), expected.entries.size());
    for (std::size_t index = 0; index < expected.entries.size(); ++index) {
        SCOPED_TRACE("entry " + std::to_string(index) + " " + std::string(expected.entries[index].archiveName));
        const FoundEntry& a = actual.entries[index];
        const FoundEntry& e = expected.entries[index];
        EXPECT_EQ(a.name, e.name);
        EXPECT_EQ(a.archiveName, e.archiveName);
        EXPECT_EQ(a.kind, e.kind);
        EXPECT_EQ(a.compressedSize, e.compressedSize);
        EXPECT_EQ(a.uncompressedSize, e.uncompressedSize);
        EXPECT_EQ(a.crc32, e.crc32);
        EXPECT_EQ(a.delimiter, e.delimiter);
    }
    ASSERT_EQ(actual.rejections.size(), expected.rejections.size());
    for (std::size_t index = 0; index < expected.rejections.size(); ++index) {
        EXPECT_EQ(actual.rejections[index].part, expected.rejections[index].part);
        EXPECT_EQ(actual.rejections[index].headerOffset, expected.rejections[index].headerOffset);
        EXPECT_EQ(actual.rejections[index].rejection, expected.rejections[index].rejection);
    }
}

// The bytes `read` reads from files.
std::uint64_t bytesRead(const std::function<void()>& read)
{
    std::uint64_t bytes = 0;
    setFileFaultHook([&](FileCall call, const std::string&, int, std::uint64_t, std::size_t& length) {
        if (call == FileCall::Read)
            bytes += length;
        return 0;
    });
    read();
    setFileFaultHook({});
    return bytes;
}

std::size_t offsetOf(const Bytes& bytes, const std::string& what)
{
    auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
    return static_cast<std::size_t>(at - bytes.begin());
}

TEST(SourceWalk, TheScansRecordGivesWhatASecondWalkFinds)
{
    TempFolder folder;
    const std::string path = folder.file("mixed.zip");
    const Bytes bytes = mixedArchive();
    ASSERT_TRUE(writeFileBytes(path, bytes));
    ScanOutcome scan = scanArchiveFile(path);
    ASSERT_TRUE(scan.completed);
    SourceWalk walked;
    const std::uint64_t walkBytes = bytesRead([&] { walked = walkSourceAgain(path, false, false); });
    SourceWalk replayed;
    const std::uint64_t replayBytes = bytesRead([&] { replayed = sourceWalkOf(*scan.session, false); });
    expectSameWalk(replayed, walked);
    std::size_t kinds[3] = {};
    for (const FoundEntry& entry : walked.entries)
        ++kinds[static_cast<int>(entry.kind)];
    EXPECT_EQ(kinds[static_cast<int>(EntryKind::LostFile)], 1501U);
    EXPECT_EQ(kinds[static_cast<int>(EntryKind::ParentlessFolder)], 1U);
    EXPECT_FALSE(walked.rejections.empty());
    // Only the headers of the lost files and of the folder were read, a few windows of them.
    EXPECT_LT(replayBytes, walkBytes / 4) << "the source was walked again";
}

// Changed since the scan: the names in the headers of a lost file and of a folder without its parent
// (same size), or the file's size. What is reported is what the source holds now.
TEST(SourceWalk, ASourceChangedSinceTheScanIsWalkedAgain)
{
    const Bytes original = mixedArchive();
    struct Row {
        const char* name;
        std::function<void(Bytes&)> change;
    } rows[] = {
        {"the names of a lost file and of a folder",
            [](Bytes& bytes) {
                bytes[offsetOf(bytes, "gone/deeper/lost9.txt")] = 'G';
                bytes[offsetOf(bytes, "x/y/")] = 'X';
            }},
        {"a false header appended",
            [](Bytes& bytes) {
                const Bytes junk = bytesOf("PK\x03\x04 and no header");
                bytes.insert(bytes.end(), junk.begin(), junk.end());
            }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        const std::string path = folder.file("mixed.zip");
        ASSERT_TRUE(writeFileBytes(path, original));
        ScanOutcome scan = scanArchiveFile(path);
        ASSERT_TRUE(scan.completed);
        Bytes changed = original;
        row.change(changed);
        ASSERT_TRUE(writeFileBytes(path, changed));
        expectSameWalk(sourceWalkOf(*scan.session, false), walkSourceAgain(path, false, false));
    }
}

} // namespace
