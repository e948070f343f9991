// The common commands of every page: the tip rotation (in the file and across page creations), the
// tips button hidden when the program runs from another folder, the top-right geometry from caption
// lengths, the Tips dialog's placement, the targets the FAQ, help and About links open and the
// messages for failures, and the About dialog's texts and version.

#include "tests/shell/shell_test_support.h"

#include "controls/hyper_link.h"
#include "controls/xcmd_btn.h"
#include "platform/shell_open.h"
#include "run/run_host.h"
#include "shell/about_dlg.h"
#include "shell/app_paths.h"
#include "shell/common_commands.h"
#include "shell/main_frame.h"
#include "shell/page_layout.h"
#include "shell/tips_dlg.h"
#include "shell/wizard_pages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

namespace {

// Changes the working folder for one scope. The folder belongs to the whole process, so it must be
// put back even when a failed check returns early, which the destructor takes care of. Tips are
// looked up when a page is created, so the cases declare this object before their FrameWithPage.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& folder) : m_old(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~CurrentFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

// A frame showing the select page, with the real page registry.
struct FrameWithPage {
    FrameWithPage()
    {
        // The registry is global. It is emptied and refilled before create(), because creating the
        // frame already builds the first page from it.
        clearPageRegistry();
        registerWizardPages();
        frame.create();
    }
    // The body runs before the member frame is destroyed, so the registry is already empty while
    // the frame and its page go away.
    ~FrameWithPage() { clearPageRegistry(); }
    CXCmdBtn* button(int id) const
    {
        // Buttons are found by object name, and the result is null when the current page has no
        // such button. Ask again after a page change, since the pointer belongs to the page it was
        // found on.
        return frame.currentPage()->findChild<CXCmdBtn*>(QStringLiteral("button_%1").arg(id));
    }
    CMainFrame frame;
};

// Six lines, one more than the rotation uses, so that a sixth tip being shown would be noticed.
const QByteArray kFiveTips = "tip one\ntip two\ntip three\ntip four\ntip five\ntip six\n";

} // namespace

// The cases drive the real select page through its commands and read the results from its buttons,
// from settings.ini and from the messages that ScriptedWizardDialogs records. TestProgram comes
// first in a case, then the files and settings, then the dialogs, and the frame last, because
// creating the frame already picks a tip and lays out the buttons.
class CommonCommandsTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before each test function and each data row. currentTip is global and
    // would otherwise carry a tip over from the previous one.
    void init() { currentTip.clear(); }
    void chooseTipFollowsTheStoredIndex_data();
    void chooseTipFollowsTheStoredIndex();
    void pageCreationsRotateThroughFiveTips();
    void threeTipsAndIndexFourShowNothingAndKeepTheIndex();
    void tipsComeFromTheWorkingOrTheProgramFolder_data();
    void tipsComeFromTheWorkingOrTheProgramFolder();
    void topRightGeometryFollowsCaptionLengths();
    void tipsDialogPlacementByTipLength_data();
    void tipsDialogPlacementByTipLength();
    void openTargetsAreResolvedAgainstTheProgramFolder_data();
    void openTargetsAreResolvedAgainstTheProgramFolder();
    void faqOpensTheDocumentBesideTheProgram();
    void missingHelpShowsTheShellText();
    void refusedWebAddressShowsAMessageAndStartsNothing();
    void aboutDialogShowsBuildVersionAndLinks();
};

void CommonCommandsTest::chooseTipFollowsTheStoredIndex_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("next");
    QTest::newRow("first of five") << kFiveTips << 0 << "tip one" << 1;
    // Index 4 is the last of the rotation, so the next one is (4 + 1) % 5 = 0.
    QTest::newRow("fifth wraps to 0") << kFiveTips << 4 << "tip five" << 0;
    // Reading stops at the fifth tip, so an index that never matches ends there. A next index of
    // -1 stands for "store nothing".
    QTest::newRow("index past five shows the fifth") << kFiveTips << 5 << "tip five" << -1;
    QTest::newRow("negative index shows the fifth") << kFiveTips << -1 << "tip five" << -1;
    // The file ends after index 2, before index 4 is reached, so there is no tip at all, not the
    // last one read.
    QTest::newRow("three lines, index 4") << QByteArray("a\nb\nc\n") << 4 << QString() << -1;
    // Only lines with text are counted: a is 0, b is 1 and c is 2. The line holding just a
    // carriage return counts as empty too.
    QTest::newRow("empty lines use no index") << QByteArray("\n\na\n\n\nb\r\n\r\nc\n") << 2 << "c" << 3;
    QTest::newRow("windows line ends") << QByteArray("a\r\nb\r\n") << 1 << "b" << 2;
    QTest::newRow("empty file") << QByteArray() << 0 << QString() << -1;
    // The last tip counts without a line end. The next index is 2 although the file has no third
    // tip, as the choice is made without looking ahead.
    QTest::newRow("last line without line end") << QByteArray("a\nb") << 1 << "b" << 2;
}

void CommonCommandsTest::chooseTipFollowsTheStoredIndex()
{
    QFETCH(QByteArray, file);
    QFETCH(int, index);
    QFETCH(QString, tip);
    QFETCH(int, next);
    std::istringstream in(file.toStdString());
    TipChoice choice = chooseTip(in, index);
    QCOMPARE(choice.tip, tip);
    QCOMPARE(choice.nextIndex, next);
}

void CommonCommandsTest::pageCreationsRotateThroughFiveTips()
{
    TestProgram program;
    program.writeFile(QStringLiteral("Tips.Txt"), "\nfirst\n\nsecond\nthird\nfourth\n\nfifth\nsixth\n");
    CurrentFolder current(program.folder());
    ScriptedWizardDialogs dialogs;
    FrameWithPage shown;
    // Seven creations go once round the five tips and two steps further, so the wrap to the start
    // is covered and "sixth" must not appear.
    const QStringList expected = {"first", "second", "third", "fourth", "fifth", "first", "second"};
    for (int i = 0; i < expected.size(); ++i) {
        // The first page was already made by FrameWithPage. Sending the command there as well
        // would use up a tip and shift the whole list by one.
        if (i > 0)
            shown.frame.sendCommand(kCommandSelectStep);
        CXCmdBtn* tips = shown.button(kIdTipsButton);
        QVERIFY(tips);
        QVERIFY(!tips->isHidden());
        QCOMPARE(tips->m_strDetail, expected[i]);
        QCOMPARE(tips->m_strCaption, QStringLiteral("IDS_TIPS"));
        QCOMPARE(currentTip, expected[i]);
        // The index stored is the one for the next page: 1 after the first, 0 after the fifth (4 +
        // 1 = 5, 5 % 5 = 0) and 2 after the seventh.
        QCOMPARE(QString::fromStdString(readSetting("IDS_TIPS", 1000)), QString::number((i + 1) % 5));
    }
}

void CommonCommandsTest::threeTipsAndIndexFourShowNothingAndKeepTheIndex()
{
    TestProgram program;
    program.writeFile(QStringLiteral("Tips.Txt"), "one\ntwo\nthree\n");
    program.writeFile(QStringLiteral("settings.ini"), "[Zelmaro]\nIDS_TIPS=4\n");
    CurrentFolder current(program.folder());
    ScriptedWizardDialogs dialogs;
    FrameWithPage shown;
    // The index stays at 4, so later pages find nothing either. Several creations show that it is
    // neither advanced nor reset along the way.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            shown.frame.sendCommand(kCommandSelectStep);
        QCOMPARE(shown.button(kIdTipsButton)->m_strDetail, QString());
        QCOMPARE(program.readFile(QStringLiteral("settings.ini")), QByteArray("[Zelmaro]\nIDS_TIPS=4\n"));
    }
}

void CommonCommandsTest::tipsComeFromTheWorkingOrTheProgramFolder_data()
{
    // Files as "folder/name=first line"; the working folder is "work", the program folder "program".
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("tip");  // empty: the tips button is hidden
    QTest::newRow("the working folder's tips first")
        << QStringList{"work/Tips.Txt=working", "program/Tips.Txt=program"} << 0 << "working";
    QTest::newRow("the program folder's when the working folder has none")
        << QStringList{"program/Tips.Txt=program"} << 0 << "program";
    // The language outranks the folder: a German file in the program folder wins over an English
    // one in the working folder, although that folder is searched first within one language.
    QTest::newRow("German tips before English ones, wherever they are")
        << QStringList{"work/Tips.Txt=english", "program/Tips.German.Txt=deutsch"} << 2 << "deutsch";
    // The fallback goes straight to the English tips. The French file is there to show that
    // another language's tips are not taken.
    QTest::newRow("German without tips of its own: the English ones")
        << QStringList{"program/Tips.Txt=english", "program/Tips.French.Txt=francais"} << 2 << "english";
    QTest::newRow("no tips file anywhere: hidden") << QStringList{} << 0 << "";
}

void CommonCommandsTest::tipsComeFromTheWorkingOrTheProgramFolder()
{
    QFETCH(QStringList, files);
    QFETCH(int, language);
    QFETCH(QString, tip);
    TestProgram program;
    QTemporaryDir work;
    for (const QString& file : files) {
        // "work/Tips.Txt=working" splits at the equals sign into path and first line, and the path
        // splits at the slash into the folder "work" and the name "Tips.Txt".
        const QString path = file.section(u'=', 0, 0);
        const QString folder = path.section(u'/', 0, 0) == QLatin1String("work") ? work.path() : program.folder();
        QFile out(folder + u'/' + path.section(u'/', 1));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write((file.section(u'=', 1) + QStringLiteral("\nsecond\n")).toUtf8());
    }
    program.writeFile(QStringLiteral("settings.ini"), "[Zelmaro]\nIDS_LANGUAGE=" + QByteArray::number(language) + "\n");
    // The language was written after TestProgram was set up, so it has to be activated before the
    // frame looks for tips.
    program.activate();
    // Set by hand after init() has cleared it, to show that a page without a tips file leaves the
    // old tip alone instead of emptying it.
    currentTip = QStringLiteral("kept from an earlier page");
    CurrentFolder current(work.path());
    ScriptedWizardDialogs dialogs;
    FrameWithPage shown;
    CXCmdBtn* tips = shown.button(kIdTipsButton);
    if (tip.isEmpty()) {
        QVERIFY(tips->isHidden());
        QCOMPARE(currentTip, QStringLiteral("kept from an earlier page"));
        // The Tips dialog still shows the last tip.
        shown.frame.currentPage()->onCommand(kIdTipsButton);
        QVERIFY(shown.frame.tipsDialog());
        return;
    }
    QVERIFY(!tips->isHidden());
    QCOMPARE(tips->m_strDetail, tip);
}

void CommonCommandsTest::topRightGeometryFollowsCaptionLengths()
{
    // The menu button ends 8 pixels before the window's right side (874 of 882).
    TopRightGeometry geometry = topRightGeometry(10, 3);
    QCOMPARE(geometry.menuLeft, 778);
    QCOMPARE(geometry.faqLeft, 712);
    // The FAQ button ends 20 pixels left of the menu button, 758 against 778, so its place depends
    // on the width of the help caption as well as on its own.
    QCOMPARE(geometry.faqRight, 758);

    TestProgram program;
    // Ten and three characters, the same lengths as in the direct call above, so the real buttons
    // can be checked against the same numbers.
    program.setEnglishText(QStringLiteral("IDS_RHELP"), QStringLiteral("0123456789"));
    program.setEnglishText(QStringLiteral("IDS_FAQ"), QStringLiteral("Faq"));
    ScriptedWizardDialogs dialogs;
    FrameWithPage shown;
    QCOMPARE(shown.button(kIdMenuButton)->geometry(), edgeRect(778, 5, 874, 21));
    // The select page moves its FAQ button 2 pixels right.
    QCOMPARE(shown.button(kIdFaqButton)->geometry(), edgeRect(714, 5, 760, 21));
    QCOMPARE(shown.button(kIdLogo)->geometry(), edgeRect(5, 5, 98, 26));
    QVERIFY(!shown.button(kIdLogo)->isEnabled());
    QCOMPARE(shown.button(kIdSocialButton)->geometry(), edgeRect(10, 480, 26, 496));
    QCOMPARE(shown.button(kIdTipsButton)->geometry(), edgeRect(506, 480, 850, 496));

    // A language switch changes the captions, not the places.
    program.setEnglishText(QStringLiteral("IDS_RHELP"), QStringLiteral("M"));
    // French is stored first so that the command for English below is a real switch. The changed
    // caption is in the English file only, so the page has to end up in English to show it.
    selectLanguage(40044);
    shown.frame.currentPage()->onCommand(40043);
    QCOMPARE(shown.button(kIdMenuButton)->m_strCaption, QStringLiteral("M"));
    // One character would give another width if the layout were worked out again, yet the button
    // keeps the place it got for ten.
    QCOMPARE(shown.button(kIdMenuButton)->geometry(), edgeRect(778, 5, 874, 21));
}

void CommonCommandsTest::tipsDialogPlacementByTipLength_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("height");
    QTest::newRow("0") << 0 << 40;
    QTest::newRow("49") << 49 << 40;
    QTest::newRow("50") << 50 << 60;
    QTest::newRow("99") << 99 << 60;
    QTest::newRow("120") << 120 << 80;
    QTest::newRow("150") << 150 << 100;
    QTest::newRow("200") << 200 << 140;
    QTest::newRow("250") << 250 << 160;
    QTest::newRow("299") << 299 << 160;
    // A height of -1 in this table means that no rectangle is expected, so the dialog keeps its
    // own size and place.
    QTest::newRow("300 keeps the template") << 300 << -1;
}

void CommonCommandsTest::tipsDialogPlacementByTipLength()
{
    QFETCH(int, length);
    QFETCH(int, height);
    const QRect frameRect(100, 50, 888, 530);  // right edge 988, bottom edge 580
    std::optional<QRect> placed = tipsDialogGeometry(frameRect, length);
    if (height < 0) {
        QVERIFY(!placed);
        return;
    }
    QVERIFY(placed);
    QCOMPARE(placed->width(), 503);
    QCOMPARE(placed->height(), height);
    QCOMPARE(placed->left(), 988 - 507);
    // QRect::bottom() and right() lie one pixel inside the edge, so the edges are computed from
    // position and size. With a height of 40 the top is 505 and the lower edge 545, which is 35
    // above the frame's 580.
    QCOMPARE(placed->top() + placed->height(), 580 - 35);
}

void CommonCommandsTest::openTargetsAreResolvedAgainstTheProgramFolder_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("relative document") << "docs/faq.html" << "PROGRAM/docs/faq.html";
    QTest::newRow("absolute path") << "/usr/share/doc/x.html" << "/usr/share/doc/x.html";
    QTest::newRow("https address") << "https://example.org/faq" << "https://example.org/faq";
    // The scheme is recognised in any case, but the address is passed on as it was written.
    QTest::newRow("upper-case scheme") << "HTTP://example.org" << "HTTP://example.org";
    QTest::newRow("mail") << "mailto:someone@example.org" << "mailto:someone@example.org";
    // An empty result stands for a refusal. Only http, https and mailto are let through in these
    // rows.
    QTest::newRow("other scheme refused") << "javascript:alert(1)" << "";
    QTest::newRow("handler scheme refused") << "smb://host/share" << "";
    // A colon that follows a slash does not end a scheme, so this is a file name below the program
    // folder.
    QTest::newRow("colon later in a path") << "docs/a:b.html" << "PROGRAM/docs/a:b.html";
}

void CommonCommandsTest::openTargetsAreResolvedAgainstTheProgramFolder()
{
    QFETCH(QString, target);
    QFETCH(QString, resolved);
    TestProgram program;
    // The program folder is known only once TestProgram exists, so the table holds the word
    // PROGRAM in its place.
    resolved.replace(QStringLiteral("PROGRAM"), program.folder());
    QCOMPARE(QString::fromStdString(resolveOpenTarget(target.toStdString())), resolved);
}

void CommonCommandsTest::faqOpensTheDocumentBesideTheProgram()
{
    TestProgram program;
    QDir(program.folder()).mkdir(QStringLiteral("docs"));
    program.writeFile(QStringLiteral("docs/faq.html"), "<html></html>");
    program.writeFile(QStringLiteral("docs/support.html"), "<html></html>");
    const QString record = program.path(QStringLiteral("opened"));
    // Stands in for the desktop's opener: it appends each argument it receives as a line to the
    // record file, so the targets can be compared without starting a browser.
    program.writeFile(QStringLiteral("opener.sh"),
                      QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record).toUtf8());
    QFile::setPermissions(program.path(QStringLiteral("opener.sh")), QFile::ReadOwner | QFile::ExeOwner);
    // The opener is a setting of the whole process, so it is kept here and put back after the last
    // command, or later cases would run this script.
    const std::string savedOpener = shellOpenProgram();
    setShellOpenProgram(program.path(QStringLiteral("opener.sh")).toStdString());
    ScriptedWizardDialogs dialogs;
    FrameWithPage shown;

    shown.frame.currentPage()->onCommand(kIdFaqButton);
    shown.frame.currentPage()->onCommand(kIdSocialButton);
    // Written while the page is already shown: the target is read when the command runs, so the
    // new address counts without a new page or another activate().
    program.writeFile(QStringLiteral("settings.ini"), "[Zelmaro]\nSupportPage=https://example.org/help\n");
    shown.frame.currentPage()->onCommand(40050);
    setShellOpenProgram(savedOpener);
    QCOMPARE(dialogs.messages.size(), 0);
    // The script runs as a process of its own and may write after the command has returned, so the
    // file is polled for up to 10 seconds instead of being read once.
    QTRY_COMPARE_WITH_TIMEOUT(program.readFile(QStringLiteral("opened")),
                              (program.path(QStringLiteral("docs/faq.html")) + QLatin1Char('\n')
                               + program.path(QStringLiteral("docs/support.html")) + QLatin1Char('\n')
                               + QStringLiteral("https://example.org/help\n"))
                                  .toUtf8(),
                              10000);
}

void CommonCommandsTest::missingHelpShowsTheShellText()
{
    TestProgram program;
    // The folder exists but is empty, so it is the document itself that is missing.
    QDir(program.folder()).mkdir(QStringLiteral("docs"));
    ScriptedWizardDialogs dialogs;
    FrameWithPage shown;
    shown.frame.currentPage()->onCommand(40011);
    QCOMPARE(dialogs.messages.size(), 1);
    // What is missing, and where it should be.
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("IDS_OPEN_MISSING\n") + program.path(QStringLiteral("docs/help.html")));
    QCOMPARE(dialogs.messages[0].title, QStringLiteral("IDS_RUNNING3"));
    QCOMPARE(dialogs.messages[0].icon, MessageIcon::Error);
    QVERIFY(dialogs.messages[0].owned);

    // The interactive update says once, plainly, that there is no updater.
    shown.frame.currentPage()->onCommand(40012);
    QCOMPARE(dialogs.messages.size(), 2);
    QCOMPARE(dialogs.messages[1].text, QStringLiteral("IDS_NO_UPDATER"));
    QCOMPARE(dialogs.messages[1].icon, MessageIcon::Information);
}

void CommonCommandsTest::refusedWebAddressShowsAMessageAndStartsNothing()
{
    TestProgram program;
    program.writeFile(QStringLiteral("settings.ini"), "[Zelmaro]\nFaqPage=javascript:alert(1)\n");
    const std::string savedOpener = shellOpenProgram();
    // No program exists at this path. Should the address get past the check, the start would fail
    // with a different message, and no browser would open during the test.
    setShellOpenProgram(program.path(QStringLiteral("no-opener")).toStdString());
    ScriptedWizardDialogs dialogs;
    FrameWithPage shown;
    shown.frame.currentPage()->onCommand(kIdFaqButton);
    setShellOpenProgram(savedOpener);
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("IDS_OPEN_REFUSED\njavascript:alert(1)"));
}

void CommonCommandsTest::aboutDialogShowsBuildVersionAndLinks()
{
    TestProgram program;
    ScriptedWizardDialogs dialogs;
    CAboutDlg about(nullptr);
    QCOMPARE(about.versionNumber(), QStringLiteral(ZOLVEX_TEST_VERSION_TEXT));
    QCOMPARE(about.versionLabel(), QStringLiteral("IDS_VERSION_TEXT"));
    // The blank at the end belongs to the expected title: it is the text of IDS_ABOUT followed by
    // a space.
    QCOMPARE(about.windowTitle(), QStringLiteral("IDS_ABOUT "));
    QCOMPARE(about.size(), QSize(435, 190));
    for (int id : {600, 601, 602, 603}) {
        auto* link = about.findChild<CHyperLink*>(QStringLiteral("aboutLink_%1").arg(id));
        QVERIFY(link);
        QVERIFY(!link->text().isEmpty());
    }
    // The web site link shows its title, not its address.
    QCOMPARE(about.findChild<CHyperLink*>(QStringLiteral("aboutLink_600"))->text(), QStringLiteral("IDS_URL_ABOUT_TXT"));
    // A missing document behind a link is reported as missing, with IDS_ERROR.
    about.onCommand(602);
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].title, QStringLiteral("IDS_ERROR"));
    // In this setup the text of IDS_LICENSE_URL is the key itself. It has no scheme, so it is
    // resolved as a file in the program folder, where nothing has that name.
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("IDS_OPEN_MISSING\n") + program.path(QStringLiteral("IDS_LICENSE_URL")));
    about.show();
    about.onCommand(1);
    // The result is 6, not the command number 1, so a caller must not compare the result with the
    // command.
    QCOMPARE(about.result(), 6);
}

ZOLVEX_SHELL_SUITE(CommonCommandsTest);
#include "common_commands_test.moc"
