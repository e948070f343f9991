#include "platform/console.h"

#include "platform/windows_internal.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <windows.h>
#include <shellapi.h>

namespace {

// The requests the console's handler thread has seen and the main thread has not yet taken.
struct InterruptQueue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Interrupt> pending;
    bool woken = false;  // wakeInterruptWait was called since the last wait ended
};

InterruptQueue& interruptQueue()
{
    static InterruptQueue queue;
    return queue;
}

// Runs on a thread the system starts for the event. Returning TRUE keeps the default action (ending the
// process at once) away; for a closed console window the system ends the process a few seconds later
// anyway, time enough for the main thread to stop the run and delete partial files.
BOOL WINAPI onConsoleControl(DWORD event)
{
    Interrupt request = event == CTRL_C_EVENT ? Interrupt::Interrupt : Interrupt::Terminate;
    InterruptQueue& queue = interruptQueue();
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.pending.push_back(request);
    }
    queue.arrived.notify_all();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        ::Sleep(4000);
    return TRUE;
}

bool isConsole(DWORD which)
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

} // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
    for (int index = 1; index < count; ++index)
        arguments.push_back(windows_internal::utf8FromWide(wide[index]));
    ::LocalFree(wide);
    return arguments;
}

void prepareConsoleOutput()
{
    ::SetConsoleOutputCP(CP_UTF8);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

bool standardInputIsTerminal()
{
    return isConsole(STD_INPUT_HANDLE);
}

bool standardErrorIsTerminal()
{
    return isConsole(STD_ERROR_HANDLE);
}

InputWait waitForStandardInput(std::chrono::milliseconds timeout)
{
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::GetFileType(input) == FILE_TYPE_PIPE) {
        // A pipe's handle is always signalled; its content is asked for instead.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            DWORD available = 0;
            if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0)
                return InputWait::Ready; // bytes, or a closed pipe whose end the read reports
            if (std::chrono::steady_clock::now() >= deadline)
                return InputWait::TimedOut;
            ::Sleep(10);
        }
    }
    if (::GetFileType(input) == FILE_TYPE_CHAR && isConsole(STD_INPUT_HANDLE)) {
        DWORD waited = ::WaitForSingleObject(input, static_cast<DWORD>(timeout.count()));
        return waited == WAIT_TIMEOUT ? InputWait::TimedOut : InputWait::Ready;
    }
    return InputWait::Ready;
}

long readStandardInput(char* buffer, std::size_t capacity)
{
    DWORD got = 0;
    if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, static_cast<DWORD>(capacity), &got, nullptr)) {
        // The writer of a pipe has gone: the input's end, not a failure.
        if (::GetLastError() == ERROR_BROKEN_PIPE)
            return 0;
        windows_internal::setErrnoFromLastError();
        return -1;
    }
    return static_cast<long>(got);
}

void blockInterrupts()
{
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

std::optional<Interrupt> waitForInterrupt(std::chrono::milliseconds timeout)
{
    InterruptQueue& queue = interruptQueue();
    std::unique_lock<std::mutex> guard(queue.lock);
    if (!queue.arrived.wait_for(guard, timeout, [&] { return !queue.pending.empty() || queue.woken; }))
        return std::nullopt;
    if (queue.pending.empty()) {
        queue.woken = false;
        return std::nullopt;
    }
    Interrupt request = queue.pending.front();
    queue.pending.pop_front();
    return request;
}

void wakeInterruptWait()
{
    InterruptQueue& queue = interruptQueue();
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.woken = true;
    }
    queue.arrived.notify_all();
}
