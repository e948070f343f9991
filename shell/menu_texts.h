#pragma once
// The wizard's popup menus in the user's language: the item texts of the menu tables come from the
// language file, and the language submenu lists every language file beside the program with the
// current one checked. The tables' English texts stay where a language file lacks a key. UI thread.

#include <QString>

#include <vector>

class QMenu;

// A language the wizard can switch to: its index (command 40043 + index) and its name as its own file
// gives it (IDS_LANGUAGE_NAME, the table's name when the file has none).
struct AvailableLanguage {
    int index = 0;
    QString name;
};
// The languages whose file Lang/<Name>.INI is in the program folder, in the table's order.
std::vector<AvailableLanguage> availableLanguages();

// Gives the items of `menu` (a menu table, ResourceId::kMenuMain or kMenuBrowse) the texts of the
// current language and fills the main menu's language submenu.
void localiseMenu(QMenu* menu);
