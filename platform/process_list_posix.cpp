#include "platform/process_list.h"

#include "platform/process_list_internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Called through syscall(): glibc's wrappers came late (2.36) and its header of that release cannot be
// included from C++.
int openPidFd(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int sendSignal(int pidFd, int pid, int signal)
{
#ifdef SYS_pidfd_send_signal
    if (pidFd >= 0)
        return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidFd, signal, nullptr, 0));
#endif
    return ::kill(pid, signal);
}

std::string procPath(int pid, const char* leaf)
{
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The pid named by a /proc entry, or 0 for entries that are not processes ("self", "sys", ...).
int pidFromName(const char* name)
{
    int pid = 0;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        if (pid > (INT32_MAX - 9) / 10)
            return 0;
        pid = pid * 10 + (*c - '0');
    }
    return pid;
}

// Reads a small /proc file whole. Empty optional with errno set when it cannot be read.
std::optional<std::string> readProcFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Field 22 of /proc/<pid>/stat (starttime). The command name in field 2 is in parentheses and may hold
// spaces and parentheses of its own, so the count starts after the last ')'.
std::optional<std::uint64_t> readStartTime(int pid)
{
    std::optional<std::string> stat = readProcFile(procPath(pid, "stat"));
    if (!stat)
        return std::nullopt;
    std::size_t close = stat->rfind(')');
    if (close == std::string::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    // After ')' come fields 3 (state), 4, ...; starttime is the 20th of them.
    constexpr int kStartTimeIndex = 22 - 3;
    std::string_view rest(*stat);
    rest.remove_prefix(close + 1);
    int index = -1;
    std::size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == ' ')
            ++at;
        std::size_t end = rest.find(' ', at);
        if (end == std::string_view::npos)
            end = rest.size();
        if (end > at && ++index == kStartTimeIndex) {
            std::uint64_t value = 0;
            for (std::size_t i = at; i < end; ++i) {
                if (rest[i] < '0' || rest[i] > '9') {
                    errno = EINVAL;
                    return std::nullopt;
                }
                value = value * 10 + static_cast<std::uint64_t>(rest[i] - '0');
            }
            return value;
        }
        at = end;
    }
    errno = EINVAL;
    return std::nullopt;
}

// The target of /proc/<pid>/exe. Reading it needs the same rights as inspecting the process, so it fails
// (EACCES) for another user's process; kernel threads and exiting processes have none (ENOENT).
std::optional<std::string> readExecutableLink(int pid)
{
    std::string path = procPath(pid, "exe");
    std::string target(256, '\0');
    for (;;) {
        ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
        if (got < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return target;
        }
        // Cut short: readlink gives no length, so grow until the whole target fits.
        if (target.size() >= 1u << 20) {
            errno = ENAMETOOLONG;
            return std::nullopt;
        }
        target.resize(target.size() * 2);
    }
}

// The executable's file name. The kernel marks an executable that was deleted or replaced after the start
// (an update installed while the program runs) with " (deleted)"; that mark is taken off only when the
// file really has no name left, so a file actually named "zolvex (deleted)" keeps its name.
std::string readImageName(int pid)
{
    std::optional<std::string> target = readExecutableLink(pid);
    if (!target)
        return {};
    constexpr std::string_view kDeletedMark = " (deleted)";
    if (target->size() > kDeletedMark.size() && target->ends_with(kDeletedMark)) {
        struct stat st {};
        if (::stat(procPath(pid, "exe").c_str(), &st) == 0 && st.st_nlink == 0)
            target->resize(target->size() - kDeletedMark.size());
    }
    std::size_t slash = target->rfind('/');
    return slash == std::string::npos ? *target : target->substr(slash + 1);
}

} // namespace

int currentProcessId()
{
    return static_cast<int>(::getpid());
}

std::optional<std::vector<ProcessEntry>> listProcesses()
{
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr)
        return std::nullopt;
    std::vector<ProcessEntry> processes;
    int listError = 0;
    for (;;) {
        // readdir tells its end from a failure only through errno.
        errno = 0;
        const dirent* item = ::readdir(folder);
        if (item == nullptr) {
            listError = errno;
            break;
        }
        int pid = pidFromName(item->d_name);
        if (pid <= 0)
            continue;
        std::optional<std::uint64_t> startTime = readStartTime(pid);
        if (!startTime)
            continue;
        processes.push_back({pid, *startTime, readImageName(pid)});
    }
    ::closedir(folder);
    if (listError != 0) {
        errno = listError;
        return std::nullopt;
    }
    std::sort(processes.begin(), processes.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return processes;
}

namespace process_list_internal {

void closeProcess(std::intptr_t handle)
{
    ::close(static_cast<int>(handle));
}

} // namespace process_list_internal

ProcessHandle openProcess(const ProcessEntry& entry, ProcessAccess access)
{
    ProcessHandle handle;
    if (entry.pid <= 0) {
        handle.m_error = ESRCH;
        return handle;
    }
    // A pidfd keeps naming this very process, so a signal can never reach a later process that inherits
    // the pid. Kernels before 5.3 (or sandboxes that filter the call) have none; then the pid is used and
    // the start-time check below narrows the window to the moment between it and the signal.
    int pidFd = openPidFd(entry.pid);
    if (pidFd < 0 && errno != ENOSYS && errno != EPERM) {
        handle.m_error = errno;
        return handle;
    }
    auto refuse = [&](int error) {
        if (pidFd >= 0)
            ::close(pidFd);
        handle.m_error = error;
        return std::move(handle);
    };

    // With the pidfd held, the pid cannot pass to another process while that one lives; a start time other
    // than the snapshot's means the snapshot's process ended before the open.
    std::optional<std::uint64_t> startTime = readStartTime(entry.pid);
    if (!startTime || *startTime != entry.startTime)
        return refuse(ESRCH);

    // Signal 0 checks the right to signal without sending anything.
    int sent = sendSignal(pidFd, entry.pid, 0);
    if (sent != 0)
        return refuse(errno);

    if (access == ProcessAccess::All && !readExecutableLink(entry.pid))
        return refuse(errno == ENOENT ? ESRCH : errno);

    handle.m_pid = entry.pid;
    handle.m_handle = pidFd;
    return handle;
}

bool terminateProcess(ProcessHandle& process)
{
    if (!process.isOpen()) {
        process.m_error = EBADF;
        return false;
    }
    if (sendSignal(static_cast<int>(process.m_handle), process.m_pid, SIGKILL) != 0) {
        process.m_error = errno;
        return false;
    }
    return true;
}
