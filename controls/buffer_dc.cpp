/*
 * Collects one paint in a pixmap made at the target's pixel ratio, through a painter shifted so
 * that callers draw in target coordinates. Grow moves the content to a larger pixmap and restarts
 * the painter with the same settings. Destruction draws the pixmap onto the target.
 */
#include "controls/buffer_dc.h"

#include <QPaintDevice>
#include <QWidget>

namespace {

QPixmap makeBuffer(const QSize& size, qreal ratio)
{
    // An empty size still gives a 1 by 1 bitmap, because a painter cannot begin on a null pixmap.
    QPixmap bitmap(size.expandedTo(QSize(1, 1)) * ratio);
    bitmap.setDevicePixelRatio(ratio);
    bitmap.fill(Qt::transparent);
    return bitmap;
}

} // namespace

CBufferDC::CBufferDC(QWidget* window) : CBufferDC(window, window->rect())
{
}

CBufferDC::CBufferDC(QPaintDevice* target, const QRect& clientRect)
    : m_target(target), m_rcBuffer(clientRect),
      m_bitmap(makeBuffer(clientRect.size(), target->devicePixelRatioF()))
{
    m_painter.begin(&m_bitmap);
    // Drawing uses the target's coordinates; the buffer starts at the buffer rectangle's corner.
    m_painter.translate(-m_rcBuffer.topLeft());
}

CBufferDC::~CBufferDC()
{
    m_painter.end();
    QPainter screen(m_target);
    screen.drawPixmap(m_rcBuffer.topLeft(), m_bitmap);
}

void CBufferDC::Grow(const QRect& rect)
{
    // Both sides must fit: 200 by 40 for a 100 by 50 buffer changes nothing.
    if (rect.width() < m_rcBuffer.width() || rect.height() < m_rcBuffer.height()) {
        return;
    }
    // Read first, because end() discards the painter's settings.
    const DrawingState state = currentState();
    m_painter.end();
    QPixmap grown = makeBuffer(rect.size(), m_bitmap.devicePixelRatio());
    {
        QPainter copy(&grown);
        // With the old corner at (10, 10) and the new at (0, 0), the content lands at (10, 10).
        copy.drawPixmap(m_rcBuffer.topLeft() - rect.topLeft(), m_bitmap);
    }
    m_bitmap = grown;
    m_rcBuffer = rect;
    m_bGrown = true;
    m_painter.begin(&m_bitmap);
    m_painter.translate(-m_rcBuffer.topLeft());
    applyState(state);
}

void CBufferDC::saveDC()
{
    m_savedStates.push_back(currentState());
}

void CBufferDC::restoreDC()
{
    if (m_savedStates.empty()) {
        return;
    }
    applyState(m_savedStates.back());
    m_savedStates.pop_back();
}

CBufferDC::DrawingState CBufferDC::currentState() const
{
    return DrawingState{m_painter.font(), m_painter.pen(), m_painter.brush(), m_painter.background(),
                        m_painter.backgroundMode()};
}

void CBufferDC::applyState(const DrawingState& state)
{
    m_painter.setFont(state.font);
    m_painter.setPen(state.pen);
    m_painter.setBrush(state.brush);
    m_painter.setBackground(state.background);
    m_painter.setBackgroundMode(state.backgroundMode);
}
