/*
 * Holds the process-wide paths and language catalog, and reads and writes single settings.
 * initAppPaths must run before the other functions that use paths or texts. Every setting passes
 * through activeSettingsFile, which prefers the user's file as soon as it exists; writeSetting
 * creates that file when the program folder's one cannot be written. A language switch updates the
 * path, the catalog and the stored index together.
 */
#include "shell/app_paths.h"

#include "controls/system_look.h"
#include "platform/file.h"
#include "platform/profile.h"
#include "platform/user_folders.h"

#include <charconv>

AppPaths appPaths;
bool isOsVersion6 = isNewSystemLook();

namespace {

LanguageCatalog catalog;

// Makes the folder of the user's settings (private to the user, as configuration folders are).
bool makeUserSettingsFolder(const std::string& settingsFile)
{
    return makeUserFolder(folderOf(settingsFile));
}

// The program folder's settings as they are, for the user's first own copy; empty when unreadable.
std::string readSettingsBytes(const std::string& path)
{
    File file = openForReading(path);
    std::optional<std::uint64_t> size = file.isOpen() ? file.size() : std::nullopt;
    if (!size)
        return {};
    std::string bytes(static_cast<std::size_t>(*size), '\0');
    // Cut to the bytes actually read, so a short read leaves no trailing zero bytes in the copy.
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    return bytes;
}

} // namespace

QString pageFontFamily()
{
    return isOsVersion6 ? QStringLiteral("Segoe UI") : QStringLiteral("Trebuchet MS");
}

void initAppPaths(const std::string& programFolder, const std::string& userConfigFolder)
{
    appPaths.programFolder = programFolder;
    appPaths.settingsFile = joinPath(programFolder, "settings.ini");
    // The parameter hides the function of the same name, so the :: is needed to call it.
    std::string configFolder = userConfigFolder.empty() ? ::userConfigFolder() : userConfigFolder;
    // An empty path means there is no user file; activeSettingsFile and writeSetting both test for
    // it.
    appPaths.userSettingsFile = configFolder.empty() ? std::string()
                                                     : joinPath(joinPath(configFolder, "zolvex"), "settings.ini");
    // Must follow the two settings paths, because reading the stored index goes through
    // activeSettingsFile.
    appPaths.languageFile = languageFilePath(programFolder, readLanguageIndex(100));
    catalog.setLanguageFile(appPaths.languageFile);
}

LanguageCatalog& languageCatalog() { return catalog; }

QString shellText(std::string_view key, std::size_t capacity)
{
    return QString::fromStdString(catalog.text(key, capacity));
}

std::string activeSettingsFile()
{
    // Checked on each call, so a user file made during the run takes effect at once.
    if (!appPaths.userSettingsFile.empty() && isPlainFile(appPaths.userSettingsFile))
        return appPaths.userSettingsFile;
    return appPaths.settingsFile;
}

std::string readSetting(std::string_view key, std::size_t capacity)
{
    return readProfileString(activeSettingsFile(), kProfileSection, key, capacity);
}

bool writeSetting(std::string_view key, std::string_view value)
{
    std::string file = activeSettingsFile();
    if (writeProfileString(file, kProfileSection, key, value))
        return true;
    // Only a failed write to the program folder's file has somewhere else to go; a failure on the
    // user's own file is final.
    if (file != appPaths.settingsFile || appPaths.userSettingsFile.empty())
        return false;
    // The program folder is not ours to write (an installed program): carry the settings over to the
    // user's own file, which every later read and write uses.
    if (!makeUserSettingsFolder(appPaths.userSettingsFile))
        return false;
    if (isPlainFile(appPaths.settingsFile) && !isPlainFile(appPaths.userSettingsFile)) {
        std::string content = readSettingsBytes(appPaths.settingsFile);
        File copy = createExclusive(appPaths.userSettingsFile);
        bool copied = copy.isOpen() && copy.writeAll(content.data(), content.size());
        // close() comes first so that it runs even after a failed write, and its own failure
        // counts as a failed copy.
        if (!copy.close() || !copied) {
            // A partial file left here would be preferred by activeSettingsFile from then on and
            // hide the complete settings.
            removeFile(appPaths.userSettingsFile);
            return false;
        }
    }
    return writeProfileString(appPaths.userSettingsFile, kProfileSection, key, value);
}

int languageIndexFromText(const std::string& text)
{
    int index = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars skips no spaces and stops at the first non-digit: "2abc" reads as 2, while " 2"
    // and "+2" give 0. A number too large for int sets the error and also gives 0.
    auto [stop, error] = std::from_chars(begin, end, index);
    if (error != std::errc() || stop == begin)
        return 0;
    if (index < 0 || static_cast<std::size_t>(index) >= kLanguageNames.size())
        return 0;
    return index;
}

int readLanguageIndex(std::size_t capacity)
{
    return languageIndexFromText(readSetting("IDS_LANGUAGE", capacity));
}

int currentLanguageIndex()
{
    // Rebuilds each language's path and compares it with the one in use, so the answer follows the
    // loaded file even when the stored index differs.
    for (std::size_t index = 0; index < kLanguageNames.size(); ++index)
        if (appPaths.languageFile == languageFilePath(appPaths.programFolder, static_cast<int>(index)))
            return static_cast<int>(index);
    return 0;
}

bool selectLanguage(int command)
{
    // Command 40045 gives index 2; commands outside the table are turned away before anything
    // changes.
    int wanted = command - kCommandFirstLanguage;
    if (wanted < 0 || static_cast<std::size_t>(wanted) >= kLanguageNames.size())
        return false;
    if (wanted == readLanguageIndex(1000))
        return false;
    appPaths.languageFile = languageFilePath(appPaths.programFolder, wanted);
    catalog.setLanguageFile(appPaths.languageFile);
    // The result is not checked: the new language holds for this run even if it cannot be stored.
    writeSetting("IDS_LANGUAGE", std::to_string(wanted));
    return true;
}
