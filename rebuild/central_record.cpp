#include "rebuild/central_record.h"

#include "platform/dos_time.h"
#include "scan/local_header.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace {

// The archive attribute in the external attributes: what the DOS-era writers set for a plain file.
constexpr std::uint32_t kArchiveAttribute = 0x00000020;
constexpr std::size_t kNtfsBlockSize = kExtraBlockHeaderSize + kNtfsDataSize;

// Stores little-endian fields one after another into bytes sized beforehand (a push_back per byte
// cost 2-3 % of a save of many small entries).
class ByteWriter {
public:
    explicit ByteWriter(std::uint8_t* out) : m_at(out) {}
    void u16(std::uint16_t value)
    {
        m_at[0] = static_cast<std::uint8_t>(value);
        m_at[1] = static_cast<std::uint8_t>(value >> 8);
        m_at += 2;
    }
    void u32(std::uint32_t value)
    {
        u16(static_cast<std::uint16_t>(value));
        u16(static_cast<std::uint16_t>(value >> 16));
    }
    void u64(std::uint64_t value)
    {
        u32(static_cast<std::uint32_t>(value));
        u32(static_cast<std::uint32_t>(value >> 32));
    }
    void bytes(std::span<const std::uint8_t> data)
    {
        std::copy(data.begin(), data.end(), m_at);
        m_at += data.size();
    }

private:
    std::uint8_t* m_at;
};

// The local extra field as the central record copies it: its whole blocks (2-byte ID, 2-byte data
// size, data) up to the first that runs past the field, without ZIP64 blocks. A damaged local header may
// end its extra field inside a block, and such a block in the central record makes Info-ZIP unzip and
// Python's zipfile refuse the whole archive. A ZIP64 block is this builder's to write: an entry without
// ZIP64 sizes may still carry one, and beside a size field that truly reads 0xFFFFFFFF readers would
// take their sizes from it.
// Calls `copy` with each such block.
template <typename Copy>
void forEachCopiedExtraBlock(std::span<const std::uint8_t> extra, Copy&& copy)
{
    ExtraBlockReader blocks(extra);
    while (std::optional<ExtraBlock> block = blocks.next()) {
        if (block->id != kZip64ExtraId)
            copy(extra.subspan(block->offset, block->size()));
    }
}

std::uint32_t clamp32(std::uint64_t value)
{
    return value >= kZip64SizeMarker ? kZip64SizeMarker : static_cast<std::uint32_t>(value);
}

} // namespace

std::vector<std::uint8_t> makeCentralRecord(std::span<const std::uint8_t> localHeaderBytes, std::uint32_t crc32,
    std::uint64_t compressedSize, std::uint64_t uncompressedSize, bool hasZip64Sizes, std::uint64_t recordOffset,
    bool largeArchive)
{
    std::vector<std::uint8_t> record;
    buildCentralRecord(record, localHeaderBytes, crc32, compressedSize, uncompressedSize, hasZip64Sizes,
        recordOffset, largeArchive);
    return record;
}

bool buildCentralRecord(std::vector<std::uint8_t>& record, std::span<const std::uint8_t> localHeaderBytes,
    std::uint32_t crc32, std::uint64_t compressedSize, std::uint64_t uncompressedSize, bool hasZip64Sizes,
    std::uint64_t recordOffset, bool largeArchive)
{
    record.clear();
    LittleEndianReader local(localHeaderBytes);
    const std::uint16_t nameLength = local.u16(LocalHeaderField::kNameLength);
    const std::uint16_t extraLength = local.u16(LocalHeaderField::kExtraLength);
    if (!local.ok() || localHeaderBytes.size() < kLocalHeaderSize + std::size_t{nameLength} + extraLength)
        return false;
    const auto name = localHeaderBytes.subspan(kLocalHeaderSize, nameLength);
    const auto localExtra = localHeaderBytes.subspan(kLocalHeaderSize + nameLength, extraLength);
    std::size_t copiedExtraLength = 0;
    forEachCopiedExtraBlock(localExtra, [&](std::span<const std::uint8_t> block) { copiedExtraLength += block.size(); });
    const std::uint16_t dosTime = local.u16(LocalHeaderField::kDosTime);
    const std::uint16_t dosDate = local.u16(LocalHeaderField::kDosDate);

    const bool offsetBig = recordOffset >= kZip64SizeMarker;
    const std::uint32_t compressedField = clamp32(compressedSize);
    // A compressed size above 32 bits only comes with ZIP64 sizes; should a caller pass one without, the
    // block still has to carry it or the record would lie.
    const bool compressedTooBig = compressedSize > kZip64SizeMarker;
    const bool zip64Block = hasZip64Sizes || offsetBig || compressedTooBig;
    // Readers take the ZIP64 block's values in field order, one for every 32-bit field reading
    // 0xFFFFFFFF. So once a block is written it must hold the compressed size whenever that field is
    // the marker, even when an offset is the reason for the block; a 0xFFFFFFFF that is the true size
    // and has no block beside it stays as it is.
    const bool blockHoldsCompressed = zip64Block && compressedField == kZip64SizeMarker;
    // The same for the uncompressed size: a true 0xFFFFFFFF (32-bit fields, an entry of 4 GiB less one
    // byte) beside a block written for the offset must be in the block too.
    const std::uint32_t uncompressedField
        = hasZip64Sizes ? kZip64SizeMarker : static_cast<std::uint32_t>(uncompressedSize);
    const bool blockHoldsUncompressed = zip64Block && uncompressedField == kZip64SizeMarker;
    // An offset past 32 bits without largeArchive happens in split sets, whose mode is judged by the
    // compressed sizes alone while the headers add to the offsets; it gets the large form rather than a
    // second ZIP64 block beside whatever the local extra field holds.
    const bool ntfsForm = largeArchive || zip64Block;

    std::size_t zip64DataSize = 0;
    if (blockHoldsUncompressed)
        zip64DataSize += 8;
    if (blockHoldsCompressed)
        zip64DataSize += 8;
    if (offsetBig)
        zip64DataSize += 8;
    const std::size_t centralExtraLength
        = ntfsForm ? kNtfsBlockSize + (zip64Block ? kExtraBlockHeaderSize + zip64DataSize : 0) : copiedExtraLength;

    record.resize(kCentralHeaderSize + nameLength + centralExtraLength);
    ByteWriter out(record.data());
    out.u32(kCentralHeaderSignature);
    // Version made by repeats version needed: the lower byte is the only version the source tells us,
    // and the upper byte (the host system) is the one the local header's writer recorded there.
    out.bytes(localHeaderBytes.subspan(LocalHeaderField::kVersionNeeded, 2));
    out.bytes(localHeaderBytes.subspan(LocalHeaderField::kVersionNeeded, 2));
    out.u16(local.u16(LocalHeaderField::kFlags));
    out.u16(local.u16(LocalHeaderField::kMethod));
    out.u16(dosTime);
    out.u16(dosDate);
    out.u32(crc32);
    out.u32(compressedField);
    out.u32(uncompressedField);
    out.u16(nameLength);
    out.u16(static_cast<std::uint16_t>(centralExtraLength));
    out.u16(0);  // file comment length
    out.u16(0);  // disk number start
    out.u16(0);  // internal attributes
    out.u32(kArchiveAttribute);
    out.u32(clamp32(recordOffset));
    out.bytes(name);

    if (!ntfsForm) {
        forEachCopiedExtraBlock(localExtra, [&out](std::span<const std::uint8_t> block) { out.bytes(block); });
        return true;
    }
    const std::uint64_t fileTime = dosDateTimeToFileTime(dosDate, dosTime);
    out.u16(kNtfsExtraId);
    out.u16(kNtfsDataSize);
    out.u32(0);  // reserved
    out.u16(kNtfsTimeTag);
    out.u16(kNtfsTimeTagSize);
    out.u64(fileTime);  // modification
    out.u64(fileTime);  // last access
    out.u64(fileTime);  // creation
    if (zip64Block) {
        out.u16(kZip64ExtraId);
        out.u16(static_cast<std::uint16_t>(zip64DataSize));
        if (blockHoldsUncompressed)
            out.u64(uncompressedSize);
        if (blockHoldsCompressed)
            out.u64(compressedSize);
        if (offsetBig)
            out.u64(recordOffset);
    }
    return true;
}

std::vector<std::uint8_t> makeEndRecords(std::uint64_t entryCount, std::uint64_t centralSize,
    std::uint64_t centralOffset, std::array<std::uint8_t, 2> lastVersionBytes)
{
    const bool zip64 = entryCount >= kZip64EntryCountLimit || centralSize >= kZip64SizeMarker
        || centralOffset >= kZip64SizeMarker;
    std::vector<std::uint8_t> records((zip64 ? kZip64EndRecordSize + kZip64LocatorSize : 0) + kEndRecordSize);
    ByteWriter out(records.data());
    if (zip64) {
        out.u32(kZip64EndRecordSignature);
        out.u64(kZip64EndRecordSize - kZip64EndRecordLeadingBytes);
        out.bytes(lastVersionBytes);        // version made by
        out.bytes(lastVersionBytes);        // version needed to extract
        out.u32(0);                         // number of this disk
        out.u32(0);                         // disk where the central directory starts
        out.u64(entryCount);
        out.u64(entryCount);
        out.u64(centralSize);
        out.u64(centralOffset);

        out.u32(kZip64LocatorSignature);
        out.u32(0);  // disk holding the ZIP64 end record
        out.u64(centralOffset + centralSize);
        out.u32(1);  // total number of disks
    }
    const std::uint16_t countField
        = entryCount >= kZip64EntryCountLimit ? kZip64CountMarker : static_cast<std::uint16_t>(entryCount);
    out.u32(kEndRecordSignature);
    out.u16(0);  // number of this disk
    out.u16(0);  // disk where the central directory starts
    out.u16(countField);
    out.u16(countField);
    out.u32(clamp32(centralSize));
    out.u32(clamp32(centralOffset));
    out.u16(0);  // comment length
    return records;
}
