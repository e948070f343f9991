#include "platform/shell_open.h"

#include "platform/file.h"
#include "platform/windows_internal.h"

#include <windows.h>
#include <shellapi.h>

using windows_internal::wideFromUtf8;

namespace {

// The shell's old result codes for the errors ShellExecuteExW leaves in GetLastError().
int resultOfError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return kShellFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return kShellPathNotFound;
    case ERROR_ACCESS_DENIED:
        return kShellAccessDenied;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return kShellOutOfMemory;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        return kShellBadFormat;
    case ERROR_NO_ASSOCIATION:
        return kShellNoAssociation;
    case ERROR_SHARING_VIOLATION:
        return 26;
    case ERROR_DDE_FAIL:
        return 29;
    case ERROR_DLL_NOT_FOUND:
        return 32;
    default:
        return kShellAssociationIncomplete;
    }
}

int shellExecute(const wchar_t* verb, const std::string& target, const std::string& workingFolder)
{
    std::wstring file = wideFromUtf8(target);
    std::wstring folder = wideFromUtf8(workingFolder);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    // No dialog of the shell's own: the caller shows its message. NOASYNC because the calling thread may
    // end right after the request.
    request.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    request.lpVerb = verb;
    request.lpFile = file.c_str();
    request.lpDirectory = workingFolder.empty() ? nullptr : folder.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&request))
        return resultOfError(::GetLastError());
    return kShellSucceeded;
}

// One argument as CreateProcess's parser (CommandLineToArgvW, the C runtime) reads it back: quoted when
// it holds a blank or a quote or is empty; backslashes doubled only before a quote.
void appendQuoted(std::wstring& line, const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

} // namespace

int shellOpen(const std::string& target, const std::string& workingFolder, ShellLateFailure)
{
    // ShellExecuteW returns its verdict before it returns: there is no late failure to tell.
    if (target.empty())
        return kShellFileNotFound;
    return shellExecute(L"open", target, workingFolder);
}

int shellExplore(const std::string& folder)
{
    if (folder.empty() || pathKind(folder) != PathKind::Folder)
        return kShellPathNotFound;
    return shellExecute(L"explore", folder, {});
}

bool isStartableProgram(const std::string& path)
{
    // The runtime's access() refuses X_OK; Windows runs by the name's extension instead.
    std::string name = fileNameOf(path);
    if (name.size() < 4 || pathKind(path) != PathKind::File)
        return false;
    std::string suffix = name.substr(name.size() - 4);
    for (char& c : suffix)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return suffix == ".exe";
}

int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingFolder)
{
    if (program.empty())
        return kShellFileNotFound;
    // Relative to the working folder, never searched for along PATH.
    std::string path = pathRootLength(program) == 0 && !workingFolder.empty() ? joinPath(workingFolder, program) : program;
    switch (pathKind(path)) {
    case PathKind::Missing:
        return pathKind(folderOf(path)) == PathKind::Folder ? kShellFileNotFound : kShellPathNotFound;
    case PathKind::File:
        break;
    default:
        return kShellAccessDenied;
    }
    std::wstring application = wideFromUtf8(path);
    std::wstring line;
    appendQuoted(line, application);
    for (const std::string& argument : arguments) {
        line += L' ';
        appendQuoted(line, wideFromUtf8(argument));
    }
    std::wstring folder = wideFromUtf8(workingFolder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
            workingFolder.empty() ? nullptr : folder.c_str(), &startup, &started))
        return resultOfError(::GetLastError());
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return kShellSucceeded;
}
