/*
 * Turns raw ZIP bytes into fields and judges those fields against each other and against the
 * positions the caller passes in. The header from parseLocalHeader feeds the ZIP64 test and the
 * plausibility rules; the ZIP64 outcome in turn picks the field widths for the two descriptor
 * checks. These checks test one given position and leave the search to the caller. Naming depends
 * on call order: classifyName asks the caller's lookup, so a folder's name has to be known there
 * before the names that need it as parent.
 */
#include "scan/local_header.h"

#include "scan/entry_table.h"

#include <algorithm>

std::optional<LocalHeader> parseLocalHeader(std::span<const std::uint8_t> bytes)
{
    LittleEndianReader reader(bytes);
    if (reader.u32(LocalHeaderField::kSignature) != kLocalHeaderSignature)
        return std::nullopt;
    LocalHeader header;
    header.versionNeeded = reader.u16(LocalHeaderField::kVersionNeeded);
    header.flags = reader.u16(LocalHeaderField::kFlags);
    header.method = reader.u16(LocalHeaderField::kMethod);
    header.dosTime = reader.u16(LocalHeaderField::kDosTime);
    header.dosDate = reader.u16(LocalHeaderField::kDosDate);
    header.crc32 = reader.u32(LocalHeaderField::kCrc32);
    header.compressedSize = reader.u32(LocalHeaderField::kCompressedSize);
    header.uncompressedSize = reader.u32(LocalHeaderField::kUncompressedSize);
    header.nameLength = reader.u16(LocalHeaderField::kNameLength);
    header.extraLength = reader.u16(LocalHeaderField::kExtraLength);
    // One check covers all the reads above, since the reader stays failed after the first read
    // past the end. A span of 20 bytes passes the signature test and is turned away here.
    if (!reader.ok())
        return std::nullopt;
    return header;
}

bool nameLengthPlausible(std::uint16_t nameLength)
{
    return nameLength >= 1 && nameLength <= kMaxNameLength;
}

std::optional<Zip64Sizes> findZip64Sizes(const LocalHeader& header, std::span<const std::uint8_t> extraField)
{
    // A marker in just one of the two fields fails the test, and the extra field is then not read.
    if (header.compressedSize != kZip64SizeMarker || header.uncompressedSize != kZip64SizeMarker)
        return std::nullopt;
    // In the local header the ZIP64 block holds the uncompressed size first, then the compressed size,
    // each present because its field holds the marker.
    ExtraBlockReader blocks(extraField);
    while (std::optional<ExtraBlock> block = blocks.next()) {
        if (block->id != kZip64ExtraId)
            continue;
        // The first block with the ZIP64 ID decides: when it is too short for both sizes the test
        // fails without trying later blocks. A longer block passes, and its further fields are
        // ignored. This check also makes an ok() test after the two reads needless.
        if (block->data.size() < Zip64LocalExtraField::kSizesBytes)
            return std::nullopt;
        LittleEndianReader reader(block->data);
        Zip64Sizes sizes;
        sizes.uncompressedSize = reader.u64(Zip64LocalExtraField::kUncompressedSize);
        sizes.compressedSize = reader.u64(Zip64LocalExtraField::kCompressedSize);
        return sizes;
    }
    return std::nullopt;
}

std::string_view parentKey(std::string_view name)
{
    std::size_t slashes = static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));
    if (slashes == 0)
        return {};
    if (slashes == 1) {
        std::size_t slash = name.find('/');
        // A slash at the very end makes this a top-level folder such as "docs/", which needs no
        // parent; "docs/a.txt" goes on and yields "docs/".
        if (slash + 1 == name.size())
            return {};
        return name.substr(0, slash + 1);
    }
    // Two or more slashes put the last one at index 1 or later, with another before it.
    std::size_t last = name.rfind('/');
    // The search starts one before the last slash because rfind includes its start position and
    // would find the same slash again. For "a/b/c.txt" last is 3 and this gives 1, so the key is
    // "a/"; the folder "a/b/" has the same key.
    std::size_t secondToLast = name.rfind('/', last - 1);
    return name.substr(0, secondToLast + 1);
}

NameDecision classifyName(std::string_view name, const std::function<bool(std::string_view)>& containsName)
{
    NameDecision decision;
    std::string_view key = parentKey(name);
    // An empty key short-circuits, so the lookup is never asked about an empty name.
    if (key.empty() || containsName(key)) {
        decision.kind = EntryKind::Kept;
        decision.storedName.assign(name);
        return decision;
    }
    if (!name.empty() && name.back() == '/') {
        decision.kind = EntryKind::ParentlessFolder;
        return decision;
    }
    decision.kind = EntryKind::LostFile;
    decision.storedName.assign(kLostFilesPrefix);
    // A non-empty key means the name has a slash, and names ending in one have returned above, so
    // the part taken here is not empty. "a/x.txt" and "b/x.txt" both lead to the same stored name
    // when their parents are unknown.
    decision.storedName.append(name.substr(name.rfind('/') + 1));
    return decision;
}

std::optional<DataDescriptor> acceptDataDescriptor(std::span<const std::uint8_t> bytes, std::uint64_t candidateOffset,
    std::uint64_t dataOffset, std::uint32_t headerCrc32, bool zip64)
{
    // Keeps the unsigned subtraction in the size comparison below from wrapping round to a huge
    // value.
    if (candidateOffset < dataOffset)
        return std::nullopt;
    std::size_t size = dataDescriptorSize(zip64);
    if (bytes.size() < size)
        return std::nullopt;
    LittleEndianReader reader(bytes.first(size));
    if (reader.u32(0) != kDataDescriptorSignature)
        return std::nullopt;
    DataDescriptor descriptor;
    descriptor.size = size;
    descriptor.crc32 = reader.u32(DataDescriptorField::kCrc32);
    if (zip64) {
        descriptor.compressedSize = reader.u64(DataDescriptorField::kCompressedSize);
        descriptor.uncompressedSize = reader.u64(DataDescriptorField::kZip64UncompressedSize);
    } else {
        descriptor.compressedSize = reader.u32(DataDescriptorField::kCompressedSize);
        descriptor.uncompressedSize = reader.u32(DataDescriptorField::kUncompressedSize);
    }
    if (!reader.ok())
        return std::nullopt;
    // With data from offset 100 and a candidate at 150, only a stored compressed size of 50
    // passes. The uncompressed size is taken over without a check.
    if (descriptor.compressedSize != candidateOffset - dataOffset)
        return std::nullopt;
    // A zero CRC-32 in the header counts as not given, leaving the size as the only match
    // required.
    if (headerCrc32 != 0 && descriptor.crc32 != headerCrc32)
        return std::nullopt;
    return descriptor;
}

std::optional<DataDescriptor> acceptUnsignedDataDescriptor(std::span<const std::uint8_t> bytes,
    std::uint64_t descriptorOffset, std::uint64_t dataOffset, std::uint32_t headerCrc32, bool zip64)
{
    // The signed form's fields, four bytes earlier.
    constexpr std::size_t kShift = 4;
    const std::size_t size = unsignedDataDescriptorSize(zip64);
    if (descriptorOffset < dataOffset || bytes.size() < size)
        return std::nullopt;
    LittleEndianReader reader(bytes.first(size));
    DataDescriptor descriptor;
    descriptor.size = size;
    // Without the signature the CRC-32 stands at offset 0 and the compressed size at 4, hence the
    // shift on each field offset.
    descriptor.crc32 = reader.u32(DataDescriptorField::kCrc32 - kShift);
    if (zip64) {
        descriptor.compressedSize = reader.u64(DataDescriptorField::kCompressedSize - kShift);
        descriptor.uncompressedSize = reader.u64(DataDescriptorField::kZip64UncompressedSize - kShift);
    } else {
        descriptor.compressedSize = reader.u32(DataDescriptorField::kCompressedSize - kShift);
        descriptor.uncompressedSize = reader.u32(DataDescriptorField::kUncompressedSize - kShift);
    }
    if (!reader.ok() || descriptor.compressedSize != descriptorOffset - dataOffset)
        return std::nullopt;
    if (headerCrc32 != 0 && descriptor.crc32 != headerCrc32)
        return std::nullopt;
    // "PK\7\8" where the CRC-32 would stand starts a signed descriptor (one cut short by the end of the
    // file reads so: signature, CRC-32 and size taken for CRC-32, size and size).
    if (descriptor.crc32 == kDataDescriptorSignature)
        return std::nullopt;
    return descriptor;
}

bool looksWrittenByArchiver(const LocalHeader& header, std::optional<std::string_view> name)
{
    // Version 6.3 is the latest the format defines (the low byte; the high byte is the writer's system).
    constexpr unsigned kLatestVersion = 63;
    // A value of 0x0314 is judged by its low byte alone, 20, which stands for version 2.0.
    if ((header.versionNeeded & 0xFF) > kLatestVersion)
        return false;
    // The methods the format's note lists: stored, shrunk, reduced 1-4, imploded, deflated, deflate64,
    // PKWARE imploding, bzip2, LZMA, z/OS CMPSC, TERSE, LZ77, the old and new Zstandard ids, MP3, xz,
    // JPEG, WavPack, PPMd and AE-x encryption.
    static constexpr std::uint16_t kKnownMethods[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 14, 16, 18, 19, 20, 93,
        94, 95, 96, 97, 98, 99};
    if (std::find(std::begin(kKnownMethods), std::end(kKnownMethods), header.method) == std::end(kKnownMethods))
        return false;
    // Seconds are stored in steps of two, so 29 is the highest valid value and means 58. As an
    // example, 0x7D1C splits into 15 hours, 40 minutes and 28 steps, which is 15:40:56.
    const unsigned seconds2 = header.dosTime & 0x1F, minutes = (header.dosTime >> 5) & 0x3F,
                   hours = header.dosTime >> 11;
    // An all-zero date fails through its day and month. The day is not matched to the length of
    // the month, and the year is not looked at.
    const unsigned day = header.dosDate & 0x1F, month = (header.dosDate >> 5) & 0x0F;
    if (seconds2 > 29 || minutes > 59 || hours > 23 || day == 0 || month == 0 || month > 12)
        return false;
    if (name) {
        for (char c : *name) {
            // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
            // be negative there and count as control bytes.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return false;
        }
    }
    return true;
}

bool nameLengthAcceptable(const LocalHeader& header, std::optional<std::string_view> name)
{
    // Length 0 fails whatever the other fields say, while 300 passes if the header looks written
    // by an archiver. Without a name the control-byte test is skipped, so the rule can be applied
    // before the name is read.
    if (!nameLengthPlausible(header.nameLength))
        return header.nameLength != 0 && looksWrittenByArchiver(header, name);
    return true;
}

const char* headerRejectionRule(HeaderRejection rejection)
{
    // Each enumerator has its case and there is no default, so a compiler can warn when a new one
    // is added without an identifier. The results are string literals, which the caller must not
    // free.
    switch (rejection) {
    case HeaderRejection::HeaderCut:
        return "header-cut";
    case HeaderRejection::NameLength:
        return "name-length";
    case HeaderRejection::NameOrExtraPastEnd:
        return "name-or-extra-past-end";
    case HeaderRejection::DataPastEnd:
        return "data-past-end";
    case HeaderRejection::NoDescriptorBeforeNextHeader:
        return "no-descriptor-before-next-header";
    case HeaderRejection::NoDescriptorBeforeEnd:
        return "no-descriptor-before-end";
    case HeaderRejection::DescriptorMismatch:
        return "descriptor-mismatch";
    case HeaderRejection::InsideVouchedEntry:
        return "inside-vouched-entry";
    case HeaderRejection::OverlapsVouchedEntry:
        return "overlaps-vouched-entry";
    case HeaderRejection::SwallowsNextHeader:
        return "swallows-next-header";
    }
    return "unknown";
}
