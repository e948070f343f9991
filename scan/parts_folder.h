#pragma once
// The check of a folder chosen as a split archive before a repair starts: does it hold the parts of
// exactly one archive, in one naming family? Also the size pre-pass of the repair run. The select page
// and zolvex-cli call the check on the UI thread; the repair worker calls the pre-pass. Neither reports
// to the user: the callers show the key they are given.

#include "run/failure.h"

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view kMessageNoParts = "IDS_MTEXT3";        // no part file in the folder
inline constexpr std::string_view kMessageMixedParts = "IDS_MTEXT4";     // parts of several archives or families
inline constexpr std::string_view kMessageNotAFile = "IDS_NOT_A_FILE";   // a part is a FIFO or a device

struct PartsFolderCheck {
    // Empty when the folder is accepted; otherwise kMessageNoParts, kMessageMixedParts or
    // kMessageNotAFile, to be shown with the caption "IDS_INFORMATION".
    std::string_view refusalKey;
    std::string refusedPath;        // kMessageNotAFile: the part's whole path
    bool zxPartNaming = false;      // the parts are named ".zx01" ... ".zipx"
    std::string lastPartName;       // the last part in listing order, with a leading separator
};

// Examines the folder's files in ascending case-insensitive name order (subfolders and repaired archives
// of the set saved there passed over); extensions and the parts' shared name are compared without
// regard to letter case. A
// folder that cannot be listed holds no parts as far as the check can tell: kMessageNoParts. A part that
// is no regular file (a FIFO, a device) gives kMessageNotAFile; it is looked at, never opened.
PartsFolderCheck checkPartsFolder(const std::string& folder);

// Sets `total` to the sum of the sizes of every file in `folder` (subfolders passed over; files that are
// not parts count too, except a repaired archive of the set saved there and a FIFO or device, which the
// part walk never reads). False when the folder cannot be listed or a file cannot be opened or sized;
// `failure` then names it: "IDS_FAILEDFILE" with the errno, or "IDS_NOT_A_FILE" for a part that has
// become a FIFO or device since the check (never opened). Caller reports.
bool addUpFolderFiles(const std::string& folder, std::uint64_t& total, Failure& failure);
