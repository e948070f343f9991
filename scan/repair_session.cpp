#include "scan/repair_session.h"

#include "scan/parts_folder.h"

RepairPreparation prepareRepair(const std::string& sourcePath, bool partsFolderMode)
{
    RepairPreparation preparation;
    if (sourcePath.empty()) {
        preparation.refusalKey = "IDS_WORD5";
        return preparation;
    }
    auto session = std::make_shared<RepairSession>();
    session->sourcePath = sourcePath;
    session->partsFolderMode = partsFolderMode;
    if (partsFolderMode) {
        PartsFolderCheck check = checkPartsFolder(sourcePath);
        if (!check.refusalKey.empty()) {
            preparation.refusalKey = check.refusalKey;
            return preparation;
        }
        session->zxPartNaming = check.zxPartNaming;
        session->lastPartName = check.lastPartName;
    }
    preparation.session = std::move(session);
    return preparation;
}
