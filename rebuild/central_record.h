#pragma once
// Builders of the records that follow the copied local records in a repaired archive: one central
// directory record per entry, then the end records. Pure functions over bytes: no files, no shared
// state, callable from any thread. Both writers (single and split rebuild) use them.

#include "scan/zip_format.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The central record of one entry, 46 + n + e bytes.
// `localHeaderBytes` is the entry's local header as copied: the 30 fixed bytes, the n name bytes and the
// m extra-field bytes (n and m as the header's length fields say). Version, flags, method, DOS time and
// date and the name are copied from it; `crc32`, `compressedSize` and `uncompressedSize` are the entry's
// facts (from the header, its ZIP64 block or its data descriptor). `hasZip64Sizes` says the local header
// carried its sizes in a ZIP64 block; `recordOffset` is the local record's offset in the output;
// `largeArchive` is the writer's mode for the whole rebuild.
// Extra field: without `largeArchive` the local extra field is copied, its whole blocks only (a block
// that runs past the field and those after it are left out) and without ZIP64 blocks; with it, or when
// the entry needs a ZIP64 block (ZIP64 sizes, or an offset of 0xFFFFFFFF or more), an NTFS block with
// the DOS time as a file time, then the ZIP64 block holding, in this order, the uncompressed size (ZIP64
// sizes, or when its 32-bit field reads 0xFFFFFFFF), the compressed size (when its 32-bit field reads
// 0xFFFFFFFF) and the offset (when 0xFFFFFFFF or more).
// Returns an empty vector when `localHeaderBytes` is shorter than 30 + n + m bytes.
std::vector<std::uint8_t> makeCentralRecord(std::span<const std::uint8_t> localHeaderBytes, std::uint32_t crc32,
    std::uint64_t compressedSize, std::uint64_t uncompressedSize, bool hasZip64Sizes, std::uint64_t recordOffset,
    bool largeArchive);
// The same record into `record`, whose bytes it replaces and whose capacity it keeps, so that a writer
// reusing one vector allocates nothing per entry. False, `record` empty, where makeCentralRecord
// returns an empty vector.
bool buildCentralRecord(std::vector<std::uint8_t>& record, std::span<const std::uint8_t> localHeaderBytes,
    std::uint32_t crc32, std::uint64_t compressedSize, std::uint64_t uncompressedSize, bool hasZip64Sizes,
    std::uint64_t recordOffset, bool largeArchive);

// The records after the central directory: the 22-byte end of central directory record, preceded by the
// 56-byte ZIP64 end record and the 20-byte locator (98 bytes in all) when `entryCount` >= 65536,
// `centralSize` >= 0xFFFFFFFF or `centralOffset` >= 0xFFFFFFFF. `centralOffset` is where the central
// directory starts (the sum of the local record sizes), `centralSize` its length. `lastVersionBytes`
// become both version fields of the ZIP64 end record.
std::vector<std::uint8_t> makeEndRecords(std::uint64_t entryCount, std::uint64_t centralSize,
    std::uint64_t centralOffset, std::array<std::uint8_t, 2> lastVersionBytes);
