// The central and end record builders, judged by hand-worked bytes and by readers that share no code
// with them (our strict reader in tests/support, Python's zipfile, unzip, 7zz); and the strict reader
// itself, against archives written by real tools and against precise damage.
#include "rebuild/central_record.h"

#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Tests makeCentralRecord and makeEndRecords at two levels: single records are compared field by
// field with expected values, and whole archives joined from their output are read back by our
// reader, by Python and, where installed, by unzip and 7zz. A LocalSpec becomes header bytes
// through localHeader; a PlannedEntry adds the data and the true sizes; assemble then lays out
// records, central directory and end records, taking each offset from the bytes written so far.
// The closing part turns to the reader, feeding it archives from other writers and deliberately
// altered ones. The little-endian helpers come first because both levels build on them.
std::uint16_t get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
std::uint32_t get32(const Bytes& b, std::size_t at) { return get16(b, at) | (std::uint32_t{get16(b, at + 2)} << 16); }
std::uint64_t get64(const Bytes& b, std::size_t at) { return get32(b, at) | (std::uint64_t{get32(b, at + 4)} << 32); }

// Low byte first, as ZIP stores its numbers: 0x0806 is appended as 06 08. The wider writers are
// built on this one, so the byte order is decided here alone.
void put16(Bytes& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The low half goes out first, so 0x04034B50 becomes 50 4B 03 04, the "PK" signature as it appears
// in a file.
void put32(Bytes& b, std::uint32_t v)
{
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}
void put64(Bytes& b, std::uint64_t v)
{
    put32(b, static_cast<std::uint32_t>(v));
    put32(b, static_cast<std::uint32_t>(v >> 32));
}
void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// A local file header written field by field from the public format.
struct LocalSpec {
    // The default name has 15 bytes, so a header without an extra field is 45 bytes long and a
    // central record without one is 61.
    Bytes name = bytesOf("docs/report.txt");
    Bytes extra;
    // Kept as two raw bytes because makeCentralRecord is expected to pass both on unchanged. The
    // low byte holds the version times ten, so 20 means 2.0.
    std::array<std::uint8_t, 2> version = {20, 0};
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    // Hours, minutes and two-second steps are packed as 5, 6 and 5 bits: 12, 37 and 28, the last
    // standing for 56 seconds.
    std::uint16_t dosTime = 0x64BC;  // 12:37:56
    // The year since 1980, month and day are packed as 7, 4 and 5 bits: 20, 2 and 29. A leap day
    // makes a wrong day count in the conversion to file time visible.
    std::uint16_t dosDate = 0x285D;  // 2000-02-29
    std::uint32_t crc = 0;
    // The raw 32-bit field, which need not be the real size: streamed entries put 0 here and ZIP64
    // entries 0xFFFFFFFF. The real sizes travel separately in PlannedEntry.
    std::uint32_t compressedField = 0;
    std::uint32_t uncompressedField = 0;
};

// Writes 30 fixed bytes, then the name, then the extra field. CRC and sizes are taken from the
// spec without looking at any data, so a test can make them differ from the entry's real values.
// The two length fields are cut to 16 bits, so name and extra field must each stay within 65535
// bytes.
Bytes localHeader(const LocalSpec& spec)
{
    Bytes b;
    put32(b, 0x04034B50);
    b.push_back(spec.version[0]);
    b.push_back(spec.version[1]);
    put16(b, spec.flags);
    put16(b, spec.method);
    put16(b, spec.dosTime);
    put16(b, spec.dosDate);
    put32(b, spec.crc);
    put32(b, spec.compressedField);
    put32(b, spec.uncompressedField);
    put16(b, static_cast<std::uint16_t>(spec.name.size()));
    put16(b, static_cast<std::uint16_t>(spec.extra.size()));
    append(b, spec.name);
    append(b, spec.extra);
    return b;
}

// 2000-02-29 12:37:56 as a file time: 138 426 days to 1980 plus 7 364 days to 2000-02-29, then
// 45 476 s; cross-checked with Python's datetime.
constexpr std::uint64_t kLeapDayFileTime = 125963014760000000ULL;

// The expected NTFS extra block, 36 bytes in all: tag 0x000A, length 32, four reserved bytes, then
// attribute 1 with length 24 holding three 8-byte times. The same time fills each of the three
// slots, since a DOS header offers just one.
Bytes ntfsBlock(std::uint64_t fileTime)
{
    Bytes b = {0x0A, 0x00, 0x20, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0x18, 0x00};
    put64(b, fileTime);
    put64(b, fileTime);
    put64(b, fileTime);
    return b;
}

// Builds a ZIP64 extra block with exactly the given values in the given order. The block carries
// no labels, so the order is part of the expectation: uncompressed size, compressed size, offset.
// Two values give a length field of 16 and a block of 20 bytes.
Bytes zip64Values(const std::vector<std::uint64_t>& values)
{
    Bytes b = {0x01, 0x00};
    put16(b, static_cast<std::uint16_t>(values.size() * 8));
    for (std::uint64_t v : values)
        put64(b, v);
    return b;
}

// Works on a copy, so shared blocks such as kTimestampExtra stay unchanged for later cases.
Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    append(out, b);
    return out;
}

// Info-ZIP's extended timestamp block as it stands in a local header (9 bytes).
const Bytes kTimestampExtra = {0x55, 0x54, 0x05, 0x00, 0x03, 0x10, 0x20, 0x30, 0x40};

// ---------------------------------------------------------------------------------------------------
// End records

struct EndCase {
    // The first three numbers are arguments for makeEndRecords; zip64 and the three fields after
    // it are what the output must show.
    const char* name;
    std::uint64_t entries;
    std::uint64_t centralSize;
    std::uint64_t centralOffset;
    bool zip64;
    // Expected in both 16-bit count fields, the one for this disk and the one for the total,
    // because the archive has a single disk.
    std::uint16_t countField;
    std::uint32_t sizeField;
    std::uint32_t offsetField;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the message
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const EndCase& row)
{
    return out << row.name << " (E " << row.entries << ", S " << row.centralSize << ", O " << row.centralOffset << ")";
}

// Rows come in pairs on either side of a limit, and the limits differ. A count of 65535 is still
// written plainly although it equals the 16-bit marker, while a size or offset of exactly
// 0xFFFFFFFF already calls for the ZIP64 records. A value that fits keeps its real number even
// when another one forces ZIP64: with 65536 entries the size field still reads 3,000,000.
const EndCase kEndCases[] = {
    {"no entries: the end record alone", 0, 0, 0, false, 0, 0, 0},
    {"one entry", 1, 60, 40, false, 1, 60, 40},
    {"65535 entries still fit the 16-bit counts", 65535, 3'000'000, 2'000'000, false, 0xFFFF, 3'000'000, 2'000'000},
    {"65536 entries need the ZIP64 records", 65536, 3'000'000, 2'000'000, true, 0xFFFF, 3'000'000, 2'000'000},
    {"central size one below the marker", 3, 0xFFFFFFFE, 100, false, 3, 0xFFFFFFFE, 100},
    {"central size exactly the marker", 3, 0xFFFFFFFF, 100, true, 3, 0xFFFFFFFF, 100},
    {"central offset one below the marker", 3, 150, 0xFFFFFFFE, false, 3, 150, 0xFFFFFFFE},
    {"central offset exactly the marker", 3, 150, 0xFFFFFFFF, true, 3, 150, 0xFFFFFFFF},
    {"offset past 4 GiB", 2, 150, 0x1'2345'6789ULL, true, 2, 150, 0xFFFFFFFF},
    {"everything large", 70000, 0x1'0000'0000ULL, 0x2'0000'0000ULL, true, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
};

class EndRecordsTest : public testing::TestWithParam<EndCase> {};

TEST_P(EndRecordsTest, FieldsAndZip64Threshold)
{
    const EndCase& row = GetParam();
    const Bytes records = makeEndRecords(row.entries, row.centralSize, row.centralOffset, {45, 3});
    // With ZIP64 the output is a 56-byte ZIP64 end record, a 20-byte locator and the 22-byte end
    // record, 98 bytes together; otherwise just the last of these.
    ASSERT_EQ(records.size(), row.zip64 ? 98U : 22U);
    // The ordinary end record is last, so it starts at 56 + 20 = 76 when the ZIP64 records precede
    // it. The checks that follow are relative to this position and serve both layouts.
    const std::size_t end = row.zip64 ? 76 : 0;
    EXPECT_EQ(get32(records, end), 0x06054B50U);
    EXPECT_EQ(get16(records, end + 4), 0);
    EXPECT_EQ(get16(records, end + 6), 0);
    EXPECT_EQ(get16(records, end + 8), row.countField);
    EXPECT_EQ(get16(records, end + 10), row.countField);
    EXPECT_EQ(get32(records, end + 12), row.sizeField);
    EXPECT_EQ(get32(records, end + 16), row.offsetField);
    EXPECT_EQ(get16(records, end + 20), 0);
    if (!row.zip64)
        return;
    EXPECT_EQ(get32(records, 0), 0x06064B50U);
    // The record's own length leaves out its signature and this 8-byte field: 56 - 12 = 44.
    EXPECT_EQ(get64(records, 4), 44U);
    // The version pair passed in must appear twice, as the version that made the archive and as
    // the version needed to read it.
    EXPECT_EQ(records[12], 45);
    EXPECT_EQ(records[13], 3);
    EXPECT_EQ(records[14], 45);
    EXPECT_EQ(records[15], 3);
    EXPECT_EQ(get32(records, 16), 0U);
    EXPECT_EQ(get32(records, 20), 0U);
    // The ZIP64 record holds the true numbers for each value, including those that also fit in the
    // ordinary end record.
    EXPECT_EQ(get64(records, 24), row.entries);
    EXPECT_EQ(get64(records, 32), row.entries);
    EXPECT_EQ(get64(records, 40), row.centralSize);
    EXPECT_EQ(get64(records, 48), row.centralOffset);
    EXPECT_EQ(get32(records, 56), 0x07064B50U);
    EXPECT_EQ(get32(records, 60), 0U);
    // The locator names the place of the ZIP64 end record, which directly follows the central
    // directory. For the 65536-entry row that is 2,000,000 + 3,000,000 = 5,000,000. This holds
    // only if the caller writes the end records straight after the directory.
    EXPECT_EQ(get64(records, 64), row.centralOffset + row.centralSize);
    EXPECT_EQ(get32(records, 72), 1U);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, EndRecordsTest, testing::ValuesIn(kEndCases));

// ---------------------------------------------------------------------------------------------------
// Extra-field forms of the central record

struct FormCase {
    const char* name;
    // These two flags and the three 64-bit numbers after them are arguments for makeCentralRecord;
    // the 32-bit fields and extra are the expected result.
    bool largeArchive;
    bool hasZip64Sizes;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint64_t offset;
    std::uint32_t compressedField;
    std::uint32_t uncompressedField;
    std::uint32_t offsetField;
    Bytes extra;  // expected central extra field
};

std::ostream& operator<<(std::ostream& out, const FormCase& row) { return out << row.name; }

// 4 GiB plus 16, so its low 32 bits are 0x10. An offset cut to 32 bits would show up as 16 and not
// as the marker.
const std::uint64_t kBigOffset = 0x1'0000'0010ULL;
// 6 GiB. Rows that also need a large compressed size use this value minus 7, so that swapped sizes
// in the ZIP64 block would not compare equal.
const std::uint64_t kBigSize = 0x1'8000'0000ULL;

// The rows fix which of two forms the central extra field takes. The local extra field is copied
// when the archive is small, the entry has no ZIP64 sizes and the offset fits. Otherwise an NTFS
// block replaces it, followed by a ZIP64 block if a value must go there. With hasZip64Sizes the
// uncompressed size is in that block in each row, and the compressed size joins it from 0xFFFFFFFF
// upward. Plain 32-bit sizes equal to the marker enter the block only beside an offset that needs
// it.
std::vector<FormCase> formCases()
{
    // This is the time that LocalSpec's default DOS date and time must convert to, taken as it
    // stands with no time zone shift. Changing those defaults means changing kLeapDayFileTime as
    // well.
    const Bytes ntfs = ntfsBlock(kLeapDayFileTime);
    return {
        {"small archive, 32-bit sizes: local extra copied", false, false, 1000, 4000, 5000, 1000, 4000, 5000,
            kTimestampExtra},
        {"small archive, ZIP64 sizes: NTFS and uncompressed size", false, true, 1000, 0x1'2000'0000ULL, 5000, 1000,
            0xFFFFFFFF, 5000, concat(ntfs, zip64Values({0x1'2000'0000ULL}))},
        {"large archive, small offset: NTFS alone", true, false, 1000, 4000, 5000, 1000, 4000, 5000, ntfs},
        {"large archive, offset at the marker: NTFS and offset", true, false, 1000, 4000, 0xFFFFFFFF, 1000, 4000,
            0xFFFFFFFF, concat(ntfs, zip64Values({0xFFFFFFFF}))},
        {"large archive, offset one below the marker: NTFS alone", true, false, 1000, 4000, 0xFFFFFFFE, 1000, 4000,
            0xFFFFFFFE, ntfs},
        {"large archive, ZIP64 sizes, small offset and size", true, true, 0xFFFFFFFE, kBigSize, 5000, 0xFFFFFFFE,
            0xFFFFFFFF, 5000, concat(ntfs, zip64Values({kBigSize}))},
        {"large archive, ZIP64 sizes, compressed size at the marker", true, true, 0xFFFFFFFF, kBigSize, 5000,
            0xFFFFFFFF, 0xFFFFFFFF, 5000, concat(ntfs, zip64Values({kBigSize, 0xFFFFFFFF}))},
        {"large archive, ZIP64 sizes, big offset", true, true, 1000, kBigSize, kBigOffset, 1000, 0xFFFFFFFF,
            0xFFFFFFFF, concat(ntfs, zip64Values({kBigSize, kBigOffset}))},
        {"large archive, ZIP64 sizes, big compressed size and offset", true, true, kBigSize - 7, kBigSize, kBigOffset,
            0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, concat(ntfs, zip64Values({kBigSize, kBigSize - 7, kBigOffset}))},
        {"large archive, 32-bit compressed size 0xFFFFFFFF: not repeated in a block", true, false, 0xFFFFFFFF,
            0xFFFFFFFF, 5000, 0xFFFFFFFF, 0xFFFFFFFF, 5000, ntfs},
        {"small archive, 32-bit compressed size 0xFFFFFFFF: local extra copied", false, false, 0xFFFFFFFF, 7,
            5000, 0xFFFFFFFF, 7, 5000, kTimestampExtra},
        // A block that readers walk field by field must hold each size whose field reads the marker,
        // uncompressed first, else they take the next value (the offset) for it.
        {"large archive, 32-bit sizes 0xFFFFFFFF beside a big offset: all three in the block", true, false,
            0xFFFFFFFF, 0xFFFFFFFF, kBigOffset, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
            concat(ntfs, zip64Values({0xFFFFFFFF, 0xFFFFFFFF, kBigOffset}))},
        {"small-archive mode, ZIP64 sizes, compressed size past 32 bits: both sizes in the block", false, true,
            kBigSize - 7, kBigSize, 5000, 0xFFFFFFFF, 0xFFFFFFFF, 5000,
            concat(ntfs, zip64Values({kBigSize, kBigSize - 7}))},
        // Split sets judge the mode by compressed sizes only, so headers can carry an offset past 4 GiB.
        {"small-archive mode with a big offset still gets its ZIP64 offset", false, false, 1000, 4000, kBigOffset,
            1000, 4000, 0xFFFFFFFF, concat(ntfs, zip64Values({kBigOffset}))},
    };
}

class CentralFormTest : public testing::TestWithParam<FormCase> {};

// Calls makeCentralRecord once per row and checks sizes, offset and the whole extra field. An NTFS
// block with one ZIP64 value is 36 + 12 = 48 bytes, so with the 15-byte name that record is 46 +
// 15 + 48 = 109 bytes.
TEST_P(CentralFormTest, ExtraFieldAndSizeFields)
{
    const FormCase& row = GetParam();
    LocalSpec spec;
    // A local extra field is present in each row, so the tests can tell copying it from replacing
    // it: its 9 timestamp bytes must vanish from the result when the NTFS form is expected.
    spec.extra = kTimestampExtra;
    const Bytes local = localHeader(spec);
    // The header's own CRC and size fields are 0 here, so the numbers checked further down can
    // only have come from these arguments.
    const Bytes record = makeCentralRecord(local, 0x89ABCDEF, row.compressed, row.uncompressed, row.hasZip64Sizes,
        row.offset, row.largeArchive);
    const std::size_t n = spec.name.size();
    // An assertion and not an expectation, because the byte range compared at the end is
    // meaningful only if the record has this length.
    ASSERT_EQ(record.size(), 46 + n + row.extra.size());
    EXPECT_EQ(get32(record, 16), 0x89ABCDEFU);
    EXPECT_EQ(get32(record, 20), row.compressedField);
    EXPECT_EQ(get32(record, 24), row.uncompressedField);
    EXPECT_EQ(get16(record, 28), n);
    EXPECT_EQ(get16(record, 30), row.extra.size());
    EXPECT_EQ(get32(record, 42), row.offsetField);
    EXPECT_EQ(Bytes(record.begin() + 46 + static_cast<std::ptrdiff_t>(n), record.end()), row.extra);
}

INSTANTIATE_TEST_SUITE_P(Forms, CentralFormTest, testing::ValuesIn(formCases()));

// Compares the 46 fixed bytes in one piece, so no field between the checked ones can go unnoticed.
// Version, flags, method, time and date must be the header's; CRC, sizes and offset must be the
// arguments, as the header leaves its own at 0.
TEST(CentralRecordTest, FixedFieldsComeFromTheLocalHeader)
{
    LocalSpec spec;
    spec.version = {0x14, 0x03};  // 2.0, made on Unix
    spec.flags = 0x0806;          // UTF-8 name, maximum compression
    spec.method = 8;
    spec.extra = kTimestampExtra;
    const Bytes record = makeCentralRecord(localHeader(spec), 0x11223344, 321, 4321, false, 777, false);
    ASSERT_EQ(record.size(), 46 + spec.name.size() + spec.extra.size());
    const Bytes expectedFixed = [&] {
        Bytes b;
        put32(b, 0x02014B50);
        // The header's version pair is expected twice, first as "made by" and then as "needed".
        // The second byte, 3 for Unix, is therefore repeated too.
        b.insert(b.end(), {0x14, 0x03, 0x14, 0x03});
        put16(b, 0x0806);
        put16(b, 8);
        put16(b, 0x64BC);
        put16(b, 0x285D);
        put32(b, 0x11223344);
        put32(b, 321);
        put32(b, 4321);
        put16(b, static_cast<std::uint16_t>(spec.name.size()));
        put16(b, static_cast<std::uint16_t>(spec.extra.size()));
        put16(b, 0);           // comment
        put16(b, 0);           // disk start
        put16(b, 0);           // internal attributes
        put32(b, 0x00000020);  // archive attribute
        put32(b, 777);
        return b;
    }();
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 46), expectedFixed);
    EXPECT_EQ(Bytes(record.begin() + 46, record.begin() + 46 + static_cast<std::ptrdiff_t>(spec.name.size())), spec.name);
}

// A date that names no day must yield three zero times and still a complete NTFS block, not a
// missing one or a time worked out from month 0.
TEST(CentralRecordTest, InvalidDosDateGivesZeroFileTime)
{
    LocalSpec spec;
    spec.dosDate = 0x2801;  // month 0
    // Large-archive mode is switched on to get the NTFS form; in small-archive mode this entry
    // would have its empty local extra field copied and no time would be converted.
    const Bytes record = makeCentralRecord(localHeader(spec), 0, 0, 0, false, 0, true);
    // The 36 bytes are the NTFS block alone. Offset 0 and sizes 0 need no ZIP64 block.
    ASSERT_EQ(record.size(), 46 + spec.name.size() + 36);
    EXPECT_EQ(Bytes(record.begin() + 46 + static_cast<std::ptrdiff_t>(spec.name.size()), record.end()), ntfsBlock(0));
}

// An empty result is how makeCentralRecord reports a header it cannot use, so a caller has to
// check for it before appending.
TEST(CentralRecordTest, TruncatedLocalHeaderGivesNothing)
{
    LocalSpec spec;
    spec.extra = kTimestampExtra;
    Bytes local = localHeader(spec);
    // The length fields still promise 30 + 15 + 9 = 54 bytes but 53 are left, so the lengths must
    // be checked against the buffer before the extra field is copied.
    local.pop_back();
    EXPECT_TRUE(makeCentralRecord(local, 0, 0, 0, false, 0, false).empty());
    // One byte short of the 30-byte fixed part: here even the length fields cannot be read in
    // full.
    EXPECT_TRUE(makeCentralRecord(Bytes(29, 0), 0, 0, 0, false, 0, false).empty());
}

// Both 16-bit length fields are at their maximum together. The record then has 46 + 65535 + 65535
// = 131116 bytes, so its total length must not be held in 16 bits.
TEST(CentralRecordTest, LongestNameAndExtraField)
{
    LocalSpec spec;
    spec.name = Bytes(65535, 'n');
    // A block header takes 4 bytes, so 65531 bytes of content fill the extra field to exactly
    // 65535.
    spec.extra = extraBlock(0x7777, Bytes(65531, 'x'));
    const Bytes record = makeCentralRecord(localHeader(spec), 0, 0, 0, false, 0, false);
    ASSERT_EQ(record.size(), 46U + 65535 + 65535);
    EXPECT_EQ(get16(record, 28), 65535);
    EXPECT_EQ(get16(record, 30), 65535);
}

// ---------------------------------------------------------------------------------------------------
// Whole archives assembled from the builders' output, judged by independent readers

struct PlannedEntry {
    // What goes into the local header, byte for byte. It may differ from the facts kept below, as
    // it does for streamed entries.
    LocalSpec spec;
    Bytes data;
    Bytes descriptor;          // copied after the data for a streamed entry
    std::uint32_t crc = 0;     // the entry's facts as a writer learns them
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    // Handed to makeCentralRecord as it is. The entry builders set it together with a ZIP64 block
    // in the local extra field, and the two must stay in step.
    bool hasZip64Sizes = false;
};

// Method 0 keeps the data unchanged, so both sizes equal the data length and the local header can
// state them at once. The other entry builders start from this one and overwrite the header
// fields, leaving the CRC and real sizes in place.
PlannedEntry storedEntry(const std::string& name, const std::string& text)
{
    PlannedEntry e;
    e.spec.name = bytesOf(name);
    e.data = bytesOf(text);
    e.crc = crc32Of(e.data);
    e.compressed = e.uncompressed = e.data.size();
    e.spec.crc = e.crc;
    e.spec.compressedField = e.spec.uncompressedField = static_cast<std::uint32_t>(e.data.size());
    return e;
}

// Joins entries into a complete archive: local records in order, then the central directory, then
// the end records. Descriptor bytes are copied after the data whatever they contain, which lets
// the damage cases plant other bytes there.
Bytes assemble(const std::vector<PlannedEntry>& entries, bool largeArchive)
{
    Bytes out;
    Bytes central;
    std::array<std::uint8_t, 2> lastVersion = {0, 0};
    for (const PlannedEntry& e : entries) {
        // Read before anything of this entry is appended, as it has to be the position of the
        // local header. For twoEntries() the offsets are 0 and 42.
        const std::uint64_t offset = out.size();
        const Bytes local = localHeader(e.spec);
        append(out, local);
        append(out, e.data);
        append(out, e.descriptor);
        // Given the same header bytes that went into the file, so that name, flags and method in
        // the directory match the local record by construction.
        append(central, makeCentralRecord(local, e.crc, e.compressed, e.uncompressed, e.hasZip64Sizes, offset,
            largeArchive));
        // After the loop this is the version of the last entry, which makeEndRecords uses in the
        // ZIP64 end record. With no entries it stays {0, 0}.
        lastVersion = e.spec.version;
    }
    // Has to be read before the directory is appended; afterwards the size of out would give the
    // directory's end.
    const std::uint64_t centralOffset = out.size();
    append(out, central);
    append(out, makeEndRecords(entries.size(), central.size(), centralOffset, lastVersion));
    return out;
}

// Models a writer that learns CRC and sizes only after the data: bit 3 is set, the header leaves
// them open and a descriptor after the data supplies them. The descriptor is 16 bytes long, or 24
// with ZIP64, where each size takes 8 bytes and not 4.
PlannedEntry streamedEntry(const std::string& name, const std::string& text, bool zip64)
{
    PlannedEntry e = storedEntry(name, text);
    e.spec.flags = 0x0008;
    e.spec.crc = 0;
    e.spec.compressedField = e.spec.uncompressedField = 0;
    Bytes d;
    // The format makes this signature optional. It is written here, and one damage case removes it
    // to check that the reader manages without.
    put32(d, 0x08074B50);
    put32(d, e.crc);
    if (zip64) {
        // Python's zipfile streaming a ZIP64 entry: markers in the header, zeros in its ZIP64 block.
        e.spec.version = {45, 0};
        e.spec.compressedField = e.spec.uncompressedField = 0xFFFFFFFF;
        e.spec.extra = zip64SizesBlock(0, 0);
        e.hasZip64Sizes = true;
        put64(d, e.compressed);
        put64(d, e.uncompressed);
    } else {
        put32(d, static_cast<std::uint32_t>(e.compressed));
        put32(d, static_cast<std::uint32_t>(e.uncompressed));
    }
    e.descriptor = d;
    return e;
}

// An entry whose header defers to its ZIP64 block although the sizes are small. The timestamp
// block stands in front of it, so a reader must walk the extra field to find the ZIP64 block and
// cannot expect it at the start.
PlannedEntry zip64SizesEntry(const std::string& name, const std::string& text)
{
    PlannedEntry e = storedEntry(name, text);
    e.spec.version = {45, 0};
    e.spec.compressedField = e.spec.uncompressedField = 0xFFFFFFFF;
    e.spec.extra = concat(kTimestampExtra, zip64SizesBlock(e.uncompressed, e.compressed));
    e.hasZip64Sizes = true;
    return e;
}

// One archive with the header styles that matter to the builders: a folder, a copied extra field,
// both descriptor widths, ZIP64 sizes known in advance and an empty file at the end.
std::vector<PlannedEntry> mixedEntries()
{
    std::vector<PlannedEntry> entries;
    PlannedEntry folder = storedEntry("docs/", "");
    entries.push_back(folder);
    PlannedEntry timed = storedEntry("docs/report.txt", "quarterly numbers\n");
    timed.spec.extra = kTimestampExtra;
    entries.push_back(timed);
    entries.push_back(streamedEntry("docs/streamed.txt", "written to a pipe\n", false));
    entries.push_back(streamedEntry("docs/streamed64.txt", "written to a pipe with ZIP64\n", true));
    entries.push_back(zip64SizesEntry("docs/zip64.txt", "sizes in the ZIP64 block\n"));
    entries.push_back(storedEntry("empty.txt", ""));
    return entries;
}

TEST(AssembledArchiveTest, IndependentReadersAcceptBothModes)
{
    // The same entries go through both forms of the central extra field, so a form that is right
    // byte by byte but unreadable in practice would show here.
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "large-archive mode" : "small-archive mode");
        const std::vector<PlannedEntry> entries = mixedEntries();
        const Bytes archive = assemble(entries, large);

        const ZipReadResult zip = readZipBytes(archive);
        ASSERT_TRUE(zip.ok()) << zip.error;
        ASSERT_EQ(zip.archive.entries.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ZipEntry& got = zip.archive.entries[i];
            EXPECT_EQ(got.name, entries[i].spec.name);
            EXPECT_EQ(got.crc32, entries[i].crc);
            EXPECT_EQ(got.compressedSize, entries[i].compressed);
            EXPECT_EQ(got.uncompressedSize, entries[i].uncompressed);
            // Expected as 0 for ordinary entries, 16 for the streamed one and 24 for its ZIP64
            // variant.
            EXPECT_EQ(got.descriptorSize, entries[i].descriptor.size());
            EXPECT_EQ(got.externalAttributes, 0x20U);
        }
        // ZIP64 sizes in single entries and large-archive mode do not by themselves call for ZIP64
        // end records; only the count, size and offset of the directory do, and these are small
        // here.
        EXPECT_FALSE(zip.archive.hasZip64EndRecord);

        TempFolder folder;
        const std::string path = folder.file("assembled.zip");
        ASSERT_TRUE(writeFileBytes(path, archive));
        const ToolResult python = pythonZipCheck(path);
        EXPECT_TRUE(python.ok()) << python.output;
        // The text of that entry is 25 bytes long. Finding 25 shows that Python took the size from
        // the ZIP64 block and not the marker from the 32-bit field.
        EXPECT_NE(python.output.find("docs/zip64.txt\t25\t"), std::string::npos) << python.output;
        // unzip and 7zz are extra judges: if one is not installed its check is left out and the
        // test goes on with the others.
        if (toolAvailable("unzip")) {
            const ToolResult unzip = unzipTest(path);
            EXPECT_TRUE(unzip.ok()) << unzip.output;
        }
        if (toolAvailable("7zz")) {
            const ToolResult seven = sevenZipTest(path);
            EXPECT_TRUE(seven.ok()) << seven.output;
        }
    }
}

TEST(AssembledArchiveTest, NamesReachTheCentralRecordAsBytes)
{
    // The bytes run from 0x80 to 0xFE and then start again at index 127, so there is no zero byte
    // or slash among them. UTF-8 text cannot begin with 0x80. A length of 256 has a low byte of 0,
    // so a name length kept in one byte would come out as 0.
    Bytes nonUtf8(256, 0);
    for (std::size_t i = 0; i < nonUtf8.size(); ++i)
        nonUtf8[i] = static_cast<std::uint8_t>(0x80 + i % 0x7F);
    // These names must come through byte for byte, with no decoding, cleaning or change of
    // slashes. In the last one the literal is split after \x7F because a following "b" would be
    // read as another hex digit.
    const std::vector<std::pair<const char*, Bytes>> names = {
        {"UTF-8 with flag bit 11", bytesOf("caf\xC3\xA9/na\xC3\xAFve.txt")},
        {"code page 437 bytes", bytesOf("M\x81ller\x94.txt")},
        {"256 bytes of non-UTF-8", nonUtf8},
        {"parent references and a backslash", bytesOf("../..\\evil/..\\x")},
        {"control characters", bytesOf("a\x01\x1F\x7F" "b")},
    };
    std::vector<PlannedEntry> entries;
    for (const auto& [label, name] : names) {
        PlannedEntry e = storedEntry("x", label);
        e.spec.name = name;
        // The flag follows from how the label begins, so rewording the first label would silently
        // drop bit 11 from its entry.
        if (std::string(label).find("UTF-8 with") == 0)
            e.spec.flags = 0x0800;
        entries.push_back(e);
    }
    const Bytes archive = assemble(entries, true);
    const ZipReadResult zip = readZipBytes(archive);
    ASSERT_TRUE(zip.ok()) << zip.error;
    ASSERT_EQ(zip.archive.entries.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].first);
        EXPECT_EQ(zip.archive.entries[i].name, names[i].second);
        EXPECT_EQ(zip.archive.entries[i].flags, entries[i].spec.flags);
    }
}

// Many empty stored entries: the count threshold of the end record, judged by Python and our reader.
TEST(AssembledArchiveTest, EntryCountAroundTheSixteenBitLimit)
{
    TempFolder folder;
    // 65535 is the last count that fits in the end record and 65536 the first that does not.
    for (std::size_t count : {std::size_t{65535}, std::size_t{65536}}) {
        SCOPED_TRACE(count);
        std::vector<PlannedEntry> entries;
        entries.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            entries.push_back(storedEntry("f" + std::to_string(i), ""));
        const Bytes archive = assemble(entries, false);
        const ZipReadResult zip = readZipBytes(archive);
        ASSERT_TRUE(zip.ok()) << zip.error;
        EXPECT_EQ(zip.archive.entries.size(), count);
        // Reads the same for both counts, once as the real number and once as the marker. The
        // ZIP64 end record checked next is what tells them apart.
        EXPECT_EQ(zip.archive.endEntriesTotal, 0xFFFF);
        EXPECT_EQ(zip.archive.hasZip64EndRecord, count == 65536);

        const std::string path = folder.file("many" + std::to_string(count) + ".zip");
        ASSERT_TRUE(writeFileBytes(path, archive));
        const ToolResult python = runPython(
            "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(len(z.infolist()), z.infolist()[-1].filename)\n",
            {path});
        EXPECT_TRUE(python.ok()) << python.output;
        // Python has to report the full count and also the last name, f65534 or f65535, which
        // shows that it walked the directory to its end.
        EXPECT_EQ(python.output, std::to_string(count) + " f" + std::to_string(count - 1) + "\n");
    }
}

TEST(AssembledArchiveTest, EmptyArchiveIsTheEndRecordAlone)
{
    // With no entry there is no version to pass on; {0, 0} leaves no trace because the ordinary
    // end record has no version field.
    const Bytes archive = makeEndRecords(0, 0, 0, {0, 0});
    EXPECT_EQ(archive, Bytes({0x50, 0x4B, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const ZipReadResult zip = readZipBytes(archive);
    ASSERT_TRUE(zip.ok()) << zip.error;
    EXPECT_TRUE(zip.archive.entries.empty());
    TempFolder folder;
    const std::string path = folder.file("empty.zip");
    ASSERT_TRUE(writeFileBytes(path, archive));
    const ToolResult python = runPython("import sys, zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))\n", {path});
    EXPECT_TRUE(python.ok()) << python.output;
    EXPECT_EQ(python.output, "0\n");
}

// A sparse file past 4 GiB: the second record starts beyond 0xFFFFFFFF, so its central record carries
// the offset in a ZIP64 block and the directory needs the ZIP64 end records.
TEST(AssembledArchiveTest, OffsetsPastFourGibInASparseFile)
{
    TempFolder folder;
    const std::string path = folder.file("big.zip");
    const std::uint64_t firstSize = 0xFFFFFFF0;  // fits the 32-bit fields; zeros, left as a hole

    PlannedEntry first;
    first.spec.name = bytesOf("hole.bin");
    first.spec.compressedField = first.spec.uncompressedField = static_cast<std::uint32_t>(firstSize);
    first.spec.crc = 0x12345678;  // not verified by the readers used here
    first.crc = first.spec.crc;
    first.compressed = first.uncompressed = firstSize;
    PlannedEntry second = storedEntry("after.txt", "beyond four gigabytes\n");

    const Bytes firstLocal = localHeader(first.spec);
    const Bytes secondLocal = localHeader(second.spec);
    // 38 header bytes plus 4,294,967,280 give 4,294,967,318, just past the 32-bit limit, while the
    // first entry's size still fits its field.
    const std::uint64_t secondOffset = firstLocal.size() + firstSize;
    ASSERT_GE(secondOffset, 0xFFFFFFFFULL);
    // Gathers whatever follows the hole in one buffer: the second record first, then the directory
    // and the end records. The directory offset is computed before those are appended, as it
    // depends on the length of the second record alone.
    Bytes tail = concat(secondLocal, second.data);
    const std::uint64_t centralOffset = secondOffset + tail.size();
    Bytes central = makeCentralRecord(firstLocal, first.crc, firstSize, firstSize, false, 0, true);
    const Bytes secondCentral
        = makeCentralRecord(secondLocal, second.crc, second.compressed, second.uncompressed, false, secondOffset, true);
    append(central, secondCentral);
    append(tail, central);
    append(tail, makeEndRecords(2, central.size(), centralOffset, {20, 0}));

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Two positioned writes, at the start and past 4 GiB. The range between is never written and
    // reads back as zeros, so the file takes little space where sparse files are supported. A
    // short write counts as failure too.
    const bool written = ::pwrite(fd, firstLocal.data(), firstLocal.size(), 0) == static_cast<ssize_t>(firstLocal.size())
        && ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(secondOffset)) == static_cast<ssize_t>(tail.size());
    ::close(fd);
    // Skips and does not fail, since a file system that refuses such a file says nothing about the
    // builders. The descriptor is already closed at this point.
    if (!written)
        GTEST_SKIP() << "the temporary folder cannot hold a sparse file past 4 GiB";

    const ZipReadResult zip = readZipFile(path);
    ASSERT_TRUE(zip.ok()) << zip.error;
    ASSERT_EQ(zip.archive.entries.size(), 2U);
    EXPECT_TRUE(zip.archive.hasZip64EndRecord);
    // The resolved offset is the true one, whereas the raw 32-bit field checked next holds only
    // the marker, so the value must have come from the ZIP64 block.
    EXPECT_EQ(zip.archive.entries[1].localHeaderOffset, secondOffset);
    EXPECT_EQ(zip.archive.entries[1].centralOffsetField, 0xFFFFFFFFU);
    EXPECT_EQ(zip.archive.endCentralOffset, 0xFFFFFFFFU);
    EXPECT_EQ(zip.archive.centralOffset, centralOffset);

    // Reads only after.txt, because zipfile checks the CRC of what it reads and hole.bin carries
    // an invented one.
    const ToolResult python = runPython(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename, i.header_offset, i.file_size)
print(z.read('after.txt').decode(), end='')
)", {path});
    EXPECT_TRUE(python.ok()) << python.output;
    EXPECT_EQ(python.output, "hole.bin 0 4294967280\nafter.txt " + std::to_string(secondOffset)
        + " 22\nbeyond four gigabytes\n");
}

// ---------------------------------------------------------------------------------------------------
// The strict reader itself

// Archives from real writers are accepted, and what the reader returns matches Python's own listing.
TEST(ZipReaderTest, AgreesWithPythonOnArchivesFromRealWriters)
{
    REQUIRE_TOOL("zip");
    TempFolder folder;
    // Makes the source files and three archives. Pipe offers write and flush but no tell or seek,
    // which makes zipfile treat the output as a stream and put descriptors after the data.
    const ToolResult made = runPython(R"(
import os, sys, zipfile, random
root = sys.argv[1]
os.makedirs(os.path.join(root, 'src', 'a', 'b'))
random.seed(7)
for name, size in (('a/b/f', 3), ('a/g.txt', 5000), ('a/rand.bin', 70000)):
    with open(os.path.join(root, 'src', name), 'wb') as f:
        f.write(bytes(random.getrandbits(8) for _ in range(size)) if name.endswith('.bin') else b'text ' * size)
with zipfile.ZipFile(os.path.join(root, 'py.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.write(os.path.join(root, 'src', 'a', 'g.txt'), 'a/g.txt')
    z.writestr('stored.txt', b'plain', compress_type=zipfile.ZIP_STORED)
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
for name, force in (('stream.zip', False), ('stream64.zip', True)):
    with open(os.path.join(root, name), 'wb') as raw:
        with zipfile.ZipFile(Pipe(raw), 'w', zipfile.ZIP_DEFLATED) as z:
            with z.open('s1.txt', 'w', force_zip64=force) as w:
                w.write(b'streamed ' * 400)
            with z.open('s2.bin', 'w', force_zip64=force) as w:
                w.write(os.urandom(3000))
)", {folder.path()});
    ASSERT_TRUE(made.ok()) << made.output;
    ToolOptions inSrc;
    // zip runs inside src so that the stored names begin with "a/", and "../" puts its archives
    // beside those from Python.
    inSrc.workingFolder = folder.file("src");
    ASSERT_TRUE(runTool({"zip", "-q", "-r", "../info.zip", "a"}, inSrc).ok());
    // -fz makes zip use ZIP64 fields even for these small files.
    ASSERT_TRUE(runTool({"zip", "-q", "-r", "-fz", "../info64.zip", "a"}, inSrc).ok());

    for (const char* name : {"py.zip", "stream.zip", "stream64.zip", "info.zip", "info64.zip"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        const ZipReadResult zip = readZipFile(path);
        ASSERT_TRUE(zip.ok()) << zip.error;
        // Builds the same text that the Python script below prints, line by line, so one
        // comparison covers names, offsets, sizes, CRC, flags and methods, and the order of
        // entries too. Only the CRC is in hex; the stream has to return to decimal before the
        // flags.
        std::ostringstream ours;
        for (const ZipEntry& e : zip.archive.entries)
            ours << e.nameText() << ' ' << e.localHeaderOffset << ' ' << e.compressedSize << ' ' << e.uncompressedSize
                 << ' ' << std::hex << e.crc32 << std::dec << ' ' << e.flags << ' ' << e.method << '\n';
        const ToolResult python = runPython(R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, i.header_offset, i.compress_size, i.file_size, '%x' % i.CRC, i.flag_bits, i.compress_type)
)", {path});
        ASSERT_TRUE(python.ok()) << python.output;
        EXPECT_EQ(ours.str(), python.output);
        // Only the streamed archives have descriptors. The forced ZIP64 one uses 8-byte sizes: 4 +
        // 4 + 8 + 8 = 24 bytes against 4 + 4 + 4 + 4 = 16.
        if (std::string(name).rfind("stream", 0) == 0) {
            for (const ZipEntry& e : zip.archive.entries)
                EXPECT_EQ(e.descriptorSize, std::string(name) == "stream64.zip" ? 24U : 16U) << e.nameText();
        }
    }
}

struct DamageCase {
    const char* name;
    // A function and not ready bytes, so each archive is built when its own test runs and not
    // while the cases are being registered.
    std::function<Bytes()> archive;
    // A piece of the reader's message. It ties a row to the check that must catch it, so rewording
    // a message in the reader means updating the rows here.
    std::string errorPart;  // empty: the archive is accepted
    ZipReadOptions options = {};
};

std::ostream& operator<<(std::ostream& out, const DamageCase& row) { return out << row.name; }

// Small-archive mode with empty local extra fields gives central records without any, which is
// what the offsets below count on.
Bytes twoEntries() { return assemble({storedEntry("one.txt", "first"), storedEntry("two.txt", "second")}, false); }

// Offsets of the pieces of twoEntries(): records of 42 and 43 bytes, central records of 53 each.
constexpr std::size_t kSecondRecord = 30 + 7 + 5;
// 42 + 43 = 85. Changing a name or text in twoEntries() moves this and the positions after it.
constexpr std::size_t kCentral = kSecondRecord + 30 + 7 + 6;
// 85 + 53 = 138. The damage cases add field positions to this: 8 for flags, 10 for the method, 16
// for the CRC, 42 for the offset and 46 for the name.
constexpr std::size_t kSecondCentral = kCentral + 46 + 7;
// 138 + 53 = 191; the 22-byte end record brings the archive to 213 bytes.
constexpr std::size_t kEnd = kSecondCentral + 46 + 7;

// ZIP64 end record, locator and end record with markers, written from the public format.
Bytes zip64EndRecords(std::uint64_t entries, std::uint64_t centralSize, std::uint64_t centralOffset)
{
    Bytes b;
    put32(b, 0x06064B50);
    put64(b, 44);
    put16(b, 45);
    put16(b, 45);
    put32(b, 0);
    put32(b, 0);
    put64(b, entries);
    put64(b, entries);
    put64(b, centralSize);
    put64(b, centralOffset);
    put32(b, 0x07064B50);
    put32(b, 0);
    // The position of the ZIP64 end record, directly after the directory: 42 + 53 = 95 in the
    // cases that use this helper.
    put64(b, centralOffset + centralSize);
    put32(b, 1);
    put32(b, 0x06054B50);
    put32(b, 0);
    // Count, size and offset are all markers here, whereas makeEndRecords marks only what does not
    // fit. A reader has to take every one of them from the ZIP64 record.
    put16(b, 0xFFFF);
    put16(b, 0xFFFF);
    put32(b, 0xFFFFFFFF);
    put32(b, 0xFFFFFFFF);
    put16(b, 0);
    return b;
}

// Rows that expect an error start from an archive the reader would accept and disturb one aspect
// of it, so the message can be traced to that change. Rows with an empty message mark the other
// side: variants and relaxed options that must still be accepted.
std::vector<DamageCase> damageCases()
{
    return {
        {"the intact archive", [] { return twoEntries(); }, ""},
        {"no end record", [] { Bytes b = twoEntries(); b.resize(b.size() - 1); return b; }, "no end of central directory"},
        {"end record counts one entry too many",
            [] { Bytes b = twoEntries(); b[kEnd + 8] = 3; b[kEnd + 10] = 3; return b; }, "central directory ends inside"},
        {"entries on disk differ from total",
            [] { Bytes b = twoEntries(); b[kEnd + 8] = 1; return b; }, "differ from total"},
        {"central directory size one short",
            [] { Bytes b = twoEntries(); b[kEnd + 12] -= 1; return b; }, "does not end where the end record starts"},
        {"central name differs from the local name",
            [] { Bytes b = twoEntries(); b[kSecondCentral + 46] = 'T'; return b; }, "differs from the central record"},
        {"central flags differ", [] { Bytes b = twoEntries(); b[kSecondCentral + 8] = 0x08; return b; }, "flags 0x0"},
        {"central method differs", [] { Bytes b = twoEntries(); b[kSecondCentral + 10] = 8; return b; }, "method 0"},
        {"central CRC-32 differs", [] { Bytes b = twoEntries(); b[kSecondCentral + 16] ^= 1; return b; }, "CRC-32"},
        {"central offset one byte off", [] { Bytes b = twoEntries(); b[kSecondCentral + 42] += 1; return b; },
            "signature"},
        {"both central records point at the first record",
            [] {
                // Same name, same header: only the layout can tell.
                Bytes same = assemble({storedEntry("one.txt", "first"), storedEntry("one.txt", "first")}, false);
                // Both records are 42 bytes long here, so the directory starts at 84 and its
                // second record at 84 + 53 = 137, one less than kSecondCentral.
                const std::size_t secondCentral = kSecondRecord * 2 + 46 + 7;
                // The offset was 42, held entirely in the low byte, so clearing this one byte
                // makes it 0.
                same[secondCentral + 42] = 0;
                return same;
            },
            "overlaps"},
        {"junk between the records",
            [] {
                std::vector<PlannedEntry> e = {storedEntry("one.txt", "first"), storedEntry("two.txt", "second")};
                e[0].descriptor = bytesOf("junk");  // not a descriptor: bytes after the data
                return assemble(e, false);
            },
            "leaves a gap"},
        {"junk between the records, layout check off",
            [] {
                std::vector<PlannedEntry> e = {storedEntry("one.txt", "first"), storedEntry("two.txt", "second")};
                e[0].descriptor = bytesOf("junk");
                return assemble(e, false);
            },
            "", ZipReadOptions{.requireContiguousRecords = false}},
        {"flag bit 3 without its descriptor",
            [] {
                std::vector<PlannedEntry> e = {streamedEntry("one.txt", "first", false), storedEntry("two.txt", "second")};
                e[0].descriptor.clear();
                return assemble(e, false);
            },
            "no data descriptor"},
        {"flag bit 3 without its descriptor, descriptors optional",
            [] {
                std::vector<PlannedEntry> e = {streamedEntry("one.txt", "first", false), storedEntry("two.txt", "second")};
                e[0].descriptor.clear();
                return assemble(e, false);
            },
            "", ZipReadOptions{.requireDataDescriptors = false}},
        {"descriptor without a signature is accepted",
            [] {
                std::vector<PlannedEntry> e = {streamedEntry("one.txt", "first", false), storedEntry("two.txt", "second")};
                // Drops the 4 signature bytes and leaves CRC and sizes, 12 bytes, the other form
                // the format allows.
                e[0].descriptor.erase(e[0].descriptor.begin(), e[0].descriptor.begin() + 4);
                return assemble(e, false);
            },
            ""},
        {"descriptor with a wrong size",
            [] {
                std::vector<PlannedEntry> e = {streamedEntry("one.txt", "first", false), storedEntry("two.txt", "second")};
                // Byte 8 is the low byte of the compressed size, after the signature and the CRC,
                // so 5 turns into 6.
                e[0].descriptor[8] += 1;
                return assemble(e, false);
            },
            "no data descriptor"},
        {"gap after the last record",
            [] {
                std::vector<PlannedEntry> e = {storedEntry("one.txt", "first"), storedEntry("two.txt", "second")};
                // One byte after the last record pushes the directory back by one. assemble counts
                // it in the directory offset, so the end record stays consistent and only the gap
                // is left to notice.
                e[1].descriptor = bytesOf("x");
                return assemble(e, false);
            },
            "the last record ends at"},
        {"stored entry whose sizes disagree",
            [] {
                PlannedEntry e = storedEntry("one.txt", "first");
                // Changed both here and in the local header, so the two records agree on 6. What
                // remains is a stored entry with 5 bytes of data that claims to unpack to 6.
                e.uncompressed = 6;
                e.spec.uncompressedField = 6;
                return assemble({e}, false);
            },
            "stored entry"},
        {"ZIP64 block missing the uncompressed size",
            [] {
                Bytes b = twoEntries();
                // Mark the second record's uncompressed size without giving a block for it.
                b[kSecondCentral + 24] = b[kSecondCentral + 25] = b[kSecondCentral + 26] = b[kSecondCentral + 27] = 0xFF;
                return b;
            },
            "sizes"},
        {"ZIP64 block shorter than its markers",
            [] {
                PlannedEntry e = zip64SizesEntry("one.txt", "first");
                Bytes b = assemble({e}, false);
                // central record at 30 + 7 + m + 5; its ZIP64 block's size field sits 4 bytes before the
                // last 8 bytes of the 48-byte extra field: claim 8 bytes but mark the compressed size too.
                const std::size_t central = 30 + 7 + e.spec.extra.size() + 5;
                b[central + 20] = b[central + 21] = b[central + 22] = b[central + 23] = 0xFF;
                return b;
            },
            "ends before its compressed size"},
        {"ZIP64 end records with markers are followed",
            [] {
                Bytes b = assemble({storedEntry("one.txt", "first")}, false);
                // Cuts off the ordinary end record so that the ZIP64 set can take its place. What
                // is left is one record of 42 bytes and a directory of 53, the numbers passed on
                // the next line.
                b.resize(b.size() - 22);
                append(b, zip64EndRecords(1, 53, 42));
                return b;
            },
            ""},
        {"locator pointing past the file",
            [] {
                Bytes b = assemble({storedEntry("one.txt", "first")}, false);
                b.resize(b.size() - 22);
                append(b, zip64EndRecords(1, 53, 42));
                // Counts back over the end record (22) and the locator (20), then 8 bytes in, to
                // the low byte of the locator's offset. It changes from 95 to 238, and the file is
                // only 193 bytes long.
                b[b.size() - 22 - 20 + 8] = 0xEE;
                return b;
            },
            "lies outside the file"},
        {"ZIP64 end record disagreeing with the end record",
            [] {
                Bytes b = assemble({storedEntry("one.txt", "first")}, false);
                Bytes records = zip64EndRecords(2, 53, 42);
                records[76 + 8] = records[76 + 10] = 1;  // the end record says 1, the ZIP64 counts 2
                b.resize(b.size() - 22);
                append(b, records);
                return b;
            },
            "entries, the ZIP64 end record"},
    };
}

class ZipReaderDamageTest : public testing::TestWithParam<DamageCase> {};

TEST_P(ZipReaderDamageTest, ReportsTheFault)
{
    const DamageCase& row = GetParam();
    const ZipReadResult zip = readZipBytes(row.archive(), row.options);
    // Has to be handled apart, because searching for an empty text succeeds in any message and
    // would prove nothing about acceptance.
    if (row.errorPart.empty()) {
        EXPECT_TRUE(zip.ok()) << zip.error;
    } else {
        EXPECT_FALSE(zip.ok());
        EXPECT_NE(zip.error.find(row.errorPart), std::string::npos) << zip.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, ZipReaderDamageTest, testing::ValuesIn(damageCases()));

} // namespace
