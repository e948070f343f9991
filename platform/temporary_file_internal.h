#pragma once
// The names of our temporary files, shared by the POSIX and Windows implementations of
// temporary_file.h. Not for other folders.

#include <string>
#include <string_view>

namespace temporary_file_internal {

// `prefix` followed by six random letters or digits (62^6 names).
std::string randomName(std::string_view prefix);
// Whether `name` is exactly such a name: the leftover clean-up deletes nothing else.
bool isOurName(const std::string& name, std::string_view prefix);

// The temporary files this process is writing, which the leftover clean-up never touches: on some file
// systems a lock cannot tell two opens of one process apart (flock over NFS is emulated with
// process-wide locks). Any thread may call these.
void markLive(const std::string& path);
void unmarkLive(const std::string& path);
bool isLive(const std::string& path);

} // namespace temporary_file_internal
