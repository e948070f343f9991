#pragma once
// The texts the user sees, looked up by IDS_ key in the current language file (section "Zelmaro") at
// the moment they are shown. Nothing is cached, so a language switch takes effect for the next call.
// Used by the engine (it receives a catalog, it does not own one), the CLI and the wizard.

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

// The languages in the order their index is stored in settings.ini (IDS_LANGUAGE) and encoded in the
// commands 40043..40047.
inline constexpr std::array<std::string_view, 5> kLanguageNames = {"English", "French", "German", "Italian",
                                                                   "Spanish"};

// The section of the language files and of settings.ini.
inline constexpr std::string_view kProfileSection = "Zelmaro";

// "<programFolder>/Lang/<Name>.INI" for `languageIndex`; an index outside the table selects English.
std::string languageFilePath(const std::string& programFolder, int languageIndex);

class LanguageCatalog {
public:
    // Without a file every text is empty until setLanguageFile() names one.
    LanguageCatalog() = default;
    // `builtInTexts`: a language file's bytes built into the program (static storage), whose texts
    // serve for keys the file lacks, also when the file is missing or cannot be read.
    explicit LanguageCatalog(std::string languageFile, std::string_view builtInTexts = {});

    // The text of `key`, read from the file now, cut to `capacity` − 1 characters (UTF-16 code units,
    // as the profile reader counts them); the built-in text when the file has none. Empty when neither
    // has the key. Any thread may call it, also while another thread switches the language.
    std::string text(std::string_view key, std::size_t capacity) const;

    // Switches to another language file; later calls of text() read it. Any thread.
    void setLanguageFile(std::string languageFile);
    std::string languageFile() const;

private:
    mutable std::mutex m_lock;
    std::string m_languageFile;
    std::string_view m_builtInTexts;
};
