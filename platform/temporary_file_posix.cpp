#include "platform/temporary_file.h"

#include "platform/file_internal.h"
#include "platform/temporary_file_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using temporary_file_internal::isLive;
using temporary_file_internal::isOurName;
using temporary_file_internal::markLive;
using temporary_file_internal::unmarkLive;
using temporary_file_internal::randomName;

// 62^6 names: a clash means another file took the name first; this many in a row means the folder is
// not what it seems, and the creation fails with EEXIST.
constexpr int kNameAttempts = 100;
constexpr mode_t kTemporaryMode = 0600;
constexpr mode_t kPublishedMode = 0644;

// The writer mark is a write lock on one byte far past any data, so it never meets the byte-range locks
// a writer takes on the data itself. Linux's open-file-description locks conflict between two opens in
// one process too (batch mode runs several saves in one process) and are not released when another
// descriptor of the file is closed; elsewhere flock gives the same per-open semantics.
constexpr off_t kMarkOffset = static_cast<off_t>(INT64_MAX - 1);

// `exclusive`: the writer's mark; otherwise the cleanup's probe, a shared lock on a read-only descriptor,
// which only a live writer's mark refuses.
bool lockMark(int fd, bool exclusive)
{
#if defined(F_OFD_SETLK)
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkOffset;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
#else
    return ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0;
#endif
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The umask without changing it: umask() sets it, and another thread creating a file meanwhile would get
// the wrong mode, so the kernel's report of it is read first.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    static std::mutex umaskMutex;
    std::lock_guard<std::mutex> lock(umaskMutex);
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Gives the name without replacing: renameat2 where the kernel and the file system offer it, else a
// hard link, which fails on an existing name too, and the unlink of the temporary name.
int renameWithoutReplacing(const std::string& from, const std::string& to)
{
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
#endif
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    // The final name holds the complete file now; the temporary name is only a second name of it.
    ::unlink(from.c_str());
    return 0;
}

// Flushes the folder's entries so that the new name survives a power loss. File systems that cannot
// sync a folder (EINVAL) keep their entries by their own rules.
int syncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace

File createTemporaryFile(const std::string& folder, std::string_view prefix, std::string& path)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = joinPath(folder, randomName(prefix));
        std::size_t none = 0;
        int fd = file_internal::injectedFault(FileCall::CreateExclusive, candidate, -1, 0, none) != 0
            ? -1
            : ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kTemporaryMode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            File failed;
            failed.setError(errno);
            return failed;
        }
        // A file system without locks still gets the file; the age rule and the process's own list then
        // keep the cleanup away from it.
        lockMark(fd, true);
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
    if (::fsync(file.fd()) != 0 || ::fchmod(file.fd(), kPublishedMode & ~currentUmask()) != 0) {
        result.error = errno;
        return result;
    }
    if (int error = renameWithoutReplacing(temporaryPath, finalPath); error != 0) {
        result.error = error;
        return result;
    }
    unmarkLive(temporaryPath);
    int folderError = syncFolder(folderOf(finalPath));
    if (!file.close() || folderError != 0) {
        // Published, but the system could not confirm it is on the device; the caller deletes it.
        result.error = folderError != 0 ? folderError : file.error();
        result.published = true;
        return result;
    }
    result.published = true;
    return result;
}

std::size_t removeLeftoverTemporaryFiles(const std::string& folder, std::string_view prefix, std::chrono::seconds minimumAge)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> names;
    while (dirent* item = ::readdir(dir)) {
        std::string name = item->d_name;
        if (isOurName(name, prefix))
            names.push_back(std::move(name));
    }
    ::closedir(dir);

    std::size_t removed = 0;
    const auto now = std::chrono::system_clock::now();
    for (const std::string& name : names) {
        const std::string path = joinPath(folder, name);
        if (isLive(path))
                continue;
        // Looked at before it is opened: opening a device or a FIFO can have effects of its own.
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
            continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(named.st_mtim.tv_sec) + std::chrono::nanoseconds(named.st_mtim.tv_nsec)));
        if (now - modified < minimumAge)
            continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat opened {};
        struct stat again {};
        // The probe succeeds only when no live writer holds the mark; the name must still stand for the
        // file looked at (not replaced meanwhile).
        if (::fstat(fd, &opened) == 0 && sameFile(named, opened) && lockMark(fd, false)
            && ::lstat(path.c_str(), &again) == 0 && sameFile(again, opened) && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}
