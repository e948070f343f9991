/*
 * Puts a popup menu's item texts into the user's language and rebuilds its language submenu from
 * the language files found on disk. localiseMenu finds each item by its command and retitles it,
 * then locates the submenu through its English item and passes it to fillLanguageMenu, which takes
 * its rows from availableLanguages. That function keeps no list between calls, so each fill looks
 * for the files again.
 */
#include "shell/menu_texts.h"

#include "controls/menu_resource.h"
#include "controls/resource_ids.h"
#include "controls/resource_images.h"
#include "platform/file.h"
#include "platform/language_catalog.h"
#include "platform/profile.h"
#include "shell/app_paths.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

namespace {

struct ItemText {
    int command;
    const char* key;
};

constexpr ItemText kItemTexts[] = {
    {MenuCommand::kHelp, "IDS_MENU_HELP"},
    {MenuCommand::kSupport, "IDS_MENU_SUPPORT"},
    {MenuCommand::kUpdate, "IDS_MENU_UPDATE"},
    {MenuCommand::kAbout, "IDS_MENU_ABOUT"},
    {MenuCommand::kBrowseFile, "IDS_MENU_BROWSE_FILE"},
    {MenuCommand::kBrowseFolder, "IDS_MENU_BROWSE_FOLDER"},
};

// Menu texts are read with the capacity of the page captions.
constexpr std::size_t kMenuTextCapacity = 1000;

void setTextFromCatalog(QAction* action, const char* key)
{
    const QString text = shellText(key, kMenuTextCapacity);
    // The action is null when the menu lacks that command: one list of texts serves both menu
    // tables.
    if (action && !text.isEmpty())
        action->setText(text);
}

// The language submenu: one item per language file, the current language checked (and marked with the
// checked bitmap, the others with the unchecked one).
void fillLanguageMenu(QMenu* languages)
{
    languages->clear();
    const int current = readLanguageIndex(1000);
    for (const AvailableLanguage& language : availableLanguages()) {
        // The command follows the language's index, not its row: with files for indexes 0 and 2
        // only, the second row still sends 40045.
        QAction* item = addMenuCommand(languages, language.name, kCommandFirstLanguage + language.index);
        item->setCheckable(true);
        item->setChecked(language.index == current);
        item->setIcon(QIcon(loadBitmapResource(language.index == current ? ResourceId::kBmpLanguageChecked
                                                                         : ResourceId::kBmpLanguageUnchecked)));
    }
}

} // namespace

std::vector<AvailableLanguage> availableLanguages()
{
    std::vector<AvailableLanguage> languages;
    for (std::size_t index = 0; index < kLanguageNames.size(); ++index) {
        const std::string file = languageFilePath(appPaths.programFolder, static_cast<int>(index));
        // A missing file leaves a gap in the indexes; later languages are not renumbered.
        if (pathKind(file) != PathKind::File)
            continue;
        QString name = QString::fromStdString(readProfileString(file, kProfileSection, "IDS_LANGUAGE_NAME", 100));
        if (name.isEmpty())
            name = QString::fromLatin1(kLanguageNames[index].data(), static_cast<qsizetype>(kLanguageNames[index].size()));
        languages.push_back({static_cast<int>(index), name});
    }
    return languages;
}

void localiseMenu(QMenu* menu)
{
    if (!menu)
        return;
    for (const ItemText& item : kItemTexts)
        setTextFromCatalog(findMenuCommand(menu, item.command), item.key);
    if (QAction* english = findMenuCommand(menu, MenuCommand::kEnglish)) {
        // The submenu holding the table's one language item.
        for (QAction* action : menu->actions()) {
            QMenu* languages = QMenu::menuInAction(action);
            // Plain items and separators have no submenu, so the pointer is null for them.
            if (!languages || !languages->actions().contains(english))
                continue;
            setTextFromCatalog(action, "IDS_MENU_LANGUAGE");
            fillLanguageMenu(languages);
            // The refill has cleared the submenu, which deletes the items it owned, so `english`
            // may dangle and must not be compared again.
            break;
        }
    }
}
