/*
 * Gives a test its own program folder and dialogs answered from queues, and collects language keys
 * from the sources and from language files. TestProgram fills a temporary folder, points two
 * environment variables and the application paths at it, and puts the variables back when
 * destroyed. ScriptedWizardDialogs makes itself the installed dialogs for as long as it lives. The
 * keys found by scanning the sources feed the key language, where each text is its own key, so a
 * test can tell which text was used.
 */
#include "tests/shell/shell_test_support.h"

#include "shell/app_paths.h"
#include "controls/menu_resource.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFile>
#include <QMenu>
#include <QSet>
#include <QTest>

#include <cstdlib>

namespace {

// Keys the wizard stores in settings.ini only; every other quoted IDS_ key is a language text.
const QStringList kSettingsOnlyKeys = {QStringLiteral("IDS_LANGUAGE")};

} // namespace

QString sourceResourcesFolder()
{
    return QStringLiteral(ZOLVEX_SOURCE_DIR "/resources");
}

// Keep one of these alive at a time: the destructor installs nullptr, not the object that was
// installed before.
ScriptedWizardDialogs::ScriptedWizardDialogs() { setWizardDialogs(this); }
ScriptedWizardDialogs::~ScriptedWizardDialogs() { setWizardDialogs(nullptr); }

// The filter is recorded even when no answer is queued; the null string returned then stands for a
// cancelled dialog.
QString ScriptedWizardDialogs::chooseFile(QWidget*, const QString& filter, const QString&)
{
    fileFilters << filter;
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QString ScriptedWizardDialogs::chooseFolder(QWidget*, const QString& title, const QString&)
{
    folderTitles << title;
    return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
}

// The icon alone decides the answer: a question gets No, everything else Ok. The owner is kept
// only as a yes or no, so a record stays valid after the widget is gone.
MessageAnswer ScriptedWizardDialogs::showMessage(QWidget* owner, const QString& text, const QString& title,
                                           MessageIcon icon)
{
    messages << RecordedMessage{text, title, icon, owner != nullptr};
    return icon == MessageIcon::Question ? MessageAnswer::No : MessageAnswer::Ok;
}

QAction* ScriptedWizardDialogs::popupMenu(QMenu* menu, const QPoint&, bool)
{
    menuIcons.clear();
    // findChildren searches recursively, so actions inside submenus count too. Those without a
    // command id or an icon are left out of the map.
    for (QAction* action : menu->findChildren<QAction*>())
        if (int command = menuCommandOf(action); command != 0 && !action->icon().isNull())
            menuIcons.insert(command, action->icon().pixmap(16, 16).toImage());
    if (menuAnswers.isEmpty())
        return nullptr;
    // The answer is used up whether or not this menu holds the command.
    return findMenuCommand(menu, menuAnswers.takeFirst());
}

TestProgram::TestProgram(bool keyLanguage)
{
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("Lang"));
    root.mkpath(QStringLiteral("runtime"));
    // Owner-only access (0700) is what the XDG rules demand of a runtime folder, and Qt checks for
    // it.
    QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    root.mkpath(QStringLiteral("config"));
    const QString source = sourceResourcesFolder() + QStringLiteral("/Lang/");
    for (const QString& name : QDir(source).entryList({QStringLiteral("*.INI")}, QDir::Files))
        QFile::copy(source + name, path(QStringLiteral("Lang/") + name));
    if (keyLanguage) {
        // The map is filled directly because setEnglishText rewrites the whole file on each call;
        // the one call after the loop writes all keys at once, over the copied English.INI.
        for (const QString& key : programTextKeys())
            m_english.insert(key, key);
        setEnglishText(QStringLiteral("IDS_RUNNING1"), QStringLiteral("IDS_RUNNING1"));
    }
    // Both values must be read before the qputenv calls below replace them, as the destructor
    // restores from them.
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    m_oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_RUNTIME_DIR", path(QStringLiteral("runtime")).toUtf8());
    qputenv("XDG_CONFIG_HOME", configFolder().toUtf8());
    activate();
}

TestProgram::~TestProgram()
{
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    // A test may have made these folders read-only. They need write access again before m_dir,
    // destroyed after this body, can delete its contents. Without an "ro" folder the call simply
    // fails.
    QFile::setPermissions(path(QStringLiteral("ro")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Writes English.INI afresh from m_english, so keys that are not in the map vanish from the file.
// Without the key language the map starts empty, and the file then holds only keys set through
// this method.
void TestProgram::setEnglishText(const QString& key, const QString& value)
{
    m_english.insert(key, value);
    QByteArray content = "[Zelmaro]\n";
    for (auto it = m_english.cbegin(); it != m_english.cend(); ++it)
        content += (it.key() + QLatin1Char('=') + it.value() + QLatin1Char('\n')).toUtf8();
    writeFile(QStringLiteral("Lang/English.INI"), content);
}

void TestProgram::writeFile(const QString& name, const QByteArray& content)
{
    // The parent folder must exist, since opening a file does not create it. A failed check marks
    // the test as failed but returns only from this method.
    QFile file(path(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// A missing file and an empty one both give an empty array.
QByteArray TestProgram::readFile(const QString& name) const
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TestProgram::activate()
{
    initAppPaths(m_dir.path().toStdString(), configFolder().toStdString());
}

QStringList languageFileKeys(const QString& file)
{
    QFile in(file);
    QStringList keys;
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    for (const QByteArray& raw : in.readAll().split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('[')))
            continue;
        // A line without "=" or starting with it has no key and is skipped; "IDS_WORD5 = Next"
        // yields "IDS_WORD5".
        qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            keys << line.left(equals).trimmed();
    }
    return keys;
}

QStringList programTextKeys()
{
    // The sources are scanned on the first call only; later calls return the same list.
    static const QStringList keys = [] {
        QSet<QString> found;
        // The closing quote must follow the key directly, so a literal with more text after the
        // key does not match.
        const QRegularExpression quoted(QStringLiteral("\"(IDS_[A-Z0-9_]+)\""));
        for (const char* folder : {"shell", "scan", "rebuild", "cli", "platform"}) {
            // Without the Subdirectories flag only files directly in each folder are read.
            QDirIterator files(QStringLiteral(ZOLVEX_SOURCE_DIR "/") + QLatin1String(folder),
                               {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
            while (files.hasNext()) {
                QFile file(files.next());
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QString text = QString::fromUtf8(file.readAll());
                for (auto match = quoted.globalMatch(text); match.hasNext();)
                    found.insert(match.next().captured(1));
            }
        }
        for (const QString& key : kSettingsOnlyKeys)
            found.remove(key);
        // A QSet has no fixed order, so sorting is what makes the result repeatable.
        QStringList sorted(found.begin(), found.end());
        sorted.sort();
        return sorted;
    }();
    return keys;
}
