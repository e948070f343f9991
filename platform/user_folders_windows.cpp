#include "platform/user_folders.h"

#include "platform/file.h"
#include "platform/windows_internal.h"

#include <windows.h>

std::string userConfigFolder()
{
    // The environment's value is what the user's profile sets; read wide, so that a profile folder
    // with non-ASCII letters arrives intact.
    DWORD length = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (length == 0)
        return {};
    std::wstring value(length, L'\0');
    length = ::GetEnvironmentVariableW(L"APPDATA", value.data(), length);
    value.resize(length);
    std::string folder = windows_internal::utf8FromWide(value);
    return pathRootLength(folder) >= 2 ? folder : std::string();
}

bool makeUserFolder(const std::string& folder)
{
    for (const std::string& path : {folderOf(folder), folder})
        if (!::CreateDirectoryW(windows_internal::wideFromUtf8(path).c_str(), nullptr)
            && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    return pathKind(folder) == PathKind::Folder;
}
