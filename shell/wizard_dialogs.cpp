/*
 * Puts Qt's standard dialogs behind the WizardDialogs interface and keeps the folder each chooser
 * starts in. Callers go through wizardDialogs(), which returns the installed replacement or else
 * the static Qt object. A chooser call sits between two helpers: chooserStartFolder reads the
 * saved folder before it, and rememberChooserChoice stores the new one after it. Choosers and
 * message boxes first match Qt's own words to the wizard's language; the popup menu does not.
 */
#include "shell/wizard_dialogs.h"

#include "shell/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStringList>
#include <QTranslator>

#include <array>
#include <string>

namespace {

// Qt's own words in these dialogs (Yes, No, Cancel, the file chooser's labels) follow the wizard's
// language file. Where Qt's translations are not installed they stay English.
void followWizardLanguage()
{
    static QTranslator* translator = nullptr;
    static std::string followed;
    // Without an application object nothing is recorded, so a later call still does the work.
    if (!QCoreApplication::instance() || followed == appPaths.languageFile)
        return;
    // Recorded before loading, so a translation that fails to load is not tried again until the
    // language file changes.
    followed = appPaths.languageFile;
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
        translator = nullptr;
    }
    // The order must match currentLanguageIndex: index 2 loads qtbase_de. The size follows
    // kLanguageNames, so a language added there without a locale here leaves a null pointer at the
    // end.
    constexpr std::array<const char*, kLanguageNames.size()> kQtLocales = {"en", "fr", "de", "it", "es"};
    const int index = currentLanguageIndex();
    // Index 0 is English, the language of Qt's source texts; removing the old translator above is
    // enough.
    if (index == 0)
        return;
    auto* wanted = new QTranslator;
    if (wanted->load(QStringLiteral("qtbase_") + QLatin1String(kQtLocales[static_cast<std::size_t>(index)]),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(wanted);
        translator = wanted;
    } else {
        delete wanted;
    }
}

class QtWizardDialogs final : public WizardDialogs {
public:
    QString chooseFile(QWidget* owner, const QString& filter, const QString& startFolder) override
    {
        followWizardLanguage();
        return QFileDialog::getOpenFileName(owner, QString(), startFolder, qtNameFilter(filter));
    }

    QString chooseFolder(QWidget* owner, const QString& title, const QString& startFolder) override
    {
        followWizardLanguage();
        return QFileDialog::getExistingDirectory(owner, title, startFolder);
    }

    MessageAnswer showMessage(QWidget* owner, const QString& text, const QString& title,
                              MessageIcon icon) override
    {
        followWizardLanguage();
        QMessageBox box(owner);
        box.setWindowTitle(title);
        box.setText(text);
        switch (icon) {
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageIcon::Error:
            box.setIcon(QMessageBox::Critical);
            box.setStandardButtons(QMessageBox::Ok);
            break;
        case MessageIcon::Question:
            box.setIcon(QMessageBox::Question);
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        }
        int answer = box.exec();
        if (icon != MessageIcon::Question)
            return MessageAnswer::Ok;
        // Anything but Yes counts as No, including closing the box.
        return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }

    QAction* popupMenu(QMenu* menu, const QPoint& globalPos, bool centred) override
    {
        QPoint at = globalPos;
        // The menu is not shown yet, so its width comes from the size hint: at x = 400 a menu 120
        // wide opens at 340.
        if (centred)
            at.rx() -= menu->sizeHint().width() / 2;
        return menu->exec(at);
    }
};

QtWizardDialogs qtDialogs;

// The settings that keep the last folder of each chooser.
const char* chooserSettingKey(ChooserPurpose purpose)
{
    // Having no default lets the compiler warn about a purpose without a key. The keys name stored
    // settings, so renaming one loses the folder users had saved under it.
    switch (purpose) {
    case ChooserPurpose::ArchiveFile:
        return "ArchiveFolder";
    case ChooserPurpose::PartsFolder:
        return "PartsFolder";
    case ChooserPurpose::Destination:
        return "DestinationFolder";
    }
    return "ArchiveFolder";
}
WizardDialogs* installed = nullptr;

} // namespace

WizardDialogs& wizardDialogs() { return installed ? *installed : qtDialogs; }

// The caller keeps the object alive until another one or null is installed.
void setWizardDialogs(WizardDialogs* dialogs) { installed = dialogs; }

QString chooserStartFolder(ChooserPurpose purpose)
{
    // A folder path can be long; 4096 is the longest path this platform passes to its calls.
    const QString last = QString::fromStdString(readSetting(chooserSettingKey(purpose), 4096));
    // The saved folder may have been deleted since, and a relative path would depend on the
    // working folder.
    if (!last.isEmpty() && QFileInfo(last).isAbsolute() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

void rememberChooserChoice(ChooserPurpose purpose, const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    const QFileInfo info(chosen);
    // A folder is stored as it is, a file by its parent: /data/a.zip stores /data.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    writeSetting(chooserSettingKey(purpose), folder.toStdString());
}

QString qtNameFilter(const QString& filter)
{
    // Entries come in pairs "description|patterns|"; the description may already name the patterns in
    // parentheses, which Qt would take for the patterns themselves, so it is cut there.
    QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // "Zip File (*.zip, *.zipx) | *.zip; *.zipx||" splits into four parts. The first pair becomes
    // "Zip File (*.zip *.zipx)"; the second is empty and skipped. A last part without a partner is
    // ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        if (description.isEmpty())
            continue;
        qsizetype paren = description.indexOf(QLatin1Char('('));
        // A description that starts with the parenthesis is kept whole, since cutting it would
        // leave nothing.
        if (paren > 0)
            description = description.left(paren).trimmed();
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!pattern.trimmed().isEmpty())
                patterns << pattern.trimmed();
        entries << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
    }
    return entries.join(QStringLiteral(";;"));
}
