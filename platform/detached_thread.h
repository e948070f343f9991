#pragma once
// A thread nobody joins, for workers that may outlive the page that started them. Made in one place
// because mingw-w64's pthreads can lose a thread detached right after its creation (under load its
// function never runs, and whoever waits for it waits for ever); on Windows the C runtime makes it.

#include <functional>

// Runs `work` on a new detached thread. False when no thread could be made; `work` is then dropped.
bool startDetachedThread(std::function<void()> work);
