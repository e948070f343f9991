// The command button: hover and sticky highlight through the parent's reset, the text layouts by face
// width and caption length (from the layout and from rendered pixels), disabled buttons, commands.

#include "controls/cmd_btn_reset.h"
#include "controls/resource_images.h"
#include "controls/xcmd_btn.h"
#include "tests/controls/controls_test_support.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

// Faces of the test resources (tests/controls/png).
constexpr unsigned kRed = 64011;
constexpr unsigned kGreen = 64012;
constexpr unsigned kBlue = 64013;

// Hands the widget an enter event without moving the pointer. The event is handled before the call
// returns, so the flags can be checked at once.
void hover(QWidget* widget)
{
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(widget, &enter);
}

void leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}

// Gives each state its own face, so a test can tell the state from currentImageId() or from a
// single pixel. The button keeps the host as parent, which is where its reset requests and
// commands go.
CXCmdBtn* makeButton(QWidget* host, int id, QRect rect = QRect(0, 0, 30, 30))
{
    auto* button = new CXCmdBtn(id, rect, host);
    button->m_nImageNormal = kRed;
    button->m_nImageHover = kGreen;
    button->m_nImagePressed = kBlue;
    return button;
}

// Counts the resets a button receives from its parent.
class ResetCounter : public QObject {
public:
    int count = 0;

protected:
    // Returning false passes the event on, so the button still handles the reset that was counted.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == WM_CMDBTN_RESET) {
            ++count;
        }
        return false;
    }
};

// The leftmost column and the top and bottom rows holding a light (text) pixel, or -1s.
struct InkBox {
    int left = -1;
    int top = -1;
    int bottom = -1;
};

// Scans column by column from the left, so the first light pixel found fixes the left edge. Top
// and bottom can still change in later columns and are compared for every light pixel.
InkBox lightInk(const QImage& image)
{
    InkBox box;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // All three channels must exceed 160. A pure red face pixel (255, 0, 0) is no ink, and
            // neither are the darker pixels of antialiased glyph edges.
            if (c.red() > 160 && c.green() > 160 && c.blue() > 160) {
                if (box.left < 0) {
                    box.left = x;
                }
                if (box.top < 0 || y < box.top) {
                    box.top = y;
                }
                box.bottom = std::max(box.bottom, y);
            }
        }
    }
    return box;
}

} // namespace

class XCmdBtnTest : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this before each test function and before each data row.
    void init()
    {
        // The id is static and shared by all buttons. Left over from an earlier test, it would
        // make the first hover of the next one send a reset request; -1 stands for no button.
        CXCmdBtn::s_nLastHighlighted = -1;
        // Keep the pointer off the test windows so that only the events a test sends hover a button.
        QCursor::setPos(QPoint(790, 590));
        // Lets enter and leave events caused by the pointer move arrive now, before a test has
        // created its widgets.
        QCoreApplication::processEvents();
    }

    void stickyHoverBecomesLastHighlightedAndOutlivesLeave()
    {
        TestHost host;
        CXCmdBtn* sticky = makeButton(&host, 343);
        sticky->m_bSticky = true;
        hover(sticky);
        QCOMPARE(CXCmdBtn::s_nLastHighlighted, 343);
        QVERIFY(sticky->m_bHover);
        QVERIFY(sticky->m_bHighlighted);
        leave(sticky);
        // Leaving clears the hover flag only. The highlight stays and keeps the hover face
        // showing, as the image id below confirms.
        QVERIFY(!sticky->m_bHover);
        QVERIFY(sticky->m_bHighlighted);
        QCOMPARE(sticky->currentImageId(), kGreen);
    }

    void hoveringTheLastHighlightedButtonResetsItThenHighlightsItAgain()
    {
        TestHost host;
        CXCmdBtn* sticky = makeButton(&host, 343);
        sticky->m_bSticky = true;
        ResetCounter resets;
        sticky->installEventFilter(&resets);
        hover(sticky);
        leave(sticky);
        // At the first hover the shared id was still -1, so there was nothing to reset.
        QCOMPARE(resets.count, 0);
        // Now the shared id is the button's own. The request goes up to the host and comes back
        // down as a reset, and the highlight has to be set after that, since the reset would
        // otherwise wipe it out.
        hover(sticky);
        QCOMPARE(host.resetRequests, QList<int>{343});
        QCOMPARE(resets.count, 1);
        QVERIFY(sticky->m_bHighlighted);
        QCOMPARE(CXCmdBtn::s_nLastHighlighted, 343);
    }

    // A hover asks for a reset of whichever id is stored, but only a sticky button stores its own.
    // The sticky id therefore stays in place and is reset on each later hover, even when its
    // highlight is already gone.
    void nonStickyHoverAfterStickyLeavesTheIdAndResetsItAgainAndAgain()
    {
        TestHost host;
        CXCmdBtn* sticky = makeButton(&host, 120);
        sticky->m_bSticky = true;
        CXCmdBtn* plain = makeButton(&host, 367, QRect(40, 0, 30, 30));
        CXCmdBtn* other = makeButton(&host, 368, QRect(80, 0, 30, 30));
        ResetCounter resets;
        sticky->installEventFilter(&resets);

        hover(sticky);
        leave(sticky);
        hover(plain);
        QVERIFY(!sticky->m_bHighlighted);
        QCOMPARE(sticky->currentImageId(), kRed);
        QCOMPARE(CXCmdBtn::s_nLastHighlighted, 120);
        QVERIFY(plain->m_bHover);
        // Hover and highlight are separate flags: a button that is not sticky gets the first but
        // not the second.
        QVERIFY(!plain->m_bHighlighted);
        leave(plain);
        hover(other);
        hover(plain);
        // The sticky button's own hover found -1 and sent nothing. The hovers of plain, other and
        // plain again each sent 120, which makes three.
        QCOMPARE(host.resetRequests, (QList<int>{120, 120, 120}));
        QCOMPARE(resets.count, 3);
        QCOMPARE(CXCmdBtn::s_nLastHighlighted, 120);
    }

    void leaveWithResetViaParentDropsTheStickyHighlight()
    {
        TestHost host;
        CXCmdBtn* sticky = makeButton(&host, 350);
        sticky->m_bSticky = true;
        sticky->m_bResetViaParent = true;
        hover(sticky);
        QVERIFY(sticky->m_bHighlighted);
        leave(sticky);
        // With m_bResetViaParent set, leaving sends the button's own id to the parent. The host
        // forwards it back, and that reset is what drops the highlight.
        QCOMPARE(host.resetRequests, QList<int>{350});
        QVERIFY(!sticky->m_bHighlighted);
        QVERIFY(!sticky->m_bHover);
        QCOMPARE(sticky->currentImageId(), kRed);
        // The id stays: the button never clears it itself.
        QCOMPARE(CXCmdBtn::s_nLastHighlighted, 350);
    }

    void resetsNeedAParentThatPassesThemOn()
    {
        // A parent that swallows the request leaves the earlier highlight in place.
        TestHost host(false);
        CXCmdBtn* sticky = makeButton(&host, 343);
        sticky->m_bSticky = true;
        CXCmdBtn* plain = makeButton(&host, 367, QRect(40, 0, 30, 30));
        hover(sticky);
        leave(sticky);
        hover(plain);
        // The request did reach the host, which recorded it and then returned without forwarding.
        // The highlight below survives for that reason, not because the button failed to ask.
        QCOMPARE(host.resetRequests, QList<int>{343});
        QVERIFY(sticky->m_bHighlighted);
    }

    void realPointerMovesHoverAndLeave()
    {
        TestHost host;
        CXCmdBtn* sticky = makeButton(&host, 343, QRect(10, 10, 30, 30));
        sticky->m_bSticky = true;
        sticky->m_bResetViaParent = true;
        CXCmdBtn* plain = makeButton(&host, 367, QRect(100, 10, 30, 30));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The points are in host coordinates: (25, 25) lies in the sticky button, which covers 10
        // to 39, (115, 25) in the plain one, covering 100 to 129, and (300, 200) in neither.
        QTest::mouseMove(&host, QPoint(25, 25));
        // Pointer moves may arrive later through the event loop, so the check is repeated for up
        // to two seconds instead of made once.
        QTRY_VERIFY_WITH_TIMEOUT(sticky->m_bHover, 2000);
        QCOMPARE(CXCmdBtn::s_nLastHighlighted, 343);
        QTest::mouseMove(&host, QPoint(115, 25));
        QTRY_VERIFY_WITH_TIMEOUT(plain->m_bHover, 2000);
        // Qt sends the leave of the old widget before the enter of the new one, so once the plain
        // button is hovered these flags have already settled and need no waiting.
        QVERIFY(!sticky->m_bHover);
        QVERIFY(!sticky->m_bHighlighted);
        QTest::mouseMove(&host, QPoint(300, 200));
        QTRY_VERIFY_WITH_TIMEOUT(!plain->m_bHover, 2000);
    }

    void requestNamingNoChildIsIgnored()
    {
        TestHost host;
        CXCmdBtn* button = makeButton(&host, 367);
        // Set by hand so that a reset wrongly passed to a child with another id would show as a
        // cleared flag.
        button->m_bHighlighted = true;
        CCmdBtnResetEvent request(9999, 1);
        QVERIFY(QCoreApplication::sendEvent(&host, &request));
        QVERIFY(button->m_bHighlighted);
    }

    void disabledButtonLooksNormalAndNeverReacts()
    {
        TestHost host;
        host.show();
        CXCmdBtn* enabled = makeButton(&host, 1, QRect(0, 0, 30, 30));
        CXCmdBtn* disabled = makeButton(&host, 2, QRect(40, 0, 30, 30));
        disabled->m_bSticky = true;
        disabled->setEnabled(false);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Both buttons use the same face and differ in id, position, stickiness and enabled state,
        // so any special drawing for a disabled button would make the images differ.
        QCOMPARE(disabled->grab().toImage(), enabled->grab().toImage());

        hover(disabled);
        QVERIFY(!disabled->m_bHover);
        // The sticky button must not record its id while disabled, so the value from init() is
        // still there.
        QCOMPARE(CXCmdBtn::s_nLastHighlighted, -1);
        // A command can leave the button in two ways, as a signal and as a call on the parent. The
        // spy covers the first and host.commands the second.
        QSignalSpy issued(disabled, &CXCmdBtn::commandIssued);
        QTest::mouseClick(disabled, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(disabled, Qt::Key_Space);
        QCOMPARE(issued.count(), 0);
        QVERIFY(host.commands.isEmpty());
        QCOMPARE(disabled->currentImageId(), kRed);
        QVERIFY(disabled->cursor().shape() != Qt::PointingHandCursor);
        QCOMPARE(enabled->cursor().shape(), Qt::PointingHandCursor);
    }

    void clickSendsTheIdToTheParentOnce()
    {
        TestHost host;
        host.show();
        CXCmdBtn* button = makeButton(&host, 368);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QSignalSpy issued(button, &CXCmdBtn::commandIssued);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(host.commands, QList<int>{368});
        QCOMPARE(issued.count(), 1);
        // The spy holds one argument list per emission, so this reads the first argument of the
        // first emission.
        QCOMPARE(issued.first().first().toInt(), 368);
    }

    void commandThatDeletesTheButtonsWindowIsSafe()
    {
        // The Back button's command replaces the page that holds it.
        TestHost frame;
        frame.show();
        auto* page = new TestHost();
        // The page was created without a parent; from here on the frame owns it and would delete
        // it, had the command not done so first.
        page->setParent(&frame);
        CXCmdBtn* back = makeButton(page, 120);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        // QPointer turns null when its object is destroyed, so the check at the end does not touch
        // the deleted page.
        QPointer<TestHost> watch(page);
        // The hook runs inside the button's click handling, so both the page and the button are
        // gone while the mouse event is still being delivered. Code that follows the command in
        // the button must not use its members. The host's onCommand does nothing after the hook.
        page->onCommandHook = [page](int) { delete page; };
        QTest::mouseClick(back, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(watch.isNull());
    }

    void pressedFaceTakesPrecedenceAndRendersItsPixels()
    {
        TestHost host;
        host.show();
        CXCmdBtn* button = makeButton(&host, 1);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(button->grab().toImage().pixelColor(15, 15), QColor(255, 0, 0));
        // Setting the flag requests no repaint, but grab() paints the button anew and so shows the
        // new face.
        button->m_bHover = true;
        QCOMPARE(button->grab().toImage().pixelColor(15, 15), QColor(0, 255, 0));
        // Hover is still set here, so the blue face shows that pressed wins over hover.
        button->setDown(true);
        QCOMPARE(button->currentImageId(), kBlue);
        QCOMPARE(button->grab().toImage().pixelColor(15, 15), QColor(0, 0, 255));
        button->setDown(false);
        // Sent to the button directly, not through the host. The event carries 0 while the
        // button's id is 1, so the button obeys a reset without comparing ids; picking the right
        // child is left to the forwarding parent. The reset clears the hover set above.
        CCmdBtnResetEvent reset(0, 0);
        QCoreApplication::sendEvent(button, &reset);
        QCOMPARE(button->grab().toImage().pixelColor(15, 15), QColor(255, 0, 0));
    }

    void snapshotOfTheParentShowsThroughTransparentPartsAndIsKept()
    {
        TestHost host;
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, QColor(255, 0, 0));
        host.setPalette(palette);
        host.show();
        auto* button = new CXCmdBtn(1, QRect(10, 10, 40, 20), &host);
        // All three states share one face, so a stray hover cannot change the pixels compared
        // below.
        button->m_nImageNormal = button->m_nImageHover = button->m_nImagePressed = 64010;
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QImage first = button->grab().toImage();
        QCOMPARE(first.pixelColor(5, 10), QColor(0, 0, 255));
        // At x = 35 the face is transparent and the host's red shows through, while x = 5 lies on
        // its blue part.
        QCOMPARE(first.pixelColor(35, 10), QColor(255, 0, 0));
        QVERIFY(!button->m_dcBackground.isNull());
        // Taken once: a later change under the button does not reach the snapshot.
        palette.setColor(QPalette::Window, QColor(0, 255, 0));
        host.setPalette(palette);
        // The host is green by now, so red can only come from the stored snapshot. A button whose
        // surroundings change needs a new snapshot to show them.
        QCOMPARE(button->grab().toImage().pixelColor(35, 10), QColor(255, 0, 0));
    }

    // The rows sit on both sides of each limit: below 50 is small, 50 to 119 is medium and 120 or
    // more is large. Width 0 falls into small like any other low value.
    void layoutFollowsTheFaceWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("layout");
        QTest::newRow("49 small") << 49 << int(CmdBtnLayout::Small);
        QTest::newRow("50 medium") << 50 << int(CmdBtnLayout::Medium);
        QTest::newRow("119 medium") << 119 << int(CmdBtnLayout::Medium);
        QTest::newRow("120 large") << 120 << int(CmdBtnLayout::Large);
        QTest::newRow("0 small") << 0 << int(CmdBtnLayout::Small);
    }
    void layoutFollowsTheFaceWidth()
    {
        QFETCH(int, width);
        QFETCH(int, layout);
        QCOMPARE(int(cmdBtnLayoutForWidth(width)), layout);
    }

    // Each row lists one rectangle and one point size per text drawn, in drawing order, so empty
    // lists mean that nothing is drawn.
    void textsPlacedByLayoutAndCaptionLength_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("newSystem");
        QTest::addColumn<QList<QRect>>("rects");
        QTest::addColumn<QList<qreal>>("points");
        const QString nine = QStringLiteral("123456789");
        QTest::newRow("medium 0 chars draws nothing") << 104 << QString() << QString() << true << QList<QRect>{} << QList<qreal>{};
        QTest::newRow("medium 1 char") << 104 << QStringLiteral("X") << QString() << true << QList<QRect>{{30, 5, 200, 16}} << QList<qreal>{11};
        // Two characters are a case of their own: the text moves from (30, 5) to (38, 13) and
        // grows from 11 to 12 points. One and three characters both keep the usual place.
        QTest::newRow("medium 2 chars") << 104 << QStringLiteral("OK") << QString() << true << QList<QRect>{{38, 13, 200, 16}} << QList<qreal>{12};
        QTest::newRow("medium 3 chars") << 104 << QStringLiteral("Hey") << QString() << true << QList<QRect>{{30, 5, 200, 16}} << QList<qreal>{11};
        QTest::newRow("medium 9 chars") << 104 << nine << QString() << true << QList<QRect>{{30, 5, 200, 16}} << QList<qreal>{11};
        // Adding one character to the nine gives ten, and from that length the text starts 20
        // pixels further left, at x = 10 instead of 30.
        QTest::newRow("medium 10 chars") << 104 << nine + u'0' << QString() << true << QList<QRect>{{10, 5, 200, 16}} << QList<qreal>{11};
        QTest::newRow("medium ignores detail") << 104 << QStringLiteral("Browse") << QStringLiteral("more") << true << QList<QRect>{{30, 5, 200, 16}} << QList<qreal>{11};
        QTest::newRow("large 8 chars") << 383 << QStringLiteral("12345678") << QString() << true << QList<QRect>{{170, 20, 200, 60}} << QList<qreal>{28};
        // The large layout changes between 8 and 9 characters: the start moves from 170 to 130 and
        // the width grows from 200 to 300, with the font still at 28 points.
        QTest::newRow("large 9 chars") << 383 << nine << QString() << true << QList<QRect>{{130, 20, 300, 60}} << QList<qreal>{28};
        QTest::newRow("small caption only") << 16 << QStringLiteral("Menu") << QString() << true << QList<QRect>{{20, 2, 120, 16}} << QList<qreal>{8};
        QTest::newRow("small caption only, older look") << 16 << QStringLiteral("Menu") << QString() << false << QList<QRect>{{20, 0, 120, 14}} << QList<qreal>{8};
        // A detail text lifts the caption from y = 2 to y = 0 and takes its own place at x = 40.
        // Without a caption, as in the next row, the detail moves up to x = 20.
        QTest::newRow("small caption and detail") << 16 << QStringLiteral("Tips") << QStringLiteral("a tip") << true << QList<QRect>{{20, 0, 120, 16}, {40, 0, 500, 16}} << QList<qreal>{8, 8};
        QTest::newRow("small detail without caption starts at 20") << 16 << QString() << QStringLiteral("a tip") << true << QList<QRect>{{20, 0, 500, 16}} << QList<qreal>{8};
        // This single visible character is stored as a surrogate pair, so its length is 2 and it
        // gets the two-character placement.
        QTest::newRow("caption length in UTF-16 units") << 104 << QStringLiteral("\U0001F600") << QString() << true << QList<QRect>{{38, 13, 200, 16}} << QList<qreal>{12};
    }
    void textsPlacedByLayoutAndCaptionLength()
    {
        QFETCH(int, width);
        QFETCH(QString, caption);
        QFETCH(QString, detail);
        QFETCH(bool, newSystem);
        QFETCH(QList<QRect>, rects);
        QFETCH(QList<qreal>, points);
        const auto texts = layoutCmdBtnTexts(width, caption, detail, newSystem, false);
        // QCOMPARE leaves the function on a mismatch, so the loop below cannot index past the end
        // of rects.
        QCOMPARE(texts.size(), rects.size());
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(texts[i].rect, rects[i]);
            QCOMPARE(texts[i].pointSize, points[i]);
        }
    }

    void fontsAndColoursOfTheLayouts()
    {
        // The last two arguments choose the newer look and grey text. Both take effect here, since
        // a face 16 wide gives the small layout.
        const auto small = layoutCmdBtnTexts(16, QStringLiteral("Menu"), QString(), true, true);
        QCOMPARE(small.first().family, QStringLiteral("Segoe UI"));
        QCOMPARE(small.first().colour, QColor(128, 128, 128));
        const auto older = layoutCmdBtnTexts(16, QStringLiteral("Menu"), QString(), false, false);
        QCOMPARE(older.first().family, QStringLiteral("Trebuchet MS"));
        QCOMPARE(older.first().colour, QColor(255, 255, 255));
        // Grey text and the older family belong to the small layout only.
        const auto medium = layoutCmdBtnTexts(104, QStringLiteral("Browse"), QString(), false, true);
        QCOMPARE(medium.first().family, QStringLiteral("Segoe UI"));
        QCOMPARE(medium.first().colour, QColor(255, 255, 255));
        const auto large = layoutCmdBtnTexts(383, QStringLiteral("Repair"), QString(), false, true);
        QCOMPARE(large.first().colour, QColor(255, 255, 255));
    }

    void renderedTextStartsWhereTheLayoutOfTheFaceWidthPutsIt_data()
    {
        QTest::addColumn<unsigned>("face");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("49 wide: small at 20") << 64049u << QStringLiteral("HHHH") << QRect(20, 2, 120, 16);
        QTest::newRow("50 wide: medium at 30") << 64050u << QStringLiteral("HHHH") << QRect(30, 5, 200, 16);
        QTest::newRow("119 wide: medium at 30") << 64119u << QStringLiteral("HHHH") << QRect(30, 5, 200, 16);
        QTest::newRow("119 wide, 2 chars: at 38, 13") << 64119u << QStringLiteral("HH") << QRect(38, 13, 200, 16);
        QTest::newRow("119 wide, 10 chars: at 10") << 64119u << QStringLiteral("HHHHHHHHHH") << QRect(10, 5, 200, 16);
        QTest::newRow("120 wide, 8 chars: large at 170") << 64120u << QStringLiteral("HHHHHHHH") << QRect(170, 20, 200, 60);
        QTest::newRow("120 wide, 9 chars: large at 130") << 64120u << QStringLiteral("HHHHHHHHH") << QRect(130, 20, 300, 60);
        // Without a face there is no face width, so the button's own 600 pixels select the large
        // layout, and four characters, fewer than nine, start at 170.
        QTest::newRow("missing face: laid out by the button's width") << 64999u << QStringLiteral("HHHH") << QRect(170, 20, 200, 60);
    }
    void renderedTextStartsWhereTheLayoutOfTheFaceWidthPutsIt()
    {
        QFETCH(unsigned, face);
        QFETCH(QString, caption);
        QFETCH(QRect, rect);
        // A black parent, dark faces: the only light pixels are the white texts.
        TestHost host;
        // The host is larger than the 600 by 100 button, so the button lies wholly inside the
        // black area.
        host.resize(700, 120);
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, Qt::black);
        host.setPalette(palette);
        host.show();
        auto* button = new CXCmdBtn(1, QRect(0, 0, 600, 100), &host);
        button->m_nImageNormal = button->m_nImageHover = button->m_nImagePressed = face;
        button->SetCaption(caption);
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const InkBox ink = lightInk(button->grab().toImage());
        // With no light pixel the box holds -1, and this check reports that plainly before the
        // position checks could fail with a misleading number.
        QVERIFY2(ink.left >= 0, "no text drawn");
        // "H" has a small side bearing (a few pixels at 28 points): its stem starts just right of the
        // rectangle's left edge, nearer to it than to any other layout's edge.
        QVERIFY2(ink.left >= rect.left() && ink.left <= rect.left() + 6, qPrintable(QString::number(ink.left)));
        // QRect::bottom() is the last row inside the rectangle: for top 2 and height 16 it is 17,
        // so ink in row 17 still passes.
        QVERIFY2(ink.top >= rect.top() && ink.bottom <= rect.bottom(),
                 qPrintable(QStringLiteral("%1..%2").arg(ink.top).arg(ink.bottom)));
        // Centred vertically: the ink's middle lies near the rectangle's middle.
        const int inkMiddle = (ink.top + ink.bottom) / 2;
        // For the rectangle at top 2 with height 16 the centre is (2 + 17) / 2 = 9 in whole
        // numbers. Ink from row 6 to 12 has its middle at 9 and passes; a middle of 13 would not.
        QVERIFY2(std::abs(inkMiddle - rect.center().y()) <= 3, qPrintable(QString::number(inkMiddle)));
    }
};

CONTROLS_TEST_SUITE(XCmdBtnTest)
#include "xcmd_btn_test.moc"
