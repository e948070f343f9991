#pragma once
// The ZIP records this program reads and writes, as the format lays them out: signatures, record sizes,
// field offsets (counted from the record's signature), extra-field IDs and markers, and the window size
// every scan and writer reads with. The one place these numbers are written; the scans, the writers and
// the verifier of zolvex-cli use them. Constants only: no parsing, no rules of the repair.

#include <cstddef>
#include <cstdint>

// A third of a megabyte, the size of every read window and copy buffer. Searching one window takes
// about 40 microseconds from the page cache (1 GiB in 0.13 s), so the walks' one stop test per window
// honours a stop well within a millisecond, while a positioned read per window costs little beside the
// search. Two windows and the writers' buffers stay near 2 MB whatever the archive's size. The window's
// edges (reloads at 1 + k * kWindowSize on a forward walk) are where the refill rule of the scans falls;
// tests move them with other sizes.
inline constexpr std::size_t kWindowSize = 333333;

// Signatures as the four bytes stand in the file ("PK" and two record bytes), read little-endian.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

// Local file header: 30 bytes, then the name and the extra field.
inline constexpr std::size_t kLocalHeaderSize = 30;
namespace LocalHeaderField {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kVersionNeeded = 4;
inline constexpr std::size_t kFlags = 6;
inline constexpr std::size_t kMethod = 8;
inline constexpr std::size_t kDosTime = 10;
inline constexpr std::size_t kDosDate = 12;
inline constexpr std::size_t kCrc32 = 14;
inline constexpr std::size_t kCompressedSize = 18;
inline constexpr std::size_t kUncompressedSize = 22;
inline constexpr std::size_t kNameLength = 26;
inline constexpr std::size_t kExtraLength = 28;
} // namespace LocalHeaderField

// Data descriptor with its signature: 16 bytes, or 24 with 64-bit sizes for a ZIP64 entry.
inline constexpr std::size_t kDataDescriptorSize = 16;
inline constexpr std::size_t kZip64DataDescriptorSize = 24;
namespace DataDescriptorField {
inline constexpr std::size_t kCrc32 = 4;
inline constexpr std::size_t kCompressedSize = 8;
inline constexpr std::size_t kUncompressedSize = 12;       // 32-bit form
inline constexpr std::size_t kZip64UncompressedSize = 16;  // 64-bit form
} // namespace DataDescriptorField

// Central directory file header: 46 bytes, then the name, the extra field and the comment.
inline constexpr std::size_t kCentralHeaderSize = 46;
namespace CentralHeaderField {
inline constexpr std::size_t kVersionMadeBy = 4;
inline constexpr std::size_t kVersionNeeded = 6;
inline constexpr std::size_t kFlags = 8;
inline constexpr std::size_t kMethod = 10;
inline constexpr std::size_t kDosTime = 12;
inline constexpr std::size_t kDosDate = 14;
inline constexpr std::size_t kCrc32 = 16;
inline constexpr std::size_t kCompressedSize = 20;
inline constexpr std::size_t kUncompressedSize = 24;
inline constexpr std::size_t kNameLength = 28;
inline constexpr std::size_t kExtraLength = 30;
inline constexpr std::size_t kCommentLength = 32;
inline constexpr std::size_t kDiskNumberStart = 34;
inline constexpr std::size_t kInternalAttributes = 36;
inline constexpr std::size_t kExternalAttributes = 38;
inline constexpr std::size_t kLocalHeaderOffset = 42;
} // namespace CentralHeaderField

// End of central directory record: 22 bytes, then a comment of at most 65,535 bytes.
inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kMaxEndCommentLength = 0xFFFF;
namespace EndRecordField {
inline constexpr std::size_t kDiskNumber = 4;
inline constexpr std::size_t kCentralDirectoryDisk = 6;
inline constexpr std::size_t kEntriesOnDisk = 8;
inline constexpr std::size_t kEntryCount = 10;
inline constexpr std::size_t kCentralDirectorySize = 12;
inline constexpr std::size_t kCentralDirectoryOffset = 16;
inline constexpr std::size_t kCommentLength = 20;
} // namespace EndRecordField

// ZIP64 end of central directory record (56 bytes without extensible data) and its locator (20 bytes).
inline constexpr std::size_t kZip64EndRecordSize = 56;
// The record's own size field counts neither the signature nor itself.
inline constexpr std::size_t kZip64EndRecordLeadingBytes = 12;
namespace Zip64EndRecordField {
inline constexpr std::size_t kRecordSize = 4;
inline constexpr std::size_t kVersionMadeBy = 12;
inline constexpr std::size_t kVersionNeeded = 14;
inline constexpr std::size_t kDiskNumber = 16;
inline constexpr std::size_t kCentralDirectoryDisk = 20;
inline constexpr std::size_t kEntriesOnDisk = 24;
inline constexpr std::size_t kEntryCount = 32;
inline constexpr std::size_t kCentralDirectorySize = 40;
inline constexpr std::size_t kCentralDirectoryOffset = 48;
} // namespace Zip64EndRecordField
inline constexpr std::size_t kZip64LocatorSize = 20;
namespace Zip64LocatorField {
inline constexpr std::size_t kEndRecordDisk = 4;
inline constexpr std::size_t kEndRecordOffset = 8;
inline constexpr std::size_t kDiskCount = 16;
} // namespace Zip64LocatorField

// General-purpose flags.
inline constexpr std::uint16_t kEncryptedFlag = 0x0001;
// Bit 3: CRC-32 and sizes follow the data in a data descriptor.
inline constexpr std::uint16_t kDataDescriptorFlag = 0x0008;

// Compression methods.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

// A 32-bit size or offset field at this value says "see the ZIP64 block"; a 16-bit count at 0xFFFF says
// "see the ZIP64 end record", so 65,536 entries or more need one.
inline constexpr std::uint32_t kZip64SizeMarker = 0xFFFFFFFF;
inline constexpr std::uint16_t kZip64CountMarker = 0xFFFF;
inline constexpr std::uint64_t kZip64EntryCountLimit = 65536;

// Extra field blocks: a 2-byte ID, a 2-byte data size, the data.
inline constexpr std::size_t kExtraBlockHeaderSize = 4;
namespace ExtraBlockField {
inline constexpr std::size_t kId = 0;
inline constexpr std::size_t kDataSize = 2;
} // namespace ExtraBlockField
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
// NTFS block: 32 data bytes, 4 reserved and then attribute tag 1 of 24 bytes holding the modification,
// access and creation times as file times.
inline constexpr std::uint16_t kNtfsExtraId = 0x000A;
inline constexpr std::uint16_t kNtfsDataSize = 32;
inline constexpr std::uint16_t kNtfsTimeTag = 0x0001;
inline constexpr std::uint16_t kNtfsTimeTagSize = 24;
// In a local header the ZIP64 block holds both sizes, each 8 bytes, counted from the block's data.
namespace Zip64LocalExtraField {
inline constexpr std::size_t kUncompressedSize = 0;
inline constexpr std::size_t kCompressedSize = 8;
inline constexpr std::size_t kSizesBytes = 16;
} // namespace Zip64LocalExtraField
