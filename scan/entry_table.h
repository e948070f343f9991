#pragma once
// The entries a scan found, in discovery order: what the preview lists and the rebuild writes. Written
// only by the repair worker between clear() and the worker's completion command; read afterwards.
// It holds no positions (the single scan records those in scan_replay.h; the split writer walks the
// parts again with the same header rules). Compact, as archives of millions of tiny entries are
// common: the names live in one arena, each entry is a small fixed record, and only folder names (the
// parent rule's keys) are indexed.

#include "scan/record_chunks.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Entries whose parent folder entry is missing are stored under this folder.
inline constexpr std::string_view kLostFilesPrefix = "#Lost Files/";

// An entry as it is given to the table (and as tests keep copies of it).
struct RecoveredEntry {
    std::string name;                 // bytes as in the local header, or kLostFilesPrefix + last part
    std::uint64_t uncompressedSize = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc32 = 0;
};

// An entry as the table holds it: the name is a view of the table's own bytes, valid until clear().
struct RecoveredEntryView {
    std::string_view name;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc32 = 0;

    // A copy that owns its name.
    operator RecoveredEntry() const { return {std::string(name), uncompressedSize, compressedSize, crc32}; }
};

class RecoveredEntryTable {
public:
    RecoveredEntryTable();
    ~RecoveredEntryTable();
    RecoveredEntryTable(RecoveredEntryTable&&) noexcept;
    RecoveredEntryTable& operator=(RecoveredEntryTable&&) noexcept;

    void clear();
    // Adds an entry after the last one (its name copied). The table holds as many entries as memory
    // allows: a cap would silently drop the rest of a large archive.
    void append(const RecoveredEntry& entry);
    std::size_t count() const { return m_records.size(); }
    RecoveredEntryView at(std::size_t index) const;
    // Whether some entry's name equals `name` exactly. Names are compared as the bytes they are: the
    // text conversion of this platform is lossless, so equal text means equal bytes. Folder names
    // (ending in "/") are answered from the index; any other name by a walk over the table.
    bool containsName(std::string_view name) const { return containsNameBefore(name, count()); }
    // The same among the first `end` entries: the names a walk that replays the scan has met before
    // the entry at `end`.
    bool containsNameBefore(std::string_view name, std::size_t end) const;

private:
    struct Record {
        const char* name;  // in m_nameBlocks
        std::uint64_t uncompressedSize;
        std::uint64_t compressedSize;
        std::uint32_t crc32;
        std::uint32_t nameSize;
    };
    // Open addressing over folder names: the entry number (plus one; 0 is a free slot) of the first
    // entry of each folder name, with the name's hash to skip most comparisons.
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t entryPlusOne = 0;
    };

    const char* storeName(std::string_view name);
    void indexFolder(std::string_view name, std::size_t entry);
    std::size_t firstWithName(std::string_view name) const;  // count() when none

    RecordChunks<Record> m_records;
    std::vector<std::unique_ptr<char[]>> m_nameBlocks;
    std::size_t m_blockUsed = 0;
    std::vector<Slot> m_folderSlots;
    std::size_t m_folderCount = 0;
};

