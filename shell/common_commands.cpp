#include "shell/common_commands.h"

#include "controls/menu_resource.h"
#include "controls/resource_ids.h"
#include "controls/resource_images.h"
#include "controls/xcmd_btn.h"
#include "platform/file.h"
#include "platform/program_folder.h"
#include "platform/shell_open.h"
#include "shell/about_dlg.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/menu_texts.h"
#include "shell/page_layout.h"
#include "shell/wizard_dialogs.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

QString currentTip;

namespace {

// The rotation uses the first five non-empty lines of the tips file.
constexpr int kTipLines = 5;
// The menu button's right edge and the caption widths per character that place the top-right buttons.
// The edge keeps 8 pixels from the window's right side, so that neither the caption nor the focus frame
// around the button touches it.
constexpr int kMenuRight = 874;
// What the menu button keeps free after its caption, when the caption is wider than the characters'
// count allows for (a wider substituted face).
constexpr int kCaptionSpare = 3;
constexpr int kMenuCharWidth = 8;
constexpr int kMenuIconWidth = 16;
constexpr int kFaqCharWidth = 10;
constexpr int kFaqIconWidth = 36;
constexpr int kFaqGap = 20;

// The help document of this platform: an HTML page beside the program takes the place of the
// compiled help file the Windows build opens.
constexpr char kHelpDocument[] = "docs/help.html";
// "nimbrel.exe" on Windows.
const std::string kUpdaterProgram = "nimbrel" + std::string(kProgramFileSuffix);

CXCmdBtn* makeButton(CWizardPage& page, int id, const QRect& rect, unsigned normal, unsigned hover,
                     unsigned pressed)
{
    auto* button = new CXCmdBtn(id, rect, &page);
    button->setObjectName(QStringLiteral("button_%1").arg(id));
    button->m_nImageNormal = normal;
    button->m_nImageHover = hover;
    button->m_nImagePressed = pressed;
    button->m_bResetViaParent = true;
    return button;
}

bool hasAllowedScheme(const std::string& target, bool& isUrl)
{
    // A scheme is two or more letters before ':' ("C:" style drive letters do not occur here, and a
    // one-letter scheme is no web address).
    isUrl = false;
    std::size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2)
        return true;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = target[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool later = c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
        if (!letter && !(i > 0 && later))
            return true;  // not a scheme: a path with a colon in it
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    isUrl = true;
    // Other schemes could hand the value to any handler the desktop has registered.
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file";
}

} // namespace

TopRightGeometry topRightGeometry(int menuCaptionLength, int faqCaptionLength)
{
    TopRightGeometry geometry;
    geometry.menuLeft = kMenuRight - kMenuCharWidth * menuCaptionLength - kMenuIconWidth;
    geometry.faqRight = geometry.menuLeft - kFaqGap;
    geometry.faqLeft = geometry.menuLeft - kFaqCharWidth * faqCaptionLength - kFaqIconWidth;
    return geometry;
}

TipChoice chooseTip(std::istream& tips, int index)
{
    TipChoice choice;
    std::string line;
    std::string last;
    int k = 0;
    bool matched = false;
    while (k < kTipLines && std::getline(tips, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        last = line;
        if (k == index) {
            matched = true;
            choice.nextIndex = index == kTipLines - 1 ? 0 : index + 1;
            break;
        }
        ++k;
    }
    if (matched || k == kTipLines)
        choice.tip = QString::fromStdString(last);
    return choice;
}

std::string tipsFileName(int languageIndex)
{
    if (languageIndex <= 0 || static_cast<std::size_t>(languageIndex) >= kLanguageNames.size())
        return "Tips.Txt";
    return "Tips." + std::string(kLanguageNames[static_cast<std::size_t>(languageIndex)]) + ".Txt";
}

std::vector<std::string> tipsFileCandidates()
{
    // The language's own tips before the English ones; the working folder before the program folder,
    // so that a program started elsewhere (without its launcher) still finds the tips beside it.
    std::vector<std::string> candidates;
    std::vector<std::string> names = {tipsFileName(currentLanguageIndex())};
    if (names.front() != tipsFileName(0))
        names.push_back(tipsFileName(0));
    for (const std::string& name : names) {
        candidates.push_back(name);
        if (!appPaths.programFolder.empty())
            candidates.push_back(joinPath(appPaths.programFolder, name));
    }
    return candidates;
}

namespace {

bool openTipsFile(std::ifstream& tips)
{
    for (const std::string& candidate : tipsFileCandidates()) {
        if (pathKind(candidate) != PathKind::File)
            continue;
        tips.open(candidate);
        if (tips)
            return true;
        tips.clear();
    }
    return false;
}

// The line of the tips file that currentTip shows (0..4), -1 when it shows none.
int currentTipLine = -1;

} // namespace

bool pickTip()
{
    std::string stored = readSetting("IDS_TIPS", 1000);
    int index = std::atoi(stored.c_str());
    std::ifstream tips;
    if (!openTipsFile(tips))
        return false;
    TipChoice choice = chooseTip(tips, index);
    if (choice.nextIndex >= 0)
        writeSetting("IDS_TIPS", std::to_string(choice.nextIndex));
    currentTip = choice.tip;
    // The fifth line stands in when the stored index matched no line.
    currentTipLine = choice.tip.isEmpty() ? -1 : (choice.nextIndex >= 0 ? index : kTipLines - 1);
    return true;
}

void reloadTipForLanguage()
{
    if (currentTipLine < 0)
        return;
    std::ifstream tips;
    if (!openTipsFile(tips))
        return;
    TipChoice same = chooseTip(tips, currentTipLine);
    if (!same.tip.isEmpty())
        currentTip = same.tip;
}

std::string webPageSetting(const char* key)
{
    std::string value = readSetting(key, 2000);
    if (!value.empty())
        return value;
    if (std::string_view(key) == kSettingFaqPage)
        return "docs/faq.html";
    return "docs/support.html";
}

std::string resolveOpenTarget(const std::string& target)
{
    bool isUrl = false;
    if (!hasAllowedScheme(target, isUrl))
        return {};
    if (isUrl || (!target.empty() && target.front() == '/'))
        return target;
    return joinPath(appPaths.programFolder, target);
}

const char* openFailureKey(int result)
{
    switch (result) {
    case kShellFileNotFound:
    case kShellPathNotFound:
        return "IDS_OPEN_MISSING";
    case kShellAccessDenied:
        return "IDS_OPEN_DENIED";
    case kShellNoAssociation:
        // The documents and pages are shown by a browser; no opener at all, or none for the page.
        return "IDS_OPEN_NO_BROWSER";
    default:
        return shellSucceeded(result) ? nullptr : "IDS_OPEN_FAILED";
    }
}

namespace {

void showOpenFailure(QWidget* owner, const char* textKey, const std::string& target, const char* titleKey,
                     std::size_t titleCapacity)
{
    wizardDialogs().showMessage(owner, shellText(textKey, 1000) + QLatin1Char('\n') + QString::fromStdString(target),
                                shellText(titleKey, titleCapacity), MessageIcon::Error);
}

} // namespace

int openExternal(QWidget* owner, const std::string& target, const char* titleKey, std::size_t titleCapacity)
{
    std::string resolved = resolveOpenTarget(target);
    if (resolved.empty()) {
        showOpenFailure(owner, "IDS_OPEN_REFUSED", target, titleKey, titleCapacity);
        return kShellAssociationIncomplete;
    }
    // An opener that answers only after the wait still gets its failure told, on the UI thread, to the
    // window that asked while it exists.
    QPointer<QWidget> asker(owner);
    std::string title(titleKey);
    auto late = [asker, resolved, title, titleCapacity](int result) {
        QMetaObject::invokeMethod(qApp, [asker, resolved, title, titleCapacity, result] {
            if (const char* key = openFailureKey(result))
                showOpenFailure(asker.data(), key, resolved, title.c_str(), titleCapacity);
        }, Qt::QueuedConnection);
    };
    int result = shellOpen(resolved, appPaths.programFolder, late);
    if (const char* key = openFailureKey(result))
        showOpenFailure(owner, key, resolved, titleKey, titleCapacity);
    return result;
}

bool CommonCommands::createTipsButton()
{
    m_pTips = makeButton(m_page, kIdTipsButton, edgeRect(506, 480, 850, 496), ResourceId::kPngTips,
                         ResourceId::kPngTips, ResourceId::kPngTips);
    m_pTips->m_bSticky = true;
    if (!pickTip())
        m_pTips->hide();
    m_pTips->SetCaption(shellText("IDS_TIPS", 1000));
    m_pTips->SetDetail(currentTip);
    return true;
}

bool CommonCommands::createLogo()
{
    m_pLogo = makeButton(m_page, kIdLogo, edgeRect(5, 5, 98, 26), ResourceId::kPngLogo, ResourceId::kPngLogo,
                         ResourceId::kPngLogo);
    m_pLogo->m_bSticky = true;
    m_pLogo->setEnabled(false);
    return true;
}

bool CommonCommands::createMenuAndFaq(int faqLeftShift, int faqRightShift)
{
    QString menuCaption = shellText("IDS_RHELP", 1000);
    QString faqCaption = shellText("IDS_FAQ", 1000);
    TopRightGeometry geometry = topRightGeometry(static_cast<int>(menuCaption.size()), static_cast<int>(faqCaption.size()));
    m_pMenu = makeButton(m_page, kIdMenuButton, edgeRect(geometry.menuLeft, 5, kMenuRight, 21),
                         ResourceId::kPngMenuNormal, ResourceId::kPngMenuHover, ResourceId::kPngMenuPressed);
    m_pMenu->SetCaption(menuCaption);
    // The caption as this system's face draws it: the button grows to the left (and the FAQ button
    // moves with it) rather than letting the caption run to the window's edge.
    const int missing = m_pMenu->textRight() + kCaptionSpare - m_pMenu->width();
    if (missing > 0) {
        geometry.menuLeft -= missing;
        geometry.faqLeft -= missing;
        geometry.faqRight -= missing;
        m_pMenu->setGeometry(edgeRect(geometry.menuLeft, 5, kMenuRight, 21));
    }
    m_pFaq = makeButton(m_page, kIdFaqButton,
                        edgeRect(geometry.faqLeft + faqLeftShift, 5, geometry.faqRight + faqRightShift, 21),
                        ResourceId::kPngFaq, ResourceId::kPngFaq, ResourceId::kPngFaq);
    m_pFaq->SetCaption(faqCaption);
    return true;
}

bool CommonCommands::createSocialButton()
{
    m_pSocial = makeButton(m_page, kIdSocialButton, edgeRect(10, 480, 26, 496), ResourceId::kPngSocial,
                           ResourceId::kPngSocial, ResourceId::kPngSocial);
    m_pSocial->m_bSticky = true;
    return true;
}

void CommonCommands::refreshTexts()
{
    if (m_pMenu)
        m_pMenu->SetCaption(shellText("IDS_RHELP", 1000));
    if (m_pFaq)
        m_pFaq->SetCaption(shellText("IDS_FAQ", 1000));
    if (m_pTips) {
        m_pTips->SetCaption(shellText("IDS_TIPS", 1000));
        m_pTips->SetDetail(currentTip);
    }
}

bool CommonCommands::handleCommand(int commandId)
{
    switch (commandId) {
    case kIdMenuButton:
        showMainMenu();
        return true;
    case MenuCommand::kHelp:
        openHelp();
        return true;
    case MenuCommand::kSupport:
        openWebPage(kSettingSupportPage);
        return true;
    case MenuCommand::kUpdate:
        startUpdater();
        return true;
    case MenuCommand::kAbout:
        showAbout();
        return true;
    case kIdFaqButton:
        openWebPage(kSettingFaqPage);
        return true;
    case kIdSocialButton:
        openWebPage(kSettingSocialPage);
        return true;
    case kIdTipsButton:
        m_page.frame().showTips();
        return true;
    default:
        return false;
    }
}

void CommonCommands::showMainMenu()
{
    std::unique_ptr<QMenu> menu(loadMenuResource(ResourceId::kMenuMain, &m_page));
    if (!menu)
        return;
    const struct {
        int command;
        unsigned bitmap;
    } items[] = {
        {MenuCommand::kHelp, ResourceId::kBmpMenuHelp},
        {MenuCommand::kSupport, ResourceId::kBmpMenuSupport},
        {MenuCommand::kUpdate, ResourceId::kBmpMenuUpdate},
        {MenuCommand::kAbout, ResourceId::kBmpMenuAbout},
    };
    for (const auto& item : items)
        if (QAction* action = findMenuCommand(menu.get(), item.command))
            action->setIcon(QIcon(loadBitmapResource(item.bitmap)));
    // The language items, with their marks, come with the texts.
    localiseMenu(menu.get());
    QPoint anchor = m_pMenu ? m_pMenu->mapToGlobal(QPoint(0, m_pMenu->height())) : m_page.mapToGlobal(QPoint());
    QAction* chosen = wizardDialogs().popupMenu(menu.get(), anchor, false);
    int command = chosen ? menuCommandOf(chosen) : 0;
    menu.reset();
    if (command != 0)
        m_page.onCommand(command);
}

void CommonCommands::openHelp()
{
    openExternal(&m_page, kHelpDocument, "IDS_RUNNING3", 1000);
}

void CommonCommands::startUpdater()
{
    const std::string updater = joinPath(appPaths.programFolder, kUpdaterProgram);
    int result = startProgram(updater, {"/NoUpdateSelf"}, appPaths.programFolder);
    if (result == kShellFileNotFound || result == kShellPathNotFound) {
        // No updater ships on this platform: one plain sentence, no error code.
        wizardDialogs().showMessage(&m_page, shellText("IDS_NO_UPDATER", 1000), shellText("IDS_RUNNING3", 1000),
                                    MessageIcon::Information);
        return;
    }
    if (const char* key = openFailureKey(result))
        showOpenFailure(&m_page, key, updater, "IDS_RUNNING3", 1000);
}

void CommonCommands::showAbout()
{
    CAboutDlg about(&m_page);
    about.exec();
}

void CommonCommands::openWebPage(const char* settingKey)
{
    openExternal(&m_page, webPageSetting(settingKey), "IDS_RUNNING3", 1000);
}
