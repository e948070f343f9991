#pragma once
// What the POSIX and the Windows process layers share. Not for other folders.

#include <cstdint>

namespace process_list_internal {

// Closes a pidfd (POSIX) or a process handle (Windows) that ProcessHandle held.
void closeProcess(std::intptr_t handle);

} // namespace process_list_internal
