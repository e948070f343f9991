#include "platform/language_catalog.h"

#include "platform/file.h"
#include "platform/profile.h"

#include <utility>

std::string languageFilePath(const std::string& programFolder, int languageIndex)
{
    std::size_t index = 0;
    if (languageIndex >= 0 && static_cast<std::size_t>(languageIndex) < kLanguageNames.size())
        index = static_cast<std::size_t>(languageIndex);
    std::string name(kLanguageNames[index]);
    return joinPath(joinPath(programFolder, "Lang"), name + ".INI");
}

LanguageCatalog::LanguageCatalog(std::string languageFile, std::string_view builtInTexts)
    : m_languageFile(std::move(languageFile)), m_builtInTexts(builtInTexts)
{
}

std::string LanguageCatalog::text(std::string_view key, std::size_t capacity) const
{
    // The file is read outside the lock: a switch during a slow read waits for nothing, and this read
    // finishes with the file it began with.
    std::string value = readProfileString(languageFile(), kProfileSection, key, capacity);
    if (value.empty() && !m_builtInTexts.empty())
        value = profileStringFromText(m_builtInTexts, kProfileSection, key, capacity);
    return value;
}

void LanguageCatalog::setLanguageFile(std::string languageFile)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_languageFile = std::move(languageFile);
}

std::string LanguageCatalog::languageFile() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_languageFile;
}
