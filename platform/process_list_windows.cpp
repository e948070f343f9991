#include "platform/process_list.h"

#include "platform/process_list_internal.h"
#include "platform/windows_internal.h"

#include <algorithm>
#include <cerrno>
#include <windows.h>
#include <tlhelp32.h>

namespace {

// The creation time of process `pid` (100 ns units since 1601), 0 when it cannot be asked.
std::uint64_t creationTime(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::uint64_t creationTimeOf(DWORD pid)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return 0;
    std::uint64_t time = creationTime(process);
    ::CloseHandle(process);
    return time;
}

} // namespace

int currentProcessId()
{
    return static_cast<int>(::GetCurrentProcessId());
}

std::optional<std::vector<ProcessEntry>> listProcesses()
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        windows_internal::setErrnoFromLastError();
        return std::nullopt;
    }
    std::vector<ProcessEntry> processes;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        // Pid 0 is the idle process, which no one can open or end.
        if (entry.th32ProcessID == 0)
            continue;
        ProcessEntry process;
        process.pid = static_cast<int>(entry.th32ProcessID);
        process.startTime = creationTimeOf(entry.th32ProcessID);
        // szExeFile is the image file's name, which the process cannot change for itself.
        process.imageName = windows_internal::utf8FromWide(entry.szExeFile);
        processes.push_back(std::move(process));
    }
    ::CloseHandle(snapshot);
    std::sort(processes.begin(), processes.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return processes;
}

namespace process_list_internal {

void closeProcess(std::intptr_t handle)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace process_list_internal

ProcessHandle openProcess(const ProcessEntry& entry, ProcessAccess access)
{
    ProcessHandle handle;
    if (entry.pid <= 0) {
        handle.m_error = ESRCH;
        return handle;
    }
    // All rights with a handle that is not inherited; the terminate right alone with one that is.
    DWORD rights = access == ProcessAccess::All ? PROCESS_ALL_ACCESS : PROCESS_TERMINATE;
    BOOL inherit = access == ProcessAccess::All ? FALSE : TRUE;
    HANDLE process = ::OpenProcess(rights | PROCESS_QUERY_LIMITED_INFORMATION, inherit, static_cast<DWORD>(entry.pid));
    if (process == nullptr && access == ProcessAccess::Terminate)
        process = ::OpenProcess(rights, inherit, static_cast<DWORD>(entry.pid));
    if (process == nullptr) {
        DWORD error = ::GetLastError();
        // A pid that no longer names a process reads as an invalid parameter.
        handle.m_error = error == ERROR_INVALID_PARAMETER ? ESRCH : windows_internal::errnoFromWindowsError(error);
        return handle;
    }
    // The handle keeps this process alive as an object; a creation time other than the snapshot's means
    // the snapshot's process ended and its pid went to a later one.
    std::uint64_t created = creationTime(process);
    if (entry.startTime != 0 && created != 0 && created != entry.startTime) {
        ::CloseHandle(process);
        handle.m_error = ESRCH;
        return handle;
    }
    handle.m_pid = entry.pid;
    handle.m_handle = reinterpret_cast<std::intptr_t>(process);
    return handle;
}

bool terminateProcess(ProcessHandle& process)
{
    if (!process.isOpen()) {
        process.m_error = EBADF;
        return false;
    }
    if (!::TerminateProcess(reinterpret_cast<HANDLE>(process.m_handle), 0)) {
        process.m_error = windows_internal::setErrnoFromLastError();
        return false;
    }
    return true;
}
