#pragma once
// Asking the desktop to open a document, a web page or a folder (xdg-open), and starting a companion
// program directly. Nothing goes through a command shell: each target is one argument of its own.
// Results use the codes of the Windows shell so that the wizard's English error texts apply: above 32
// is success, 0..32 a failure. Any thread may call these; nothing here reports to the user.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kShellOutOfResources = 0;
inline constexpr int kShellFileNotFound = 2;
inline constexpr int kShellPathNotFound = 3;
inline constexpr int kShellAccessDenied = 5;
inline constexpr int kShellOutOfMemory = 8;
inline constexpr int kShellBadFormat = 11;
inline constexpr int kShellAssociationIncomplete = 27;
inline constexpr int kShellNoAssociation = 31;
// What a successful request returns; any value above 32 means success.
inline constexpr int kShellSucceeded = 42;

inline bool shellSucceeded(int result) { return result > 32; }

// Told, on a thread of its own, the failure result of an opener that gave its verdict only after
// shellOpen had already returned success.
using ShellLateFailure = std::function<void(int result)>;

// Opens `target` with the desktop's program for it: a URL ("scheme:...") as it is, anything else as a
// local file, taken relative to `workingFolder` (or the current folder when that is empty). A missing
// file gives 2, a missing folder on its way 3, a file the user may not read 5; no opener installed, or
// none for this kind of file, gives 31; the opener failing otherwise 27. Waits a short while
// (shellOpenVerdictWait) for the opener's verdict, never for the program it starts; an opener still
// running then counts as success and is reaped when it ends: if it ends failing, `lateFailure` hears
// its result then. (Where the platform's request answers at once, it is never called.)
int shellOpen(const std::string& target, const std::string& workingFolder = {}, ShellLateFailure lateFailure = {});

// Shows `folder` in the desktop's file browser. 3 when it is not an existing folder; otherwise as
// shellOpen.
int shellExplore(const std::string& folder);

// Starts the program file `program` (taken relative to `workingFolder`, or the current folder when that
// is empty; the search path is not used) with `arguments`, in `workingFolder` when that is not empty.
// Returns success as soon as the program has started; does not wait for it. 2 when the file is missing,
// 3 when a folder on its way is, 5 when it is not executable, 11 when it is not a program this system
// can run, 8 or 0 when the system lacks memory or processes.
int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& workingFolder = {});

// True when `path` is a program file startProgram can start: a regular file that the user may execute
// (POSIX), or a file whose name ends in ".exe" (Windows, which has no execute check to ask; a file
// that is no program makes startProgram fail with 11).
bool isStartableProgram(const std::string& path);

// The English text the Windows shell gives for a failure result, empty for success and for codes it
// has no text for (those show no message).
std::string_view shellErrorText(int result);

// The opener program started by shellOpen and shellExplore, "xdg-open" unless set; found through the
// search path unless it holds a '/'. Tests replace it with a script.
void setShellOpenProgram(std::string program);
std::string shellOpenProgram();

// How long shellOpen waits for the opener's own exit status (2 s unless set).
void setShellOpenVerdictWait(std::chrono::milliseconds wait);
std::chrono::milliseconds shellOpenVerdictWait();
