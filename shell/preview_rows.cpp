#include "shell/preview_rows.h"

#include "platform/text.h"

QString previewNameText(const std::string& nameBytes)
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

QList<PreviewRow> previewTopLevelRows(const RecoveredEntryTable& table)
{
    QList<PreviewRow> rows;
    rows.append({QString::fromLatin1(kLostFilesFolderName), true, {}});
    const QString lostFolder = QString::fromLatin1(kLostFilesFolderName);
    QList<PreviewRow> files;
    for (std::size_t index = 0; index < table.count(); ++index) {
        const RecoveredEntry& entry = table.at(index);
        const QString name = previewNameText(entry.name);
        const qsizetype firstSlash = name.indexOf(u'/');
        const qsizetype lastSlash = name.lastIndexOf(u'/');
        if (firstSlash == lastSlash && firstSlash > 0 && lastSlash == name.size() - 1) {
            const QString folder = name.left(lastSlash);
            // A stored "#Lost Files/" folder entry is the folder the top level always shows.
            if (folder != lostFolder)
                rows.append({folder, true, {}});
        } else if (firstSlash < 1 && lastSlash < 1) {
            files.append({name, false, previewSizeText(entry.uncompressedSize)});
        }
    }
    rows.append(files);
    return rows;
}

QList<PreviewRow> previewFolderRows(const RecoveredEntryTable& table, const QString& folderKey)
{
    QList<PreviewRow> rows;
    rows.append({QString::fromLatin1(kParentFolderRow), true, {}});
    // Membership by the full folder path: a folder view lists what lies directly inside that folder,
    // never what lies in another folder of the same name elsewhere ("olddocs/", "x/docs/").
    QList<PreviewRow> files;
    for (std::size_t index = 0; index < table.count(); ++index) {
        const RecoveredEntry& entry = table.at(index);
        const QString name = previewNameText(entry.name);
        if (!name.startsWith(folderKey) || name.size() == folderKey.size())
            continue;
        const QString rest = name.mid(folderKey.size());
        const qsizetype slash = rest.indexOf(u'/');
        if (slash < 0)
            files.append({rest, false, previewSizeText(entry.uncompressedSize)});
        else if (slash > 0 && slash == rest.size() - 1)
            rows.append({rest.left(slash), true, {}});
    }
    rows.append(files);
    return rows;
}

bool previewRowOpens(const PreviewRow& row)
{
    if (row.folder)
        return true;
    // A file name with an extension is never opened; one without opens as an (empty) folder, as the
    // name alone cannot tell such a file from a folder.
    return row.name.lastIndexOf(u'.') < 0;
}

