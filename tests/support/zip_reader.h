#pragma once
// Our own strict ZIP reader for the tests, written from the public ZIP format and sharing no code with
// the engine, so that a test can judge an archive the engine wrote without trusting the engine. It
// reads what the end records and the central directory declare and checks every record against the
// local header it points to and the layout of a repaired archive: records from offset 0, contiguous,
// no gaps or overlaps, the central directory right after the last record and the end records right
// after it. Stored data is not decompressed and CRC-32s are not verified (unzip -t and Python's
// zipfile do that); entry bytes can be compared with `readFileRange`.
//
// Usage:
//   ZipReadResult zip = readZipFile(path);
//   ASSERT_TRUE(zip.ok()) << zip.error;
//   EXPECT_EQ(zip.archive.entries[0].nameText(), "a/b");

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ZipReadOptions {
    // The local records must start at offset 0 and follow one another without gaps, overlaps or bytes
    // in between, in the order of the central directory, and the central directory must follow the
    // last record directly. Off: records may stand anywhere before the central directory, in any order,
    // but still must not overlap.
    bool requireContiguousRecords = true;
    // An entry with general-purpose flag bit 3 must be followed by its data descriptor (12, 16, 20 or
    // 24 bytes, matching the central record's CRC-32 and sizes). Off: a missing descriptor is accepted
    // and the record ends with the data.
    bool requireDataDescriptors = true;
    // The local headers are copies of a damaged source's, as a repaired archive holds them byte for
    // byte: a local extra field whose last block runs past its end is read up to that block; a stored
    // entry's sizes may differ; a streamed entry's header may carry any CRC-32 and sizes (its data
    // descriptor and the central record count); a header whose size fields hold 0xFFFFFFFF is not
    // compared with the central record's sizes and its ZIP64 block may be short (writers and readers
    // disagree on a lone marker and on a second ZIP64 block). The central directory, the descriptors and
    // the layout are judged as ever.
    bool acceptCopiedSourceHeaders = false;
};

struct ZipEntry {
    std::vector<std::uint8_t> name;          // name bytes as stored in the central record
    std::uint16_t versionMadeBy = 0;         // the two bytes little-endian, as stored
    std::uint16_t versionNeeded = 0;
    std::uint16_t localVersionNeeded = 0;    // the local header's, which need not be the same
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc32 = 0;                 // the central record's
    std::uint64_t compressedSize = 0;        // resolved through the ZIP64 block where a field is 0xFFFFFFFF
    std::uint64_t uncompressedSize = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeaderOffset = 0;     // resolved through the ZIP64 block where the field is 0xFFFFFFFF
    std::uint64_t recordSize = 0;            // 30 + n + m + c + descriptor size
    std::uint64_t dataOffset = 0;            // first byte of the compressed data
    std::uint32_t descriptorSize = 0;        // 0 when the record has no data descriptor
    std::vector<std::uint8_t> centralExtra;  // the central record's extra field
    std::vector<std::uint8_t> localExtra;    // the local header's extra field
    std::vector<std::uint8_t> comment;       // the central record's file comment
    // The central record's 32-bit fields exactly as stored, markers included.
    std::uint32_t centralCompressedField = 0;
    std::uint32_t centralUncompressedField = 0;
    std::uint32_t centralOffsetField = 0;

    std::string nameText() const { return std::string(name.begin(), name.end()); }
    std::uint64_t recordEnd() const { return localHeaderOffset + recordSize; }
};

struct ZipArchive {
    std::vector<ZipEntry> entries;   // in central-directory order
    std::uint64_t fileSize = 0;
    std::uint64_t centralOffset = 0;
    std::uint64_t centralSize = 0;
    bool hasZip64EndRecord = false;  // ZIP64 end record and locator present
    std::uint64_t zip64EndRecordOffset = 0;
    std::uint16_t zip64VersionMadeBy = 0;
    std::uint16_t zip64VersionNeeded = 0;
    std::uint64_t endRecordOffset = 0;
    // The end record's fields as stored, markers included.
    std::uint16_t endEntriesOnDisk = 0;
    std::uint16_t endEntriesTotal = 0;
    std::uint32_t endCentralSize = 0;
    std::uint32_t endCentralOffset = 0;
};

struct ZipReadResult {
    ZipArchive archive;
    std::string error;  // empty on success; otherwise which record, at which offset, and what is wrong
    bool ok() const { return error.empty(); }
};

// Reads and checks the archive in `bytes`.
ZipReadResult readZipBytes(std::span<const std::uint8_t> bytes, const ZipReadOptions& options = {});
// Reads and checks the archive file at `path` with positioned reads, so that sparse files of many
// gigabytes work without being loaded.
ZipReadResult readZipFile(const std::string& path, const ZipReadOptions& options = {});

// `size` bytes of the file at `offset`; empty when the file cannot be read that far.
std::optional<std::vector<std::uint8_t>> readFileRange(const std::string& path, std::uint64_t offset, std::uint64_t size);

// The blocks of an extra field (2-byte ID, 2-byte data size, data). Empty optional when a block runs
// past the end of the field.
struct ZipExtraBlock {
    std::uint16_t id = 0;
    std::vector<std::uint8_t> data;
};
std::optional<std::vector<ZipExtraBlock>> splitExtraField(std::span<const std::uint8_t> extra);
