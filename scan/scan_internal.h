#pragma once
// What the single and split scans do alike with each entry their walker yields. Scan folder only: the
// writers walk the same entries but check them against the table instead.

#include "scan/entry_table.h"
#include "scan/entry_walker.h"
#include "scan/repair_session.h"

#include <utility>

// Counts a record the save will copy.
inline void countWrittenRecord(WrittenRecords& records, const WalkedEntry& found)
{
    records.count += 1;
    records.bytes += found.recordSize;
    records.nameAndExtraBytes += found.localHeaderBytes.size() - kLocalHeaderSize;
}

// Stores a kept or lost entry the walk found in the session's table, moving its table name out of
// `found`; a parentless folder is not stored but counted, since the writers copy it too.
inline void storeFoundEntry(RepairSession& session, WalkedEntry& found)
{
    countWrittenRecord(session.records, found);
    if (found.decision.kind == EntryKind::ParentlessFolder)
        return;
    RecoveredEntry entry;
    entry.name = std::move(found.decision.storedName);
    entry.uncompressedSize = found.uncompressedSize;
    entry.compressedSize = found.compressedSize;
    entry.crc32 = found.crc32;
    session.entries.append(entry);
}
