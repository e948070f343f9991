#pragma once
// One repair as a value: the source and how to read it, the entries found, the progress, the run flag,
// the gate and the failure. Made by prepareRepair for the wizard and zolvex-cli alike, owned by its
// caller (the wizard's pages hand it on: the preview lists its table, the save reads it), and given to
// the repair run and, read-only, to the save. Two sessions share nothing, so repairs may run side by
// side; an abandoned worker keeps its own session alive and touches no other.

#include "run/failure.h"
#include "run/run_context.h"
#include "run/run_gate.h"
#include "scan/entry_table.h"
#include "scan/scan_replay.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct SalvagePlan;

// The default pause of the split scan after each rise of repairPercent by two points: the wizard's bar
// moves in visible steps even on a fast disk (at most 50 pauses, about five seconds per run).
inline constexpr unsigned kSplitProgressPauseMs = 100;

// The local records a save of the table will copy, as the scan accepted them: the kept entries and the
// parentless folders the writers add. Their central records repeat the names and extra fields.
struct WrittenRecords {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;              // the local records as they stand in the source
    std::uint64_t nameAndExtraBytes = 0;  // their headers' names and extra fields
};

struct RepairSession {
    // The source, fixed before the run starts.
    std::string sourcePath;          // the archive file, or the folder of parts
    bool partsFolderMode = false;    // a folder of parts: the split scan and the split writer
    bool zxPartNaming = false;       // the parts are named ".zx01" ... ".zipx"
    std::string lastPartName;        // the last part in listing order, with a leading separator
    // The split scan's pause (ms) after each rise of two points; 0 for zolvex-cli and tests.
    unsigned splitProgressPauseMs = kSplitProgressPauseMs;
    // The salvage of damaged entries after the scan, when the caller wants one (salvage/salvage_plan.h):
    // made by the caller, filled by the salvage stage on the worker, read once the run has completed.
    std::shared_ptr<SalvagePlan> salvage;
    // A copy of the source with its transfer damage undone, made by the salvage stage: the scan read it
    // and the save reads it instead of the source. Empty: the source itself.
    std::string restoredSourcePath;
    // The file the scans and the writers read.
    const std::string& readPath() const { return restoredSourcePath.empty() ? sourcePath : restoredSourcePath; }

    // Written by the repair worker; read by others only after its completion.
    RecoveredEntryTable entries;
    // The single-archive scan's records as it decided them, replayed by the save (empty for split sets).
    ScanReplay scanned;
    Failure failure;                 // why the run failed, when it did and said so
    // Entries the after-scan stage adds to what the repaired archive will hold (salvaged pieces of
    // records the table lacks, such as the only entry of a cut download).
    std::uint64_t stageEntryCount = 0;
    WrittenRecords records;          // what the save will copy, for its free-space check

    // Shared by the worker and the page while the run goes on.
    std::atomic<bool> keepRunning{true};               // cleared by a confirmed Cancel
    std::atomic<bool> repairFailed{false};             // the run failed or was stopped
    std::atomic<std::uint32_t> repairPercent{0};       // 0..100, more when an estimate ran short
    std::atomic<std::uint64_t> processedBytes{0};      // bytes passed, for progress
    std::atomic<std::uint64_t> totalPartsSize{0};      // the parts folder's size pre-pass
    // Raised when repairPercent starts again from 0 (the salvage stage after the scan), so that the
    // page's bar may move back to the left once.
    std::atomic<std::uint32_t> progressRound{0};
    RunGate gate;
};

using RepairSessionPtr = std::shared_ptr<RepairSession>;

// The context the scans of `session` run in, reporting to `host` (the repair worker's; a test or a
// benchmark may call a scan directly with it).
inline RunContext repairContext(RunHost& host, RepairSession& session)
{
    return RunContext{host, session.gate, session.keepRunning, session.repairPercent, session.failure};
}

struct RepairPreparation {
    RepairSessionPtr session;        // set when the source was accepted
    std::string_view refusalKey;     // otherwise the key to show with "IDS_INFORMATION"
    std::string refusedPath;         // the path the refusal is about: the source, or a part in its folder
};

// UI thread (or zolvex-cli's main thread), when the user starts a repair of `sourcePath`. Refuses an
// empty path ("IDS_WORD5"), in file mode a folder, FIFO or device ("IDS_NOT_A_FILE"; never opened) and,
// in parts-folder mode, a folder that does not hold the parts of exactly
// one archive (checkPartsFolder's keys); otherwise returns a new session with the source's naming.
// Nothing is reported here: the caller shows the key.
RepairPreparation prepareRepair(const std::string& sourcePath, bool partsFolderMode);
