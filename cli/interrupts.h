#pragma once
// Ctrl-C and the termination signals of zolvex-cli, taken synchronously by the main thread: blocked
// in every thread (the workers inherit the mask) and collected with sigtimedwait, so that a signal is
// handled like a click on Cancel, on the thread that plays the UI thread, and never inside a worker.

#include <chrono>
#include <optional>

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and ignores SIGPIPE. Call before any thread
// starts.
void blockInterrupts();

// Waits at most `timeout` for one of the blocked signals; the signal number, or nothing.
std::optional<int> waitForInterrupt(std::chrono::milliseconds timeout);
