#include "shell/save_page.h"

#include "controls/animate_ctrl.h"
#include "controls/resource_ids.h"
#include "controls/xcmd_btn.h"
#include "platform/file.h"
#include "rebuild/output_files.h"
#include "shell/app_paths.h"
#include "shell/file_manager.h"
#include "shell/main_frame.h"
#include "shell/wizard_dialogs.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QTimerEvent>

namespace {

CXCmdBtn* makeButton(int id, const QRect& rect, unsigned normal, unsigned hover, unsigned pressed, QWidget* page)
{
    auto* button = new CXCmdBtn(id, rect, page);
    button->m_nImageNormal = normal;
    button->m_nImageHover = hover;
    button->m_nImagePressed = pressed;
    button->m_bResetViaParent = true;
    return button;
}

// A temporary file of central records that a writer left behind (it deletes its own on every path,
// so this only matters after a crash of the writer's clean-up): ours by its "$tp" name, never a link.
void removeLeftTemporaryFile(SaveJob& job)
{
    const std::string path = job.tempPath;
    if (path.empty())
        return;
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.compare(0, kTempFilePrefix.size(), kTempFilePrefix) == 0 && pathKind(path) == PathKind::File)
        removeFile(path);
    job.tempPath.clear();
}

} // namespace

CSavePage::CSavePage(CMainFrame& frame) : CWizardPage(frame, kPageIdSave), m_session(frame.repairSession()) {}

CSavePage::~CSavePage()
{
    m_timer.stop();
    // The worker has sent its last command before the frame replaces this page, so its files are closed;
    // what is left of the run on disk goes with the page.
    if (m_run && m_run->ended())
        removeLeftTemporaryFile(m_run->job());
    if (m_pHost)
        m_pHost->deleteWhenEnded([run = m_run] { return !run || run->ended(); });
    delete m_pProgress.data();
}

bool CSavePage::create()
{
    m_pBack = makeButton(RunPageId::kBack, edgeRect(13, 40, 45, 72), ResourceId::kPngBackNormal, ResourceId::kPngBackHover,
        ResourceId::kPngBackPressed, this);
    m_pBack->m_bSticky = true;

    m_strHeader = shellText("IDS_SAVETEXT1", 1000);

    m_pSave = makeButton(SavePageId::kSave, edgeRect(255, 280, 638, 379), ResourceId::kPngSaveNormal,
        ResourceId::kPngSaveHover, ResourceId::kPngSavePressed, this);
    m_pSave->SetCaption(shellText("IDS_SAVE", 1000));

    m_pAnimation = new CAnimateCtrl(RunPageId::kAnimation, edgeRect(70, 150, 800, 290), this);
    if (!m_pAnimation->open(ResourceId::kAnimSave))
        return false;
    m_pAnimation->play(0, -1, -1);
    m_pAnimation->hide();

    m_pProgress = createRunProgressBar(&frame());
    m_pProgress->hide();

    m_pCancel = makeButton(RunPageId::kCancel, edgeRect(660, 312, 764, 338), ResourceId::kPngButtonNormal,
        ResourceId::kPngButtonHover, ResourceId::kPngButtonPressed, this);
    m_pCancel->SetCaption(shellText("IDS_CANCEL", 1000));
    m_pCancel->hide();

    if (!common().createTipsButton() || !common().createLogo() || !common().createMenuAndFaq(3, 0)
        || !common().createSocialButton())
        return false;

    m_pDestination = new QLineEdit(this);
    m_pDestination->setObjectName(QStringLiteral("edit_%1").arg(SavePageId::kDestinationBox));
    m_pDestination->setGeometry(edgeRect(108, 200, 658, 226));
    m_pDestination->setFont(pageFont());
    m_pDestination->setReadOnly(true);
    m_pDestination->show();

    m_pBrowse = makeButton(SavePageId::kBrowse, edgeRect(670, 200, 774, 226), ResourceId::kPngButtonNormal,
        ResourceId::kPngButtonHover, ResourceId::kPngButtonPressed, this);
    m_pBrowse->SetCaption(shellText("IDS_BROWSE", 1000));

    fixFrameStyle();
    m_pHost = new CPageRunHost(*this, languageCatalog());
    return true;
}

void CSavePage::refreshTexts()
{
    // Every text follows the switch, also while saving: the header, Cancel and Browse too.
    common().refreshTexts();
    m_strHeader = shellText(m_bSaving ? "IDS_SAVEFILE" : "IDS_SAVETEXT1", 1000);
    if (m_pSave)
        m_pSave->SetCaption(shellText("IDS_SAVE", 1000));
    if (m_pCancel)
        m_pCancel->SetCaption(shellText("IDS_CANCEL", 1000));
    if (m_pBrowse)
        m_pBrowse->SetCaption(shellText("IDS_BROWSE", 1000));
    update();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->update();
}

void CSavePage::retire()
{
    m_timer.stop();
    if (m_pHost)
        m_pHost->detachPage();
    if (m_pProgress)
        m_pProgress->hide();
    CWizardPage::retire();
}

void CSavePage::onPageCommand(int commandId)
{
    switch (commandId) {
    case RunPageId::kBack:
        // Back is disabled while saving; the command could only come from elsewhere then.
        if (!m_bSaving)
            frame().sendCommand(kCommandSelectStep);
        break;
    case SavePageId::kBrowse:
        if (!m_bSaving)
            chooseDestination();
        break;
    case SavePageId::kSave:
        if (!m_bSaving && m_session) {
            SaveRunOptions options = m_options;
            if (!options.showSavedArchive)
                options.showSavedArchive = showInFileManager;
            m_run = startSaveRun(*m_pHost, *this, m_session, options);
        }
        break;
    case RunPageId::kCancel:
        if (m_run)
            abortSaveRun(*m_run);
        break;
    default:
        break;
    }
}

void CSavePage::chooseDestination()
{
    const QString folder = wizardDialogs().chooseFolder(this, shellText("IDS_SELECT_FOLDER_TO_SAVE", 1000),
                                                        chooserStartFolder(ChooserPurpose::Destination));
    if (retired())
        return;
    rememberChooserChoice(ChooserPurpose::Destination, folder);
    if (folder.isEmpty()) {
        // The empty box is what Save looks at.
        m_pDestination->clear();
        return;
    }
    m_pDestination->setText(folder);
}

void CSavePage::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId()) {
        CWizardPage::timerEvent(event);
        return;
    }
    if (!m_run)
        return;
    if (std::optional<std::uint32_t> percent = showSaveProgress(*m_run))
        setRunProgress(m_pProgress, *percent);
}

void CSavePage::stopRunAnimation()
{
    if (m_pAnimation)
        m_pAnimation->stop();
}

void CSavePage::playRunAnimation()
{
    if (m_pAnimation)
        m_pAnimation->play(0, -1, -1);
}

MessageAnswer CSavePage::showRunMessage(const MessageSpec& message)
{
    return showRunMessageFor(this, &frame(), message);
}

void CSavePage::sendRunCommand(int command)
{
    frame().sendCommand(command);
}

std::string CSavePage::destinationText()
{
    return m_pDestination->text().toStdString();
}

void CSavePage::clearDestination()
{
    m_pDestination->clear();
}

void CSavePage::startProgressTimer()
{
    m_timer.start(kProgressTimerMs, this);
}

void CSavePage::enterSavingState()
{
    m_bSaving = true;
    m_pSave->hide();
    m_pDestination->hide();
    m_pBrowse->hide();
    m_pBack->m_nImageNormal = ResourceId::kPngBackDisabled;
    m_pBack->m_nImageHover = ResourceId::kPngBackDisabled;
    m_pBack->setEnabled(false);
    m_pBack->update();
}

void CSavePage::showSavingCaption()
{
    m_strHeader = shellText("IDS_SAVEFILE", 1000);
    // The whole header band: a longer choosing text (German, French) runs past x = 500 and would
    // otherwise stay half visible behind the saving text.
    update(edgeRect(60, 75, 824, 110));
}

void CSavePage::showProgressControls()
{
    m_pAnimation->show();
    m_pCancel->show();
    m_pProgress->show();
    // Save had the keyboard and is hidden now: the page's command while saving is Cancel.
    m_pCancel->setFocus(Qt::OtherFocusReason);
}
