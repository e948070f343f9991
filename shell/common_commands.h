#pragma once
// The controls every wizard page carries around its content box (logo, menu button, FAQ, tips and
// social-page buttons) and the commands they and the main menu issue: help, support, update, About,
// the FAQ and social pages, the Tips dialog. Also the tip rotation run at every page creation and the
// opening of documents and web pages with the shell's error texts. UI thread only.

#include <QRect>
#include <QString>

#include <istream>
#include <string>
#include <vector>

class CWizardPage;
class CXCmdBtn;
class QWidget;

// Control and command ids of the common controls.
inline constexpr int kIdLogo = 365;
inline constexpr int kIdMenuButton = 108;
inline constexpr int kIdFaqButton = 348;
inline constexpr int kIdTipsButton = 343;
inline constexpr int kIdSocialButton = 350;

// The top-right buttons placed by the lengths of their captions (UTF-16 code units). The pages widen the
// menu button further to the left when its caption, as drawn, needs more room.
struct TopRightGeometry {
    int menuLeft = 0;   // the menu button spans menuLeft .. 874
    int faqLeft = 0;
    int faqRight = 0;
};
TopRightGeometry topRightGeometry(int menuCaptionLength, int faqCaptionLength);

// The tip chosen by the last page creation; shown by the tips buttons and the Tips dialog.
extern QString currentTip;

// One step of the tip rotation over the first five non-empty lines of `tips` for the stored `index`.
struct TipChoice {
    QString tip;         // the chosen line, the fifth line when none matched, empty when the file ended first
    int nextIndex = -1;  // the index to store (index + 1, 0 after 4); -1: store nothing
};
TipChoice chooseTip(std::istream& tips, int index);

// The tips file of a language: "Tips.Txt" for English (index 0), "Tips.<Name>.Txt" for the others.
std::string tipsFileName(int languageIndex);
// Where the tips are looked for, in order: the current language's file, then the English one, each in
// the working folder and then in the program folder.
std::vector<std::string> tipsFileCandidates();

// The tip rotation of a page creation: reads IDS_TIPS from the settings, opens the first tips file of
// tipsFileCandidates, sets currentTip and stores the next index. False when no tips file can be opened
// (currentTip then keeps its value and the page hides its tips button).
bool pickTip();
// After a language switch: currentTip becomes the same line of the new language's tips file; the
// stored index does not move.
void reloadTipForLanguage();

// Settings that name the FAQ, support and social pages. Their defaults are the documents beside the
// program; a value may be a web address (http, https, mailto or file) or a path, taken relative to the
// program folder.
inline constexpr char kSettingFaqPage[] = "FaqPage";
inline constexpr char kSettingSupportPage[] = "SupportPage";
inline constexpr char kSettingSocialPage[] = "SocialPage";
std::string webPageSetting(const char* key);

// The argument given to the desktop opener for a configured target: a URL of an allowed scheme as it
// is, an absolute path as it is, a relative path joined to the program folder. Empty for a URL of any
// other scheme (refused: it could start an arbitrary handler).
std::string resolveOpenTarget(const std::string& target);

// The message key that says what went wrong for a shell result: the page or document is missing
// (IDS_OPEN_MISSING), may not be read (IDS_OPEN_DENIED), no browser could show it (IDS_OPEN_NO_BROWSER),
// or the opener failed otherwise (IDS_OPEN_FAILED); null for success.
const char* openFailureKey(int result);

// Opens `target` (resolveOpenTarget). A failure shows its openFailureKey text with the target under it,
// the title `titleKey` and the error icon, owned by `owner`; a target of a refused scheme shows
// IDS_OPEN_REFUSED. An opener that fails only after shellOpen's wait is reported too, when it ends (on
// the UI thread, owned by `owner` while it exists). Returns the shell result.
int openExternal(QWidget* owner, const std::string& target, const char* titleKey, std::size_t titleCapacity);

class CommonCommands {
public:
    explicit CommonCommands(CWizardPage& page) : m_page(page) {}

    // The creation steps, in the order the pages call them. Each returns false when a control could
    // not be made. The FAQ rectangle is (faqLeft + leftShift, 5)-(faqRight + rightShift, 21).
    bool createTipsButton();
    bool createLogo();
    bool createMenuAndFaq(int faqLeftShift, int faqRightShift);
    bool createSocialButton();

    // Re-reads the captions of the menu, FAQ and tips buttons; positions stay.
    void refreshTexts();

    // Handles the common commands (108, 348, 343, 350 and the menu's 40011, 40012, 40013, 40050);
    // false for any other.
    bool handleCommand(int commandId);

    CXCmdBtn* tipsButton() const { return m_pTips; }
    CXCmdBtn* menuButton() const { return m_pMenu; }
    CXCmdBtn* faqButton() const { return m_pFaq; }

private:
    void showMainMenu();
    void openHelp();
    void startUpdater();
    void showAbout();
    void openWebPage(const char* settingKey);

    CWizardPage& m_page;
    CXCmdBtn* m_pTips = nullptr;
    CXCmdBtn* m_pLogo = nullptr;
    CXCmdBtn* m_pMenu = nullptr;
    CXCmdBtn* m_pFaq = nullptr;
    CXCmdBtn* m_pSocial = nullptr;
};
