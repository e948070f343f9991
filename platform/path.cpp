/*
 * Splits and joins paths by their characters alone, without asking the file system. pathRootLength
 * measures the part that must stay whole, and fileNameStart searches backwards no further than
 * that. fileNameOf and folderOf both cut at the index it returns, so they agree on where the name
 * begins. folderForAppending and joinPath look only at the folder's end and know nothing of roots.
 */
#include "platform/path.h"

namespace {

bool isDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// End of the component that starts at `from` (the next separator or the end).
std::size_t componentEnd(std::string_view path, std::size_t from)
{
    while (from < path.size() && !isPathSeparator(path[from], PathStyle::Windows))
        ++from;
    return from;
}

// "\\server\share\" from `start` (the index of "server"): through the share's trailing separator.
std::size_t shareRootLength(std::string_view path, std::size_t start)
{
    // In "\\server\share\x" with `start` 2, the server ends at 8 and the share at 14, so the root
    // is 15 characters long.
    std::size_t serverEnd = componentEnd(path, start);
    if (serverEnd >= path.size())
        return path.size();
    std::size_t shareEnd = componentEnd(path, serverEnd + 1);
    return shareEnd < path.size() ? shareEnd + 1 : shareEnd;
}

std::size_t windowsRootLength(std::string_view path)
{
    auto separatorAt = [&](std::size_t i) { return i < path.size() && isPathSeparator(path[i], PathStyle::Windows); };
    if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':')
        return separatorAt(2) ? 3 : 2;
    if (separatorAt(0) && separatorAt(1)) {
        // "\\?\" and "\\.\" put the ordinary forms behind a prefix of their own.
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && separatorAt(3)) {
            std::string_view rest = path.substr(4);
            if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc")
                && isPathSeparator(rest[3], PathStyle::Windows))
                return 4 + shareRootLength(rest, 4);
            // The prefix's 4 characters plus the root of what follows: "\\?\C:\x" gives 4 + 3 = 7.
            // The recursion ends because `rest` is always shorter than `path`.
            return 4 + windowsRootLength(rest);
        }
        return shareRootLength(path, 2);
    }
    return separatorAt(0) ? 1 : 0;
}

} // namespace

bool isPathSeparator(char c, PathStyle style)
{
    return c == '/' || (style == PathStyle::Windows && c == '\\');
}

std::size_t pathRootLength(std::string_view path, PathStyle style)
{
    if (style == PathStyle::Windows)
        return windowsRootLength(path);
    return !path.empty() && path[0] == '/' ? 1 : 0;
}

std::size_t fileNameStart(std::string_view path, PathStyle style)
{
    std::size_t root = pathRootLength(path, style);
    std::size_t start = path.size();
    // The root bounds the search because it need not end in a separator: "C:x" has root 2, so its
    // name is "x", not "C:x".
    while (start > root && !isPathSeparator(path[start - 1], style))
        --start;
    return start;
}

std::string fileNameOf(std::string_view path, PathStyle style)
{
    return std::string(path.substr(fileNameStart(path, style)));
}

std::string folderOf(std::string_view path, PathStyle style)
{
    std::size_t root = pathRootLength(path, style);
    std::size_t end = fileNameStart(path, style);
    // Back over the separators between the folder and the name ("a//b" has the folder "a").
    while (end > root && isPathSeparator(path[end - 1], style))
        --end;
    // Only a path without root and folder part gets here with 0; "/a" stops at its root, 1, and
    // gives "/".
    if (end == 0)
        return ".";
    return std::string(path.substr(0, end));
}

std::string folderForAppending(std::string_view folder, PathStyle style)
{
    // No root stops this loop, so "/" becomes empty. Append to the result directly: joinPath would
    // take the empty folder as none and return the bare name.
    std::size_t end = folder.size();
    while (end > 0 && isPathSeparator(folder[end - 1], style))
        --end;
    return std::string(folder.substr(0, end));
}

char separatorFor(std::string_view path, PathStyle style)
{
    if (style == PathStyle::Posix)
        return '/';
    std::size_t last = path.find_last_of("\\/");
    return last == std::string_view::npos ? '\\' : path[last];
}

std::string joinPath(std::string_view folder, std::string_view name, PathStyle style)
{
    if (folder.empty())
        return std::string(name);
    std::string joined(folder);
    if (!isPathSeparator(folder.back(), style))
        joined.push_back(separatorFor(folder, style));
    joined.append(name);
    return joined;
}
