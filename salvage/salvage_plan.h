#pragma once
// The salvage of one repair: after the scan (of a single archive or a split set), every stored or deflated entry is checked
// against its CRC-32 and sizes, and every entry that is cut, fails to inflate or fails its CRC-32 gets
// what entry_salvage.h can give back. A text-mode transfer of the whole file is undone first. The plan
// records what each damaged entry gives (pieces, sizes, unknown ranges, method) so that the preview can
// list it and the writer produce the same bytes again. Runs on the repair worker; read afterwards.

#include "run/run_context.h"
#include "salvage/entry_salvage.h"
#include "salvage/transfer_damage.h"
#include "scan/entry_table.h"
#include "scan/repair_session.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class File;

// Salvaged pieces are stored under this folder, with their original path.
inline constexpr std::string_view kSalvagedFilesPrefix = "#Salvaged Files/";

// The work a plan may spend (work_budget.h): kSalvageUnitsPerByte per byte of the source plus
// kSalvageBaseUnits. One unit is about the time of copying 30 to 60 bytes, and the plain repair copies
// every byte, so checking and salvaging stay within a small multiple of the plain repair on large
// archives (measured in the notes of the README), and within about a second on small ones.
inline constexpr std::uint64_t kSalvageUnitsPerByte = 16;
inline constexpr std::uint64_t kSalvageBaseUnits = 32ull << 20;
inline constexpr std::uint64_t kMaxTraceBytes = 64ull << 20;

struct SalvageItem {
    std::uint64_t headerOffset = 0;          // the damaged local record in the source (a split set's joined parts)
    std::string partPath;                    // a split set: the part the header stands in; empty otherwise
    std::uint64_t partOffset = 0;            // and its offset in that part
    std::string headerName;                  // the header's name bytes
    std::string tableName;                   // the name the entry has, or would have, in the repaired archive
    bool inTable = false;                    // the record is an entry of the table, written as it stands today
    std::uint32_t tableCrc32 = 0;            // in the table: the entry's CRC-32 there (entry.crc32 may be mended since)
    bool looksWritten = false;               // its header looks written by an archiver
    std::vector<std::uint8_t> localHeaderBytes;
    DamagedEntry entry;
    std::uint64_t dataOffset = 0;            // in the source
    std::uint64_t dataSize = 0;              // bytes of data the source holds for it
    std::uint64_t budgetUnits = 0;           // the share of the budget its salvage had
    EntrySalvage salvage;

    // The name of piece `index` as the preview shows it: the entry's table name when it came back exact
    // (a lost file under "#Lost Files/"), else "#Salvaged Files/<path>", "<...>.part2", ...
    std::string pieceName(std::size_t index) const;
    // The name piece `index` gets in the repaired archive: as pieceName, but an exact entry keeps its
    // header's name, as every copied entry does (lost files too).
    std::string storedName(std::size_t index) const;
    // Whether the writer puts salvaged pieces in place of the record. A damaged record of which not one
    // byte reads is left out (copied, it would make the repaired archive fail every test), unless the
    // salvage ran out of budget before it could tell.
    bool replacesRecord() const
    {
        return salvage.salvageable && (!salvage.pieces.empty() || !salvage.budgetExhausted);
    }
};

// One per repair session (RepairSession::salvage), made by its caller; the stage fills it, the preview
// and the writer read it. Deletes the restored copy of the source when it goes.
struct SalvagePlan {
    SalvagePlan() = default;
    ~SalvagePlan();
    SalvagePlan(const SalvagePlan&) = delete;
    SalvagePlan& operator=(const SalvagePlan&) = delete;
    SalvagePlan& operator=(SalvagePlan&&) = default;

    bool enabled = true;                     // set by the caller before the run; off: today's output
    // The budget's fixed part (kSalvageBaseUnits); a caller that salvages many tiny sources in a row
    // (the fuzz targets) may give less, so that no source can cost it the full amount.
    std::uint64_t baseUnits = kSalvageBaseUnits;
    bool ran = false;
    TransferDamage transfer = TransferDamage::None;
    std::string restoredPath;                // the source with LF->CRLF undone, which the repair then used
    std::vector<std::string> restoredParts;  // a folder of parts: restoredPath is a folder holding these
    // CRLF->LF: the entries of the restored source whose lost CRs were not all put back.
    std::vector<UnplacedCarriageReturns> unplacedCrs;
    std::vector<UnplacedInPart> unplacedInParts;  // a folder of parts: the same, by part
    std::vector<SalvageItem> items;
    // What the repaired archive will hold, for the preview and the free-space check: the table without
    // the records salvaged pieces replace, the pieces under "#Salvaged Files/" and its folders.
    RecoveredEntryTable shownEntries;
    std::size_t tableCount = 0;              // the table shownEntries was made from: its count and last name
    std::string tableLastName;
    std::uint64_t entriesChecked = 0;
    std::uint64_t workSpent = 0;
    bool budgetExhausted = false;            // some entries were left unchecked or salvaged in part
    std::uint64_t traceBytes = 0;            // held by the items' salvage traces

    // Whether the plan belongs to `table` as it stands (made by the salvage stage over it).
    bool current(const RecoveredEntryTable& table) const;
    // Forgets the plan and deletes the restored copy of the source.
    void clear();
    // Deletes the restored copy of the source (a file, or a folder and its parts).
    void removeRestored();
    const SalvageItem* itemAt(std::uint64_t headerOffset) const;
    // Appends a salvaged item. What its salvage learned for the save is kept while all items' traces
    // hold at most kMaxTraceBytes (64 MiB: a 64 KiB window per run of at least 1 MiB); past that the
    // save decodes the item again.
    void add(SalvageItem item);
    // Uncompressed bytes of all pieces (what the preview and the free-space check count).
    std::uint64_t salvagedBytes() const;
};

// The entries the preview lists: the session's salvage plan's shownEntries after a salvage, else the
// table itself.
const RecoveredEntryTable& entriesToShow(const RepairSession& session);

// Repair worker, right after a completed scan (the repair run's after-scan stage), for a session whose
// caller gave it a plan (session.salvage; none: nothing to do). Reads the session's readPath(); with
// LF->CRLF damage it writes the restored source to a temporary file, scans that instead (the table is
// refilled) and sets restoredSourcePath to it. A folder of parts is read as its parts joined in walk
// order (split_set_source.h); transfer damage is not looked for there. Fills the plan; repairPercent
// runs from 0 to 100 again over the checks (a new progress round). False when stopped or when the
// restored file or a part cannot be read (reported, "IDS_FAILEDFILE"; "IDS_NOT_A_FILE" when the source
// or a part has become a FIFO, device or folder since the scan).
bool runSalvageStage(RunContext& run, RepairSession& session);

// Save worker: the pieces of `item` produced again from `source`, the bytes the stage read (the file the
// session's readPath names, or the joined parts of a split set).
EntrySalvage replaySalvage(ByteSource& source, const SalvageItem& item, PieceSink& sink);
