/*
 * Takes free space from GetDiskFreeSpaceExW, with failures translated to errno, and declines every
 * preallocation.
 */
#include "platform/disk_space.h"

#include "platform/file.h"
#include "platform/windows_internal.h"

#include <windows.h>

std::optional<std::uint64_t> freeDiskBytes(const std::string& path)
{
    // GetDiskFreeSpaceExW wants a folder; a file counts by the folder that holds it.
    std::string folder = pathKind(path) == PathKind::File ? folderOf(path) : path;
    ULARGE_INTEGER availableToCaller{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER totalFree{};
    if (!::GetDiskFreeSpaceExW(windows_internal::wideFromUtf8(folder).c_str(), &availableToCaller, &total, &totalFree)) {
        windows_internal::setErrnoFromLastError();
        return std::nullopt;
    }
    // The total for the whole volume; availableToCaller can be smaller where per-user quotas
    // apply.
    return static_cast<std::uint64_t>(totalFree.QuadPart);
}

bool preallocateFile(File&, std::uint64_t)
{
    return false;
}
