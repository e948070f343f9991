#pragma once
// Free space of the file system that holds a path, for the save run's check before writing.

#include <cstdint>
#include <optional>
#include <string>

// All free bytes of the file system holding `path` (a file or a folder), including those reserved for
// the administrator: the total-free figure, not the one left to the caller. Empty optional (errno set)
// when the path does not exist or the system cannot tell.
std::optional<std::uint64_t> freeDiskBytes(const std::string& path);
