#pragma once
// The repair run: one scan of a session's source on its own worker thread while a page (the wizard's
// repair page, the console of zolvex-cli) shows progress and offers Cancel. Starts the worker, adds up
// the sizes of a folder of parts, picks the single or split scan, tells the host how the run ended, and
// holds or abandons the worker when the user cancels. The page owns its 50 ms timer and its progress
// bar; it calls onRepairTimer on each tick and sets the bar to what it returns.

#include "run/run_gate.h"
#include "run/run_host.h"
#include "run/shown_percent.h"
#include "scan/repair_session.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// A stage that runs on the worker after a completed scan (the salvage of damaged entries), with the
// scan's stop tests and progress; false ends the run as a failure it has reported, or a stop.
using RepairStage = std::function<bool(RunContext&, RepairSession&)>;

// One repair run, shared by the page (UI thread) and its worker; it keeps its session alive. A later
// run has a new session, so the worker of an abandoned run is told apart by its own gate.
class RepairRun {
public:
    RepairRun(RunHost& host, RepairSessionPtr session, RepairStage afterScan = {})
        : m_host(host), m_session(std::move(session)), m_afterScan(std::move(afterScan))
    {
    }

    RunHost& host() { return m_host; }
    RepairSession& session() { return *m_session; }
    const RepairSessionPtr& sessionPtr() const { return m_session; }
    RunGate& gate() { return m_session->gate; }
    // Whether the worker is still the run's registered worker: from the start until its completion has
    // been handled, or until a confirmed Cancel. The frame refuses to close meanwhile.
    bool workerRegistered() const { return m_registered.load(std::memory_order_acquire); }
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
    friend void onCancelRepair(RepairRun& run);
    friend std::optional<std::uint32_t> onRepairTimer(RepairRun& run);

    static constexpr RunCompletion kNoCompletion = static_cast<RunCompletion>(-1);

    RunHost& m_host;
    const RepairSessionPtr m_session;
    const RepairStage m_afterScan;
    std::atomic<bool> m_registered{true};
    std::atomic<RunCompletion> m_completion{kNoCompletion};
    ShownPercent m_shown;  // UI thread only
    WorkerEnd m_end;
};

using RepairRunPtr = std::shared_ptr<RepairRun>;

// UI thread, at the end of the repair page's creation (the page starts its own 50 ms timer). Starts the
// worker on `session`, which must be fresh from prepareRepair (its table empty, its gate unused). The
// host must serve calls from the worker and, for the Cancel handler, from the UI thread, and must
// outlive the worker's use of it: until the completion, or until an abandoned worker has left the host
// call it was in. Returns nullptr when no thread could be started. `afterScan`, when given, runs after a
// completed scan, before the completion.
RepairRunPtr startRepairRun(RunHost& host, RepairSessionPtr session, RepairStage afterScan = {});

// The worker's body (startRepairRun runs it on the new thread). Runs the scan (for a folder of parts
// after the size pre-pass into totalPartsSize, "IDS_FAILEDFILE" naming the file that cannot be opened),
// sets repairFailed and the session's failure, completes with Preview or, after a failure whose message
// was shown, BackToSelect exactly once, then unregisters. An abandoned run ends without a completion and
// without touching its session.
void runRepair(RepairRun& run);

// UI thread, on each tick of the page's timer: the position for the progress bar, or nothing when the
// bar stays (repairPercent below the last position shown, so the bar never moves backwards). Values
// above 100 are handed on unchanged.
std::optional<std::uint32_t> onRepairTimer(RepairRun& run);

// UI thread, the repair page's Cancel (command 371). Halts the worker at its next check point, stops
// the animation and asks "IDS_WORD16" / "IDS_CONFIRM" (Yes, No). Yes: keepRunning false, repairPercent
// 100, the worker unregistered at once and abandoned, "IDS_WORD8" shown by the frame and BackToSelect
// completed. No: the animation plays again and the worker goes on where it was held. Does nothing when
// the run is already completing (its completion is on the way to the host).
void onCancelRepair(RepairRun& run);
