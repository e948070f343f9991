#include "scan/central_directory.h"

#include "scan/local_header.h"
#include "scan/zip_format.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// A digital signature record may stand between the central records and the end records.
constexpr std::uint32_t kDigitalSignatureSignature = 0x05054B50;
constexpr std::size_t kDigitalSignatureHeaderSize = 6;
// Archives concatenated one behind the other are followed back from the last this many times at most:
// each step reads one end record's worth of bytes.
constexpr std::size_t kMaxChainedArchives = 4096;
// Where no end record at the file's end places a directory (it is damaged or gone, or more junk follows
// it than an end record's comment could be), the last this many bytes are searched for one: a
// directory of some 50 000 records, or a few MiB of junk behind it. A scan of a file without any
// directory reads this much more (about 15 ms from a cold disk).
constexpr std::uint64_t kTrailingSearchBytes = 4ULL * 1024 * 1024;
// How many of such a directory's first records are checked against the local bytes to place it.
constexpr std::size_t kPlacementChecks = 16;

// The bytes of a record's name and extra field, reused from record to record.
thread_local std::vector<std::uint8_t> variableBytes;

std::uint32_t signatureAt(ArchiveWindow& window, std::uint64_t offset, std::uint64_t size)
{
    if (size - offset < 4)
        return 0;
    std::array<std::uint8_t, 4> bytes{};
    window.bytesAt(offset, bytes);
    return LittleEndianReader(bytes).u32(0);
}

// Reads `out` at `offset` through the window, moving it there first when the bytes lie outside it, so
// that a directory of many records is read window by window rather than record by record.
void readThroughWindow(ArchiveWindow& window, std::uint64_t offset, std::span<std::uint8_t> out)
{
    if (offset < window.base() || offset - window.base() > window.windowSize() - out.size())
        window.reload(offset);
    window.bytesAt(offset, out);
}

// The size of the plausible central record at `offset` of `size` bytes that `read(offset, out)` gives,
// with its facts in `facts` when asked; 0 when none stands there.
template <typename Read>
std::uint64_t centralRecordFrom(Read&& read, std::uint64_t offset, std::uint64_t size, CentralRecordFacts* facts)
{
    if (size - offset < kCentralHeaderSize)
        return 0;
    std::array<std::uint8_t, kCentralHeaderSize> fixed{};
    read(offset, std::span<std::uint8_t>(fixed));
    LittleEndianReader reader(fixed);
    if (reader.u32(0) != kCentralHeaderSignature)
        return 0;
    const std::uint16_t nameLength = reader.u16(CentralHeaderField::kNameLength);
    const std::uint16_t extraLength = reader.u16(CentralHeaderField::kExtraLength);
    const std::uint16_t commentLength = reader.u16(CentralHeaderField::kCommentLength);
    const std::uint64_t recordSize = kCentralHeaderSize + std::uint64_t{nameLength} + extraLength + commentLength;
    if (nameLength == 0 || recordSize > size - offset)
        return 0;
    if (facts == nullptr)
        return recordSize;
    facts->flags = reader.u16(CentralHeaderField::kFlags);
    facts->method = reader.u16(CentralHeaderField::kMethod);
    facts->crc32 = reader.u32(CentralHeaderField::kCrc32);
    facts->compressedSize = reader.u32(CentralHeaderField::kCompressedSize);
    facts->uncompressedSize = reader.u32(CentralHeaderField::kUncompressedSize);
    facts->localHeaderOffset = reader.u32(CentralHeaderField::kLocalHeaderOffset);
    facts->diskNumber = reader.u16(CentralHeaderField::kDiskNumberStart);
    std::vector<std::uint8_t>& variable = variableBytes;
    variable.resize(std::size_t{nameLength} + extraLength);
    read(offset + kCentralHeaderSize, std::span<std::uint8_t>(variable));
    facts->nameLength = nameLength;
    facts->nameHash = CentralRecordFacts::nameHashOf(
        std::string_view(reinterpret_cast<const char*>(variable.data()), nameLength));
    // A ZIP64 block holds, in this order, the uncompressed size, the compressed size and the offset whose
    // 32-bit fields read 0xFFFFFFFF, and the 32-bit disk number whose 16-bit field reads 0xFFFF.
    std::span<const std::uint8_t> extra = std::span<const std::uint8_t>(variable).subspan(nameLength);
    std::size_t at = 0;
    while (extra.size() - at >= kExtraBlockHeaderSize) {
        LittleEndianReader block(extra.subspan(at));
        const std::uint16_t id = block.u16(ExtraBlockField::kId);
        const std::size_t dataSize = block.u16(ExtraBlockField::kDataSize);
        if (extra.size() - at - kExtraBlockHeaderSize < dataSize)
            break;
        if (id == kZip64ExtraId) {
            LittleEndianReader values(extra.subspan(at + kExtraBlockHeaderSize, dataSize));
            std::size_t next = 0;
            auto take = [&](std::uint64_t& field) {
                if (field == kZip64SizeMarker && dataSize - next >= 8) {
                    field = values.u64(next);
                    next += 8;
                }
            };
            take(facts->uncompressedSize);
            take(facts->compressedSize);
            take(facts->localHeaderOffset);
            if (facts->diskNumber == kZip64CountMarker && dataSize - next >= 4)
                facts->diskNumber = values.u32(next);
            break;
        }
        at += kExtraBlockHeaderSize + dataSize;
    }
    return recordSize;
}

std::uint64_t centralRecordAt(ArchiveWindow& window, std::uint64_t offset, std::uint64_t size, CentralRecordFacts* facts)
{
    return centralRecordFrom(
        [&window](std::uint64_t at, std::span<std::uint8_t> out) { readThroughWindow(window, at, out); }, offset, size,
        facts);
}

// The size of the end-side record (ZIP64 end record, locator, digital signature, end record) at
// `offset`, 0 when none stands there whole. An end record whose comment runs past the file's end is
// taken without the comment.
std::uint64_t endSideRecordAt(ArchiveWindow& window, std::uint64_t offset, std::uint64_t size)
{
    const std::uint64_t left = size - offset;
    std::array<std::uint8_t, kZip64EndRecordSize> bytes{};
    window.bytesAt(offset, std::span<std::uint8_t>(bytes).first(static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()))));
    LittleEndianReader reader(bytes);
    switch (reader.u32(0)) {
    case kZip64EndRecordSignature: {
        const std::uint64_t recordSize = reader.u64(Zip64EndRecordField::kRecordSize);
        if (left < kZip64EndRecordSize || recordSize < kZip64EndRecordSize - kZip64EndRecordLeadingBytes
            || recordSize > left - kZip64EndRecordLeadingBytes)
            return 0;
        return kZip64EndRecordLeadingBytes + recordSize;
    }
    case kZip64LocatorSignature:
        return left >= kZip64LocatorSize ? kZip64LocatorSize : 0;
    case kDigitalSignatureSignature: {
        const std::uint64_t recordSize = kDigitalSignatureHeaderSize + std::uint64_t{reader.u16(4)};
        return left >= recordSize ? recordSize : 0;
    }
    case kEndRecordSignature: {
        if (left < kEndRecordSize)
            return 0;
        const std::uint64_t withComment = kEndRecordSize + std::uint64_t{reader.u16(EndRecordField::kCommentLength)};
        return withComment <= left ? withComment : kEndRecordSize;
    }
    default:
        return 0;
    }
}

struct PlacedDirectory {
    std::uint64_t directoryOffset = 0;  // where the first central record really lies
    std::uint64_t recordedOffset = 0;   // what the end record says
};

// The directory that the end record at `endOffset` describes, found where it really lies: right in
// front of the end record (or of the ZIP64 end record its locator names).
std::optional<PlacedDirectory> placeDirectory(ArchiveWindow& window, std::uint64_t endOffset, std::uint64_t size)
{
    std::array<std::uint8_t, kEndRecordSize> end{};
    window.bytesAt(endOffset, end);
    LittleEndianReader reader(end);
    std::uint64_t directorySize = reader.u32(EndRecordField::kCentralDirectorySize);
    std::uint64_t recordedOffset = reader.u32(EndRecordField::kCentralDirectoryOffset);
    std::uint64_t directoryEnd = endOffset;
    if (endOffset >= kZip64LocatorSize + kZip64EndRecordSize
        && signatureAt(window, endOffset - kZip64LocatorSize, size) == kZip64LocatorSignature) {
        const std::uint64_t zip64End = endOffset - kZip64LocatorSize - kZip64EndRecordSize;
        std::array<std::uint8_t, kZip64EndRecordSize> record{};
        window.bytesAt(zip64End, record);
        LittleEndianReader zip64(record);
        if (zip64.u32(0) == kZip64EndRecordSignature) {
            directorySize = zip64.u64(Zip64EndRecordField::kCentralDirectorySize);
            recordedOffset = zip64.u64(Zip64EndRecordField::kCentralDirectoryOffset);
            directoryEnd = zip64End;
        }
    }
    if (directorySize > directoryEnd)
        return std::nullopt;
    PlacedDirectory placed{directoryEnd - directorySize, recordedOffset};
    if (directorySize != 0 && centralRecordAt(window, placed.directoryOffset, size, nullptr) == 0)
        return std::nullopt;
    return placed;
}

// The last end record within the 65,557 bytes before `limit` that ends at `limit` (its comment
// included), or, when `exact` is false, that lies wholly before it.
std::optional<std::uint64_t> findEndRecord(ArchiveWindow& window, std::uint64_t limit, bool exact)
{
    if (limit < kEndRecordSize)
        return std::nullopt;
    const std::uint64_t from = limit > kEndRecordSize + kMaxEndCommentLength ? limit - kEndRecordSize - kMaxEndCommentLength : 0;
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(limit - from));
    window.bytesAt(from, tail);
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        if (tail[at] != 'P' || tail[at + 1] != 'K' || tail[at + 2] != 5 || tail[at + 3] != 6)
            continue;
        LittleEndianReader reader(std::span<const std::uint8_t>(tail).subspan(at));
        const std::uint64_t ends = from + at + kEndRecordSize + reader.u16(EndRecordField::kCommentLength);
        if (exact ? ends == limit : ends <= limit)
            return from + at;
    }
    return std::nullopt;
}

// How many of the first records have their name where a local header of it placed at `archiveStart`
// would hold it.
std::size_t namesInPlace(ArchiveWindow& window, std::uint64_t size, const std::vector<CentralRecordFacts>& records,
    std::uint64_t archiveStart, std::uint64_t directoryOffset)
{
    std::size_t inPlace = 0;
    std::string name;
    for (std::size_t index = 0; index < records.size() && index < kPlacementChecks; ++index) {
        const CentralRecordFacts& facts = records[index];
        const std::uint64_t placed = archiveStart + facts.localHeaderOffset;
        if (placed < archiveStart || placed >= directoryOffset || size - placed < kLocalHeaderSize + facts.nameLength)
            continue;
        name.assign(facts.nameLength, '\0');
        window.bytesAt(placed + kLocalHeaderSize,
            std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(name.data()), name.size()));
        inPlace += facts.hasName(name) ? 1 : 0;
    }
    return inPlace;
}

} // namespace

std::uint64_t CentralRecordFacts::nameHashOf(std::string_view name)
{
    // FNV-1a: names are short, and a chance equal hash only lets the data checks decide.
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (char c : name) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

std::optional<std::uint64_t> lastEndRecordOffset(ArchiveWindow& window, std::uint64_t size)
{
    return findEndRecord(window, size, false);
}

std::vector<CentralRecordFacts> centralRecordsIn(std::span<const std::uint8_t> directory)
{
    std::vector<CentralRecordFacts> records;
    const auto read = [directory](std::uint64_t at, std::span<std::uint8_t> out) {
        std::copy_n(directory.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
    };
    for (std::uint64_t offset = 0; offset < directory.size();) {
        CentralRecordFacts facts;
        std::uint64_t recordSize = centralRecordFrom(read, offset, directory.size(), &facts);
        if (recordSize == 0)
            break;
        records.push_back(facts);
        offset += recordSize;
    }
    return records;
}

std::optional<std::uint64_t> hopCentralDirectory(
    ArchiveWindow& window, std::uint64_t offset, std::uint64_t size, std::vector<CentralRecordFacts>* records)
{
    std::uint64_t position = offset;
    std::uint64_t lastRecord = offset;
    while (position < size) {
        CentralRecordFacts facts;
        std::uint64_t recordSize = centralRecordAt(window, position, size, records ? &facts : nullptr);
        if (recordSize == 0)
            break;
        if (records)
            records->push_back(std::move(facts));
        lastRecord = position;
        position += recordSize;
    }
    if (position == offset)
        return std::nullopt;
    // The walk's hop takes the run's last record only where its lengths lead to an end record or the
    // end of the file (each record before it is confirmed by the next): a chance "PK\1\2" in a stub or
    // in junk whose lengths pass the checks would otherwise swallow the local headers behind it. Its
    // bytes are then searched like any others. A directory placed by its end record is taken whole.
    if (!records && position < size && endSideRecordAt(window, position, size) == 0) {
        if (lastRecord == offset)
            return std::nullopt;
        return lastRecord;
    }
    while (position < size) {
        std::uint64_t recordSize = endSideRecordAt(window, position, size);
        if (recordSize == 0)
            break;
        position += recordSize;
    }
    return position;
}

CentralEvidence CentralEvidence::read(ArchiveWindow& window, std::uint64_t size)
{
    CentralEvidence evidence;
    std::optional<std::uint64_t> endOffset = findEndRecord(window, size, false);
    for (std::size_t chained = 0; endOffset && chained < kMaxChainedArchives; ++chained) {
        std::optional<PlacedDirectory> placed = placeDirectory(window, *endOffset, size);
        if (!placed)
            break;
        std::vector<CentralRecordFacts>& records = evidence.m_records;
        const std::size_t firstRecord = records.size();
        std::optional<std::uint64_t> directoryEnd = hopCentralDirectory(window, placed->directoryOffset, size, &records);
        if (directoryEnd)
            evidence.m_directories.emplace_back(placed->directoryOffset, *directoryEnd);
        // The archive starts where its offsets count from: a stub or another archive may lie in front.
        const std::uint64_t archiveStart = placed->directoryOffset >= placed->recordedOffset
            ? placed->directoryOffset - placed->recordedOffset
            : 0;
        std::uint64_t firstHeader = placed->directoryOffset;
        std::size_t kept = firstRecord;
        for (std::size_t index = firstRecord; index < records.size(); ++index) {
            CentralRecordFacts facts = records[index];
            facts.localHeaderOffset += archiveStart;
            // A record placed at or behind its own directory is damaged: it vouches for nothing.
            if (facts.localHeaderOffset < placed->directoryOffset) {
                firstHeader = std::min(firstHeader, facts.localHeaderOffset);
                records[kept++] = facts;
            }
        }
        records.resize(kept);
        endOffset = findEndRecord(window, firstHeader, true);
    }
    if (evidence.m_records.empty())
        evidence.readTrailingDirectories(window, size);
    auto byOffset = [](const CentralRecordFacts& a, const CentralRecordFacts& b) {
        return a.localHeaderOffset < b.localHeaderOffset;
    };
    // Writers list their entries in file order, so the records usually are in order already.
    if (!std::is_sorted(evidence.m_records.begin(), evidence.m_records.end(), byOffset))
        std::stable_sort(evidence.m_records.begin(), evidence.m_records.end(), byOffset);
    return evidence;
}

std::optional<std::uint64_t> CentralEvidence::directoryEndAt(std::uint64_t offset) const
{
    for (const auto& [start, end] : m_directories) {
        if (start == offset)
            return end;
    }
    return std::nullopt;
}

const CentralRecordFacts* CentralEvidence::at(std::uint64_t offset) const
{
    auto found = std::lower_bound(m_records.begin(), m_records.end(), offset,
        [](const CentralRecordFacts& facts, std::uint64_t value) { return facts.localHeaderOffset < value; });
    return found != m_records.end() && found->localHeaderOffset == offset ? &*found : nullptr;
}

const CentralRecordFacts* CentralEvidence::lastBefore(std::uint64_t offset) const
{
    auto found = std::lower_bound(m_records.begin(), m_records.end(), offset,
        [](const CentralRecordFacts& facts, std::uint64_t value) { return facts.localHeaderOffset < value; });
    return found == m_records.begin() ? nullptr : &*(found - 1);
}

const CentralRecordFacts* CentralEvidence::firstInside(std::uint64_t from, std::uint64_t to) const
{
    auto found = std::upper_bound(m_records.begin(), m_records.end(), from,
        [](std::uint64_t value, const CentralRecordFacts& facts) { return value < facts.localHeaderOffset; });
    return found != m_records.end() && found->localHeaderOffset < to ? &*found : nullptr;
}

void CentralEvidence::readTrailingDirectories(ArchiveWindow& window, std::uint64_t size)
{
    const std::uint64_t from = size > kTrailingSearchBytes ? size - kTrailingSearchBytes : 0;
    // Searched in the window's own buffer, piece by piece: a buffer of 4 MiB of its own, its pages fresh
    // for every scan, cost a tenth of the scan of a 120 MB archive of small entries.
    for (std::uint64_t at = from; size - at >= 4;) {
        const std::span<const std::uint8_t> piece = window.bytesFrom(at);
        const std::size_t searched = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - 3 - at));
        // memchr finds the "P"s a byte loop would step to, many times faster.
        const void* p = std::memchr(piece.data(), 'P', searched);
        if (p == nullptr) {
            at += searched;
            continue;
        }
        at += static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(p) - piece.data());
        std::array<std::uint8_t, 4> signature{};
        window.bytesAt(at, signature);
        if (signature[1] != 'K' || signature[2] != 1 || signature[3] != 2) {
            ++at;
            continue;
        }
        const std::uint64_t offset = at;
        std::vector<CentralRecordFacts> records;
        std::optional<std::uint64_t> end = hopCentralDirectory(window, offset, size, &records);
        if (!end) {
            ++at;
            continue;
        }
        // Placed where its end record, if one follows, says the directory starts; else as an archive at
        // the file's start. Only a placement that puts names where the local headers hold them counts.
        std::vector<std::uint64_t> starts;
        std::vector<std::uint8_t> run(static_cast<std::size_t>(*end - offset));
        window.bytesAt(offset, run);
        for (std::size_t index = run.size() >= kEndRecordSize ? run.size() - kEndRecordSize + 1 : 0; index-- > 0;) {
            if (run[index] == 'P' && run[index + 1] == 'K' && run[index + 2] == 5 && run[index + 3] == 6) {
                const std::uint64_t recorded
                    = LittleEndianReader(std::span<const std::uint8_t>(run).subspan(index)).u32(EndRecordField::kCentralDirectoryOffset);
                if (recorded <= offset)
                    starts.push_back(offset - recorded);
                break;
            }
        }
        starts.push_back(0);
        for (std::uint64_t start : starts) {
            if (namesInPlace(window, size, records, start, offset) == 0)
                continue;
            for (CentralRecordFacts facts : records) {
                facts.localHeaderOffset += start;
                if (facts.localHeaderOffset >= start && facts.localHeaderOffset < offset)
                    m_records.push_back(facts);
            }
            m_directories.emplace_back(offset, *end);
            break;
        }
        at = *end;
    }
    auto byOffset = [](const CentralRecordFacts& a, const CentralRecordFacts& b) {
        return a.localHeaderOffset < b.localHeaderOffset;
    };
    if (!std::is_sorted(m_records.begin(), m_records.end(), byOffset))
        std::stable_sort(m_records.begin(), m_records.end(), byOffset);
}

std::optional<std::uint64_t> CentralEvidence::nextStartAfter(std::uint64_t offset) const
{
    std::optional<std::uint64_t> next;
    if (const CentralRecordFacts* facts = firstInside(offset, ~std::uint64_t{0}))
        next = facts->localHeaderOffset;
    for (const auto& [start, end] : m_directories) {
        if (start > offset && (!next || start < *next))
            next = start;
    }
    return next;
}
