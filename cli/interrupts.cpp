/*
 * Takes SIGINT, SIGTERM and SIGHUP synchronously: both functions build the same set, the first
 * blocking it and the second collecting from it, so blocking must come first or a signal would
 * take its default action.
 */
#include "cli/interrupts.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

sigset_t interruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

void blockInterrupts()
{
    sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A closed pipe on stdout (zolvex-cli --list | head) must not kill a run that is writing a file.
    std::signal(SIGPIPE, SIG_IGN);
}

std::optional<int> waitForInterrupt(std::chrono::milliseconds timeout)
{
    sigset_t set = interruptSignals();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec wait{};
    wait.tv_sec = static_cast<std::time_t>(seconds.count());
    // The remainder under a second, since tv_nsec must stay below 1,000,000,000: 1,500 ms gives 1
    // s and 500,000,000 ns.
    wait.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds).count());
    while (true) {
        int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal > 0)
            return signal;
        if (errno != EINTR)
            return std::nullopt;
    }
}
