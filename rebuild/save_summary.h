#pragma once
// What the end of a successful save tells the user: the repaired archive by its full path and what it
// holds, and where it is when no file manager could show it. Built by the save run; the hosts show
// the messages (the wizard as a box, zolvex-cli on stderr).

#include "run/run_host.h"

#include <cstdint>
#include <string>

struct SavedArchive {
    std::string path;           // full path of the repaired archive
    std::uint64_t entries = 0;  // entries written: files and folders
    // A further count of what the archive holds (salvaged pieces, ...) is a field here and a line in
    // savedArchiveMessage.
};

// "IDS_SAVE_COMPLETED" with the detail: the archive's full path, then one line per count of what it
// holds ("IDS_SAVED_ENTRIES", its "%1" replaced by the count). Texts through `host`, in its language.
MessageSpec savedArchiveMessage(RunHost& host, const SavedArchive& saved);

// "IDS_NO_FILE_MANAGER" with the archive's full path as detail: shown when the archive could not be
// shown in a file manager.
MessageSpec archiveNotShownMessage(const SavedArchive& saved);

// `text` with each "%1" replaced by `value`.
std::string fillPlaceholder(std::string text, const std::string& value);
