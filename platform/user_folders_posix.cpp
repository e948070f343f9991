/*
 * Picks the POSIX folders from environment variables, accepting absolute paths alone, and creates
 * the settings folder with its parent.
 */
#include "platform/user_folders.h"

#include "platform/file.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

std::string userConfigFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return config;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return joinPath(home, ".config");
    return {};
}

bool makeUserFolder(const std::string& folder)
{
    // The parent comes first because mkdir makes one level; EEXIST also covers a plain file, which
    // the final pathKind() test rejects.
    for (const std::string& path : {folderOf(folder), folder})
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return pathKind(folder) == PathKind::Folder;
}

std::string systemTemporaryFolder()
{
    if (const char* folder = std::getenv("TMPDIR"); folder && folder[0] == '/')
        return folder;
    return "/tmp";
}
