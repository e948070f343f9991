#include "controls/xlist_ctrl.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace {

// A row that compares by the rule of the column being sorted.
class CXListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override
    {
        const auto* list = qobject_cast<const CXListCtrl*>(treeWidget());
        const int column = list ? list->sortColumnIndex() : 0;
        const CXListCtrl::SortKey mine{text(0), text(column)};
        const CXListCtrl::SortKey theirs{other.text(0), other.text(column)};
        // A descending sort asks "other < this" for "this goes first".
        if (!list || list->sortAscending()) {
            return CXListCtrl::sortsBefore(column, true, mine, theirs);
        }
        return CXListCtrl::sortsBefore(column, false, theirs, mine);
    }
};

// The leading decimal number of a text, read as the toolkit's integer sort reads it (atoi): blanks,
// an optional sign, digits; anything else ends it, and no digits give 0. Saturates instead of wrapping.
qint64 leadingInteger(const QString& text)
{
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

} // namespace

CXListCtrl::CXListCtrl(int controlId, const QRect& rect, QWidget* parent)
    : QTreeWidget(parent), m_nControlId(controlId)
{
    setObjectName(QStringLiteral("list_%1").arg(controlId));
    setGeometry(rect);
    setColumnCount(0);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIconSize(QSize(16, 16));
    setMouseTracking(true);
    setStyleSheet(QString::fromLatin1(kExplorerLook));

    // Sorting is ours, started by header clicks: the view's own sorting stays off so that rows are
    // only ever ordered by SortByColumn and addRow.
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

CXListCtrl::SortType CXListCtrl::sortTypeForColumn(int column)
{
    return (column == 0 || column == 2) ? SortType::Text : SortType::Integer;
}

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

bool CXListCtrl::sortsBefore(int column, bool ascending, const SortKey& a, const SortKey& b)
{
    const bool aUp = isParentRow(a.name);
    const bool bUp = isParentRow(b.name);
    if (aUp || bUp) {
        return aUp && !bUp;
    }
    return ascending ? lessThan(column, a.value, b.value) : lessThan(column, b.value, a.value);
}

void CXListCtrl::insertColumn(int column, const QString& heading, int width)
{
    const int count = std::max(columnCount(), column + 1);
    setColumnCount(count);
    QTreeWidgetItem* head = headerItem();
    head->setText(column, heading);
    head->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidth(column, width);
}

int CXListCtrl::addRow(const QStringList& texts, const QIcon& icon)
{
    auto* item = new CXListItem();
    for (int column = 0; column < texts.size(); ++column) {
        item->setText(column, texts[column]);
    }
    if (!icon.isNull()) {
        item->setIcon(0, icon);
    }
    // After every row that does not sort behind the new one, so equal rows keep their order.
    const SortKey key{item->text(0), item->text(m_nSortColumn)};
    int low = 0;
    int high = topLevelItemCount();
    while (low < high) {
        const int middle = (low + high) / 2;
        const QTreeWidgetItem* other = topLevelItem(middle);
        if (sortsBefore(m_nSortColumn, m_bSortAscending, key, {other->text(0), other->text(m_nSortColumn)})) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    insertTopLevelItem(low, item);
    return low;
}

int CXListCtrl::rowCount() const
{
    return topLevelItemCount();
}

QString CXListCtrl::rowText(int row, int column) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item && column >= 0 && column < columnCount() ? item->text(column) : QString();
}

void CXListCtrl::deleteAllRows()
{
    clear();
}

int CXListCtrl::focusedRow() const
{
    QTreeWidgetItem* item = currentItem();
    return item ? indexOfTopLevelItem(item) : -1;
}

bool CXListCtrl::SortByColumn(int column, bool ascending)
{
    m_nSortColumn = column;
    m_bSortAscending = ascending;
    // sortItems sets the header's indicator first; the rows read the column from m_nSortColumn.
    sortItems(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    return true;
}

void CXListCtrl::onHeaderClicked(int column)
{
    const bool ascending = column == m_nSortColumn ? !m_bSortAscending : true;
    SortByColumn(column, ascending);
}

void CXListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit listDoubleClicked();
    }
}
