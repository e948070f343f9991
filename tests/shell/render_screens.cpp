// Renders the wizard's windows to PNG files for checking the look by eye (not a test):
//   QT_QPA_PLATFORM=offscreen bin/zolvex_shell_screens <output folder>
// Uses the language files and tips of the build's bin folder; writes nothing there.

#include "shell/about_dlg.h"
#include "shell/app_paths.h"
#include "shell/common_commands.h"
#include "shell/main_frame.h"
#include "shell/page_layout.h"
#include "shell/quendal_app.h"
#include "shell/tips_dlg.h"
#include "shell/wizard_pages.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // A copy of the program folder, so that switching languages leaves the build's settings alone.
    QTemporaryDir program;
    const QString bin = QStringLiteral(ZOLVEX_BIN_DIR);
    QDir().mkpath(program.filePath(QStringLiteral("Lang")));
    for (const QString& name : QDir(bin + QStringLiteral("/Lang")).entryList(QDir::Files))
        QFile::copy(bin + QStringLiteral("/Lang/") + name, program.filePath(QStringLiteral("Lang/") + name));
    QFile::copy(bin + QStringLiteral("/Tips.Txt"), program.filePath(QStringLiteral("Tips.Txt")));
    QDir::setCurrent(program.path());
    initAppPaths(program.path().toStdString(), program.filePath(QStringLiteral("config")).toStdString());
    installFontSubstitutes();
    registerWizardPages();

    for (int language = 0; language < 5; ++language) {
        CMainFrame frame;
        frame.create();
        frame.currentPage()->onCommand(kCommandFirstLanguage + language);
        frame.show();
        app.processEvents();
        const QString name = QString::fromLatin1(kLanguageNames[static_cast<std::size_t>(language)].data());
        frame.grab().save(out + QStringLiteral("/select_%1.png").arg(name));
        CAboutDlg about(nullptr);
        about.show();
        app.processEvents();
        about.grab().save(out + QStringLiteral("/about_%1.png").arg(name));
    }
    {
        CMainFrame frame(QStringLiteral("a.zip"));
        frame.create();
        frame.show();
        app.processEvents();
        frame.grab().save(out + QStringLiteral("/no_page.png"));
    }
    CMainFrame frame;
    frame.create();
    frame.show();
    frame.showTips();
    app.processEvents();
    frame.tipsDialog()->grab().save(out + QStringLiteral("/tips.png"));
    return 0;
}
