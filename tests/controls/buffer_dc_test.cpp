// Buffered drawing: nothing reaches the target before the end, Grow keeps what was drawn and only
// ever grows, drawing settings survive a Grow.

#include "controls/buffer_dc.h"
#include "tests/controls/controls_test_support.h"

#include <QImage>
#include <QTest>

namespace {

// Checks CBufferDC by painting on a small white image or a widget and reading single pixels back.
// Drawing goes through dc->, while Grow, saveDC and restoreDC are called on the object itself.
// Inner blocks set the order: the buffer reaches the target when the dc is destroyed, so final
// pixels are read after the closing brace. White marks whatever was left untouched.
QImage whiteTarget()
{
    QImage target(100, 60, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);
    return target;
}

} // namespace

class BufferDcTest : public QObject {
    Q_OBJECT
private slots:
    void drawingReachesTheTargetOnlyAtTheEnd()
    {
        QImage target = whiteTarget();
        {
            CBufferDC dc(&target, QRect(10, 10, 40, 20));
            dc->fillRect(QRect(10, 10, 40, 20), Qt::red);
            QCOMPARE(target.pixelColor(20, 15), QColor(Qt::white));
        }
        QCOMPARE(target.pixelColor(20, 15), QColor(Qt::red));
        // The buffer covers x 10 to 49 and y 10 to 29, so this point and the next lie outside it.
        QCOMPARE(target.pixelColor(5, 5), QColor(Qt::white));
        QCOMPARE(target.pixelColor(55, 15), QColor(Qt::white));
    }

    void growRules_data()
    {
        QTest::addColumn<QRect>("grow");
        QTest::addColumn<bool>("grown");
        QTest::newRow("wider and higher") << QRect(0, 0, 60, 30) << true;
        QTest::newRow("same size") << QRect(0, 0, 40, 20) << true;
        // Both sides must be at least the old ones: 60 is wider than 40, but 10 is lower than 20,
        // so the buffer stays 40 by 20.
        QTest::newRow("wider but lower") << QRect(0, 0, 60, 10) << false;
        QTest::newRow("higher but narrower") << QRect(0, 0, 30, 40) << false;
        QTest::newRow("smaller") << QRect(0, 0, 10, 10) << false;
    }
    void growRules()
    {
        QFETCH(QRect, grow);
        QFETCH(bool, grown);
        QImage target = whiteTarget();
        {
            CBufferDC dc(&target, QRect(0, 0, 40, 20));
            dc->fillRect(QRect(0, 0, 40, 20), Qt::red);
            dc->setPen(Qt::blue);
            dc.Grow(grow);
            QCOMPARE(dc.isGrown(), grown);
            QCOMPARE(dc.bufferRect(), grown ? grow : QRect(0, 0, 40, 20));
            // The pen set before the Grow still draws after it.
            dc->drawPoint(QPoint(2, 2));
        }
        QCOMPARE(target.pixelColor(30, 15), QColor(Qt::red));
        QCOMPARE(target.pixelColor(2, 2), QColor(Qt::blue));
        // Beyond the old content the grown buffer is transparent: the target keeps its pixels there.
        QCOMPARE(target.pixelColor(50, 25), QColor(Qt::white));
    }

    void savedStateSurvivesAGrow()
    {
        QImage target = whiteTarget();
        {
            CBufferDC dc(&target, QRect(0, 0, 40, 20));
            dc->setPen(Qt::green);
            // Saves the green pen; the red one set next must be gone after restoreDC, although the
            // buffer was replaced by a larger one in between.
            dc.saveDC();
            dc->setPen(Qt::red);
            dc.Grow(QRect(0, 0, 80, 40));
            dc.restoreDC();
            // Outside the first 40 by 20 buffer, so the point shows only if the Grow took effect.
            dc->drawPoint(QPoint(70, 30));
            dc.restoreDC();  // unmatched: ignored
        }
        QCOMPARE(target.pixelColor(70, 30), QColor(Qt::green));
    }

    void widgetPaintGoesThroughTheBuffer()
    {
        class Painted : public QWidget {
        protected:
            void paintEvent(QPaintEvent*) override
            {
                CBufferDC dc(this);
                dc->fillRect(rect(), QColor(0, 128, 0));
            }
        };
        Painted widget;
        widget.resize(30, 20);
        // grab() runs paintEvent without the widget being shown; the bottom right pixel of 30 by
        // 20 proves the buffer spans the whole widget.
        QCOMPARE(widget.grab().toImage().pixelColor(29, 19), QColor(0, 128, 0));
    }
};

CONTROLS_TEST_SUITE(BufferDcTest)
#include "buffer_dc_test.moc"
