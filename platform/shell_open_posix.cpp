#include "platform/shell_open.h"

#include "platform/file.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The exit statuses xdg-open documents.
constexpr int kOpenerMissingFile = 2;
constexpr int kOpenerNoTool = 3;
constexpr int kOpenerActionFailed = 4;

// The exit status of a child, filled by the thread that reaps it.
struct ChildStatus {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    int status = 0;
    // Set when the waiter gave up before the end: who hears a failing verdict then.
    std::function<void(int status)> late;
};

// Reaps `pid` on a thread of its own, so that no child is left a zombie whether or not anyone waits.
std::shared_ptr<ChildStatus> reapInBackground(pid_t pid)
{
    auto child = std::make_shared<ChildStatus>();
    std::thread([pid, child] {
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        std::function<void(int)> late;
        {
            std::lock_guard<std::mutex> guard(child->lock);
            child->ended = true;
            // ECHILD: someone ignores SIGCHLD, so the system reaped it and the status is unknown.
            child->status = result == pid ? status : 0;
            late = std::move(child->late);
            child->changed.notify_all();
        }
        if (late)
            late(child->status);
    }).detach();
    return child;
}

int resultOfSpawnError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kShellFileNotFound;
    case EACCES:
    case EPERM:
        return kShellAccessDenied;
    case ENOEXEC:
    case ELIBBAD:
    case EINVAL:
        return kShellBadFormat;
    case ENOMEM:
        return kShellOutOfMemory;
    default:
        return kShellOutOfResources;
    }
}

// Starts `argv[0]` (through the search path when `searchPath`) with stdin from /dev/null, in a session
// of its own so that the terminal's signals meant for us do not reach it, with default signal handling
// and no blocked signals whatever this process uses. Returns the pid or the spawn error.
struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

Spawned spawnDetached(const std::vector<std::string>& argv, bool searchPath, const std::string& workingFolder)
{
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);

    Spawned spawned;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if ((spawned.error = ::posix_spawn_file_actions_init(&actions)) != 0)
        return spawned;
    if ((spawned.error = ::posix_spawnattr_init(&attributes)) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return spawned;
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaultSignals;
    sigfillset(&defaultSignals);
    int error = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0 && !workingFolder.empty())
        error = ::posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    if (error == 0)
        error = ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    if (error == 0)
        error = ::posix_spawnattr_setsigdefault(&attributes, &defaultSignals);
    if (error == 0)
        error = ::posix_spawnattr_setflags(&attributes,
                                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    if (error == 0) {
        pid_t pid = -1;
        error = searchPath ? ::posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ)
                           : ::posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
        if (error == 0)
            spawned.pid = pid;
    }
    spawned.error = error;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

bool isUrl(const std::string& target)
{
    // A scheme of two or more letters, digits, '+', '-' or '.', starting with a letter.
    std::size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!isAlpha(target[0]))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = target[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

std::optional<std::string> absolutePath(const std::string& path, const std::string& workingFolder)
{
    if (!path.empty() && path.front() == kPathSeparator)
        return path;
    if (!workingFolder.empty() && workingFolder.front() == kPathSeparator)
        return joinPath(workingFolder, path);
    std::string current(4096, '\0');
    if (!::getcwd(current.data(), current.size()))
        return std::nullopt;
    current.resize(std::char_traits<char>::length(current.c_str()));
    std::string base = workingFolder.empty() ? current : joinPath(current, workingFolder);
    return joinPath(base, path);
}

// The failure result for a local path that cannot be used, or 0 when it exists.
int missingPathResult(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return 0;
    if (errno == EACCES)
        return kShellAccessDenied;
    if (errno == ENOENT) {
        std::size_t slash = path.rfind(kPathSeparator);
        std::string folder = slash == 0 ? std::string(1, kPathSeparator) : path.substr(0, slash);
        return pathKind(folder) == PathKind::Folder ? kShellFileNotFound : kShellPathNotFound;
    }
    return kShellPathNotFound;
}

int resultOfOpenerStatus(int status)
{
    if (!WIFEXITED(status))
        return kShellAssociationIncomplete;
    switch (WEXITSTATUS(status)) {
    case 0:
        return kShellSucceeded;
    case kOpenerMissingFile:
        return kShellFileNotFound;
    case kOpenerNoTool:
    case kOpenerActionFailed:
        return kShellNoAssociation;
    default:
        return kShellAssociationIncomplete;
    }
}

// Hands `argument` (an absolute path or a URL) to the opener and waits a while for its verdict; a
// failing verdict that comes later goes to `lateFailure`.
int runOpener(const std::string& argument, ShellLateFailure lateFailure)
{
    // The opener takes no "--": an argument that looked like an option would be read as one.
    if (argument.empty() || argument.front() == '-')
        return kShellFileNotFound;
    std::string program = shellOpenProgram();
    std::chrono::milliseconds wait = shellOpenVerdictWait();
    Spawned spawned = spawnDetached({program, argument}, true, {});
    if (spawned.pid < 0) {
        // No opener at all: nothing is associated with anything.
        if (spawned.error == ENOENT || spawned.error == EACCES || spawned.error == ENOEXEC)
            return kShellNoAssociation;
        return resultOfSpawnError(spawned.error);
    }
    std::shared_ptr<ChildStatus> child = reapInBackground(spawned.pid);
    std::unique_lock<std::mutex> guard(child->lock);
    if (!child->changed.wait_for(guard, wait, [&] { return child->ended; })) {
        if (lateFailure) {
            child->late = [lateFailure = std::move(lateFailure)](int status) {
                int result = resultOfOpenerStatus(status);
                if (!shellSucceeded(result))
                    lateFailure(result);
            };
        }
        return kShellSucceeded;
    }
    return resultOfOpenerStatus(child->status);
}

} // namespace

int shellOpen(const std::string& target, const std::string& workingFolder, ShellLateFailure lateFailure)
{
    if (target.empty())
        return kShellFileNotFound;
    if (isUrl(target))
        return runOpener(target, std::move(lateFailure));
    std::optional<std::string> path = absolutePath(target, workingFolder);
    if (!path)
        return kShellPathNotFound;
    if (int failure = missingPathResult(*path))
        return failure;
    if (::access(path->c_str(), R_OK) != 0)
        return kShellAccessDenied;
    return runOpener(*path, std::move(lateFailure));
}

int shellExplore(const std::string& folder)
{
    if (folder.empty())
        return kShellPathNotFound;
    std::optional<std::string> path = absolutePath(folder, {});
    if (!path || pathKind(*path) != PathKind::Folder)
        return kShellPathNotFound;
    return runOpener(*path, {});
}

bool isStartableProgram(const std::string& path)
{
    return pathKind(path) == PathKind::File && ::access(path.c_str(), X_OK) == 0;
}

int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingFolder)
{
    if (program.empty())
        return kShellFileNotFound;
    std::optional<std::string> path = absolutePath(program, workingFolder);
    if (!path)
        return kShellPathNotFound;
    if (int failure = missingPathResult(*path))
        return failure;
    if (!isStartableProgram(*path))
        return kShellAccessDenied;
    std::vector<std::string> argv;
    argv.push_back(*path);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Spawned spawned = spawnDetached(argv, false, workingFolder);
    if (spawned.pid < 0)
        return resultOfSpawnError(spawned.error);
    reapInBackground(spawned.pid);
    return kShellSucceeded;
}
