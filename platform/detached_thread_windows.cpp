/*
 * Passes the work to a C runtime thread as a heap object, which the new thread owns and deletes
 * once creation has succeeded.
 */
#include "platform/detached_thread.h"

#include <memory>

#include <process.h>
#include <windows.h>

namespace {

unsigned __stdcall runWork(void* argument) noexcept
{
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return 0;
}

} // namespace

bool startDetachedThread(std::function<void()> work)
{
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    // _beginthreadex rather than CreateThread: the thread gets the C runtime's per-thread state.
    std::uintptr_t handle = _beginthreadex(nullptr, 0, runWork, owned.get(), 0, nullptr);
    if (handle == 0)
        return false;
    // The thread may already have deleted the object; release only forgets the pointer.
    owned.release();
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}
