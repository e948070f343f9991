#pragma once
// Where the wizard finds its files (program folder, settings, language file), the process-wide language
// catalog every text goes through, and the settings the wizard stores. Filled once at start-up by
// CQuendal; the language file changes on a language switch. UI thread, except text(), which any thread
// may call.

#include "platform/language_catalog.h"

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

struct AppPaths {
    std::string programFolder;  // folder of the running program, no trailing separator
    // settings.ini beside the program. Reads and writes go to userSettingsFile instead once that file
    // exists: it is made when the program folder cannot be written (an installed, read-only program).
    std::string settingsFile;
    std::string userSettingsFile;  // $XDG_CONFIG_HOME/zolvex/settings.ini (default ~/.config)
    std::string languageFile;      // <programFolder>/Lang/<Name>.INI
};

extern AppPaths appPaths;

// The answer of this platform to "is the system of major version 6": the controls' look
// (isNewSystemLook) decides, so pages, dialogs and controls agree on the font. It is true here, so
// "Segoe UI" is requested and Qt falls back to the system sans-serif where that face is missing.
extern bool isOsVersion6;
QString pageFontFamily();

// Fills appPaths for `programFolder` with the language stored there (English when none is), and points
// the catalog at its language file. `userConfigFolder` empty: from $XDG_CONFIG_HOME or $HOME.
void initAppPaths(const std::string& programFolder, const std::string& userConfigFolder = {});

// The catalog of appPaths.languageFile; the engine and the pages read every text through it.
LanguageCatalog& languageCatalog();

// The text of `key` in the current language, cut to `capacity` − 1 characters.
QString shellText(std::string_view key, std::size_t capacity);

// The settings file reads and writes go to now (see AppPaths::settingsFile).
std::string activeSettingsFile();
std::string readSetting(std::string_view key, std::size_t capacity);
// Writes one key, keeping everything else of the file. When settings.ini beside the program cannot be
// written, the user's settings file is made from its content and written instead. False when neither
// can be written; nothing is reported (the caller's setting simply stays as it was).
bool writeSetting(std::string_view key, std::string_view value);

// IDS_LANGUAGE of the settings as a number; empty or non-numeric text counts as 0, and so does an index
// outside the language table.
int readLanguageIndex(std::size_t capacity);
int languageIndexFromText(const std::string& text);

// The index of the language file in use (appPaths.languageFile), 0 when it is none of the table's.
int currentLanguageIndex();

// The commands of the language menu: 40043 + index.
inline constexpr int kCommandFirstLanguage = 40043;
inline constexpr int kCommandLastLanguage = 40047;

// A language command: switches the language file and stores the index unless the stored index is
// already that one. Returns whether the page must refresh its texts (false: nothing changed).
bool selectLanguage(int command);
