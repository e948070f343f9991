#pragma once
// The gate of one repair or save run: Cancel halts the worker at its next check point while the
// question is open, then releases or abandons it. One gate per run, shared by the UI thread and the
// worker; a later run gets a new gate, so an abandoned worker is recognised by its own gate and never
// by keepRunning.

#include <condition_variable>
#include <memory>
#include <mutex>

class RunGate {
public:
    // Worker: a check point. Returns at once unless a halt is pending; then parks until the answer.
    // False once the run is abandoned: the worker must then return without touching anything shared
    // (table, RunState, host).
    bool checkPoint();

    // Worker: brackets a blocking call into the host (message box, step command). While inside, the
    // worker counts as parked. leaveHost() parks when a halt became pending meanwhile and returns
    // false when the run was abandoned.
    void enterHost();
    bool leaveHost();

    // Worker: the worker returns now and reaches no further check point.
    void finish();

    // UI thread: asks the worker to halt and waits until it is parked at a check point, inside a host
    // call, or finished. Never call from the worker.
    void halt();
    // UI thread: the answer. resume() lets the worker go on where it halted; abandon() ends the run for
    // good (the worker wakes, sees it and returns).
    void resume();
    void abandon();

    bool abandoned() const;
    bool haltPending() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_haltRequested = false;
    bool m_parked = false;
    bool m_inHost = false;
    bool m_finished = false;
    bool m_abandoned = false;

    bool parkWhileHalted(std::unique_lock<std::mutex>& lock);
};

using RunGatePtr = std::shared_ptr<RunGate>;
