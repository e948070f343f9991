#pragma once
// The last step: the user chooses a destination folder and presses Save; the save run then writes the
// repaired archive while the page shows the save animation, a progress bar (a child of the frame) and
// Cancel. Back returns to the select step while no save runs. UI thread only.

#include "rebuild/save_run.h"
#include "shell/page_host.h"
#include "shell/main_frame.h"
#include "shell/page_layout.h"

#include <QBasicTimer>
#include <QPointer>
#include <QProgressBar>
#include <QString>

class CAnimateCtrl;
class CXCmdBtn;
class QLineEdit;

namespace SavePageId {
inline constexpr int kBrowse = 367;
inline constexpr int kSave = 373;
inline constexpr int kDestinationBox = 376;
} // namespace SavePageId

class CSavePage : public CWizardPage, private CRunHostPage, private SavePageView {
    Q_OBJECT
public:
    // Takes the frame's repair session, the one the preview page listed.
    explicit CSavePage(CMainFrame& frame);
    ~CSavePage() override;

    bool create() override;
    // Every caption and the header (the saving header while saving) in the new language.
    void refreshTexts() override;
    void retire() override;
    bool workerRunning() const override { return m_run && m_run->workerRegistered(); }

    // Replaces the platform's free-space query and folder opening of the next save (tests).
    void setSaveRunOptions(SaveRunOptions options) { m_options = std::move(options); }

    const SaveRunPtr& run() const { return m_run; }
    bool saving() const { return m_bSaving; }
    QProgressBar* progressBar() const { return m_pProgress; }
    CAnimateCtrl* animation() const { return m_pAnimation; }
    QLineEdit* destinationBox() const { return m_pDestination; }

protected:
    void onPageCommand(int commandId) override;
    QString headerText() const override { return m_strHeader; }
    void timerEvent(QTimerEvent* event) override;

private:
    void chooseDestination();

    // CRunHostPage
    void stopRunAnimation() override;
    void playRunAnimation() override;
    MessageAnswer showRunMessage(const MessageSpec& message) override;
    void sendRunCommand(int command) override;

    // SavePageView
    std::string destinationText() override;
    void clearDestination() override;
    void startProgressTimer() override;
    void enterSavingState() override;
    void showSavingCaption() override;
    void showProgressControls() override;

    CXCmdBtn* m_pBack = nullptr;
    CXCmdBtn* m_pSave = nullptr;
    CXCmdBtn* m_pCancel = nullptr;
    CXCmdBtn* m_pBrowse = nullptr;
    CAnimateCtrl* m_pAnimation = nullptr;
    QLineEdit* m_pDestination = nullptr;
    QPointer<QProgressBar> m_pProgress;  // the frame's child: deleted by this page
    CPageRunHost* m_pHost = nullptr;
    QBasicTimer m_timer;
    QString m_strHeader;
    SaveRunOptions m_options;
    RepairSessionPtr m_session;
    SaveRunPtr m_run;
    bool m_bSaving = false;
};
