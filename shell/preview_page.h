#pragma once
// The third step: the entries the scan found, as a small folder browser (the top level with
// "#Lost Files", folder views, ".." back up), with the number of entries under the list, from the table
// of the frame's repair session. Back returns to the select step, Next opens the save step. UI thread
// only.

#include "shell/main_frame.h"
#include "shell/page_layout.h"
#include "shell/preview_rows.h"

#include <memory>

#include <QIcon>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class CXCmdBtn;
class CXListCtrl;
struct RepairSession;
class RecoveredEntryTable;

namespace PreviewPageId {
inline constexpr int kBack = 120;
inline constexpr int kNext = 146;
inline constexpr int kList = 377;
} // namespace PreviewPageId

class CPreviewPage : public CWizardPage {
    Q_OBJECT
public:
    explicit CPreviewPage(CMainFrame& frame);
    ~CPreviewPage() override;

    // Builds the controls, shows the top level and totals the entries' kilobytes from the table.
    bool create() override;
    // The FAQ, menu and tips captions, the header and the count line.
    void refreshTexts() override;

    CXListCtrl* list() const { return m_pList; }
    int browseDepth() const { return m_nDepth; }
    QString totalsText() const { return m_strTotals; }
    // The entries' uncompressed sizes in whole kilobytes, for the current table only.
    float requiredKilobytes() const { return m_fRequiredKilobytes; }

    // What a double click on the list does: opens the focused row when it is a folder ("..": up).
    void openFocusedRow();

protected:
    void onPageCommand(int commandId) override;
    QString headerText() const override { return m_strHeader; }
    void paintPage(QPainter& painter) override;

private:
    const RecoveredEntryTable& table() const;
    void showView(const PreviewIndex::View& view);
    QString readTotalsText() const;

    CXCmdBtn* m_pBack = nullptr;
    CXCmdBtn* m_pNext = nullptr;
    CXListCtrl* m_pList = nullptr;
    QIcon m_folderIcon;
    QIcon m_fileIcon;
    QString m_strHeader;
    QString m_strTotals;
    QString m_strCount;
    int m_nDepth = 0;
    float m_fRequiredKilobytes = 0.0F;
    std::shared_ptr<const RepairSession> m_session;
    // The full path of the folder shown at each depth from 1 on ("docs/", "docs/sub/"), as name bytes.
    std::vector<std::string> m_folderKeys;
    std::shared_ptr<const PreviewIndex> m_index;
    std::shared_ptr<const PreviewListRows> m_rows;  // the rows shown
};
