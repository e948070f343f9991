#pragma once
// The report list of the preview page: a QTreeWidget without root decoration, with the light,
// Explorer-like look (full-row hover and selection, no grid) and a clickable header that sorts.
// Columns 0 and 2 compare as text, every other column as integers; the ".." row that leads back up
// stays first in every order. UI thread only.

#include <QIcon>
#include <QRect>
#include <QStringList>
#include <QTreeWidget>

class CXListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    // Comparison kinds (the toolkit's sort types: 1 text, 2 integer).
    enum class SortType { Text = 1, Integer = 2 };

    // A visible child of `parent` at `rect` with control id `controlId`, no columns, sorted ascending
    // by column 0 until the user clicks a header.
    CXListCtrl(int controlId, const QRect& rect, QWidget* parent);

    int controlId() const { return m_nControlId; }

    static SortType sortTypeForColumn(int column);

    // a < b under `column`'s rule. Text: case-insensitive; integer: the leading decimal number of each
    // text (optional sign after blanks; none gives 0), as the toolkit's integer sort reads them.
    static bool lessThan(int column, const QString& a, const QString& b);

    // The row that leads back up: ".." in column 0.
    static bool isParentRow(const QString& nameText);

    // One row as the sort sees it: its column-0 text and its text in the sorted column.
    struct SortKey {
        QString name;
        QString value;
    };
    // Whether row `a` goes before row `b` when the list is sorted by `column` in the given direction:
    // the ".." row first whatever the direction, the other rows by the column's rule (lessThan).
    static bool sortsBefore(int column, bool ascending, const SortKey& a, const SortKey& b);

    // Appends column `column` with its heading and width in pixels, left-aligned.
    void insertColumn(int column, const QString& heading, int width);

    // Adds a row with its texts (column 0 first) and icon, placed where the current sort order puts it
    // (after rows that compare equal). Returns its index in display order.
    int addRow(const QStringList& texts, const QIcon& icon = QIcon());

    int rowCount() const;
    QString rowText(int row, int column) const;  // empty outside the rows or columns
    void deleteAllRows();

    // The row with the keyboard focus, -1 when none.
    int focusedRow() const;

    // Sorts the rows by `column` in the given direction with that column's rule and shows the header's
    // sort indicator there. Always true. Header clicks call it: a new column sorts ascending, the same
    // column again reverses the direction.
    bool SortByColumn(int column, bool ascending);

    int sortColumnIndex() const { return m_nSortColumn; }
    bool sortAscending() const { return m_bSortAscending; }

signals:
    // A double click anywhere in the list (on a row or not); the page looks at focusedRow().
    void listDoubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void onHeaderClicked(int column);

    int m_nControlId;
    int m_nSortColumn = 0;
    bool m_bSortAscending = true;
};
