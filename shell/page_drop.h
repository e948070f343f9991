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

// Lets `page` take drops; the handler lives as long as the page.
void enableArchiveDrops(CBaseWndStep& page);
