#pragma once
// The file and folder choosers, message boxes and popup menus of the wizard behind one small interface,
// so that tests answer them from a script. The application uses the Qt dialogs; a test installs its
// own with setWizardDialogs. UI thread only.

#include "run/run_host.h"

#include <QString>

class QAction;
class QMenu;
class QPoint;
class QWidget;

class WizardDialogs {
public:
    virtual ~WizardDialogs() = default;

    // An existing file chosen by the user, or the empty text when cancelled. `filter` is written as
    // "Description | pattern; pattern||"; the chooser opens in `startFolder`.
    virtual QString chooseFile(QWidget* owner, const QString& filter, const QString& startFolder) = 0;
    // A folder chosen by the user, or the empty text when cancelled; the chooser opens in `startFolder`.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& startFolder) = 0;
    // Shows a message with an OK button (Yes and No with the question icon) and waits for the answer.
    // `owner` may be null (start-up messages have no owner window).
    virtual MessageAnswer showMessage(QWidget* owner, const QString& text, const QString& title,
                                      MessageIcon icon) = 0;
    // Runs `menu` as a popup at `globalPos` (its top left corner there, or its top centre when
    // `centred`) and returns the chosen action, null when it was dismissed.
    virtual QAction* popupMenu(QMenu* menu, const QPoint& globalPos, bool centred) = 0;
};

// The dialogs in use: the Qt ones unless a test installed others.
WizardDialogs& wizardDialogs();
// Installs `dialogs` (not owned; null restores the Qt dialogs).
void setWizardDialogs(WizardDialogs* dialogs);

// What a chooser is for. Each purpose remembers the folder it was last used in.
enum class ChooserPurpose { ArchiveFile, PartsFolder, Destination };

// Where the chooser for `purpose` opens: the folder last used for it (kept in the settings) while that
// still exists, else the user's home folder. Never the program's own folder, which is only the
// working folder when the program was started from there.
QString chooserStartFolder(ChooserPurpose purpose);
// Remembers the folder of a choice for `purpose`: the folder holding a chosen file, a chosen folder
// itself. An empty choice (cancelled) changes nothing.
void rememberChooserChoice(ChooserPurpose purpose, const QString& chosen);

// "Zip File (*.zip, *.zipx) | *.zip; *.zipx||" as a Qt name filter: "Zip File (*.zip *.zipx)".
QString qtNameFilter(const QString& filter);
