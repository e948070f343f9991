/*
 * Runs programs as children with their standard streams on pipes, and reports how they end.
 * ChildProcess::start hands back an object that owns the pid and our two pipe ends; waitReady and
 * answers then trade single bytes with a sleeper, while waitExit and running watch for the end.
 * Reaping is recorded in m_status, which later calls and the destructor consult before they use
 * the pid again. TempFolder and copyProgram supply the executables, so that one program can run
 * under many file names.
 */
#include "tests/terminator/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Reads one byte within `timeout`; false on a timeout or end of file.
bool readByte(int fd, char& byte, std::chrono::milliseconds timeout)
{
    pollfd request{fd, POLLIN, 0};
    int ready = ::poll(&request, 1, static_cast<int>(timeout.count()));
    if (ready != 1)
        return false;
    // A closed pipe also makes poll return 1; read then gives 0, which counts as false.
    return ::read(fd, &byte, 1) == 1;
}

// Resetting to -1, the mark for "no descriptor", makes a second call do nothing.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

TempFolder::TempFolder()
{
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real path
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zolvex-haltzen-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    // mkdtemp creates the folder with mode 0700, which would keep children under other ids out,
    // hence the chmod.
    m_path = pattern;
    ::chmod(m_path.c_str(), 0755);
}

TempFolder::~TempFolder()
{
    if (std::getenv("ZOLVEX_KEEP_TEMP") != nullptr)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ChildProcess::~ChildProcess()
{
    // A reaped pid may already belong to another process, so only an unreaped child is killed. The
    // test for a positive pid matters too: kill(-1) would signal every process we may signal.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(m_input);
    closeFd(m_output);
}

// The source is emptied so that its destructor neither kills the child nor closes the pipes that
// now belong to this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid), m_input(other.m_input), m_output(other.m_output), m_status(other.m_status)
{
    other.m_pid = -1;
    other.m_input = -1;
    other.m_output = -1;
}

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                std::optional<Identity> identity)
{
    // A sleeper that died leaves its pipe without a reader; writing to it must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> command;
    if (identity) {
        // setpriv changes the ids and then executes the program, so the child is the program itself.
        std::string realId = std::to_string(identity->realUid);
        std::string effectiveId = std::to_string(identity->effectiveUid);
        // Each id serves as both user and group: {47813, 65534} gives --ruid=47813, --euid=65534,
        // --rgid=47813 and --egid=65534.
        command = {"/usr/bin/setpriv", "--ruid=" + realId, "--euid=" + effectiveId, "--rgid=" + realId,
                   "--egid=" + effectiveId, "--clear-groups"};
    }
    command.insert(command.end(), argv.begin(), argv.end());

    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps our ends out of this and later children; a child holding the write end
    // of its own input would never see it end. The dup2 copies below lose the flag and survive.
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return std::nullopt;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDERR_FILENO);
    std::vector<char*> args;
    // These pointers lead into `command`, which must stay unchanged until the spawn.
    for (std::string& arg : command)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (failed != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return std::nullopt;
    }
    ChildProcess child;
    child.m_pid = pid;
    child.m_input = toChild[1];
    child.m_output = fromChild[0];
    return child;
}

bool ChildProcess::waitReady(std::chrono::milliseconds timeout)
{
    char byte = 0;
    return readByte(m_output, byte, timeout) && byte == 'R';
}

bool ChildProcess::answers(std::chrono::milliseconds timeout)
{
    const char probe = 'p';
    // Call this after waitReady: an unread 'R' would be taken for the echo and compare unequal.
    if (::write(m_input, &probe, 1) != 1)
        return false;
    char byte = 0;
    return readByte(m_output, byte, timeout) && byte == probe;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
    // The kernel gives a status once; a second waitpid would fail with ECHILD.
    if (m_status)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = status;
            return m_status;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        // Checked after waitpid, so even a zero timeout looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

bool ChildProcess::running()
{
    if (m_status)
        return false;
    siginfo_t info{};
    // WNOWAIT leaves the child for waitExit to reap; a zero pid means it has not ended.
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

std::string ChildProcess::output()
{
    std::string text;
    char buffer[256];
    for (;;) {
        pollfd request{m_output, POLLIN, 0};
        // With no wait, this takes only what the pipe holds now, which is complete once the child
        // has ended.
        if (::poll(&request, 1, 0) != 1)
            break;
        ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::filesystem::path sleeperProgram()
{
    return ZOLVEX_TEST_SLEEPER;
}

std::filesystem::path haltzenProgram()
{
    return ZOLVEX_HALTZEN;
}

std::filesystem::path copyProgram(const std::filesystem::path& program, const std::filesystem::path& folder,
                                  const std::string& name)
{
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    std::filesystem::path copy = folder / name;
    // copy_file throws when the target exists, so a path can be filled only once.
    std::filesystem::copy_file(program, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    return copy;
}

bool killedBySigkill(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
