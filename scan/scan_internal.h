#pragma once
// What the single and split scans do alike with each entry their walker yields. Scan folder only: the
// writers walk the same entries but check them against the table instead.

#include "scan/entry_table.h"
#include "scan/entry_walker.h"

#include <utility>

// Stores a kept or lost entry the walk found in recoveredEntries, moving its table name out of `found`;
// a parentless folder is passed over.
inline void storeFoundEntry(WalkedEntry& found)
{
    if (found.decision.kind == EntryKind::ParentlessFolder)
        return;
    RecoveredEntry entry;
    entry.name = std::move(found.decision.storedName);
    entry.uncompressedSize = found.uncompressedSize;
    entry.compressedSize = found.compressedSize;
    entry.crc32 = found.crc32;
    recoveredEntries.append(entry);
}
