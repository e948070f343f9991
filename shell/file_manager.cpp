#include "shell/file_manager.h"

#include "platform/shell_open.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

namespace {

// Long enough for a file manager that the bus starts on demand to come up, short enough that the end of
// a save never hangs on a bus that does not answer.
constexpr int kShowItemsTimeoutMs = 10000;

bool showItemsOverDBus(const std::string& filePath)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(filePath)).toString()} << QString();
    return bus.call(call, QDBus::Block, kShowItemsTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool showInFileManager(const std::string& filePath)
{
    if (showItemsOverDBus(filePath))
        return true;
    const std::size_t slash = filePath.find_last_of('/');
    const std::string folder = slash == 0 ? std::string("/") : filePath.substr(0, slash);
    return shellSucceeded(shellExplore(folder));
}
