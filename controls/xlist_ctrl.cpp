/*
 * Shows a flat, sortable table in a QTreeView while the cell data stays in a separate row object.
 * The model's order list maps display rows to rows of that object, and sorting only permutes this
 * list. The shown object is either one handed over by setRows or an internal one filled by addRow,
 * never both at once. sortOrder computes the order for setRows and SortByColumn; addRow depends on
 * that order being in force, because it finds its insert position by binary search. Header clicks
 * lead to SortByColumn, which keeps the current row on its data.
 */
#include "controls/xlist_ctrl.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QMouseEvent>

#include <algorithm>
#include <numeric>

namespace {

// Explorer-like: white rows without grid lines, light-blue full-row hover and selection, a flat header.
const char* const kExplorerLook = R"(
QTreeView { background: #ffffff; border: none; outline: 0; color: #1e1e1e;
            selection-background-color: #cce8ff; selection-color: #1e1e1e; }
QTreeView::item { min-height: 22px; border: 1px solid transparent; padding-left: 2px; }
QTreeView::item:hover { background: #e5f3ff; border-top-color: #e5f3ff; border-bottom-color: #e5f3ff; }
QTreeView::item:selected { background: #cce8ff; border-top-color: #99d1ff; border-bottom-color: #99d1ff; }
QTreeView::item:selected:!active { background: #d9d9d9; border-top-color: #d9d9d9; border-bottom-color: #d9d9d9; }
QHeaderView { background: #ffffff; border: none; }
QHeaderView::section { background: #ffffff; color: #4c607a; border: none; border-right: 1px solid #e5e5e5;
                       border-bottom: 1px solid #e5e5e5; padding: 4px 8px; }
QHeaderView::section:hover { background: #d9ebf9; }
QHeaderView::section:pressed { background: #bcdcf4; }
QHeaderView::up-arrow { image: url(:/ui/sort_up.png); width: 9px; height: 5px; subcontrol-position: center right; margin-right: 8px; }
QHeaderView::down-arrow { image: url(:/ui/sort_down.png); width: 9px; height: 5px; subcontrol-position: center right; margin-right: 8px; }
)";

// The rows added one by one with addRow.
class PlainRows : public CXListRows {
public:
    struct Row {
        QStringList texts;
        QIcon icon;
    };
    std::vector<Row> rows;

    int rowCount() const override { return static_cast<int>(rows.size()); }
    QString text(int row, int column) const override
    {
        const QStringList& texts = rows[static_cast<std::size_t>(row)].texts;
        // A row may carry fewer texts than the list has columns; the absent cells read as empty.
        return column < texts.size() ? texts[column] : QString();
    }
    QIcon icon(int row) const override { return rows[static_cast<std::size_t>(row)].icon; }
};

} // namespace

// One flat table: the host's rows in display order (m_order maps display rows to the host's rows).
class CXListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    QStringList headings;
    // Must not be null while the model is attached, since data reads through it unchecked.
    std::shared_ptr<const CXListRows> rows;
    // The rows of addRow, when they are the ones shown.
    std::shared_ptr<PlainRows> plain;
    // A permutation of the row numbers of `rows`: {2, 0, 1} shows row 2 first. Its size is the row
    // count the view sees, so a row in `rows` stays invisible until its number is entered here.
    std::vector<int> order;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A valid parent is a cell, and cells have no children; any other answer would turn the
        // table into a tree.
        return parent.isValid() ? 0 : static_cast<int>(order.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(headings.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const int row = order[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return rows->text(row, index.column());
        case Qt::DecorationRole:
            return index.column() == 0 ? QVariant(rows->icon(row)) : QVariant();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= headings.size())
            return {};
        if (role == Qt::DisplayRole)
            return headings[section];
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Renames an existing column, or appends columns up to `column`, which must not be negative.
    // With one heading present, column 3 inserts columns 1 to 3 and leaves 1 and 2 with empty
    // headings.
    void addHeading(int column, const QString& heading)
    {
        if (column < headings.size()) {
            headings[column] = heading;
            emit headerDataChanged(Qt::Horizontal, column, column);
            return;
        }
        beginInsertColumns({}, int(headings.size()), column);
        while (headings.size() <= column)
            headings.append(QString());
        headings[column] = heading;
        endInsertColumns();
    }

    // Rows and order change together inside one reset, so the view never reads an order that
    // belongs to other rows. Unlike reorder, this loses the current and selected row.
    void show(std::shared_ptr<const CXListRows> newRows, std::vector<int> newOrder)
    {
        beginResetModel();
        rows = std::move(newRows);
        order = std::move(newOrder);
        endResetModel();
    }

    // `row` must already exist in `rows`, because the view may ask for its cells as soon as the
    // insertion is announced.
    void insertAt(int position, int row)
    {
        beginInsertRows({}, position, position);
        order.insert(order.begin() + position, row);
        endInsertRows();
    }

    // The rows in `newOrder`, the current and selected rows following their rows.
    void reorder(std::vector<int> newOrder)
    {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // The inverse of newOrder: for each row number, its new display row. It is indexed by row
        // number, so newOrder has to be a permutation of the current order.
        std::vector<int> displayOf(order.size());
        for (std::size_t i = 0; i < newOrder.size(); ++i)
            displayOf[static_cast<std::size_t>(newOrder[i])] = static_cast<int>(i);
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& index : before) {
            // Goes from the old display row to the row number, then to the new display row. If
            // display row 0 showed row 2 and the new order is {0, 1, 2}, the index moves to
            // display row 2.
            const int row = order[static_cast<std::size_t>(index.row())];
            after.append(this->index(displayOf[static_cast<std::size_t>(row)], index.column()));
        }
        // Replaced only now, because the loop above still needs the old order.
        order = std::move(newOrder);
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
};

QIcon CXListRows::icon(int) const
{
    return {};
}

bool CXListRows::sortKeys(int, std::vector<qint64>&) const
{
    // False makes sortOrder derive the keys from the column's texts. An override that returns true
    // has to supply one key per row, indexed by row number, with smaller keys first in ascending
    // order.
    return false;
}

bool CXListRows::isParentRow(int row) const
{
    return CXListCtrl::isParentRow(text(row, 0));
}

CXListCtrl::CXListCtrl(int controlId, const QRect& rect, QWidget* parent)
    : QTreeView(parent), m_pModel(new CXListModel(this)), m_nControlId(controlId)
{
    setObjectName(QStringLiteral("list_%1").arg(controlId));
    setGeometry(rect);
    m_pModel->plain = std::make_shared<PlainRows>();
    // Done before setModel, so the view never meets a model without rows.
    m_pModel->rows = m_pModel->plain;
    setModel(m_pModel);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // The view measures one row and takes its height for all, which keeps long lists fast but
    // requires rows of equal height.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIconSize(QSize(16, 16));
    setMouseTracking(true);
    setStyleSheet(QString::fromLatin1(kExplorerLook));

    // Sorting is ours, started by header clicks: the view's own sorting stays off so that rows are
    // only ever ordered by SortByColumn, setRows and addRow.
    setSortingEnabled(false);
    QHeaderView* head = header();
    head->setSectionsClickable(true);
    head->setSortIndicatorShown(true);
    head->setSortIndicator(0, Qt::AscendingOrder);
    head->setStretchLastSection(true);
    head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(head, &QHeaderView::sectionClicked, this, &CXListCtrl::onHeaderClicked);
    show();
}

CXListCtrl::~CXListCtrl() = default;

// Fixed by position for every list of this class: columns 0 and 2 compare as text, all others as
// integers. Rows that need something else supply sortKeys.
CXListCtrl::SortType CXListCtrl::sortTypeForColumn(int column)
{
    return (column == 0 || column == 2) ? SortType::Text : SortType::Integer;
}

// Read as the toolkit's integer sort reads a text (atoi): blanks, an optional sign, digits; anything
// else ends it, and no digits give 0. Saturates instead of wrapping.
qint64 CXListCtrl::leadingInteger(const QString& text)
{
    // For example " -12 KB" gives -12, and "1,024" gives 1 because the comma ends the digits.
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    constexpr qint64 kLimit = qint64(1) << 62;
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = std::min(kLimit, value * 10 + (text[i].unicode() - u'0'));
    }
    return negative ? -value : value;
}

// A strict order, as the standard algorithms require: texts that differ only in case, or numbers
// with equal leading integers such as "5 KB" and "5 MB", are equal and neither is less.
bool CXListCtrl::lessThan(int column, const QString& a, const QString& b)
{
    if (sortTypeForColumn(column) == SortType::Text) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }
    return leadingInteger(a) < leadingInteger(b);
}

bool CXListCtrl::isParentRow(const QString& nameText)
{
    return nameText == QLatin1String("..");
}

void CXListCtrl::insertColumn(int column, const QString& heading, int width)
{
    m_pModel->addHeading(column, heading);
    // The column has to exist before its width can be set, hence after addHeading.
    setColumnWidth(column, width);
}

int CXListCtrl::columnCount() const
{
    return m_pModel->columnCount();
}

void CXListCtrl::setColumnHeading(int column, const QString& heading)
{
    // The range check keeps this from adding columns, which addHeading would do for an index past
    // the end.
    if (column >= 0 && column < columnCount())
        m_pModel->addHeading(column, heading);
}

QString CXListCtrl::columnHeading(int column) const
{
    return m_pModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

// Sorts `order` in place by the current column and direction. Equal rows keep the sequence in
// which they came in, so after SortByColumn the previous sorting survives among them, and after
// setRows the host's own sequence does.
void CXListCtrl::sortOrder(const CXListRows& rows, std::vector<int>& order) const
{
    const int count = rows.rowCount();
    std::vector<qint64> keys;
    // Keys are indexed by row number, not by display row. A vector of the wrong size is discarded
    // and the keys are built from the texts.
    if (!rows.sortKeys(m_nSortColumn, keys) || keys.size() != static_cast<std::size_t>(count)) {
        keys.assign(static_cast<std::size_t>(count), 0);
        if (sortTypeForColumn(m_nSortColumn) == SortType::Integer) {
            // Each text is parsed once here instead of in every comparison.
            for (int row = 0; row < count; ++row)
                keys[static_cast<std::size_t>(row)] = leadingInteger(rows.text(row, m_nSortColumn));
        } else {
            // Places in the text order: equal texts share one.
            std::vector<QString> texts(static_cast<std::size_t>(count));
            for (int row = 0; row < count; ++row)
                texts[static_cast<std::size_t>(row)] = rows.text(row, m_nSortColumn);
            std::vector<int> byText(static_cast<std::size_t>(count));
            std::iota(byText.begin(), byText.end(), 0);
            auto less = [&](int a, int b) {
                return lessThan(m_nSortColumn, texts[static_cast<std::size_t>(a)], texts[static_cast<std::size_t>(b)]);
            };
            // This sort need not be stable, as equal texts receive the same place below and the
            // final sort settles their sequence.
            std::sort(byText.begin(), byText.end(), less);
            qint64 place = 0;
            for (std::size_t i = 0; i < byText.size(); ++i) {
                // The texts "b", "A", "a", "c" get the places 1, 0, 0, 2: the place rises only
                // where a text is really greater than its predecessor.
                if (i > 0 && less(byText[i - 1], byText[i]))
                    ++place;
                keys[static_cast<std::size_t>(byText[i])] = place;
            }
        }
    }
    // The ".." row goes first whatever the direction.
    const auto rest = std::stable_partition(order.begin(), order.end(), [&](int row) { return rows.isParentRow(row); });
    // With no rows, or only "..", there is no lowest or highest element to dereference.
    if (rest == order.end())
        return;
    auto keyOf = [&](int row) { return keys[static_cast<std::size_t>(row)]; };
    const auto [lowest, highest] = std::minmax_element(rest, order.end(), [&](int a, int b) { return keyOf(a) < keyOf(b); });
    const qint64 low = keyOf(*lowest);
    const qint64 high = keyOf(*highest);
    const auto sorted = static_cast<std::size_t>(order.end() - rest);
    // Keys that are places or small numbers (name ranks, sizes in kilobytes of small files) are sorted by
    // counting, in time linear in the rows; the count table is at most about twice the rows.
    if (static_cast<quint64>(high) - static_cast<quint64>(low) < 2 * sorted + 1024) {
        // One slot per possible key. For three rows with the keys 3, 1, 3 in ascending order, low
        // is 1, high is 3 and there are 3 slots.
        const auto slotCount = static_cast<std::size_t>(high - low) + 1;
        std::vector<std::size_t> start(slotCount + 1, 0);
        auto slotOf = [&](int row) {
            // Descending order mirrors the slots instead of reversing the result, so equal rows
            // keep their sequence in both directions.
            return static_cast<std::size_t>(m_bSortAscending ? keyOf(row) - low : high - keyOf(row));
        };
        // Counts are stored one slot further on, so that the sums below turn start[slot] into the
        // first position of that slot. In the example the counts 0, 1, 0, 2 become 0, 1, 1, 3.
        for (auto it = rest; it != order.end(); ++it)
            ++start[slotOf(*it) + 1];
        for (std::size_t slot = 1; slot <= slotCount; ++slot)
            start[slot] += start[slot - 1];
        std::vector<int> placed(sorted);
        // Rows are taken in their incoming sequence and each slot's position moves on by one,
        // which makes the sort stable. The rows with key 3 land at positions 1 and 2, the row with
        // key 1 at 0.
        for (auto it = rest; it != order.end(); ++it)
            placed[start[slotOf(*it)]++] = *it;
        std::copy(placed.begin(), placed.end(), rest);
    } else if (m_bSortAscending) {
        std::stable_sort(rest, order.end(), [&](int a, int b) { return keyOf(a) < keyOf(b); });
    } else {
        std::stable_sort(rest, order.end(), [&](int a, int b) { return keyOf(b) < keyOf(a); });
    }
}

// `rows` must not be null. The list shares ownership and replaces everything it showed, applying
// the current sort column and direction at once.
void CXListCtrl::setRows(std::shared_ptr<const CXListRows> rows)
{
    std::vector<int> order(static_cast<std::size_t>(rows->rowCount()));
    std::iota(order.begin(), order.end(), 0);
    sortOrder(*rows, order);
    // Dropping the internal rows tells a later addRow that it has to start a new list.
    m_pModel->plain.reset();
    m_pModel->show(std::move(rows), std::move(order));
}

// Translates a display row into the row number of the shown object; -1 when out of range.
int CXListCtrl::sourceRow(int row) const
{
    return row >= 0 && row < rowCount() ? m_pModel->order[static_cast<std::size_t>(row)] : -1;
}

int CXListCtrl::addRow(const QStringList& texts, const QIcon& icon)
{
    // After setRows the host's rows are on display, and they cannot be extended here: the first
    // addRow replaces them with a new, empty list.
    if (!m_pModel->plain) {
        auto plain = std::make_shared<PlainRows>();
        m_pModel->plain = plain;
        m_pModel->show(plain, {});
    }
    PlainRows& plain = *m_pModel->plain;
    plain.rows.push_back({texts, icon});
    const int added = plain.rowCount() - 1;
    const QString key = plain.text(added, m_nSortColumn);
    const bool keyUp = plain.isParentRow(added);
    // After every row that does not sort behind the new one, so equal rows keep their order; ".." first.
    auto newGoesBefore = [&](int other) {
        const bool otherUp = plain.isParentRow(other);
        // Only a new ".." may go before an ordinary row. Against an existing ".." the answer is
        // no, so a second one lands behind the first.
        if (keyUp || otherUp)
            return keyUp && !otherUp;
        const QString value = plain.text(other, m_nSortColumn);
        return m_bSortAscending ? lessThan(m_nSortColumn, key, value) : lessThan(m_nSortColumn, value, key);
    };
    const std::vector<int>& order = m_pModel->order;
    // The binary search holds only while the display follows the current sort column and
    // direction. With the ascending keys 10, 20, 20, 30 a new 20 goes before 30 only, so it lands
    // at display row 3.
    const auto position = std::partition_point(order.begin(), order.end(), [&](int other) { return !newGoesBefore(other); });
    // Turned into an index before the insertion, which may invalidate iterators into the order.
    // The same number is returned as the display row of the new row; a later insertion or sort can
    // shift it.
    const int low = static_cast<int>(position - order.begin());
    m_pModel->insertAt(low, added);
    return low;
}

int CXListCtrl::rowCount() const
{
    return m_pModel->rowCount();
}

QString CXListCtrl::rowText(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return m_pModel->rows->text(sourceRow(row), column);
}

QIcon CXListCtrl::rowIcon(int row) const
{
    return row >= 0 && row < rowCount() ? m_pModel->rows->icon(sourceRow(row)) : QIcon();
}

QRect CXListCtrl::rowRect(int row) const
{
    // A row out of range yields an invalid index, and with it an empty rectangle.
    return visualRect(m_pModel->index(row, 0));
}

// Headings and the sort column stay. An object given to setRows is only released, not emptied.
void CXListCtrl::deleteAllRows()
{
    auto plain = std::make_shared<PlainRows>();
    m_pModel->plain = plain;
    m_pModel->show(plain, {});
}

int CXListCtrl::focusedRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

// The state is updated first, because sortOrder reads the column and direction from the members.
bool CXListCtrl::SortByColumn(int column, bool ascending)
{
    m_nSortColumn = column;
    m_bSortAscending = ascending;
    header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Works on a copy: reorder still needs the model's old order to carry the current and selected
    // rows along.
    std::vector<int> order = m_pModel->order;
    sortOrder(*m_pModel->rows, order);
    m_pModel->reorder(std::move(order));
    return true;
}

void CXListCtrl::onHeaderClicked(int column)
{
    // A click on the sorted column flips the direction; any other column starts ascending.
    const bool ascending = column == m_nSortColumn ? !m_bSortAscending : true;
    SortByColumn(column, ascending);
}

void CXListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        // Sent for a left double click anywhere in the rows area, even below the last row, and
        // without a row number; focusedRow gives the current row or -1.
        emit listDoubleClicked();
    }
}
