#pragma once
// The entries a scan found, in discovery order: what the preview lists and the rebuild writes. Written
// only by the repair worker between clear() and the worker's completion command; read afterwards.
// It holds no positions: the rebuild walks the source again with the same header rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Entries whose parent folder entry is missing are stored under this folder.
inline constexpr std::string_view kLostFilesPrefix = "#Lost Files/";

struct RecoveredEntry {
    std::string name;                 // bytes as in the local header, or kLostFilesPrefix + last part
    std::uint64_t uncompressedSize = 0;
    std::uint64_t compressedSize = 0;
    std::uint32_t crc32 = 0;
};

class RecoveredEntryTable {
public:
    void clear();
    // Adds an entry after the last one. The table holds as many entries as memory allows: a cap would
    // silently drop the rest of a large archive.
    void append(RecoveredEntry entry);
    std::size_t count() const { return m_entries.size(); }
    const RecoveredEntry& at(std::size_t index) const { return m_entries[index]; }
    RecoveredEntry& at(std::size_t index) { return m_entries[index]; }
    // Whether some entry's name equals `name` exactly. Names are compared as the bytes they are: the
    // text conversion of this platform is lossless, so equal text means equal bytes.
    bool containsName(std::string_view name) const;

private:
    std::vector<RecoveredEntry> m_entries;
    std::unordered_set<std::string> m_names;
};

extern RecoveredEntryTable recoveredEntries;
