#pragma once
// The report list of the preview page: a QTreeView without root decoration over a flat model, with the
// light, Explorer-like look (full-row hover and selection, no grid) and a clickable header that sorts.
// Columns 0 and 2 compare as text, every other column as integers; the ".." row that leads back up
// stays first in every order. The rows come from the host (CXListRows), which makes a text only when a
// row is drawn, or are added one by one; a sort orders positions, never copies rows. UI thread only.

#include <QIcon>
#include <QRect>
#include <QStringList>
#include <QTreeView>

#include <memory>
#include <vector>

// The rows a list shows, kept by its host. Called on the UI thread while the list shows them.
class CXListRows {
public:
    virtual ~CXListRows() = default;
    virtual int rowCount() const = 0;
    virtual QString text(int row, int column) const = 0;
    virtual QIcon icon(int row) const;
    // Keys that order the rows as `column`'s rule orders their texts (equal texts, equal keys), so that a
    // sort needs no text at all; false lets the list work them out from the texts.
    virtual bool sortKeys(int column, std::vector<qint64>& keys) const;
    // Whether `row` is the ".." row; by default its column-0 text tells.
    virtual bool isParentRow(int row) const;
};

class CXListModel;

class CXListCtrl : public QTreeView {
    Q_OBJECT
public:
    // Comparison kinds (the toolkit's sort types: 1 text, 2 integer).
    enum class SortType { Text = 1, Integer = 2 };

    // A visible child of `parent` at `rect` with control id `controlId`, no columns, sorted ascending
    // by column 0 until the user clicks a header.
    CXListCtrl(int controlId, const QRect& rect, QWidget* parent);
    ~CXListCtrl() override;

    int controlId() const { return m_nControlId; }

    static SortType sortTypeForColumn(int column);

    // a < b under `column`'s rule. Text: case-insensitive; integer: the leading decimal number of each
    // text (optional sign after blanks; none gives 0), as the toolkit's integer sort reads them.
    static bool lessThan(int column, const QString& a, const QString& b);
    // The integer rule's value of a text.
    static qint64 leadingInteger(const QString& text);
    // The row that leads back up: ".." in column 0.
    static bool isParentRow(const QString& nameText);

    // Appends column `column` with its heading and width in pixels, left-aligned.
    void insertColumn(int column, const QString& heading, int width);
    int columnCount() const;
    QString columnHeading(int column) const;
    // Gives an existing column a new heading; its width stays (a language switch).
    void setColumnHeading(int column, const QString& heading);

    // Shows `rows` in the current sort order (rows that compare equal in the order the host gives them),
    // replacing every row shown before. The cost is the sort of these rows; no text is made.
    void setRows(std::shared_ptr<const CXListRows> rows);
    // The host's row shown at display position `row`; -1 outside the rows.
    int sourceRow(int row) const;

    // Adds a row with its texts (column 0 first) and icon, placed where the current sort order puts it
    // (after rows that compare equal). Returns its index in display order. Rows given by setRows are
    // dropped first.
    int addRow(const QStringList& texts, const QIcon& icon = QIcon());

    int rowCount() const;
    QString rowText(int row, int column) const;  // empty outside the rows or columns
    QIcon rowIcon(int row) const;                // null outside the rows
    // Where display row `row` is drawn, in viewport coordinates (empty when it is scrolled away).
    QRect rowRect(int row) const;
    void deleteAllRows();

    // The row with the keyboard focus, -1 when none.
    int focusedRow() const;

    // Sorts the rows by `column` in the given direction with that column's rule and shows the header's
    // sort indicator there. Always true. Header clicks call it: a new column sorts ascending, the same
    // column again reverses the direction. Rows that compare equal keep their order.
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
    // A stable sort of `order` (positions of `rows`) by the current column and direction.
    void sortOrder(const CXListRows& rows, std::vector<int>& order) const;

    CXListModel* m_pModel;
    int m_nControlId;
    int m_nSortColumn = 0;
    bool m_bSortAscending = true;
};
