/*
 * Runs the application from start to end: it settles the program folder, takes the single-instance
 * lock, prepares fonts and wizard pages, and then builds and shows the frame. InitInstance must
 * come first, because it fills the shared appPaths that launchUpdaterSilently reads. A step that
 * fails makes it return false, and the steps after it do not run. ExitInstance undoes the work in
 * reverse, frame first and lock last.
 */
#include "shell/quendal_app.h"

#include "platform/file.h"
#include "platform/program_folder.h"
#include "platform/shell_open.h"
#include "shell/app_paths.h"
#include "shell/main_frame.h"
#include "shell/wizard_dialogs.h"
#include "shell/wizard_pages.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>

namespace {

// "nimbrel.exe" on Windows.
const std::string kUpdaterName = "nimbrel" + std::string(kProgramFileSuffix);

} // namespace

void installFontSubstitutes()
{
    // The pages were laid out for the narrow Windows faces; where they are missing, the first narrow
    // sans-serif face present takes their place rather than a wide default, so captions fit their
    // buttons.
    const QStringList narrowFaces = {QStringLiteral("Selawik"), QStringLiteral("Noto Sans"),
                                     QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                     QStringLiteral("Arial"), QStringLiteral("DejaVu Sans Condensed")};
    for (const char* face : {"Segoe UI", "Trebuchet MS", "MS Shell Dlg"})
        QFont::insertSubstitutions(QString::fromLatin1(face), narrowFaces);
}

// Needs appPaths filled by initAppPaths; while the program folder is still empty, this returns
// without starting anything.
void launchUpdaterSilently()
{
    std::string updater = joinPath(appPaths.programFolder, kUpdaterName);
    // Only a program that is there and can be started is started; anything else is no updater.
    if (appPaths.programFolder.empty() || !isStartableProgram(updater))
        return;
    startProgram(updater, {"/SilentCheck", "/NoIcon", "/NoUpdateSelf"});
}

QString startupFileNameFrom(const QStringList& arguments)
{
    // Index 0 is the program itself, so the search starts at 1.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // A leading slash marks an option only when no other slash follows: "/NoIcon" is skipped,
        // while "/home/a.zip" is taken as a path.
        const QString& argument = arguments[i];
        if (argument.startsWith(QLatin1Char('/')) && !argument.mid(1).contains(QLatin1Char('/')))
            continue;
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        return argument;
    }
    return {};
}

CQuendal::CQuendal(QStringList arguments, QuendalOptions options)
    : m_arguments(std::move(arguments)), m_options(std::move(options))
{
}

// Defined here because the header only forward-declares CMainFrame, and unique_ptr needs the
// complete type to delete it.
CQuendal::~CQuendal()
{
    m_pFrame.reset();
}

bool CQuendal::InitInstance()
{
    std::string folder = m_options.programFolder;
    if (folder.empty()) {
        std::optional<std::string> found = programFolder();
        if (!found) {
            wizardDialogs().showMessage(nullptr, QStringLiteral("The program folder cannot be found."),
                                        QStringLiteral("Zelmaro"), MessageIcon::Error);
            return false;
        }
        folder = *found;
    }
    initAppPaths(folder, m_options.userConfigFolder);

    // Taken before any window is made, so a second instance ends after its message without
    // building a frame.
    switch (m_lock.acquire(kSingleInstanceName)) {
    case SingleInstanceResult::Acquired:
        break;
    case SingleInstanceResult::AlreadyRunning:
        wizardDialogs().showMessage(nullptr, shellText("IDS_RUNNING1", 100) + QLatin1Char('\n') + shellText("IDS_RUNNING2", 100),
                                    shellText("IDS_RUNNING3", 100), MessageIcon::Error);
        return false;
    case SingleInstanceResult::CannotCreate:
        wizardDialogs().showMessage(nullptr, shellText("IDS_RUNNING4", 100), shellText("IDS_RUNNING3", 100),
                                    MessageIcon::Error);
        return false;
    }

    installFontSubstitutes();
    m_strStartupFileName = startupFileNameFrom(m_arguments);
    registerWizardPages();
    m_pFrame = std::make_unique<CMainFrame>(m_strStartupFileName);
    // On failure the frame is dropped at once, but the lock stays held until ExitInstance or the
    // destructor.
    if (!m_pFrame->create()) {
        m_pFrame.reset();
        return false;
    }
    m_pFrame->show();
    // Centres the window including its borders: a 1920x1040 area at (0,0) has its centre at
    // (959,519), so an 840x600 frame moves to (539,219).
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect available = screen->availableGeometry();
        QRect outer = m_pFrame->frameGeometry();
        m_pFrame->move(available.center() - QPoint(outer.width() / 2, outer.height() / 2));
    }
    return true;
}

int CQuendal::ExitInstance(int exitCode)
{
    // The frame goes before the lock, so no new instance can start while this one still has its
    // window.
    m_pFrame.reset();
    m_lock.release();
    return exitCode;
}
