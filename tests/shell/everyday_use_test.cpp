// The wizard as people use it, driven like the other wizard tests: where the choosers open and what
// they remember, the language menu and the texts that follow it, a start with an archive to open, the
// message that names the repaired archive, what a failed document or link says, the tips, empty and
// wrong input, and the top-right captions' margin.

#include "controls/hyper_link.h"
#include "controls/xcmd_btn.h"
#include "platform/shell_open.h"
#include "shell/about_dlg.h"
#include "controls/xlist_ctrl.h"
#include "shell/common_commands.h"
#include "scan/repair_session.h"
#include "scan/entry_table.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/quendal_app.h"
#include "shell/preview_page.h"
#include "shell/save_page.h"
#include "shell/select_page.h"
#include "tests/shell/wizard_driver.h"
#include "tests/support/tools.h"

#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QUrl>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr int kPageTimeoutMs = 60000;

bool writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Each message as its key and the lines under its text ("IDS_NOT_ZIP\n/path/x.zip").
QStringList keysWithDetails(const WizardDriver& wizard)
{
    QStringList shown;
    for (const ShownMessage& message : wizard.messages()) {
        const qsizetype newline = message.text.indexOf(u'\n');
        shown.append(keyOfText(message.text) + (newline < 0 ? QString() : message.text.mid(newline)));
    }
    return shown;
}

QStringList itemTexts(const QList<ShownMenuItem>& items)
{
    QStringList texts;
    for (const ShownMenuItem& item : items)
        texts.append(item.within.isEmpty() ? item.text : item.within + " > " + item.text);
    return texts;
}

// The commands of the language submenu's items, and the one that is checked (0: none).
QList<int> languageCommands(const QList<ShownMenuItem>& items, int& checked)
{
    QList<int> commands;
    checked = 0;
    for (const ShownMenuItem& item : items) {
        if (item.command < 40043 || item.command > 40047)
            continue;
        commands.append(item.command);
        if (item.checked)
            checked = checked == 0 ? item.command : -1;
    }
    return commands;
}

// A file manager on the test's own session bus: answers ShowItems and records what it was shown.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

} // namespace

class EverydayUseTest : public QObject {
    Q_OBJECT

    QProcess m_bus;
    QString m_busAddress;

private slots:
    void initTestCase()
    {
        // A session bus of the test's own, before anything in this process connects to one.
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (m_bus.waitForStarted(5000) && m_bus.waitForReadyRead(5000)) {
            m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
        }
    }

    void cleanupTestCase()
    {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(5000);
        }
    }

    void savedArchiveIsNamedAndShownSelected()
    {
        if (m_busAddress.isEmpty())
            QSKIP("dbus-daemon is not installed");
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::vector<SourceFile> files = {{"docs/", ""}, {"docs/a.txt", "some text\n"}, {"b.bin", std::string(5000, 'b')}};
        QVERIFY(writeSourceTree(wizard.folder().file("tree"), files));
        QVERIFY(zipTree(wizard.folder().file("tree"), wizard.folder().file("photos.zip"), files));
        const std::string destination = wizard.folder().file("Repaired");
        fs::create_directories(destination);
        QDBusConnection fileManagerBus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("fake-file-manager"));
        FakeFileManager fileManager;
        QVERIFY(fileManagerBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                              QDBusConnection::ExportAllSlots));
        QVERIFY(fileManagerBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        QVERIFY(wizard.start());

        auto saveOnce = [&] {
            QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(wizard.folder().file("photos.zip")), false));
            QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
            QVERIFY(wizard.click(PreviewPageId::kNext));
            wizard.answerFolder(QString::fromStdString(destination));
            QVERIFY(wizard.click(SavePageId::kBrowse));
            QVERIFY(wizard.click(SavePageId::kSave));
            QVERIFY(wizard.waitForPage(kPageIdSelect, kPageTimeoutMs));
            QVERIFY(wizard.waitForIdle());
        };
        saveOnce();
        // The message names the archive by its full path and what it holds; the file manager was
        // asked to show that file selected.
        const QString archive = QString::fromStdString(destination + "/photos_fixed.zip");
        QCOMPARE(keysWithDetails(wizard), QStringList{"IDS_SAVE_COMPLETED\n" + archive + "\nEN:IDS_SAVED_ENTRIES 3"});
        QCOMPARE(fileManager.shown, QStringList{QUrl::fromLocalFile(archive).toString()});

        // No file manager on the bus and no opener: where the archive is, said.
        fileManagerBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        const std::string savedOpener = shellOpenProgram();
        setShellOpenProgram(wizard.folder().file("no-such-opener"));
        wizard.clearMessages();
        saveOnce();
        setShellOpenProgram(savedOpener);
        const QString second = QString::fromStdString(destination + "/photos_fixed1.zip");
        QCOMPARE(keysWithDetails(wizard), (QStringList{"IDS_SAVE_COMPLETED\n" + second + "\nEN:IDS_SAVED_ENTRIES 3",
                                                       "IDS_NO_FILE_MANAGER\n" + second}));
        QCOMPARE(fileManager.shown.size(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }

    void choosersStartAtHomeThenWhereTheyWereLastUsed()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const QString home = QDir::homePath();
        const QString downloads = QString::fromStdString(wizard.folder().file("Downloads"));
        const QString parts = QString::fromStdString(wizard.folder().file("Parts"));
        const QString repaired = QString::fromStdString(wizard.folder().file("Repaired"));
        for (const QString& folder : {downloads, parts, repaired})
            QVERIFY(QDir().mkpath(folder));
        const std::string archive = downloads.toStdString() + "/photos.zip";
        const std::vector<SourceFile> files = {{"a.txt", "some text\n"}};
        QVERIFY(writeSourceTree(wizard.folder().file("tree"), files));
        QVERIFY(zipTree(wizard.folder().file("tree"), archive, files));
        QVERIFY(wizard.start());

        // First use of each chooser: the home folder, not the working (program) folder.
        wizard.answerMenu(40048);
        wizard.answerFile(QString::fromStdString(archive));
        QVERIFY(wizard.click(kIdBrowse));
        wizard.answerMenu(40049);
        wizard.answerFolder(parts);
        QVERIFY(wizard.click(kIdBrowse));
        QCOMPARE(wizard.chooserStartFolders(), (QStringList{home, home}));
        QVERIFY(!wizard.chooserStartFolders().contains(QString::fromStdString(wizard.programFolder())));

        // Each purpose then opens where it was last used; a cancelled choice keeps the folder.
        wizard.answerMenu(40048);  // cancelled
        QVERIFY(wizard.click(kIdBrowse));
        wizard.answerMenu(40048);
        wizard.answerFile(QString::fromStdString(archive));
        QVERIFY(wizard.click(kIdBrowse));
        wizard.answerMenu(40049);
        QVERIFY(wizard.click(kIdBrowse));
        QCOMPARE(wizard.chooserStartFolders().mid(2), (QStringList{downloads, downloads, parts}));

        // The destination chooser has its own memory, kept over a new start of the wizard.
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.click(PreviewPageId::kNext));
        wizard.answerFolder(repaired);
        QVERIFY(wizard.click(SavePageId::kBrowse));
        QCOMPARE(wizard.chooserStartFolders().last(), home);
        QVERIFY(wizard.start());
        wizard.answerMenu(40048);
        QVERIFY(wizard.click(kIdBrowse));
        wizard.answerMenu(40049);
        QVERIFY(wizard.click(kIdBrowse));
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.click(PreviewPageId::kNext));
        QVERIFY(wizard.click(SavePageId::kBrowse));
        QCOMPARE(wizard.chooserStartFolders().mid(wizard.chooserStartFolders().size() - 4),
                 (QStringList{downloads, parts, downloads, repaired}));

        // A remembered folder that is gone: home again.
        QVERIFY(QDir(repaired).removeRecursively());
        QVERIFY(wizard.click(SavePageId::kBrowse));
        QCOMPARE(wizard.chooserStartFolders().last(), home);
        QVERIFY(wizard.messages().isEmpty());
    }

    void openWithAnArchiveOrPartsFolderLeadsToARepair_data()
    {
        QTest::addColumn<QString>("argument");  // relative to the test's folder, which is the working one
        QTest::addColumn<bool>("selectPage");
        QTest::addColumn<bool>("partsFolder");
        QTest::newRow("an archive") << "photos.zip" << true << false;
        QTest::newRow("a .zipx archive in capitals") << "DATA.ZIPX" << true << false;
        QTest::newRow("a folder of split parts") << "parts" << true << true;
        QTest::newRow("a folder of parts, named with a trailing slash") << "parts/" << true << true;
        QTest::newRow("a folder without parts") << "pictures" << false << false;
        QTest::newRow("a text file") << "notes.txt" << false << false;
        QTest::newRow("an archive that does not exist") << "missing.zip" << false << false;
    }
    void openWithAnArchiveOrPartsFolderLeadsToARepair()
    {
        QFETCH(QString, argument);
        QFETCH(bool, selectPage);
        QFETCH(bool, partsFolder);
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string tree = wizard.folder().file("tree");
        const std::vector<SourceFile> files = {{"a.txt", "some text\n"}, {"b.bin", std::string(70000, 'b')}};
        QVERIFY(writeSourceTree(tree, files));
        QVERIFY(zipTree(tree, wizard.folder().file("photos.zip"), files));
        fs::copy_file(wizard.folder().file("photos.zip"), wizard.folder().file("DATA.ZIPX"));
        fs::create_directories(wizard.folder().file("parts"));
        QVERIFY(zipTree(tree, wizard.folder().file("parts/set.zip"), files, true, {"-s", "64k"}));
        fs::create_directories(wizard.folder().file("pictures"));
        QVERIFY(writeText(wizard.folder().file("pictures/cat.jpg"), "not a part"));
        QVERIFY(writeText(wizard.folder().file("notes.txt"), "not an archive"));
        fs::current_path(wizard.folder().path());

        QVERIFY(wizard.start(argument));
        if (!selectPage) {
            QCOMPARE(wizard.page(), nullptr);
            return;
        }
        QCOMPARE(wizard.pageId(), kPageIdSelect);
        QString expected = QString::fromStdString(wizard.folder().file(argument.toStdString()));
        if (expected.endsWith(u'/'))
            expected.chop(1);
        QCOMPARE(wizard.pageAs<CBaseWndStep>()->pathBox()->text(), expected);
        QCOMPARE(wizard.pageAs<CBaseWndStep>()->partsFolderMode(), partsFolder);
        QCOMPARE(QApplication::focusWidget(), wizard.button(kIdRepair));
        // Enter on the focused Repair: the repair runs and shows what it found.
        QTest::keyClick(wizard.button(kIdRepair), Qt::Key_Return);
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QCOMPARE(wizard.frame().repairSession()->entries.count(), std::size_t(2));
        QVERIFY(wizard.messages().isEmpty());
    }

    void failedDocumentsAndLinksSayWhatFailed()
    {
        WizardDriver wizard;
        const std::string program = wizard.programFolder();
        fs::create_directories(program + "/docs");
        QVERIFY(writeText(program + "/docs/faq.html", "<p>faq</p>"));
        QVERIFY(writeText(program + "/docs/support.html", "<p>support</p>"));
        // An opener that answers only when the test lets it, after shellOpen stopped waiting, and then
        // says it found no program for the page (xdg-open's status 3).
        const std::string gate = wizard.folder().file("answer-now");
        const std::string opener = wizard.folder().file("slow-opener");
        QVERIFY(writeText(opener, "#!/bin/sh\nwhile [ ! -e '" + gate + "' ]; do sleep 0.02; done\nexit 3\n"));
        fs::permissions(opener, fs::perms::owner_all);
        const std::string savedOpener = shellOpenProgram();
        const std::chrono::milliseconds savedWait = shellOpenVerdictWait();
        setShellOpenProgram(opener);
        setShellOpenVerdictWait(std::chrono::milliseconds(0));
        QVERIFY(wizard.start());

        QVERIFY(wizard.click(kIdFaqButton));
        QVERIFY(wizard.messages().isEmpty());
        QVERIFY(writeText(gate, ""));
        QTRY_COMPARE_WITH_TIMEOUT(wizard.messages().size(), 1, 20000);
        QCOMPARE(keysWithDetails(wizard).value(0),
                 QStringLiteral("IDS_OPEN_NO_BROWSER\n") + QString::fromStdString(program + "/docs/faq.html"));
        QCOMPARE(keyOfText(wizard.messages().value(0).title), QStringLiteral("IDS_RUNNING3"));
        QCOMPARE(wizard.messages().value(0).owner, wizard.page());

        // No opener at all: no browser; a missing document: missing; Support late like the FAQ.
        wizard.clearMessages();
        setShellOpenProgram(wizard.folder().file("no-such-opener"));
        QVERIFY(wizard.click(kIdFaqButton));
        fs::remove(program + "/docs/faq.html");
        QVERIFY(wizard.click(kIdFaqButton));
        wizard.answerMenu(40011);  // Help: docs/help.html is not there
        QVERIFY(wizard.click(kIdMenuButton));
        wizard.answerMenu(40012);  // Update: no updater beside the program
        QVERIFY(wizard.click(kIdMenuButton));
        QCOMPARE(keysWithDetails(wizard),
                 (QStringList{"IDS_OPEN_NO_BROWSER\n" + QString::fromStdString(program + "/docs/faq.html"),
                              "IDS_OPEN_MISSING\n" + QString::fromStdString(program + "/docs/faq.html"),
                              "IDS_OPEN_MISSING\n" + QString::fromStdString(program + "/docs/help.html"),
                              "IDS_NO_UPDATER"}));
        // None of the Windows texts for printing or DLLs.
        for (const ShownMessage& message : wizard.messages())
            QVERIFY2(!message.text.contains(QLatin1String("print")), qPrintable(message.text));
        setShellOpenProgram(savedOpener);
        setShellOpenVerdictWait(savedWait);
    }

    void aboutLinksShowTheirTitles()
    {
        WizardDriver wizard(true);
        QVERIFY(wizard.start());
        for (int language = 0; language < 5; ++language) {
            wizard.page()->onCommand(40043 + language);
            CAboutDlg about(wizard.page());
            for (int id : {600, 601, 602, 603}) {
                const QString text = about.findChild<CHyperLink*>(QStringLiteral("aboutLink_%1").arg(id))->text();
                QVERIFY2(!text.isEmpty() && !text.contains(u'/') && !text.contains(QLatin1String(".html")),
                         qPrintable(text));
            }
        }
    }

    void menuCaptionKeepsAMarginFromTheWindowEdge()
    {
        // With the face that stands in for the pages' one, in every language, on every page kind.
        installFontSubstitutes();
        WizardDriver wizard(true);
        QVERIFY(wizard.start());
        QStringList tooLong;
        for (int language = 0; language < 5; ++language) {
            wizard.page()->onCommand(40043 + language);
            wizard.frame().sendCommand(kCommandSelectStep);
            CXCmdBtn* menu = wizard.button(kIdMenuButton);
            CXCmdBtn* faq = wizard.button(kIdFaqButton);
            const QString where = menu->m_strCaption + " / " + faq->m_strCaption;
            const int clientWidth = wizard.frame().width();
            // The focus frame is drawn on the button's own rectangle.
            QVERIFY2(clientWidth - (menu->geometry().right() + 1) >= 6, qPrintable(where));
            QVERIFY2(menu->textRight() <= menu->width() - 2, qPrintable(where));
            QVERIFY2(faq->geometry().right() < menu->geometry().left(), qPrintable(where));
            // Every tip of the language fits its button (five page creations show the five tips).
            for (int tip = 0; tip < 5; ++tip) {
                wizard.frame().sendCommand(kCommandSelectStep);
                CXCmdBtn* tips = wizard.button(kIdTipsButton);
                QVERIFY2(!tips->isHidden() && !tips->m_strDetail.isEmpty(), qPrintable(where));
                if (tips->textRight() > tips->width())
                    tooLong.append(QStringLiteral("%1 px: %2").arg(tips->textRight()).arg(tips->m_strDetail));
            }
        }
        QVERIFY2(tooLong.isEmpty(), qPrintable(tooLong.join(QStringLiteral("; "))));
    }

    void scanThatFindsNothingSaysSo_data()
    {
        QTest::addColumn<QString>("source");  // inside the test's folder
        QTest::addColumn<bool>("partsFolder");
        QTest::addColumn<QString>("key");
        QTest::newRow("a text file named .zip") << "notes.zip" << false << "IDS_NOT_ZIP";
        QTest::newRow("every local header refused") << "refused.zip" << false << "IDS_NOTHING_FOUND";
        QTest::newRow("parts that hold no ZIP header") << "parts" << true << "IDS_NOT_ZIP";
    }
    void scanThatFindsNothingSaysSo()
    {
        QFETCH(QString, source);
        QFETCH(bool, partsFolder);
        QFETCH(QString, key);
        WizardDriver wizard;
        std::string text(4000, 'x');
        QVERIFY(writeText(wizard.folder().file("notes.zip"), text));
        std::string refused;
        for (int copy = 0; copy < 20; ++copy)
            refused += std::string("PK\x03\x04", 4) + std::string(60, '\0');  // name length 0
        QVERIFY(writeText(wizard.folder().file("refused.zip"), refused));
        fs::create_directories(wizard.folder().file("parts"));
        QVERIFY(writeText(wizard.folder().file("parts/a.z01"), text));
        QVERIFY(writeText(wizard.folder().file("parts/a.zip"), text));
        QVERIFY(wizard.start());
        const QString path = QString::fromStdString(wizard.folder().file(source.toStdString()));
        QVERIFY(wizard.chooseArchiveAndRepair(path, partsFolder));
        QVERIFY(wizard.waitForPage(kPageIdSelect, kPageTimeoutMs));
        QVERIFY(wizard.waitForIdle());
        // Said, with the source named, and back to the choice instead of an empty preview.
        QCOMPARE(keysWithDetails(wizard), QStringList{key + "\n" + path});
        QCOMPARE(wizard.pageId(), kPageIdSelect);
    }

    void tipsFromTheProgramFolderWhenStartedElsewhere()
    {
        WizardDriver wizard;
        QVERIFY(writeText(wizard.programFolder() + "/Tips.Txt", "from the program folder\n"));
        const std::string elsewhere = wizard.folder().file("elsewhere");
        fs::create_directories(elsewhere);
        fs::current_path(elsewhere);
        QVERIFY(wizard.start());
        QVERIFY(!wizard.button(kIdTipsButton)->isHidden());
        QCOMPARE(wizard.button(kIdTipsButton)->m_strDetail, QStringLiteral("from the program folder"));
        // One in the working folder is taken first (the rotation is at its second line now).
        QVERIFY(writeText(elsewhere + "/Tips.Txt", "working 1\nworking 2\nworking 3\n"));
        wizard.frame().sendCommand(kCommandSelectStep);
        QCOMPARE(wizard.button(kIdTipsButton)->m_strDetail, QStringLiteral("working 2"));
    }

    void languageMenuListsEveryLanguageFileAndSwitchesAtOnce()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string program = wizard.programFolder();
        // English and French tips of their own; Italian has no file, so it cannot be chosen.
        QVERIFY(writeText(program + "/Tips.Txt", "english 1\nenglish 2\nenglish 3\nenglish 4\nenglish 5\n"));
        QVERIFY(writeText(program + "/Tips.French.Txt", "astuce 1\nastuce 2\nastuce 3\nastuce 4\nastuce 5\n"));
        QVERIFY(fs::remove(program + "/Lang/Italian.INI"));
        QVERIFY(wizard.start());
        QCOMPARE(wizard.button(kIdTipsButton)->m_strDetail, QStringLiteral("english 1"));

        QVERIFY(wizard.click(kIdMenuButton));
        int checked = 0;
        QCOMPARE(languageCommands(wizard.lastMenu(), checked), (QList<int>{40043, 40044, 40045, 40047}));
        QCOMPARE(checked, 40043);
        QCOMPARE(itemTexts(wizard.lastMenu()),
                 (QStringList{"EN:IDS_MENU_LANGUAGE", "EN:IDS_MENU_LANGUAGE > EN:IDS_LANGUAGE_NAME",
                              "EN:IDS_MENU_LANGUAGE > FR:IDS_LANGUAGE_NAME", "EN:IDS_MENU_LANGUAGE > DE:IDS_LANGUAGE_NAME",
                              "EN:IDS_MENU_LANGUAGE > ES:IDS_LANGUAGE_NAME", "EN:IDS_MENU_HELP", "EN:IDS_MENU_SUPPORT",
                              "EN:IDS_MENU_UPDATE", "EN:IDS_MENU_ABOUT"}));

        // French from the menu: the page speaks French at once, its tip included (the same line).
        wizard.answerMenu(40044);
        QVERIFY(wizard.click(kIdMenuButton));
        QCOMPARE(wizard.button(kIdMenuButton)->m_strCaption, QStringLiteral("FR:IDS_RHELP"));
        QCOMPARE(wizard.button(kIdBrowse)->m_strCaption, QStringLiteral("FR:IDS_BROWSE"));
        QCOMPARE(wizard.page()->currentHeaderText(), QStringLiteral("FR:IDS_CTEXT1"));
        QCOMPARE(wizard.button(kIdTipsButton)->m_strCaption, QStringLiteral("FR:IDS_TIPS"));
        QCOMPARE(wizard.button(kIdTipsButton)->m_strDetail, QStringLiteral("astuce 1"));
        QVERIFY(wizard.click(kIdMenuButton));
        QCOMPARE(languageCommands(wizard.lastMenu(), checked).size(), 4);
        QCOMPARE(checked, 40044);
        QCOMPARE(wizard.lastMenu().value(0).text, QStringLiteral("FR:IDS_MENU_LANGUAGE"));

        // The Browse menu, the folder chooser and the file filter in French too.
        wizard.answerMenu(40049);
        QVERIFY(wizard.click(kIdBrowse));
        QCOMPARE(itemTexts(wizard.lastMenu()), (QStringList{"FR:IDS_MENU_BROWSE_FILE", "FR:IDS_MENU_BROWSE_FOLDER"}));
        QCOMPARE(wizard.folderTitles(), QStringList{"FR:IDS_SELECT_PARTS_FOLDER"});
        QCOMPARE(archiveFileFilter(), QStringLiteral("FR:IDS_ZIP_FILES (*.zip, *.zipx) | *.zip; *.zipx||"));

        // The next pages: the preview's column titles, and the next tip of the French file.
        const std::vector<SourceFile> files = {{"a.txt", "some text\n"}};
        QVERIFY(writeSourceTree(wizard.folder().file("tree"), files));
        QVERIFY(zipTree(wizard.folder().file("tree"), wizard.folder().file("a.zip"), files));
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(wizard.folder().file("a.zip")), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        CXListCtrl* list = wizard.pageAs<CPreviewPage>()->list();
        QCOMPARE(list->columnHeading(0), QStringLiteral("FR:IDS_COLUMN_NAME"));
        QCOMPARE(list->columnHeading(1), QStringLiteral("FR:IDS_COLUMN_SIZE"));
        QCOMPARE(wizard.button(kIdTipsButton)->m_strDetail, QStringLiteral("astuce 3"));
        // Back to English on the preview page: the columns follow.
        wizard.answerMenu(40043);
        QVERIFY(wizard.click(kIdMenuButton));
        QCOMPARE(list->columnHeading(0), QStringLiteral("EN:IDS_COLUMN_NAME"));
        QCOMPARE(wizard.button(kIdTipsButton)->m_strDetail, QStringLiteral("english 3"));
        QVERIFY(wizard.messages().isEmpty());
    }
};

QTEST_MAIN(EverydayUseTest)
#include "everyday_use_test.moc"
