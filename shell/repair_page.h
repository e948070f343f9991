#pragma once
// The repair step: exists only while the archive is scanned. Its creation starts the repair run; it
// shows the repair animation and a progress bar (a child of the frame) fed by a 50 ms timer, and offers
// Cancel, which holds the worker while it asks. The run replaces the page by the preview or the select
// page; Back is shown but never usable. UI thread only.

#include "scan/repair_run.h"
#include "shell/page_host.h"
#include "shell/main_frame.h"
#include "shell/page_layout.h"

#include <QBasicTimer>
#include <QPointer>
#include <QProgressBar>
#include <QString>

class CAnimateCtrl;
class CXCmdBtn;


class CRepairPage : public CWizardPage, private CRunHostPage {
    Q_OBJECT
public:
    // Takes the frame's repair session, the one the select page prepared.
    explicit CRepairPage(CMainFrame& frame);
    ~CRepairPage() override;

    // Builds the controls, then starts the repair run and the timer. False when a control cannot be
    // made (no run is started then).
    bool create() override;
    // Every caption and the header in the new language.
    void refreshTexts() override;
    // Stops the timer and the run's access to the page, and takes the progress bar off the frame.
    void retire() override;
    bool workerRunning() const override { return m_run && m_run->workerRegistered(); }

    // The run this page started; null before creation or when no worker could be started.
    const RepairRunPtr& run() const { return m_run; }
    QProgressBar* progressBar() const { return m_pProgress; }
    CAnimateCtrl* animation() const { return m_pAnimation; }

protected:
    void onPageCommand(int commandId) override;
    QString headerText() const override { return m_strHeader; }
    void timerEvent(QTimerEvent* event) override;

private:
    void stopRunAnimation() override;
    void playRunAnimation() override;
    MessageAnswer showRunMessage(const MessageSpec& message) override;
    void sendRunCommand(int command) override;

    CXCmdBtn* m_pBack = nullptr;
    CXCmdBtn* m_pCancel = nullptr;
    CAnimateCtrl* m_pAnimation = nullptr;
    QPointer<QProgressBar> m_pProgress;  // the frame's child: deleted by this page
    CPageRunHost* m_pHost = nullptr;
    QBasicTimer m_timer;
    QString m_strHeader;
    RepairSessionPtr m_session;
    RepairRunPtr m_run;
};
