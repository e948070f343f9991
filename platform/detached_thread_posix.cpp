/*
 * Starts a std::thread and detaches it at once, turning a failed creation into false.
 */
#include "platform/detached_thread.h"

#include <system_error>
#include <thread>

bool startDetachedThread(std::function<void()> work)
{
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}
