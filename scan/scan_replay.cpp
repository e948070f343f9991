#include "scan/scan_replay.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace {

std::uint32_t crcOf(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0)
{
    // Local headers are at most 30 + 2 * 65535 bytes, within zlib's uInt.
    return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

template <typename T>
const T* findRecord(const std::vector<std::pair<std::size_t, T>>& values, std::size_t index)
{
    auto found = std::lower_bound(values.begin(), values.end(), index,
        [](const std::pair<std::size_t, T>& value, std::size_t wanted) { return value.first < wanted; });
    return found != values.end() && found->first == index ? &found->second : nullptr;
}

} // namespace

void ScanReplay::clear()
{
    m_records.clear();
    m_folderValues.clear();
    m_correctedHeaders.clear();
    m_writtenDescriptors.clear();
    m_keptCount = 0;
    m_sourceSize = 0;
    m_lastVersionBytes = {};
    m_complete = false;
}

void ScanReplay::add(const WalkedEntry& entry, std::span<const std::uint8_t> fixedAsRead)
{
    std::span<const std::uint8_t> header(entry.localHeaderBytes);
    const std::uint32_t headerCrc = fixedAsRead.size() == kLocalHeaderSize
        ? crcOf(header.subspan(kLocalHeaderSize), crcOf(fixedAsRead))
        : crcOf(header);
    const std::size_t index = m_records.size();
    const bool folder = entry.decision.kind == EntryKind::ParentlessFolder;
    m_records.push_back({entry.headerOffset, entry.recordSize, headerCrc,
        static_cast<std::uint32_t>(entry.localHeaderBytes.size()), folder, entry.hasZip64Sizes});
    m_keptCount += folder ? 0 : 1;
    if (folder)
        m_folderValues.push_back({index, {entry.crc32, entry.compressedSize, entry.uncompressedSize}});
    if (!entry.correctedHeader.empty())
        m_correctedHeaders.emplace_back(index, entry.correctedHeader);
    if (!entry.writtenDescriptor.empty())
        m_writtenDescriptors.emplace_back(index, entry.writtenDescriptor);
}

void ScanReplay::markComplete(std::uint64_t sourceSize, std::array<std::uint8_t, 2> lastVersionBytes)
{
    m_sourceSize = sourceSize;
    m_lastVersionBytes = lastVersionBytes;
    m_complete = true;
}

bool ScanReplay::replay(std::size_t index, std::span<const std::uint8_t> header, const RecoveredEntryView& kept,
    WalkedEntry& entry) const
{
    const Record& record = m_records[index];
    if (header.size() != record.headerSize || crcOf(header) != record.headerCrc)
        return false;
    entry.headerOffset = record.headerOffset;
    entry.recordSize = record.recordSize;
    entry.localHeaderBytes.assign(header.begin(), header.end());
    entry.hasZip64Sizes = record.hasZip64Sizes;
    if (record.parentlessFolder) {
        const FolderValues* values = findRecord(m_folderValues, index);
        entry.decision.kind = EntryKind::ParentlessFolder;
        entry.crc32 = values->crc32;
        entry.compressedSize = values->compressedSize;
        entry.uncompressedSize = values->uncompressedSize;
    } else {
        // Kept or lost: the writer tells them apart only by the parentless-folder kind.
        entry.decision.kind = EntryKind::Kept;
        entry.crc32 = kept.crc32;
        entry.compressedSize = kept.compressedSize;
        entry.uncompressedSize = kept.uncompressedSize;
    }
    const std::vector<std::uint8_t>* corrected = findRecord(m_correctedHeaders, index);
    entry.correctedHeader = corrected ? *corrected : std::vector<std::uint8_t>{};
    const std::vector<std::uint8_t>* descriptor = findRecord(m_writtenDescriptors, index);
    entry.writtenDescriptor = descriptor ? *descriptor : std::vector<std::uint8_t>{};
    return true;
}
