// The whole wizard driven with mouse clicks, from a damaged archive (one file, or a split set in a
// folder) to its repaired copy, which Info-ZIP's unzip and Python's zipfile must accept with every
// entry's bytes intact; and the Cancel questions of the repair and save steps, answered both ways.

#include "controls/animate_ctrl.h"
#include "controls/xcmd_btn.h"
#include "controls/xlist_ctrl.h"
#include "scan/entry_table.h"
#include "scan/repair_session.h"
#include "shell/main_frame.h"
#include "shell/preview_page.h"
#include "shell/repair_page.h"
#include "shell/save_page.h"
#include "shell/select_page.h"
#include "tests/shell/wizard_driver.h"
#include "tests/support/tools.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

// An upper limit for one wait, not a delay: waitForPage returns as soon as the page shows, so a
// fast run never spends the 60 seconds.
constexpr int kPageTimeoutMs = 60000;

// What the save step was asked to open after a successful save.
struct ExploreLog {
    // Shared so that the callback handed to the save page keeps the list alive by itself. In the
    // tests the ExploreLog is declared after the wizard and is destroyed first, while the page may
    // still hold the callback.
    std::shared_ptr<QStringList> folders = std::make_shared<QStringList>();
    SaveRunOptions options()
    {
        SaveRunOptions result;
        // Captures a copy of the pointer, not `this`, so the callback stays usable after this
        // object is gone. It only records the archive's path, and no file manager opens during a
        // test.
        result.showSavedArchive = [folders = folders](const std::string& archive) {
            folders->append(QString::fromStdString(archive));
            return true;
        };
        // No pause after a finished save, so the tests need not sit through one.
        result.completionPause = std::chrono::milliseconds(0);
        return result;
    }
};

// The entries of `archive` as Python's zipfile reads them, as a name -> bytes list.
std::vector<SourceFile> entriesOf(const std::string& archive)
{
    std::vector<SourceFile> entries;
    std::string error;
    // A refused archive only logs a warning here. The test fails later, when the caller compares
    // the returned list with what it expects, and the warning then tells why.
    if (!readArchive(archive, entries, error))
        qWarning("zipfile refused %s: %s", archive.c_str(), error.c_str());
    return entries;
}

// Order counts as well as content: the same files in another order are not equal, so the tests
// also prove that the repair keeps the entries in archive order.
bool sameEntries(const std::vector<SourceFile>& actual, const std::vector<SourceFile>& expected)
{
    // Must come first, as the loop indexes `expected` with positions taken from `actual`.
    if (actual.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (actual[i].name != expected[i].name || actual[i].bytes != expected[i].bytes)
            return false;
    return true;
}

} // namespace

// Each test builds its own WizardDriver, so program folder, archives and recorded messages are not
// shared between tests. The usual path is to build an archive, damage it, start the wizard, repair
// up to the preview page, then save and judge the output with outside tools. The cancel and
// language tests use 256 MiB inputs instead of small ones, because they must act while a worker is
// still busy.
class WizardEndToEndTest : public QObject {
    Q_OBJECT

private:
    // From the preview page on: Next, Browse to `destination`, Save; waits for the select page.
    void saveTo(WizardDriver& wizard, const QString& destination, ExploreLog& explore)
    {
        QVERIFY(wizard.click(PreviewPageId::kNext));
        QCOMPARE(wizard.pageId(), kPageIdSave);
        auto* save = wizard.pageAs<CSavePage>();
        // The options belong to this page object, so they can be set only once Next has shown the
        // save page, and must be set before Save is clicked.
        save->setSaveRunOptions(explore.options());
        // Queued before the click, because the scripted chooser takes its answer while Browse is
        // being handled.
        wizard.answerFolder(destination);
        QVERIFY(wizard.click(SavePageId::kBrowse));
        QCOMPARE(save->destinationBox()->text(), destination);
        QVERIFY(wizard.click(SavePageId::kSave));
        // The select page is where a failed save ends too, so reaching it does not prove success;
        // callers check the messages for that.
        QVERIFY(wizard.waitForPage(kPageIdSelect, kPageTimeoutMs));
        // The page can change before the worker has returned. Waiting for both lets callers
        // inspect the destination folder without racing a worker that is still finishing.
        QVERIFY(wizard.waitForIdle());
    }

private slots:
    // The plain road through the wizard. It checks the result at each level: the session's table,
    // the preview's texts, the file in the destination, what two independent zip readers say, and
    // finally the raw bytes.
    void damagedSingleArchiveToRepairedCopy()
    {
        // Has to stand in the test function itself: QSKIP returns from the function it is expanded
        // in.
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string tree = wizard.folder().file("tree");
        const std::string archive = wizard.folder().file("photos.zip");
        const std::string destination = wizard.folder().file("out");
        fs::create_directories(destination);
        // sampleFiles() is called anew for writing, zipping and comparing, so it must give the
        // same names, bytes and order on every call, although its content is random-looking.
        QVERIFY(writeSourceTree(tree, sampleFiles()));
        QVERIFY(zipTree(tree, archive, sampleFiles()));
        // Read before the cut below, to have the undamaged bytes for the comparison at the end.
        const std::string original = readFileText(archive);
        const std::uint64_t localSectionEnd = centralDirectoryOffset(archive);
        // Zero would mean that no directory was found behind the entries; the cut and the byte
        // comparison below would then prove nothing.
        QVERIFY(localSectionEnd > 0);
        // The damage users meet most: the download stopped inside the central directory.
        QVERIFY(truncateFile(archive, localSectionEnd + 30));
        // Proves that the damage is real. Without it the test could pass on an archive that never
        // needed a repair.
        QVERIFY(!unzipTest(archive).ok());

        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.messages().isEmpty());
        auto* preview = wizard.pageAs<CPreviewPage>();
        QCOMPARE(wizard.frame().repairSession()->entries.count(), sampleFiles().size());
        // Written out rather than computed, to pin the exact text: the echoed key, then the
        // number.
        QCOMPARE(preview->totalsText(), QStringLiteral("EN:IDS_TOTALFILES: 7"));
        QCOMPARE(preview->list()->rowCount(), 5);  // #Lost Files, photos, readme.txt, notes.md, empty.dat

        ExploreLog explore;
        saveTo(wizard, QString::fromStdString(destination), explore);
        QCOMPARE(wizard.messageKeys(), QStringList{"IDS_SAVE_COMPLETED"});
        // The output is named after the source, with "_fixed" before the extension: photos.zip
        // gives photos_fixed.zip.
        const std::string repaired = destination + "/photos_fixed.zip";
        QCOMPARE(*explore.folders, QStringList{QString::fromStdString(repaired)});
        // The whole folder is compared, so a leftover temporary file beside the archive fails the
        // test too.
        QCOMPARE(folderNames(destination), std::vector<std::string>{"photos_fixed.zip"});
        ToolResult test = unzipTest(repaired);
        // Passes unzip's own output along, so a failure shows which entry it complained about.
        QVERIFY2(test.ok(), test.output.c_str());
        std::vector<SourceFile> files = sampleFiles();
        QVERIFY(sameEntries(entriesOf(repaired), files));
        // The local records are copied byte for byte: the repaired archive begins with the source's
        // whole local section.
        const std::string output = readFileText(repaired);
        // Strictly larger, because a new central directory has to follow the copied local section.
        QVERIFY(output.size() > localSectionEnd);
        QVERIFY(output.compare(0, localSectionEnd, original, 0, localSectionEnd) == 0);
    }

    // The source goes between the repair and the save: the message names the file and the system's
    // reason on a second line, and nothing is left in the destination.
    void failedSaveShowsTheFileAndTheReasonUnderTheMessage()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string tree = wizard.folder().file("tree");
        const std::string archive = wizard.folder().file("photos.zip");
        const std::string destination = wizard.folder().file("out");
        fs::create_directories(destination);
        QVERIFY(writeSourceTree(tree, sampleFiles()));
        QVERIFY(zipTree(tree, archive, sampleFiles()));
        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        // Removed only after the preview is up: the scan has already filled the entry table, so
        // the failure comes from the save, which needs the source again for the entries' bytes.
        QVERIFY(fs::remove(archive));

        ExploreLog explore;
        saveTo(wizard, QString::fromStdString(destination), explore);
        QCOMPARE(wizard.messages().size(), 1);
        // value(0) gives an empty message when there is none, so the checks fail normally instead
        // of reading past the list's end.
        const QStringList lines = wizard.messages().value(0).text.split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(keyOfText(lines[0]), QStringLiteral("IDS_CREATEDFAILED"));
        // The path must be the source's, not the destination's, followed by the system's text for
        // a file that does not exist.
        QCOMPARE(lines[1], QString::fromStdString(archive) + QStringLiteral(": No such file or directory"));
        QVERIFY(explore.folders->isEmpty());
        QVERIFY(folderNames(destination).empty());
    }

    void damagedSplitSetToOneRepairedArchive()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string tree = wizard.folder().file("tree");
        const std::string parts = wizard.folder().file("parts");
        const std::string destination = wizard.folder().file("out");
        fs::create_directories(destination);
        QVERIFY(writeSourceTree(tree, sampleFiles()));
        QVERIFY(zipSampleSplitSet(tree, parts));
        // The last part lost its central directory.
        const std::string last = parts + "/album.zip";
        const std::uint64_t lastSize = fs::file_size(last);
        // The end record sits at the very end, so losing 200 bytes removes it. The sizes are
        // unsigned, and subtracting from a smaller part would wrap to a huge number, hence the
        // other branch: a part of 500 bytes is cut to 300, one of 180 to 90.
        QVERIFY(truncateFile(last, lastSize > 200 ? lastSize - 200 : lastSize / 2));

        QVERIFY(wizard.start());
        // `true` answers with a folder instead of a file, which makes the wizard take the parts
        // found there as one set.
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(parts), true));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.messages().isEmpty());
        QVERIFY(wizard.frame().repairSession()->partsFolderMode);

        ExploreLog explore;
        saveTo(wizard, QString::fromStdString(destination), explore);
        QCOMPARE(wizard.messageKeys(), QStringList{"IDS_SAVE_COMPLETED"});

        const std::string repaired = destination + "/album_fixed.zip";
        QCOMPARE(folderNames(destination), std::vector<std::string>{"album_fixed.zip"});
        ToolResult test = unzipTest(repaired);
        QVERIFY2(test.ok(), test.output.c_str());
        const std::vector<SourceFile> entries = entriesOf(repaired);
        // Every entry whose bytes survived comes back whole; the cut took only directory records.
        QCOMPARE(entries.size(), sampleFiles().size());
        QVERIFY(sameEntries(entries, sampleFiles()));
    }

    // A part missing from the middle of the set: the entry running through it is salvaged, shown under
    // "#Salvaged Files" in the preview and written there; the others come back whole.
    void splitSetMissingAPartGivesItsSalvagedPieces()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string tree = wizard.folder().file("tree");
        const std::string parts = wizard.folder().file("parts");
        const std::string destination = wizard.folder().file("out");
        fs::create_directories(destination);
        QVERIFY(writeSourceTree(tree, sampleFiles()));
        QVERIFY(zipSampleSplitSet(tree, parts));
        // photos/beach.jpg (150000 bytes) runs from album.z01 through album.z02 into album.z03.
        QVERIFY(fs::remove(parts + "/album.z02"));

        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(parts), true));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.messages().isEmpty());
        CXListCtrl* list = wizard.pageAs<CPreviewPage>()->list();
        QStringList names;
        for (int row = 0; row < list->rowCount(); ++row)
            names.append(list->rowText(row, 0));
        // Looked for among all rows, so the test does not depend on where the list places this
        // folder. On failure the message lists the names that were shown.
        QVERIFY2(names.contains(QStringLiteral("#Salvaged Files")), qPrintable(names.join(u',')));

        ExploreLog explore;
        saveTo(wizard, QString::fromStdString(destination), explore);
        QCOMPARE(wizard.messageKeys(), QStringList{"IDS_SAVE_COMPLETED"});
        const std::string repaired = destination + "/album_fixed.zip";
        ToolResult test = unzipTest(repaired);
        QVERIFY2(test.ok(), test.output.c_str());
        std::vector<std::string> written;
        for (const SourceFile& entry : entriesOf(repaired))
            written.push_back(entry.name);
        // This check and the next belong together: the incomplete photo must appear under the
        // salvage folder and must not also appear at its own path, where it would pass for a whole
        // file.
        QVERIFY(std::find(written.begin(), written.end(), "#Salvaged Files/photos/beach.jpg") != written.end());
        QVERIFY(std::find(written.begin(), written.end(), "photos/beach.jpg") == written.end());
        QVERIFY(std::find(written.begin(), written.end(), "readme.txt") != written.end());
    }

    // Qt Test pairs this with the slot of the same name without "_data" and runs that slot once
    // per row, each time with a fresh wizard.
    void repairCancelThenNoOrYes_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("Cancel then No: the scan goes on to the preview") << false;
        QTest::newRow("Cancel then Yes: back to the select page at once") << true;
    }
    void repairCancelThenNoOrYes()
    {
        QFETCH(bool, confirm);
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string tree = wizard.folder().file("tree");
        const std::string archive = wizard.folder().file("slow.zip");
        QVERIFY(writeSourceTree(tree, sampleFiles()));
        QVERIFY(zipTree(tree, archive, sampleFiles()));
        // The central directory gone and 256 MiB of zeros in its place: the scan reads every byte of
        // them, which holds it long enough for Cancel to find it running; on disk they cost nothing.
        QVERIFY(truncateFile(archive, centralDirectoryOffset(archive)));
        // 256 << 20 is 268,435,456 bytes.
        QVERIFY(appendSparseZeros(archive, std::uint64_t(256) << 20));

        QVERIFY(wizard.start());
        // The hook stores what it sees in flags that are checked after the click. A QVERIFY inside
        // the lambda would return from the lambda only, and the test would go on.
        bool heldDuringQuestion = false;
        bool animationStopped = false;
        // The page is looked up when the question is asked: at this point the wizard still shows
        // the select page, so there is no repair page to capture.
        wizard.onQuestion([&] {
            auto* repair = wizard.pageAs<CRepairPage>();
            animationStopped = repair && !repair->animation()->isPlaying();
            // The run must exist and not have ended while the question is open, which shows that
            // asking suspends the scan and does not yet abort it.
            heldDuringQuestion = repair->workerRunning() && repair->run() && !repair->run()->ended();
        });
        // Hook and answer are both in place before the repair starts, since the question is asked
        // and answered inside the click on Cancel.
        wizard.answerQuestion(confirm ? MessageAnswer::Yes : MessageAnswer::No);
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        // Checked without waiting: Repair returns with the scan still under way, and the 256 MiB
        // of zeros keep it there.
        QCOMPARE(wizard.pageId(), kPageIdRepair);
        auto* repair = wizard.pageAs<CRepairPage>();
        QVERIFY(!wizard.button(RunPageId::kBack)->isEnabled());
        QVERIFY(repair->progressBar()->isVisible());
        QVERIFY(repair->progressBar()->parentWidget() == &wizard.frame());
        QVERIFY(wizard.click(RunPageId::kCancel));
        // Only the first message is looked at here, because the Yes case has already added a
        // second one by the time the click returns.
        QCOMPARE(wizard.messageKeys().value(0), QStringLiteral("IDS_WORD16"));
        QCOMPARE(keyOfText(wizard.messages().value(0).title), QStringLiteral("IDS_CONFIRM"));
        QVERIFY(animationStopped);
        QVERIFY(heldDuringQuestion);

        if (!confirm) {
            QCOMPARE(wizard.pageId(), kPageIdRepair);
            // The animation stopped for the question, so it must have been started again after No.
            QVERIFY(repair->animation()->isPlaying());
            QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
            QCOMPARE(wizard.messageKeys(), QStringList{"IDS_WORD16"});
            // The same table as a scan nobody interrupted.
            QCOMPARE(wizard.frame().repairSession()->entries.count(), sampleFiles().size());
            // Names are compared by position, so an entry lost, repeated or moved by the
            // interruption would show.
            for (std::size_t i = 0; i < sampleFiles().size(); ++i)
                QCOMPARE(wizard.frame().repairSession()->entries.at(i).name, sampleFiles()[i].name);
            return;
        }
        // Yes: the select page is back before the click returns, and the frame may close at once.
        QCOMPARE(wizard.pageId(), kPageIdSelect);
        QCOMPARE(wizard.messageKeys(), (QStringList{"IDS_WORD16", "IDS_WORD8"}));
        QVERIFY(wizard.messages().value(1).ownedByFrame);
        QVERIFY(!wizard.frame().currentPage()->workerRunning());
        // The abandoned archive's path must not be carried over into the fresh select page.
        QVERIFY(wizard.pageAs<CBaseWndStep>()->pathBox()->text().isEmpty());

        // A new run started right away is not disturbed by the abandoned worker.
        const std::string small = wizard.folder().file("small.zip");
        QVERIFY(zipTree(tree, small, sampleFiles()));
        // Drops the question and the message after it, so that the check for no messages below
        // speaks of the second run only.
        wizard.clearMessages();
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(small), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.messages().isEmpty());
        QCOMPARE(wizard.frame().repairSession()->entries.count(), sampleFiles().size());
        // qWait keeps the event loop running, so anything the abandoned worker still had queued
        // for the UI thread is delivered now. The checks after it would then show a changed table
        // or page.
        QTest::qWait(200);
        QCOMPARE(wizard.frame().repairSession()->entries.count(), sampleFiles().size());
        QCOMPARE(wizard.pageId(), kPageIdPreview);
    }

    void saveCancelThenNoOrYes_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("Cancel then No: the save completes") << false;
        QTest::newRow("Cancel then Yes: aborted, nothing left on disk") << true;
    }
    void saveCancelThenNoOrYes()
    {
        QFETCH(bool, confirm);
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string archive = wizard.folder().file("big.zip");
        const std::string destination = wizard.folder().file("out");
        fs::create_directories(destination);
        // A stored entry of 256 MiB (a hole on disk in the source): copying it holds the save long
        // enough for Cancel to find it writing.
        QVERIFY(writeBigStoredArchive(archive, std::uint64_t(256) << 20));
        // Cut exactly where the directory begins: both entries stay whole, and the scan has to
        // find them without a directory.
        QVERIFY(truncateFile(archive, centralDirectoryOffset(archive)));

        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        // big.bin and small.txt. The cast gives both sides of QCOMPARE the same type.
        QCOMPARE(wizard.frame().repairSession()->entries.count(), std::size_t(2));
        QVERIFY(wizard.click(PreviewPageId::kNext));
        auto* save = wizard.pageAs<CSavePage>();
        QVERIFY(save);
        ExploreLog explore;
        save->setSaveRunOptions(explore.options());
        wizard.answerFolder(QString::fromStdString(destination));
        QVERIFY(wizard.click(SavePageId::kBrowse));

        bool pausedDuringQuestion = false;
        // Unlike in the repair test, the page is already shown, so its pointer can be captured.
        // Installed only now, right before the save that will be cancelled.
        wizard.onQuestion([&] {
            pausedDuringQuestion = save->saving() && !save->animation()->isPlaying() && save->run()
                && !save->run()->ended() && save->workerRunning();
        });
        wizard.answerQuestion(confirm ? MessageAnswer::Yes : MessageAnswer::No);
        QVERIFY(wizard.click(SavePageId::kSave));
        // The click on Save returns while the worker is still copying; the checks up to Cancel
        // rely on that.
        QVERIFY(save->saving());
        // While saving, the page trades its controls: Back is disabled, Save, Browse and the
        // destination box are hidden, and Cancel, the animation and the progress bar are shown.
        QVERIFY(!wizard.button(RunPageId::kBack)->isEnabled());
        QVERIFY(!wizard.button(SavePageId::kSave)->isVisible());
        QVERIFY(!wizard.button(SavePageId::kBrowse)->isVisible());
        QVERIFY(!save->destinationBox()->isVisible());
        QVERIFY(wizard.button(RunPageId::kCancel)->isVisible());
        QVERIFY(save->animation()->isVisible() && save->animation()->isPlaying());
        QVERIFY(save->progressBar()->isVisible());
        // Question, hook and answer all run inside this click, so the flag is settled on the next
        // line.
        QVERIFY(wizard.click(RunPageId::kCancel));
        QVERIFY(pausedDuringQuestion);
        QCOMPARE(wizard.messageKeys().value(0), QStringLiteral("IDS_WORD16"));

        if (!confirm) {
            QVERIFY(save->animation()->isPlaying());
            QVERIFY(wizard.waitForPage(kPageIdSelect, kPageTimeoutMs));
            QVERIFY(wizard.waitForIdle());
            QCOMPARE(wizard.messageKeys(), (QStringList{"IDS_WORD16", "IDS_SAVE_COMPLETED"}));
            QCOMPARE(folderNames(destination), std::vector<std::string>{"big_fixed.zip"});
            ToolResult test = unzipTest(destination + "/big_fixed.zip");
            QVERIFY2(test.ok(), test.output.c_str());
            return;
        }
        // The abort message must be there as soon as the click returns, before any wait.
        QCOMPARE(wizard.messageKeys(), (QStringList{"IDS_WORD16", "IDS_SAVE_ABORTED"}));
        QVERIFY(wizard.messages().value(1).ownedByFrame);
        QVERIFY(wizard.waitForPage(kPageIdSelect, kPageTimeoutMs));
        QVERIFY(wizard.waitForIdle());
        // No completion message, no folder opened, no partial output, no temporary file anywhere ours.
        QCOMPARE(wizard.messageKeys(), (QStringList{"IDS_WORD16", "IDS_SAVE_ABORTED"}));
        QVERIFY(explore.folders->isEmpty());
        QCOMPARE(folderNames(destination), std::vector<std::string>{});
        for (const std::string& name : folderNames(wizard.programFolder()))
            QVERIFY2(name.rfind("$tp", 0) != 0, name.c_str());
    }

    // Here the archive is left whole, since only its size matters: it keeps the save running while
    // the language changes.
    void languageSwitchDuringSave()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string archive = wizard.folder().file("big.zip");
        const std::string destination = wizard.folder().file("out");
        fs::create_directories(destination);
        QVERIFY(writeBigStoredArchive(archive, std::uint64_t(256) << 20));

        QVERIFY(wizard.start());
        QVERIFY(wizard.chooseArchiveAndRepair(QString::fromStdString(archive), false));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.click(PreviewPageId::kNext));
        auto* save = wizard.pageAs<CSavePage>();
        ExploreLog explore;
        save->setSaveRunOptions(explore.options());
        wizard.answerFolder(QString::fromStdString(destination));
        QVERIFY(wizard.click(SavePageId::kBrowse));
        QVERIFY(wizard.click(SavePageId::kSave));
        QVERIFY(save->saving());

        // French, by its command: every text of the page follows, the saving header too.
        save->onCommand(40044);
        // The language files echo their keys, so a caption shows both the language it came from
        // and the text it stands for. Save and Browse are hidden during a save but must be
        // translated all the same.
        QCOMPARE(wizard.button(SavePageId::kSave)->m_strCaption, QStringLiteral("FR:IDS_SAVE"));
        QCOMPARE(wizard.button(kIdFaqButton)->m_strCaption, QStringLiteral("FR:IDS_FAQ"));
        QCOMPARE(wizard.button(kIdMenuButton)->m_strCaption, QStringLiteral("FR:IDS_RHELP"));
        QCOMPARE(wizard.button(RunPageId::kCancel)->m_strCaption, QStringLiteral("FR:IDS_CANCEL"));
        QCOMPARE(wizard.button(SavePageId::kBrowse)->m_strCaption, QStringLiteral("FR:IDS_BROWSE"));
        QCOMPARE(save->currentHeaderText(), QStringLiteral("FR:IDS_SAVEFILE"));
        // Checked again after the switch, so the captions above are known to have changed during
        // the save and not after it.
        QVERIFY(save->saving());

        QVERIFY(wizard.waitForPage(kPageIdSelect, kPageTimeoutMs));
        QVERIFY(wizard.waitForIdle());
        // The run went on undisturbed; its message comes in the new language.
        QCOMPARE(wizard.messages().size(), 1);
        // Three lines: the message, the full path of the output, and the number of entries, 2 for
        // big.bin and small.txt.
        QCOMPARE(wizard.messages().value(0).text, QStringLiteral("FR:IDS_SAVE_COMPLETED\n%1/big_fixed.zip\nFR:IDS_SAVED_ENTRIES 2")
                                                       .arg(QString::fromStdString(destination)));
        ToolResult test = unzipTest(destination + "/big_fixed.zip");
        QVERIFY2(test.ok(), test.output.c_str());
        // The next page is made in French.
        QCOMPARE(wizard.button(kIdBrowse)->m_strCaption, QStringLiteral("FR:IDS_BROWSE"));
    }
};

// Supplies main(), which runs the private slots as tests. The .moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(WizardEndToEndTest)
#include "wizard_e2e_test.moc"
