/*
 * Checks the parsing of ZIP local headers and the decisions that rest on them: plausible name
 * lengths, 64-bit sizes from the extra field, the folder an entry depends on, how its name is
 * classed, and whether a data descriptor fits the data before it. Header and descriptor bytes come
 * from FixtureWriter and are cut or patched where a case needs it. The ZIP64 cases run as a
 * parameterised suite, while the smaller tables loop inside one test, with SCOPED_TRACE naming the
 * row that failed.
 */
#include "scan/local_header.h"

#include "tests/support/fixture_writer.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Sets the header's two size fields apart from the entry's data, so a case can ask for the
// 0xFFFFFFFF marker without gigabytes of content.
Bytes header(std::uint32_t compressed, std::uint32_t uncompressed)
{
    FixtureEntry entry;
    entry.name = "n";
    entry.headerCompressedSize = compressed;
    entry.headerUncompressedSize = uncompressed;
    FixtureWriter writer;
    writer.add(entry);
    return writer.bytes();
}

TEST(LocalHeader, ParsesTheFixedFieldsAndRefusesShortOrForeignBytes)
{
    FixtureEntry entry;
    entry.name = "docs/a.txt";
    entry.data = bytesOf("hello");
    // A block starts with a 2-byte ID and a 2-byte size, so these 5 data bytes give the
    // extraLength of 9 expected below.
    entry.extraAfter = extraBlock(0x5455, Bytes(5, 1));
    entry.versionNeeded = 0x2D;
    FixtureWriter writer;
    writer.add(entry);
    std::optional<LocalHeader> parsed = parseLocalHeader(writer.bytes());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->versionNeeded, 0x2D);
    EXPECT_EQ(parsed->crc32, crc32Of(entry.data));
    EXPECT_EQ(parsed->compressedSize, 5U);
    EXPECT_EQ(parsed->uncompressedSize, 5U);
    EXPECT_EQ(parsed->nameLength, 10);
    EXPECT_EQ(parsed->extraLength, 9);
    EXPECT_EQ(parsed->dosDate, entry.dosDate);
    EXPECT_FALSE(parsed->hasDataDescriptor());
    // 30 fixed bytes + 10 for the name + 9 for the extra field = 49, the distance from the header
    // to the entry's data.
    EXPECT_EQ(parsed->fixedAndVariableSize(), 49U);

    // 29 bytes is one short of the fixed part, the longest input that must still be refused for
    // its length.
    Bytes shortHeader(writer.bytes().begin(), writer.bytes().begin() + 29);
    EXPECT_FALSE(parseLocalHeader(shortHeader));
    Bytes central = writer.bytes();
    // Turns the signature PK 03 04 into PK 01 02, that of a central directory record; the rest
    // stays a well-formed local header, so only the signature can cause the refusal.
    central[2] = 1;
    central[3] = 2;
    EXPECT_FALSE(parseLocalHeader(central));
}

TEST(LocalHeader, NameLengthRuleAcceptsOneTo256)
{
    EXPECT_FALSE(nameLengthPlausible(0));
    EXPECT_TRUE(nameLengthPlausible(1));
    EXPECT_TRUE(nameLengthPlausible(256));
    EXPECT_FALSE(nameLengthPlausible(257));
    EXPECT_FALSE(nameLengthPlausible(0xFFFF));
}

// One ZIP64 case. The header fields are given compressed first, but the expected sizes
// uncompressed first, as a ZIP64 block stores them, so take care with the order when adding a row.
// Refused rows leave the expected sizes at 0, since they are not compared.
struct Zip64Case {
    const char* name;
    std::uint32_t compressedField;
    std::uint32_t uncompressedField;
    Bytes extra;
    bool accepted;
    std::uint64_t uncompressed = 0;
    std::uint64_t compressed = 0;
};

// GoogleTest prints parameters through this operator, so a failure shows the row's name and not a
// dump of its bytes.
std::ostream& operator<<(std::ostream& out, const Zip64Case& row)
{
    return out << row.name;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The 16 data bytes of a ZIP64 sizes block, without its ID and size.
Bytes sizesData(std::uint64_t uncompressed, std::uint64_t compressed)
{
    Bytes block = zip64SizesBlock(uncompressed, compressed);
    return Bytes(block.begin() + 4, block.end());
}

class Zip64Test : public testing::TestWithParam<Zip64Case> {};

TEST_P(Zip64Test, FindsTheBlockWhereverItStands)
{
    const Zip64Case& row = GetParam();
    // The extra bytes go to findZip64Sizes on their own and are not part of this header, so the
    // header supplies just the two size fields under test.
    std::optional<LocalHeader> parsed = parseLocalHeader(header(row.compressedField, row.uncompressedField));
    ASSERT_TRUE(parsed);
    std::optional<Zip64Sizes> sizes = findZip64Sizes(*parsed, row.extra);
    ASSERT_EQ(sizes.has_value(), row.accepted);
    if (sizes) {
        EXPECT_EQ(sizes->uncompressedSize, row.uncompressed);
        EXPECT_EQ(sizes->compressedSize, row.compressed);
    }
}

// Needs 33 bits: a result cut to 32 bits would be 0x23456789 and fail the comparison.
const std::uint64_t kBig = 0x1'2345'6789ULL;

// Blocks are stepped over by their declared size. In the row with the overlong block, the bytes FF
// 00 declare 255 data bytes where only 20 follow, so the good ZIP64 block behind it is out of
// reach. A ZIP64 block may hold more than the 16 bytes of the two sizes, but not fewer.
INSTANTIATE_TEST_SUITE_P(ExtraFieldForms, Zip64Test, testing::Values(
    Zip64Case{"the block alone, 20 bytes", 0xFFFFFFFF, 0xFFFFFFFF, zip64SizesBlock(kBig, 77), true, kBig, 77},
    Zip64Case{"one block with a longer size, 24 bytes (offset too)", 0xFFFFFFFF, 0xFFFFFFFF,
        extraBlock(1, concat({sizesData(kBig, 77), Bytes(8, 9)})), true, kBig, 77},
    Zip64Case{"zip -fz: among a time and a Unix block, 48 bytes", 0xFFFFFFFF, 0xFFFFFFFF,
        concat({extraBlock(0x5455, Bytes(9, 3)), zip64SizesBlock(kBig, 77), extraBlock(0x7875, Bytes(7, 4))}), true,
        kBig, 77},
    Zip64Case{"only the compressed field holds the marker", 5, 0xFFFFFFFF, zip64SizesBlock(kBig, 77), false},
    Zip64Case{"markers but no ZIP64 block", 0xFFFFFFFF, 0xFFFFFFFF, extraBlock(0x5455, Bytes(16, 0)), false},
    Zip64Case{"ZIP64 block too short for both sizes", 0xFFFFFFFF, 0xFFFFFFFF, extraBlock(1, Bytes(8, 1)), false},
    Zip64Case{"a block running past the extra field hides what follows", 0xFFFFFFFF, 0xFFFFFFFF,
        concat({Bytes{0x55, 0x54, 0xFF, 0x00}, zip64SizesBlock(kBig, 77)}), false},
    Zip64Case{"empty extra field", 0xFFFFFFFF, 0xFFFFFFFF, Bytes{}, false}));

// A trailing slash leaves an empty last part, so a/b/c.txt and a/b/ both lose two parts and give
// a/. A file just one folder deep keeps that folder: docs/a.txt gives docs/. The empty key stands
// for names that depend on no folder.
TEST(LocalHeader, ParentKeyCutsTheLastTwoParts)
{
    struct Row {
        const char* name;
        const char* key;
    } rows[] = {
        {"readme.txt", ""}, {"docs/", ""}, {"docs/a.txt", "docs/"}, {"a/b/", "a/"}, {"a/b/c.txt", "a/"},
        {"a/b/c/", "a/b/"}, {"a/b/c/d.txt", "a/b/"}, {"/x", "/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parentKey(row.name), row.key);
    }
}

TEST(LocalHeader, ClassifiesAgainstTheNamesFoundSoFar)
{
    // The transparent comparator std::less<> lets find take the string_view key without building a
    // std::string.
    std::set<std::string, std::less<>> found{"a/", "docs/"};
    auto contains = [&](std::string_view key) { return found.find(key) != found.end(); };
    struct Row {
        const char* name;
        EntryKind kind;
        const char* stored;
    } rows[] = {
        {"top.txt", EntryKind::Kept, "top.txt"},
        {"new/", EntryKind::Kept, "new/"},
        {"docs/readme.txt", EntryKind::Kept, "docs/readme.txt"},
        {"a/b/c.txt", EntryKind::Kept, "a/b/c.txt"},         // a/ found, a/b/ need not be
        {"x/readme.txt", EntryKind::LostFile, "#Lost Files/readme.txt"},
        {"x/y/z.bin", EntryKind::LostFile, "#Lost Files/z.bin"},
        {"x/sub/", EntryKind::ParentlessFolder, ""},
        {"Docs/a.txt", EntryKind::LostFile, "#Lost Files/a.txt"},  // case-sensitive
    };
    // x/y/z.bin has the key x/, which is not in the set, so the file is lost and keeps only its
    // last part under #Lost Files/. The folder x/sub/ fails on the same key but gets no stored
    // name. top.txt has an empty key and is kept although the set holds no empty name.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NameDecision decision = classifyName(row.name, contains);
        EXPECT_EQ(decision.kind, row.kind);
        EXPECT_EQ(decision.storedName, row.stored);
    }
}

// Returns just the descriptor, which the writer must place at the very end for this cut to work.
// The uncompressed size is also the real data length, so keep it small; the compressed size is
// free to disagree with it.
Bytes descriptor(std::uint32_t crc, std::uint64_t compressed, std::uint64_t uncompressed, bool zip64)
{
    FixtureEntry entry;
    entry.name = "d";
    entry.data = Bytes(static_cast<std::size_t>(uncompressed), 'x');
    entry.descriptor = zip64 ? DescriptorForm::Zip64_24 : DescriptorForm::Short16;
    entry.descriptorCompressedSize = compressed;
    FixtureWriter writer;
    writer.add(entry);
    Bytes bytes(writer.bytes().end() - (zip64 ? 24 : 16), writer.bytes().end());
    // The CRC-32 field sits at offset 4.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return bytes;
}

TEST(LocalHeader, DataDescriptorCountsOnlyWhenItDescribesTheBytesBeforeIt)
{
    struct Row {
        const char* name;
        Bytes bytes;
        std::uint64_t candidate;
        std::uint32_t headerCrc;
        bool zip64;
        bool accepted;
    } rows[] = {
        {"sizes and CRC-32 match", descriptor(0xABCD, 40, 40, false), 140, 0xABCD, false, true},
        {"header CRC-32 0 is not compared", descriptor(0xABCD, 40, 40, false), 140, 0, false, true},
        {"compressed size differs from the distance", descriptor(0xABCD, 39, 40, false), 140, 0, false, false},
        {"CRC-32 differs from the header's", descriptor(0x1111, 40, 40, false), 140, 0xABCD, false, false},
        {"ZIP64 form read with 64-bit sizes", descriptor(7, 40, 40, true), 140, 0, true, true},
        {"16 bytes where 24 are needed", descriptor(7, 40, 40, false), 140, 0, true, false},
        {"candidate before the data", descriptor(7, 0, 0, false), 90, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The data starts at 100, so a candidate at 140 leaves 40 bytes between, and the
        // descriptor must state 40 as its compressed size; 39 is refused. The candidate at 90 lies
        // before the data, where an unsigned 90 - 100 would wrap round to a huge distance.
        std::optional<DataDescriptor> found = acceptDataDescriptor(row.bytes, row.candidate, 100, row.headerCrc, row.zip64);
        ASSERT_EQ(found.has_value(), row.accepted);
        if (found) {
            EXPECT_EQ(found->compressedSize, 40U);
            // In the 24-byte form the compressed size fills offsets 8 to 15 and the uncompressed
            // size starts at 16. Reading offset 12, as in the 16-byte form, would give 0 here.
            EXPECT_EQ(found->uncompressedSize, 40U) << "the high half of a 64-bit size is not the uncompressed size";
            EXPECT_EQ(found->size, row.zip64 ? 24U : 16U);
        }
    }
}

} // namespace
