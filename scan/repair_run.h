#pragma once
// The repair run: one scan on its own worker thread while a page (the wizard's repair page, the console
// of zolvex-cli) shows progress and offers Cancel. Resets the shared state, starts and registers the
// worker, adds up the sizes of a folder of parts, picks the single or split scan, sends the completion
// command, and holds or abandons the worker when the user cancels. The page owns its 50 ms timer and
// its progress bar; it calls onRepairTimer on each tick and sets the bar to what it returns.

#include "run/run_host.h"
#include "run/run_gate.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// One repair run, shared by the page (UI thread) and its worker. A later run gets a new object, so the
// worker of an abandoned run is told apart by its own gate.
// A stage that runs on the worker after a completed scan (the salvage of damaged entries), with the
// scan's stop tests and progress; false ends the run as a failure it has reported, or a stop.
using RepairStage = std::function<bool(struct RunContext&)>;

class RepairRun {
public:
    RepairRun(RunHost& host, std::uint64_t workerId, RepairStage afterScan = {})
        : m_host(host), m_workerId(workerId), m_afterScan(std::move(afterScan)) {}

    RunHost& host() { return m_host; }
    RunGate& gate() { return m_gate; }
    // The id the run registered in RunState.repairWorker.
    std::uint64_t workerId() const { return m_workerId; }
    // The completion the worker told the host; nothing while it runs and for an abandoned run.
    std::optional<RunCompletion> completion() const
    {
        RunCompletion told = m_completion.load(std::memory_order_acquire);
        return told == kNoCompletion ? std::nullopt : std::optional<RunCompletion>(told);
    }
    // Waits until the worker has returned (an abandoned one too). False when the timeout passed first.
    bool waitUntilEnded(std::chrono::milliseconds timeout) const { return m_end.wait(timeout); }
    bool ended() const { return m_end.signalled(); }

private:
    friend void runRepair(RepairRun& run);

    RunHost& m_host;
    RunGate m_gate;
    const std::uint64_t m_workerId;
    RepairStage m_afterScan;
    static constexpr RunCompletion kNoCompletion = static_cast<RunCompletion>(-1);
    std::atomic<RunCompletion> m_completion{kNoCompletion};
    WorkerEnd m_end;
};

using RepairRunPtr = std::shared_ptr<RepairRun>;

// UI thread, at the end of the repair page's creation (the page starts its own 50 ms timer). Empties
// the entry table, sets processedBytes and repairPercent to 0, registers a new worker
// id in RunState.repairWorker and starts the worker on RunState.sourcePath (partsFolderMode chooses the
// scan). The host must serve calls from the worker and, for the Cancel handler, from the UI thread, and
// must outlive the worker's use of it: until the completion command, or until an abandoned worker has
// left the host call it was in. Returns nullptr, with no worker registered, when no thread could be
// started. `afterScan`, when given, runs after a completed scan, before the completion command.
RepairRunPtr startRepairRun(RunHost& host, RepairStage afterScan = {});

// The worker's body (startRepairRun runs it on the new thread). Runs the scan (for a folder of parts
// after the size pre-pass into totalPartsSize, "IDS_FAILEDFILE" when a file of the folder cannot be
// opened), sets splitMode and repairFailed, completes with Preview or, after a failure whose message
// was shown, BackToSelect exactly once, then clears repairWorker. An abandoned run ends without
// a command and without touching the table or RunState.
void runRepair(RepairRun& run);

// UI thread, on each tick of the page's timer: the position for the progress bar, or nothing when the
// bar stays (repairPercent below the last position shown, so the bar never moves backwards). Values
// above 100 are handed on unchanged.
std::optional<std::uint32_t> onRepairTimer();

// UI thread, the repair page's Cancel (command 371). Halts the worker at its next check point, stops
// the animation and asks "IDS_WORD16" / "IDS_CONFIRM" (Yes, No). Yes: keepRunning false, repairPercent
// 100, repairWorker cleared at once, the worker abandoned, "IDS_WORD8" shown by the frame and
// BackToSelect completed. No: the animation plays again and the worker goes on where it was held. Does
// nothing when the run is already completing (its completion is on the way to the host).
void onCancelRepair(RepairRun& run);
