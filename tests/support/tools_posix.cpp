/*
 * Looks programs up on PATH and runs them as child processes. runTool forks, points the child's
 * output at a pipe or a file, then polls in turn for output, for the exit and for the deadline.
 * Emptying the pipe on each round keeps a talkative child from blocking on a full one.
 */
#include "tests/support/tools.h"

const char* const kToolMissing = "is not installed";

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

bool toolAvailable(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH element means the current folder, as it does in a shell.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

ToolResult runTool(const std::vector<std::string>& argv, const ToolOptions& options)
{
    ToolResult result;
    if (argv.empty())
        return result;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copies that dup2 makes in
    // the child stay open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    int outFd = -1;
    if (!options.stdoutFile.empty()) {
        // Opened before the fork, so a relative name counts from the test's own folder and not
        // from workingFolder.
        outFd = ::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (outFd < 0) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            return result;
        }
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, 0);
        ::dup2(outFd >= 0 ? outFd : pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // inherited from the test program.
        if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0)
            ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (outFd >= 0)
        ::close(outFd);
    if (child < 0) {
        ::close(pipeFds[0]);
        return result;
    }
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int status = 0;
    bool exited = false;
    char buffer[4096];
    while (true) {
        ssize_t got;
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            result.output.append(buffer, static_cast<std::size_t>(got));
        if (exited)
            break;  // drained once more after the exit
        // Once the exit is seen, the loop reads the pipe one more time; output written between the
        // last read and the exit would otherwise be lost.
        if (::waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ::close(pipeFds[0]);
            result.output += "\n(timed out)";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(pipeFds[0]);
    // A child ended by a signal has no exit status, so exitCode keeps its -1.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

