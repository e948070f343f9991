#include "controls/animate_ctrl.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QTimerEvent>

namespace {

// Whether a screen is scaled above 100 %: the images drawn at twice the pixels are used then.
bool denseScreen()
{
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && app->devicePixelRatio() > 1.0;
}

// Used when an animation carries no interval of its own: 20 frames a second.
constexpr int kDefaultIntervalMs = 50;

QString animationFolder(unsigned id)
{
    return QStringLiteral(":/anim/%1").arg(id & 0xFFFFu);
}

} // namespace

CAnimateCtrl::CAnimateCtrl(int controlId, const QRect& rect, QWidget* parent)
    : QWidget(parent), m_nControlId(controlId)
{
    setObjectName(QStringLiteral("animation_%1").arg(controlId));
    setGeometry(rect);
    show();
}

CAnimateCtrl::~CAnimateCtrl() = default;

bool CAnimateCtrl::open(unsigned id)
{
    close();
    const QDir folder(animationFolder(id));
    const QStringList names = folder.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    // Frames drawn at twice the pixels ("000@2x.png") stand beside the plain ones; on a screen scaled
    // above 100 % they are shown instead, at the plain frame's size.
    const bool dense = denseScreen();
    QList<QPixmap> frames;
    for (const QString& name : names) {
        if (name.contains(u'@')) {
            continue;
        }
        QString denseName = name;
        denseName.replace(QLatin1String(".png"), QLatin1String("@2x.png"));
        const bool use2x = dense && names.contains(denseName);
        QPixmap frame;
        if (!frame.load(folder.filePath(use2x ? denseName : name), "PNG")) {
            return false;
        }
        if (use2x) {
            frame.setDevicePixelRatio(2.0);
        }
        frames.append(frame);
    }
    if (frames.isEmpty()) {
        return false;
    }
    int interval = kDefaultIntervalMs;
    QFile timing(folder.filePath(QStringLiteral("interval_ms")));
    if (timing.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int value = timing.readAll().trimmed().toInt(&ok);
        if (ok && value > 0) {
            interval = value;
        }
    }
    m_frames = frames;
    m_nIntervalMs = interval;
    m_nFrame = 0;
    update();
    if (m_bAutoPlay) {
        play();
    }
    return true;
}

void CAnimateCtrl::close()
{
    stop();
    m_frames.clear();
    m_nFrame = 0;
    update();
}

bool CAnimateCtrl::play(int from, int to, int repeat)
{
    const int last = frameCount() - 1;
    if (to < 0 || to > last) {
        to = last;
    }
    if (!isOpen() || from < 0 || from > to || repeat == 0) {
        return false;
    }
    m_nFrom = from;
    m_nTo = to;
    m_nRepeatsLeft = repeat;
    m_nFrame = from;
    m_bPlaying = true;
    updateTimer();
    update();
    return true;
}

void CAnimateCtrl::stop()
{
    m_bPlaying = false;
    updateTimer();
}

bool CAnimateCtrl::seek(int frame)
{
    if (frame < 0 || frame >= frameCount()) {
        return false;
    }
    stop();
    m_nFrame = frame;
    update();
    return true;
}

QSize CAnimateCtrl::frameSize() const
{
    if (m_frames.isEmpty()) {
        return QSize();
    }
    return m_frames.first().deviceIndependentSize().toSize();
}

void CAnimateCtrl::updateTimer()
{
    // A hidden animation keeps its place but costs nothing until it is shown again.
    if (m_bPlaying && isVisible()) {
        if (!m_timer.isActive()) {
            m_timer.start(m_nIntervalMs, Qt::PreciseTimer, this);
        }
    } else {
        m_timer.stop();
    }
}

void CAnimateCtrl::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    if (m_nFrame < m_nTo) {
        ++m_nFrame;
    } else if (m_nRepeatsLeft < 0 || --m_nRepeatsLeft > 0) {
        m_nFrame = m_nFrom;
    } else {
        stop();
        return;
    }
    update();
}

void CAnimateCtrl::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void CAnimateCtrl::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

void CAnimateCtrl::paintEvent(QPaintEvent*)
{
    if (m_frames.isEmpty()) {
        return;
    }
    // Centred, over whatever the parent drew: the frames carry their own transparency.
    const QPixmap& frame = m_frames.at(std::clamp(m_nFrame, 0, frameCount() - 1));
    const QSize size = frame.deviceIndependentSize().toSize();
    QPainter painter(this);
    painter.drawPixmap(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), frame);
}
