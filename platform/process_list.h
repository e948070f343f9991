#pragma once
// The running processes and their ending: a snapshot of the system's processes with their image names,
// opening one of them with the rights asked for, and terminating it. Used by haltzen only. Nothing here
// reports to the user; errno is captured at the failing call.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ProcessEntry {
    int pid = 0;
    // When the process started (clock ticks after boot; on Windows its creation time, 0 when it cannot
    // be read); tells a process apart from a later one that
    // was given the same pid.
    std::uint64_t startTime = 0;
    // File name of the process's executable, without its folder. It comes from the executable itself,
    // never from a name the process can set for itself. Empty when it cannot be read: a process of
    // another user (unless the caller is privileged), a kernel thread, a process that is exiting.
    std::string imageName;
};

// The calling process's id, as listProcesses gives it.
int currentProcessId();

// Every process of the system in ascending pid order, the caller included. Empty optional (errno set)
// when the system's process list cannot be read at all; a process that ends while it is read is left out.
std::optional<std::vector<ProcessEntry>> listProcesses();

enum class ProcessAccess {
    // Signal the process and inspect it (read its executable and memory maps): the rights the caller
    // has over its own ordinary processes.
    All,
    // Signal the process only: what the system allows the caller to send it.
    Terminate,
};

// An open process. Once open it keeps naming the process the snapshot saw: if that process ends, the
// handle does not pass on to a later process with the same pid. Move-only; closes itself.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    bool isOpen() const { return m_pid > 0; }
    int pid() const { return m_pid; }
    // errno of the failed open or of the last failed call on this handle.
    int error() const { return m_error; }

    void close();

private:
    friend ProcessHandle openProcess(const ProcessEntry& entry, ProcessAccess access);
    friend bool terminateProcess(ProcessHandle& process);

    int m_pid = 0;
    // The pidfd (Linux) or the process handle (Windows); -1 when there is none.
    std::intptr_t m_handle = -1;
    int m_error = 0;
};

// Opens the process of `entry` with `access`. A closed handle (error() set) when the rights are refused
// (EPERM or EACCES), or when the process has ended or its pid now belongs to a later process (ESRCH).
ProcessHandle openProcess(const ProcessEntry& entry, ProcessAccess access);

// Ends the process at once; it cannot catch or delay this. Returns when the end has been ordered, not
// when the process is gone. False (error() set) when the order was refused or the process had already
// ended. On POSIX the process's exit status is "killed by SIGKILL", as no one may choose another; on
// Windows it ends with exit code 0.
bool terminateProcess(ProcessHandle& process);
