#pragma once
// Where per-user settings live when the program folder is not the user's to write (an installed
// program): the system's folder for them, and a folder of ours made inside it. Used by the wizard.
// And the system's folder for temporary files, where a restored copy of a damaged source goes.

#include <string>

// $XDG_CONFIG_HOME, else $HOME/.config on POSIX; %APPDATA% (the roaming application data) on Windows.
// Empty when the system does not say (or says something that is not an absolute path).
std::string userConfigFolder();

// Creates `folder` (and its parent, when missing) for the current user: mode 0700 on POSIX, the
// user's profile permissions inherited on Windows. True when it is a folder afterwards.
bool makeUserFolder(const std::string& folder);

// $TMPDIR when it is an absolute path, else /tmp on POSIX; GetTempPathW (%TMP%, %TEMP%, the profile's
// temporary folder) on Windows, without its trailing separator.
std::string systemTemporaryFolder();
