/*
 * Two threads meet here through flags guarded by one mutex and one condition variable that serves
 * both directions. halt() raises the request and sleeps until the worker is parked, in the host or
 * done; resume() or abandon() then wakes the parked worker. Abandonment is never reset, so later
 * check points return false without parking.
 */
#include "scan/run_gate.h"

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
    // Parks under the same lock that cleared m_inHost, so halt() cannot catch the worker between
    // the two states.
    return parkWhileHalted(lock);
}

void RunGate::finish()
{
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

void RunGate::halt()
{
    std::unique_lock lock(m_mutex);
    m_haltRequested = true;
    m_changed.wait(lock, [this] { return m_parked || m_inHost || m_finished || m_abandoned; });
}

void RunGate::resume()
{
    std::lock_guard lock(m_mutex);
    m_haltRequested = false;
    m_changed.notify_all();
}

void RunGate::abandon()
{
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
    m_haltRequested = false;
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
