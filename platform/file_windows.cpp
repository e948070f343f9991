#include "platform/file.h"

#include "platform/file_internal.h"
#include "platform/windows_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <algorithm>
#include <io.h>
#include <mutex>
#include <random>
#include <windows.h>

// A File holds a C runtime descriptor wrapped around the handle CreateFileW gave (binary mode, so the
// runtime never translates a byte); every call goes to the handle itself with 64-bit offsets.

using file_internal::injectedFault;
using file_internal::kNoPath;
using windows_internal::setErrnoFromLastError;
using windows_internal::wideFromUtf8;

namespace {

// ReadFile and WriteFile take 32-bit lengths; a gigabyte per call keeps well inside them.
constexpr std::size_t kLargestCall = std::size_t(1) << 30;

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

OVERLAPPED overlappedAt(std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

// The descriptor owning `handle`, or a closed File with errno set (the handle is then closed).
File fileOf(HANDLE handle, int flags)
{
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        int error = errno != 0 ? errno : EMFILE;
        ::CloseHandle(handle);
        File failed;
        failed.setError(error);
        return failed;
    }
    return File(fd);
}

File failedFile(int error)
{
    File failed;
    failed.setError(error);
    return failed;
}

// A folder, pipe, console or device where openForReading wanted a file.
File refusedFile(int error)
{
    File refused;
    refused.refuseAsNotARegularFile(error);
    return refused;
}

bool writeSome(HANDLE handle, const unsigned char* in, std::size_t ask, OVERLAPPED* at, DWORD& put)
{
    put = 0;
    return ::WriteFile(handle, in, static_cast<DWORD>(std::min(ask, kLargestCall)), &put, at) != 0;
}

// True when `wide` names a device rather than a file on a drive: a reserved name (NUL, CON, COM1, ...),
// which the full path turns into "\\.\NAME", or a path in the device namespace itself ("\\.\pipe\x"),
// except "\\.\C:\..." (a file on a drive). Known without opening it: opening a serial port or a pipe
// acts on it.
bool isDevicePath(const std::wstring& wide)
{
    DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return false;
    std::wstring full(length, L'\0');
    length = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return false;
    full.resize(length);
    if (full.rfind(L"\\\\.\\", 0) != 0)
        return false;
    const bool onADrive = full.size() >= 7 && full[5] == L':' && full[6] == L'\\'
        && ((full[4] >= L'A' && full[4] <= L'Z') || (full[4] >= L'a' && full[4] <= L'z'));
    return !onADrive;
}

} // namespace

namespace file_internal {

void closeDescriptor(int fd)
{
    ::_close(fd);
}

} // namespace file_internal

std::optional<std::uint64_t> File::size()
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(m_fd), &size)) {
        m_error = setErrnoFromLastError();
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t File::readAt(std::uint64_t offset, void* buffer, std::size_t length)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX))
            break;
        std::size_t ask = length - done;
        if (injectedFault(FileCall::Read, kNoPath, m_fd, offset + done, ask) != 0) {
            m_error = errno;
            break;
        }
        if (ask == 0)
            break;
        OVERLAPPED at = overlappedAt(offset + done);
        DWORD got = 0;
        if (!::ReadFile(handleOf(m_fd), out + done, static_cast<DWORD>(std::min(ask, kLargestCall)), &got, &at)) {
            // A read that starts at or past the end fails with this code instead of reading 0 bytes.
            if (::GetLastError() != ERROR_HANDLE_EOF)
                m_error = setErrnoFromLastError();
            break;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool File::writeAll(const void* data, std::size_t length)
{
    const auto* in = static_cast<const unsigned char*>(data);
    while (length > 0) {
        std::size_t ask = length;
        if (injectedFault(FileCall::Write, kNoPath, m_fd, 0, ask) != 0) {
            m_error = errno;
            return false;
        }
        DWORD put = 0;
        if (!writeSome(handleOf(m_fd), in, ask, nullptr, put)) {
            m_error = setErrnoFromLastError();
            return false;
        }
        if (put == 0) {
            m_error = ENOSPC;
            return false;
        }
        in += put;
        length -= put;
    }
    return true;
}

bool File::writeAllAt(std::uint64_t offset, const void* data, std::size_t length)
{
    HANDLE handle = handleOf(m_fd);
    // A positioned write moves the position of a synchronous handle; pwrite's promise needs it back.
    LARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
        m_error = setErrnoFromLastError();
        return false;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    bool written = true;
    while (length > 0) {
        std::size_t ask = length;
        if (injectedFault(FileCall::Write, kNoPath, m_fd, offset, ask) != 0) {
            m_error = errno;
            written = false;
            break;
        }
        OVERLAPPED at = overlappedAt(offset);
        DWORD put = 0;
        if (!writeSome(handle, in, ask, &at, put)) {
            m_error = setErrnoFromLastError();
            written = false;
            break;
        }
        if (put == 0) {
            m_error = ENOSPC;
            written = false;
            break;
        }
        in += put;
        offset += put;
        length -= put;
    }
    if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && written) {
        m_error = setErrnoFromLastError();
        return false;
    }
    return written;
}

bool File::truncate(std::uint64_t length)
{
    HANDLE handle = handleOf(m_fd);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
        m_error = setErrnoFromLastError();
        return false;
    }
    return true;
}

// Windows byte-range locks are mandatory: other handles can neither read nor write the range while it
// is held, which is stricter than fcntl's advisory lock and what the writer wants for its records.
bool File::lockRange(std::uint64_t offset, std::uint64_t length)
{
    OVERLAPPED at = overlappedAt(offset);
    if (!::LockFileEx(handleOf(m_fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
            static_cast<DWORD>(length & 0xFFFFFFFFu), static_cast<DWORD>(length >> 32), &at)) {
        m_error = ::GetLastError() == ERROR_LOCK_VIOLATION ? EAGAIN : setErrnoFromLastError();
        return false;
    }
    return true;
}

bool File::unlockRange(std::uint64_t offset, std::uint64_t length)
{
    OVERLAPPED at = overlappedAt(offset);
    if (!::UnlockFileEx(handleOf(m_fd), 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
            static_cast<DWORD>(length >> 32), &at)) {
        m_error = setErrnoFromLastError();
        return false;
    }
    return true;
}

bool File::close()
{
    if (m_fd < 0)
        return true;
    int fd = m_fd;
    m_fd = -1;
    if (::_close(fd) != 0) {
        m_error = errno;
        return false;
    }
    return true;
}

File openForReading(const std::string& path)
{
    std::size_t none = 0;
    if (injectedFault(FileCall::OpenForReading, path, -1, 0, none) != 0)
        return failedFile(errno);
    std::wstring wide = wideFromUtf8(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return refusedFile(EISDIR);
    if (isDevicePath(wide))
        return refusedFile(EINVAL);
    // Others may go on reading, writing and even renaming the source, as they may on POSIX.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failedFile(setErrnoFromLastError());
    // A console, a pipe or a device would block or never end.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return refusedFile(EINVAL);
    }
    return fileOf(handle, _O_RDONLY);
}

File createExclusive(const std::string& path)
{
    std::size_t none = 0;
    if (injectedFault(FileCall::CreateExclusive, path, -1, 0, none) != 0)
        return failedFile(errno);
    // CREATE_NEW fails on any existing name, a link or a folder included, and so never follows one.
    HANDLE handle = ::CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failedFile(setErrnoFromLastError());
    return fileOf(handle, _O_RDWR);
}

bool removeFile(const std::string& path)
{
    if (path.empty())
        return true;
    if (::DeleteFileW(wideFromUtf8(path).c_str()))
        return true;
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool createPrivateFolder(const std::string& path, int& error)
{
    // The folder inherits the ACL of the temporary folder it is made in, which is the user's own.
    if (::CreateDirectoryW(wideFromUtf8(path).c_str(), nullptr))
        return true;
    error = setErrnoFromLastError();
    return false;
}

bool removeEmptyFolder(const std::string& path)
{
    if (path.empty() || ::RemoveDirectoryW(wideFromUtf8(path).c_str()))
        return true;
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

PathKind pathKind(const std::string& path)
{
    std::wstring wide = wideFromUtf8(path);
    if (isDevicePath(wide))
        return PathKind::Other;
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::Missing;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link or junction: what it leads to counts, as stat follows links.
        HANDLE handle = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return PathKind::Missing;
        BY_HANDLE_FILE_INFORMATION information{};
        bool known = ::GetFileInformationByHandle(handle, &information) != 0;
        ::CloseHandle(handle);
        if (!known)
            return PathKind::Other;
        attributes = information.dwFileAttributes;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return PathKind::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return PathKind::Other;
    return PathKind::File;
}

bool isPlainFile(const std::string& path)
{
    DWORD attributes = ::GetFileAttributesW(wideFromUtf8(path).c_str());
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kNotPlain) == 0;
}

bool pathExists(const std::string& path)
{
    // The attributes of a link itself: a dangling link exists too.
    return ::GetFileAttributesW(wideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool folderWritable(const std::string& folder)
{
    if (pathKind(folder) != PathKind::Folder)
        return false;
    // Windows has no access(W_OK) for folders (the runtime checks only the read-only attribute, which
    // folders ignore, and refuses X_OK), so the folder is asked by creating a file that the system
    // deletes when its handle closes.
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t bits = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        bits = generator();
    }
    std::string probe = joinPath(folder, "$tp-probe-" + std::to_string(bits));
    HANDLE handle = ::CreateFileW(wideFromUtf8(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromLastError();
        return false;
    }
    ::CloseHandle(handle);
    return true;
}

std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(wideFromUtf8(joinPath(folder, "*")).c_str(), FindExInfoBasic, &found,
        FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // An empty folder still lists "." and ".."; a root without them lists as empty.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND && pathKind(folder) == PathKind::Folder)
            return std::vector<FolderEntry>{};
        setErrnoFromLastError();
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        FolderEntry entry;
        entry.name = windows_internal::utf8FromWide(name);
        entry.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(search, &found));
    bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(search);
    if (!complete) {
        setErrnoFromLastError();
        return std::nullopt;
    }
    file_internal::sortListing(entries);
    return entries;
}
