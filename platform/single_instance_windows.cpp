/*
 * Keeps a named mutex open as the sign that an instance is running. A successful acquire stores
 * the handle in m_lock, where -1 means nothing is held, and a repeated acquire then succeeds at
 * once. The destructor gives the mutex up through release.
 */
#include "platform/single_instance.h"

#include "platform/windows_internal.h"

#include <cassert>
#include <windows.h>

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

void SingleInstanceLock::release()
{
    if (m_lock != -1) {
        HANDLE mutex = reinterpret_cast<HANDLE>(m_lock);
        ::ReleaseMutex(mutex);
        ::CloseHandle(mutex);
        m_lock = -1;
    }
}

SingleInstanceResult SingleInstanceLock::acquire(std::string_view name)
{
    assert(!name.empty() && name.find('\\') == std::string_view::npos && "a mutex name has no namespace prefix");
    if (m_lock != -1)
        return SingleInstanceResult::Acquired;
    m_error = 0;
    m_path = std::string(name);
    // Asked for with initial ownership; the name alone decides, as another instance may still be
    // starting and not yet own it.
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, windows_internal::wideFromUtf8(name).c_str());
    // Fetched even when a handle came back, since a successful call reports an existing name only
    // here.
    DWORD error = ::GetLastError();
    if (mutex == nullptr) {
        m_error = windows_internal::errnoFromWindowsError(error);
        return SingleInstanceResult::CannotCreate;
    }
    // Keeping this handle would hold the name after the other instance ends.
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return SingleInstanceResult::AlreadyRunning;
    }
    m_lock = reinterpret_cast<std::intptr_t>(mutex);
    return SingleInstanceResult::Acquired;
}
