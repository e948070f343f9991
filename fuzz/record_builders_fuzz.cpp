// Fuzz target: the central and end record builders against our own reading of the ZIP format. Two
// halves, chosen by the first byte:
// - one central record and the end records with any sizes, offsets and counts (up to 64 bits), decoded
//   here field by field, markers resolved through the ZIP64 block in field order, and compared with
//   what was passed in;
// - a whole small archive: local records made here from fuzzed headers, names, extra fields, data and
//   descriptors, then the builders' central directory and end records, read by the strict reader of
//   tests/support, every entry's facts compared with the ones given.

#include "fuzz/fuzz_support.h"
#include "rebuild/central_record.h"
#include "tests/support/zip_reader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace {

// All ones in a 32-bit field, the sign that the real value stands in the ZIP64 block. It also
// serves below as a mask that keeps the low 32 bits.
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;

// Reads little-endian whatever the host's byte order or alignment: bytes 34 12 give 0x1234. There
// is no bounds check, so the caller must know that two bytes exist at `at`.
std::uint16_t get16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // The upper half is widened before the shift, so that its top bit does not land in the sign
    // bit of an int.
    return get16(bytes, at) | (std::uint32_t{get16(bytes, at + 2)} << 16);
}
std::uint64_t get64(std::span<const std::uint8_t> bytes, std::size_t at)
{
    // Widening first is needed here as well: shifting a 32-bit value by 32 is undefined.
    return get32(bytes, at) | (std::uint64_t{get32(bytes, at + 4)} << 32);
}
void put16(FuzzBytes& out, std::uint16_t value)
{
    // The cast keeps the low byte, which goes first; put32 and put64 build on this order.
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(FuzzBytes& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(FuzzBytes& out, std::uint64_t value)
{
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// The header facts that a central record must repeat unchanged. CRC-32 and sizes are kept apart,
// because a streamed or ZIP64 header does not show their real values.
struct LocalFacts {
    std::uint16_t versionNeeded = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    FuzzBytes name;
    FuzzBytes extra;
};

// Writes the 30 fixed bytes, then name and extra field. The CRC-32 and size fields are taken as
// they should stand in the header, so a caller may pass markers or zeros instead of the real
// values.
FuzzBytes localHeader(const LocalFacts& facts, std::uint32_t crc, std::uint32_t compressedField,
    std::uint32_t uncompressedField)
{
    FuzzBytes out;
    put32(out, 0x04034B50);
    put16(out, facts.versionNeeded);
    put16(out, facts.flags);
    put16(out, facts.method);
    put16(out, facts.dosTime);
    put16(out, facts.dosDate);
    put32(out, crc);
    put32(out, compressedField);
    put32(out, uncompressedField);
    // The length fields have 16 bits; the callers keep names and extra fields to a few hundred
    // bytes, so nothing is cut off.
    put16(out, static_cast<std::uint16_t>(facts.name.size()));
    put16(out, static_cast<std::uint16_t>(facts.extra.size()));
    out.insert(out.end(), facts.name.begin(), facts.name.end());
    out.insert(out.end(), facts.extra.begin(), facts.extra.end());
    return out;
}

LocalFacts fuzzedFacts(FuzzedDataProvider& input, std::size_t maxName, std::size_t maxExtra)
{
    LocalFacts facts;
    facts.versionNeeded = input.ConsumeIntegral<std::uint16_t>();
    facts.flags = input.ConsumeIntegral<std::uint16_t>();
    facts.method = input.ConsumeIntegral<std::uint16_t>();
    facts.dosTime = input.ConsumeIntegral<std::uint16_t>();
    facts.dosDate = input.ConsumeIntegral<std::uint16_t>();
    facts.name = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, maxName));
    // The provider returns fewer bytes than asked once its input runs out, so a name can come back
    // empty despite the lower bound of 1. This keeps every header at 31 bytes or more.
    if (facts.name.empty())
        facts.name.push_back('n');
    facts.extra = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, maxExtra));
    return facts;
}

// The values of a central record as a reader resolves them.
struct CentralValues {
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t offset = 0;
};

// Decodes one central record the way APPNOTE 4.5.3 reads it: every 32-bit field reading 0xFFFFFFFF
// takes the next 8 bytes of the first ZIP64 block (ID 1), in the order uncompressed, compressed, offset.
CentralValues decodeCentral(const FuzzBytes& record, const LocalFacts& facts, std::uint32_t crc)
{
    // Comes before any field is read, since the get functions do not check bounds.
    FUZZ_CHECK(record.size() >= 46, "central record shorter than 46 bytes");
    const std::span<const std::uint8_t> bytes(record);
    FUZZ_CHECK(get32(bytes, 0) == 0x02014B50, "central record signature");
    FUZZ_CHECK(get16(bytes, 6) == facts.versionNeeded, "version needed not copied");
    FUZZ_CHECK(get16(bytes, 8) == facts.flags && get16(bytes, 10) == facts.method, "flags or method not copied");
    FUZZ_CHECK(get16(bytes, 12) == facts.dosTime && get16(bytes, 14) == facts.dosDate, "DOS time not copied");
    FUZZ_CHECK(get32(bytes, 16) == crc, "CRC-32 differs");
    const std::size_t nameLength = get16(bytes, 28);
    const std::size_t extraLength = get16(bytes, 30);
    const std::size_t commentLength = get16(bytes, 32);
    // The size must be exact, so bytes behind the comment fail just like missing ones.
    FUZZ_CHECK(record.size() == 46 + nameLength + extraLength + commentLength, "central record length fields");
    FUZZ_CHECK(FuzzBytes(record.begin() + 46, record.begin() + 46 + static_cast<std::ptrdiff_t>(nameLength)) == facts.name,
        "name not copied");
    const auto extra = bytes.subspan(46 + nameLength, extraLength);
    std::optional<std::span<const std::uint8_t>> zip64;
    // Each block is a 2-byte ID, a 2-byte data size and the data, so a block with 5 data bytes
    // moves the position by 9. A block that reaches past the field ends the walk.
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::size_t dataSize = get16(extra, at + 2);
        if (at + 4 + dataSize > extra.size())
            break;
        if (get16(extra, at) == 1) {
            zip64 = extra.subspan(at + 4, dataSize);
            break;
        }
        at += 4 + dataSize;
    }
    // Shared by the calls of resolve below: each marker uses up 8 bytes, a plain field none.
    std::size_t next = 0;
    auto resolve = [&](std::uint32_t field) -> std::uint64_t {
        // Without a ZIP64 block, all ones is taken as the plain value 4294967295.
        if (field != kMarker32 || !zip64)
            return field;
        FUZZ_CHECK(next + 8 <= zip64->size(), "a 0xFFFFFFFF field has no value in the ZIP64 block");
        std::uint64_t value = get64(*zip64, next);
        next += 8;
        return value;
    };
    CentralValues values;
    // The order of these three calls is the order of the values in the block. If only compressed
    // size and offset are markers, the compressed size takes bytes 0 to 7 and the offset bytes 8
    // to 15.
    values.uncompressedSize = resolve(get32(bytes, 24));
    values.compressedSize = resolve(get32(bytes, 20));
    values.offset = resolve(get32(bytes, 42));
    return values;
}

void checkOneRecordAndEnd(FuzzedDataProvider& input)
{
    const LocalFacts facts = fuzzedFacts(input, 300, 300);
    const bool hasZip64Sizes = input.ConsumeBool();
    const bool largeArchive = input.ConsumeBool();
    const std::uint32_t crc = input.ConsumeIntegral<std::uint32_t>();
    // Without ZIP64 sizes both sizes came from 32-bit fields (header or short descriptor).
    std::uint64_t compressedSize = input.ConsumeIntegral<std::uint64_t>();
    std::uint64_t uncompressedSize = input.ConsumeIntegral<std::uint64_t>();
    if (!hasZip64Sizes) {
        compressedSize &= kMarker32;
        uncompressedSize &= kMarker32;
    }
    const std::uint64_t offset = input.ConsumeIntegral<std::uint64_t>();
    // With ZIP64 sizes the header shows only markers; the real sizes reach the builder as
    // arguments.
    const FuzzBytes header = localHeader(facts, crc, hasZip64Sizes ? kMarker32 : static_cast<std::uint32_t>(compressedSize),
        hasZip64Sizes ? kMarker32 : static_cast<std::uint32_t>(uncompressedSize));

    const FuzzBytes record
        = makeCentralRecord(header, crc, compressedSize, uncompressedSize, hasZip64Sizes, offset, largeArchive);
    const CentralValues values = decodeCentral(record, facts, crc);
    FUZZ_CHECK(values.compressedSize == compressedSize, "compressed size read back differs");
    FUZZ_CHECK(values.uncompressedSize == uncompressedSize, "uncompressed size read back differs");
    FUZZ_CHECK(values.offset == offset, "record offset read back differs");
    // A header cut short yields no record.
    if (input.ConsumeBool()) {
        // The cut is always at least one byte short, so even a header that lacks only the last
        // byte of its name or extra field must give no record. The header is never empty, which
        // keeps the upper bound from wrapping.
        const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, header.size() - 1);
        FUZZ_CHECK(makeCentralRecord(std::span(header).first(cut), crc, compressedSize, uncompressedSize,
                       hasZip64Sizes, offset, largeArchive).empty(),
            "a record was built from a cut header");
    }

    const std::uint64_t count = input.ConsumeIntegral<std::uint64_t>();
    // The random shift spreads the values over all magnitudes: a shift of 40 leaves at most 24
    // bits. Unshifted 64-bit values would rarely fit the 32-bit end record.
    const std::uint64_t centralSize = input.ConsumeIntegral<std::uint64_t>() >> input.ConsumeIntegralInRange(0, 63);
    const std::uint64_t centralOffset = input.ConsumeIntegral<std::uint64_t>() >> input.ConsumeIntegralInRange(0, 63);
    const std::array<std::uint8_t, 2> version{input.ConsumeIntegral<std::uint8_t>(), input.ConsumeIntegral<std::uint8_t>()};
    const FuzzBytes end = makeEndRecords(count, centralSize, centralOffset, version);
    const std::span<const std::uint8_t> bytes(end);
    // 98 bytes are the ZIP64 end record (56), its locator (20) and the classic end record (22).
    const bool zip64 = end.size() == 98;
    FUZZ_CHECK(end.size() == 22 || zip64, "end records of an odd size");
    // The classic record comes last in both layouts, so it is found from the end.
    const auto endRecord = bytes.subspan(end.size() - 22);
    FUZZ_CHECK(get32(endRecord, 0) == 0x06054B50 && get16(endRecord, 20) == 0, "end record signature or comment");
    std::uint64_t readCount = get16(endRecord, 10);
    std::uint64_t readSize = get32(endRecord, 12);
    std::uint64_t readOffset = get32(endRecord, 16);
    FUZZ_CHECK(get16(endRecord, 8) == readCount, "the two entry counts differ");
    if (zip64) {
        // The size field does not count the signature and itself: 56 less 12 is 44.
        FUZZ_CHECK(get32(bytes, 0) == 0x06064B50 && get64(bytes, 4) == 44, "ZIP64 end record signature or size");
        FUZZ_CHECK(get32(bytes, 56) == 0x07064B50, "locator signature");
        // The ZIP64 end record begins right behind the central directory, so its position is the
        // directory's offset plus its size.
        FUZZ_CHECK(get64(bytes, 56 + 8) == centralOffset + centralSize, "the locator does not point behind the directory");
        FUZZ_CHECK(get32(bytes, 56 + 16) == 1, "the locator's disk count");
        FUZZ_CHECK(get64(bytes, 24) == get64(bytes, 32), "the ZIP64 counts differ");
        // Only a marker is replaced by the 64-bit value. A field that holds a plain number has to
        // be right by itself, even beside ZIP64 records.
        if (readCount == 0xFFFF)
            readCount = get64(bytes, 32);
        if (readSize == kMarker32)
            readSize = get64(bytes, 40);
        if (readOffset == kMarker32)
            readOffset = get64(bytes, 48);
    } else {
        // Sizes and offsets must stay below the marker, which would read as a reference to ZIP64
        // records; a count of exactly 65535 is accepted here.
        FUZZ_CHECK(count <= 0xFFFF && centralSize < kMarker32 && centralOffset < kMarker32,
            "values a 32-bit end record cannot hold were written without ZIP64 records");
    }
    FUZZ_CHECK(readCount == count && readSize == centralSize && readOffset == centralOffset,
        "the end records do not read back as given");
}

void checkWholeArchive(FuzzedDataProvider& input)
{
    // What was put into the archive for one entry, kept to compare with what the reader returns.
    struct Given {
        LocalFacts facts;
        std::uint32_t crc;
        std::uint64_t compressedSize;
        std::uint64_t uncompressedSize;
        std::uint64_t offset;
    };
    const bool largeArchive = input.ConsumeBool();
    // Zero is included, so an archive of end records alone is built as well.
    const std::size_t entryCount = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    FuzzBytes archive;
    FuzzBytes central;
    std::vector<Given> given;
    for (std::size_t index = 0; index < entryCount; ++index) {
        Given entry;
        entry.facts = fuzzedFacts(input, 64, 64);
        const bool zip64 = input.ConsumeBool();
        entry.crc = input.ConsumeIntegral<std::uint32_t>();
        const FuzzBytes data = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 200));
        entry.compressedSize = data.size();
        // Any number, not the real length of the inflated data: the fuzzed bytes are no valid
        // stream, and only the recorded facts are compared later.
        entry.uncompressedSize = input.ConsumeIntegral<std::uint32_t>();
        if (zip64) {
            // The local ZIP64 block holds the sizes; the whole blocks of the fuzzer's extra field other
            // than ZIP64 ones stand before it (a header the scan takes for ZIP64 has no broken block
            // before its ZIP64 block).
            FuzzBytes before;
            for (std::size_t at = 0; at + 4 <= entry.facts.extra.size();) {
                const std::span<const std::uint8_t> extra(entry.facts.extra);
                // The end of the block at `at`: the 4 header bytes plus its data. The first block
                // that does not fit ends the copy and is dropped with all that follows.
                const std::size_t end = at + 4 + get16(extra, at + 2);
                if (end > extra.size())
                    break;
                // ZIP64 blocks from the fuzzer are left out, so the one appended below is the only
                // one in the header.
                if (get16(extra, at) != 1)
                    before.insert(before.end(), extra.begin() + static_cast<std::ptrdiff_t>(at),
                        extra.begin() + static_cast<std::ptrdiff_t>(end));
                at = end;
            }
            entry.facts.extra = before;
            entry.uncompressedSize = input.ConsumeIntegral<std::uint64_t>();
            // ID 1 with 16 data bytes, two 8-byte sizes, uncompressed before compressed.
            put16(entry.facts.extra, 1);
            put16(entry.facts.extra, 16);
            put64(entry.facts.extra, entry.uncompressedSize);
            put64(entry.facts.extra, entry.compressedSize);
        }
        // Flag bit 3 says that CRC-32 and sizes follow the data in a descriptor.
        const bool streamed = (entry.facts.flags & 0x0008) != 0;
        // Taken before the header is appended, so it is the position of this entry's local header.
        entry.offset = archive.size();
        const std::uint32_t compressedField = zip64 ? kMarker32 : static_cast<std::uint32_t>(entry.compressedSize);
        const std::uint32_t uncompressedField = zip64 ? kMarker32 : static_cast<std::uint32_t>(entry.uncompressedSize);
        // A streamed ZIP64 header carries the markers and zeros in its block, as Python's zipfile writes it.
        const std::uint32_t streamedField = zip64 ? kMarker32 : 0;
        // A streamed header shows 0 for the CRC-32; the real value comes only in the descriptor.
        const FuzzBytes header = streamed ? localHeader(entry.facts, 0, streamedField, streamedField)
                                          : localHeader(entry.facts, entry.crc, compressedField, uncompressedField);
        archive.insert(archive.end(), header.begin(), header.end());
        archive.insert(archive.end(), data.begin(), data.end());
        if (streamed) {
            // The descriptor's signature, then CRC-32 and sizes. The sizes take 8 bytes each with
            // ZIP64 and 4 without, so the descriptor has 24 or 16 bytes.
            put32(archive, 0x08074B50);
            put32(archive, entry.crc);
            if (zip64) {
                put64(archive, entry.compressedSize);
                put64(archive, entry.uncompressedSize);
            } else {
                put32(archive, static_cast<std::uint32_t>(entry.compressedSize));
                put32(archive, static_cast<std::uint32_t>(entry.uncompressedSize));
            }
        }
        // The builder gets the same header bytes that went into the archive, with the real CRC-32
        // and sizes beside them, as a streamed header does not hold them in its fixed fields.
        const FuzzBytes record = makeCentralRecord(header, entry.crc, entry.compressedSize, entry.uncompressedSize,
            zip64, entry.offset, largeArchive);
        FUZZ_CHECK(!record.empty(), "no central record for a whole header");
        // Records are gathered apart, since the directory must follow the last entry's data and
        // its offset is not known before then.
        central.insert(central.end(), record.begin(), record.end());
        // The entry is moved away, so this has to stay its last use in the loop.
        given.push_back(std::move(entry));
    }
    // Taken after all local entries and before the directory is appended, so it is where the
    // directory starts.
    const std::uint64_t centralOffset = archive.size();
    archive.insert(archive.end(), central.begin(), central.end());
    const FuzzBytes end = makeEndRecords(entryCount, central.size(), centralOffset, {20, 0});
    archive.insert(archive.end(), end.begin(), end.end());

    // The local extra fields are the fuzzer's bytes, as a damaged source's would be.
    ZipReadOptions options;
    options.acceptCopiedSourceHeaders = true;
    const ZipReadResult read = readZipBytes(archive, options);
    FUZZ_CHECK(read.ok(), "the strict reader refuses the archive: " + read.error);
    // Must hold before the loop below, which indexes the entries read by the count put in.
    FUZZ_CHECK(read.archive.entries.size() == entryCount, "entry count read back differs");
    // Directory records were appended in the order of the entries, so equal indexes mean the same
    // entry.
    for (std::size_t index = 0; index < entryCount; ++index) {
        const ZipEntry& entry = read.archive.entries[index];
        const Given& expected = given[index];
        const std::string where = "entry " + std::to_string(index) + ": ";
        FUZZ_CHECK(entry.name == expected.facts.name, where + "name");
        FUZZ_CHECK(entry.crc32 == expected.crc, where + "CRC-32");
        FUZZ_CHECK(entry.compressedSize == expected.compressedSize, where + "compressed size");
        FUZZ_CHECK(entry.uncompressedSize == expected.uncompressedSize, where + "uncompressed size");
        FUZZ_CHECK(entry.localHeaderOffset == expected.offset, where + "offset");
        FUZZ_CHECK(entry.flags == expected.facts.flags && entry.method == expected.facts.method, where + "flags or method");
        FUZZ_CHECK(entry.dosTime == expected.facts.dosTime && entry.dosDate == expected.facts.dosDate, where + "DOS time");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // The provider gives false once it has no data, so an empty input takes the second branch and
    // builds an archive without entries.
    if (input.ConsumeBool())
        checkOneRecordAndEnd(input);
    else
        checkWholeArchive(input);
    return 0;
}
