#pragma once
// What a scan or a writer needs of its run besides its own session or job: the window it reports to,
// the gate, the run flag, the progress and the failure it leaves behind. The helpers below are the only
// way the engine talks to the host, so that every host call counts as parked for the gate and every
// stop test is a check point.

#include "run/failure.h"
#include "run/run_gate.h"
#include "run/run_host.h"

#include <atomic>
#include <cstdint>

struct RunContext {
    RunHost& host;
    RunGate& gate;
    // Cleared by a confirmed Cancel (a repair's keepRunning, a save's once aborted).
    const std::atomic<bool>& keepRunning;
    // repairPercent or savePercent.
    std::atomic<std::uint32_t>& percent;
    // Where the run's failure is recorded, for the page and zolvex-cli to read after the completion.
    Failure& failure;
};

// The stop test: a check point of the gate, then the run flag. False means stop; when the gate was
// abandoned, stop without writing anything shared.
inline bool mayContinue(RunContext& run)
{
    return run.gate.checkPoint() && run.keepRunning.load(std::memory_order_relaxed);
}

// Shows a message through the host, counting as parked meanwhile. False when the run was abandoned
// while the message was open.
inline bool reportMessage(RunContext& run, const MessageSpec& message, MessageAnswer* answer = nullptr)
{
    run.gate.enterHost();
    MessageAnswer given = run.host.showMessage(message);
    if (answer)
        *answer = given;
    return run.gate.leaveHost();
}

inline bool stopAnimation(RunContext& run)
{
    run.gate.enterHost();
    run.host.stopAnimation();
    return run.gate.leaveHost();
}

// Records `failure` as the run's failure (the first one stays) and shows its message with the detail
// line. Always false, the run's result.
inline bool reportFailure(RunContext& run, Failure failure)
{
    if (!run.failure.failed())
        run.failure = failure;
    reportMessage(run, failureMessage(failure));
    return false;
}

// A failure that ends the run with its progress bar full: percent at 100, the animation stopped, then
// reportFailure. Always false; the message is left out when the run was abandoned at the animation.
inline bool failRun(RunContext& run, Failure failure)
{
    run.percent.store(100, std::memory_order_relaxed);
    if (!stopAnimation(run))
        return false;
    return reportFailure(run, std::move(failure));
}
