#pragma once
// Processes the terminator tests start: sleepers that haltzen should or should not end, and haltzen
// itself. Every wait has a timeout; a child that is still there when its object goes is killed and reaped.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// A user id with no account and no files on a test machine, for the unprivileged side of the tests.
inline constexpr unsigned kUnprivilegedUid = 47813;
inline constexpr unsigned kNobodyUid = 65534;

// Removed with everything in it when the object goes, unless ZOLVEX_KEEP_TEMP is set. Mode 0755, so
// that processes of other users can run programs saved inside it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Who a child runs as. Real and effective ids apart make a process its real user may signal but not
// inspect, as with a set-user-id program.
struct Identity {
    unsigned realUid = 0;
    unsigned effectiveUid = 0;
};

inline Identity userIdentity(unsigned uid)
{
    return {uid, uid};
}

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `argv[0]` (a path) with its standard input, output and error on pipes of ours. With
    // `identity`, it runs under those ids with no supplementary groups (the caller must be root).
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv,
                                             std::optional<Identity> identity = std::nullopt);

    int pid() const { return m_pid; }

    // Sleepers only: true once the sleeper wrote its ready byte.
    bool waitReady(std::chrono::milliseconds timeout = 10s);
    // Sleepers only: true when a byte sent comes back. A true answer after a haltzen run proves the
    // sleeper was never sent a SIGKILL: a pending one would have ended it before it could answer.
    bool answers(std::chrono::milliseconds timeout = 10s);

    // The wait status once the child ended, or nothing when it was still running after `timeout`.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 10s);
    // True while the child has not ended (it is not reaped by this call).
    bool running();
    // Everything the child wrote to its output and error, read after it ended.
    std::string output();

private:
    int m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::optional<int> m_status;
};

// Paths of the programs under test, set by CMake.
std::filesystem::path sleeperProgram();
std::filesystem::path haltzenProgram();

// Copies `program` to `folder`/`name` (creating `folder`), mode 0755; returns the copy's path.
std::filesystem::path copyProgram(const std::filesystem::path& program, const std::filesystem::path& folder,
                                  const std::string& name);

// True when a wait status says "killed by SIGKILL".
bool killedBySigkill(int status);
