#include "platform/temporary_file.h"

#include "platform/file_internal.h"
#include "platform/temporary_file_internal.h"
#include "platform/windows_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

#include <aclapi.h>

using windows_internal::setErrnoFromLastError;
using windows_internal::wideFromUtf8;

namespace {

using temporary_file_internal::isLive;
using temporary_file_internal::isOurName;
using temporary_file_internal::markLive;
using temporary_file_internal::unmarkLive;
using temporary_file_internal::randomName;

// 62^6 names: this many clashes in a row means the folder is not what it seems.
constexpr int kNameAttempts = 100;
// The writer mark: a lock on one byte far past any data, so that it never meets the byte-range locks a
// writer takes on the data. The system releases it however the writer ends.
constexpr DWORD kMarkOffsetLow = 0xFFFFFFFEu;
constexpr DWORD kMarkOffsetHigh = 0x7FFFFFFFu;

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool lockMark(HANDLE handle, bool exclusive)
{
    OVERLAPPED at{};
    at.Offset = kMarkOffsetLow;
    at.OffsetHigh = kMarkOffsetHigh;
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return ::LockFileEx(handle, flags, 0, 1, 0, &at) != 0;
}

// Whether the file behind `handle` is owned by the user this process runs as. A volume without owners
// (FAT) gives no owner, and its files are not taken for ours.
bool ownedByThisUser(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
            &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    HANDLE token = nullptr;
    if (owner && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
            same = ::EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, owner) != 0;
        ::CloseHandle(token);
    }
    ::LocalFree(descriptor);
    return same;
}

std::uint64_t ticksOf(const FILETIME& time)
{
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

} // namespace

File createTemporaryFile(const std::string& folder, std::string_view prefix, std::string& path)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = joinPath(folder, randomName(prefix));
        std::size_t none = 0;
        if (file_internal::injectedFault(FileCall::CreateExclusive, candidate, -1, 0, none) != 0) {
            File failed;
            failed.setError(errno);
            return failed;
        }
        // Shared for deletion so that the file can take its final name while it is open (and its mark
        // held); CREATE_NEW never opens an existing name or follows a link.
        HANDLE handle = ::CreateFileW(wideFromUtf8(candidate).c_str(), GENERIC_READ | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            File failed;
            failed.setError(setErrnoFromLastError());
            return failed;
        }
        lockMark(handle, true);
        int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY | _O_NOINHERIT);
        if (fd < 0) {
            ::CloseHandle(handle);
            ::DeleteFileW(wideFromUtf8(candidate).c_str());
            File failed;
            failed.setError(EMFILE);
            return failed;
        }
        markLive(candidate);
        path = candidate;
        return File(fd);
    }
    File failed;
    failed.setError(EEXIST);
    return failed;
}

PublishResult publishTemporaryFile(File& file, const std::string& temporaryPath, const std::string& finalPath)
{
    PublishResult result;
    if (!::FlushFileBuffers(handleOf(file.fd()))) {
        result.error = setErrnoFromLastError();
        return result;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing name; write-through returns only
    // once the new name is on the device.
    if (!::MoveFileExW(wideFromUtf8(temporaryPath).c_str(), wideFromUtf8(finalPath).c_str(), MOVEFILE_WRITE_THROUGH)) {
        DWORD error = ::GetLastError();
        result.error = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : setErrnoFromLastError();
        return result;
    }
    unmarkLive(temporaryPath);
    result.published = true;
    if (!file.close())
        result.error = file.error();
    return result;
}

std::size_t removeLeftoverTemporaryFiles(const std::string& folder, std::string_view prefix, std::chrono::seconds minimumAge)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(wideFromUtf8(joinPath(folder, std::string(prefix) + "*")).c_str(),
        FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    FILETIME nowTime{};
    ::GetSystemTimeAsFileTime(&nowTime);
    const std::uint64_t now = ticksOf(nowTime);
    // File times count 100-nanosecond ticks.
    const std::uint64_t minimumTicks = static_cast<std::uint64_t>(minimumAge.count()) * 10000000u;
    std::vector<std::string> candidates;
    do {
        std::string name = windows_internal::utf8FromWide(found.cFileName);
        if (!isOurName(name, prefix))
            continue;
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
            continue;
        std::uint64_t modified = ticksOf(found.ftLastWriteTime);
        if (modified > now || now - modified < minimumTicks)
            continue;
        candidates.push_back(joinPath(folder, name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);

    std::size_t removed = 0;
    for (const std::string& path : candidates) {
        if (isLive(path))
                continue;
        HANDLE handle = ::CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | DELETE | READ_CONTROL,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        // The probe succeeds only when no live writer holds the mark; the file is then deleted through
        // the handle that was checked, not by name.
        FILE_DISPOSITION_INFO dispose{};
        dispose.DeleteFile = TRUE;
        if (::GetFileType(handle) == FILE_TYPE_DISK && ownedByThisUser(handle) && lockMark(handle, false)
            && ::SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose))
            ++removed;
        ::CloseHandle(handle);
    }
    return removed;
}
