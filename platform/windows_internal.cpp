/*
 * Converts text and error codes at the edge of the wide API: strings pass through the UTF-16
 * helpers of text_internal, and a single switch turns system codes into errno values.
 */
#include "platform/windows_internal.h"

#include "platform/text_internal.h"

#include <cerrno>
#include <windows.h>

namespace windows_internal {

// wchar_t is a UTF-16 code unit on Windows, so the two string types convert unit by unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring wideFromUtf8(std::string_view text)
{
    // A character beyond U+FFFF stays a surrogate pair, so U+1F600 arrives as the two units D83D
    // DE00.
    std::u16string units = text_internal::utf16FromUtf8(text);
    return std::wstring(units.begin(), units.end());
}

std::string utf8FromWide(std::wstring_view text)
{
    std::u16string units(text.begin(), text.end());
    return text_internal::utf8FromUtf16(units);
}

int errnoFromWindowsError(unsigned long error)
{
    // Several codes share one errno value, so the mapping cannot be reversed: a missing file and a
    // missing folder on the way to it both give ENOENT.
    switch (error) {
    case ERROR_SUCCESS:
        return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_BAD_PATHNAME:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return ENOSYS;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_BAD_EXE_FORMAT:
        return ENOEXEC;
    default:
        // Not 0, so that an unlisted code still reads as a failure.
        return EIO;
    }
}

int setErrnoFromLastError()
{
    // Call this directly after the failed API call, since another call in between may replace the
    // thread's last error.
    errno = errnoFromWindowsError(::GetLastError());
    return errno;
}

} // namespace windows_internal
