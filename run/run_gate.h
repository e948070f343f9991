#pragma once
// The gate of one repair or save run: Cancel halts the worker at its next check point while the
// question is open, then releases or abandons it. One gate per run, shared by the UI thread and the
// worker; a later run gets a new gate, so an abandoned worker is recognised by its own gate and never
// by keepRunning.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class RunGate {
public:
    // Worker: a check point. Returns at once unless a halt is pending; then parks until the answer.
    // False once the run is abandoned: the worker must then return without touching anything shared
    // (table, RunState, host).
    bool checkPoint();

    // Worker: brackets a blocking call into the host (message box, animation). While inside, the
    // worker counts as parked. leaveHost() parks when a halt became pending meanwhile and returns
    // false when the run was abandoned.
    void enterHost();
    bool leaveHost();

    // Worker: the last check point, passed once the work is done and before the completion command.
    // Parks while a halt is pending, so a command never reaches the frame while the Cancel question
    // is open. False when the run was abandoned: the command is dropped and the worker returns. After
    // true the run is completing: halt() no longer holds it, and it can no longer be abandoned.
    bool beginCompletion();

    // Worker: the worker returns now and reaches no further check point.
    void finish();

    // UI thread: asks the worker to halt and waits until it is parked at a check point or inside a
    // host call. True: the worker is held until resume() or abandon(), one of which must follow.
    // False: the run is completing, finished or abandoned; nothing is held and no answer is due (the
    // completion command is on its way). Never call from the worker.
    bool halt();
    // UI thread: the answer. resume() lets the worker go on where it halted; abandon() ends the run for
    // good (the worker wakes, sees it and returns).
    void resume();
    void abandon();

    bool abandoned() const;
    bool haltPending() const;
    // Whether the worker has passed beginCompletion() (or finished).
    bool completing() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_haltRequested = false;
    bool m_parked = false;
    bool m_inHost = false;
    bool m_completing = false;
    bool m_finished = false;
    bool m_abandoned = false;
    // m_haltRequested || m_abandoned, stored under the mutex whenever either changes: a check point
    // with nothing pending reads it instead of taking the lock (about three times per entry).
    std::atomic<bool> m_attention{false};

    void updateAttention() { m_attention.store(m_haltRequested || m_abandoned, std::memory_order_release); }
    bool parkWhileHalted(std::unique_lock<std::mutex>& lock);
};

using RunGatePtr = std::shared_ptr<RunGate>;

// The moment a worker thread has returned, for those who must outlive it (zolvex-cli before it exits,
// tests before their host goes). Workers are detached threads: the page that started one never joins
// it, because an abandoned worker may still be unwinding when the next run starts.
class WorkerEnd {
public:
    // Worker: its last act; after it the worker touches nothing but its own reference to the run.
    void signal();
    // Any thread: waits until signal() or the timeout; true when the worker has ended.
    bool wait(std::chrono::milliseconds timeout) const;
    bool signalled() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_signalled = false;
};
