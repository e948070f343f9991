#pragma once
// The wizard's only top-level window. It owns one page at a time and replaces it when a page or a
// worker sends a step command; it refuses to close while a repair or save runs, owns the Tips dialog,
// and paints the background bands (with a short text when it has no page). Pages come from a registry
// of factories, so each page registers itself in wizard_pages.cpp without changing the frame.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class CTipsDlg;
class PreviewIndex;
class CWizardPage;
struct RepairSession;

// The window kind shared by the frame and the Tips dialog (a window class name on Windows).
inline constexpr char kWizardWindowClass[] = "1776700173";
// Gives `window` the wizard's window kind: its class property and the program icon.
void applyWizardWindowKind(QWidget* window);

// The step commands: each shows its page.
inline constexpr int kCommandSelectStep = 120;
inline constexpr int kCommandRepairStep = 368;
inline constexpr int kCommandPreviewStep = 374;
inline constexpr int kCommandSaveStep = 375;

// The control ids of the steps' pages.
inline constexpr int kPageIdSelect = 1013;
inline constexpr int kPageIdRepair = 1014;
inline constexpr int kPageIdPreview = 1015;
inline constexpr int kPageIdSave = 1016;

class CMainFrame;
// Builds the page object of a step (not yet created: the frame calls CWizardPage::create()).
using PageFactory = std::function<CWizardPage*(CMainFrame& frame)>;

// Registers the page of a step command (120, 368, 374, 375), replacing an earlier registration.
void registerPage(int command, PageFactory factory);
// Forgets every registration (tests).
void clearPageRegistry();

class CMainFrame : public QWidget {
    Q_OBJECT
public:
    // The frame of a start with `startupFileName` (empty: the ordinary start). Title "Zelmaro", client
    // area fixed at 882 x 500.
    explicit CMainFrame(const QString& startupFileName = {});
    ~CMainFrame() override;

    // The frame's creation: starts the updater silently, then shows the select page. A start-up file
    // name that is an archive or a folder of parts is put in its path box with the keyboard on Repair;
    // any other start-up file name leaves the frame without a page. False when the select page cannot
    // be created.
    bool create();

    // A step command (120, 368, 374, 375), handled at once: the current page is retired (hidden, inert)
    // and deleted once control is back in the event loop, so the page that sent the command may return
    // through its own handlers safely but must not touch the frame's state afterwards; the new page is
    // created and shown before this returns. Other commands and steps without a registered page are
    // ignored. UI thread only (workers go through their page).
    void sendCommand(int command);

    CWizardPage* currentPage() const { return m_pPage; }

    // The folder index of the table the repair worker made for the preview step, handed over with that
    // step's command and taken by the preview page (empty when none was made).
    void setPreviewIndex(std::shared_ptr<const PreviewIndex> index) { m_previewIndex = std::move(index); }
    std::shared_ptr<const PreviewIndex> takePreviewIndex() { return std::move(m_previewIndex); }
    // The repair the steps share: made by the select page when Repair is pressed, run by the repair
    // page, listed by the preview page and written by the save page, each of which keeps its own
    // reference from its construction. Empty until the first Repair.
    void setRepairSession(std::shared_ptr<RepairSession> session) { m_repairSession = std::move(session); }
    const std::shared_ptr<RepairSession>& repairSession() const { return m_repairSession; }
    const QString& startupFileName() const { return m_strStartupFileName; }

    // Shows the Tips dialog with the current tip, replacing one that is open.
    void showTips();
    CTipsDlg* tipsDialog() const { return m_pTips; }

    // The frame style of every page: minimisable, never maximised or resized.
    void fixWindowStyle();
    // Puts the frame back to its fixed size if something resized it.
    void enforceFixedSize();

signals:
    // A step's page has been created and shown (or kept without a window when its creation failed).
    void pageShown(int command);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPage(int command);
    void destroyTips();

    QString m_strStartupFileName;
    CWizardPage* m_pPage = nullptr;
    CTipsDlg* m_pTips = nullptr;
    std::shared_ptr<const PreviewIndex> m_previewIndex;
    std::shared_ptr<RepairSession> m_repairSession;
};
