#pragma once
// zolvex-cli: the repair of a damaged archive (or of a folder of split parts) from the command line,
// through the same repair and save runs as the wizard, with the console as their page. The main
// thread plays the UI thread: it keeps the 50 ms progress tick, takes Ctrl-C as Cancel and waits for
// the runs' completion commands.

// Exit status: the repaired archive was written (or the entries listed), the run failed or was
// stopped after a message, the command line was wrong, the archive was written but failed --verify.
inline constexpr int kExitWritten = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// --verify: the archive was written, but some entry's data does not match its CRC-32.
inline constexpr int kExitVerifyFailed = 3;

// The whole program; returns its exit status. Call from main before any other thread exists.
int runCli(int argc, char** argv);
