#include "shell/preview_rows.h"

#include "platform/text.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::string_view kLostFilesName = kLostFilesFolderName;
constexpr std::string_view kParentName = kParentFolderRow;

// View 0 is the top level, view 1 the view of a folder that holds nothing.
constexpr std::uint32_t kTopLevelView = 0;
constexpr std::uint32_t kEmptyView = 1;

// Printable ASCII: the bytes that are their own text (displayText escapes control characters).
bool isPlainAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// CXListCtrl's text rule (case-insensitive comparison of the texts) for two printable ASCII names,
// whose texts are their bytes: the same order without making a QString of either.
bool asciiLess(std::string_view a, std::string_view b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(asciiLower(x)) < static_cast<unsigned char>(asciiLower(y));
    });
}

// The first eight bytes of a printable ASCII name, folded to lower case, as a big-endian number: two
// names whose numbers differ compare as the numbers do (a shorter name is padded with zeros, which
// sort before every printable byte), so most comparisons of a sort never touch the names.
std::uint64_t asciiPrefixKey(std::string_view name)
{
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key = (key << 8) | (i < name.size() ? static_cast<unsigned char>(asciiLower(name[i])) : 0U);
    return key;
}

// Places in the ascending order of `count` rows under `less`; rows that compare equal share a place.
template <typename Less>
std::vector<std::uint32_t> ranksFromOrder(const std::vector<std::uint32_t>& order, Less less)
{
    std::vector<std::uint32_t> ranks(order.size());
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && less(order[i - 1], order[i]))
            ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}

std::vector<std::uint32_t> asciiNameRanks(const std::vector<std::string_view>& names)
{
    struct Keyed {
        std::uint64_t prefix;
        std::uint32_t row;
    };
    std::vector<Keyed> keyed(names.size());
    for (std::size_t r = 0; r < names.size(); ++r)
        keyed[r] = {asciiPrefixKey(names[r]), static_cast<std::uint32_t>(r)};
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return asciiLess(names[a.row], names[b.row]);
    });
    std::vector<std::uint32_t> order(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i)
        order[i] = keyed[i].row;
    return ranksFromOrder(order, [&](std::uint32_t a, std::uint32_t b) { return asciiLess(names[a], names[b]); });
}

std::vector<std::uint32_t> textNameRanks(const std::vector<std::string_view>& names)
{
    std::vector<QString> texts(names.size());
    for (std::size_t r = 0; r < names.size(); ++r)
        texts[r] = previewNameText(names[r]);
    auto less = [&](std::uint32_t a, std::uint32_t b) { return CXListCtrl::lessThan(0, texts[a], texts[b]); };
    std::vector<std::uint32_t> order(names.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), less);
    return ranksFromOrder(order, less);
}

} // namespace

QString previewNameText(std::string_view nameBytes)
{
    return QString::fromStdString(displayText(nameBytes));
}

QString previewSizeText(std::uint64_t uncompressedSize)
{
    std::uint64_t kilobytes = uncompressedSize >> 10;
    if (kilobytes == 0)
        kilobytes = 1;
    return QString::number(kilobytes);
}

PreviewIndex::PreviewIndex(const RecoveredEntryTable& table) : m_table(&table)
{
    // Folders first, files after them, each in table order: the order in which the rows were always
    // added, which a sort keeps among rows that compare equal.
    std::vector<std::vector<Row>> folders(2);
    std::vector<std::vector<Row>> files(2);
    auto viewOf = [&](std::string_view key) {
        if (key.empty())
            return kTopLevelView;
        auto [found, added] = m_folderViews.try_emplace(std::string(key), static_cast<std::uint32_t>(folders.size()));
        if (added) {
            folders.emplace_back();
            files.emplace_back();
        }
        return found->second;
    };
    // Entries of one folder mostly follow each other: the last folder's view is tried first.
    std::string_view lastKey;
    std::uint32_t lastView = kTopLevelView;
    auto add = [&](std::string_view key, std::vector<std::vector<Row>>& rows, Row row) {
        if (key != lastKey) {
            lastView = viewOf(key);
            lastKey = key;
        }
        rows[lastView].push_back(row);
    };

    for (std::size_t index = 0; index < table.count(); ++index) {
        const std::string_view name = table.at(index).name;
        if (name.empty())
            continue;
        const auto entry = static_cast<std::uint32_t>(index);
        const std::size_t firstSlash = name.find('/');
        const std::size_t lastSlash = name.rfind('/');
        if (firstSlash == std::string_view::npos || lastSlash == 0) {
            // No "/", or only a leading one: a top-level file under its whole name.
            add({}, files, {entry, 0, static_cast<std::uint16_t>(name.size()), RowKind::File});
        } else if (lastSlash == name.size() - 1) {
            // A folder entry: a row in its parent's view, named between its last two "/".
            const std::size_t before = name.rfind('/', lastSlash - 1);
            const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
            const std::string_view component = name.substr(start, lastSlash - start);
            // A stored "#Lost Files/" entry is the folder the top level always shows.
            if (component.empty() || (start == 0 && component == kLostFilesName))
                continue;
            add(name.substr(0, start), folders, {entry, static_cast<std::uint16_t>(start),
                static_cast<std::uint16_t>(component.size()), RowKind::Folder});
        } else {
            add(name.substr(0, lastSlash + 1), files, {entry, static_cast<std::uint16_t>(lastSlash + 1),
                static_cast<std::uint16_t>(name.size() - lastSlash - 1), RowKind::File});
        }
    }

    m_views.resize(folders.size());
    for (std::size_t v = 0; v < m_views.size(); ++v) {
        View& view = m_views[v];
        view.rows.reserve(1 + folders[v].size() + files[v].size());
        view.rows.push_back({0, 0, 0, v == kTopLevelView ? RowKind::LostFiles : RowKind::ParentFolder});
        view.rows.insert(view.rows.end(), folders[v].begin(), folders[v].end());
        view.rows.insert(view.rows.end(), files[v].begin(), files[v].end());
        std::vector<Row>().swap(folders[v]);
        std::vector<Row>().swap(files[v]);

        std::vector<std::string_view> names(view.rows.size());
        bool ascii = true;
        for (std::size_t r = 0; r < names.size(); ++r) {
            names[r] = nameBytes(view.rows[r]);
            ascii = ascii && isPlainAscii(names[r]);
        }
        view.nameRanks = ascii ? asciiNameRanks(names) : textNameRanks(names);
    }
}

const PreviewIndex::View& PreviewIndex::folder(std::string_view folderKey) const
{
    if (folderKey.empty())
        return m_views[kEmptyView];
    auto found = m_folderViews.find(folderKey);
    return m_views[found == m_folderViews.end() ? kEmptyView : found->second];
}

std::string_view PreviewIndex::nameBytes(const Row& row) const
{
    switch (row.kind) {
    case RowKind::LostFiles:
        return kLostFilesName;
    case RowKind::ParentFolder:
        return kParentName;
    case RowKind::Folder:
    case RowKind::File:
        break;
    }
    return std::string_view(m_table->at(row.entry).name).substr(row.nameOffset, row.nameLength);
}

QString PreviewIndex::nameText(const Row& row) const
{
    return previewNameText(nameBytes(row));
}

std::uint64_t PreviewIndex::sizeKilobytes(const Row& row) const
{
    if (row.kind != RowKind::File)
        return 0;
    return std::max<std::uint64_t>(m_table->at(row.entry).uncompressedSize >> 10, 1);
}

QString PreviewIndex::sizeText(const Row& row) const
{
    return row.kind == RowKind::File ? previewSizeText(m_table->at(row.entry).uncompressedSize) : QString();
}

PreviewListRows::PreviewListRows(std::shared_ptr<const PreviewIndex> index, const PreviewIndex::View& view,
    QIcon folderIcon, QIcon fileIcon)
    : m_index(std::move(index)), m_view(view), m_folderIcon(std::move(folderIcon)), m_fileIcon(std::move(fileIcon))
{
}

QString PreviewListRows::text(int row, int column) const
{
    if (column == 0)
        return m_index->nameText(this->row(row));
    if (column == 1)
        return m_index->sizeText(this->row(row));
    return {};
}

QIcon PreviewListRows::icon(int row) const
{
    return m_index->isFolderRow(this->row(row)) ? m_folderIcon : m_fileIcon;
}

bool PreviewListRows::sortKeys(int column, std::vector<qint64>& keys) const
{
    keys.resize(m_view.rows.size());
    if (column == 0) {
        std::copy(m_view.nameRanks.begin(), m_view.nameRanks.end(), keys.begin());
        return true;
    }
    if (column == 1) {
        // The size text read as the integer rule reads it: the kilobytes, 0 for a folder's empty text.
        for (std::size_t r = 0; r < keys.size(); ++r)
            keys[r] = static_cast<qint64>(m_index->sizeKilobytes(m_view.rows[r]));
        return true;
    }
    return false;
}

bool PreviewListRows::isParentRow(int row) const
{
    return this->row(row).kind == PreviewIndex::RowKind::ParentFolder;
}

namespace {

QList<PreviewRow> rowsOf(const PreviewIndex& index, const PreviewIndex::View& view)
{
    QList<PreviewRow> rows;
    rows.reserve(static_cast<qsizetype>(view.rows.size()));
    for (const PreviewIndex::Row& row : view.rows)
        rows.append({index.nameText(row), index.isFolderRow(row), index.sizeText(row)});
    return rows;
}

} // namespace

QList<PreviewRow> previewTopLevelRows(const RecoveredEntryTable& table)
{
    const PreviewIndex index(table);
    return rowsOf(index, index.topLevel());
}

QList<PreviewRow> previewFolderRows(const RecoveredEntryTable& table, const QString& folderKey)
{
    const PreviewIndex index(table);
    const std::string text = folderKey.toStdString();
    const std::optional<std::string> bytes = displayBytes(text);
    return rowsOf(index, index.folder(bytes ? *bytes : text));
}

bool previewRowOpens(const PreviewRow& row)
{
    if (row.folder)
        return true;
    // A file name with an extension is never opened; one without opens as an (empty) folder, as the
    // name alone cannot tell such a file from a folder.
    return row.name.lastIndexOf(u'.') < 0;
}
