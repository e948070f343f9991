// The select page: its refusals (nothing chosen, a pipe or folder as the archive, a folder without parts,
// parts of several archives or schemes), the RunState a Repair leaves for the repair step, the choosers'
// filter and title reached through the Browse menu, captions cut to their capacity, and the language
// switch's new texts.

#include "tests/shell/shell_test_support.h"

#include "controls/menu_resource.h"
#include "controls/resource_ids.h"
#include "controls/resource_images.h"
#include "controls/xcmd_btn.h"
#include "run/run_host.h"
#include "scan/repair_session.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/select_page.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <sys/stat.h>

namespace {

// What the repair step found in RunState when it was created.
struct SeenRunState {
    // Counts constructions of the repair step: 0 proves that Repair was refused, 1 that the frame
    // moved on exactly once.
    int created = 0;
    QString sourcePath;
    bool partsFolderMode = false;
    bool zxPartNaming = false;
    QString lastPartName;
    quint64 totalPartsSize = 0;
    quint64 processedBytes = 0;
    // Starts as the opposite of the expected true, so a step created without a session fails the
    // check instead of passing by default.
    bool keepRunning = false;
};

// Takes the place of the real repair page. It copies the session in its constructor, so the tests
// see the values exactly as the select page handed them over.
class RepairStandIn : public CWizardPage {
public:
    RepairStandIn(CMainFrame& frame, SeenRunState& seen) : CWizardPage(frame, kPageIdRepair)
    {
        // Counted before the session is looked at: a step opened without a session still shows as
        // created, with the other fields at their defaults.
        ++seen.created;
        const std::shared_ptr<RepairSession>& session = frame.repairSession();
        if (!session)
            return;
        seen.sourcePath = QString::fromStdString(session->sourcePath);
        seen.partsFolderMode = session->partsFolderMode;
        seen.zxPartNaming = session->zxPartNaming;
        seen.lastPartName = QString::fromStdString(session->lastPartName);
        seen.totalPartsSize = session->totalPartsSize;
        seen.processedBytes = session->processedBytes;
        seen.keepRunning = session->keepRunning;
    }
    bool create() override { return true; }
    void refreshTexts() override {}

protected:
    QString headerText() const override { return {}; }
};

// A frame on the select page whose repair step records RunState.
struct SelectFixture {
    // Builds the frame in a fixed order: page factories first, then the stale session, then
    // create(), which needs the factories to make the select page.
    SelectFixture()
    {
        // The registry is shared by the whole process, so factories left by an earlier test must
        // go before these two are added.
        clearPageRegistry();
        registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new CBaseWndStep(frame); });
        // The factory captures this fixture, so it must not be called after the fixture is gone;
        // the destructor clears the registry for that reason.
        registerPage(kCommandRepairStep, [this](CMainFrame& frame) { return new RepairStandIn(frame, seen); });
        // Left over from an earlier run: the page must not hand it on.
        auto earlier = std::make_shared<RepairSession>();
        // These values differ from what a new repair must start with: 99 against 0 processed
        // bytes, false against true for keepRunning, 1234 against 0 for the total. Anything
        // carried over therefore shows up in a comparison.
        earlier->zxPartNaming = true;
        earlier->processedBytes = 99;
        earlier->keepRunning = false;
        earlier->totalPartsSize = 1234;
        // Has to be set before create(), because making the select page is what drops the earlier
        // session.
        frame.setRepairSession(earlier);
        frame.create();
        frame.show();
        // The cast holds because the frame starts on the select step, and the factory registered
        // above makes a CBaseWndStep for it.
        page = static_cast<CBaseWndStep*>(frame.currentPage());
    }
    // Runs before the members are destroyed, so the factory that points at this fixture is gone
    // before seen and frame are.
    ~SelectFixture() { clearPageRegistry(); }

    // Looks the button up by object name on the page shown now, for example "button_368", so after
    // a page change it searches the new page.
    void click(int id)
    {
        auto* button = frame.currentPage()->findChild<CXCmdBtn*>(QStringLiteral("button_%1").arg(id));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    }
    // Browse, then the menu item `command`.
    void browse(int command)
    {
        // Queued before the click, because the menu asks for its answer while the click is being
        // handled. A click without a queued answer counts as a dismissed menu.
        dialogs.menuAnswers << command;
        click(kIdBrowse);
    }

    // Declared before frame, so the scripted answers and the seen values exist before the frame is
    // built and outlive it.
    ScriptedWizardDialogs dialogs;
    SeenRunState seen;
    CMainFrame frame;
    // Belongs to the frame, not to the fixture. After an accepted Repair the page is deleted and
    // this pointer must no longer be used.
    CBaseWndStep* page = nullptr;
};

// The last character of a name picks the kind: "x.z01/" makes a folder x.z01, "pipe.zip|" makes a
// FIFO pipe.zip, and a plain name makes a regular file of four bytes.
void makeFiles(const QString& folder, const QStringList& names)
{
    for (const QString& name : names) {
        if (name.endsWith(QLatin1Char('/'))) {
            QDir(folder).mkdir(name.chopped(1));
            continue;
        }
        if (name.endsWith(QLatin1Char('|'))) {
            QVERIFY(::mkfifo(QFile::encodeName(folder + QLatin1Char('/') + name.chopped(1)).constData(), 0600) == 0);
            continue;
        }
        QFile file(folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content is no archive data. Folders of such files are still accepted below, so the
        // page's checks cannot depend on valid content.
        file.write("part");
    }
}

} // namespace

// Tests that open a frame create TestProgram first and SelectFixture second, so the program folder
// is ready when the page is built and is removed only after the frame has gone.
class SelectPageTest : public QObject {
    Q_OBJECT
private slots:
    void refusals_data();
    void refusals();
    void acceptedFolderLeavesRunStateForTheScan_data();
    void acceptedFolderLeavesRunStateForTheScan();
    void acceptedFileLeavesRunStateForTheScan();
    void cancelledFolderAfterAFileEmptiesThePathInFolderMode();
    void filterTurnsIntoAQtNameFilter();
    void longCaptionIsCut();
    void languageSwitchRefreshesTheTexts();
};

void SelectPageTest::refusals_data()
{
    QTest::addColumn<int>("browse");  // 0: none, else the menu command
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("key");
    QTest::newRow("nothing chosen") << 0 << QStringList() << "IDS_WORD5";
    QTest::newRow("file chooser cancelled") << int(MenuCommand::kBrowseFile) << QStringList() << "IDS_WORD5";
    // The negated command means that the chooser opens but is cancelled. An empty file list could
    // not say so, since the "empty folder" row has one too.
    QTest::newRow("folder chooser cancelled") << -int(MenuCommand::kBrowseFolder) << QStringList() << "IDS_WORD5";
    QTest::newRow("folder without parts") << int(MenuCommand::kBrowseFolder) << QStringList{"readme.txt"} << "IDS_MTEXT3";
    QTest::newRow("empty folder") << int(MenuCommand::kBrowseFolder) << QStringList() << "IDS_MTEXT3";
    QTest::newRow("a subfolder named like a part") << int(MenuCommand::kBrowseFolder) << QStringList{"x.z01/"} << "IDS_MTEXT3";
    QTest::newRow("parts of two archives") << int(MenuCommand::kBrowseFolder) << QStringList{"a.z01", "b.z02"} << "IDS_MTEXT4";
    QTest::newRow("both naming schemes") << int(MenuCommand::kBrowseFolder) << QStringList{"a.z01", "a.zx02"} << "IDS_MTEXT4";
    // "0-notes.txt" sorts ahead of a.z01 and causes a refusal, while readme.txt after the parts is
    // accepted in the other table: the place in the listing matters.
    QTest::newRow("a note listed before the parts") << int(MenuCommand::kBrowseFolder)
                                                     << QStringList{"0-notes.txt", "a.z01", "a.zip"} << "IDS_MTEXT4";
    // By text, a.zx100 sorts before a.zx99, because "1" comes before "9".
    QTest::newRow("three-digit zx part") << int(MenuCommand::kBrowseFolder) << QStringList{"a.zx99", "a.zx100"} << "IDS_MTEXT4";
    // The file chooser answers with the first of `files`: what it leads to is no archive file.
    QTest::newRow("a FIFO chosen as the archive") << int(MenuCommand::kBrowseFile) << QStringList{"pipe.zip|"} << "IDS_NOT_A_FILE";
    QTest::newRow("a folder chosen as the archive") << int(MenuCommand::kBrowseFile) << QStringList{"looks.zip/"} << "IDS_NOT_A_FILE";
}

// Each row makes its choice through the Browse menu, if it has one, then presses Repair and
// expects one message, an emptied path and no page change.
void SelectPageTest::refusals()
{
    QFETCH(int, browse);
    QFETCH(QStringList, files);
    QFETCH(QString, key);
    TestProgram program;
    QDir(program.folder()).mkdir(QStringLiteral("chosen"));
    const QString folder = program.path(QStringLiteral("chosen"));
    makeFiles(folder, files);
    SelectFixture fixture;
    if (browse == MenuCommand::kBrowseFile) {
        // chopped(1) removes the kind mark, so "pipe.zip|" is answered as pipe.zip. File rows in
        // the table must therefore end in a mark, or the name would lose its last letter. With no
        // files nothing is queued, which cancels the chooser.
        if (!files.isEmpty())
            fixture.dialogs.fileAnswers << folder + QLatin1Char('/') + files[0].chopped(1);
        fixture.browse(browse);
    } else if (browse == -MenuCommand::kBrowseFolder) {
        fixture.browse(MenuCommand::kBrowseFolder);
    } else if (browse == MenuCommand::kBrowseFolder) {
        fixture.dialogs.folderAnswers << folder;
        fixture.browse(browse);
        // The chosen folder is shown before Repair is pressed, which makes the empty box checked
        // further down an effect of the refusal.
        QCOMPARE(fixture.page->pathBox()->text(), folder);
    }
    fixture.click(kIdRepair);
    QCOMPARE(fixture.dialogs.messages.size(), 1);
    // This TestProgram gives text keys in place of translated texts, so the message can be
    // compared with the key itself.
    QCOMPARE(fixture.dialogs.messages[0].text, key);
    QCOMPARE(fixture.dialogs.messages[0].title, QStringLiteral("IDS_INFORMATION"));
    QCOMPARE(fixture.dialogs.messages[0].icon, MessageIcon::Information);
    QVERIFY(fixture.dialogs.messages[0].owned);
    QCOMPARE(fixture.page->pathBox()->text(), QString());
    QCOMPARE(fixture.frame.currentPage(), fixture.page);
    QCOMPARE(fixture.seen.created, 0);
}

// lastPart starts with "/" because it is the name to be added to the folder path, not a full path.
void SelectPageTest::acceptedFolderLeavesRunStateForTheScan_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("zx");
    QTest::addColumn<QString>("lastPart");
    QTest::newRow("z parts") << QStringList{"a.z01", "a.z02", "a.zip"} << false << "/a.zip";
    QTest::newRow("zx parts") << QStringList{"a.zipx", "a.zx01", "a.zx02"} << true << "/a.zx02";
    QTest::newRow("upper-case parts") << QStringList{"A.Z01", "A.ZIP"} << false << "/A.ZIP";
    // Byte order would put b.Zipx last, since "X" comes before "i". The expected /b.ZX01 is the
    // last name when case is ignored.
    QTest::newRow("mixed-case zx parts") << QStringList{"b.ZX01", "b.Zipx"} << true << "/b.ZX01";
    QTest::newRow("other files after the parts") << QStringList{"a.z01", "a.zip", "readme.txt", "sub/"} << false << "/a.zip";
}

void SelectPageTest::acceptedFolderLeavesRunStateForTheScan()
{
    QFETCH(QStringList, files);
    QFETCH(bool, zx);
    QFETCH(QString, lastPart);
    TestProgram program;
    QDir(program.folder()).mkdir(QStringLiteral("parts"));
    const QString folder = program.path(QStringLiteral("parts"));
    makeFiles(folder, files);
    SelectFixture fixture;
    QVERIFY(!fixture.frame.repairSession());  // the earlier repair is gone when the page is created
    // A guarded pointer, since the frame deletes the select page after the switch; it turns null
    // by itself when that happens.
    QPointer<CWizardPage> select = fixture.page;
    fixture.dialogs.folderAnswers << folder;
    fixture.browse(MenuCommand::kBrowseFolder);
    QCOMPARE(fixture.dialogs.folderTitles, QStringList{QStringLiteral("IDS_SELECT_PARTS_FOLDER")});
    fixture.click(kIdRepair);

    QVERIFY(fixture.dialogs.messages.isEmpty());
    QCOMPARE(fixture.seen.created, 1);
    QCOMPARE(fixture.frame.currentPage()->controlId(), kPageIdRepair);
    QCOMPARE(fixture.seen.sourcePath, folder);
    QCOMPARE(fixture.seen.partsFolderMode, true);
    QCOMPARE(fixture.seen.zxPartNaming, zx);
    QCOMPARE(fixture.seen.lastPartName, lastPart);
    // Stays 0 although the parts hold four bytes each, 12 for the three "z parts" files: the
    // select page leaves the adding up to the later step.
    QCOMPARE(fixture.seen.totalPartsSize, quint64(0));
    QCOMPARE(fixture.seen.processedBytes, quint64(0));
    QCOMPARE(fixture.seen.keepRunning, true);
    // The page may be deleted after the click has returned, so the event loop gets up to five
    // seconds to do it.
    QTRY_VERIFY_WITH_TIMEOUT(select.isNull(), 5000);
}

void SelectPageTest::acceptedFileLeavesRunStateForTheScan()
{
    TestProgram program;
    const QString archive = program.path(QStringLiteral("damaged photos.zip"));
    // Two bytes are enough: the page asks for a regular file here and does not require a readable
    // archive.
    program.writeFile(QStringLiteral("damaged photos.zip"), "PK");
    SelectFixture fixture;
    fixture.dialogs.fileAnswers << archive;
    fixture.browse(MenuCommand::kBrowseFile);
    QCOMPARE(fixture.dialogs.fileFilters, QStringList{QStringLiteral("IDS_ZIP_FILES (*.zip, *.zipx) | *.zip; *.zipx||")});
    QCOMPARE(fixture.page->pathBox()->text(), archive);
    QVERIFY(fixture.page->pathBox()->isReadOnly());
    fixture.click(kIdRepair);
    QCOMPARE(fixture.seen.created, 1);
    QCOMPARE(fixture.seen.sourcePath, archive);
    QCOMPARE(fixture.seen.partsFolderMode, false);
    // The earlier session had this set to true, so false shows that single-file mode starts from a
    // fresh session.
    QCOMPARE(fixture.seen.zxPartNaming, false);
    QCOMPARE(fixture.seen.totalPartsSize, quint64(0));
    QCOMPARE(fixture.seen.processedBytes, quint64(0));
    QCOMPARE(fixture.seen.keepRunning, true);
}

void SelectPageTest::cancelledFolderAfterAFileEmptiesThePathInFolderMode()
{
    TestProgram program;
    SelectFixture fixture;
    fixture.dialogs.fileAnswers << program.path(QStringLiteral("x.zip"));
    fixture.browse(MenuCommand::kBrowseFile);
    QVERIFY(!fixture.page->pathBox()->text().isEmpty());
    // No folder answer is queued, so the chooser is cancelled. The mode changes all the same and
    // the old file path is dropped, so a file path never stays behind in folder mode.
    fixture.browse(MenuCommand::kBrowseFolder);
    QCOMPARE(fixture.page->pathBox()->text(), QString());
    QCOMPARE(fixture.page->partsFolderMode(), true);
    // A dismissed Browse menu changes nothing.
    fixture.click(kIdBrowse);
    // Both counts still stand at one from the two browses above, so the third click opened no
    // chooser.
    QCOMPARE(fixture.dialogs.fileFilters.size(), 1);
    QCOMPARE(fixture.dialogs.folderTitles.size(), 1);
}

void SelectPageTest::filterTurnsIntoAQtNameFilter()
{
    // The input is pairs of label and patterns split by "|" and closed by "||". The label's own
    // bracketed list gives way to one built from the patterns, with "; " turned into a space.
    QCOMPARE(qtNameFilter(QStringLiteral("Zip File (*.zip, *.zipx) | *.zip; *.zipx||")), QStringLiteral("Zip File (*.zip *.zipx)"));
    // Two pairs give two filters joined by ";;", and a label without brackets gets its patterns
    // added.
    QCOMPARE(qtNameFilter(QStringLiteral("Text|*.txt|All|*.*||")), QStringLiteral("Text (*.txt);;All (*.*)"));
}

void SelectPageTest::longCaptionIsCut()
{
    TestProgram program;
    // Set before the fixture is built, because the page takes its texts when it is created. Of the
    // 1200 characters 999 must remain.
    program.setEnglishText(QStringLiteral("IDS_CTEXT1"), QString(1200, QLatin1Char('h')));
    program.setEnglishText(QStringLiteral("IDS_REPAIR"), QString(1200, QLatin1Char('r')));
    SelectFixture fixture;
    QCOMPARE(fixture.page->currentHeaderText(), QString(999, QLatin1Char('h')));
    auto* repair = fixture.page->findChild<CXCmdBtn*>(QStringLiteral("button_368"));
    QCOMPARE(repair->m_strCaption.size(), 999);
}

void SelectPageTest::languageSwitchRefreshesTheTexts()
{
    // Passing false gives the real language texts instead of the keys, which the German and
    // English captions below need.
    TestProgram program(false);
    SelectFixture fixture;
    auto* browse = fixture.page->findChild<CXCmdBtn*>(QStringLiteral("button_367"));
    auto* repair = fixture.page->findChild<CXCmdBtn*>(QStringLiteral("button_368"));
    auto* menu = fixture.page->findChild<CXCmdBtn*>(QStringLiteral("button_108"));
    QCOMPARE(repair->m_strCaption, QStringLiteral("Repair"));
    const QRect menuPlace = menu->geometry();

    fixture.page->onCommand(40045);
    QCOMPARE(browse->m_strCaption, QStringLiteral("Durchsuchen"));
    QCOMPARE(repair->m_strCaption, QStringLiteral("Reparieren"));
    QCOMPARE(menu->m_strCaption, QStringLiteral("Menü"));
    QVERIFY(fixture.page->currentHeaderText().startsWith(QStringLiteral("Wählen Sie")));
    // The button keeps its place and size although its caption changed.
    QCOMPARE(menu->geometry(), menuPlace);
    QCOMPARE(program.readFile(QStringLiteral("settings.ini")), QByteArray("[Zelmaro]\nIDS_LANGUAGE=2\n"));

    // Through the menu as a user picks it: English again.
    fixture.dialogs.menuAnswers << MenuCommand::kEnglish;
    fixture.click(kIdMenuButton);
    QCOMPARE(repair->m_strCaption, QStringLiteral("Repair"));
    QCOMPARE(program.readFile(QStringLiteral("settings.ini")), QByteArray("[Zelmaro]\nIDS_LANGUAGE=0\n"));
    // The menu marks "English" only while English is stored.
    const auto image = [](unsigned id) { return loadBitmapResource(id).toImage().convertToFormat(QImage::Format_ARGB32); };
    // If the two bitmaps were equal, the icon checks below would pass whatever the menu showed.
    QVERIFY(image(ResourceId::kBmpLanguageUnchecked) != image(ResourceId::kBmpLanguageChecked));
    // The icons are those of the menu as it opened, when German was still stored, so English is
    // unmarked even though that same menu then switched to it.
    QCOMPARE(fixture.dialogs.menuIcons.value(MenuCommand::kEnglish).convertToFormat(QImage::Format_ARGB32),
             image(ResourceId::kBmpLanguageUnchecked));
    for (int command : {MenuCommand::kHelp, MenuCommand::kSupport, MenuCommand::kUpdate, MenuCommand::kAbout})
        QVERIFY(fixture.dialogs.menuIcons.contains(command));
    // Opened again without a queued answer: the menu is dismissed, but its icons are recorded anew
    // with English stored.
    fixture.click(kIdMenuButton);
    QCOMPARE(fixture.dialogs.menuIcons.value(MenuCommand::kEnglish).convertToFormat(QImage::Format_ARGB32),
             image(ResourceId::kBmpLanguageChecked));
    // The Browse menu shows its two items with their bitmaps.
    fixture.click(kIdBrowse);
    QCOMPARE(fixture.dialogs.menuIcons.value(MenuCommand::kBrowseFolder).convertToFormat(QImage::Format_ARGB32),
             image(ResourceId::kBmpFolder));
    QCOMPARE(fixture.dialogs.menuIcons.value(MenuCommand::kBrowseFile).convertToFormat(QImage::Format_ARGB32),
             image(ResourceId::kBmpFile));
}

ZOLVEX_SHELL_SUITE(SelectPageTest);
#include "select_page_test.moc"
