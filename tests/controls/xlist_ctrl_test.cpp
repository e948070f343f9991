// The report list: column-dependent comparison, header-click sorting, rows kept in sort order.

#include "controls/xlist_ctrl.h"
#include "tests/controls/controls_test_support.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

namespace {

// Reads one column from top to bottom in displayed order. Row numbers here are positions after
// sorting, so comparing the returned list with an expected one checks the order as well as the
// texts.
QStringList column(const CXListCtrl& list, int index)
{
    QStringList texts;
    for (int row = 0; row < list.rowCount(); ++row) {
        texts.append(list.rowText(row, index));
    }
    return texts;
}

// The rows go in out of order, and no sort is asked for, so whatever order a test finds before its
// first sort is the list's own. Columns 1 and 2 hold the same digits on purpose: a numeric rule
// gives 9, 10, 100 and a text rule gives 10, 100, 9, which shows which rule was applied. The last
// row has an empty size, to be read as 0.
void fill(CXListCtrl& list)
{
    list.insertColumn(0, QStringLiteral("File Name"), 300);
    list.insertColumn(1, QStringLiteral("File Size (KB)"), 120);
    list.insertColumn(2, QStringLiteral("Kind"), 100);
    list.addRow({QStringLiteral("b.txt"), QStringLiteral("10"), QStringLiteral("10")});
    list.addRow({QStringLiteral("A.txt"), QStringLiteral("9"), QStringLiteral("9")});
    list.addRow({QStringLiteral("c.txt"), QStringLiteral("100"), QStringLiteral("100")});
    list.addRow({QStringLiteral("#Lost Files"), QString(), QString()});
}

// Rows kept by a host, as the preview page keeps them.
class HostRows : public CXListRows {
public:
    explicit HostRows(QList<QStringList> rows) : m_rows(std::move(rows)) {}
    int rowCount() const override { return int(m_rows.size()); }
    // A row shorter than the column asked for gives an empty string, because value() returns a
    // default for an index out of range. The row index itself has no such fallback and must be
    // below rowCount().
    QString text(int row, int column) const override { return m_rows[row].value(column); }

private:
    QList<QStringList> m_rows;
};

} // namespace

class XListCtrlTest : public QObject {
    Q_OBJECT
private slots:
    // Each row asks whether a sorts strictly before b. Columns 1 and 3 compare as integers,
    // columns 0 and 2 as text.
    void columnRules_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("less");
        QTest::newRow("size column: 9 before 10") << 1 << "9" << "10" << true;
        QTest::newRow("size column: 10 not before 9") << 1 << "10" << "9" << false;
        QTest::newRow("name column: text, so 10 before 9") << 0 << "10" << "9" << true;
        QTest::newRow("column 2 is text too") << 2 << "10" << "9" << true;
        QTest::newRow("column 3 is integer") << 3 << "9" << "10" << true;
        // By plain character codes 'B' (66) comes before 'a' (97), so the answer is true only when
        // case is folded first.
        QTest::newRow("text ignores case") << 0 << "a.txt" << "B.txt" << true;
        QTest::newRow("integer reads the leading number") << 1 << "  12 KB" << "100" << true;
        // As text 'n' comes after '1' and the answer would be false; reading the missing number as
        // 0 makes it 0 < 1.
        QTest::newRow("integer: no digits read as 0") << 1 << "none" << "1" << true;
        QTest::newRow("integer: negative before positive") << 1 << "-3" << "2" << true;
        // Both texts read as 7. Less-than has to be false for equal values, or a sort could not
        // treat the two rows as ties.
        QTest::newRow("integer: equal values are not less") << 1 << "7" << "007" << false;
    }
    void columnRules()
    {
        QFETCH(int, column);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, less);
        QCOMPARE(CXListCtrl::lessThan(column, a, b), less);
    }

    void rowsArriveSortedByTheirText()
    {
        QWidget host;
        // The list is a stack object with a parent, so it must be declared after the host. It is
        // then destroyed first and leaves its parent; the other way round the host would try to
        // delete it.
        CXListCtrl list(377, QRect(0, 0, 500, 300), &host);
        fill(list);
        // Without any sort call the rows stand by name, ascending. '#' has a lower code than the
        // letters, and "A.txt" comes before "b.txt" with case ignored.
        QCOMPARE(column(list, 0), (QStringList{"#Lost Files", "A.txt", "b.txt", "c.txt"}));
    }

    void sortByColumnUsesThatColumnsRule()
    {
        QWidget host;
        CXListCtrl list(377, QRect(0, 0, 500, 300), &host);
        fill(list);
        QVERIFY(list.SortByColumn(1, true));
        // The empty size counts as 0 and leads; in descending order the same row ends up last.
        QCOMPARE(column(list, 1), (QStringList{"", "9", "10", "100"}));
        QVERIFY(list.SortByColumn(1, false));
        QCOMPARE(column(list, 1), (QStringList{"100", "10", "9", ""}));
        QVERIFY(list.SortByColumn(2, true));
        QCOMPARE(column(list, 2), (QStringList{"", "10", "100", "9"}));
        QCOMPARE(list.header()->sortIndicatorSection(), 2);
        // Rows added later go where the current order puts them.
        list.SortByColumn(1, true);
        // This row has two cells for three columns. Its 50 falls between 10 and 100, where text
        // order would have put it after 100.
        list.addRow({QStringLiteral("d.txt"), QStringLiteral("50")});
        QCOMPARE(column(list, 1), (QStringList{"", "9", "10", "50", "100"}));
    }

    void parentRowStaysFirstInEveryOrder_data()
    {
        QTest::addColumn<int>("sortColumn");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("names");
        // "!a" and "#b" sort before ".." as text, "~z" and the empty size after it.
        QTest::newRow("names ascending") << 0 << true << QStringList{"..", "!a", "#b", "~z"};
        QTest::newRow("names descending") << 0 << false << QStringList{"..", "~z", "#b", "!a"};
        QTest::newRow("sizes ascending") << 1 << true << QStringList{"..", "#b", "~z", "!a"};
        // An empty size read as 0 would put ".." at the bottom here, so this case fails unless the
        // parent row is kept out of the comparison.
        QTest::newRow("sizes descending") << 1 << false << QStringList{"..", "!a", "~z", "#b"};
    }
    void parentRowStaysFirstInEveryOrder()
    {
        QFETCH(int, sortColumn);
        QFETCH(bool, ascending);
        QFETCH(QStringList, names);
        QWidget host;
        CXListCtrl list(377, QRect(0, 0, 500, 300), &host);
        list.insertColumn(0, QStringLiteral("File Name"), 300);
        list.insertColumn(1, QStringLiteral("File Size (KB)"), 120);
        list.addRow({QStringLiteral("~z"), QStringLiteral("5")});
        // The parent row has a name only and is added neither first nor last, so its place at the
        // top cannot come from the order of insertion.
        list.addRow({QStringLiteral("..")});
        list.addRow({QStringLiteral("!a"), QStringLiteral("70")});
        list.addRow({QStringLiteral("#b"), QStringLiteral("1")});
        QVERIFY(list.SortByColumn(sortColumn, ascending));
        QCOMPARE(column(list, 0), names);
        // Rows added in that order go behind ".." too, and ".." added last still goes first.
        list.deleteAllRows();
        list.addRow({QStringLiteral("!a"), QStringLiteral("70")});
        list.addRow({QStringLiteral("~z"), QStringLiteral("5")});
        list.addRow({QStringLiteral("#b"), QStringLiteral("1")});
        list.addRow({QStringLiteral("..")});
        // No sort is repeated after deleteAllRows, so this holds only if the list keeps its
        // columns, sort column and direction when it is emptied.
        QCOMPARE(column(list, 0), names);
    }

    // Host rows and added rows sort alike: ".." first, equal rows in the order they were in before the
    // sort (so a sort by size after a sort by name keeps equal sizes in name order).
    void hostRowsSortLikeAddedRows()
    {
        // The large size makes the size sort compare keys (too far apart to be counted).
        const QList<QStringList> texts = {{"b", "10"}, {"A", "9"}, {"big", "5368709120"}, {"a", "10"}, {"..", ""}, {"c", "9"}};
        QWidget host;
        CXListCtrl added(377, QRect(0, 0, 500, 300), &host);
        CXListCtrl hosted(378, QRect(0, 0, 500, 300), &host);
        for (CXListCtrl* list : {&added, &hosted}) {
            list->insertColumn(0, QStringLiteral("File Name"), 300);
            list->insertColumn(1, QStringLiteral("File Size (KB)"), 120);
        }
        for (const QStringList& row : texts)
            added.addRow(row);
        hosted.setRows(std::make_shared<HostRows>(texts));
        // "A" and "a" are equal with case ignored, so they keep the order the host has them in:
        // index 1 before index 3.
        QCOMPARE(column(hosted, 0), (QStringList{"..", "A", "a", "b", "big", "c"}));
        // sourceRow turns a displayed position back into the host's index. Displayed row 1 is "A",
        // which the host also holds at index 1.
        QCOMPARE(hosted.rowText(1, 0), texts[hosted.sourceRow(1)][0]);
        // Each sort starts from the order the previous one left, so the sequence matters: a
        // difference in how the two lists treat ties would show in a later step.
        const QList<QPair<int, bool>> sorts = {{1, false}, {0, false}, {1, true}, {0, true}};
        for (const auto& [sortColumn, ascending] : sorts) {
            added.SortByColumn(sortColumn, ascending);
            hosted.SortByColumn(sortColumn, ascending);
            QCOMPARE(column(hosted, 0), column(added, 0));
            QCOMPARE(column(hosted, 1), column(added, 1));
        }
        hosted.SortByColumn(0, true);
        hosted.SortByColumn(1, true);
        // The sizes 9 (A, c) and 10 (a, b) each form a tie, and inside each the name order from
        // the sort before survives.
        QCOMPARE(column(hosted, 0), (QStringList{"..", "A", "c", "a", "b", "big"}));
        hosted.SortByColumn(1, false);
        // Descending is not the ascending list turned over. The size groups swap places, but a
        // still precedes b and A still precedes c.
        QCOMPARE(column(hosted, 0), (QStringList{"..", "big", "a", "b", "A", "c"}));
    }

    void headerClickSortsAndASecondClickReverses()
    {
        QWidget host;
        host.resize(520, 320);
        CXListCtrl list(377, QRect(0, 0, 500, 300), &host);
        fill(list);
        host.show();
        // The window has to be on screen before the click points are worked out, since section
        // positions and mouse delivery depend on a finished layout.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QHeaderView* header = list.header();
        const QPoint sizeHeading(header->sectionViewportPosition(1) + 10, header->height() / 2);
        // The click goes to the header's viewport, the widget that receives the mouse events, and
        // the point is in that viewport's coordinates.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeading);
        QCOMPARE(list.sortColumnIndex(), 1);
        QVERIFY(list.sortAscending());
        QCOMPARE(column(list, 1), (QStringList{"", "9", "10", "100"}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeading);
        QVERIFY(!list.sortAscending());
        QCOMPARE(column(list, 1), (QStringList{"100", "10", "9", ""}));
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        const QPoint nameHeading(header->sectionViewportPosition(0) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, nameHeading);
        QCOMPARE(list.sortColumnIndex(), 0);
        // The last order was descending, yet a click on another column starts ascending again;
        // only a repeated click on the same heading reverses.
        QVERIFY(list.sortAscending());
        QCOMPARE(column(list, 0), (QStringList{"#Lost Files", "A.txt", "b.txt", "c.txt"}));
    }

    void doubleClickReportsTheFocusedRow()
    {
        QWidget host;
        host.resize(520, 320);
        CXListCtrl list(377, QRect(0, 0, 500, 300), &host);
        fill(list);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy doubleClicks(&list, &CXListCtrl::listDoubleClicked);
        // Displayed row 1 is "A.txt", as "#Lost Files" stands above it.
        const QRect second = list.rowRect(1);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(doubleClicks.count(), 1);
        QCOMPARE(list.focusedRow(), 1);
        QCOMPARE(list.rowText(list.focusedRow(), 0), QStringLiteral("A.txt"));
        list.deleteAllRows();
        QCOMPARE(list.rowCount(), 0);
        // Emptying the list also drops the focus, so callers get -1 instead of a stale row, and
        // rowText answers an empty string for a row that is not there.
        QCOMPARE(list.focusedRow(), -1);
        QCOMPARE(list.rowText(0, 0), QString());
    }
};

CONTROLS_TEST_SUITE(XListCtrlTest)
#include "xlist_ctrl_test.moc"
