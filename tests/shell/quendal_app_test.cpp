// Start-up of the wizard: the first start in English without writing anything, a second instance of
// the same user refused while the first keeps running (two real processes of this executable), a
// file-name argument giving the frame without a page, and the silent updater start.

#include "tests/shell/shell_test_support.h"

#include "controls/xcmd_btn.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/page_layout.h"
#include "shell/quendal_app.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

// Runs the test in another current folder and goes back afterwards.
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& folder) : m_old(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~CurrentFolder() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

// Prints every message the wizard shows, for the process that started this one.
class PrintingDialogs : public ScriptedWizardDialogs {
public:
    MessageAnswer showMessage(QWidget* owner, const QString& text, const QString& title, MessageIcon icon) override
    {
        std::printf("MESSAGE|%s|%s\n", qPrintable(title), qPrintable(QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n"))));
        std::fflush(stdout);
        return ScriptedWizardDialogs::showMessage(owner, text, title, icon);
    }
};

int countLightPixels(const QImage& image, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) > 200)
                ++count;
    return count;
}

} // namespace

// The wizard's start-up in this process, for the single-instance test: "--instance <program folder>
// <current folder>". Prints "RUNNING" once the frame is up and ends when its standard input closes;
// prints "REFUSED" and ends with 3 when start-up refuses.
int runInstanceMode(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QDir::setCurrent(QString::fromLocal8Bit(argv[3]));
    PrintingDialogs dialogs;
    CQuendal quendal({QStringLiteral("zolvex")}, {argv[2], {}});
    if (!quendal.InitInstance()) {
        std::printf("REFUSED\n");
        std::fflush(stdout);
        return quendal.ExitInstance(3);
    }
    std::printf("RUNNING\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            app.quit();
    });
    // Never outlive a test that lost track of this process.
    QTimer::singleShot(120000, &app, &QApplication::quit);
    return quendal.ExitInstance(app.exec());
}

class QuendalAppTest : public QObject {
    Q_OBJECT
private slots:
    void firstStartIsEnglishAndWritesNothing();
    void secondInstanceIsRefusedWhileTheFirstRuns();
    void fileNameArgumentShowsTheFrameWithoutAPage();
    void optionsAreNotFileNames_data();
    void optionsAreNotFileNames();
    void updaterStartsSilentlyOnlyWhenPresent();
};

void QuendalAppTest::firstStartIsEnglishAndWritesNothing()
{
    TestProgram program(false);
    QTemporaryDir elsewhere;
    CurrentFolder current(elsewhere.path());
    ScriptedWizardDialogs dialogs;
    CQuendal quendal({QStringLiteral("zolvex")}, {program.folder().toStdString(), program.configFolder().toStdString()});
    QVERIFY(quendal.InitInstance());
    QVERIFY(quendal.frame());
    QCOMPARE(quendal.frame()->windowTitle(), QStringLiteral("Zelmaro"));
    QCOMPARE(quendal.frame()->size(), QSize(PageLayout::kClientWidth, PageLayout::kClientHeight));
    auto* page = quendal.frame()->currentPage();
    QVERIFY(page);
    QCOMPARE(page->controlId(), kPageIdSelect);
    auto* repair = page->findChild<CXCmdBtn*>(QStringLiteral("button_368"));
    QVERIFY(repair);
    QCOMPARE(repair->m_strCaption, QStringLiteral("Repair"));
    QVERIFY(dialogs.messages.isEmpty());
    quendal.ExitInstance(0);
    QVERIFY(!QFile::exists(program.settingsFile()));
    QVERIFY(QDir(program.configFolder()).isEmpty());
}

void QuendalAppTest::secondInstanceIsRefusedWhileTheFirstRuns()
{
    TestProgram program;
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList arguments = {QStringLiteral("--instance"), program.folder(), program.folder()};

    QProcess first;
    first.start(self, arguments);
    QVERIFY(first.waitForStarted(10000));
    QByteArray firstOutput;
    QTRY_VERIFY_WITH_TIMEOUT((firstOutput += first.readAllStandardOutput()).contains("RUNNING"), 20000);

    QProcess second;
    second.start(self, arguments);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 3);
    const QByteArray secondOutput = second.readAllStandardOutput();
    QCOMPARE(secondOutput, QByteArray("MESSAGE|IDS_RUNNING3|IDS_RUNNING1\\nIDS_RUNNING2\nREFUSED\n"));

    // The first instance is untouched and ends normally when asked.
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(!(firstOutput + first.readAllStandardOutput()).contains("MESSAGE"));
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);

    // With the first gone, a new start runs.
    QProcess third;
    third.start(self, arguments);
    QByteArray thirdOutput;
    QTRY_VERIFY_WITH_TIMEOUT((thirdOutput += third.readAllStandardOutput()).contains("RUNNING"), 20000);
    third.closeWriteChannel();
    QVERIFY(third.waitForFinished(20000));
}

void QuendalAppTest::fileNameArgumentShowsTheFrameWithoutAPage()
{
    TestProgram program;
    program.setEnglishText(QStringLiteral("IDS_ROUTER1"), QStringLiteral("First line of the frame"));
    program.setEnglishText(QStringLiteral("IDS_ROUTER2"), QStringLiteral("Second line"));
    ScriptedWizardDialogs dialogs;
    CQuendal quendal({QStringLiteral("zolvex"), QStringLiteral("/tmp/damaged.zip")},
                     {program.folder().toStdString(), program.configFolder().toStdString()});
    QVERIFY(quendal.InitInstance());
    CMainFrame* frame = quendal.frame();
    QCOMPARE(quendal.startupFileName(), QStringLiteral("/tmp/damaged.zip"));
    QCOMPARE(frame->currentPage(), nullptr);
    QVERIFY(frame->findChildren<CXCmdBtn*>().isEmpty());
    QVERIFY(frame->findChildren<CWizardPage*>().isEmpty());

    QImage shown = frame->grab().toImage();
    QCOMPARE(shown.pixelColor(5, 5), PageLayout::kBandColour);
    QCOMPARE(shown.pixelColor(5, 250), PageLayout::kMiddleColour);
    QCOMPARE(shown.pixelColor(5, 495), PageLayout::kBandColour);
    // The two lines stand at the top, centred: text pixels near the middle of the top rows, none at
    // the sides or lower down.
    QVERIFY(countLightPixels(shown, QRect(341, 0, 200, 45)) > 20);
    QCOMPARE(countLightPixels(shown, QRect(0, 0, 150, 45)), 0);
    QCOMPARE(countLightPixels(shown, QRect(0, 60, 882, 400)), 0);

    program.setEnglishText(QStringLiteral("IDS_ROUTER1"), QString());
    program.setEnglishText(QStringLiteral("IDS_ROUTER2"), QString());
    QImage empty = frame->grab().toImage();
    QCOMPARE(countLightPixels(empty, QRect(0, 0, 882, 500)), 0);
    quendal.ExitInstance(0);
}

void QuendalAppTest::optionsAreNotFileNames_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("none") << QStringList{"zolvex"} << QString();
    QTest::newRow("options only") << QStringList{"zolvex", "-v", "--x", "/Silent"} << QString();
    QTest::newRow("first file after options") << QStringList{"zolvex", "/Opt", "-q", "a.zip", "b.zip"} << "a.zip";
    QTest::newRow("absolute path") << QStringList{"zolvex", "/home/u/a b.zip"} << "/home/u/a b.zip";
}

void QuendalAppTest::optionsAreNotFileNames()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, fileName);
    QCOMPARE(startupFileNameFrom(arguments), fileName);
}

void QuendalAppTest::updaterStartsSilentlyOnlyWhenPresent()
{
    TestProgram program;
    ScriptedWizardDialogs dialogs;
    // Missing: nothing happens and nothing is shown.
    launchUpdaterSilently();
    QVERIFY(dialogs.messages.isEmpty());

    const QString record = program.path(QStringLiteral("updater-arguments"));
    program.writeFile(QStringLiteral("nimbrel"),
                      QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.part'\nmv '%1.part' '%1'\n")
                          .arg(record)
                          .toUtf8());
    QFile::setPermissions(program.path(QStringLiteral("nimbrel")), QFile::ReadOwner | QFile::ExeOwner);
    launchUpdaterSilently();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QCOMPARE(program.readFile(QStringLiteral("updater-arguments")), QByteArray("/SilentCheck\n/NoIcon\n/NoUpdateSelf\n"));
    QVERIFY(dialogs.messages.isEmpty());
}

ZOLVEX_SHELL_SUITE(QuendalAppTest);
#include "quendal_app_test.moc"
