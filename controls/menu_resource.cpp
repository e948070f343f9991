/*
 * Builds the popup menus in code and finds their actions again by command id. Items are made
 * through addMenuCommand, which stamps the id on the action as a dynamic property; menuCommandOf
 * reads that stamp, and findMenuCommand uses it to search a menu and its submenus.
 */
#include "controls/menu_resource.h"

#include "controls/resource_ids.h"

#include <QAction>
#include <QMenu>

namespace {

// Dynamic property naming the command an action sends, so menuCommandOf can tell our actions apart.
constexpr char kCommandProperty[] = "zolvexCommand";

} // namespace

QAction* addMenuCommand(QMenu* menu, const QString& text, int commandId)
{
    QAction* action = menu->addAction(text);
    action->setData(commandId);
    // Lookups read this property and not data(), which an action from elsewhere may fill with a
    // value of its own.
    action->setProperty(kCommandProperty, commandId);
    action->setObjectName(QStringLiteral("menu_%1").arg(commandId));
    return action;
}

QMenu* loadMenuResource(unsigned menuId, QWidget* parent)
{
    switch (menuId) {
    case ResourceId::kMenuMain: {
        // With a null parent nothing owns the menu, and the caller has to delete it.
        auto* menu = new QMenu(parent);
        menu->setObjectName(QStringLiteral("menu_resource_%1").arg(menuId));
        QMenu* language = menu->addMenu(QStringLiteral("&Language"));
        language->setObjectName(QStringLiteral("menu_language"));
        addMenuCommand(language, QStringLiteral("English"), MenuCommand::kEnglish);
        addMenuCommand(menu, QStringLiteral("&Help"), MenuCommand::kHelp);
        addMenuCommand(menu, QStringLiteral("&Support"), MenuCommand::kSupport);
        addMenuCommand(menu, QStringLiteral("&Update"), MenuCommand::kUpdate);
        addMenuCommand(menu, QStringLiteral("&About"), MenuCommand::kAbout);
        return menu;
    }
    case ResourceId::kMenuBrowse: {
        auto* menu = new QMenu(parent);
        menu->setObjectName(QStringLiteral("menu_resource_%1").arg(menuId));
        addMenuCommand(menu, QStringLiteral("&Browse File(zip/zipx)"), MenuCommand::kBrowseFile);
        addMenuCommand(menu, QStringLiteral("&Browse Folder with splitted file parts"), MenuCommand::kBrowseFolder);
        return menu;
    }
    default:
        return nullptr;
    }
}

// Searches depth first, testing an action before its submenu. For 40043 in the main table, the
// Language entry carries no command, so the search goes into its submenu and finds "English". An
// id of 0 matches the first action without a command.
QAction* findMenuCommand(const QMenu* menu, int commandId)
{
    if (!menu) {
        return nullptr;
    }
    for (QAction* action : menu->actions()) {
        if (menuCommandOf(action) == commandId) {
            return action;
        }
        // A plain item has no submenu, so the call gets null and returns at once.
        if (QAction* found = findMenuCommand(QMenu::menuInAction(action), commandId)) {
            return found;
        }
    }
    return nullptr;
}

int menuCommandOf(const QAction* action)
{
    if (!action) {
        return 0;
    }
    // A property that was never set reads as an invalid QVariant, which becomes 0.
    const QVariant command = action->property(kCommandProperty);
    return command.isValid() ? command.toInt() : 0;
}
