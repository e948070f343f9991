#include "run/run_gate.h"

bool RunGate::parkWhileHalted(std::unique_lock<std::mutex>& lock)
{
    if (m_haltRequested && !m_abandoned) {
        m_parked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_haltRequested || m_abandoned; });
        m_parked = false;
    }
    return !m_abandoned;
}

bool RunGate::checkPoint()
{
    // Nothing pending: a halt requested meanwhile is seen at the next check point, as if it had come
    // just after this one.
    if (!m_attention.load(std::memory_order_acquire))
        return true;
    std::unique_lock lock(m_mutex);
    return parkWhileHalted(lock);
}

void RunGate::enterHost()
{
    std::lock_guard lock(m_mutex);
    m_inHost = true;
    m_changed.notify_all();
}

bool RunGate::leaveHost()
{
    std::unique_lock lock(m_mutex);
    m_inHost = false;
    return parkWhileHalted(lock);
}

bool RunGate::beginCompletion()
{
    std::unique_lock lock(m_mutex);
    // Parking and the switch to completing happen under one lock: a halt either lands before (and
    // holds the command back) or after (and finds the run completing), never in between.
    if (!parkWhileHalted(lock))
        return false;
    m_completing = true;
    m_changed.notify_all();
    return true;
}

void RunGate::finish()
{
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

bool RunGate::halt()
{
    std::unique_lock lock(m_mutex);
    if (m_completing || m_finished || m_abandoned)
        return false;
    m_haltRequested = true;
    updateAttention();
    m_changed.wait(lock, [this] { return m_parked || m_inHost || m_completing || m_finished || m_abandoned; });
    if (m_parked || m_inHost)
        return true;
    // The worker finished between the request and its next check point: nothing is held.
    m_haltRequested = false;
    updateAttention();
    return false;
}

void RunGate::resume()
{
    std::lock_guard lock(m_mutex);
    m_haltRequested = false;
    updateAttention();
    m_changed.notify_all();
}

void RunGate::abandon()
{
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
    m_haltRequested = false;
    updateAttention();
    m_changed.notify_all();
}

bool RunGate::abandoned() const
{
    std::lock_guard lock(m_mutex);
    return m_abandoned;
}

bool RunGate::haltPending() const
{
    std::lock_guard lock(m_mutex);
    return m_haltRequested;
}

bool RunGate::completing() const
{
    std::lock_guard lock(m_mutex);
    return m_completing || m_finished;
}

void WorkerEnd::signal()
{
    std::lock_guard lock(m_mutex);
    m_signalled = true;
    m_changed.notify_all();
}

bool WorkerEnd::wait(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_signalled; });
}

bool WorkerEnd::signalled() const
{
    std::lock_guard lock(m_mutex);
    return m_signalled;
}
