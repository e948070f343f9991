#pragma once
// The rows of the preview page's folder browser, worked out from the recovered entry table: the top
// level, the view of one folder, the size texts and the kilobyte total the save run checks against.
// PreviewIndex sorts the table into folders once per scan (on the repair worker), so that showing,
// sorting and leaving a folder cost in proportion to that folder; names become text only when a row
// is drawn. No widgets, so the browsing rules are testable on their own.

#include "controls/xlist_ctrl.h"
#include "scan/entry_table.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The folder of entries whose parent folder entry was missing, as the top level shows it.
inline constexpr char kLostFilesFolderName[] = "#Lost Files";
// The row that leads back up from a folder view.
inline constexpr char kParentFolderRow[] = "..";

struct PreviewRow {
    QString name;      // column 0: the folder or file name as text
    bool folder = false;
    QString sizeText;  // column 1: whole kilobytes of a file, empty for folders
    bool operator==(const PreviewRow&) const = default;
};

// Column 1 of a file row: the uncompressed size in whole kilobytes (truncated), 1 for files under
// one kilobyte, so that no file reads as empty.
QString previewSizeText(std::uint64_t uncompressedSize);

// The table sorted into folders. Any thread; built from a table that stays unchanged (and alive) for
// as long as the index is used, since rows name their entries by position. Nothing of it is Qt's GUI.
class PreviewIndex {
public:
    enum class RowKind : std::uint8_t { LostFiles, ParentFolder, Folder, File };
    struct Row {
        std::uint32_t entry = 0;       // the entry behind a Folder or File row
        std::uint16_t nameOffset = 0;  // the row's name: these bytes of the entry's name
        std::uint16_t nameLength = 0;
        RowKind kind = RowKind::File;
    };
    // The rows of one view in table order (the top level: "#Lost Files", its folders, its files; a
    // folder: "..", its subfolders, its files) and, for each, its place in the ascending order of
    // names as the list's text rule compares them (equal names share a place).
    struct View {
        std::vector<Row> rows;
        std::vector<std::uint32_t> nameRanks;
    };

    explicit PreviewIndex(const RecoveredEntryTable& table);

    const RecoveredEntryTable& table() const { return *m_table; }
    const View& topLevel() const { return m_views[0]; }
    // The view of the folder whose full path with its trailing "/" is `folderKey` (bytes, as in the
    // entries' names); a folder that holds nothing gives a view with only "..".
    const View& folder(std::string_view folderKey) const;

    // The bytes of a row's name; ".." and "#Lost Files" for those rows.
    std::string_view nameBytes(const Row& row) const;
    QString nameText(const Row& row) const;
    QString sizeText(const Row& row) const;
    // The row's size in whole kilobytes as its size text reads (files), 0 for folders.
    std::uint64_t sizeKilobytes(const Row& row) const;
    bool isFolderRow(const Row& row) const { return row.kind != RowKind::File; }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    const RecoveredEntryTable* m_table;
    // Views by folder key; view 0 is the top level, view 1 the empty folder.
    std::vector<View> m_views;
    std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> m_folderViews;
};

// The list's rows of one view: texts made when drawn, the name order from the index's ranks.
class PreviewListRows : public CXListRows {
public:
    PreviewListRows(std::shared_ptr<const PreviewIndex> index, const PreviewIndex::View& view, QIcon folderIcon,
        QIcon fileIcon);

    int rowCount() const override { return static_cast<int>(m_view.rows.size()); }
    QString text(int row, int column) const override;
    QIcon icon(int row) const override;
    bool sortKeys(int column, std::vector<qint64>& keys) const override;
    bool isParentRow(int row) const override;

    const PreviewIndex::Row& row(int index) const { return m_view.rows[static_cast<std::size_t>(index)]; }
    const PreviewIndex& index() const { return *m_index; }

private:
    std::shared_ptr<const PreviewIndex> m_index;
    const PreviewIndex::View& m_view;
    QIcon m_folderIcon;
    QIcon m_fileIcon;
};

// The top level: the "#Lost Files" folder (always), the top-level folder entries ("docs/" as "docs")
// and the top-level files, in table order.
QList<PreviewRow> previewTopLevelRows(const RecoveredEntryTable& table);

// The view of the folder whose full path, with its trailing "/", is `folderKey` ("docs/",
// "docs/sub/", "#Lost Files/"): "..", then its direct subfolders and its direct files, in table order.
QList<PreviewRow> previewFolderRows(const RecoveredEntryTable& table, const QString& folderKey);

// Whether double-clicking the row opens it: ".." goes up, folder rows open, and a file row opens (as an
// empty folder) only when its name has no extension.
bool previewRowOpens(const PreviewRow& row);

// An entry name's bytes as the list shows them (lossless; see platform/text.h).
QString previewNameText(std::string_view nameBytes);
