#include "platform/profile_internal.h"

#include "platform/file.h"
#include "platform/windows_internal.h"

#include <cerrno>
#include <optional>
#include <io.h>
#include <windows.h>

using windows_internal::setErrnoFromLastError;
using windows_internal::wideFromUtf8;

namespace profile_internal {

bool readForUpdate(const std::string& path, ExistingProfile& existing)
{
    DWORD attributes = ::GetFileAttributesW(wideFromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return true;
        errno = windows_internal::errnoFromWindowsError(error);
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        errno = ELOOP;
        return false;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        errno = EINVAL;
        return false;
    }
    // A read-only settings file is the user's choice; replacing it would ignore it.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return false;
    }
    File old = openForReading(path);
    if (!old.isOpen()) {
        errno = old.error();
        return false;
    }
    std::optional<std::uint64_t> size = old.size();
    if (!size) {
        errno = old.error();
        return false;
    }
    existing.bytes.resize(static_cast<std::size_t>(*size));
    std::size_t got = old.readAt(0, existing.bytes.data(), existing.bytes.size());
    if (old.error() != 0) {
        errno = old.error();
        return false;
    }
    existing.bytes.resize(got);
    existing.exists = true;
    return true;
}

bool commitReplacement(File& temporary, const std::string& temporaryPath, const std::string& path,
                       const ExistingProfile& existing)
{
    auto fail = [&](int error) {
        temporary.close();
        removeFile(temporaryPath);
        errno = error;
        return false;
    };
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(temporary.fd()))))
        return fail(setErrnoFromLastError());
    if (!temporary.close())
        return fail(temporary.error());
    std::wstring target = wideFromUtf8(path);
    std::wstring replacement = wideFromUtf8(temporaryPath);
    // rename() does not replace on Windows: ReplaceFileW swaps the content in and keeps the old file's
    // attributes and security; a file that did not exist is moved into place without replacing one
    // that appeared meanwhile (then the replacement is tried once more).
    if (!existing.exists && ::MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    if (::ReplaceFileW(target.c_str(), replacement.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return true;
    int error = setErrnoFromLastError();
    removeFile(temporaryPath);
    errno = error;
    return false;
}

} // namespace profile_internal
