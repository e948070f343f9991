#include "salvage/transfer_damage.h"

#include "salvage/entry_salvage.h"
#include "tests/salvage/salvage_fixtures.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

Bytes replaceAll(const Bytes& in, const Bytes& from, const Bytes& to)
{
    Bytes out;
    for (std::size_t i = 0; i < in.size();) {
        if (i + from.size() <= in.size() && std::equal(from.begin(), from.end(), in.begin() + static_cast<std::ptrdiff_t>(i))) {
            out.insert(out.end(), to.begin(), to.end());
            i += from.size();
        } else {
            out.push_back(in[i++]);
        }
    }
    return out;
}

// A small archive by Python's zipfile: deflated text, stored text with CR LF lines, deflated random bytes.
// With `zip64`, every local header holds its sizes in a ZIP64 block (0xFFFFFFFF in the 32-bit fields).
Bytes pythonArchive(const TempFolder& folder, bool zip64 = false)
{
    const std::string path = folder.file("made.zip");
    const ToolResult made = runPython(R"(
import sys, zipfile, random
random.seed(5)
files = [('notes.txt', ('line of text\r\n' * 50).encode(), zipfile.ZIP_STORED),
         ('docs/readme.txt', ('a readme line\n' * 400).encode(), zipfile.ZIP_DEFLATED),
         ('blob.bin', bytes(random.getrandbits(8) for _ in range(30000)), zipfile.ZIP_DEFLATED)]
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data, method in files:
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
        info.compress_type = method
        with z.open(info, 'w', force_zip64=sys.argv[2] == 'zip64') as w:
            w.write(data)
)", {path, zip64 ? "zip64" : "plain"});
    EXPECT_TRUE(made.ok()) << made.output;
    return readFileBytes(path);
}

// The archive with a small stored record behind the entry under test, and its directory.
Bytes finishedWithRecordBehind(FixtureWriter& zip)
{
    FixtureEntry behind;
    behind.name = "after.txt";
    behind.data = bytesOf("the record behind it");
    zip.add(behind);
    zip.finish();
    return zip.bytes();
}

}  // namespace

TEST(TransferDamage, LfToCrLfDetectedAndUndoneWhole)
{
    REQUIRE_TOOL("python3");
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "ZIP64 local headers" : "plain local headers");
        TempFolder folder;
        const Bytes original = pythonArchive(folder, zip64);
        const Bytes damaged = replaceAll(original, bytesOf("\n"), bytesOf("\r\n"));
        ASSERT_NE(damaged.size(), original.size());

        MemorySource damagedSource(damaged);
        EXPECT_EQ(detectTransferDamage(damagedSource), TransferDamage::LfToCrLf);
        LfRestoredSource restored(damagedSource);
        EXPECT_EQ(readAll(restored), original);
        // Random access across removed CRs.
        Bytes middle(777);
        ASSERT_EQ(restored.readAt(1234, middle), middle.size());
        EXPECT_TRUE(std::equal(middle.begin(), middle.end(), original.begin() + 1234));

        MemorySource sound(original);
        EXPECT_EQ(detectTransferDamage(sound), TransferDamage::None);
    }
}

// Folders and empty files first hold no LF: they line up either way, and the first entry with data
// decides (bsdtar writes folder entries first, and streams the files behind them).
TEST(TransferDamage, LfToCrLfBehindFoldersDetected)
{
    for (const DescriptorForm descriptor : {DescriptorForm::None, DescriptorForm::Short16}) {
        SCOPED_TRACE(descriptor == DescriptorForm::None ? "sized entry" : "streamed entry");
        FixtureWriter zip;
        for (const char* folder : {"docs/", "docs/more/"}) {
            FixtureEntry entry;
            entry.name = folder;
            zip.add(entry);
        }
        FixtureEntry text;
        text.name = "docs/a.txt";
        text.data = bytesOf("one\ntwo\nthree\nfour\nfive\n");
        text.descriptor = descriptor;
        zip.add(text);
        const Bytes original = finishedWithRecordBehind(zip);
        const Bytes damaged = replaceAll(original, bytesOf("\n"), bytesOf("\r\n"));
        MemorySource damagedSource(damaged);
        EXPECT_EQ(detectTransferDamage(damagedSource), TransferDamage::LfToCrLf);
        LfRestoredSource restored(damagedSource);
        EXPECT_TRUE(readAll(restored) == original);
    }
}

// A file of several 64 KiB strides (the restored view's marks), with a CR LF pair across a stride's
// edge and CR CR LF runs: every read, at any offset and length, gives the bytes without each CR that
// stands right before an LF.
// A damaged name length makes a record end a few bytes before its header says, as lost CRs would; a
// directory standing exactly where its end record says shows no byte was lost (with the salvage on, the
// repair read a "restored" copy and lost the entry the directory vouches for).
TEST(TransferDamage, ANameLengthTooLargeBehindAnExactDirectoryIsNoTransfer)
{
    REQUIRE_TOOL("python3");
    TempFolder folder;
    const std::string path = folder.file("lf.zip");
    const ToolResult made = runPython(R"(
import sys, zipfile, random
random.seed(7)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('notes.txt', (2020, 1, 2, 3, 4, 6)), 'a line of text\n' * 50)
    z.writestr(zipfile.ZipInfo('blob.bin', (2020, 1, 2, 3, 4, 6)), bytes(random.getrandbits(8) for _ in range(3000)),
               zipfile.ZIP_DEFLATED)
)", {path});
    ASSERT_TRUE(made.ok()) << made.output;
    Bytes damaged = readFileBytes(path);
    damaged[26] = static_cast<std::uint8_t>(damaged[26] + 3);  // the first header's name length
    MemorySource damagedSource(damaged);
    EXPECT_EQ(detectTransferDamage(damagedSource), TransferDamage::None);

    // The same without its directory: nothing says the bytes are all there.
    const Bytes withoutDirectory(damaged.begin(), damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() - 200));
    MemorySource cutSource(withoutDirectory);
    EXPECT_EQ(detectTransferDamage(cutSource), TransferDamage::CrLfToLf);
}

TEST(TransferDamage, LfRestoredViewReadsRightAcrossItsMarks)
{
    Bytes damaged = randomData(300 * 1024, 17);
    for (std::size_t i = 0; i + 1 < damaged.size(); i += 97) {
        damaged[i] = 0x0D;
        damaged[i + 1] = 0x0A;
    }
    damaged[65535] = 0x0D;
    damaged[65536] = 0x0A;
    damaged[131070] = 0x0D;
    damaged[131071] = 0x0D;
    damaged[131072] = 0x0A;
    Bytes expected;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        if (!(damaged[i] == 0x0D && i + 1 < damaged.size() && damaged[i + 1] == 0x0A))
            expected.push_back(damaged[i]);
    }
    MemorySource source(damaged);
    LfRestoredSource restored(source);
    ASSERT_EQ(restored.size(), expected.size());
    EXPECT_TRUE(readAll(restored) == expected);
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{64000}, std::uint64_t{65000}, std::uint64_t{65535} - 600,
             std::uint64_t{65535} - 670, std::uint64_t{130000}, std::uint64_t{131072} - 1360, std::uint64_t{200000},
             std::uint64_t{expected.size() - 5}}) {
        for (const std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{70000}}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
            Bytes part(length);
            const std::size_t got = restored.readAt(offset, part);
            ASSERT_EQ(got, std::min<std::uint64_t>(length, expected.size() - offset));
            EXPECT_TRUE(std::equal(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(got),
                expected.begin() + static_cast<std::ptrdiff_t>(offset)));
        }
    }
    Bytes past(4);
    EXPECT_EQ(restored.readAt(expected.size(), past), 0u);
}

TEST(TransferDamage, CrLfToLfDetectedAndCarriageReturnsPutBackByTheCrc)
{
    REQUIRE_TOOL("python3");
    TempFolder folder;
    const Bytes original = pythonArchive(folder);
    const Bytes damaged = replaceAll(original, bytesOf("\r\n"), bytesOf("\n"));
    ASSERT_LT(damaged.size(), original.size());
    MemorySource damagedSource(damaged);
    EXPECT_EQ(detectTransferDamage(damagedSource), TransferDamage::CrLfToLf);

    // The stored entry's data: 50 lines lost their CR. With 3 of 5 LFs given back the search is small.
    const Bytes lines = bytesOf("one\r\ntwo\nthree\r\nfour\nfive\r\n");
    const Bytes cut = replaceAll(lines, bytesOf("\r\n"), bytesOf("\n"));
    const auto byCrc = [&](std::span<const std::uint8_t> candidate) {
        return CrTrial{crcOf(candidate) == crcOf(lines), candidate.size()};
    };
    WorkBudget budget(1 << 20);
    const auto mended = reinsertCarriageReturns(cut, 3, byCrc, budget);
    ASSERT_TRUE(mended);
    EXPECT_EQ(*mended, lines);
    WorkBudget tiny(10);
    EXPECT_FALSE(reinsertCarriageReturns(cut, 3, byCrc, tiny));

    // The whole archive: every entry's lost CRs put back, guided by its CRC-32.
    WorkBudget archiveBudget(std::uint64_t{1} << 30);
    Bytes restored;
    ASSERT_TRUE(restoreCarriageReturns(damagedSource, archiveBudget, [&](std::span<const std::uint8_t> bytes) {
        restored.insert(restored.end(), bytes.begin(), bytes.end());
        return true;
    }));
    // The central directory is left as it stands (the repair writes a new one); every local record is
    // the original's again.
    const Bytes directory = bytesOf("PK\x01\x02");
    const auto localEnd = std::search(original.begin(), original.end(), directory.begin(), directory.end());
    const std::size_t localSize = static_cast<std::size_t>(localEnd - original.begin());
    ASSERT_GE(restored.size(), localSize);
    EXPECT_TRUE(std::equal(original.begin(), localEnd, restored.begin())) << "a local record was not restored";
}

namespace {

// An entry whose bytes held `lostCrs` CR LF pairs and no other, in bytes of `size`: random bytes, or text
// with LF line ends; stored, or deflated by zlib (random bytes: into stored blocks of about 16 KiB).
// `alsoChanged`: one more byte of its data differs after the transfer, which no way of putting CRs
// back explains.
struct StoredCrCase {
    const char* name;
    std::size_t size;
    std::size_t lostCrs;
    bool text = false;
    bool alsoChanged = false;
    bool exact = true;  // the CRs come back where they were, confirmed by the CRC-32
    bool deflated = false;
    // Deflated as stored blocks of this many bytes instead of by zlib. 32770 (as Info-ZIP's are, about
    // 32 KiB): read a byte late, the LEN field's low byte 0x02 starts a fixed-code block, which random
    // bytes often decode as, so the count a short block lost is proved only by the blocks after it.
    std::size_t storedBlockBytes = 0;
};

std::ostream& operator<<(std::ostream& out, const StoredCrCase& row) { return out << row.name; }

const StoredCrCase kStoredCrCases[] = {
    {"one CR in 2 MiB of random bytes", 2 << 20, 1},
    {"one CR in 60000 lines of text", 1 << 20, 1, true},
    {"two CRs in 300 KiB", 300 << 10, 2},
    {"two CRs in 40 KiB", 40 << 10, 2},
    {"three CRs in 100 KiB", 100 << 10, 3},
    {"three CRs in 8 KiB", 8 << 10, 3},
    // More ways than the CRC-32 tells apart safely (kMaxCrPlacements): not searched.
    {"two CRs in 4 MiB", 4 << 20, 2, false, false, false},
    {"three CRs in 1 MiB", 1 << 20, 3, false, false, false},
    {"two CRs and a changed byte", 40 << 10, 2, false, true, false},
    {"one CR in a stored block of a deflate stream", 200 << 10, 1, false, false, true, true},
    {"two CRs in one stored block", 12 << 10, 2, false, false, true, true},
    {"two CRs in stored blocks apart", 300 << 10, 2, false, false, true, true},
    {"three CRs in one stored block", 12 << 10, 3, false, false, true, true},
    {"three CRs in stored blocks apart", 100 << 10, 3, false, false, true, true},
    {"two CRs in stored blocks and a changed byte", 40 << 10, 2, false, true, false, true},
    {"two CRs in blocks that read on a byte late", 200 << 10, 2, false, false, true, true, 32770},
    {"three CRs in blocks that read on a byte late", 300 << 10, 3, false, false, true, true, 32770},
    {"two CRs among 64 blocks that read on a byte late", 2 << 20, 2, false, false, true, true, 32770},
};

// `data` as a deflate stream of stored blocks of `blockBytes` each.
Bytes storedBlocks(const Bytes& data, std::size_t blockBytes)
{
    Bytes stream;
    for (std::size_t at = 0; at < data.size(); at += blockBytes) {
        const std::size_t length = std::min(blockBytes, data.size() - at);
        stream.push_back(at + length == data.size() ? 1 : 0);  // BFINAL, BTYPE 00, padding
        for (const std::size_t field : {length, length ^ 0xFFFF}) {
            stream.push_back(static_cast<std::uint8_t>(field));
            stream.push_back(static_cast<std::uint8_t>(field >> 8));
        }
        stream.insert(stream.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
            data.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    return stream;
}

Bytes storedEntryData(const StoredCrCase& row)
{
    Bytes data = row.text ? textData(row.size, 21) : randomData(row.size, static_cast<std::uint32_t>(row.size + row.lostCrs));
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0x0D && data[i + 1] == 0x0A)
            data[i] = 0x0C;
    }
    // The pairs at spread-out places, apart from each other.
    for (std::size_t k = 0; k < row.lostCrs; ++k) {
        const std::size_t at = (k * 2 + 1) * data.size() / (row.lostCrs * 2 + 1) + k * 37;
        data[at] = 0x0D;
        data[at + 1] = 0x0A;
        if (at > 0 && data[at - 1] == 0x0D)
            data[at - 1] = 0x0C;
        if (at + 2 < data.size() && data[at + 2] == 0x0A)
            data[at + 2] = 0x0B;
    }
    return data;
}

class StoredCarriageReturns : public testing::TestWithParam<StoredCrCase> {};

TEST_P(StoredCarriageReturns, ComeBackOnlyWhereTheCrcConfirmsThem)
{
    const StoredCrCase& row = GetParam();
    const Bytes content = storedEntryData(row);
    const Bytes data = !row.deflated ? content
        : row.storedBlockBytes > 0   ? storedBlocks(content, row.storedBlockBytes)
                                     : deflateRaw(content);
    FixtureEntry entry;
    entry.name = "data.bin";
    entry.data = data;
    if (row.deflated) {
        entry.method = 8;
        entry.headerCrc32 = crcOf(content);
        entry.headerUncompressedSize = static_cast<std::uint32_t>(content.size());
    }
    FixtureWriter zip;
    const std::uint64_t entryAt = zip.add(entry);
    const Bytes original = finishedWithRecordBehind(zip);
    Bytes damaged = replaceAll(original, bytesOf("\r\n"), bytesOf("\n"));
    ASSERT_EQ(damaged.size(), original.size() - row.lostCrs) << "CR LF pairs outside the entry's data";
    const std::size_t dataStart = static_cast<std::size_t>(entryAt) + 30 + 8;
    if (row.alsoChanged)
        damaged[dataStart + data.size() / 3] ^= 0x40;

    MemorySource damagedSource(damaged);
    ASSERT_EQ(detectTransferDamage(damagedSource), TransferDamage::CrLfToLf);
    WorkBudget budget(std::uint64_t{1} << 30);
    Bytes restored;
    ASSERT_TRUE(restoreCarriageReturns(damagedSource, budget, [&](std::span<const std::uint8_t> bytes) {
        restored.insert(restored.end(), bytes.begin(), bytes.end());
        return true;
    }));
    // Either way the records behind the entry line up again.
    ASSERT_EQ(restored.size(), original.size());
    const Bytes restoredData(restored.begin() + static_cast<std::ptrdiff_t>(dataStart),
        restored.begin() + static_cast<std::ptrdiff_t>(dataStart + data.size()));
    if (row.exact) {
        EXPECT_TRUE(restoredData == data) << "the CRs were not put back where they were";
    } else {
        // The lost bytes made up as zeros at the end: the entry stays damaged and is salvaged as such.
        Bytes expected(damaged.begin() + static_cast<std::ptrdiff_t>(dataStart),
            damaged.begin() + static_cast<std::ptrdiff_t>(dataStart + data.size() - row.lostCrs));
        expected.resize(data.size(), 0);
        EXPECT_TRUE(restoredData == expected) << "CRs put back although the CRC-32 could not tell where";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredCarriageReturns, testing::ValuesIn(kStoredCrCases));

}  // namespace

namespace {

// CRLF->LF of an archive of one stored entry between two small ones, the entry's bytes holding
// `lostCrs` CR LF pairs (and, with `crCrLf`, one more CR right before one of them, which a transfer
// leaves as a CR LF pair). `descriptor`: the entry is streamed, its CRC-32 and sizes only in the
// descriptor behind its data.
struct LostCrCase {
    const char* name;
    std::size_t lostCrs;
    DescriptorForm descriptor = DescriptorForm::None;
    bool crCrLf = false;
    bool exact = true;  // the CRs come back where they were
    bool inExtraField = false;  // one more CR LF pair in the header's extra field
};

std::ostream& operator<<(std::ostream& out, const LostCrCase& row) { return out << row.name; }

const LostCrCase kLostCrCases[] = {
    {"two CRs, sizes in a descriptor", 2, DescriptorForm::Short16},
    {"two CRs, sizes in a ZIP64 descriptor", 2, DescriptorForm::Zip64_24},
    {"a CR CR LF left as CR LF", 0, DescriptorForm::None, true},
    {"a CR CR LF and two more CRs, sizes in a descriptor", 2, DescriptorForm::Short16, true},
    // More than the CRC's linearity places and the trial search reaches in stored data.
    {"twelve CRs", 12, DescriptorForm::None, false, false},
    {"twelve CRs and a CR CR LF, sizes in a descriptor", 12, DescriptorForm::Short16, true, false},
    // The data then starts a byte before where the header says: nothing of it is sure.
    {"a CR lost in the extra field", 0, DescriptorForm::None, false, false, true},
};

class LostCarriageReturns : public testing::TestWithParam<LostCrCase> {};

TEST_P(LostCarriageReturns, ComeBackOrLeaveTheirEntryMarkedFromItsFirstLf)
{
    const LostCrCase& row = GetParam();
    Bytes content = randomData(40 << 10, static_cast<std::uint32_t>(row.lostCrs * 7 + 3));
    for (std::size_t i = 0; i + 1 < content.size(); ++i) {
        if (content[i] == 0x0D && content[i + 1] == 0x0A)
            content[i] = 0x0C;
    }
    const std::size_t pairs = row.lostCrs + (row.crCrLf ? 1 : 0);
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::size_t at = (k * 2 + 1) * content.size() / (pairs * 2 + 1);
        content[at] = 0x0D;
        content[at + 1] = 0x0A;
        if (content[at - 1] == 0x0D)
            content[at - 1] = 0x0C;
        if (content[at + 2] == 0x0A)
            content[at + 2] = 0x0B;
    }
    if (row.crCrLf)
        content[(2 * pairs - 1) * content.size() / (pairs * 2 + 1) - 1] = 0x0D;  // before the last pair
    FixtureWriter zip;
    FixtureEntry before;
    before.name = "first.txt";
    before.data = bytesOf("a record before it");
    zip.add(before);
    FixtureEntry entry;
    entry.name = "data.bin";
    entry.data = content;
    entry.descriptor = row.descriptor;
    entry.zip64 = row.descriptor == DescriptorForm::Zip64_24;
    if (row.inExtraField)
        entry.extraAfter = extraBlock(0x7855, {0x01, 0x0D, 0x0A, 0x00});
    const std::uint64_t entryAt = zip.add(entry);
    const Bytes original = finishedWithRecordBehind(zip);
    const Bytes damaged = replaceAll(original, bytesOf("\r\n"), bytesOf("\n"));
    ASSERT_EQ(damaged.size(), original.size() - pairs - (row.inExtraField ? 1 : 0)) << "CR LF pairs outside the entry";

    MemorySource damagedSource(damaged);
    ASSERT_EQ(detectTransferDamage(damagedSource), TransferDamage::CrLfToLf);
    WorkBudget budget(std::uint64_t{1} << 30);
    Bytes restored;
    std::vector<UnplacedCarriageReturns> unplaced;
    ASSERT_TRUE(restoreCarriageReturns(damagedSource, budget, [&](std::span<const std::uint8_t> bytes) {
        restored.insert(restored.end(), bytes.begin(), bytes.end());
        return true;
    }, &unplaced));
    ASSERT_EQ(restored.size(), original.size()) << "the records behind the entry do not line up";
    const std::size_t dataStart = static_cast<std::size_t>(entryAt) + 30 + entry.name.size() + (entry.zip64 ? 20 : 0) +
                                  entry.extraAfter.size();
    // The descriptor and the records behind are as they were.
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(dataStart + content.size()), original.end(),
        restored.begin() + static_cast<std::ptrdiff_t>(dataStart + content.size())));
    const Bytes restoredData(restored.begin() + static_cast<std::ptrdiff_t>(dataStart),
        restored.begin() + static_cast<std::ptrdiff_t>(dataStart + content.size()));
    if (row.exact) {
        EXPECT_TRUE(restoredData == content) << "the CRs were not put back where they were";
        EXPECT_TRUE(unplaced.empty());
        return;
    }
    ASSERT_EQ(unplaced.size(), 1u);
    EXPECT_EQ(unplaced[0].headerOffset, entryAt);
    if (row.inExtraField) {
        EXPECT_EQ(unplaced[0].shiftedFrom, 0u);
        return;
    }
    // Nothing before the first LF that may have lost its CR is off; that LF is the data's first one
    // not right behind a CR.
    const std::uint64_t from = unplaced[0].shiftedFrom;
    ASSERT_LT(from, content.size());
    EXPECT_EQ(restoredData[from], 0x0A);
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(from), restoredData.begin()));
    for (std::uint64_t i = 0; i < from; ++i)
        EXPECT_FALSE(restoredData[i] == 0x0A && (i == 0 || restoredData[i - 1] != 0x0D)) << "an earlier LF at " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, LostCarriageReturns, testing::ValuesIn(kLostCrCases));

}  // namespace

// After CRLF->LF a record whose size field was hit (16 MiB more than it holds) cannot have lost those
// bytes as CRs (one per LF at most): it is copied as it stands, not padded with 16 MiB of zeros (a
// field of 4 GiB made a restored file and a buffer of 4 GiB; found by fuzzing).
TEST(TransferDamage, ARecordShortOfMoreBytesThanItsLineFeedsIsNotPadded)
{
    REQUIRE_TOOL("python3");
    TempFolder folder;
    Bytes damaged = replaceAll(pythonArchive(folder), bytesOf("\r\n"), bytesOf("\n"));
    const Bytes signature = bytesOf("PK\x03\x04");
    auto last = std::find_end(damaged.begin(), damaged.end(), signature.begin(), signature.end());
    ASSERT_NE(last, damaged.end());
    last[18] = 0xFF, last[19] = 0xFF, last[20] = 0xFF, last[21] = 0;  // compressed size 16 MiB
    const auto lineFeeds = static_cast<std::size_t>(std::count(damaged.begin(), damaged.end(), '\n'));
    MemorySource source(damaged);
    WorkBudget budget(std::uint64_t{1} << 30);
    Bytes restored;
    ASSERT_TRUE(restoreCarriageReturns(source, budget, [&](std::span<const std::uint8_t> bytes) {
        restored.insert(restored.end(), bytes.begin(), bytes.end());
        return true;
    }));
    EXPECT_LE(restored.size(), damaged.size() + lineFeeds);
}

// A cut archive of LF text, its last record a few bytes short (no more than its LFs) and one CR LF in
// it: it reads as CRLF->LF damage. That CR LF need not be what a CR CR LF left, since a record that
// runs to the file's end may simply be cut: no CR is put into it (one was, and the bytes before it,
// vouched for, came out shifted; found by fuzzing). Only zeros are added behind the data.
TEST(TransferDamage, ALastRecordThatMayBeCutGetsNoCarriageReturnPutBack)
{
    FixtureWriter zip;
    FixtureEntry first;
    first.name = "first.txt";
    first.data = bytesOf("line of text\nline of text\nline of text\nline of text\nline of text\n");
    zip.add(first);
    FixtureEntry last;
    last.name = "last.txt";
    last.data = bytesOf("one\ntwo\r\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n");
    zip.add(last);
    Bytes damaged = zip.bytes();
    damaged.resize(damaged.size() - 3);
    MemorySource source(damaged);
    ASSERT_EQ(detectTransferDamage(source), TransferDamage::CrLfToLf);
    WorkBudget budget(std::uint64_t{1} << 30);
    Bytes restored;
    std::vector<UnplacedCarriageReturns> unplaced;
    ASSERT_TRUE(restoreCarriageReturns(source, budget, [&](std::span<const std::uint8_t> bytes) {
        restored.insert(restored.end(), bytes.begin(), bytes.end());
        return true;
    }, &unplaced));
    ASSERT_EQ(restored.size(), damaged.size() + 3);
    EXPECT_TRUE(std::equal(damaged.begin(), damaged.end(), restored.begin())) << "a byte was put in";
    ASSERT_EQ(unplaced.size(), 1u);
    EXPECT_EQ(unplaced[0].shiftedFrom, 3u) << "from the first LF of the data on, nothing is sure";
}
