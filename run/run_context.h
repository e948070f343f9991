#pragma once
// What a scan or a writer needs besides the process-wide state: the window it reports to and the gate
// of its run. The helpers below are the only way the engine talks to the host, so that every host call
// counts as parked for the gate and every stop test is a check point.

#include "run/run_host.h"
#include "run/run_gate.h"
#include "run/run_state.h"

struct RunContext {
    RunHost& host;
    RunGate& gate;
};

// The repair's stop test: a check point of the gate, then keepRunning. False means stop; when the gate
// was abandoned (RunGate::abandoned), stop without writing anything shared.
inline bool repairMayContinue(RunContext& run)
{
    return run.gate.checkPoint() && runState.keepRunning.load(std::memory_order_relaxed);
}

// The save's stop test: keepRunning set and saveAborted clear, at a check point.
inline bool saveMayContinue(RunContext& run)
{
    return run.gate.checkPoint() && runState.keepRunning.load(std::memory_order_relaxed)
        && !runState.saveAborted.load(std::memory_order_relaxed);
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

// A failure that ends the run with its progress bar full: `percent` (repairPercent or savePercent) set
// to 100, the animation stopped, then the message. Always false, the run's result; the message is left
// out when the run was abandoned at the animation.
inline bool failRun(RunContext& run, std::atomic<std::uint32_t>& percent, std::string_view textKey)
{
    percent.store(100, std::memory_order_relaxed);
    if (!stopAnimation(run))
        return false;
    MessageSpec message;
    message.textKey = textKey;
    reportMessage(run, message);
    return false;
}
