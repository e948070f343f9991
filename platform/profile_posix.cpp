/*
 * Replaces a settings file by way of a temporary one, so the path holds either the old content or
 * the new. readForUpdate captures the old bytes and permission bits; commitReplacement gives the
 * caller's written file those bits, flushes it and renames it over the path.
 */
#include "platform/profile_internal.h"

#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace profile_internal {

bool readForUpdate(const std::string& path, ExistingProfile& existing)
{
    struct stat st {};
    // For a missing file `existing` stays untouched, so a fresh one still says exists = false.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // A read-only settings file is the user's choice; renaming over it would ignore it.
    if (::access(path.c_str(), W_OK) != 0)
        return false;
    // O_NONBLOCK keeps a FIFO put here since lstat from blocking the open; O_NOFOLLOW refuses a
    // new link.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    File old(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return false;
    // Equal inode and device numbers show that this is the file checked above.
    if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        errno = EINVAL;
        return false;
    }
    existing.bytes.resize(static_cast<std::size_t>(opened.st_size));
    std::size_t got = old.readAt(0, existing.bytes.data(), existing.bytes.size());
    if (old.error() != 0) {
        errno = old.error();
        return false;
    }
    // If the file shrank after fstat, say 60 bytes read of 100, the zero padding is cut off.
    existing.bytes.resize(got);
    existing.mode = static_cast<std::uint32_t>(opened.st_mode & 07777);
    existing.exists = true;
    return true;
}

bool commitReplacement(File& temporary, const std::string& temporaryPath, const std::string& path,
                       const ExistingProfile& existing)
{
    auto fail = [&](int error) {
        temporary.close();
        ::unlink(temporaryPath.c_str());
        // Set last, because close and unlink can overwrite errno.
        errno = error;
        return false;
    };
    if (existing.mode && ::fchmod(temporary.fd(), static_cast<mode_t>(*existing.mode)) != 0)
        return fail(errno);
    // Must precede the rename, or a crash could leave the path naming incomplete data.
    if (::fsync(temporary.fd()) != 0)
        return fail(errno);
    if (!temporary.close())
        return fail(temporary.error());
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0)
        return fail(errno);
    // The rename itself becomes durable with the folder; a failure here leaves a correct file.
    int folderFd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

} // namespace profile_internal
