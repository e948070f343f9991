#pragma once
// The console side of zolvex-cli and haltzen: the arguments as UTF-8, output in UTF-8, whether the
// standard streams are terminals, waiting for a line on standard input, and Ctrl-C and termination
// requests taken synchronously by the main thread (never inside a worker), so that they are handled like
// a click on Cancel. POSIX: signals blocked in every thread and collected with sigtimedwait. Windows:
// a console control handler that queues the event for the main thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The program's arguments after its own name, in UTF-8. POSIX passes argv on (its bytes are the file
// names); Windows reads the UTF-16 command line, so that a file named "日本.zip" arrives intact
// whatever the ANSI code page is.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Standard output and error take UTF-8 bytes as they are: a Windows console is switched to UTF-8 and
// both streams to binary (no "\r" added), so outputs equal the POSIX ones byte for byte. Call once at start.
void prepareConsoleOutput();

bool standardInputIsTerminal();
bool standardErrorIsTerminal();

enum class InputWait { Ready, TimedOut };
// Waits at most `timeout` until standard input has bytes (or its end) to read.
InputWait waitForStandardInput(std::chrono::milliseconds timeout);
// Reads what standard input has, at most `capacity` bytes: the count, 0 at its end, -1 on an error
// (errno set; EINTR when a signal interrupted the read).
long readStandardInput(char* buffer, std::size_t capacity);

enum class Interrupt {
    Interrupt, // Ctrl-C: the user asks to stop and may be asked back
    Terminate, // SIGTERM, SIGHUP, Ctrl-Break, a closed console window: stop without asking
};

// Takes Ctrl-C and the termination requests away from their default action (ending the process) and a
// closed pipe on standard output (zolvex-cli --list | head must not kill a run that is writing a file).
// Call before any thread starts.
void blockInterrupts();

// Waits at most `timeout` for one of those requests; which one came, or nothing (also when woken).
std::optional<Interrupt> waitForInterrupt(std::chrono::milliseconds timeout);

// Any thread: the waitForInterrupt in progress, or else the next one, returns at once with nothing, so
// that a thread waiting for requests notices other news (a run that ended) without polling for it.
void wakeInterruptWait();
