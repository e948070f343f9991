/*
 * Builds whole, damaged and odd ZIP archives, writes each to a temporary folder, runs the
 * single-file scan on it and compares the recovered table with the names, sizes and CRC-32 values
 * expected. The header fixtures are one shared table of cases that feeds two parametrised tests:
 * one checks the table the scan produces, the other walks the same file again and checks that the
 * scan's record replays to the same result. Further tests cover window edges, unusable sources,
 * progress, stopping and very long archives. The last group takes archives written by zip or
 * Python, partly damaged afterwards, and mostly uses Python's own listing as the reference.
 * Comparisons are by position, so the order of the recovered entries counts as much as their
 * values.
 */
#include "scan/single_scan.h"

#include "platform/file.h"
#include "scan/archive_window.h"
#include "scan/entry_walker.h"
#include "scan/scan_replay.h"
#include "tests/support/engine_runs.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Takes the low 8 bits of one generator draw per byte. The C++ standard fixes the sequence of
// mt19937 for a given seed, so the same size and seed give the same bytes on each run and
// platform, and a failure can be reproduced.
Bytes randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Random bytes in which no "PK" pair occurs, so that junk never looks like a record.
Bytes junkBytes(std::size_t size, unsigned seed)
{
    Bytes bytes = randomBytes(size, seed);
    // Writing the condition as i + 1 < size keeps size 0 from wrapping round. Turning the 'K' into
    // 'k' breaks the pair and cannot form a new one with the byte after it.
    for (std::size_t i = 0; i + 1 < size; ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K')
            bytes[i + 1] = 'k';
    // A trailing 'P' would form a pair with a 'K' placed directly after the junk, which this
    // function cannot see, so the last byte is settled here whatever the caller appends.
    if (!bytes.empty() && bytes.back() == 'P')
        bytes.back() = 'p';
    return bytes;
}

// Sets just the name and the data and leaves the other fields at their defaults. The cases below
// then override single header fields to produce exactly one kind of damage.
FixtureEntry stored(const std::string& name, const Bytes& data)
{
    FixtureEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

// Starts from a stored entry and sets two independent things: the streamed mark, and the form of
// the descriptor behind the data. Cases that need a streamed entry with no descriptor call this
// and then set the form to None.
FixtureEntry streamed(const std::string& name, const Bytes& data, DescriptorForm form = DescriptorForm::Short16)
{
    FixtureEntry entry = stored(name, data);
    entry.descriptor = form;
    entry.streamed = true;
    return entry;
}

// The part of a recovered entry that the tests compare. Offsets, dates and methods are not in it,
// so a difference there does not fail a comparison made through this type.
struct Expected {
    std::string name;
    std::uint64_t uncompressedSize;
    std::uint64_t compressedSize;
    std::uint32_t crc32;
};

// GoogleTest prints mismatching tables with this. The closing std::dec matters because std::hex
// stays set on the stream: without it, the sizes of the next entry in the same vector would come
// out in hexadecimal.
std::ostream& operator<<(std::ostream& out, const Expected& entry)
{
    return out << '"' << entry.name << "\" u=" << entry.uncompressedSize << " c=" << entry.compressedSize
               << " crc=" << std::hex << entry.crc32 << std::dec;
}

// Uses the data's length for both sizes, so it fits entries stored without compression, and
// folders with empty data. The CRC-32 is computed from the plain data, so a fixture with a
// falsified header CRC-32 still expects the true one.
Expected expect(const std::string& name, const Bytes& data)
{
    return {name, data.size(), data.size(), crc32Of(data)};
}

// Keeps the order of the table and drops no row, so comparing the result with a list also catches
// entries that are swapped, repeated or surplus.
std::vector<Expected> asExpected(const std::vector<RecoveredEntry>& entries)
{
    std::vector<Expected> result;
    for (const RecoveredEntry& entry : entries)
        result.push_back({entry.name, entry.uncompressedSize, entry.compressedSize, entry.crc32});
    return result;
}

// Comparing two vectors of Expected uses this for each pair of elements once their lengths agree.
bool operator==(const Expected& a, const Expected& b)
{
    return a.name == b.name && a.uncompressedSize == b.uncompressedSize && a.compressedSize == b.compressedSize
        && a.crc32 == b.crc32;
}

// 13 bytes long, which the offsets and sizes worked out in the cases below depend on. Both
// constants are defined ahead of fixtureCases(), which copies values derived from them when it is
// first called.
const Bytes kHello = bytesOf("hello, world\n");
// Unlike the output of junkBytes, these 300 bytes are not screened for "PK" pairs. The fixed seed
// settles what they hold, so another seed would change the data under many cases at once.
const Bytes kData = randomBytes(300, 11);

// One archive and the table it must give. The builder is a function, so the archive is made when a
// test runs rather than when the table is set up. The name also becomes the test's name with other
// characters turned into underscores, so two rows must still differ after that replacement.
struct FixtureCase {
    const char* name;
    std::function<Bytes()> build;
    std::vector<Expected> expected;
};

// Gives GoogleTest a readable form of the parameter; without it, it would fall back to dumping the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const FixtureCase& row)
{
    return out << row.name;
}

// Writes the entries in the given order. With withDirectory false the archive ends after the last
// entry, so the scan has no central record to lean on; several cases come in pairs that differ
// only in this flag and expect different tables.
Bytes archiveOf(std::initializer_list<FixtureEntry> entries, bool withDirectory = true)
{
    FixtureWriter writer;
    for (const FixtureEntry& entry : entries)
        writer.add(entry);
    if (withDirectory)
        writer.finish();
    return writer.bytes();
}

// Fills both 32-bit size fields with 0xFFFFFFFF, which in the ZIP format says that the real sizes
// stand in a ZIP64 extra block. The caller must see to it that the extra field holds such a block,
// either in the argument or appended afterwards.
FixtureEntry withZip64Extra(FixtureEntry entry, Bytes extra)
{
    entry.headerCompressedSize = 0xFFFFFFFF;
    entry.headerUncompressedSize = 0xFFFFFFFF;
    entry.extraBefore = std::move(extra);
    return entry;
}

// Cuts the 4-byte id and length off a sizes-only block, appends an 8-byte offset of zero and wraps
// the result again under id 1. The block data grows from two 8-byte values to three, 24 bytes, so
// a reader that insists on a block of exactly two sizes would miss it.
Bytes sizesThenOffset(std::uint64_t size)
{
    Bytes block = zip64SizesBlock(size, size);
    Bytes data(block.begin() + 4, block.end());
    data.insert(data.end(), 8, 0);
    return extraBlock(1, data);
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid for both tests that use it. Rows that look alike usually mark the two sides of one rule,
// so change them together.
const std::vector<FixtureCase>& fixtureCases()
{
    static const std::vector<FixtureCase> cases = {
        {"name of 256 bytes is accepted",
            [] { return archiveOf({stored(std::string(256, 'n'), kHello)}); },
            {expect(std::string(256, 'n'), kHello)}},
        {"name of 257 bytes in a header no archiver writes (unknown method) is skipped, the search goes on",
            [] {
                // The name is one byte past the 256 accepted in the case above. Length alone does
                // not reject it, since a later case accepts 257 bytes in an ordinary header; here
                // the unknown method adds the second doubt.
                FixtureEntry odd = stored(std::string(257, 'n'), kHello);
                odd.method = 77;
                return archiveOf({odd, stored("after.txt", kData)}, false);
            },
            {expect("after.txt", kData)}},
        {"name of 257 bytes in a header with an invalid DOS date is skipped",
            [] {
                // The other doubt about a 257-byte name: the method is ordinary but the date
                // cannot exist. In 0x5A00 the low nine bits are zero, so the month is 0 as well as
                // the day, while the year bits give 45, that is 2025.
                FixtureEntry odd = stored(std::string(257, 'n'), kHello);
                odd.dosDate = 0x5A00;  // day 0
                return archiveOf({odd, stored("after.txt", kData)}, false);
            },
            {expect("after.txt", kData)}},
        {"name of 300 bytes with a control byte is skipped",
            [] {
                // 150 + 1 + 149 makes 300 bytes, with the control byte in the middle, so that
                // looking only at the start or the end of the name would not find it.
                return archiveOf({stored(std::string(150, 'n') + '\x01' + std::string(149, 'n'), kHello),
                    stored("after.txt", kData)}, false);
            },
            {expect("after.txt", kData)}},
        {"names of 257 and 65535 bytes in headers an archiver wrote are accepted",
            [] {
                // 65535 is the largest length the 16-bit name field can hold, so this covers the
                // top of the range as well as the first value past 256.
                return archiveOf({stored(std::string(257, 'n'), kHello), stored(std::string(65535, 'm'), kData)}, false);
            },
            {expect(std::string(257, 'n'), kHello), expect(std::string(65535, 'm'), kData)}},
        {"damaged name length skips only that header",
            [] {
                // The true length is 9, and 0x4009 is 9 with one high bit set, 16393. The whole
                // archive is only 392 bytes, so the name would run far past its end. The search
                // has to go on inside the rejected record to reach second.txt.
                FixtureEntry damaged = stored("first.txt", kData);
                damaged.nameLengthField = 0x4009;
                // Without a directory: a central record placed there would give the length back.
                return archiveOf({damaged, stored("second.txt", kHello)}, false);
            },
            {expect("second.txt", kHello)}},
        {"name length 0 is skipped",
            [] {
                // The name's one byte is still in the file, but the header says there is none.
                // Nothing else can supply the length, as this archive has no directory.
                FixtureEntry damaged = stored("x", kData);
                damaged.nameLengthField = 0;
                return archiveOf({damaged, stored("second.txt", kHello)}, false);
            },
            {expect("second.txt", kHello)}},
        {"data ending exactly at the end of the file is whole",
            [] { return archiveOf({stored("first.bin", kData), stored("last.txt", kHello)}, false); },
            {expect("first.bin", kData), expect("last.txt", kHello)}},
        {"data one byte past the end of the file is rejected",
            [] {
                // The header claims 14 bytes where 13 are left. The entry has to be last and the
                // directory absent, or the extra byte would be found in whatever follows. Together
                // with the case above this fixes the limit to the byte.
                FixtureEntry cut = stored("last.txt", kHello);
                cut.headerCompressedSize = static_cast<std::uint32_t>(kHello.size() + 1);
                return archiveOf({stored("first.bin", kData), cut}, false);
            },
            {expect("first.bin", kData)}},
        {"ZIP64 block alone, extra field of 20 bytes",
            [] {
                // Here the writer itself adds the ZIP64 block, whereas the next two cases assemble
                // the extra field by hand.
                FixtureEntry entry = stored("z.bin", kData);
                entry.zip64 = true;
                return archiveOf({entry});
            },
            {expect("z.bin", kData)}},
        {"ZIP64 block holding an offset too, extra field of 24 bytes",
            [] { return archiveOf({withZip64Extra(stored("z.bin", kData), sizesThenOffset(kData.size()))}); },
            {expect("z.bin", kData)}},
        {"ZIP64 block among a time and a Unix block, extra field of 48 bytes",
            [] {
                // The three blocks take 4 + 9, 4 + 16 and 4 + 11 bytes, 48 together, with the
                // ZIP64 block in the middle. It can only be found by stepping from block to block
                // by their lengths, not at a fixed place or by the size of the whole field.
                FixtureEntry entry = withZip64Extra(stored("z.bin", kData), extraBlock(0x5455, Bytes(9, 1)));
                Bytes zip64 = zip64SizesBlock(kData.size(), kData.size());
                entry.extraBefore.insert(entry.extraBefore.end(), zip64.begin(), zip64.end());
                entry.extraAfter = extraBlock(0x7875, Bytes(11, 2));
                return archiveOf({entry});
            },
            {expect("z.bin", kData)}},
        {"streamed entry takes CRC-32 and sizes from its descriptor",
            [] { return archiveOf({streamed("s.bin", kData), stored("next.txt", kHello)}); },
            {expect("s.bin", kData), expect("next.txt", kHello)}},
        {"streamed ZIP64 entry reads its 24-byte descriptor",
            [] {
                // The 24 bytes are a 4-byte signature, a 4-byte CRC-32 and two 8-byte sizes. The
                // ZIP64 mark is set along with the form so that the header and the descriptor
                // agree on the width of the sizes.
                FixtureEntry entry = streamed("s64.bin", kData, DescriptorForm::Zip64_24);
                entry.zip64 = true;
                return archiveOf({entry, stored("next.txt", kHello)});
            },
            {expect("s64.bin", kData), expect("next.txt", kHello)}},
        {"streamed entry without its descriptor is dropped, the next header found",
            [] {
                // Neither a descriptor nor a central record gives the extent of this entry, so it
                // cannot be reported with confirmed sizes. What matters besides is that the failed
                // search does not swallow next.txt.
                FixtureEntry entry = streamed("lost.bin", kData);
                entry.descriptor = DescriptorForm::None;
                return archiveOf({entry, stored("next.txt", kHello)}, false);
            },
            {expect("next.txt", kHello)}},
        {"streamed entry without its descriptor is delimited by its central record",
            [] {
                // The same entry as in the case before, but with a directory: the central record
                // holds the sizes and the CRC-32 that the missing descriptor would have given.
                FixtureEntry entry = streamed("kept.bin", kData);
                entry.descriptor = DescriptorForm::None;
                return archiveOf({entry, stored("next.txt", kHello)});
            },
            {expect("kept.bin", kData), expect("next.txt", kHello)}},
        {"streamed entry without a descriptor anywhere before the end",
            [] {
                // The entry stands last this time, so the search for its end runs into the end of
                // the file instead of another header. The entry found earlier must survive that.
                FixtureEntry entry = streamed("lost.bin", kData);
                entry.descriptor = DescriptorForm::None;
                return archiveOf({stored("first.txt", kHello), entry}, false);
            },
            {expect("first.txt", kHello)}},
        {"false PK 7 8 inside the stored data is passed over",
            [] {
                // The signature is put at offset 100 of the data, so a search meets it before the
                // real descriptor. Stopping at the signature alone would end the entry after 100
                // bytes.
                Bytes data = kData;
                Bytes fake = bytesOf("PK\x07\x08\x01\x02\x03\x04\xff\xff\x00\x00\x10\x00\x00\x00");
                data.insert(data.begin() + 100, fake.begin(), fake.end());
                return archiveOf({streamed("inner.zip", data), stored("next.txt", kHello)});
            },
            {expect("inner.zip",
                 [] {
                     // Repeats the insertion made by the builder, because the expected size and
                     // CRC-32 cover the inserted bytes too. The two places must stay identical.
                     Bytes data = kData;
                     Bytes fake = bytesOf("PK\x07\x08\x01\x02\x03\x04\xff\xff\x00\x00\x10\x00\x00\x00");
                     data.insert(data.begin() + 100, fake.begin(), fake.end());
                     return data;
                 }()),
                expect("next.txt", kHello)}},
        {"descriptor whose compressed size does not match is not the entry's",
            [] {
                // The descriptor says 1300 bytes although it stands 300 bytes behind the start of
                // the data. With no directory to settle the conflict, the entry is left out.
                FixtureEntry entry = streamed("bad.bin", kData);
                entry.descriptorCompressedSize = kData.size() + 1000;
                return archiveOf({entry, stored("next.txt", kHello)}, false);
            },
            {expect("next.txt", kHello)}},
        {"a descriptor with a damaged size is passed by the central record that vouches for the entry",
            [] {
                // Same damage as in the case before, now with a directory. The two cases together
                // show that the central record alone makes the difference between dropping and
                // keeping the entry.
                FixtureEntry entry = streamed("vouched.bin", kData);
                entry.descriptorCompressedSize = kData.size() + 1000;
                return archiveOf({entry, stored("next.txt", kHello)});
            },
            {expect("vouched.bin", kData), expect("next.txt", kHello)}},
        {"lost file named after its last part; parentless folder left out",
            [] {
                // No entry for docs/ is written. Both files therefore move to the lost folder
                // under their last name part, and docs/sub/ gives no row of its own. The next two
                // cases narrow the rule down: it is the topmost folder that must have been found,
                // not the one directly above the file.
                return archiveOf({stored("docs/readme.txt", kHello), stored("docs/sub/", {}),
                    stored("docs/sub/deep.txt", kData)});
            },
            {expect("#Lost Files/readme.txt", kHello), expect("#Lost Files/deep.txt", kData)}},
        {"a/b/c.txt keeps its name when a/ was found, even without a/b/",
            [] { return archiveOf({stored("a/", {}), stored("a/b/c.txt", kHello)}); },
            {expect("a/", {}), expect("a/b/c.txt", kHello)}},
        {"a/b/c.txt is lost when a/ is missing, even with a/b/",
            [] { return archiveOf({stored("a/b/", {}), stored("a/b/c.txt", kHello)}); },
            {expect("#Lost Files/c.txt", kHello)}},
        {"junk before and between entries",
            [] {
                // After the plain junk come an end-record signature and the first three bytes of a
                // local one, directly in front of the real header. The scan thus sees "PK\3"
                // followed by "PK\3\4" and must not step over the real signature when the partial
                // one fails.
                FixtureWriter writer;
                writer.addJunk(junkBytes(5000, 3));
                writer.addJunk(bytesOf("PK\x05\x06PK\x03"));
                writer.add(stored("one.txt", kHello));
                writer.addJunk(junkBytes(777, 4));
                writer.add(stored("two.bin", kData));
                writer.finish();
                return writer.bytes();
            },
            {expect("one.txt", kHello), expect("two.bin", kData)}},
        {"descriptors without a signature: in front of the next header and at the end of the file",
            [] {
                // Removing the signatures leaves descriptors of 12 bytes: the CRC-32 and two
                // 4-byte sizes. The first then ends right at the next header and the second at the
                // end of the file, the two places where the scan can look for one without a mark.
                Bytes bytes = archiveOf({streamed("one.bin", kData), streamed("two.txt", kHello)}, false);
                // Both "PK\7\8" go, the later first so that the earlier offset stays right.
                for (std::size_t round = 0; round < 2; ++round) {
                    // Searches afresh from the back in each round, so the second round finds the
                    // descriptor of the first entry. It relies on a signature being present both
                    // times, since the result is used without a check.
                    const Bytes signature = bytesOf(std::string("PK\x07\x08", 4));
                    auto at = std::find_end(bytes.begin(), bytes.end(), signature.begin(), signature.end());
                    bytes.erase(at, at + 4);
                }
                return bytes;
            },
            {expect("one.bin", kData), expect("two.txt", kHello)}},
        {"a chance PK\\3\\4 in a streamed entry's data ends nothing",
            [] {
                // The 40 'x' bytes fill out the rest of a 30-byte header, so the look-alike is
                // complete but absurd: its name length reads 0x7878, or 30840, in a file of well
                // under a thousand bytes.
                Bytes data = kData;
                const std::string chance = std::string("PK\x03\x04", 4) + std::string(40, 'x');
                data.insert(data.begin() + 100, chance.begin(), chance.end());
                return archiveOf({streamed("chance.bin", data), stored("next.txt", kHello)}, false);
            },
            {expect("chance.bin", [] {
                // Builds the same altered data as the case's builder, for the expected size and
                // CRC-32; a change to one needs the same change in the other.
                Bytes data = kData;
                const std::string chance = std::string("PK\x03\x04", 4) + std::string(40, 'x');
                data.insert(data.begin() + 100, chance.begin(), chance.end());
                return data;
            }()), expect("next.txt", kHello)}},
        {"a local CRC-32 the central record and the data disagree with: the record's value is taken",
            [] {
                // Only the local header's copy is falsified. The expected value is that of the
                // data, which the central record carries too, so two sources stand against one.
                FixtureEntry wrong = stored("a.bin", kData);
                wrong.headerCrc32 = 0x12345678;
                return archiveOf({wrong, stored("b.txt", kHello)});
            },
            {expect("a.bin", kData), expect("b.txt", kHello)}},
        {"a local size that would swallow the next entry: the central record's size wins",
            [] {
                // The header claims 360 bytes instead of 300. The record of b.txt takes 30 + 5 +
                // 13 = 48 bytes, so the claimed data would cover it whole and end 12 bytes into
                // the header of c.txt. Believing the local size would therefore lose both of the
                // following entries.
                FixtureEntry wrong = stored("a.bin", kData);
                wrong.headerCompressedSize = static_cast<std::uint32_t>(kData.size() + 60);
                wrong.headerUncompressedSize = static_cast<std::uint32_t>(kData.size() + 60);
                return archiveOf({wrong, stored("b.txt", kHello), stored("c.txt", kHello)});
            },
            {expect("a.bin", kData), expect("b.txt", kHello), expect("c.txt", kHello)}},
        {"a damaged name length is taken from the central record at that header",
            [] {
                // The real name has 9 bytes. With 11 the name would take in the first two bytes of
                // the data and the data would start two bytes late, an error small enough to look
                // plausible without the central record.
                FixtureEntry damaged = stored("names.txt", kHello);
                damaged.nameLengthField = 11;
                return archiveOf({stored("a.txt", kHello), damaged, stored("c.txt", kHello)});
            },
            {expect("a.txt", kHello), expect("names.txt", kHello), expect("c.txt", kHello)}},
        {"a stored archive inside whose outer header is broken: its headers are not the outer entries",
            [] {
                // The broken header starts at 30 + 9 + 13 = 52, right behind first.txt and its
                // data. The headers inside inner.zip stay intact, so a plain search for signatures
                // would report inner1.txt and inner2.bin as entries of the outer archive.
                Bytes inner = archiveOf({stored("inner1.txt", kHello), stored("inner2.bin", kData)});
                Bytes outer = archiveOf({stored("first.txt", kHello), stored("inner.zip", inner), stored("last.txt", kHello)});
                const std::size_t innerHeader = kLocalHeaderSize + 9 + kHello.size();
                outer[innerHeader + 2] = 0;  // "PK\0\4": no local header any more
                return outer;
            },
            {expect("first.txt", kHello), expect("last.txt", kHello)}},
        {"a central directory ends nothing: the entries behind it are found",
            [] {
                // finish() is called between the two entries, so the directory lists one.txt only
                // and the second entry has to be found through its local header.
                FixtureWriter writer;
                writer.add(stored("one.txt", kHello));
                writer.finish();
                writer.add(stored("after-directory.txt", kData));
                return writer.bytes();
            },
            {expect("one.txt", kHello), expect("after-directory.txt", kData)}},
        {"two archives concatenated",
            [] {
                // Each directory was written for an archive starting at offset 0. In the joined
                // file the second one's offsets are therefore too small by the length of the first
                // archive, and taken as they stand they do not lead to two.bin.
                FixtureWriter first;
                first.add(stored("one.txt", kHello));
                first.finish();
                FixtureWriter second;
                second.add(stored("two.bin", kData));
                second.finish();
                Bytes both = first.bytes();
                both.insert(both.end(), second.bytes().begin(), second.bytes().end());
                return both;
            },
            {expect("one.txt", kHello), expect("two.bin", kData)}},
        {"a stub holding PK\\1\\2 before the first entry",
            [] {
                // The 60 'x' bytes more than fill the fixed 46 bytes of a central record, and its
                // lengths then read 0x7878 each. Trusting that record and skipping it by its
                // lengths would pass over both entries.
                FixtureWriter writer;
                writer.addJunk(bytesOf(std::string("MZ stub ") + std::string("PK\x01\x02", 4) + std::string(60, 'x')));
                writer.add(stored("one.txt", kHello));
                writer.add(stored("two.bin", kData));
                writer.finish();
                return writer.bytes();
            },
            {expect("one.txt", kHello), expect("two.bin", kData)}},
        {"junk holding PK\\1\\2 between entries",
            [] {
                // The same trap placed between two entries, and without a real directory anywhere
                // in the file, so a central signature cannot be taken to mean that the entries are
                // over.
                FixtureWriter writer;
                writer.add(stored("one.txt", kHello));
                writer.addJunk(bytesOf(std::string("junk ") + std::string("PK\x01\x02", 4) + std::string(80, 'y')));
                writer.add(stored("two.bin", kData));
                return writer.bytes();
            },
            {expect("one.txt", kHello), expect("two.bin", kData)}},
        {"a local header look-alike in a central record's name is read over with the directory",
            [] {
                // The name contains a local signature and stands in the file twice, in the local
                // header and in the central record. The zero bytes at the end leave room for a
                // full 30-byte header after the second one, so it is not dismissed merely because
                // the file ends.
                FixtureWriter writer;
                writer.add(stored(std::string("a") + std::string("PK\x03\x04", 4) + "x", kHello));
                writer.finish();
                writer.addJunk(Bytes(60, 0));
                return writer.bytes();
            },
            {expect(std::string("a") + std::string("PK\x03\x04", 4) + "x", kHello)}},
    };
    return cases;
}

// Holds no state of its own; each TEST_P below runs once for each row of fixtureCases().
class ScanFixtures : public testing::TestWithParam<FixtureCase> {};

// Compares the complete table in order, so an extra entry fails a row just as a missing one does.
// The host must have received no call, which also rules out a message shown in a run that
// otherwise succeeded.
TEST_P(ScanFixtures, FindsWhatTheHeadersHold)
{
    const FixtureCase& row = GetParam();
    TempFolder folder;
    std::string path = folder.file("damaged.zip");
    Bytes bytes = row.build();
    // Short archives are padded to 101 bytes. The zeros go in front so that data meant to end
    // exactly at the end of the file still does; they contain no signature, but they shift the
    // entries against the offsets in a directory.
    if (bytes.size() < 101)
        bytes.insert(bytes.begin(), 101 - bytes.size(), 0);
    ASSERT_TRUE(writeFileBytes(path, bytes));
    ScanOutcome outcome = scanArchiveFile(path);
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(asExpected(outcome.entries), row.expected);
    EXPECT_TRUE(outcome.host->calls().empty()) << "a completed scan shows nothing";
}

// The salvage's check pass and the save replay the scan's record instead of walking again: what the
// record gives back from the source's header bytes and the table must be what a second walk yields,
// the rejections included, each after the same number of records.
TEST_P(ScanFixtures, TheScansRecordReplaysItsWalk)
{
    // Runs a second walk beside the record the scan left and compares them step by step. Two
    // positions are kept: one counts records, the other table rows. They drift apart because a
    // parentless folder has a record but no row.
    TempFolder folder;
    std::string path = folder.file("damaged.zip");
    Bytes bytes = GetParam().build();
    if (bytes.size() < 101)
        bytes.insert(bytes.begin(), 101 - bytes.size(), 0);
    ASSERT_TRUE(writeFileBytes(path, bytes));
    ScanOutcome outcome = scanArchiveFile(path);
    ASSERT_TRUE(outcome.completed);
    // These are references into the session held by outcome, so outcome has to stay alive for the
    // rest of the test.
    const ScanReplay& scanned = outcome.session->scanned;
    const RecoveredEntryTable& table = outcome.session->entries;
    ASSERT_TRUE(scanned.complete());
    EXPECT_EQ(scanned.sourceSize(), bytes.size());

    File source = openForReading(path);
    // The walker's name lookup below captures this by reference. While the walker decides on an
    // entry, the index equals the number of rows already consumed, so the lookup sees just the
    // names that preceded the entry, as in the scan. Advancing it at any other moment would change
    // which names count as duplicates.
    std::size_t tableIndex = 0;
    EntryWalker walker(source, bytes.size(), [](std::uint64_t) { return true; },
        [&](std::string_view name) { return table.containsNameBefore(name, tableIndex); });
    std::vector<ScanReplay::Rejection> walkedRejections;
    std::size_t records = 0;
    // Called while next() is searching. The loop raises records only after its body, so the
    // captured value is the number of records returned before the rejected header, which is what
    // recordsBefore is compared with.
    walker.setRejectionObserver([&](std::uint64_t offset, HeaderRejection rule) {
        walkedRejections.push_back({offset, records, rule});
    });
    // Both objects are reused from round to round. A field that replay failed to set would keep
    // the value of the preceding record and show up as a mismatch when the two records differ.
    WalkedEntry walked;
    WalkedEntry replayed;
    for (; walker.next(walked) == WalkStep::Entry; ++records) {
        SCOPED_TRACE("record " + std::to_string(records));
        // Stops before at() is reached with an index out of range, should the walk find more than
        // the scan recorded. The opposite case, fewer records, is caught by the count after the
        // loop.
        ASSERT_LT(records, scanned.count());
        const ScanReplay::Record& record = scanned.at(records);
        const bool folderRecord = walked.decision.kind == EntryKind::ParentlessFolder;
        RecoveredEntryView kept;
        // A parentless folder has no table row, so the view stays empty and the row index stands
        // still; taking a row here would pair each later record with the wrong entry.
        if (!folderRecord)
            kept = table.at(tableIndex++);
        // Cuts only the header's bytes out of the archive in memory. The replay has to work from
        // these, its own record and the table row, without reading the entry's data again.
        const auto header = std::span<const std::uint8_t>(bytes).subspan(record.headerOffset, record.headerSize);
        ASSERT_TRUE(scanned.replay(records, header, kept, replayed));
        EXPECT_EQ(replayed.headerOffset, walked.headerOffset);
        EXPECT_EQ(replayed.recordSize, walked.recordSize);
        EXPECT_EQ(replayed.localHeaderBytes, walked.localHeaderBytes);
        EXPECT_EQ(replayed.name, walked.name);
        EXPECT_EQ(replayed.decision.kind, walked.decision.kind);
        EXPECT_EQ(replayed.delimiter, walked.delimiter);
        // The stored name may differ from the name in the header, for example for a lost file, so
        // it is compared separately from the raw name above.
        EXPECT_EQ(replayed.decision.storedName, walked.decision.storedName);
        EXPECT_EQ(replayed.crc32, walked.crc32);
        EXPECT_EQ(replayed.compressedSize, walked.compressedSize);
        EXPECT_EQ(replayed.uncompressedSize, walked.uncompressedSize);
        EXPECT_EQ(replayed.hasZip64Sizes, walked.hasZip64Sizes);
        EXPECT_EQ(replayed.dataDescriptorSize, walked.dataDescriptorSize);
        EXPECT_EQ(replayed.correctedHeader, walked.correctedHeader);
        EXPECT_EQ(replayed.writtenDescriptor, walked.writtenDescriptor);
    }
    EXPECT_EQ(records, scanned.count());
    // Each table row was used by one record; a remainder would mean the table holds an entry that
    // the walk did not produce.
    EXPECT_EQ(tableIndex, table.count());
    // Has to be an ASSERT, because the loop indexes both lists with the same index.
    ASSERT_EQ(scanned.rejections().size(), walkedRejections.size());
    for (std::size_t index = 0; index < walkedRejections.size(); ++index) {
        EXPECT_EQ(scanned.rejections()[index].headerOffset, walkedRejections[index].headerOffset);
        EXPECT_EQ(scanned.rejections()[index].recordsBefore, walkedRejections[index].recordsBefore);
        EXPECT_EQ(scanned.rejections()[index].rule, walkedRejections[index].rule);
    }
    // A header byte that is not the scan's is refused.
    if (scanned.count() > 0) {
        const ScanReplay::Record& record = scanned.at(0);
        // A copy, so that the flipped bit does not touch the archive bytes.
        Bytes header(bytes.begin() + static_cast<std::ptrdiff_t>(record.headerOffset),
            bytes.begin() + static_cast<std::ptrdiff_t>(record.headerOffset + record.headerSize));
        // Offset 10 of a local header is the low byte of the modification time. The name, sizes
        // and CRC-32 are unaffected, so the replay can refuse this only by noticing a change
        // outside the values in the table.
        header[10] ^= 0x01;
        // Record 0 uses table row 0 unless it is a parentless folder, in which case it has none
        // and gets an empty view, as in the loop above.
        EXPECT_FALSE(scanned.replay(0, header, record.parentlessFolder() ? RecoveredEntryView{} : table.at(0), replayed));
    }
}

// Both fixture tests are instantiated here for the full table of cases.
INSTANTIATE_TEST_SUITE_P(Headers, ScanFixtures, testing::ValuesIn(fixtureCases()),
    [](const testing::TestParamInfo<FixtureCase>& info) {
        std::string name;
        // GoogleTest accepts only letters, digits and underscores in these names. The cast is
        // needed because std::isalnum is undefined for a negative char.
        for (const char* c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// Each junk length puts a different part of a record on a window edge. With kWindowSize - 1 the
// "P" is the last byte of the first window. With kWindowSize - 40 the folder record of 35 bytes
// still fits, and the file's header starts 5 bytes before the edge.
TEST(SingleScan, HeaderStraddlingTheWindowEndIsFound)
{
    // Junk lengths put the signature's "P", the header or its name across the edge of the first and
    // second windows (the reload at position 1 moves the edge to 333334).
    for (std::size_t junk : {kWindowSize - 40, kWindowSize - 2, kWindowSize - 1, kWindowSize, kWindowSize + 1,
             kWindowSize + 2, 2 * kWindowSize - 1}) {
        SCOPED_TRACE(junk);
        TempFolder folder;
        FixtureWriter writer;
        // Screened junk ensures that the first signature in the file is the real one, at exactly
        // the intended offset.
        writer.addJunk(junkBytes(junk, 9));
        writer.add(stored("edge/", {}));
        writer.add(stored("edge/file.bin", kData));
        writer.finish();
        std::string path = folder.file("edge.zip");
        ASSERT_TRUE(writeFileBytes(path, writer.bytes()));
        ScanOutcome outcome = scanArchiveFile(path);
        EXPECT_TRUE(outcome.completed);
        EXPECT_EQ(asExpected(outcome.entries), (std::vector<Expected>{expect("edge/", {}), expect("edge/file.bin", kData)}));
    }
}

// make prepares whatever should stand at the path and returns that path; it may also create
// nothing, as for the missing file. key is the text the user must be shown.
struct FailureCase {
    const char* name;
    std::function<std::string(const TempFolder&)> make;
    const char* key;
};

// Each failure has to leave the same trail: progress at 100, the reason and the path in the
// session, and exactly two host calls, with the animation stopped before the message appears. The
// exact list also shows that the scan sends no completion command itself.
TEST(SingleScan, UnusableSourcesAreReportedWithTheirMessage)
{
    const FailureCase cases[] = {
        {"missing file", [](const TempFolder& f) { return f.file("missing.zip"); }, "IDS_FAILEDFILE"},
        // The source was accepted as a file; these stand at its path when the scan opens it.
        {"a folder", [](const TempFolder& f) {
             std::filesystem::create_directory(f.file("folder.zip"));
             return f.file("folder.zip");
         }, "IDS_NOT_A_FILE"},
#ifdef _WIN32
        {"a device", [](const TempFolder&) { return std::string("NUL"); }, "IDS_NOT_A_FILE"},
#else
        {"a FIFO (opening it would wait for a writer)", [](const TempFolder& f) {
             ::mkfifo(f.file("pipe.zip").c_str(), 0644);
             // Nothing opens the other end of this pipe, so a scan that opened it in the ordinary
             // blocking way would hang the test instead of failing it.
             return f.file("pipe.zip");
         }, "IDS_NOT_A_FILE"},
        {"a device", [](const TempFolder&) { return std::string("/dev/null"); }, "IDS_NOT_A_FILE"},
#endif
        {"30 bytes: a local header without a name", [](const TempFolder& f) {
             // The entry would take 41 bytes; cutting at 30 leaves the fixed header and removes
             // even the name. One byte more is accepted, as the test of small files below shows
             // with 31.
             Bytes bytes = archiveOf({stored("a", Bytes(10, 'x'))}, false);
             bytes.resize(30);
             writeFileBytes(f.file("small.zip"), bytes);
             return f.file("small.zip");
         }, "IDS_WORD9"},
        {"empty file", [](const TempFolder& f) {
             writeFileBytes(f.file("empty.zip"), {});
             return f.file("empty.zip");
         }, "IDS_WORD9"},
    };
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so that nothing made for one case stands in the way of the
        // next.
        TempFolder folder;
        ScanOutcome outcome = scanArchiveFile(row.make(folder));
        EXPECT_FALSE(outcome.completed);
        EXPECT_EQ(outcome.session->repairPercent.load(), 100U);
        EXPECT_EQ(outcome.session->failure.key, row.key);
        EXPECT_EQ(outcome.session->failure.path, outcome.session->sourcePath) << "the message names the file";
        EXPECT_EQ(outcome.host->calls(), (std::vector<std::string>{"stopAnimation", std::string("message ") + row.key}));
        // Guards the access to the first message below.
        ASSERT_EQ(outcome.host->messages().size(), 1U);
        const RecordingHost::Message message = outcome.host->messages()[0];
        EXPECT_EQ(message.captionKey, "IDS_INFORMATION");
        EXPECT_EQ(message.textCapacity, 1000U);
        EXPECT_EQ(message.captionCapacity, 200U);
        EXPECT_EQ(message.icon, MessageIcon::Information);
        EXPECT_EQ(message.owner, MessageOwner::Page);
    }
}

// A cut download of a few dozen bytes may still hold a whole small entry; the smallest that can is a
// header with a one-byte name and no data.
TEST(SingleScan, SmallFilesAreScannedAndProgressReachesItsEnd)
{
    // The expected percentage is the size divided by a hundredth of the size in whole numbers. For
    // 100 that is 100 / 1, and for 101 it is 101 / 1, so the value may pass 100 and is not cut
    // back. For 31 a hundredth is 0 and cannot be a divisor, yet progress must still end at 100.
    const struct {
        std::size_t size;
        std::uint32_t percent;
    } cases[] = {{31, 100}, {100, 100}, {101, 101}};  // 101 bytes / (101 / 100)
    for (const auto& row : cases) {
        SCOPED_TRACE(row.size);
        TempFolder folder;
        // The 30-byte header and the one-byte name are taken off first, so the data is 0, 69 and
        // 70 bytes long for the three rows. The assertion below confirms that the writer adds
        // nothing else.
        Bytes bytes = archiveOf({stored("a", Bytes(row.size - 30 - 1, 'x'))}, false);
        ASSERT_EQ(bytes.size(), row.size);
        std::string path = folder.file("tiny.zip");
        writeFileBytes(path, bytes);
        ScanOutcome outcome = scanArchiveFile(path);
        EXPECT_TRUE(outcome.completed);
        ASSERT_EQ(outcome.entries.size(), 1U);
        EXPECT_EQ(outcome.session->processedBytes.load(), row.size);
        EXPECT_EQ(outcome.session->repairPercent.load(), row.percent);
    }
}

// One MiB without a "PK" pair covers more than three windows, so the scan has to reload repeatedly
// with nothing found. Finding nothing is a completed scan with an empty table, not a failure.
// Progress ends at 1048576 / 10485, which is 100 in whole numbers.
TEST(SingleScan, AFileWithoutSignaturesCompletesEmpty)
{
    TempFolder folder;
    std::string path = folder.file("noise.zip");
    writeFileBytes(path, junkBytes(1 << 20, 5));
    ScanOutcome outcome = scanArchiveFile(path);
    EXPECT_TRUE(outcome.completed);
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_EQ(outcome.session->repairPercent.load(), 100U);
}

// Calls the scan directly instead of through scanArchiveFile, because the flag has to be cleared
// before the scan starts. The result is false as for a failure, but the host hears nothing: a stop
// is the user's own doing and needs no message.
TEST(SingleScan, StopsWithoutAMessageWhenTheRunIsStopped)
{
    TempFolder folder;
    std::string path = folder.file("a.zip");
    writeFileBytes(path, archiveOf({stored("a.txt", kData), stored("b.txt", kData)}));
    RepairSessionPtr session = fileSession(path);
    session->keepRunning.store(false);
    RecordingHost host;
    // The context is made from the local host and the session, so both are created before it and
    // outlive the call.
    RunContext run = repairContext(host, *session);
    EXPECT_FALSE(scanSingleArchive(run, *session));
    EXPECT_TRUE(host.calls().empty());
}

// The names run from f0 to f100004 without a slash, so none is renamed as lost. Checking the last
// name besides the count shows that the final entry itself arrived. No directory is written, so
// the table comes from the local headers alone.
TEST(SingleScan, NoEntryCapEvenPastOneHundredThousand)
{
    constexpr std::size_t kEntries = 100005;
    TempFolder folder;
    FixtureWriter writer;
    for (std::size_t i = 0; i < kEntries; ++i)
        writer.add(stored("f" + std::to_string(i), {}));
    std::string path = folder.file("many.zip");
    writeFileBytes(path, writer.bytes());
    ScanOutcome outcome = scanArchiveFile(path);
    EXPECT_TRUE(outcome.completed);
    ASSERT_EQ(outcome.entries.size(), kEntries);
    EXPECT_EQ(outcome.entries.back().name, "f100004");
}

// --- archives written by real tools ---

std::vector<Expected> pythonListing(const std::string& archive)
{
    // Prints one line per entry, with the values from the archive's central directory and in its
    // order. In the raw string the \t reaches Python as an escape and becomes a tab there.
    static const char* const kProgram = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print('%s\t%d\t%d\t%d' % (i.filename, i.file_size, i.compress_size, i.CRC))
)";
    ToolResult listed = runPython(kProgram, {archive});
    // An EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value. After a failure the caller goes on with whatever lines were printed.
    EXPECT_TRUE(listed.ok()) << listed.output;
    std::vector<Expected> result;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Expected entry;
        // Reads up to the first tab, so names with spaces stay whole; the numbers after it are
        // separated by tabs, which >> skips. A name containing a tab or a line break would be
        // split, so the test trees must not use one.
        std::getline(fields, entry.name, '\t');
        fields >> entry.uncompressedSize >> entry.compressedSize >> entry.crc32;
        result.push_back(entry);
    }
    return result;
}

// Covers different kinds of entry: an empty folder, a short text, 200000 random bytes that hardly
// compress, 5000 equal bytes that compress very well, and an empty file. The folders are created
// first because the files are written into them.
void makeTree(const TempFolder& folder)
{
    std::filesystem::create_directories(folder.file("tree/a/empty"));
    writeFileBytes(folder.file("tree/a/one.txt"), kHello);
    writeFileBytes(folder.file("tree/a/random.bin"), randomBytes(200000, 21));
    writeFileBytes(folder.file("tree/top.txt"), bytesOf(std::string(5000, 'z')));
    writeFileBytes(folder.file("tree/zero.txt"), {});
}

TEST(SingleScan, ArchiveWrittenByZipYieldsItsEntriesInFileOrder)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    TempFolder folder;
    makeTree(folder);
    ToolOptions inTree;
    inTree.workingFolder = folder.file("tree");
    // The archive is written beside the tree, not in it, so it cannot pick itself up. Naming "a"
    // with -r also stores a/ itself, which is why the files below it keep their names.
    ASSERT_TRUE(runTool({"zip", "-r", "-q", "../t.zip", "a", "top.txt", "zero.txt"}, inTree).ok());
    ScanOutcome outcome = scanArchiveFile(folder.file("t.zip"));
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(asExpected(outcome.entries), pythonListing(folder.file("t.zip")));
}

// Given the path a/b, zip stores a/b/ and the files but no entry for a/. The topmost folder is
// therefore missing, so a/b/ is dropped and both files go to the lost folder, the same rule as in
// the fixtures but with a real archive.
TEST(SingleScan, NestedPathFromZipKeepsFilesAsLostAndDropsTheFolder)
{
    REQUIRE_TOOL("zip");
    TempFolder folder;
    std::filesystem::create_directories(folder.file("a/b"));
    writeFileBytes(folder.file("a/b/f"), bytesOf("x\n"));
    writeFileBytes(folder.file("a/b/g"), bytesOf("y\n"));
    ToolOptions here;
    here.workingFolder = folder.path();
    ASSERT_TRUE(runTool({"zip", "-r", "-q", "t.zip", "a/b"}, here).ok());
    ScanOutcome outcome = scanArchiveFile(folder.file("t.zip"));
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.names(), (std::vector<std::string>{"#Lost Files/f", "#Lost Files/g"}));
}

// The -fz option makes zip write ZIP64 blocks although no file needs them. Since zero.txt is not
// passed here, five entries remain: a/, a/empty/, its two files and top.txt.
TEST(SingleScan, ZipFzEntriesCarryTheirZip64BlockBesideOthers)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    TempFolder folder;
    makeTree(folder);
    ToolOptions inTree;
    inTree.workingFolder = folder.file("tree");
    ASSERT_TRUE(runTool({"zip", "-fz", "-r", "-q", "../t.zip", "a", "top.txt"}, inTree).ok());
    ScanOutcome outcome = scanArchiveFile(folder.file("t.zip"));
    EXPECT_TRUE(outcome.completed);
    std::vector<Expected> listing = pythonListing(folder.file("t.zip"));
    EXPECT_EQ(asExpected(outcome.entries), listing);
    EXPECT_EQ(outcome.entries.size(), 5U);
}

// Python's zipfile writing to a stream it cannot seek (a pipe): every entry streamed with a data
// descriptor, the forced ZIP64 ones with the 24-byte form.
const char* const kStreamedWriter = R"(
import sys, zipfile, random
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
random.seed(5)
with open(sys.argv[1], 'wb') as out:
    with zipfile.ZipFile(Pipe(out), 'w') as z:
        for name, size, method, zip64 in [('plain.txt', 3000, zipfile.ZIP_DEFLATED, False),
                                          ('big64.bin', 70000, zipfile.ZIP_STORED, True),
                                          ('dir/', 0, zipfile.ZIP_STORED, False),
                                          ('dir/deflated64.txt', 50000, zipfile.ZIP_DEFLATED, True),
                                          ('empty.txt', 0, zipfile.ZIP_STORED, False)]:
            if name.endswith('/'):
                z.writestr(name, b'')
                continue
            data = bytes(random.getrandbits(8) for _ in range(size)) if method == zipfile.ZIP_STORED else b'text ' * (size // 5)
            with z.open(zipfile.ZipInfo(name), 'w', force_zip64=zip64) as f:
                f.write(data)
)";

// The local headers of a streamed archive are written before the sizes are known, so the scan must
// take them from the descriptors, while the Python listing takes them from the directory. The two
// agree only if each descriptor was read in its right width. The script writes dir/ as well,
// without which the file below it would be renamed as lost.
TEST(SingleScan, StreamedEntriesFromPythonZipfileGetTheirDescriptorSizes)
{
    REQUIRE_TOOL("python3");
    TempFolder folder;
    std::string path = folder.file("streamed.zip");
    ToolResult written = runPython(kStreamedWriter, {path});
    ASSERT_TRUE(written.ok()) << written.output;
    ScanOutcome outcome = scanArchiveFile(path);
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(asExpected(outcome.entries), pythonListing(path));
}

// A streamed entry whose stream was damaged yet still decodes to an end right where its descriptor now
// stands: it lost one byte inside its Huffman codes (as a CRLF->LF transfer takes them: the descriptor
// disagrees in its CRC-32 and both sizes), or bytes were put in that decode to others of the same count
// (CRC-32 and compressed size disagree, the uncompressed size agrees), or fewer bytes whose stream is
// as long and the descriptor's signature was hit too (its compressed size still marks it; CRC-32 and
// uncompressed size disagree). No central directory vouches for it. The data is damaged, and the entry is not taken with the stream's own CRC-32, which would pass it
// off as exact.
TEST(SingleScan, AStreamThatLostOrGainedBytesIsNotTakenWithItsOwnCrc)
{
    REQUIRE_TOOL("python3");
    for (const char* damage : {"lost-a-byte", "other-bytes-of-the-same-size", "fewer-bytes-and-the-signature-hit"}) {
        SCOPED_TRACE(damage);
        TempFolder folder;
        const std::string path = folder.file("damaged.zip");
        // The stream of words.txt starts at 30 + 9 = 39 and ends at the first descriptor signature
        // after that. The first variant deletes the byte halfway between. The other two replace
        // the stream and cut the file off at the first central record. For the third, the script
        // removes 1, 2, 3 and so on up to 399 bytes of text until a compressed stream of equal
        // length turns up, and exits with an error if none does.
        ToolResult written = runPython(R"(
import sys, zipfile, random
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
random.seed(8)
words = [''.join(random.choice('etaoinshrdlu') for _ in range(random.randint(2, 8))) for _ in range(2000)]
text = ' '.join(random.choice(words) for _ in range(12000)).encode()
def archive(text, name):
    with open(name, 'wb') as out, zipfile.ZipFile(Pipe(out), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('words.txt', text)
        z.writestr('next.txt', b'hello')
    return bytearray(open(name, 'rb').read())
data = archive(text, sys.argv[1] + '.whole')
start = 30 + len('words.txt')
end = data.find(b'PK\x07\x08', start)
if sys.argv[2] == 'lost-a-byte':
    del data[(start + end) // 2]
elif sys.argv[2] == 'other-bytes-of-the-same-size':
    other = archive(text[:len(text) // 2] + b'#' * 400 + text[len(text) // 2 + 400:], sys.argv[1] + '.other')
    data[start:end] = other[start:other.find(b'PK\x07\x08', start)]
    del data[data.find(b'PK\x01\x02'):]
else:
    # Fewer bytes whose stream is as long as the original's, and the descriptor's signature hit.
    for cut in range(1, 400):
        other = archive(text[:len(text) // 2] + text[len(text) // 2 + cut:], sys.argv[1] + '.other')
        if other.find(b'PK\x07\x08', start) == end:
            break
    else:
        sys.exit('no stream of the same length')
    data[start:end] = other[start:end]
    data[end + 2] ^= 0x10
    del data[data.find(b'PK\x01\x02'):]
open(sys.argv[1], 'wb').write(data)
)", {path, damage});
        // Also catches the script giving up for want of a stream of equal length, so the scan is
        // not run on a file that lacks the intended damage.
        ASSERT_TRUE(written.ok()) << written.output;
        ScanOutcome outcome = scanArchiveFile(path);
        EXPECT_TRUE(outcome.completed);
        // The damaged entry must be absent, but the intact one behind it must still be found, so
        // the scan has to find its way past the bad stream.
        EXPECT_EQ(outcome.names(), std::vector<std::string>{"next.txt"});
    }
}

// --- the damage users meet ---

struct DamageCase {
    // damage changes the archive in place. It also receives the listing of the undamaged archive
    // and the expected table, which starts as a copy of that listing; a row edits the table only
    // where its damage really costs entries.
    const char* name;
    std::function<void(Bytes&, const std::vector<Expected>& listing, std::vector<Expected>& expected)> damage;
};

// One archive from zip is damaged in a different way for each row. Where the damage leaves the
// headers usable the whole listing is still expected, even for a flipped byte in the data, because
// the table reports the recorded values and not a verdict on the data.
TEST(SingleScan, DamagedArchivesFromZipKeepEveryWholeEntry)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    TempFolder folder;
    makeTree(folder);
    ToolOptions inTree;
    inTree.workingFolder = folder.file("tree");
    ASSERT_TRUE(runTool({"zip", "-r", "-q", "../t.zip", "a", "top.txt", "zero.txt"}, inTree).ok());
    const Bytes original = readFileBytes(folder.file("t.zip"));
    const std::vector<Expected> listing = pythonListing(folder.file("t.zip"));
    // Fixes the make-up of the archive: two folders and four files. The rows below rely on it when
    // they pick entries by position.
    ASSERT_EQ(listing.size(), 6U);
    // Returns the first match, or the size of the archive if there is none. Local headers come
    // before the directory, so looking for a file name finds the local header's copy.
    auto find = [&](const Bytes& bytes, const std::string& what) {
        auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
        return static_cast<std::size_t>(at - bytes.begin());
    };
    const DamageCase cases[] = {
        {"central directory gone",
            [&](Bytes& bytes, auto&, auto&) { bytes.resize(find(bytes, "PK\x01\x02")); }},
        {"cut inside the random file's data",
            [&](Bytes& bytes, auto& all, auto& expected) {
                // Keeps the header and about 1000 of some 200000 bytes of data, so the entry is
                // recognisable but not whole. The table keeps the first three entries, which
                // requires random.bin to be the fourth in the archive.
                bytes.resize(find(bytes, "random.bin") + 1000);
                expected.assign(all.begin(), all.begin() + 3);
            }},
        {"junk before the first header",
            [&](Bytes& bytes, auto&, auto&) {
                // The junk moves each header by 4321 bytes, while the offsets in the directory
                // stay as they were. The full table is expected nevertheless.
                Bytes junk = junkBytes(4321, 8);
                bytes.insert(bytes.begin(), junk.begin(), junk.end());
            }},
        {"junk between two entries",
            [&](Bytes& bytes, auto&, auto&) {
                Bytes junk = junkBytes(999, 9);
                // The name follows the 30 fixed bytes of its header, so going back 30 from it
                // gives the header's start. The junk thus lands exactly between two records, and
                // only the entries from top.txt on are shifted against the directory.
                std::size_t header = find(bytes, "top.txt") - 30;
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(header), junk.begin(), junk.end());
            }},
        {"one flipped byte inside an entry's data",
            [&](Bytes& bytes, auto&, auto&) { bytes[find(bytes, "random.bin") + 40000] ^= 0x5A; }},
        // The central record placed at the header names it, and the data confirms the record.
        {"damaged name length of the first file",
            [&](Bytes& bytes, auto&, auto&) {
                // The name length is at offsets 26 and 27 of the header, that is 4 and 3 bytes
                // before the name. The bytes FF 7F read as 0x7FFF, 32767, where 9 would be right.
                std::size_t name = find(bytes, "a/one.txt");
                bytes[name - 4] = 0xFF;
                bytes[name - 3] = 0x7F;
            }},
        {"damaged name length of the first file, central directory gone",
            [&](Bytes& bytes, auto& all, auto& expected) {
                // With the directory cut off nothing can supply the true length, so the entry is
                // lost. Its neighbours must not be: the table is rebuilt from the listing without
                // that one name.
                bytes.resize(find(bytes, "PK\x01\x02"));
                std::size_t name = find(bytes, "a/one.txt");
                bytes[name - 4] = 0xFF;
                bytes[name - 3] = 0x7F;
                expected.clear();
                for (const Expected& entry : all)
                    if (entry.name != "a/one.txt")
                        expected.push_back(entry);
            }},
    };
    for (const DamageCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts from a fresh copy of the archive and of the listing, so the damage does
        // not add up from row to row.
        Bytes bytes = original;
        std::vector<Expected> expected = listing;
        row.damage(bytes, listing, expected);
        std::string path = folder.file("damaged.zip");
        ASSERT_TRUE(writeFileBytes(path, bytes));
        ScanOutcome outcome = scanArchiveFile(path);
        EXPECT_TRUE(outcome.completed);
        EXPECT_EQ(asExpected(outcome.entries), expected);
    }
}

} // namespace
