#include "platform/console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

sigset_t interruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Not a request: wakeInterruptWait raises it to end a wait early.
    sigaddset(&set, SIGUSR1);
    return set;
}

// Set by blockInterrupts: before it, the wake signal would end the process.
std::atomic<bool>& interruptsBlocked()
{
    static std::atomic<bool> blocked{false};
    return blocked;
}

} // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index)
        arguments.emplace_back(argv[index]);
    return arguments;
}

void prepareConsoleOutput() {}

bool standardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

InputWait waitForStandardInput(std::chrono::milliseconds timeout)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&input, 1, static_cast<int>(timeout.count()));
    // An error other than an interruption leaves the read to report it.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return InputWait::TimedOut;
    return InputWait::Ready;
}

long readStandardInput(char* buffer, std::size_t capacity)
{
    return static_cast<long>(::read(STDIN_FILENO, buffer, capacity));
}

void blockInterrupts()
{
    sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    interruptsBlocked().store(true);
    std::signal(SIGPIPE, SIG_IGN);
}

std::optional<Interrupt> waitForInterrupt(std::chrono::milliseconds timeout)
{
    sigset_t set = interruptSignals();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec wait{};
    wait.tv_sec = static_cast<std::time_t>(seconds.count());
    wait.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - seconds).count());
    while (true) {
        int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal == SIGUSR1)
            return std::nullopt;
        if (signal > 0)
            return signal == SIGINT ? Interrupt::Interrupt : Interrupt::Terminate;
        if (errno != EINTR)
            return std::nullopt;
    }
}

void wakeInterruptWait()
{
    // Directed at the process: every thread blocks it (blockInterrupts), so it stays pending until the
    // waiting thread's sigtimedwait takes it. Without blockInterrupts nobody waits for it.
    if (interruptsBlocked().load())
        ::kill(::getpid(), SIGUSR1);
}
