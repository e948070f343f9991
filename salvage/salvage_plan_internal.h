#pragma once
// What the salvage stage of a single file and that of a split set share: the damaged entry's item, its
// salvage, the entries the preview shows. Only for salvage/.

#include "salvage/salvage_plan.h"
#include "scan/entry_walker.h"
#include "scan/scan_replay.h"

#include <cstdint>
#include <optional>
#include <vector>

class ByteSource;

// The item of the local header at `headerOffset` of `source` (`sourceSize` bytes), its data up to
// `dataEnd`; empty when no plausible header of a file stands there.
std::optional<SalvageItem> itemOf(std::vector<std::uint8_t> localHeaderBytes, std::uint64_t sourceSize,
    std::uint64_t headerOffset, std::uint64_t dataEnd);
// The item of an entry the walk kept, as the table holds it; empty for folders, parentless folders and
// entries that cannot be checked (encrypted, other methods), which are kept as they stand.
std::optional<SalvageItem> checkableItemOf(const WalkedEntry& entry, std::uint64_t sourceSize, std::uint64_t headerOffset,
    std::uint64_t dataEnd);
std::optional<SalvageItem> itemFor(ByteSource& source, std::uint64_t sourceSize, std::uint64_t headerOffset,
    std::uint64_t dataEnd);

// Sets the item's shiftedFrom when the transfer restore left lost CRs of its record unplaced.
void markShiftedData(const SalvagePlan& salvagePlan, SalvageItem& item);

// Salvages `item` (its fillRuns set by the caller) from `source` with its share of `budget`.
bool salvageItem(ByteSource& source, SalvageItem& item, WorkBudget& budget);

// The table as the repaired archive will hold it (SalvagePlan::shownEntries). `scanned`: the scan's
// record of the table, which places each entry's header (empty for a split set).
void fillShownEntries(SalvagePlan& salvagePlan, const RecoveredEntryTable& recoveredEntries, const ScanReplay& scanned);

// The end of a stage: what the budget says, the entries to show, the bar at 100.
void finishPlan(SalvagePlan& salvagePlan, RepairSession& session, std::uint64_t budgetUnits, const WorkBudget& budget);

// runSalvageStage for a folder of parts (split_salvage.cpp).
bool runSplitSalvageStage(RunContext& run, RepairSession& session, SalvagePlan& salvagePlan);
