/*
 * Keeps recovered entries in append order, with their names copied into large blocks and a hash
 * index over folder names alone. An append stores the name, then the record pointing to it, and
 * for a name ending in "/" it then indexes the record's number. Lookups all go through one search
 * for the first entry of a name, which probes the index for folders and walks the records for
 * other names.
 */
#include "scan/entry_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>


namespace {

// Names are stored in blocks of this size, which are never moved, so views of them stay valid while
// the table grows. A name is at most 12 + 65535 bytes (the lost-files prefix and a 16-bit length).
constexpr std::size_t kNameBlockSize = std::size_t(1) << 20;
// Slots of the folder index: a power of two, grown to keep it at most half full.
constexpr std::size_t kFirstFolderSlots = 1024;

std::uint32_t hashOf(std::string_view name)
{
    // The cast may drop hash bits; lookups compare the names as well, so a collision costs only
    // time.
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
}

bool isFolderName(std::string_view name) { return !name.empty() && name.back() == '/'; }

} // namespace

RecoveredEntryTable::RecoveredEntryTable() = default;
RecoveredEntryTable::~RecoveredEntryTable() = default;
RecoveredEntryTable::RecoveredEntryTable(RecoveredEntryTable&&) noexcept = default;
RecoveredEntryTable& RecoveredEntryTable::operator=(RecoveredEntryTable&&) noexcept = default;

void RecoveredEntryTable::clear()
{
    m_records.clear();
    m_nameBlocks.clear();
    m_blockUsed = 0;
    // Swapping with an empty vector gives the slot memory back, which clear() on the vector would
    // keep.
    std::vector<Slot>().swap(m_folderSlots);
    m_folderCount = 0;
}

const char* RecoveredEntryTable::storeName(std::string_view name)
{
    if (name.empty())
        return nullptr;
    const std::size_t blockSize = std::max(kNameBlockSize, name.size());
    // A name longer than a block gets a block of its own size and leaves m_blockUsed above
    // kNameBlockSize. The inner min keeps the subtraction from wrapping: after a name of 1,500,000
    // bytes the room left is 0, so the next name opens a new block.
    if (m_nameBlocks.empty() || kNameBlockSize - std::min(kNameBlockSize, m_blockUsed) < name.size()) {
        m_nameBlocks.push_back(std::make_unique<char[]>(blockSize));
        m_blockUsed = 0;
    }
    char* stored = m_nameBlocks.back().get() + m_blockUsed;
    std::memcpy(stored, name.data(), name.size());
    m_blockUsed += name.size();
    return stored;
}

void RecoveredEntryTable::append(const RecoveredEntry& entry)
{
    const char* name = storeName(entry.name);
    m_records.push_back({name, entry.uncompressedSize, entry.compressedSize, entry.crc32,
        static_cast<std::uint32_t>(entry.name.size())});
    // Runs after the push, as the index refers to the record by its number, size() - 1.
    if (isFolderName(entry.name))
        indexFolder(entry.name, m_records.size() - 1);
}

RecoveredEntryView RecoveredEntryTable::at(std::size_t index) const
{
    const Record& record = m_records[index];
    return {std::string_view(record.name, record.nameSize), record.uncompressedSize, record.compressedSize,
        record.crc32};
}

void RecoveredEntryTable::indexFolder(std::string_view name, std::size_t entry)
{
    if (firstWithName(name) != count())
        return;  // a later entry of a name already indexed: the first one answers
    // With 1024 slots, the 513th folder gives 1026 > 1024 and doubles them to 2048. A free slot
    // thus always remains to end a probe.
    if (2 * (m_folderCount + 1) > m_folderSlots.size()) {
        std::vector<Slot> old(std::max(kFirstFolderSlots, 2 * m_folderSlots.size()));
        old.swap(m_folderSlots);
        const std::size_t mask = m_folderSlots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.entryPlusOne == 0)
                continue;
            // The stored hash places the slot anew without reading its name.
            std::size_t at = slot.hash & mask;
            while (m_folderSlots[at].entryPlusOne != 0)
                at = (at + 1) & mask;
            m_folderSlots[at] = slot;
        }
    }
    const std::uint32_t hash = hashOf(name);
    const std::size_t mask = m_folderSlots.size() - 1;
    std::size_t at = hash & mask;
    while (m_folderSlots[at].entryPlusOne != 0)
        at = (at + 1) & mask;
    m_folderSlots[at] = {hash, static_cast<std::uint32_t>(entry + 1)};
    ++m_folderCount;
}

std::size_t RecoveredEntryTable::firstWithName(std::string_view name) const
{
    if (name.empty())
        return count();
    if (!isFolderName(name)) {
        for (std::size_t index = 0; index < count(); ++index) {
            if (at(index).name == name)
                return index;
        }
        return count();
    }
    // Without slots the mask below would wrap and the probe would read out of bounds.
    if (m_folderSlots.empty())
        return count();
    const std::uint32_t hash = hashOf(name);
    const std::size_t mask = m_folderSlots.size() - 1;
    for (std::size_t at = hash & mask; m_folderSlots[at].entryPlusOne != 0; at = (at + 1) & mask) {
        const Slot& slot = m_folderSlots[at];
        if (slot.hash == hash && this->at(slot.entryPlusOne - 1).name == name)
            return slot.entryPlusOne - 1;
    }
    return count();
}

bool RecoveredEntryTable::containsNameBefore(std::string_view name, std::size_t end) const
{
    // The first match decides: if it is not before `end`, no later one is. The min makes "none",
    // which is count(), false even for a larger `end`.
    return firstWithName(name) < std::min(end, count());
}
