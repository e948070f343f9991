#pragma once
// The first wizard step: the user chooses a damaged archive or a folder with all parts of a split
// archive, sees it in a read-only path box, and presses Repair. A folder is checked to hold the parts
// of exactly one archive; the accepted choice becomes the repair session the next steps share. UI
// thread only.

#include "shell/page_layout.h"

class CXCmdBtn;
class QLineEdit;

inline constexpr int kIdPathBox = 369;
inline constexpr int kIdBrowse = 367;
inline constexpr int kIdRepair = 368;

// The open-file dialog's filter, "<IDS_ZIP_FILES> (*.zip, *.zipx) | *.zip; *.zipx||" in the current
// language. The folder chooser's title is IDS_SELECT_PARTS_FOLDER.
QString archiveFileFilter();

class CBaseWndStep : public CWizardPage {
    Q_OBJECT
public:
    explicit CBaseWndStep(CMainFrame& frame);
    ~CBaseWndStep() override;

    bool create() override;
    void refreshTexts() override;

    // Repair: prepares the repair of the path box's file or folder (prepareRepair) and, when the choice
    // is acceptable, hands the session to the frame and sends the repair step (this page is retired when
    // that returns). Otherwise shows why (IDS_WORD5, IDS_MTEXT3 or IDS_MTEXT4) and empties the path box.
    void validateSourceAndStart();

    QLineEdit* pathBox() const { return m_pPath; }
    // Whether the path box holds a folder of parts (the Browse menu's folder command, a dropped folder).
    bool partsFolderMode() const { return m_bPartsFolderMode; }
    void setPartsFolderMode(bool partsFolder) { m_bPartsFolderMode = partsFolder; }

    // A source given without the choosers (a drop, the program's argument): what the Browse menu's file
    // or folder command leaves behind, with `path` in the path box.
    void takeSource(const QString& path, bool partsFolder);
    // The source the program was started with: taken as above, and the keyboard on Repair.
    void presetSource(const QString& path, bool partsFolder) override;

protected:
    void onPageCommand(int commandId) override;
    QString headerText() const override { return m_strHeader; }

private:
    void showBrowseMenu();
    void chooseFile();
    void chooseFolder();
    void refuse(const char* textKey, std::size_t textCapacity);

    QString m_strHeader;
    CXCmdBtn* m_pBrowse = nullptr;
    CXCmdBtn* m_pRepair = nullptr;
    QLineEdit* m_pPath = nullptr;
    bool m_bPartsFolderMode = false;
};
