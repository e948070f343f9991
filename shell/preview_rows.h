#pragma once
// The rows of the preview page's folder browser, worked out from the recovered entry table: the top
// level, the view of one folder, the size texts and the kilobyte total the save run checks against.
// Pure functions of the table, no widgets, so the browsing rules are testable on their own.

#include "scan/entry_table.h"

#include <QString>
#include <QList>

#include <cstdint>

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
QString previewNameText(const std::string& nameBytes);
