#include "platform/program_folder.h"

#include "platform/file.h"
#include "platform/windows_internal.h"

#include <cerrno>
#include <windows.h>

std::optional<std::string> programFolder()
{
    // MAX_PATH is no limit for a program started through a long path; the buffer grows until it fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            windows_internal::setErrnoFromLastError();
            return std::nullopt;
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        path.resize(path.size() * 2);
    }
    std::string full = windows_internal::utf8FromWide(path);
    if (pathRootLength(full) == 0) {
        errno = ENOENT;
        return std::nullopt;
    }
    // The drive's root keeps its separator ("C:\"), as "/" does.
    return folderOf(full);
}
