// The two menu tables: their items, texts and commands, and lookups by command.

#include "controls/menu_resource.h"
#include "controls/resource_ids.h"
#include "tests/controls/controls_test_support.h"

#include <QAction>
#include <QMenu>
#include <QTest>

namespace {

// Collects the texts in menu order with their ampersands, so a changed mnemonic or a reordered
// item fails the comparison. Submenus appear by title only, not by their contents.
QStringList texts(const QMenu* menu)
{
    QStringList result;
    for (const QAction* action : menu->actions()) {
        result.append(action->text());
    }
    return result;
}

} // namespace

class MenuResourceTest : public QObject {
    Q_OBJECT
private slots:
    void mainMenu()
    {
        QWidget host;
        QMenu* menu = loadMenuResource(ResourceId::kMenuMain, &host);
        QVERIFY(menu);
        QCOMPARE(menu->parent(), &host);
        QCOMPARE(texts(menu), (QStringList{"&Language", "&Help", "&Support", "&Update", "&About"}));
        QMenu* language = QMenu::menuInAction(menu->actions().first());
        QVERIFY(language);
        QCOMPARE(texts(language), QStringList{"English"});
        // Language carries no command of its own, which leaves four top-level entries for five
        // distinct commands. The lookup therefore has to descend into a submenu too.
        const int commands[] = {40043, 40011, 40050, 40012, 40013};
        for (int command : commands) {
            QAction* action = findMenuCommand(menu, command);
            QVERIFY2(action, qPrintable(QString::number(command)));
            QCOMPARE(menuCommandOf(action), command);
            QCOMPARE(action->objectName(), QStringLiteral("menu_%1").arg(command));
        }
        // An entry that only opens a submenu reports 0, the value for "no command".
        QCOMPARE(menuCommandOf(menu->actions().first()), 0);
        QVERIFY(!findMenuCommand(menu, 40044));
    }

    void browseMenu()
    {
        QWidget host;
        QMenu* menu = loadMenuResource(ResourceId::kMenuBrowse, &host);
        QVERIFY(menu);
        QCOMPARE(texts(menu), (QStringList{"&Browse File(zip/zipx)", "&Browse Folder with splitted file parts"}));
        QCOMPARE(menuCommandOf(menu->actions().at(0)), 40048);
        QCOMPARE(menuCommandOf(menu->actions().at(1)), 40049);
    }

    // Failures come back as null or 0, so menuCommandOf(findMenuCommand(menu, id)) gives 0 for an
    // absent command without a null check between the calls.
    void unknownTable()
    {
        QWidget host;
        QVERIFY(!loadMenuResource(121, &host));
        QVERIFY(!findMenuCommand(nullptr, 40011));
        QCOMPARE(menuCommandOf(nullptr), 0);
    }
};

CONTROLS_TEST_SUITE(MenuResourceTest)
#include "menu_resource_test.moc"
