// The wizard as a desktop program: archives and folders of parts dropped on the select page, and the
// whole road from a damaged archive to its repaired copy walked with the keyboard alone (Tab, Space,
// Enter, Escape), with a visible focus frame and a name for screen readers on every command.

#include "controls/animate_ctrl.h"
#include "controls/hyper_link.h"
#include "controls/menu_resource.h"
#include "controls/resource_images.h"
#include "controls/xlist_ctrl.h"
#include "controls/xcmd_btn.h"
#include "scan/entry_table.h"
#include "scan/repair_session.h"
#include "shell/main_frame.h"
#include "shell/page_drop.h"
#include "shell/preview_page.h"
#include "shell/repair_page.h"
#include "shell/save_page.h"
#include "shell/select_page.h"
#include "tests/shell/wizard_driver.h"
#include "tests/support/tools.h"

#include <QApplication>
#include <QDirIterator>
#include <QImage>
#include <QPixmap>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr int kPageTimeoutMs = 60000;

// Drags `urls` onto `target` and drops them there, as a file manager does. True when the drag was
// accepted (the drop follows only then).
bool dragAndDrop(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The controls a user can press on `page`: visible, enabled command buttons and links.
QSet<QWidget*> commandControls(QWidget* page)
{
    QSet<QWidget*> controls;
    for (QWidget* child : page->findChildren<QWidget*>()) {
        if ((qobject_cast<CXCmdBtn*>(child) || qobject_cast<CHyperLink*>(child)) && child->isVisibleTo(page)
            && child->isEnabled())
            controls.insert(child);
    }
    return controls;
}

QString describe(QWidget* widget)
{
    return widget ? widget->objectName() : QStringLiteral("(nothing)");
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private:
    // Tabs once round the page and checks that every command on it took the focus, each with the focus
    // frame and an accessible name; returns the path of the focus, in order.
    void tabRound(WizardDriver& wizard, QList<QWidget*>& visited)
    {
        CWizardPage* page = wizard.page();
        const QSet<QWidget*> wanted = commandControls(page);
        QSet<QWidget*> reached;
        QWidget* start = QApplication::focusWidget();
        QVERIFY2(start && page->isAncestorOf(start), qPrintable(describe(start)));
        QWidget* focus = start;
        for (int step = 0; step < 40; ++step) {
            QTest::keyClick(focus, Qt::Key_Tab);
            focus = QApplication::focusWidget();
            visited.append(focus);
            if (wanted.contains(focus)) {
                reached.insert(focus);
                QVERIFY2(!focus->accessibleName().isEmpty(), qPrintable(describe(focus)));
                QWidget* frame = focus->findChild<QWidget*>(QStringLiteral("focusFrame"), Qt::FindDirectChildrenOnly);
                QVERIFY2(frame && frame->isVisible() && frame->geometry() == focus->rect(), qPrintable(describe(focus)));
            }
            if (focus == start)
                break;
        }
        QCOMPARE(focus, start);
        for (QWidget* control : wanted)
            QVERIFY2(reached.contains(control), qPrintable(QStringLiteral("not reached with Tab: ") + describe(control)));
    }

    // Moves the focus with Tab to the button `controlId` of the current page.
    bool tabTo(int controlId)
    {
        const QString name = QStringLiteral("button_%1").arg(controlId);
        for (int step = 0; step < 40; ++step) {
            QWidget* focus = QApplication::focusWidget();
            if (!focus)
                return false;
            if (focus->objectName() == name)
                return true;
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        return false;
    }

    static void press(Qt::Key key)
    {
        QTest::keyClick(QApplication::focusWidget(), key);
    }

private slots:
    void dropOnSelectPage_data()
    {
        QTest::addColumn<QString>("item");       // inside the test folder; "" for a remote URL
        QTest::addColumn<int>("count");          // the same URL this many times
        QTest::addColumn<bool>("onPathBox");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("partsFolder");
        QTest::newRow("archive on the page") << "photos.zip" << 1 << false << true << false;
        QTest::newRow("archive on the path box") << "photos.zip" << 1 << true << true << false;
        QTest::newRow(".ZIPX in capitals") << "BACKUP.ZIPX" << 1 << false << true << false;
        QTest::newRow("folder of parts") << "parts" << 1 << false << true << true;
        QTest::newRow("folder with a trailing slash") << "parts/" << 1 << true << true << true;
        QTest::newRow("a text file") << "notes.txt" << 1 << false << false << false;
        QTest::newRow("a file that is gone") << "gone.zip" << 1 << false << false << false;
        QTest::newRow("two archives at once") << "photos.zip" << 2 << false << false << false;
        QTest::newRow("a web address") << "" << 1 << false << false << false;
    }
    void dropOnSelectPage()
    {
        QFETCH(QString, item);
        QFETCH(int, count);
        QFETCH(bool, onPathBox);
        QFETCH(bool, accepted);
        QFETCH(bool, partsFolder);
        WizardDriver wizard;
        const std::string base = wizard.folder().file("drops");
        fs::create_directories(base + "/parts");
        writeFile(base + "/photos.zip", "PK");
        writeFile(base + "/BACKUP.ZIPX", "PK");
        writeFile(base + "/notes.txt", "text");
        QVERIFY(wizard.start());
        auto* select = wizard.pageAs<CBaseWndStep>();
        QVERIFY(select);
        select->pathBox()->setText(QStringLiteral("earlier choice"));
        select->setPartsFolderMode(!partsFolder);

        const QUrl url = item.isEmpty() ? QUrl(QStringLiteral("https://example.org/photos.zip"))
                                        : QUrl::fromLocalFile(QString::fromStdString(base) + u'/' + item);
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i)
            urls.append(url);
        QWidget* target = onPathBox ? static_cast<QWidget*>(select->pathBox()) : select;
        QCOMPARE(dragAndDrop(target, urls), accepted);
        if (!accepted) {
            // A refused drop changes nothing.
            QCOMPARE(select->pathBox()->text(), QStringLiteral("earlier choice"));
            QCOMPARE(select->partsFolderMode(), !partsFolder);
            return;
        }
        QString expected = QString::fromStdString(base) + u'/' + item;
        while (expected.endsWith(u'/'))
            expected.chop(1);
        QCOMPARE(select->pathBox()->text(), expected);
        QCOMPARE(select->partsFolderMode(), partsFolder);
    }

    void droppedSourcesRepairAsAfterBrowse()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string tree = wizard.folder().file("tree");
        const std::string archive = wizard.folder().file("photos.zip");
        const std::string parts = wizard.folder().file("parts");
        const std::string empty = wizard.folder().file("empty");
        fs::create_directories(empty);
        QVERIFY(writeSourceTree(tree, sampleFiles()));
        QVERIFY(zipTree(tree, archive, sampleFiles()));
        QVERIFY(truncateFile(archive, centralDirectoryOffset(archive)));
        QVERIFY(zipSampleSplitSet(tree, parts));
        QVERIFY(wizard.start());

        // A folder without parts: Repair refuses it as it refuses a chosen one, and empties the box.
        QVERIFY(dragAndDrop(wizard.page(), {QUrl::fromLocalFile(QString::fromStdString(empty))}));
        QVERIFY(wizard.click(kIdRepair));
        QCOMPARE(wizard.messageKeys(), QStringList{"IDS_MTEXT3"});
        QCOMPARE(wizard.pageId(), kPageIdSelect);
        QVERIFY(wizard.pageAs<CBaseWndStep>()->pathBox()->text().isEmpty());
        wizard.clearMessages();

        // The dropped split set is scanned as a folder of parts.
        QVERIFY(dragAndDrop(wizard.page(), {QUrl::fromLocalFile(QString::fromStdString(parts))}));
        QVERIFY(wizard.click(kIdRepair));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.messages().isEmpty());
        QVERIFY(wizard.frame().repairSession()->partsFolderMode);
        QCOMPARE(wizard.frame().repairSession()->entries.count(), sampleFiles().size());
        QVERIFY(wizard.waitForIdle());

        // Back to the select page; the dropped archive is scanned as one file.
        QVERIFY(wizard.click(PreviewPageId::kBack));
        QCOMPARE(wizard.pageId(), kPageIdSelect);
        QVERIFY(dragAndDrop(wizard.page(), {QUrl::fromLocalFile(QString::fromStdString(archive))}));
        QVERIFY(wizard.click(kIdRepair));
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(!wizard.frame().repairSession()->partsFolderMode);
        QCOMPARE(wizard.frame().repairSession()->entries.count(), sampleFiles().size());
        QCOMPARE(QString::fromStdString(wizard.frame().repairSession()->sourcePath), QString::fromStdString(archive));
    }

    void keyboardOnlyWalkThroughTheWizard()
    {
        REQUIRE_TOOLS();
        WizardDriver wizard;
        const std::string tree = wizard.folder().file("tree");
        const std::string archive = wizard.folder().file("slow.zip");
        const std::string destination = wizard.folder().file("out");
        fs::create_directories(destination);
        QVERIFY(writeSourceTree(tree, sampleFiles()));
        QVERIFY(zipTree(tree, archive, sampleFiles()));
        // The central directory gone and zeros in its place: the scan reads them all, long enough for
        // Escape to find it running.
        QVERIFY(truncateFile(archive, centralDirectoryOffset(archive)));
        QVERIFY(appendSparseZeros(archive, std::uint64_t(256) << 20));
        QVERIFY(wizard.start());
        wizard.frame().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&wizard.frame()));

        // Select page: the keyboard starts on Browse; Space opens its menu, the file is chosen.
        QList<QWidget*> path;
        tabRound(wizard, path);
        QCOMPARE(describe(QApplication::focusWidget()), QStringLiteral("button_%1").arg(kIdBrowse));
        wizard.answerMenu(MenuCommand::kBrowseFile);
        wizard.answerFile(QString::fromStdString(archive));
        press(Qt::Key_Space);
        QCOMPARE(wizard.pageAs<CBaseWndStep>()->pathBox()->text(), QString::fromStdString(archive));
        QVERIFY(tabTo(kIdRepair));
        press(Qt::Key_Return);
        QCOMPARE(wizard.pageId(), kPageIdRepair);

        // Repair page: Escape is Cancel; No lets the scan go on to the preview.
        QCOMPARE(describe(QApplication::focusWidget()), QStringLiteral("button_%1").arg(RunPageId::kCancel));
        wizard.answerQuestion(MessageAnswer::No);
        press(Qt::Key_Escape);
        QCOMPARE(wizard.messageKeys(), QStringList{"IDS_WORD16"});
        QVERIFY(wizard.waitForPage(kPageIdPreview, kPageTimeoutMs));
        QVERIFY(wizard.waitForIdle());
        QCOMPARE(wizard.frame().repairSession()->entries.count(), sampleFiles().size());

        // Preview page: Enter on the list opens the folder row the list starts on; Next goes on.
        path.clear();
        tabRound(wizard, path);
        QCOMPARE(describe(QApplication::focusWidget()), QStringLiteral("button_%1").arg(PreviewPageId::kNext));
        // The list takes the focus too: Enter opens the folder row it is on (#Lost Files comes first)
        // and Enter on ".." goes back up.
        auto* preview = wizard.pageAs<CPreviewPage>();
        const int topRows = preview->list()->rowCount();
        preview->list()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(preview->list(), Qt::Key_Down);
        QTest::keyClick(preview->list(), Qt::Key_Home);
        press(Qt::Key_Return);
        QCOMPARE(preview->list()->rowText(0, 0), QStringLiteral(".."));
        QTest::keyClick(preview->list(), Qt::Key_Home);
        press(Qt::Key_Return);
        QCOMPARE(preview->list()->rowCount(), topRows);
        QVERIFY(tabTo(PreviewPageId::kNext));
        // Escape where no Cancel is shown does nothing.
        press(Qt::Key_Escape);
        QCOMPARE(wizard.pageId(), kPageIdPreview);
        press(Qt::Key_Enter);
        QCOMPARE(wizard.pageId(), kPageIdSave);

        // Save page: Browse with Space, Save with Enter; the run ends back on the select page.
        auto* save = wizard.pageAs<CSavePage>();
        SaveRunOptions options;
        options.showSavedArchive = [](const std::string&) { return true; };
        options.completionPause = std::chrono::milliseconds(0);
        save->setSaveRunOptions(options);
        path.clear();
        tabRound(wizard, path);
        QCOMPARE(describe(QApplication::focusWidget()), QStringLiteral("button_%1").arg(SavePageId::kBrowse));
        wizard.answerFolder(QString::fromStdString(destination));
        press(Qt::Key_Space);
        QCOMPARE(save->destinationBox()->text(), QString::fromStdString(destination));
        QVERIFY(tabTo(SavePageId::kSave));
        press(Qt::Key_Return);
        QVERIFY(wizard.waitForPage(kPageIdSelect, kPageTimeoutMs));
        QVERIFY(wizard.waitForIdle());
        QCOMPARE(wizard.messageKeys(), (QStringList{"IDS_WORD16", "IDS_SAVE_COMPLETED"}));
        QCOMPARE(folderNames(destination), std::vector<std::string>{"slow_fixed.zip"});
        QVERIFY(unzipTest(destination + "/slow_fixed.zip").ok());
        QCOMPARE(describe(QApplication::focusWidget()), QStringLiteral("button_%1").arg(kIdBrowse));
    }

    void imageButtonsHaveNamesForScreenReaders()
    {
        WizardDriver wizard;
        QVERIFY(wizard.start());
        // The social button shows only its image; its name comes from the language file.
        CXCmdBtn* social = wizard.button(350);
        QVERIFY(social);
        QCOMPARE(keyOfText(social->accessibleName()), QStringLiteral("IDS_ACC_SOCIAL"));
        // Captioned buttons are named by their caption, and follow a language switch.
        QCOMPARE(wizard.button(kIdRepair)->accessibleName(), QStringLiteral("EN:IDS_REPAIR"));
        wizard.page()->onCommand(40045);
        wizard.button(kIdRepair)->repaint();
        QCOMPARE(wizard.button(kIdRepair)->accessibleName(), QStringLiteral("DE:IDS_REPAIR"));
        social->repaint();
        QCOMPARE(social->accessibleName(), QStringLiteral("DE:IDS_ACC_SOCIAL"));
    }

    // Every face has a variant of exactly twice its pixels for dense screens.
    void everyFaceHasATwiceAsDenseVariant()
    {
        QDirIterator faces(QStringLiteral(":/png"), {QStringLiteral("*.png")}, QDir::Files);
        int count = 0;
        while (faces.hasNext()) {
            const QString path = faces.next();
            if (path.contains(u'@'))
                continue;
            ++count;
            const QImage face(path);
            QString densePath = path;
            densePath.replace(QLatin1String(".png"), QLatin1String("@2x.png"));
            const QImage dense(densePath);
            QVERIFY2(!dense.isNull(), qPrintable(densePath));
            QCOMPARE(dense.size(), face.size() * 2);
        }
        QVERIFY(count > 20);
    }

    // Run at 100, 125, 150 and 200 % (QT_SCALE_FACTOR, one CTest test each): the layout keeps its
    // logical pixels, the window its fixed client area, and the faces come from their 2x variants
    // with the sizes the layout measures unchanged.
    void highDpiLayout()
    {
        const qreal ratio = qApp->devicePixelRatio();
        const qreal wanted = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
            ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
        QCOMPARE(ratio, wanted);
        WizardDriver wizard;
        QVERIFY(wizard.start());
        QCOMPARE(wizard.frame().size(), QSize(882, 500));
        CXCmdBtn* repair = wizard.button(kIdRepair);
        QVERIFY(repair);
        QCOMPARE(repair->geometry(), QRect(255, 280, 383, 99));

        for (CXCmdBtn* button : wizard.page()->findChildren<CXCmdBtn*>()) {
            if (button->m_nImageNormal == 0)
                continue;
            const CGdiPlusBitmapResource face(button->m_nImageNormal);
            const QImage plain(pngResourcePath(button->m_nImageNormal));
            QVERIFY(!face.isEmpty());
            QCOMPARE(QSize(face.width(), face.height()), plain.size());
            QCOMPARE(face.m_pBitmap->devicePixelRatio(), ratio > 1 ? 2.0 : 1.0);
        }

        // The face alone, without the caption drawn over it.
        repair->SetCaption(QString());
        // Row and menu bitmaps and the animations' frames keep their sizes too, and only the plain
        // frames count as frames.
        const QPixmap folderBitmap = loadBitmapResource(328);
        QCOMPARE(folderBitmap.deviceIndependentSize().toSize(), QSize(16, 16));
        QCOMPARE(folderBitmap.devicePixelRatio(), ratio > 1 ? 2.0 : 1.0);
        for (unsigned id : {335u, 336u}) {
            const QStringList files = QDir(QStringLiteral(":/anim/%1").arg(id)).entryList({QStringLiteral("*.png")});
            const qsizetype plain = std::count_if(files.begin(), files.end(), [](const QString& f) { return !f.contains(u'@'); });
            QCOMPARE(files.size(), plain * 2);
            CAnimateCtrl animation(int(id), QRect(0, 0, 480, 110), wizard.page());
            QVERIFY(animation.open(id));
            QCOMPARE(animation.frameCount(), int(plain));
        }

        const QImage shot = wizard.frame().grab().toImage();
        QCOMPARE(shot.devicePixelRatio(), ratio);
        QVERIFY(qAbs(shot.width() - 882 * ratio) <= 1 && qAbs(shot.height() - 500 * ratio) <= 1);
        // The top band is one colour from edge to edge: no seams between the scaled fills.
        const QColor band = shot.pixelColor(shot.width() / 2, 2);
        for (int x = 0; x < shot.width(); x += 7)
            QCOMPARE(shot.pixelColor(x, 2), band);
        if (ratio == 2.0) {
            // At 200 % the Repair face lands pixel for pixel: its opaque pixels are the 2x drawing's.
            const CGdiPlusBitmapResource face(repair->m_nImageNormal);
            const QImage& dense = *face.m_pBitmap;
            const QPoint origin = repair->mapTo(&wizard.frame(), QPoint(0, 0)) * 2;
            int compared = 0;
            for (int y = 0; y < dense.height(); y += 5) {
                for (int x = 0; x < dense.width(); x += 5) {
                    const QColor pixel = dense.pixelColor(x, y);
                    if (pixel.alpha() != 255)
                        continue;
                    QCOMPARE(shot.pixelColor(origin + QPoint(x, y)).rgb(), pixel.rgb());
                    ++compared;
                }
            }
            QVERIFY(compared > 100);
        }
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
