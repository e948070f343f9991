#pragma once
// What the POSIX and the Windows file layers share: the test seam's fault injection and the order of
// folder listings. Not for other folders.

#include "platform/file.h"

#include <vector>

namespace file_internal {

inline const std::string kNoPath;

// The fault a test asked for through setFileFaultHook, or 0. errno is set to it so callers see what a
// failing call leaves.
int injectedFault(FileCall call, const std::string& path, int fd, std::uint64_t offset, std::size_t& length);
// Whether a test set the fault hook: reads that bypass File::readAt (a mapping) must not be taken then,
// or the test would not see them.
bool faultHookSet();

// Closes a descriptor of the system's file layer, whatever the result (the owner is gone).
void closeDescriptor(int fd);

// Puts a listing into the order listFolder promises.
void sortListing(std::vector<FolderEntry>& entries);

} // namespace file_internal
