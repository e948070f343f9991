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

std::string systemTemporaryFolder()
{
    // The system never leaves it empty (the Windows folder is its last resort); read wide, so that a
    // profile folder with non-ASCII letters arrives intact.
    std::wstring value(MAX_PATH + 1, L'\0');
    DWORD length = ::GetTempPathW(static_cast<DWORD>(value.size()), value.data());
    if (length > value.size()) {
        value.resize(length);
        length = ::GetTempPathW(length, value.data());
    }
    value.resize(length);
    while (value.size() > 3 && (value.back() == L'\\' || value.back() == L'/'))
        value.pop_back();
    return windows_internal::utf8FromWide(value);
}
