#pragma once
// Off-screen painting for one paint of a widget: everything drawn through the CBufferDC goes to a
// buffer that is copied to the widget in one piece when the CBufferDC ends, so no half-drawn state is
// ever shown. Create it on the stack inside paintEvent. UI thread only.

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <vector>

class QPaintDevice;
class QWidget;

class CBufferDC {
public:
    // Buffers one paint of `window`; the buffer rectangle starts as the window's client rectangle.
    explicit CBufferDC(QWidget* window);
    // Buffers painting onto any device: `clientRect` is the buffer rectangle in its coordinates.
    CBufferDC(QPaintDevice* target, const QRect& clientRect);
    // Copies the buffer rectangle to the same place on the target.
    ~CBufferDC();
    CBufferDC(const CBufferDC&) = delete;
    CBufferDC& operator=(const CBufferDC&) = delete;

    QPainter& painter() { return m_painter; }
    QPainter* operator->() { return &m_painter; }

    // When `rect` is at least as wide and at least as high as the buffer rectangle, the buffer becomes
    // `rect`'s size with the content drawn so far kept at the old rectangle's position, `rect` becomes
    // the buffer rectangle and isGrown() turns true. Otherwise nothing changes. The painter's font,
    // pen, brush, background and background mode carry over.
    void Grow(const QRect& rect);

    // Saved drawing states that survive Grow (QPainter::save does not: Grow restarts the painter).
    void saveDC();
    void restoreDC();  // ignored without a matching saveDC

    QRect bufferRect() const { return m_rcBuffer; }
    bool isGrown() const { return m_bGrown; }
    const QPixmap& buffer() const { return m_bitmap; }

private:
    struct DrawingState {
        QFont font;
        QPen pen;
        QBrush brush;
        QBrush background;
        Qt::BGMode backgroundMode = Qt::TransparentMode;
    };
    DrawingState currentState() const;
    void applyState(const DrawingState& state);

    QPaintDevice* m_target;
    QRect m_rcBuffer;
    QPixmap m_bitmap;
    QPainter m_painter;
    std::vector<DrawingState> m_savedStates;
    bool m_bGrown = false;
};
