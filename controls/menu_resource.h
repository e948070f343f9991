#pragma once
// The program's two popup menu tables (ResourceId::kMenuMain, kMenuBrowse) built as QMenus. Item texts
// are the tables' English ones (the wizard gives them its language's texts); each action carries its
// command id in data() and the objectName "menu_<command id>". The host adds the item bitmaps and runs
// the popup. UI thread only.

#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace MenuCommand {
inline constexpr int kEnglish = 40043;
inline constexpr int kHelp = 40011;
inline constexpr int kSupport = 40050;
inline constexpr int kUpdate = 40012;
inline constexpr int kAbout = 40013;
inline constexpr int kBrowseFile = 40048;
inline constexpr int kBrowseFolder = 40049;
} // namespace MenuCommand

// The first submenu of menu table `menuId` as a new QMenu owned by `parent`:
// 120: "&Language" > "English" 40043, "&Help" 40011, "&Support" 40050, "&Update" 40012, "&About" 40013;
// 327: "&Browse File(zip/zipx)" 40048, "&Browse Folder with splitted file parts" 40049.
// nullptr for any other id.
QMenu* loadMenuResource(unsigned menuId, QWidget* parent);

// Appends an item to `menu` that sends `commandId`, as the tables' own items do.
QAction* addMenuCommand(QMenu* menu, const QString& text, int commandId);

// The action of `menu` or one of its submenus whose command id is `commandId`, or nullptr.
QAction* findMenuCommand(const QMenu* menu, int commandId);

// The command id an action carries, 0 for an action of no menu table.
int menuCommandOf(const QAction* action);
