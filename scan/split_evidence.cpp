#include "scan/split_evidence.h"

#include "platform/file.h"
#include "platform/path.h"
#include "scan/archive_window.h"
#include "scan/local_header.h"
#include "scan/zip_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <span>
#include <string>

namespace {

// A split set's directory is gathered whole before its records are read: up to this many bytes, which
// hold some three million records. A larger one is left unused (it vouches for nothing).
constexpr std::uint64_t kMaxDirectoryBytes = 256ULL * 1024 * 1024;

struct EndFacts {
    std::uint32_t thisDisk = 0;
    std::uint32_t directoryDisk = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;
    std::uint64_t directoryEnd = 0;  // where the directory really ends in the last part
};

std::uint32_t signatureAt(ArchiveWindow& window, std::uint64_t offset)
{
    std::array<std::uint8_t, 4> bytes{};
    window.bytesAt(offset, bytes);
    return LittleEndianReader(bytes).u32(0);
}

// The end record at the end of the last part, and the ZIP64 end record right in front of its locator.
std::optional<EndFacts> readEndRecords(ArchiveWindow& window, std::uint64_t size)
{
    std::optional<std::uint64_t> endOffset = lastEndRecordOffset(window, size);
    if (!endOffset)
        return std::nullopt;
    std::array<std::uint8_t, kEndRecordSize> end{};
    window.bytesAt(*endOffset, end);
    LittleEndianReader reader(end);
    EndFacts facts;
    facts.thisDisk = reader.u16(EndRecordField::kDiskNumber);
    facts.directoryDisk = reader.u16(EndRecordField::kCentralDirectoryDisk);
    facts.directorySize = reader.u32(EndRecordField::kCentralDirectorySize);
    facts.directoryOffset = reader.u32(EndRecordField::kCentralDirectoryOffset);
    facts.directoryEnd = *endOffset;
    if (*endOffset >= kZip64LocatorSize + kZip64EndRecordSize
        && signatureAt(window, *endOffset - kZip64LocatorSize) == kZip64LocatorSignature) {
        const std::uint64_t zip64End = *endOffset - kZip64LocatorSize - kZip64EndRecordSize;
        std::array<std::uint8_t, kZip64EndRecordSize> record{};
        window.bytesAt(zip64End, record);
        LittleEndianReader zip64(record);
        if (zip64.u32(0) == kZip64EndRecordSignature) {
            facts.thisDisk = zip64.u32(Zip64EndRecordField::kDiskNumber);
            facts.directoryDisk = zip64.u32(Zip64EndRecordField::kCentralDirectoryDisk);
            facts.directorySize = zip64.u64(Zip64EndRecordField::kCentralDirectorySize);
            facts.directoryOffset = zip64.u64(Zip64EndRecordField::kCentralDirectoryOffset);
            facts.directoryEnd = zip64End;
        }
    }
    return facts;
}

// The disk a part holds by its name: the last part (".zip", ".zipx") is the end record's disk, ".z01"
// / ".zx01" disk 0, ".z02" disk 1 and so on. Empty for a name without a number.
std::optional<std::uint32_t> diskOfPart(const PartVisit& visit, bool zx, std::uint32_t lastDisk)
{
    const std::string extension = lowerCaseExtension(fileNameOf(visit.path));
    if (extension == ".zip" || extension == ".zipx")
        return lastDisk;
    const std::size_t skip = zx ? 3 : 2;
    if (extension.size() <= skip)
        return std::nullopt;
    std::uint32_t number = 0;
    const char* first = extension.data() + skip;
    const char* last = extension.data() + extension.size();
    auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last || number == 0)
        return std::nullopt;
    return number - 1;
}

bool readPart(const std::string& path, std::uint64_t offset, std::span<std::uint8_t> out)
{
    File file = openForReading(path);
    return file.isOpen() && file.readAt(offset, out.data(), out.size()) == out.size();
}

} // namespace

SplitEvidence SplitEvidence::read(const std::vector<PartVisit>& visits, bool zxPartNaming, const PartSize& partSize)
{
    SplitEvidence evidence;
    if (visits.empty())
        return evidence;
    const std::size_t last = visits.size() - 1;
    std::optional<std::uint64_t> lastSize = partSize(last);
    File lastFile = openForReading(visits[last].path);
    if (!lastSize || !lastFile.isOpen())
        return evidence;
    ArchiveWindow window(lastFile, *lastSize);
    std::optional<EndFacts> end = readEndRecords(window, *lastSize);
    if (!end || end->directorySize == 0 || end->directorySize > kMaxDirectoryBytes)
        return evidence;

    // The directory really lies right in front of the end records, over as many parts as it takes.
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(end->directorySize));
    std::uint64_t missing = end->directorySize;
    std::size_t part = last;
    std::uint64_t partEnd = end->directoryEnd;
    std::uint64_t startOffset = 0;
    while (true) {
        const std::uint64_t take = std::min(missing, partEnd);
        const auto into = std::span<std::uint8_t>(directory).subspan(static_cast<std::size_t>(missing - take),
            static_cast<std::size_t>(take));
        if (!readPart(visits[part].path, partEnd - take, into))
            return evidence;
        missing -= take;
        startOffset = partEnd - take;
        if (missing == 0)
            break;
        if (part == 0 || !visits[part].continuesPrevious)
            return evidence;
        --part;
        std::optional<std::uint64_t> size = partSize(part);
        if (!size)
            return evidence;
        partEnd = *size;
    }
    const PartOffset directoryStart{part, startOffset};
    std::vector<CentralRecordFacts> records = centralRecordsIn(directory);

    std::map<std::uint32_t, std::size_t> partOfDisk;
    for (std::size_t index = 0; index < visits.size(); ++index) {
        if (std::optional<std::uint32_t> disk = diskOfPart(visits[index], zxPartNaming, end->thisDisk))
            partOfDisk.emplace(*disk, index);
    }
    // Bytes in front of the directory's own part (a stub, a resumed download) shift the records of
    // that part as they shift the directory; the other parts' offsets stand as recorded.
    std::int64_t shift = 0;
    if (auto found = partOfDisk.find(end->directoryDisk); found != partOfDisk.end() && found->second == directoryStart.part)
        shift = static_cast<std::int64_t>(directoryStart.offset) - static_cast<std::int64_t>(end->directoryOffset);
    for (const CentralRecordFacts& facts : records) {
        auto found = partOfDisk.find(facts.diskNumber);
        if (found == partOfDisk.end())
            continue;
        const std::int64_t placedShift = facts.diskNumber == end->directoryDisk ? shift : 0;
        if (placedShift < 0 && facts.localHeaderOffset < static_cast<std::uint64_t>(-placedShift))
            continue;
        PlacedCentralRecord placed{{found->second, facts.localHeaderOffset + static_cast<std::uint64_t>(placedShift)}, facts};
        // A record placed at or behind its own directory is damaged: it vouches for nothing.
        if (placed.place >= directoryStart)
            continue;
        evidence.m_records.push_back(placed);
    }
    auto byPlace = [](const PlacedCentralRecord& a, const PlacedCentralRecord& b) { return a.place < b.place; };
    if (!std::is_sorted(evidence.m_records.begin(), evidence.m_records.end(), byPlace))
        std::stable_sort(evidence.m_records.begin(), evidence.m_records.end(), byPlace);
    return evidence;
}

const PlacedCentralRecord* SplitEvidence::at(PartOffset place) const
{
    auto found = std::lower_bound(m_records.begin(), m_records.end(), place,
        [](const PlacedCentralRecord& record, PartOffset value) { return record.place < value; });
    return found != m_records.end() && found->place == place ? &*found : nullptr;
}

const PlacedCentralRecord* SplitEvidence::lastBefore(PartOffset place) const
{
    auto found = std::lower_bound(m_records.begin(), m_records.end(), place,
        [](const PlacedCentralRecord& record, PartOffset value) { return record.place < value; });
    return found == m_records.begin() ? nullptr : &*(found - 1);
}

const PlacedCentralRecord* SplitEvidence::firstInside(PartOffset from, PartOffset to) const
{
    auto found = std::upper_bound(m_records.begin(), m_records.end(), from,
        [](PartOffset value, const PlacedCentralRecord& record) { return value < record.place; });
    return found != m_records.end() && found->place < to ? &*found : nullptr;
}
