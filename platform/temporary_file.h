#pragma once
// Temporary files of this program in a folder the user chose: created under a unique name with a prefix
// of ours, published under their final name without ever replacing a file, and removed when a run that
// died left them behind. Nothing here reports to the user (callers report); any thread may call.

#include "platform/file.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// Creates a new file in `folder` named `prefix` followed by six random letters and digits, readable and
// writable by the current user only, created exclusively (never an existing name, never through a link)
// and not inherited by programs this one starts. The file carries this process's writer mark until it is
// closed, so that removeLeftoverTemporaryFiles never takes it for a leftover, even while its writer is
// paused. Each name tried passes the file layer's fault seam as FileCall::CreateExclusive. On failure a
// closed File with error() set; on success `path` is the file's full name.
File createTemporaryFile(const std::string& folder, std::string_view prefix, std::string& path);

struct PublishResult {
    bool published = false;
    int error = 0;  // EEXIST: a file of the final name exists and was left alone; try another name
};

// Gives the temporary file `file` (open, at `temporaryPath`) the name `finalPath` in the same folder:
// first its bytes and size are flushed to the storage device and its mode becomes that of an ordinary
// new file (0644 less the umask); then it takes the name atomically without replacing anything; then the
// folder's entries are flushed. Published: `file` is closed and `temporaryPath` no longer exists.
// Otherwise `file` stays open under `temporaryPath`, so that the caller may try another name (EEXIST) or
// delete it. A kill at any moment leaves either the temporary name or the final name holding the
// complete file, never a partial file under the final name.
PublishResult publishTemporaryFile(File& file, const std::string& temporaryPath, const std::string& finalPath);

// How long a leftover must have been left unmodified before it may go: an hour, far beyond the moment
// between a writer's creation of its file and its writer mark, and beyond the clock differences between a
// file server, which stamps the times, and its clients.
inline constexpr std::chrono::seconds kLeftoverMinimumAge{3600};

// Deletes the files in `folder` that a run of this program left behind: names of `prefix` followed by six
// letters or digits (as createTemporaryFile makes them), regular files (no link, folder or device) owned
// by the current user, unmodified for `minimumAge` or longer, and without a writer mark held by a live
// writer (the mark is released by the system however the writer ended, SIGKILL and power loss included).
// Anything else is left alone. Returns how many were deleted; failures are not reported.
std::size_t removeLeftoverTemporaryFiles(
    const std::string& folder, std::string_view prefix, std::chrono::seconds minimumAge = kLeftoverMinimumAge);
