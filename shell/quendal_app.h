#pragma once
// The wizard application: finds its files, chooses the language, refuses a second instance of the same
// user, reads the command line and shows the frame. Also the silent start of the updater beside the
// program. UI thread only; a QApplication must exist.

#include "platform/single_instance.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class CMainFrame;

// Starts the updater "nimbrel" beside the program with "/SilentCheck /NoIcon /NoUpdateSelf", as its own
// process without a shell. A missing updater, or one that cannot start, shows nothing.
void launchUpdaterSilently();

// Maps the faces the pages ask for ("Segoe UI", "Trebuchet MS") onto a narrow face of this system.
void installFontSubstitutes();

// The first argument that is not an option ("/..." or "-..."), empty when there is none.
QString startupFileNameFrom(const QStringList& arguments);

struct QuendalOptions {
    std::string programFolder;     // empty: the folder of the running program
    std::string userConfigFolder;  // empty: $XDG_CONFIG_HOME or ~/.config
};

class CQuendal {
public:
    // `arguments` as QCoreApplication::arguments() gives them (the program first).
    explicit CQuendal(QStringList arguments, QuendalOptions options = {});
    ~CQuendal();

    // The start-up sequence. False when the program must end without a window (another instance runs,
    // the lock cannot be made, the program folder is unknown, or the select page cannot be created);
    // the reason has been shown.
    bool InitInstance();
    // Destroys what start-up made and returns `exitCode`.
    int ExitInstance(int exitCode);

    CMainFrame* frame() const { return m_pFrame.get(); }
    const QString& startupFileName() const { return m_strStartupFileName; }

private:
    QStringList m_arguments;
    QuendalOptions m_options;
    SingleInstanceLock m_lock;
    QString m_strStartupFileName;
    std::unique_ptr<CMainFrame> m_pFrame;
};
