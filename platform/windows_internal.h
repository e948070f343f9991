#pragma once
// The Windows boundary of the platform layer: UTF-8 text of the engine to and from the UTF-16 of the
// wide API, and the system's error codes as errno values, so that callers see the same failures as on
// POSIX. Windows builds only; not for other folders.

#include <string>
#include <string_view>

namespace windows_internal {

// UTF-16 for a wide API call; invalid UTF-8 becomes U+FFFD (no file of ours has such a name).
std::wstring wideFromUtf8(std::string_view text);

// UTF-8 from what a wide API call gave; an unpaired surrogate becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);

// The errno value closest to a Windows error code (GetLastError()); EIO for codes without one.
int errnoFromWindowsError(unsigned long error);

// Sets errno from GetLastError() and returns it.
int setErrnoFromLastError();

} // namespace windows_internal
