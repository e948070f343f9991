#include "platform/file.h"

#include "platform/file_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using file_internal::injectedFault;
using file_internal::kNoPath;

namespace file_internal {

void closeDescriptor(int fd)
{
    ::close(fd);
}

} // namespace file_internal

std::optional<std::uint64_t> File::size()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        m_error = errno;
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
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
        ssize_t got = ask == 0 ? 0 : ::pread(m_fd, out + done, ask, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool File::writeAll(const void* data, std::size_t length)
{
    const auto* in = static_cast<const unsigned char*>(data);
    while (length > 0) {
        std::size_t ask = length;
        ssize_t put = injectedFault(FileCall::Write, kNoPath, m_fd, 0, ask) != 0 ? -1 : ::write(m_fd, in, ask);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        if (put == 0) {
            m_error = ENOSPC;
            return false;
        }
        in += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

bool File::writeAllAt(std::uint64_t offset, const void* data, std::size_t length)
{
    const auto* in = static_cast<const unsigned char*>(data);
    while (length > 0) {
        std::size_t ask = length;
        ssize_t put = injectedFault(FileCall::Write, kNoPath, m_fd, offset, ask) != 0
            ? -1
            : ::pwrite(m_fd, in, ask, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        if (put == 0) {
            m_error = ENOSPC;
            return false;
        }
        in += put;
        offset += static_cast<std::uint64_t>(put);
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

bool File::truncate(std::uint64_t length)
{
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0
        || ::lseek(m_fd, static_cast<off_t>(length), SEEK_SET) < 0) {
        m_error = errno;
        return false;
    }
    return true;
}

namespace {

bool setLock(int fd, short type, std::uint64_t offset, std::uint64_t length, std::atomic<int>& error)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        error = errno;
        return false;
    }
    return true;
}

} // namespace

bool File::lockRange(std::uint64_t offset, std::uint64_t length)
{
    return setLock(m_fd, F_WRLCK, offset, length, m_error);
}

bool File::unlockRange(std::uint64_t offset, std::uint64_t length)
{
    return setLock(m_fd, F_UNLCK, offset, length, m_error);
}

bool File::close()
{
    if (m_fd < 0)
        return true;
    int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        m_error = errno;
        return false;
    }
    return true;
}

namespace {

// The error for what is not a regular file: a folder has no bytes to repair, and a FIFO or device would
// block or never end.
int notRegularError(mode_t mode)
{
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

File failedFile(int error)
{
    File failed;
    failed.setError(error);
    return failed;
}

File refusedFile(mode_t mode)
{
    File refused;
    refused.refuseAsNotARegularFile(notRegularError(mode));
    return refused;
}

// Opens `path`, a regular file a moment ago, for reading and refuses what the open reached when that is
// something else now: a FIFO swapped in is opened without waiting (and counts as a reader until it is
// closed again), a device is opened. For systems without O_PATH, and where the file looked at cannot be
// reopened through /proc.
File openAndCheck(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return failedFile(errno);
    File file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        file.setError(errno);
        file.close();
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.close();
        return refusedFile(st.st_mode);
    }
    // O_NONBLOCK was only there so that opening a FIFO cannot hang.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

} // namespace

File openForReading(const std::string& path)
{
    std::size_t none = 0;
    if (injectedFault(FileCall::OpenForReading, path, -1, 0, none) != 0)
        return failedFile(errno);
    // Looked at before opening: opening a FIFO would release a writer waiting at its other end (whose
    // next write then fails once we close), and opening a device may act on it.
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
        return refusedFile(before.st_mode);
#ifdef O_PATH
    // Something else may be put at the path after that look. An O_PATH descriptor holds on to what the
    // path names now without opening it (no FIFO reader counted, no device's open run); its type is
    // looked at again there, and that very file is opened for reading through /proc/self/fd, whatever
    // the path names by then.
    const int pinned = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (pinned < 0)
        return failedFile(errno);
    struct stat st {};
    if (::fstat(pinned, &st) != 0) {
        const int error = errno;
        ::close(pinned);
        return failedFile(error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(pinned);
        return refusedFile(st.st_mode);
    }
    if (injectedFault(FileCall::OpenLookedAt, path, -1, 0, none) != 0) {
        const int error = errno;
        ::close(pinned);
        return failedFile(error);
    }
    const std::string pinnedPath = "/proc/self/fd/" + std::to_string(pinned);
    const int fd = ::open(pinnedPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    ::close(pinned);
    if (fd >= 0)
        return File(fd);
    // No /proc (a chroot, an early boot), or it refused: the path is opened again and what it reached
    // checked, as where there is no O_PATH. A refusal for want of permission is said by that open too.
#else
    if (injectedFault(FileCall::OpenLookedAt, path, -1, 0, none) != 0)
        return failedFile(errno);
#endif
    return openAndCheck(path);
}

File createExclusive(const std::string& path)
{
    std::size_t none = 0;
    int fd = injectedFault(FileCall::CreateExclusive, path, -1, 0, none) != 0
        ? -1
        : ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        File failed;
        failed.setError(errno);
        return failed;
    }
    return File(fd);
}

bool removeFile(const std::string& path)
{
    if (path.empty())
        return true;
    if (::unlink(path.c_str()) == 0)
        return true;
    return errno == ENOENT;
}

bool createPrivateFolder(const std::string& path, int& error)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    error = errno;
    return false;
}

bool removeEmptyFolder(const std::string& path)
{
    if (path.empty() || ::rmdir(path.c_str()) == 0)
        return true;
    return errno == ENOENT;
}

PathKind pathKind(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return PathKind::Missing;
    if (S_ISREG(st.st_mode))
        return PathKind::File;
    if (S_ISDIR(st.st_mode))
        return PathKind::Folder;
    return PathKind::Other;
}

bool isPlainFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool pathExists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool folderWritable(const std::string& folder)
{
    return pathKind(folder) == PathKind::Folder && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<FolderEntry> entries;
    while (dirent* item = ::readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        FolderEntry entry;
        entry.name = name;
        entry.isFolder = pathKind(joinPath(folder, name)) == PathKind::Folder;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    file_internal::sortListing(entries);
    return entries;
}
