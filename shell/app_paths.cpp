#include "shell/app_paths.h"

#include "controls/system_look.h"
#include "platform/file.h"
#include "platform/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

AppPaths appPaths;
bool isOsVersion6 = isNewSystemLook();

namespace {

LanguageCatalog catalog;

std::string defaultUserConfigFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return config;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return joinPath(home, ".config");
    return {};
}

bool isRegularFile(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Makes the folder of the user's settings (mode 0700, as configuration folders are).
bool makeUserSettingsFolder(const std::string& settingsFile)
{
    std::string folder = settingsFile.substr(0, settingsFile.rfind('/'));
    std::string parent = folder.substr(0, folder.rfind('/'));
    for (const std::string& path : {parent, folder})
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    return true;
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
    std::string configFolder = userConfigFolder.empty() ? defaultUserConfigFolder() : userConfigFolder;
    appPaths.userSettingsFile = configFolder.empty() ? std::string()
                                                     : joinPath(joinPath(configFolder, "zolvex"), "settings.ini");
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
    if (!appPaths.userSettingsFile.empty() && isRegularFile(appPaths.userSettingsFile))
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
    if (file != appPaths.settingsFile || appPaths.userSettingsFile.empty())
        return false;
    // The program folder is not ours to write (an installed program): carry the settings over to the
    // user's own file, which every later read and write uses.
    if (!makeUserSettingsFolder(appPaths.userSettingsFile))
        return false;
    if (isRegularFile(appPaths.settingsFile) && !isRegularFile(appPaths.userSettingsFile)) {
        std::ifstream in(appPaths.settingsFile, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        std::ofstream out(appPaths.userSettingsFile, std::ios::binary | std::ios::trunc);
        out << content.str();
        out.close();
        if (!out) {
            std::remove(appPaths.userSettingsFile.c_str());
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
    for (std::size_t index = 0; index < kLanguageNames.size(); ++index)
        if (appPaths.languageFile == languageFilePath(appPaths.programFolder, static_cast<int>(index)))
            return static_cast<int>(index);
    return 0;
}

bool selectLanguage(int command)
{
    int wanted = command - kCommandFirstLanguage;
    if (wanted < 0 || static_cast<std::size_t>(wanted) >= kLanguageNames.size())
        return false;
    if (wanted == readLanguageIndex(1000))
        return false;
    appPaths.languageFile = languageFilePath(appPaths.programFolder, wanted);
    catalog.setLanguageFile(appPaths.languageFile);
    writeSetting("IDS_LANGUAGE", std::to_string(wanted));
    return true;
}
