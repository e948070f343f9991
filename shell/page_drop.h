#pragma once
// Drag and drop onto the select page: one archive (.zip or .zipx) or one folder of split parts,
// dropped anywhere on the page or on its path box, fills the path box and chooses the mode as the
// Browse menu's "file" or "folder" command would; Repair then makes the same checks as after Browse.
// Anything else (several items, other files, remote URLs) is refused while it is dragged. UI thread.

#include <QString>

#include <optional>

class CBaseWndStep;
class QMimeData;

// What a drop of `data` would choose: the local path and whether it is a folder of parts; empty when
// the drop is refused.
struct DroppedSource {
    QString path;
    bool partsFolder = false;
};
std::optional<DroppedSource> droppedSourceOf(const QMimeData* data);

// What a local path would choose as a drop: a .zip/.zipx file, or any folder (Repair checks it).
std::optional<DroppedSource> sourceAtPath(const QString& path);

// The source of a start with `argument` (the desktop's "Open with", `zolvex FILE`): an archive, or a
// folder whose files are the parts of one split archive. Relative paths are taken from the working
// folder. Empty for anything else: the frame then shows no page.
std::optional<DroppedSource> startupSourceOf(const QString& argument);

// Lets `page` take drops; the handler lives as long as the page.
void enableArchiveDrops(CBaseWndStep& page);
