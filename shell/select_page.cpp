/*
 * Turns a chosen file or folder into a repair session. The Browse menu, a drop and a start
 * argument all leave the same two things behind, the path text and m_bPartsFolderMode, and Repair
 * reads just that pair. The menu's choice goes back in through onCommand, while onPageCommand does
 * the work behind each command. prepareRepair judges the source: its session goes to the frame, or
 * its refusal is shown and the path cleared. create must succeed before the other methods run,
 * because they use its widgets unchecked.
 */
#include "shell/select_page.h"

#include "controls/menu_resource.h"
#include "controls/resource_ids.h"
#include "controls/resource_images.h"
#include "controls/xcmd_btn.h"
#include "run/run_host.h"
#include "scan/repair_session.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/menu_texts.h"
#include "shell/wizard_dialogs.h"

#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <memory>

namespace {

// The page is the Qt parent and so deletes the button. The object name carries the command number:
// id 367 gives "button_367".
CXCmdBtn* makePageButton(QWidget* page, int id, const QRect& rect, unsigned normal, unsigned hover, unsigned pressed)
{
    auto* button = new CXCmdBtn(id, rect, page);
    button->setObjectName(QStringLiteral("button_%1").arg(id));
    button->m_nImageNormal = normal;
    button->m_nImageHover = hover;
    button->m_nImagePressed = pressed;
    button->m_bResetViaParent = true;
    return button;
}

} // namespace

QString archiveFileFilter()
{
    QString description = shellText("IDS_ZIP_FILES", 1000);
    // A language file without this text still gets a usable filter, since qtNameFilter drops
    // entries that have no description.
    if (description.isEmpty())
        description = QStringLiteral("Zip File");
    return description + QStringLiteral(" (*.zip, *.zipx) | *.zip; *.zipx||");
}

CBaseWndStep::CBaseWndStep(CMainFrame& frame) : CWizardPage(frame, kPageIdSelect) {}

CBaseWndStep::~CBaseWndStep() = default;

bool CBaseWndStep::create()
{
    // A new repair starts from nothing: the session of the last one goes.
    frame().setRepairSession(nullptr);
    // The first control that fails ends create, so the path box and both page buttons do not exist
    // yet when this returns false.
    if (!common().createTipsButton() || !common().createLogo() || !common().createMenuAndFaq(2, 2))
        return false;
    m_strHeader = shellText("IDS_CTEXT1", 1000);
    m_pBrowse = makePageButton(this, kIdBrowse, edgeRect(670, 200, 774, 226), ResourceId::kPngButtonNormal,
                               ResourceId::kPngButtonHover, ResourceId::kPngButtonPressed);
    m_pBrowse->SetCaption(shellText("IDS_BROWSE", 1000));
    m_pRepair = makePageButton(this, kIdRepair, edgeRect(255, 280, 638, 379), ResourceId::kPngRepairNormal,
                               ResourceId::kPngRepairHover, ResourceId::kPngRepairPressed);
    m_pRepair->SetCaption(shellText("IDS_REPAIR", 1000));
    if (!common().createSocialButton())
        return false;
    m_pPath = new QLineEdit(this);
    m_pPath->setObjectName(QStringLiteral("pathBox"));
    m_pPath->setGeometry(edgeRect(108, 200, 658, 226));
    m_pPath->setFont(pageFont());
    // Read-only, so typing cannot separate the path from m_bPartsFolderMode, which says how it is
    // to be read.
    m_pPath->setReadOnly(true);
    fixFrameStyle();
    return true;
}

void CBaseWndStep::refreshTexts()
{
    common().refreshTexts();
    m_pBrowse->SetCaption(shellText("IDS_BROWSE", 1000));
    m_pRepair->SetCaption(shellText("IDS_REPAIR", 1000));
    m_strHeader = shellText("IDS_CTEXT1", 1000);
    update();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->update();
}

void CBaseWndStep::onPageCommand(int commandId)
{
    switch (commandId) {
    case kIdBrowse:
        showBrowseMenu();
        break;
    case MenuCommand::kBrowseFile:
        chooseFile();
        break;
    case MenuCommand::kBrowseFolder:
        chooseFolder();
        break;
    case kIdRepair:
        validateSourceAndStart();
        break;
    default:
        break;
    }
}

void CBaseWndStep::showBrowseMenu()
{
    std::unique_ptr<QMenu> menu(loadMenuResource(ResourceId::kMenuBrowse, this));
    if (!menu)
        return;
    if (QAction* folder = findMenuCommand(menu.get(), MenuCommand::kBrowseFolder))
        folder->setIcon(QIcon(loadBitmapResource(ResourceId::kBmpFolder)));
    if (QAction* file = findMenuCommand(menu.get(), MenuCommand::kBrowseFile))
        file->setIcon(QIcon(loadBitmapResource(ResourceId::kBmpFile)));
    localiseMenu(menu.get());
    // The anchor is the button's lower left corner, and the popup is centred on it: a menu 120
    // wide starts 60 to the left of the button's edge.
    QPoint anchor = m_pBrowse->mapToGlobal(QPoint(0, m_pBrowse->height()));
    QAction* chosen = wizardDialogs().popupMenu(menu.get(), anchor, true);
    int command = chosen ? menuCommandOf(chosen) : 0;
    // The action belongs to the menu and dies with it, so its number is taken out first. The menu
    // is then gone before the command opens a chooser.
    menu.reset();
    if (command != 0)
        onCommand(command);
}

void CBaseWndStep::chooseFile()
{
    // The mode changes before the chooser opens and stays changed on cancel. The empty result then
    // clears the path box, so an earlier choice is dropped, but the remembered folder is kept.
    m_bPartsFolderMode = false;
    QString file = wizardDialogs().chooseFile(this, archiveFileFilter(),
                                              chooserStartFolder(ChooserPurpose::ArchiveFile));
    rememberChooserChoice(ChooserPurpose::ArchiveFile, file);
    m_pPath->setText(file);
}

void CBaseWndStep::chooseFolder()
{
    m_bPartsFolderMode = true;
    QString folder = wizardDialogs().chooseFolder(this, shellText("IDS_SELECT_PARTS_FOLDER", 1000),
                                                  chooserStartFolder(ChooserPurpose::PartsFolder));
    rememberChooserChoice(ChooserPurpose::PartsFolder, folder);
    m_pPath->setText(folder);
}

void CBaseWndStep::takeSource(const QString& path, bool partsFolder)
{
    // Nothing is checked here; the path is judged when Repair is pressed.
    m_bPartsFolderMode = partsFolder;
    m_pPath->setText(path);
}

void CBaseWndStep::presetSource(const QString& path, bool partsFolder)
{
    takeSource(path, partsFolder);
    m_pRepair->setFocus(Qt::OtherFocusReason);
}

void CBaseWndStep::refuse(const char* textKey, std::size_t textCapacity)
{
    wizardDialogs().showMessage(this, shellText(textKey, textCapacity), shellText("IDS_INFORMATION", 200),
                                MessageIcon::Information);
    m_pPath->clear();
}

void CBaseWndStep::validateSourceAndStart()
{
    RepairPreparation preparation = prepareRepair(m_pPath->text().toStdString(), m_bPartsFolderMode);
    if (!preparation.session) {
        const std::string key(preparation.refusalKey);
        // The capacity goes with the text: IDS_WORD5 is read with 200, the other refusals with
        // 1000.
        refuse(key.c_str(), key == "IDS_WORD5" ? 200 : 1000);
        return;
    }
    // The session must be in the frame before the command goes out, because the next step works on
    // it.
    frame().setRepairSession(std::move(preparation.session));
    // This page is retired when the frame returns; nothing of it is touched afterwards.
    frame().sendCommand(kCommandRepairStep);
}
