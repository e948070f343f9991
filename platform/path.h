#pragma once
// Path rules as text: where a file name starts, the folder of a path, joining a folder and a name. On
// Windows "\" and "/" both separate, and a path may begin with a drive ("C:\", "C:") or a UNC share
// ("\\server\share\"); elsewhere only "/" separates and "/" is the one root. Pure functions: the style
// is a parameter so that either rule set can be used (and tested) on any system. Used by the engine's
// output naming and parts-folder rules, the profile writer and the CLI.

#include <cstddef>
#include <string>
#include <string_view>

enum class PathStyle { Posix, Windows };

#if defined(_WIN32)
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
// The separator this program writes; both are read.
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
inline constexpr char kPathSeparator = '/';
#endif

bool isPathSeparator(char c, PathStyle style = kNativePathStyle);

// Length of the root at the start of `path`: "/" (1) on POSIX; on Windows "C:\" (3), "C:" (2), "\" (1),
// "\\server\share\" (all of it, or up to the end when the share has no trailing separator), and the
// long forms "\\?\C:\" and "\\?\UNC\server\share\". 0 for a relative path.
std::size_t pathRootLength(std::string_view path, PathStyle style = kNativePathStyle);

// Index of the first character of the last component (after the root and the last separator); the
// length of `path` when it ends with a separator.
std::size_t fileNameStart(std::string_view path, PathStyle style = kNativePathStyle);

// The last component of `path` ("photos.zip" of "C:\in\photos.zip").
std::string fileNameOf(std::string_view path, PathStyle style = kNativePathStyle);

// The folder that holds `path`'s last component: "." when there is no folder part, the root itself
// when the component lies in the root ("/", "C:\", "\\server\share\"); no trailing separator otherwise.
std::string folderOf(std::string_view path, PathStyle style = kNativePathStyle);

// `folder` without its trailing separators, so that a name with a leading separator can be appended:
// "/out/" gives "/out", a root gives its part before the last separator ("/" gives "", "C:\" gives
// "C:", "\\server\share\" gives "\\server\share").
std::string folderForAppending(std::string_view folder, PathStyle style = kNativePathStyle);

// The separator to add to `path`: on Windows the one the path already uses last ("/" in "C:/out",
// "\" when it has none), so that a path keeps one spelling; "/" on POSIX.
char separatorFor(std::string_view path, PathStyle style = kNativePathStyle);

// Joins folder and name with one separator (separatorFor the folder), none added when the folder already ends with one ("C:"
// gets one: "C:\x", not the drive-relative "C:x"). An empty folder gives the name.
std::string joinPath(std::string_view folder, std::string_view name, PathStyle style = kNativePathStyle);
