#include "cli/verify.h"

#include "platform/file.h"
#include "scan/local_header.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>

namespace {

// The end record may be followed by a comment of at most 65,535 bytes.
constexpr std::size_t kEndSearchSpan = kEndRecordSize + kMaxEndCommentLength;

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
};

struct CentralEntry {
    VerifiedEntry result;
    std::uint16_t flags = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;
};

bool readExactly(File& file, std::uint64_t offset, std::span<std::uint8_t> bytes)
{
    return file.readAt(offset, bytes.data(), bytes.size()) == bytes.size();
}

std::optional<Directory> findDirectory(File& file, std::uint64_t fileSize, std::string& problem)
{
    std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSearchSpan));
    std::vector<std::uint8_t> tail(span);
    if (span < kEndRecordSize || !readExactly(file, fileSize - span, tail)) {
        problem = "no end of central directory record";
        return std::nullopt;
    }
    std::size_t at = span - kEndRecordSize + 1;
    std::optional<std::size_t> found;
    while (at-- > 0) {
        LittleEndianReader reader(std::span<const std::uint8_t>(tail).subspan(at));
        if (reader.u32(0) == kEndRecordSignature) {
            found = at;
            break;
        }
    }
    if (!found) {
        problem = "no end of central directory record";
        return std::nullopt;
    }
    std::uint64_t endOffset = fileSize - span + *found;
    LittleEndianReader end(std::span<const std::uint8_t>(tail).subspan(*found));
    Directory directory;
    directory.count = end.u16(EndRecordField::kEntryCount);
    directory.size = end.u32(EndRecordField::kCentralDirectorySize);
    directory.offset = end.u32(EndRecordField::kCentralDirectoryOffset);
    bool needsZip64 = directory.count == kZip64CountMarker || directory.size == kZip64SizeMarker
        || directory.offset == kZip64SizeMarker;
    if (endOffset >= kZip64LocatorSize) {
        std::array<std::uint8_t, kZip64LocatorSize> locatorBytes{};
        if (readExactly(file, endOffset - kZip64LocatorSize, locatorBytes)) {
            LittleEndianReader locator(locatorBytes);
            if (locator.u32(0) == kZip64LocatorSignature) {
                std::array<std::uint8_t, kZip64EndRecordSize> recordBytes{};
                LittleEndianReader record(recordBytes);
                if (!readExactly(file, locator.u64(Zip64LocatorField::kEndRecordOffset), recordBytes) || record.u32(0) != kZip64EndRecordSignature) {
                    problem = "the ZIP64 end record is missing";
                    return std::nullopt;
                }
                directory.count = record.u64(Zip64EndRecordField::kEntryCount);
                directory.size = record.u64(Zip64EndRecordField::kCentralDirectorySize);
                directory.offset = record.u64(Zip64EndRecordField::kCentralDirectoryOffset);
                needsZip64 = false;
            }
        }
    }
    if (needsZip64) {
        problem = "the ZIP64 end record is missing";
        return std::nullopt;
    }
    if (directory.offset > fileSize || directory.size > fileSize - directory.offset) {
        problem = "the central directory lies outside the file";
        return std::nullopt;
    }
    return directory;
}

// Reads the 64-bit values a ZIP64 extra block gives for the fields that hold the 0xFFFFFFFF marker, in
// the order the format fixes: uncompressed size, compressed size, local header offset.
void applyZip64Extra(std::span<const std::uint8_t> extra, CentralEntry& entry, bool uncompressedMarked,
    bool compressedMarked, bool offsetMarked)
{
    ExtraBlockReader blocks(extra);
    while (std::optional<ExtraBlock> block = blocks.next()) {
        if (block->id != kZip64ExtraId)
            continue;
        LittleEndianReader values(block->data);
        std::size_t next = 0;
        if (uncompressedMarked) {
            entry.uncompressedSize = values.u64(next);
            next += 8;
        }
        if (compressedMarked) {
            entry.compressedSize = values.u64(next);
            next += 8;
        }
        if (offsetMarked)
            entry.localHeaderOffset = values.u64(next);
        return;
    }
}

bool readDirectory(File& file, const Directory& directory, std::vector<CentralEntry>& entries, std::string& problem)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(directory.size));
    if (!readExactly(file, directory.offset, bytes)) {
        problem = "the central directory cannot be read";
        return false;
    }
    std::span<const std::uint8_t> all(bytes);
    std::size_t at = 0;
    for (std::uint64_t index = 0; index < directory.count; ++index) {
        if (all.size() - at < kCentralHeaderSize) {
            problem = "the central directory ends early";
            return false;
        }
        LittleEndianReader record(all.subspan(at));
        if (record.u32(0) != kCentralHeaderSignature) {
            problem = "a central directory record has a wrong signature";
            return false;
        }
        CentralEntry entry;
        entry.flags = record.u16(CentralHeaderField::kFlags);
        entry.result.method = record.u16(CentralHeaderField::kMethod);
        entry.result.recordedCrc32 = record.u32(CentralHeaderField::kCrc32);
        std::uint32_t compressed = record.u32(CentralHeaderField::kCompressedSize);
        std::uint32_t uncompressed = record.u32(CentralHeaderField::kUncompressedSize);
        std::uint32_t localOffset = record.u32(CentralHeaderField::kLocalHeaderOffset);
        std::size_t nameLength = record.u16(CentralHeaderField::kNameLength);
        std::size_t extraLength = record.u16(CentralHeaderField::kExtraLength);
        std::size_t commentLength = record.u16(CentralHeaderField::kCommentLength);
        std::size_t recordSize = kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (all.size() - at < recordSize) {
            problem = "the central directory ends early";
            return false;
        }
        entry.compressedSize = compressed;
        entry.uncompressedSize = uncompressed;
        entry.localHeaderOffset = localOffset;
        entry.result.name.assign(reinterpret_cast<const char*>(all.data() + at + kCentralHeaderSize), nameLength);
        applyZip64Extra(all.subspan(at + kCentralHeaderSize + nameLength, extraLength), entry,
            uncompressed == kZip64SizeMarker, compressed == kZip64SizeMarker, localOffset == kZip64SizeMarker);
        entries.push_back(std::move(entry));
        at += recordSize;
    }
    return true;
}

// Where the entry's data starts: behind its local header, whose name and extra lengths may differ from
// the central record's.
std::optional<std::uint64_t> dataOffsetOf(File& file, const CentralEntry& entry)
{
    std::array<std::uint8_t, kLocalHeaderSize> bytes{};
    if (!readExactly(file, entry.localHeaderOffset, bytes))
        return std::nullopt;
    std::optional<LocalHeader> header = parseLocalHeader(bytes);
    if (!header)
        return std::nullopt;
    return entry.localHeaderOffset + header->fixedAndVariableSize();
}

void checkEntry(File& file, std::uint64_t fileSize, CentralEntry& entry, std::vector<std::uint8_t>& input,
    std::vector<std::uint8_t>& output)
{
    VerifiedEntry& result = entry.result;
    result.encrypted = (entry.flags & kEncryptedFlag) != 0;
    bool checkable = (result.method == kMethodStored || result.method == kMethodDeflated) && !result.encrypted;
    if (!checkable) {
        result.status = VerifyStatus::NotChecked;
        return;
    }
    result.status = VerifyStatus::DataError;
    std::optional<std::uint64_t> dataOffset = dataOffsetOf(file, entry);
    if (!dataOffset || *dataOffset > fileSize || entry.compressedSize > fileSize - *dataOffset)
        return;
    if (result.method == kMethodStored && entry.compressedSize != entry.uncompressedSize)
        return;

    z_stream stream{};
    if (result.method == kMethodDeflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
    std::uint64_t remaining = entry.compressedSize;
    std::uint64_t position = *dataOffset;
    int inflateResult = Z_OK;
    bool readFailed = false;
    while (remaining > 0 && inflateResult != Z_STREAM_END) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input.size()));
        if (file.readAt(position, input.data(), chunk) != chunk) {
            readFailed = true;
            break;
        }
        position += chunk;
        remaining -= chunk;
        if (result.method == kMethodStored) {
            crc = crc32(crc, input.data(), static_cast<uInt>(chunk));
            produced += chunk;
            continue;
        }
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(chunk);
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            inflateResult = inflate(&stream, Z_NO_FLUSH);
            if (inflateResult != Z_OK && inflateResult != Z_STREAM_END && inflateResult != Z_BUF_ERROR)
                break;
            std::size_t got = output.size() - stream.avail_out;
            crc = crc32(crc, output.data(), static_cast<uInt>(got));
            produced += got;
        } while (stream.avail_out == 0 && inflateResult != Z_STREAM_END);
        if (inflateResult != Z_OK && inflateResult != Z_STREAM_END && inflateResult != Z_BUF_ERROR)
            break;
    }
    bool streamComplete = true;
    if (result.method == kMethodDeflated) {
        // Every compressed byte must belong to the stream, and the stream must end with them.
        streamComplete = inflateResult == Z_STREAM_END && remaining == 0 && stream.avail_in == 0;
        inflateEnd(&stream);
    }
    if (readFailed || !streamComplete || produced != entry.uncompressedSize)
        return;
    result.actualCrc32 = static_cast<std::uint32_t>(crc);
    result.status = result.actualCrc32 == result.recordedCrc32 ? VerifyStatus::Ok : VerifyStatus::CrcMismatch;
}

} // namespace

std::size_t VerifyReport::countOf(VerifyStatus status) const
{
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [status](const VerifiedEntry& entry) { return entry.status == status; }));
}

bool VerifyReport::passed() const
{
    return readable && countOf(VerifyStatus::CrcMismatch) == 0 && countOf(VerifyStatus::DataError) == 0;
}

VerifyReport verifyArchive(const std::string& archivePath)
{
    VerifyReport report;
    File file = openForReading(archivePath);
    std::optional<std::uint64_t> size = file.isOpen() ? file.size() : std::nullopt;
    if (!size) {
        report.problem = "the archive cannot be opened";
        return report;
    }
    std::optional<Directory> directory = findDirectory(file, *size, report.problem);
    std::vector<CentralEntry> entries;
    if (!directory || !readDirectory(file, *directory, entries, report.problem))
        return report;
    report.readable = true;
    std::vector<std::uint8_t> input(kWindowSize);
    std::vector<std::uint8_t> output(kWindowSize);
    for (CentralEntry& entry : entries) {
        checkEntry(file, *size, entry, input, output);
        report.entries.push_back(std::move(entry.result));
    }
    return report;
}

const char* verifyStatusName(VerifyStatus status)
{
    switch (status) {
    case VerifyStatus::Ok:
        return "ok";
    case VerifyStatus::CrcMismatch:
        return "crc-mismatch";
    case VerifyStatus::DataError:
        return "data-error";
    case VerifyStatus::NotChecked:
        return "not-checked";
    }
    return "unknown";
}

namespace {

// The names of the methods other producers use most, from the ZIP application note's method list.
const char* methodName(std::uint16_t method)
{
    switch (method) {
    case 1:
        return "shrunk";
    case 6:
        return "imploded";
    case 9:
        return "deflate64";
    case 12:
        return "bzip2";
    case 14:
        return "LZMA";
    case 93:
        return "Zstandard";
    case 95:
        return "xz";
    case 96:
        return "JPEG";
    case 97:
        return "WavPack";
    case 98:
        return "PPMd";
    case 99:
        // WinZip's AES marker: the entry is encrypted, its real method lies in the extra field.
        return "AES";
    default:
        return nullptr;
    }
}

bool countsAsEncrypted(const VerifiedEntry& entry)
{
    return entry.encrypted || entry.method == 99;
}

} // namespace

std::string notCheckedReason(const VerifiedEntry& entry)
{
    if (countsAsEncrypted(entry))
        return "encrypted";
    std::string reason = "method " + std::to_string(entry.method);
    if (const char* name = methodName(entry.method))
        reason += std::string(" (") + name + ")";
    return reason + " not supported";
}

const char* notCheckedReasonName(const VerifiedEntry& entry)
{
    return countsAsEncrypted(entry) ? "encrypted" : "method-not-supported";
}
