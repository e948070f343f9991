// The wizard as people use it, driven like the other wizard tests: where the choosers open and what
// they remember, the language menu and the texts that follow it, a start with an archive to open, the
// message that names the repaired archive, what a failed document or link says, the tips, empty and
// wrong input, and the top-right captions' margin.

#include "controls/xcmd_btn.h"
#include "run/run_state.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/preview_page.h"
#include "shell/save_page.h"
#include "shell/select_page.h"
#include "tests/shell/wizard_driver.h"
#include "tests/support/tools.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr int kPageTimeoutMs = 60000;

} // namespace

class EverydayUseTest : public QObject {
    Q_OBJECT

private slots:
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
};

QTEST_MAIN(EverydayUseTest)
#include "everyday_use_test.moc"
