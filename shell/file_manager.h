#pragma once
// Shows a file to the user in the desktop's file manager, selected where the file manager can do it
// (the freedesktop FileManager1 interface on the session bus), else its folder opened by the desktop's
// opener. Any thread (the save worker calls it).

#include <string>

// True when a file manager took the request; false when none could be started.
bool showInFileManager(const std::string& filePath);
