#pragma once
// The system side of profile writes: reading the file that is about to change and putting its new
// content in place. Shared by profile.cpp and the POSIX and Windows files beside it; not for other folders.

#include <cstdint>
#include <optional>
#include <string>

class File;

namespace profile_internal {

struct ExistingProfile {
    std::string bytes;                 // empty when the file does not exist yet
    std::optional<std::uint32_t> mode; // POSIX permission bits of the existing file, kept by the new one
    bool exists = false;
};

// Reads the file that a write will replace. False with errno set when it is a link (ELOOP), not a
// regular file (EINVAL), read-only (EACCES) or unreadable; a missing file is no failure.
bool readForUpdate(const std::string& path, ExistingProfile& existing);

// Makes the written, still open `temporary` file durable and puts it in place of `path` (replacing it
// when it exists). False with errno set; the temporary file is deleted then.
bool commitReplacement(File& temporary, const std::string& temporaryPath, const std::string& path,
                       const ExistingProfile& existing);

} // namespace profile_internal
