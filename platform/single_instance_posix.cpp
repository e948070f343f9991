#include "platform/single_instance.h"

#include "platform/file.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder is private when it is a real folder of ours that nobody else may write to or list.
bool privateFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Opens `folder` without following a link in its last component and checks that it is private. A
// folder of ours that others may enter is made private first when `tighten` is set (our own fallback
// folder, made by an earlier start under another umask); the user's runtime folder is never changed.
// Returns the folder's descriptor or -1 with errno set.
int openPrivateFolder(const std::string& folder, bool tighten)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (tighten && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0
             && ::fchmod(fd, 0700) == 0)
        st.st_mode = (st.st_mode & ~07777) | 0700;
    if (error == 0 && !privateFolder(st))
        error = EPERM;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The user's runtime folder when it is usable, else our own folder under /tmp, created on demand.
int openLockFolder(std::string& folder)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == kPathSeparator) {
        int fd = openPrivateFolder(runtime, false);
        if (fd >= 0) {
            folder = runtime;
            return fd;
        }
    }
    folder = "/tmp/zolvex-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    // An existing folder of that name may have been planted by someone else, or be a link to one.
    return openPrivateFolder(folder, true);
}

} // namespace

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

void SingleInstanceLock::release()
{
    if (m_lock != -1) {
        // Closing the last descriptor of the open file releases the flock.
        ::close(static_cast<int>(m_lock));
        m_lock = -1;
    }
}

SingleInstanceResult SingleInstanceLock::acquire(std::string_view name)
{
    assert(!name.empty() && name.find(kPathSeparator) == std::string_view::npos && "a lock name is a file name");
    if (m_lock != -1)
        return SingleInstanceResult::Acquired;
    m_error = 0;
    std::string folder;
    int folderFd = openLockFolder(folder);
    if (folderFd < 0) {
        m_error = errno;
        return SingleInstanceResult::CannotCreate;
    }
    std::string fileName = std::string(name) + ".lock";
    m_path = joinPath(folder, fileName);
    int fd = ::openat(folderFd, fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        m_error = openError;
        return SingleInstanceResult::CannotCreate;
    }
    struct stat st {};
    int checkError = 0;
    if (::fstat(fd, &st) != 0)
        checkError = errno;
    else if (!S_ISREG(st.st_mode))
        checkError = EINVAL;
    else if (st.st_uid != ::geteuid())
        checkError = EPERM;
    if (checkError != 0) {
        ::close(fd);
        m_error = checkError;
        return SingleInstanceResult::CannotCreate;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return SingleInstanceResult::AlreadyRunning;
        m_error = error;
        return SingleInstanceResult::CannotCreate;
    }
    m_lock = fd;
    return SingleInstanceResult::Acquired;
}
