#pragma once
// Holds a worker at a chosen moment of its reading, so that a race test meets the interleaving it needs
// instead of hoping the scheduler gives it: the thread that opens `path` is stopped at its open (reads
// 0) or before its n-th read, until the test releases it. Installed through the file layer's fault hook
// for its lifetime; other threads and other files pass untouched.

#include "platform/file.h"
#include "run/run_gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class ReadLatch {
public:
    ReadLatch() { setFileFaultHook([this](FileCall call, const std::string& path, int, std::uint64_t, std::size_t&) {
        return onCall(call, path);
    }); }
    ~ReadLatch()
    {
        release();
        setFileFaultHook({});
    }
    ReadLatch(const ReadLatch&) = delete;
    ReadLatch& operator=(const ReadLatch&) = delete;

    // The next thread that opens `path` is held at the open (`reads` 0) or before its `reads`-th read.
    void arm(const std::string& path, int reads)
    {
        std::lock_guard lock(m_mutex);
        m_path = path;
        m_reads = reads;
        m_holder = {};
        m_reached = false;
        m_released = false;
    }
    // Waits until the worker is held; false after `timeout` (it never got there).
    bool waitReached(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_reached; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_path.clear();
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_path;
    int m_reads = 0;
    std::thread::id m_holder;
    bool m_reached = false;
    bool m_released = true;

    int onCall(FileCall call, const std::string& path)
    {
        std::unique_lock lock(m_mutex);
        if (m_released)
            return 0;
        bool hold = false;
        if (call == FileCall::OpenForReading && path == m_path && m_holder == std::thread::id()) {
            m_holder = std::this_thread::get_id();
            hold = m_reads == 0;
        } else if (call == FileCall::Read && m_holder == std::this_thread::get_id()) {
            hold = --m_reads == 0;
        }
        if (!hold)
            return 0;
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        return 0;
    }
};

// Presses Cancel (`cancel`, the page's handler) while the worker is held by `latch` (a ReadLatch or any
// latch with release()): the handler runs on a thread of its own, and the worker is let go only once the
// halt is pending, so the question always finds it parked at its next check point (or before its
// completion). Returns when the handler has.
template <typename Latch, typename Cancel>
void pressWhileHeld(Latch& latch, RunGate& gate, Cancel cancel)
{
    std::thread ui(cancel);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gate.haltPending() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    latch.release();
    ui.join();
}
