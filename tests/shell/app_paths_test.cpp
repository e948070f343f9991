// The stored language and the settings file: what start-up chooses for each stored value, that a switch
// to the stored language writes nothing, that a switch keeps the rest of settings.ini, the move to the
// user's own settings when the program folder is read-only, and that every language file holds exactly
// the keys the program reads.

#include "tests/shell/shell_test_support.h"

#include "platform/profile.h"
#include "shell/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <unistd.h>

// Each case that needs settings writes settings.ini into its own TestProgram and then calls
// activate(), because the checks read the global appPaths and shellText() rather than an object of
// the case. Language commands count up from 40043, so the stored index is the command less 40043:
// English 0, French 1, German 2, Italian 3, Spanish 4.
class AppPathsTest : public QObject {
    Q_OBJECT
private slots:
    void storedIndexChoosesLanguageFile_data();
    void storedIndexChoosesLanguageFile();
    void missingSettingsReadEnglishAndWriteNothing();
    void switchToStoredLanguageWritesNothing();
    void switchKeepsTheRestOfTheSettings();
    void readOnlyProgramFolderMovesSettingsToTheUser();
    void captionsAreCutToTheirCapacity();
    void everyLanguageFileHoldsExactlyTheProgramKeys();
};

void AppPathsTest::storedIndexChoosesLanguageFile_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("language");
    QTest::newRow("index 3 is Italian") << QByteArray("[Zelmaro]\nIDS_LANGUAGE=3\n") << "Italian";
    // Section and key match in any case, and the blanks and quotes around the value are dropped,
    // so this reads as 2.
    QTest::newRow("index 2 is German") << QByteArray("[zelmaro]\nids_language = \"2\"\n") << "German";
    QTest::newRow("empty value is English") << QByteArray("[Zelmaro]\nIDS_LANGUAGE=\n") << "English";
    QTest::newRow("text is English") << QByteArray("[Zelmaro]\nIDS_LANGUAGE=x\n") << "English";
    // The table ends at index 4. A 7 falls back to English instead of reading behind the last
    // entry.
    QTest::newRow("past the table is English") << QByteArray("[Zelmaro]\nIDS_LANGUAGE=7\n") << "English";
    QTest::newRow("negative is English") << QByteArray("[Zelmaro]\nIDS_LANGUAGE=-1\n") << "English";
    // The 4 would mean Spanish, but it stands under another section and must not be found.
    QTest::newRow("other section only") << QByteArray("[Other]\nIDS_LANGUAGE=4\n") << "English";
}

void AppPathsTest::storedIndexChoosesLanguageFile()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, language);
    // With false the texts read back are real words such as "Repair". The cases that use the
    // default get the key itself back as its text.
    TestProgram program(false);
    program.writeFile(QStringLiteral("settings.ini"), settings);
    program.activate();
    QCOMPARE(QString::fromStdString(appPaths.languageFile), program.path(QStringLiteral("Lang/%1.INI").arg(language)));
    // The texts really come from that file.
    QString expected = QString::fromStdString(
        readProfileString(program.path(QStringLiteral("Lang/%1.INI").arg(language)).toStdString(), "Zelmaro", "IDS_REPAIR", 1000));
    // Without this check a missing file or key would leave both sides empty, and the comparison
    // below would still pass.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(shellText("IDS_REPAIR", 1000), expected);
}

void AppPathsTest::missingSettingsReadEnglishAndWriteNothing()
{
    TestProgram program(false);
    QCOMPARE(readLanguageIndex(100), 0);
    QCOMPARE(shellText("IDS_REPAIR", 1000), QStringLiteral("Repair"));
    QVERIFY(!QFile::exists(program.settingsFile()));
    // Both possible places for settings are checked, the program folder above and the user's
    // folder here, so a fallback write is noticed too.
    QVERIFY(QDir(program.configFolder()).isEmpty());
}

void AppPathsTest::switchToStoredLanguageWritesNothing()
{
    TestProgram program(false);
    // English stored implicitly (no file) and explicitly.
    QVERIFY(!selectLanguage(40043));
    QVERIFY(!QFile::exists(program.settingsFile()));

    const QByteArray stored("; mine\n[Zelmaro]\nIDS_LANGUAGE=2\n");
    program.writeFile(QStringLiteral("settings.ini"), stored);
    program.activate();
    QFileInfo before(program.settingsFile());
    // 40045 is index 2, the value already stored, so false is returned for "nothing changed".
    QVERIFY(!selectLanguage(40045));
    QCOMPARE(program.readFile(QStringLiteral("settings.ini")), stored);
    QCOMPARE(QFileInfo(program.settingsFile()).lastModified(), before.lastModified());
    QCOMPARE(QString::fromStdString(appPaths.languageFile), program.path(QStringLiteral("Lang/German.INI")));
}

void AppPathsTest::switchKeepsTheRestOfTheSettings()
{
    TestProgram program(false);
    // There is no IDS_LANGUAGE line yet, so the switch has to add the key, not replace a value.
    program.writeFile(QStringLiteral("settings.ini"), "; kept\n[Zelmaro]\nIDS_TIPS=3\nFaqPage=docs/faq.html\n");
    program.activate();
    QVERIFY(selectLanguage(40047));
    // The new language is in force at once, without another activate().
    QCOMPARE(shellText("IDS_REPAIR", 1000), QStringLiteral("Reparar"));
    QCOMPARE(program.readFile(QStringLiteral("settings.ini")),
             QByteArray("; kept\n[Zelmaro]\nIDS_TIPS=3\nFaqPage=docs/faq.html\nIDS_LANGUAGE=4\n"));
    // Commands outside the table change nothing.
    QVERIFY(!selectLanguage(40048));
    // 40042 and 40048 lie directly on either side of the valid range 40043 to 40047, so an error
    // of one at either end shows here.
    QVERIFY(!selectLanguage(40042));
    QCOMPARE(readLanguageIndex(1000), 4);
}

void AppPathsTest::readOnlyProgramFolderMovesSettingsToTheUser()
{
    if (::geteuid() == 0) {
        // Root writes into read-only folders; a settings.ini that is no file cannot be written either.
        TestProgram program(false);
        QVERIFY(QDir(program.folder()).mkdir(QStringLiteral("settings.ini")));
        program.activate();
        QVERIFY(selectLanguage(40044));
        // sizeof counts the closing zero byte of the literal, hence the - 1: 10 bytes for the
        // section line and 15 for the key line make 25.
        QCOMPARE(QFile(program.configFolder() + QStringLiteral("/zolvex/settings.ini")).size(),
                 qint64(sizeof("[Zelmaro]\nIDS_LANGUAGE=1\n") - 1));
        program.activate();
        QCOMPARE(QString::fromStdString(appPaths.languageFile), program.path(QStringLiteral("Lang/French.INI")));
        // QSKIP leaves the function, so root never reaches the permission checks below. It comes
        // last so that the checks above have already run.
        QSKIP("the copy of a read-only settings.ini needs a user other than root");
    }
    TestProgram program(false);
    program.writeFile(QStringLiteral("settings.ini"), "[Zelmaro]\nIDS_TIPS=2\n");
    QFile::setPermissions(program.settingsFile(), QFile::ReadOwner);
    // Locking the file alone is not enough: in a writable folder it could still be replaced by a
    // new one. The execute bit stays, since without it nothing inside the folder could be opened.
    QFile::setPermissions(program.folder(), QFile::ReadOwner | QFile::ExeOwner);
    program.activate();

    QVERIFY(selectLanguage(40044));
    // The folder gets its write permission back before the comparisons, because its contents
    // cannot be deleted without it.
    QFile::setPermissions(program.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(program.readFile(QStringLiteral("settings.ini")), QByteArray("[Zelmaro]\nIDS_TIPS=2\n"));
    const QString user = program.configFolder() + QStringLiteral("/zolvex/settings.ini");
    QFile userFile(user);
    QVERIFY(userFile.open(QIODevice::ReadOnly));
    // The user's file starts as a full copy of the old settings. With the language alone in it,
    // IDS_TIPS would be lost once this file is the one being read.
    QCOMPARE(userFile.readAll(), QByteArray("[Zelmaro]\nIDS_TIPS=2\nIDS_LANGUAGE=1\n"));
    // The next start reads the user's file first.
    program.activate();
    QCOMPARE(QString::fromStdString(appPaths.languageFile), program.path(QStringLiteral("Lang/French.INI")));
    QCOMPARE(QString::fromStdString(readSetting("IDS_TIPS", 1000)), QStringLiteral("2"));
}

void AppPathsTest::captionsAreCutToTheirCapacity()
{
    TestProgram program;
    program.setEnglishText(QStringLiteral("IDS_CTEXT1"), QString(1200, QLatin1Char('c')));
    program.setEnglishText(QStringLiteral("IDS_ROUTER1"), QString(150, QChar(0x00e9)));
    // A capacity of 1000 includes the place for a closing zero, so 999 of the 1200 characters
    // remain.
    QCOMPARE(shellText("IDS_CTEXT1", 1000).size(), 999);
    // The capacity counts characters, not bytes. This letter takes two bytes in UTF-8, so a cut by
    // bytes would leave about 49 of them instead of 99.
    QCOMPARE(shellText("IDS_ROUTER1", 100), QString(99, QChar(0x00e9)));
}

void AppPathsTest::everyLanguageFileHoldsExactlyTheProgramKeys()
{
    const QStringList expected = programTextKeys();
    QVERIFY(expected.contains(QStringLiteral("IDS_INFORMATION")));
    // IDS_LANGUAGE is a key of settings.ini, not a text, so a language file must not be asked to
    // hold it.
    QVERIFY(!expected.contains(QStringLiteral("IDS_LANGUAGE")));
    for (const char* language : {"English", "French", "German", "Italian", "Spanish"}) {
        const QString file = sourceResourcesFolder() + QStringLiteral("/Lang/%1.INI").arg(QLatin1String(language));
        QStringList keys = languageFileKeys(file);
        QStringList sorted = keys;
        sorted.sort();
        sorted.removeDuplicates();
        // This has to come before the comparison below, which works on the list without duplicates
        // and would not notice a repeated key.
        QVERIFY2(sorted.size() == keys.size(), qPrintable(QStringLiteral("%1 repeats a key").arg(file)));
        // The comparison depends on order, so programTextKeys() must return its keys sorted and
        // without repeats.
        QCOMPARE(sorted, expected);
        // Every text is there: no key reads as empty through the program's own reader.
        for (const QString& key : expected) {
            std::string value = readProfileString(file.toStdString(), "Zelmaro", key.toStdString(), 4096);
            QVERIFY2(!value.empty(), qPrintable(QStringLiteral("%1: %2 is empty").arg(file, key)));
        }
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        // Invalid bytes do not survive the round trip. A lone E9, for example, decodes to the
        // replacement character and comes back as the three bytes EF BF BD.
        QVERIFY2(QString::fromUtf8(bytes).toUtf8() == bytes, qPrintable(file + QStringLiteral(" is not UTF-8")));
    }
}

ZOLVEX_SHELL_SUITE(AppPathsTest);
#include "app_paths_test.moc"
