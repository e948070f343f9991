#pragma once
// The one set of rules that decides whether a local file header found in a damaged archive is an entry:
// field reading, the ZIP64 sizes, the name-length rule, the parent-folder naming and the data-descriptor
// check. The single and split scans and both writers use these functions, so that the rebuild writes
// exactly what a scan accepted. Pure functions over bytes; no file access, no shared state.

#include "scan/zip_format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Names of 1 to 256 bytes are plausible in any header. Longer ones, up to the format's 65535, only in a
// header that looks written by an archiver (looksWrittenByArchiver): with the length limit alone lifted,
// random bytes after a "PK\3\4" in a stub or in junk become false entries that swallow real ones.
inline constexpr std::size_t kMaxNameLength = 256;

// Reads little-endian integers from a byte span. A read outside the span yields 0 and makes the reader
// fail for good, so a record is checked once, after all its fields were read.
class LittleEndianReader {
public:
    explicit LittleEndianReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    // Inline: every header of a walk reads a dozen fields through them.
    std::uint16_t u16(std::size_t offset)
    {
        if (!m_ok || offset > m_bytes.size() || m_bytes.size() - offset < 2) {
            m_ok = false;
            return 0;
        }
        return static_cast<std::uint16_t>(m_bytes[offset] | (m_bytes[offset + 1] << 8));
    }
    std::uint32_t u32(std::size_t offset)
    {
        std::uint32_t low = u16(offset);
        std::uint32_t high = u16(offset + 2);
        return low | (high << 16);
    }
    std::uint64_t u64(std::size_t offset)
    {
        std::uint64_t low = u32(offset);
        std::uint64_t high = u32(offset + 4);
        return low | (high << 32);
    }
    bool ok() const { return m_ok; }

private:
    std::span<const std::uint8_t> m_bytes;
    bool m_ok = true;
};

// The blocks of an extra field in order: whole blocks only, up to the first that runs past the field's
// end (a damaged header may end its extra field inside a block).
struct ExtraBlock {
    std::uint16_t id = 0;
    std::size_t offset = 0;               // of the block's ID in the extra field
    std::span<const std::uint8_t> data;   // the block's data, without ID and size
    std::size_t size() const { return kExtraBlockHeaderSize + data.size(); }
};
class ExtraBlockReader {
public:
    explicit ExtraBlockReader(std::span<const std::uint8_t> extraField) : m_extra(extraField) {}
    // The next whole block; empty at the field's end or at a block that runs past it. Inline: most
    // extra fields are empty or hold a block or two, read for every header and central record.
    std::optional<ExtraBlock> next()
    {
        if (m_extra.size() - m_offset < kExtraBlockHeaderSize)
            return std::nullopt;
        LittleEndianReader reader(m_extra.subspan(m_offset));
        ExtraBlock block;
        block.id = reader.u16(ExtraBlockField::kId);
        std::size_t dataSize = reader.u16(ExtraBlockField::kDataSize);
        if (m_extra.size() - m_offset - kExtraBlockHeaderSize < dataSize)
            return std::nullopt;
        block.offset = m_offset;
        block.data = m_extra.subspan(m_offset + kExtraBlockHeaderSize, dataSize);
        m_offset += block.size();
        return block;
    }

private:
    std::span<const std::uint8_t> m_extra;
    std::size_t m_offset = 0;
};

// The fixed 30 bytes of a local file header.
struct LocalHeader {
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressedSize = 0;    // 32-bit fields as they stand, ZIP64 markers included
    std::uint32_t uncompressedSize = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;

    bool hasDataDescriptor() const { return (flags & kDataDescriptorFlag) != 0; }
    // Header, name and extra field: where the entry's data starts, counted from the signature.
    std::uint64_t fixedAndVariableSize() const
    {
        return kLocalHeaderSize + std::uint64_t{nameLength} + extraLength;
    }
};

// Parses the first 30 bytes of `bytes`. Empty when fewer than 30 bytes are given or the signature is
// not "PK", 3, 4.
std::optional<LocalHeader> parseLocalHeader(std::span<const std::uint8_t> bytes);

// The name-length rule: 1 to 256 bytes.
bool nameLengthPlausible(std::uint16_t nameLength);

// What an archiver writes into a header and random bytes rarely hold: version needed at most 6.3, a
// method the format names, a valid DOS date and time. `name`, when given, must hold no control byte.
bool looksWrittenByArchiver(const LocalHeader& header, std::optional<std::string_view> name = std::nullopt);

// The name-length rule in full: 1 to 256 bytes, or longer in a header that looks written by an archiver.
bool nameLengthAcceptable(const LocalHeader& header, std::optional<std::string_view> name = std::nullopt);

struct Zip64Sizes {
    std::uint64_t uncompressedSize = 0;
    std::uint64_t compressedSize = 0;
};

// The ZIP64 test: both 32-bit size fields of the header are 0xFFFFFFFF and the extra field holds a
// ZIP64 extended-information block (ID 1) with both sizes, wherever it stands among the other blocks
// (Info-ZIP's `zip -fz` puts it beside its time and Unix blocks). The walk stops at the first block
// that runs past the extra field. Empty when the test fails; the 32-bit values then stand, markers
// included.
std::optional<Zip64Sizes> findZip64Sizes(const LocalHeader& header, std::span<const std::uint8_t> extraField);

// What becomes of an accepted header's name.
enum class EntryKind : std::uint8_t {
    Kept,              // stored under its own name
    LostFile,          // its parent folder entry was not found: stored as "#Lost Files/" + last part
    ParentlessFolder,  // a folder entry whose parent was not found: not stored in the table, but the
                       // header is intact and the writers copy it so that empty folders survive
};

// The parent key the table must already hold for a name with slashes to keep it: up to and including
// the only "/" when there is one, else up to and including the second-to-last "/". Empty when the name
// needs no parent (no "/", or a single "/" as its last byte).
std::string_view parentKey(std::string_view name);

struct NameDecision {
    EntryKind kind = EntryKind::Kept;
    std::string storedName;  // the table's name; empty for a parentless folder
};

// Classifies `name` (the header's name bytes, 1 to 256) against the names found so far in scan order.
NameDecision classifyName(std::string_view name, const std::function<bool(std::string_view)>& containsName);

struct DataDescriptor {
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::size_t size = 0;  // 16 or 24 bytes in the file
};

// Why a local header the walks examined was not taken for an entry. Only reported to an observer that
// asked for it (zolvex-cli --json); the scans themselves keep no record of rejections.
enum class HeaderRejection {
    HeaderCut,                     // fewer than 30 bytes follow the signature in the file (or part)
    NameLength,                    // name length 0, or above 256 in a header no archiver would write
    NameOrExtraPastEnd,            // the name or extra field runs past the end of the file (or part)
    DataPastEnd,                   // the compressed size runs past the end of the file (or of the set)
    NoDescriptorBeforeNextHeader,  // flag bit 3: the next local header came before a matching descriptor
    NoDescriptorBeforeEnd,         // flag bit 3: no matching descriptor before the end of the file (or set)
    DescriptorMismatch,            // flag bit 3, split sets: the entry's own descriptor does not describe it
    InsideVouchedEntry,            // lies inside the data of an entry a central record vouches for
    OverlapsVouchedEntry,          // its record would swallow an entry a central record vouches for
    SwallowsNextHeader,            // no record follows its data, which fails its CRC-32 and holds a
                                   // plausible local header (a size field damaged, a stretch missing)
};

// A stable lower-case identifier of the rule, for reports read by scripts ("name-length", ...).
const char* headerRejectionRule(HeaderRejection rejection);

// The descriptor length to read for an entry: 24 when its header passed the ZIP64 test, else 16.
inline std::size_t dataDescriptorSize(bool zip64) { return zip64 ? kZip64DataDescriptorSize : kDataDescriptorSize; }

// Reads a descriptor candidate at `candidateOffset` (bytes start with "PK", 7, 8) and accepts it only
// when it describes the entry: its compressed size equals the bytes from the end of the header's extra
// field (`dataOffset`) to the candidate, and its CRC-32 equals the header's when that is not 0. A
// "PK", 7, 8 inside the entry's own data fails this and the search goes on. `bytes` must hold the
// whole descriptor (16 or 24 bytes by `zip64`); fewer bytes fail.
// A data descriptor without its signature (12 bytes, or 20 for a ZIP64 entry; the format allows it and
// several producers write it) in `bytes`, ending right where the next record starts, whose data end at
// `descriptorOffset`: accepted when its compressed size equals the bytes from `dataOffset` and its
// CRC-32 equals the header's when that is not 0.
std::optional<DataDescriptor> acceptUnsignedDataDescriptor(std::span<const std::uint8_t> bytes,
    std::uint64_t descriptorOffset, std::uint64_t dataOffset, std::uint32_t headerCrc32, bool zip64);
inline std::size_t unsignedDataDescriptorSize(bool zip64) { return dataDescriptorSize(zip64) - 4; }

std::optional<DataDescriptor> acceptDataDescriptor(std::span<const std::uint8_t> bytes, std::uint64_t candidateOffset,
    std::uint64_t dataOffset, std::uint32_t headerCrc32, bool zip64);
