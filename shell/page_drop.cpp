#include "shell/page_drop.h"

#include "scan/parts_folder.h"
#include "shell/select_page.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

namespace {

class ArchiveDropHandler : public QObject {
public:
    explicit ArchiveDropHandler(CBaseWndStep& page) : QObject(&page), m_page(page) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (droppedSourceOf(drag->mimeData())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            std::optional<DroppedSource> source = droppedSourceOf(drop->mimeData());
            if (!source) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            take(*source);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    void take(const DroppedSource& source) { m_page.takeSource(source.path, source.partsFolder); }

    CBaseWndStep& m_page;
};

bool archiveName(const QString& name)
{
    return name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)
        || name.endsWith(QLatin1String(".zipx"), Qt::CaseInsensitive);
}

} // namespace

std::optional<DroppedSource> droppedSourceOf(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return std::nullopt;
    const QUrl url = data->urls().front();
    if (!url.isLocalFile())
        return std::nullopt;
    return sourceAtPath(url.toLocalFile());
}

std::optional<DroppedSource> sourceAtPath(const QString& given)
{
    // A trailing separator (file managers add one to folders) is not part of the folder's name.
    QString path = given;
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QFileInfo info(path);
    if (info.isDir())
        return DroppedSource{path, true};
    // The file dialog's filter offers .zip and .zipx files; a drop is held to the same.
    if (info.isFile() && archiveName(info.fileName()))
        return DroppedSource{path, false};
    return std::nullopt;
}

std::optional<DroppedSource> startupSourceOf(const QString& argument)
{
    if (argument.isEmpty())
        return std::nullopt;
    std::optional<DroppedSource> source = sourceAtPath(QFileInfo(argument).absoluteFilePath());
    // A folder handed over by the desktop is opened only when it holds one archive's parts; any other
    // folder is no archive to repair.
    if (source && source->partsFolder && !checkPartsFolder(source->path.toStdString()).refusalKey.empty())
        return std::nullopt;
    return source;
}

void enableArchiveDrops(CBaseWndStep& page)
{
    auto* handler = new ArchiveDropHandler(page);
    page.setAcceptDrops(true);
    page.installEventFilter(handler);
    // The read-only path box would swallow drops of text; it hands them to the same handler.
    if (QLineEdit* box = page.pathBox()) {
        box->setAcceptDrops(true);
        box->installEventFilter(handler);
    }
}
