#pragma once
// What the wizard's Qt tests share: suite registration for the one test executable, a program folder
// of their own (language files, settings, runtime and configuration folders) removed when the test
// ends, and dialogs answered from a script that record every message.

#include "shell/wizard_dialogs.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using SuiteFactory = std::function<std::unique_ptr<QObject>()>;
bool registerShellSuite(const char* name, SuiteFactory factory);

#define ZOLVEX_SHELL_SUITE(Class)                                                                     \
    static const bool Class##Registered = registerShellSuite(#Class, [] { return std::make_unique<Class>(); })

// The source tree's resources/ folder (language files, tips, documents).
QString sourceResourcesFolder();

struct RecordedMessage {
    QString text;
    QString title;
    MessageIcon icon;
    bool owned;
};

class ScriptedWizardDialogs : public WizardDialogs {
public:
    ScriptedWizardDialogs();
    ~ScriptedWizardDialogs() override;

    QString chooseFile(QWidget* owner, const QString& filter, const QString& startFolder) override;
    QString chooseFolder(QWidget* owner, const QString& title, const QString& startFolder) override;
    MessageAnswer showMessage(QWidget* owner, const QString& text, const QString& title,
                              MessageIcon icon) override;
    QAction* popupMenu(QMenu* menu, const QPoint& globalPos, bool centred) override;

    // Answers, taken in order; an empty queue answers "cancelled" / OK / dismissed.
    QList<QString> fileAnswers;
    QList<QString> folderAnswers;
    QList<int> menuAnswers;  // command ids

    QList<RecordedMessage> messages;
    QList<QString> fileFilters;
    QList<QString> folderTitles;
    // The item images of the last popup menu, by command id.
    QMap<int, QImage> menuIcons;
};

// A program folder for one test: Lang/ with every language file, settings.ini absent, and the user's
// runtime and configuration folders (XDG_RUNTIME_DIR, XDG_CONFIG_HOME) inside it. Removed at the end.
class TestProgram {
public:
    // `keyLanguage`: English.INI maps every key to its own name ("IDS_WORD5=IDS_WORD5"), so a test
    // sees which key a message used; otherwise the real language files are copied.
    explicit TestProgram(bool keyLanguage = true);
    ~TestProgram();

    QString folder() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString settingsFile() const { return path(QStringLiteral("settings.ini")); }
    QString configFolder() const { return path(QStringLiteral("config")); }

    // Sets `key` of English.INI (the key language) to `value`.
    void setEnglishText(const QString& key, const QString& value);
    void writeFile(const QString& name, const QByteArray& content);
    QByteArray readFile(const QString& name) const;

    // Points appPaths and the catalog at this folder, as start-up does.
    void activate();

private:
    QTemporaryDir m_dir;
    QMap<QString, QString> m_english;
    QByteArray m_oldRuntime;
    QByteArray m_oldConfig;
};

// Every key the program's sources read from the language files (quoted "IDS_..." literals of the
// wizard, the engine and the CLI, without the settings-only keys), sorted.
QStringList programTextKeys();

// The keys of one language file, in file order (duplicates kept).
QStringList languageFileKeys(const QString& file);
