/*
 * Turns the chosen path into either a fresh session or a refusal key; for a folder of parts, the
 * folder check decides and supplies the session's part naming.
 */
#include "scan/repair_session.h"

#include "platform/file.h"
#include "scan/parts_folder.h"

RepairPreparation prepareRepair(const std::string& sourcePath, bool partsFolderMode)
{
    RepairPreparation preparation;
    // Stays set on success too, so acceptance shows in a non-null session, not in an empty path.
    preparation.refusedPath = sourcePath;
    if (sourcePath.empty()) {
        preparation.refusalKey = "IDS_WORD5";
        return preparation;
    }
    // A folder, pipe or device as the archive is said as such, not as the open's "Invalid argument".
    if (!partsFolderMode) {
        const PathKind kind = pathKind(sourcePath);
        if (kind == PathKind::Folder || kind == PathKind::Other) {
            preparation.refusalKey = "IDS_NOT_A_FILE";
            return preparation;
        }
    }
    auto session = std::make_shared<RepairSession>();
    session->sourcePath = sourcePath;
    session->partsFolderMode = partsFolderMode;
    if (partsFolderMode) {
        PartsFolderCheck check = checkPartsFolder(sourcePath);
        if (!check.refusalKey.empty()) {
            // The view may outlive check: it points at a string literal.
            preparation.refusalKey = check.refusalKey;
            // Filled only for a part that is a FIFO or device; otherwise the folder stays named.
            if (!check.refusedPath.empty())
                preparation.refusedPath = check.refusedPath;
            return preparation;
        }
        session->zxPartNaming = check.zxPartNaming;
        session->lastPartName = check.lastPartName;
    }
    preparation.session = std::move(session);
    return preparation;
}
