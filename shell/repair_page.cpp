#include "shell/repair_page.h"

#include "controls/animate_ctrl.h"
#include "controls/resource_ids.h"
#include "controls/xcmd_btn.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "salvage/salvage_plan.h"
#include "shell/preview_rows.h"

#include <QProgressBar>
#include <QTimer>
#include <QTimerEvent>

CRepairPage::CRepairPage(CMainFrame& frame) : CWizardPage(frame, kPageIdRepair), m_session(frame.repairSession()) {}

CRepairPage::~CRepairPage()
{
    m_timer.stop();
    if (m_pHost)
        m_pHost->deleteWhenEnded([run = m_run] { return !run || run->ended(); });
    delete m_pProgress.data();
}

bool CRepairPage::create()
{
    m_pBack = new CXCmdBtn(RunPageId::kBack, edgeRect(13, 40, 45, 72), this);
    m_pBack->m_nImageNormal = ResourceId::kPngBackDisabled;
    m_pBack->m_nImageHover = ResourceId::kPngBackHover;
    m_pBack->m_nImagePressed = ResourceId::kPngBackPressed;
    m_pBack->m_bResetViaParent = true;
    m_pBack->m_bSticky = true;
    m_pBack->setEnabled(false);

    m_strHeader = shellText("IDS_REPAIRING", 1000);

    m_pProgress = createRunProgressBar(&frame());
    m_pProgress->show();

    m_pAnimation = new CAnimateCtrl(RunPageId::kAnimation, edgeRect(70, 150, 800, 290), this);
    if (!m_pAnimation->open(ResourceId::kAnimRepair))
        return false;
    m_pAnimation->play(0, -1, -1);

    m_pCancel = new CXCmdBtn(RunPageId::kCancel, edgeRect(660, 312, 764, 338), this);
    m_pCancel->m_nImageNormal = ResourceId::kPngButtonNormal;
    m_pCancel->m_nImageHover = ResourceId::kPngButtonHover;
    m_pCancel->m_nImagePressed = ResourceId::kPngButtonPressed;
    m_pCancel->m_bResetViaParent = true;
    m_pCancel->SetCaption(shellText("IDS_CANCEL", 1000));

    if (!common().createTipsButton() || !common().createLogo() || !common().createMenuAndFaq(0, 0)
        || !common().createSocialButton())
        return false;
    fixFrameStyle();

    m_pHost = new CPageRunHost(*this, languageCatalog());
    // The table is final when the worker sends the preview step: sorting it into folders there keeps
    // the work that grows with the archive off the UI thread.
    m_pHost->setCommandPreparation([frame = &frame(), session = m_session](int command) -> std::function<void()> {
        if (command != kCommandPreviewStep || !session)
            return {};
        auto index = std::make_shared<const PreviewIndex>(entriesToShow(*session));
        return [frame, index] { frame->setPreviewIndex(index); };
    });
    m_timer.start(kProgressTimerMs, this);
    // Salvage of damaged entries after the scan, on the same worker, under the same bar and Cancel.
    if (m_session) {
        if (!m_session->salvage)
            m_session->salvage = std::make_shared<SalvagePlan>();
        m_run = startRepairRun(*m_pHost, m_session, runSalvageStage);
    }
    if (!m_run) {
        // No session to run or no worker could be started: nothing will ever replace this page, so go
        // back to the select step as a failed run would (once the frame has finished creating this page).
        m_timer.stop();
        QTimer::singleShot(0, this, [this] {
            if (!retired())
                frame().sendCommand(kCommandSelectStep);
        });
    }
    return true;
}

void CRepairPage::refreshTexts()
{
    // Every text follows the switch, the header and Cancel included: a page half in the old language
    // leaves the user reading both.
    common().refreshTexts();
    m_strHeader = shellText("IDS_REPAIRING", 1000);
    if (m_pCancel)
        m_pCancel->SetCaption(shellText("IDS_CANCEL", 1000));
    update();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->update();
}

void CRepairPage::retire()
{
    m_timer.stop();
    if (m_pHost)
        m_pHost->detachPage();
    if (m_pProgress)
        m_pProgress->hide();
    CWizardPage::retire();
}

void CRepairPage::onPageCommand(int commandId)
{
    // Back is disabled for the whole scan; should the command come anyway it stops the scan the only
    // safe way, by asking like Cancel, instead of leaving the worker running without its page.
    if ((commandId == RunPageId::kCancel || commandId == RunPageId::kBack) && m_run)
        onCancelRepair(*m_run);
}

void CRepairPage::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId()) {
        CWizardPage::timerEvent(event);
        return;
    }
    if (!m_run)
        return;
    if (std::optional<std::uint32_t> percent = onRepairTimer(*m_run))
        setRunProgress(m_pProgress, *percent);
}

void CRepairPage::stopRunAnimation()
{
    if (m_pAnimation)
        m_pAnimation->stop();
}

void CRepairPage::playRunAnimation()
{
    if (m_pAnimation)
        m_pAnimation->play(0, -1, -1);
}

MessageAnswer CRepairPage::showRunMessage(const MessageSpec& message)
{
    return showRunMessageFor(this, &frame(), message);
}

void CRepairPage::sendRunCommand(int command)
{
    frame().sendCommand(command);
}
