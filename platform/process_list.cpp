/*
 * Keeps one owner for each process handle: a move empties the source, so closeProcess runs once
 * per handle.
 */
#include "platform/process_list.h"

#include "platform/process_list_internal.h"

ProcessHandle::~ProcessHandle()
{
    close();
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_pid(other.m_pid), m_handle(other.m_handle), m_error(other.m_error)
{
    other.m_pid = 0;
    other.m_handle = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        // The handle held so far would leak if overwritten.
        close();
        m_pid = other.m_pid;
        m_handle = other.m_handle;
        m_error = other.m_error;
        other.m_pid = 0;
        other.m_handle = -1;
    }
    return *this;
}

void ProcessHandle::close()
{
    // Leaves m_error alone, so error() still answers after closing.
    if (m_handle != -1)
        process_list_internal::closeProcess(m_handle);
    m_handle = -1;
    m_pid = 0;
}
