#include "scan/entry_extent.h"

#include "scan/local_header.h"
#include "scan/zip_format.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Fills entry.correctedHeader when the header's method, CRC-32 or sizes are not the entry's.
void correctHeader(WalkedEntry& entry, std::uint16_t method)
{
    std::vector<std::uint8_t> header = entry.localHeaderBytes;
    header[LocalHeaderField::kMethod] = static_cast<std::uint8_t>(method);
    header[LocalHeaderField::kMethod + 1] = static_cast<std::uint8_t>(method >> 8);
    if (!entry.header.hasDataDescriptor()) {
        put32(header, LocalHeaderField::kCrc32, entry.crc32);
        // A ZIP64 header's sizes stand in its extra block (they agree, or the record was not taken).
        if (!entry.hasZip64Sizes) {
            put32(header, LocalHeaderField::kCompressedSize, static_cast<std::uint32_t>(entry.compressedSize));
            put32(header, LocalHeaderField::kUncompressedSize, static_cast<std::uint32_t>(entry.uncompressedSize));
        }
    }
    // A header whose lengths the walker already corrected (localHeaderBytes then holds them) stays
    // corrected.
    if (header != entry.localHeaderBytes || !entry.correctedHeader.empty())
        entry.correctedHeader = std::move(header);
}

// The signed descriptor of `entry`'s CRC-32 and sizes, in the 24-byte form for a ZIP64 entry.
std::vector<std::uint8_t> makeDataDescriptor(const WalkedEntry& entry)
{
    std::vector<std::uint8_t> bytes;
    auto put = [&bytes](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const int sizeBytes = entry.hasZip64Sizes ? 8 : 4;
    put(kDataDescriptorSignature, 4);
    put(entry.crc32, 4);
    put(entry.compressedSize, sizeBytes);
    put(entry.uncompressedSize, sizeBytes);
    return bytes;
}

// Whether a record (or the end) follows right behind data ending at `dataEnd`, or behind a damaged
// descriptor of either length there.
bool recordFollowsData(EntryBytes& bytes, std::uint64_t dataEnd, bool zip64)
{
    const std::uint64_t available = bytes.available();
    const std::size_t signedSize = dataDescriptorSize(zip64);
    const std::size_t unsignedSize = unsignedDataDescriptorSize(zip64);
    return bytes.recordAt(dataEnd) || (available - dataEnd >= signedSize && bytes.recordAt(dataEnd + signedSize))
        || (available - dataEnd >= unsignedSize && bytes.recordAt(dataEnd + unsignedSize));
}

ByteReader readerOf(EntryBytes& bytes)
{
    return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) { bytes.read(offset, out); };
}

} // namespace

bool recordStartsAt(ArchiveWindow& window, std::uint64_t offset, std::uint64_t size)
{
    if (offset == size)
        return true;
    if (size - offset < 4)
        return false;
    std::array<std::uint8_t, 4> bytes{};
    window.bytesAt(offset, bytes);
    const std::uint32_t signature = LittleEndianReader(bytes).u32(0);
    if (signature == kLocalHeaderSignature)
        return plausibleLocalHeaderAt(window, offset, size);
    return signature == kCentralHeaderSignature || signature == kEndRecordSignature
        || signature == kZip64EndRecordSignature;
}

std::optional<std::uint64_t> delimitByCentralRecord(
    WalkedEntry& entry, const CentralRecordFacts& facts, EntryBytes& bytes, const DataCheckpoint& checkpoint)
{
    // A ZIP64 header keeps its sizes in its extra block, which is copied as it stands; and 32-bit size
    // fields cannot be corrected to sizes beyond them. Sizes that agree need no correction.
    const bool sizesAgree
        = entry.compressedSize == facts.compressedSize && entry.uncompressedSize == facts.uncompressedSize;
    if (!entry.header.hasDataDescriptor() && !sizesAgree
        && (entry.hasZip64Sizes || facts.compressedSize >= kZip64SizeMarker || facts.uncompressedSize >= kZip64SizeMarker))
        return std::nullopt;
    const std::uint64_t available = bytes.available();
    if (facts.compressedSize > available)
        return std::nullopt;
    const std::uint64_t dataEnd = facts.compressedSize;
    const bool streamed = entry.header.hasDataDescriptor() || (facts.flags & kDataDescriptorFlag) != 0;
    std::size_t descriptorSize = 0;
    // The record holds the descriptor only when its header announces one (flag bit 3): the header is
    // copied with its flags, and a reader of it would take the descriptor for bytes between records.
    // One the central record's flag alone announces is left in the source.
    if (streamed && !entry.header.hasDataDescriptor()) {
        if (!recordFollowsData(bytes, dataEnd, entry.hasZip64Sizes))
            return std::nullopt;
    } else if (streamed) {
        // The descriptor in either form when it describes the data; a damaged one of either length is
        // left in the source when a record follows behind it.
        std::array<std::uint8_t, kZip64DataDescriptorSize> found{};
        const std::size_t signedSize = dataDescriptorSize(entry.hasZip64Sizes);
        const std::size_t unsignedSize = unsignedDataDescriptorSize(entry.hasZip64Sizes);
        bytes.read(dataEnd, std::span<std::uint8_t>(found).first(std::min<std::uint64_t>(signedSize, available - dataEnd)));
        // All its values the record's: one copied with another uncompressed size would contradict the
        // central record the output gets (a streaming reader takes the descriptor's).
        const std::uint64_t sizeMask = entry.hasZip64Sizes ? ~std::uint64_t{0} : 0xFFFFFFFFULL;
        const auto describesRecord = [&](const std::optional<DataDescriptor>& descriptor) {
            return descriptor && descriptor->crc32 == facts.crc32
                && descriptor->uncompressedSize == (facts.uncompressedSize & sizeMask);
        };
        if (describesRecord(acceptDataDescriptor(std::span<const std::uint8_t>(found).first(signedSize), dataEnd, 0,
                facts.crc32, entry.hasZip64Sizes))
            && bytes.recordAt(dataEnd + signedSize))
            descriptorSize = signedSize;
        else if (available - dataEnd >= unsignedSize
            && describesRecord(acceptUnsignedDataDescriptor(std::span<const std::uint8_t>(found).first(unsignedSize),
                dataEnd, 0, facts.crc32, entry.hasZip64Sizes))
            && bytes.recordAt(dataEnd + unsignedSize))
            descriptorSize = unsignedSize;
        else if (!recordFollowsData(bytes, dataEnd, entry.hasZip64Sizes))
            return std::nullopt;
    } else if (!bytes.recordAt(dataEnd)) {
        return std::nullopt;
    }
    // Encrypted data cannot be checked without its password (readers check it after decryption): the
    // record's placement, its name and a record where its size ends must do.
    if (((entry.header.flags | facts.flags) & kEncryptedFlag) == 0) {
        std::uint64_t uncompressed = 0;
        std::optional<std::uint32_t> crc
            = dataCrc32(readerOf(bytes), 0, facts.compressedSize, facts.method, uncompressed, checkpoint);
        if (!crc || *crc != facts.crc32 || uncompressed != facts.uncompressedSize)
            return std::nullopt;
    }
    entry.crc32 = facts.crc32;
    entry.compressedSize = facts.compressedSize;
    entry.uncompressedSize = facts.uncompressedSize;
    entry.dataDescriptorSize = descriptorSize;
    entry.delimiter = Delimiter::CentralRecord;
    if (descriptorSize == 0 && entry.header.hasDataDescriptor())
        entry.writtenDescriptor = makeDataDescriptor(entry);
    correctHeader(entry, facts.method);
    return dataEnd + descriptorSize;
}

std::optional<std::uint64_t> delimitByCutDescriptor(WalkedEntry& entry, EntryBytes& bytes, const DataCheckpoint& checkpoint)
{
    if ((entry.header.flags & kEncryptedFlag) != 0
        || (entry.header.method != kMethodStored && entry.header.method != kMethodDeflated))
        return std::nullopt;
    const std::uint64_t available = bytes.available();
    const std::size_t signedSize = dataDescriptorSize(entry.hasZip64Sizes);
    const std::size_t sizeBytes = entry.hasZip64Sizes ? 8 : 4;
    // Signature, CRC-32 and compressed size, and not the whole descriptor.
    const std::size_t present = 8 + sizeBytes;
    if (available < present)
        return std::nullopt;
    const std::uint64_t first = available >= signedSize - 1 ? available - (signedSize - 1) : 0;
    for (std::uint64_t at = first; at + present <= available; ++at) {
        std::array<std::uint8_t, kZip64DataDescriptorSize> found{};
        bytes.read(at, std::span<std::uint8_t>(found).first(present));
        LittleEndianReader reader(found);
        const std::uint64_t compressed = entry.hasZip64Sizes ? reader.u64(DataDescriptorField::kCompressedSize)
                                                             : reader.u32(DataDescriptorField::kCompressedSize);
        const std::uint32_t crc = reader.u32(DataDescriptorField::kCrc32);
        if (reader.u32(0) != kDataDescriptorSignature || compressed != at
            || (entry.header.crc32 != 0 && entry.header.crc32 != crc))
            continue;
        std::uint64_t uncompressed = 0;
        std::optional<std::uint32_t> dataCrc
            = dataCrc32(readerOf(bytes), 0, at, entry.header.method, uncompressed, checkpoint);
        if (!dataCrc || *dataCrc != crc)
            continue;
        entry.crc32 = crc;
        entry.compressedSize = at;
        entry.uncompressedSize = uncompressed;
        entry.dataDescriptorSize = 0;
        entry.delimiter = Delimiter::Descriptor;
        entry.writtenDescriptor = makeDataDescriptor(entry);
        return at;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> delimitByDeflateEnd(
    WalkedEntry& entry, EntryBytes& bytes, const DataCheckpoint& checkpoint, const CentralRecordFacts* vouched)
{
    if (entry.header.method != kMethodDeflated)
        return std::nullopt;
    const std::uint64_t available = bytes.available();
    InflatedStream stream = inflateStream(readerOf(bytes), 0, available, checkpoint);
    if (!stream.ended)
        return std::nullopt;
    const std::uint64_t dataEnd = stream.compressedBytes;
    const std::size_t signedSize = dataDescriptorSize(entry.hasZip64Sizes);
    const std::size_t unsignedSize = unsignedDataDescriptorSize(entry.hasZip64Sizes);
    std::array<std::uint8_t, kZip64DataDescriptorSize> found{};
    bytes.read(dataEnd, std::span<std::uint8_t>(found).first(std::min<std::uint64_t>(signedSize, available - dataEnd)));
    // A descriptor there is the entry's only when all its values are the stream's: a CRC-32 alone says
    // little (an empty stream's is 0), and a descriptor copied with wrong sizes contradicts the central
    // record. Any other is damaged: left in the source, and a descriptor written for the entry.
    const auto describesStream = [&](const std::optional<DataDescriptor>& descriptor) {
        const std::uint64_t sizeMask = entry.hasZip64Sizes ? ~std::uint64_t{0} : 0xFFFFFFFFULL;
        return descriptor && descriptor->crc32 == stream.crc32
            && descriptor->uncompressedSize == (stream.uncompressedBytes & sizeMask);
    };
    const std::span<const std::uint8_t> candidate(found);
    // A signed descriptor there that disagrees with the stream in its CRC-32 and both sizes describes
    // other data: the stream lost or changed bytes and still decoded to an end (a CRLF->LF transfer, junk
    // inside Huffman codes). Taking the stream's own CRC-32 would pass damaged data off as exact.
    if (available - dataEnd >= signedSize) {
        LittleEndianReader descriptor(candidate.first(signedSize));
        const bool zip64 = entry.hasZip64Sizes;
        const std::uint64_t describedCompressed = zip64 ? descriptor.u64(DataDescriptorField::kCompressedSize)
                                                        : descriptor.u32(DataDescriptorField::kCompressedSize);
        const std::uint64_t describedUncompressed = zip64 ? descriptor.u64(DataDescriptorField::kZip64UncompressedSize)
                                                          : descriptor.u32(DataDescriptorField::kUncompressedSize);
        const std::uint64_t sizeMask = zip64 ? ~std::uint64_t{0} : 0xFFFFFFFFULL;
        if (descriptor.u32(0) == kDataDescriptorSignature && descriptor.ok()
            && descriptor.u32(DataDescriptorField::kCrc32) != stream.crc32
            && describedCompressed != (dataEnd & sizeMask)
            && describedUncompressed != (stream.uncompressedBytes & sizeMask))
            return std::nullopt;
    }
    std::size_t descriptorSize = 0;
    bool checked = entry.header.crc32 != 0 && entry.header.crc32 == stream.crc32;
    if (available - dataEnd >= signedSize
        && describesStream(acceptDataDescriptor(candidate.first(signedSize), dataEnd, 0, stream.crc32,
            entry.hasZip64Sizes))) {
        descriptorSize = signedSize;
        checked = true;
    } else if (available - dataEnd >= unsignedSize
        && describesStream(acceptUnsignedDataDescriptor(candidate.first(unsignedSize), dataEnd, 0, stream.crc32,
            entry.hasZip64Sizes))) {
        descriptorSize = unsignedSize;
        checked = true;
    }
    if (!checked && !recordFollowsData(bytes, dataEnd, entry.hasZip64Sizes))
        return std::nullopt;
    // A signed descriptor behind the stream with two of its values (CRC-32, sizes) non-zero and not the
    // stream's describes other data: the stream is the damaged part (a resumed download repeated or
    // dropped a stretch of it, junk put into it, that still inflates; the uncompressed size may even
    // stay). A descriptor damaged in place rarely keeps its signature and two non-zero wrong values.
    // One whose signature was hit is still known by the stream's compressed size in its place: then
    // its CRC-32 and uncompressed size, both wrong, tell the same.
    if (!checked && available - dataEnd >= signedSize) {
        LittleEndianReader descriptor(candidate);
        const bool zip64 = entry.hasZip64Sizes;
        const std::uint64_t compressed = zip64 ? descriptor.u64(DataDescriptorField::kCompressedSize)
                                               : descriptor.u32(DataDescriptorField::kCompressedSize);
        const std::uint64_t uncompressed = zip64 ? descriptor.u64(DataDescriptorField::kZip64UncompressedSize)
                                                 : descriptor.u32(DataDescriptorField::kUncompressedSize);
        const std::uint32_t crc = descriptor.u32(DataDescriptorField::kCrc32);
        const std::uint64_t sizeMask = zip64 ? ~std::uint64_t{0} : 0xFFFFFFFFULL;
        const int contradictions = (crc != 0 && crc != stream.crc32)
            + (compressed != 0 && compressed != (dataEnd & sizeMask))
            + (uncompressed != 0 && uncompressed != (stream.uncompressedBytes & sizeMask));
        const bool signedForm = descriptor.u32(0) == kDataDescriptorSignature;
        if ((signedForm || compressed == (dataEnd & sizeMask)) && contradictions >= 2)
            return std::nullopt;
    }
    if (entry.header.crc32 != 0 && entry.header.crc32 != stream.crc32)
        return std::nullopt;
    // A central record that vouches for the entry but could not delimit it still knows its CRC-32: a
    // stream that ends cleanly with another is damaged.
    if (vouched && vouched->crc32 != stream.crc32)
        return std::nullopt;
    entry.crc32 = stream.crc32;
    entry.compressedSize = stream.compressedBytes;
    entry.uncompressedSize = stream.uncompressedBytes;
    entry.dataDescriptorSize = descriptorSize;
    entry.delimiter = Delimiter::DeflateEnd;
    if (descriptorSize == 0)
        entry.writtenDescriptor = makeDataDescriptor(entry);
    return dataEnd + descriptorSize;
}
