#pragma once
// Where the running program lies, so that settings.ini, Lang/ and the companions beside it are found
// wherever the program was installed or started from.

#include <optional>
#include <string>
#include <string_view>

// What the file name of a program ends with: "zolvex.exe", "nimbrel.exe" on Windows.
#if defined(_WIN32)
inline constexpr std::string_view kProgramFileSuffix = ".exe";
#else
inline constexpr std::string_view kProgramFileSuffix = "";
#endif

// Full path of the folder that holds the running program's file, without a trailing separator (the
// root folder stays "/"). Links to the program are resolved: the folder of the real file counts. Empty
// optional (errno set) when the system cannot tell.
std::optional<std::string> programFolder();
