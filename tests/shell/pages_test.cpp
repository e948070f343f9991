// The preview and save pages in the real wizard, driven with clicks: the folder browser over a table
// found in a real archive (a.txt, docs/, docs/b.txt and a file whose folder entry is missing), its size
// texts and the kilobyte total over two runs; Save without a destination or without the space for it;
// Back from every page. With ZOLVEX_SCREENSHOT_DIR set, also renders the four pages into that folder.

#include "controls/menu_resource.h"
#include "controls/resource_ids.h"
#include "controls/xcmd_btn.h"
#include "controls/xlist_ctrl.h"
#include "scan/entry_table.h"
#include "scan/repair_session.h"
#include "shell/main_frame.h"
#include "shell/menu_texts.h"
#include "shell/preview_page.h"
#include "shell/quendal_app.h"
#include "shell/repair_page.h"
#include "shell/save_page.h"
#include "shell/select_page.h"
#include "tests/shell/wizard_driver.h"
#include "tests/support/tools.h"

#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTest>

#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

constexpr int kPageTimeoutMs = 60000;

std::string randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// a.txt of 1023 bytes, docs/ with b.txt of 2048 bytes, and lost/c.txt of 0 bytes stored without its
// folder entry, so the scan files it under "#Lost Files".
std::vector<SourceFile> exampleFiles()
{
    return {
        {"a.txt", randomBytes(1023, 1)},
        {"docs/", ""},
        {"docs/b.txt", randomBytes(2048, 2)},
        {"lost/c.txt", ""},
    };
}

struct Row {
    QString name;
    QString size;
    bool operator==(const Row&) const = default;
};

char* toString(const Row& row) { return QTest::toString(row.name + " [" + row.size + "]"); }

QList<Row> rowsOf(CXListCtrl* list)
{
    QList<Row> rows;
    for (int row = 0; row < list->rowCount(); ++row)
        rows.append({list->rowText(row, 0), list->rowText(row, 1)});
    return rows;
}

// A click on the heading of `column`, as a user sorts the list.
void clickHeading(CXListCtrl* list, int column)
{
    QHeaderView* header = list->header();
    const QPoint heading(header->sectionViewportPosition(column) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, heading);
}

// An archive of `files` under `name` in the test's folder, its central directory cut off.
std::string damagedArchive(WizardDriver& wizard, const std::string& name, const std::vector<SourceFile>& files)
{
    const std::string tree = wizard.folder().file(name + ".tree");
    const std::string archive = wizard.folder().file(name);
    if (!writeSourceTree(tree, files) || !zipTree(tree, archive, files))
        return {};
    truncateFile(archive, centralDirectoryOffset(archive));
    return archive;
}

} // namespace

class PagesTest : public QObject {
    Q_OBJECT

private slots:
    void previewBrowsesTheExampleTable()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string archive = damagedArchive(wizard, "example.zip", exampleFiles());
        QVERIFY(!archive.empty());
        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        auto* preview = wizard.pageAs<CPreviewPage>();
        CXListCtrl* list = preview->list();

        QCOMPARE(list->columnCount(), 2);
        QCOMPARE(list->columnHeading(0), QStringLiteral("EN:IDS_COLUMN_NAME"));
        QCOMPARE(list->columnHeading(1), QStringLiteral("EN:IDS_COLUMN_SIZE"));
        QCOMPARE(list->columnWidth(0), 500);
        QVERIFY(list->columnWidth(1) >= 250);  // the last column takes the rest of the list's width
        // Rows kept in ascending order of their names; files show whole kilobytes, at least 1.
        const QList<Row> top = {{"#Lost Files", ""}, {"a.txt", "1"}, {"docs", ""}};
        QCOMPARE(rowsOf(list), top);
        for (int row = 0; row < list->rowCount(); ++row)
            QVERIFY(!list->rowIcon(row).isNull());
        QCOMPARE(preview->totalsText(), QStringLiteral("EN:IDS_TOTALFILES: 4"));
        // 1023 and 0 bytes count 0 KB, 2048 bytes 2 KB.
        QCOMPARE(preview->requiredKilobytes(), 2.0F);

        QVERIFY(doubleClickListRow(list, "docs"));
        QCOMPARE(rowsOf(list), (QList<Row>{{"..", ""}, {"b.txt", "2"}}));
        QCOMPARE(preview->browseDepth(), 1);
        QVERIFY(doubleClickListRow(list, "b.txt"));  // a file with an extension does not open
        QCOMPARE(preview->browseDepth(), 1);
        QVERIFY(doubleClickListRow(list, ".."));
        QCOMPARE(rowsOf(list), top);
        QVERIFY(doubleClickListRow(list, "#Lost Files"));
        QCOMPARE(rowsOf(list), (QList<Row>{{"..", ""}, {"c.txt", "1"}}));

        // Back from inside a folder; the next repair's preview starts at the top level, and its total
        // is that of its own table only.
        QVERIFY(wizard.click(PreviewPageId::kBack));
        QCOMPARE(wizard.pageId(), kPageIdSelect);
        const std::string second = damagedArchive(wizard, "second.zip",
            {{"big.bin", randomBytes(10 * 1024 + 5, 3)}, {"docs/", ""}, {"docs/z.txt", randomBytes(3000, 4)}});
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(second), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        preview = wizard.pageAs<CPreviewPage>();
        QCOMPARE(preview->browseDepth(), 0);
        QCOMPARE(rowsOf(preview->list()), (QList<Row>{{"#Lost Files", ""}, {"big.bin", "10"}, {"docs", ""}}));
        QCOMPARE(preview->requiredKilobytes(), 12.0F);
        QCOMPARE(preview->totalsText(), QStringLiteral("EN:IDS_TOTALFILES: 3"));
        // An empty "#Lost Files" opens to ".." alone.
        QVERIFY(doubleClickListRow(preview->list(), "#Lost Files"));
        QCOMPARE(rowsOf(preview->list()), (QList<Row>{{"..", ""}}));
        QVERIFY(wizard.messages().isEmpty());
    }

    void previewShowsSalvagedPieces()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        // big.bin's random bytes go into one stored block of its deflate stream; the download is cut
        // 3000 bytes before its record ends, so 10240 + 5 - 3000 bytes of data are left and the block's
        // 5 header bytes are not file bytes: 7240 bytes come back, 7 KB.
        const std::string archive = damagedArchive(wizard, "cut.zip",
            {{"a.txt", randomBytes(1023, 5)}, {"big.bin", randomBytes(10240, 6)}});
        QVERIFY(!archive.empty());
        QVERIFY(truncateFile(archive, fs::file_size(archive) - 3000));
        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        CXListCtrl* list = wizard.pageAs<CPreviewPage>()->list();
        QCOMPARE(rowsOf(list), (QList<Row>{{"#Lost Files", ""}, {"#Salvaged Files", ""}, {"a.txt", "1"}}));
        QVERIFY(doubleClickListRow(list, "#Salvaged Files"));
        QCOMPARE(rowsOf(list), (QList<Row>{{"..", ""}, {"big.bin", "7"}}));
        QVERIFY(wizard.messages().isEmpty());
    }

    void parentRowStaysFirstWhenTheUserSorts()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        // "!" and "#" sort before "." as text; the sizes put the names in yet another order.
        const std::string archive = damagedArchive(wizard, "sorted.zip",
            {{"docs/", ""}, {"docs/!notes.txt", randomBytes(1024, 13)}, {"docs/#draft.txt", randomBytes(5000, 14)},
             {"docs/zeta.bin", randomBytes(3072, 15)}});
        QVERIFY(!archive.empty());
        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        CXListCtrl* list = wizard.pageAs<CPreviewPage>()->list();
        QVERIFY(doubleClickListRow(list, "docs"));
        const QList<Row> ascendingNames = {{"..", ""}, {"!notes.txt", "1"}, {"#draft.txt", "4"}, {"zeta.bin", "3"}};
        QCOMPARE(rowsOf(list), ascendingNames);
        clickHeading(list, 0);
        QCOMPARE(rowsOf(list), (QList<Row>{{"..", ""}, {"zeta.bin", "3"}, {"#draft.txt", "4"}, {"!notes.txt", "1"}}));
        clickHeading(list, 1);
        QCOMPARE(rowsOf(list), (QList<Row>{{"..", ""}, {"!notes.txt", "1"}, {"zeta.bin", "3"}, {"#draft.txt", "4"}}));
        clickHeading(list, 1);
        QCOMPARE(rowsOf(list), (QList<Row>{{"..", ""}, {"#draft.txt", "4"}, {"zeta.bin", "3"}, {"!notes.txt", "1"}}));
        // Going up and into the folder again keeps the order the user chose.
        QVERIFY(doubleClickListRow(list, ".."));
        QVERIFY(doubleClickListRow(list, "docs"));
        QCOMPARE(rowsOf(list), (QList<Row>{{"..", ""}, {"#draft.txt", "4"}, {"zeta.bin", "3"}, {"!notes.txt", "1"}}));
        clickHeading(list, 0);
        QCOMPARE(rowsOf(list), ascendingNames);
    }

    void saveRefusesWithoutDestinationOrSpace_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("Save before any Browse") << "never chosen";
        QTest::newRow("a folder chosen, then the chooser cancelled") << "chooser cancelled";
        QTest::newRow("one kilobyte too little free space") << "too little space";
    }
    void saveRefusesWithoutDestinationOrSpace()
    {
        QFETCH(QString, situation);
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string archive = damagedArchive(wizard, "example.zip",
            {{"one.bin", randomBytes(5 * 1024, 5)}, {"two.bin", randomBytes(7 * 1024, 6)}});
        const QString destination = QString::fromStdString(wizard.folder().file("out"));
        QDir().mkpath(destination);
        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QCOMPARE(wizard.pageAs<CPreviewPage>()->requiredKilobytes(), 12.0F);
        QVERIFY(wizard.click(PreviewPageId::kNext));
        auto* save = wizard.pageAs<CSavePage>();
        QVERIFY(save);
        QVERIFY(save->destinationBox()->isReadOnly());
        QVERIFY(save->destinationBox()->text().isEmpty());
        QVERIFY(wizard.button(RunPageId::kBack)->isEnabled());
        QVERIFY(!wizard.button(RunPageId::kCancel)->isVisible());
        QVERIFY(!save->progressBar()->isVisible());

        QString expectedKey = "IDS_WORD6";
        if (situation == "chooser cancelled") {
            wizard.answerFolder(destination);
            QVERIFY(wizard.click(SavePageId::kBrowse));
            QCOMPARE(save->destinationBox()->text(), destination);
            QVERIFY(wizard.click(SavePageId::kBrowse));  // no answer: the chooser is cancelled
            QVERIFY(save->destinationBox()->text().isEmpty());
            QCOMPARE(wizard.folderTitles(),
                (QStringList{"EN:IDS_SELECT_FOLDER_TO_SAVE", "EN:IDS_SELECT_FOLDER_TO_SAVE"}));
        } else if (situation == "too little space") {
            SaveRunOptions options;
            options.freeBytes = [](const std::string&) { return std::optional<std::uint64_t>(11 * 1024); };
            save->setSaveRunOptions(options);
            wizard.answerFolder(destination);
            QVERIFY(wizard.click(SavePageId::kBrowse));
            expectedKey = "IDS_LOWDIKSPACE";
        }
        QVERIFY(wizard.click(SavePageId::kSave));
        QCOMPARE(wizard.messageKeys(), QStringList{expectedKey});
        QCOMPARE(keyOfText(wizard.messages().value(0).title), QStringLiteral("IDS_INFORMATION"));
        QVERIFY(!wizard.messages().value(0).ownedByFrame);
        // Nothing started: the page stays idle with its box emptied, so the user chooses again.
        QCOMPARE(wizard.pageId(), kPageIdSave);
        QVERIFY(!save->saving());
        QVERIFY(!save->workerRunning());
        QVERIFY(save->destinationBox()->text().isEmpty());
        QVERIFY(wizard.button(SavePageId::kSave)->isVisible());
        QVERIFY(wizard.button(RunPageId::kBack)->isEnabled());
        QVERIFY(folderNames(destination.toStdString()).empty());
    }

    void backFromEveryPage()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string archive = damagedArchive(wizard, "example.zip", exampleFiles());
        QVERIFY(wizard.start());
        // The select page has no Back.
        QVERIFY(!wizard.button(RunPageId::kBack));

        // Repair: Back is shown but cannot be pressed; the scan goes on to the preview.
        const std::string slow = wizard.folder().file("slow.zip");
        fs::copy_file(archive, slow);
        QVERIFY(appendSparseZeros(slow, std::uint64_t(256) << 20));
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(slow), false));
        QCOMPARE(wizard.pageId(), kPageIdRepair);
        CXCmdBtn* back = wizard.button(RunPageId::kBack);
        QVERIFY(back && back->isVisible() && !back->isEnabled());
        QCOMPARE(back->m_nImageNormal, 313u);
        QVERIFY(wizard.click(RunPageId::kBack));
        QCOMPARE(wizard.pageId(), kPageIdRepair);
        QVERIFY(wizard.messages().isEmpty());
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));

        // Preview: Back to the select page, whose path box starts empty.
        QVERIFY(wizard.click(PreviewPageId::kBack));
        QCOMPARE(wizard.pageId(), kPageIdSelect);
        QVERIFY(wizard.pageAs<CBaseWndStep>()->pathBox()->text().isEmpty());

        // Save: Back to the select page too, also after a destination was chosen.
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.click(PreviewPageId::kNext));
        QCOMPARE(wizard.pageId(), kPageIdSave);
        wizard.answerFolder(QString::fromStdString(wizard.folder().path()));
        QVERIFY(wizard.click(SavePageId::kBrowse));
        QVERIFY(wizard.click(RunPageId::kBack));
        QCOMPARE(wizard.pageId(), kPageIdSelect);
        QVERIFY(wizard.pageAs<CBaseWndStep>()->pathBox()->text().isEmpty());
        QVERIFY(wizard.messages().isEmpty());
        // The progress bars the repair and save pages put on the frame went with them.
        QTest::qWait(50);
        QCOMPARE(wizard.frame().findChildren<QProgressBar*>().size(), 0);
    }

    void languageSwitchDuringRepair()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string archive = damagedArchive(wizard, "example.zip", exampleFiles());
        QVERIFY(appendSparseZeros(archive, std::uint64_t(256) << 20));
        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QCOMPARE(wizard.pageId(), kPageIdRepair);
        // German, by its command: every text of the page changes, the header and Cancel too.
        wizard.page()->onCommand(40045);
        QCOMPARE(wizard.button(kIdFaqButton)->m_strCaption, QStringLiteral("DE:IDS_FAQ"));
        QCOMPARE(wizard.button(kIdMenuButton)->m_strCaption, QStringLiteral("DE:IDS_RHELP"));
        QCOMPARE(wizard.button(RunPageId::kCancel)->m_strCaption, QStringLiteral("DE:IDS_CANCEL"));
        QCOMPARE(wizard.page()->currentHeaderText(), QStringLiteral("DE:IDS_REPAIRING"));
        // The scan goes on undisturbed; the next page is made in German.
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.messages().isEmpty());
        QCOMPARE(wizard.frame().repairSession()->entries.count(), std::size_t(4));
        QCOMPARE(wizard.pageAs<CPreviewPage>()->totalsText(), QStringLiteral("DE:IDS_TOTALFILES: 4"));
    }

    void screenshots()
    {
        if (qEnvironmentVariable("ZOLVEX_SCREENSHOT_DIR").isEmpty())
            QSKIP("ZOLVEX_SCREENSHOT_DIR is not set");
        // Taken from the folder the test was started in: the wizard driver changes the working folder.
        const QString folder = QDir(qEnvironmentVariable("ZOLVEX_SCREENSHOT_DIR")).absolutePath();
        // The faces the program itself puts in place of the Windows ones.
        installFontSubstitutes();
        REQUIRE_TOOLS();
        QDir().mkpath(folder);
        WizardDriver wizard(true);
        const std::string tree = wizard.folder().file("tree");
        const std::vector<SourceFile> files = {
            {"holiday/", ""},
            {"holiday/beach.jpg", randomBytes(812345, 7)},
            {"holiday/sunset.jpg", randomBytes(643210, 8)},
            {"holiday/notes.txt", randomBytes(2345, 9)},
            {"report.pdf", randomBytes(312000, 10)},
            {"budget.xlsx", randomBytes(48000, 11)},
            {"scans/receipt.png", randomBytes(150000, 12)},
        };
        const std::string archive = damagedArchive(wizard, "photos.zip", files);
        QVERIFY(!archive.empty());
        const std::string slow = wizard.folder().file("photos-slow.zip");
        fs::copy_file(archive, slow);
        QVERIFY(appendSparseZeros(slow, std::uint64_t(16) << 30));
        QVERIFY(wizard.start());
        auto shoot = [&](const char* name) {
            QTest::qWait(120);
            QVERIFY(wizard.frame().grab().save(folder + "/" + name));
        };

        wizard.answerMenu(40048);
        wizard.answerFile(QString::fromStdString(archive));
        QVERIFY(wizard.click(kIdBrowse));
        // A path as a user's would read, rather than the test's temporary folder.
        wizard.pageAs<CBaseWndStep>()->pathBox()->setText(QStringLiteral("/home/user/Downloads/photos.zip"));
        shoot("1-select.png");

        wizard.answerMenu(40048);
        wizard.answerFile(QString::fromStdString(slow));
        QVERIFY(wizard.click(kIdBrowse));
        QVERIFY(wizard.click(kIdRepair));
        QCOMPARE(wizard.pageId(), kPageIdRepair);
        QTest::qWait(300);
        shoot("2-repair.png");
        wizard.answerQuestion(MessageAnswer::Yes);
        QVERIFY(wizard.click(RunPageId::kCancel));
        QCOMPARE(wizard.pageId(), kPageIdSelect);

        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        shoot("3-preview.png");

        QVERIFY(wizard.click(PreviewPageId::kNext));
        wizard.answerFolder(QStringLiteral("/home/user/Documents/Repaired"));
        QVERIFY(wizard.click(SavePageId::kBrowse));
        shoot("4-save.png");

        // The save page while it writes a large archive, stopped afterwards.
        QVERIFY(wizard.click(RunPageId::kBack));
        const std::string big = wizard.folder().file("backup.zip");
        QVERIFY(writeBigStoredArchive(big, std::uint64_t(2) << 30));
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(big), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.click(PreviewPageId::kNext));
        const std::string out = wizard.folder().file("out");
        fs::create_directories(out);
        wizard.answerFolder(QString::fromStdString(out));
        QVERIFY(wizard.click(SavePageId::kBrowse));
        QVERIFY(wizard.click(SavePageId::kSave));
        QTest::qWait(250);
        shoot("5-saving.png");
        wizard.answerQuestion(MessageAnswer::Yes);
        QVERIFY(wizard.click(RunPageId::kCancel));
        QVERIFY(wizard.waitForPage(kPageIdSelect, kPageTimeoutMs));

        // The main menu with its language list, and a page in another language.
        QMenu* menu = loadMenuResource(ResourceId::kMenuMain, wizard.page());
        localiseMenu(menu);
        QMenu* languages = QMenu::menuInAction(menu->actions().value(0));
        QVERIFY(languages);
        languages->ensurePolished();
        languages->adjustSize();
        QVERIFY(languages->grab().save(folder + "/6-languages.png"));
        delete menu;
        wizard.page()->onCommand(40045);
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        shoot("7-preview-german.png");
        wizard.page()->onCommand(40043);
    }
};

QTEST_MAIN(PagesTest)
#include "pages_test.moc"
