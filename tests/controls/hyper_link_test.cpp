// The link: sizes itself to its text at paint, underline colour by state, and sends its command only
// on a release inside the press rectangle (right and bottom edges included), once per release.

#include "controls/hyper_link.h"
#include "tests/controls/controls_test_support.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

// Delivers one left-button event straight to the link. QCoreApplication::sendEvent runs the
// handler before it returns, so a test can read the link's members on the next line. No hit test
// takes part either: a point beyond the link still arrives there, which the release tests rely on.
void mouse(CHyperLink* link, QEvent::Type type, QPoint local)
{
    // In Qt, buttons() describes the state after the event, so a release reports nothing held
    // while press, move and double click report the left button.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(local), QPointF(link->mapToGlobal(local)), Qt::LeftButton,
                      held, Qt::NoModifier);
    QCoreApplication::sendEvent(link, &event);
}

// The default id 603 is the value the tests look for in host.commands.
struct LinkFixture {
    TestHost host;
    CHyperLink* link;

    explicit LinkFixture(const QString& text = QStringLiteral("Privacy policy"), int id = 603)
    {
        // The 100 by 20 size is only a starting value. Tests must take their points from width()
        // and height() after construction, because the grab below replaces that size.
        link = new CHyperLink(text, id, QRect(20, 30, 100, 20), &host);
        host.show();
        exposed = QTest::qWaitForWindowExposed(&host);
        link->grab();  // the first paint sizes the link
    }
    // This initialiser runs before the constructor body, so it does not overwrite the result
    // stored there. Tests that need a shown window check the flag themselves.
    bool exposed = false;
};

} // namespace

class HyperLinkTest : public QObject {
    Q_OBJECT
private slots:
    // One rectangle is narrower than its text and the others are wider, so a link that merely grew
    // or merely shrank would fail a row.
    void sizesItselfToItsTextAtPaint_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("given");
        QTest::newRow("longer than the rectangle") << QStringLiteral("A rather long link text for the web site") << QRect(20, 30, 40, 20);
        QTest::newRow("shorter than the rectangle") << QStringLiteral("Web") << QRect(20, 30, 300, 40);
        QTest::newRow("trailing newline not drawn") << QStringLiteral("Web\n") << QRect(20, 30, 300, 40);
        QTest::newRow("empty") << QString() << QRect(20, 30, 100, 20);
    }
    void sizesItselfToItsTextAtPaint()
    {
        QFETCH(QString, text);
        QFETCH(QRect, given);
        TestHost host;
        auto* link = new CHyperLink(text, 600, given, &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        link->grab();
        const QFontMetrics metrics(link->m_font);
        QString drawn = text;
        // Trailing newlines must not count towards the expected width: "Web\n" is measured as
        // "Web".
        while (drawn.endsWith(u'\n')) {
            drawn.chop(1);
        }
        // The width is the text's advance plus 6, so an empty text gives 0 + 6 = 6, the literal
        // compared at the end.
        const int expectedWidth = metrics.horizontalAdvance(drawn) + 6;
        // Drawn text adds one more row. With a font height of 15, a caption expects 15 + 2 + 1 =
        // 18 and an empty text 17.
        const int expectedHeight = metrics.height() + 2 + (drawn.isEmpty() ? 0 : 1);
        QCOMPARE(link->geometry(), QRect(given.topLeft(), QSize(expectedWidth, expectedHeight)));
        if (text.isEmpty()) {
            QCOMPARE(link->width(), 6);
        }
    }

    // Writes the state flags directly, without mouse events, and relies on grab() painting the
    // link anew each time.
    void underlineColourFollowsTheState()
    {
        LinkFixture f;
        QVERIFY(f.exposed);
        CHyperLink* link = f.link;
        link->m_bUnderline = true;
        link->m_crFill = Qt::white;
        link->m_crUnderlineNormal = QColor(255, 0, 0);
        link->m_crUnderlineHover = QColor(0, 255, 0);
        link->m_crUnderlinePressed = QColor(0, 0, 255);
        // The underline lies in the last row of the font's line. With a font height of 15 that is
        // y = 14, and the link, 18 high, still has rows below it for the fill check.
        const int underlineY = QFontMetrics(link->m_font).height() - 1;
        const QPoint probe(link->width() / 2, underlineY);
        QCOMPARE(link->grab().toImage().pixelColor(probe), QColor(255, 0, 0));
        link->m_bOver = true;
        QCOMPARE(link->grab().toImage().pixelColor(probe), QColor(0, 255, 0));
        // Both flags are set now, and the pressed colour has to win over the hover colour.
        link->m_bPressed = true;
        QCOMPARE(link->grab().toImage().pixelColor(probe), QColor(0, 0, 255));
        // Pressed but no longer over is the state of a drag off the link, which shows the normal
        // colour again.
        link->m_bOver = false;
        QCOMPARE(link->grab().toImage().pixelColor(probe), QColor(255, 0, 0));
        // The fill covers the whole link; below the underline only the fill shows.
        QCOMPARE(link->grab().toImage().pixelColor(link->width() - 1, link->height() - 1), QColor(Qt::white));
    }

    void releasePlacesDecideTheCommand_data()
    {
        QTest::addColumn<int>("dx");  // offset from the link's width (x) / height (y); INT_MIN: the middle
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("sends");
        QTest::newRow("inside") << INT_MIN << INT_MIN << true;
        QTest::newRow("last pixel column") << -1 << INT_MIN << true;
        // The press rectangle includes its right edge. For a link 60 wide, x = 59 is the last
        // pixel column, x = 60 still sends and x = 61 does not.
        QTest::newRow("right edge pixel") << 0 << INT_MIN << true;
        QTest::newRow("bottom edge pixel") << INT_MIN << 0 << true;
        QTest::newRow("bottom right corner") << 0 << 0 << true;
        QTest::newRow("one past the right edge") << 1 << INT_MIN << false;
        QTest::newRow("one past the bottom edge") << INT_MIN << 1 << false;
        QTest::newRow("dragged far off") << 40 << 30 << false;
    }
    void releasePlacesDecideTheCommand()
    {
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, sends);
        LinkFixture f;
        CHyperLink* link = f.link;
        QSignalSpy issued(link, &CHyperLink::commandIssued);
        mouse(link, QEvent::MouseButtonPress, QPoint(link->width() / 2, link->height() / 2));
        QVERIFY(link->m_bPressed);
        const QPoint release(dx == INT_MIN ? link->width() / 2 : link->width() + dx,
                             dy == INT_MIN ? link->height() / 2 : link->height() + dy);
        // The move goes first, as in a real drag, so the link has seen the new position before the
        // button comes up.
        mouse(link, QEvent::MouseMove, release);
        mouse(link, QEvent::MouseButtonRelease, release);
        QVERIFY(!link->m_bPressed);
        QCOMPARE(f.host.commands, sends ? QList<int>{603} : QList<int>{});
        QCOMPARE(issued.count(), sends ? 1 : 0);
        // Hover ends at the same edge as the command: a release at x = width leaves m_bOver set,
        // one pixel further clears it.
        QCOMPARE(link->m_bOver, sends);
    }

    void realClicksThroughTheWindow()
    {
        LinkFixture f;
        QVERIFY(f.exposed);
        CHyperLink* link = f.link;
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(f.host.commands, QList<int>{603});
        // Pressed on the link, released beyond it: the press grabbed the pointer, nothing is sent.
        QTest::mousePress(link, Qt::LeftButton, {}, QPoint(4, 4));
        QTest::mouseMove(link, QPoint(link->width() + 30, 4));
        QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() + 30, 4));
        QCOMPARE(f.host.commands, QList<int>{603});
        // A double click as the window delivers it: press, release, double click, release.
        QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, 4));
        QTest::mouseDClick(link, Qt::LeftButton, {}, QPoint(4, 4));
        QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(4, 4));
        // The first click sent one, the drag none, and the two releases of the double click one
        // each: 1 + 0 + 2 = 3. The extra parentheses keep the commas of the list from splitting
        // the macro's arguments.
        QCOMPARE(f.host.commands, (QList<int>{603, 603, 603}));
    }

    // Qt delivers the second press of a double click as MouseButtonDblClick, so the link has to
    // treat that event as a press for the second release to count.
    void doubleClickSendsOncePerRelease()
    {
        LinkFixture f;
        const QPoint at(5, 5);
        mouse(f.link, QEvent::MouseButtonPress, at);
        mouse(f.link, QEvent::MouseButtonRelease, at);
        mouse(f.link, QEvent::MouseButtonDblClick, at);
        mouse(f.link, QEvent::MouseButtonRelease, at);
        QCOMPARE(f.host.commands, (QList<int>{603, 603}));
    }

    void noCommandWithoutAnIdOrWhenDisabled()
    {
        // Id 0 means no command, even though press and release both land inside the link.
        LinkFixture withoutId(QStringLiteral("Web"), 0);
        mouse(withoutId.link, QEvent::MouseButtonPress, QPoint(3, 3));
        mouse(withoutId.link, QEvent::MouseButtonRelease, QPoint(3, 3));
        QVERIFY(withoutId.host.commands.isEmpty());

        LinkFixture disabled;
        disabled.link->setEnabled(false);
        QVERIFY(disabled.link->m_bDisabled);
        // sendEvent reaches a disabled widget as well, so it is the link that has to ignore the
        // press.
        mouse(disabled.link, QEvent::MouseButtonPress, QPoint(3, 3));
        mouse(disabled.link, QEvent::MouseButtonRelease, QPoint(3, 3));
        QVERIFY(disabled.host.commands.isEmpty());
        QVERIFY(!disabled.link->m_bPressed);
    }

    void hoverFollowsTheButtonHeldWhenThePointerArrives()
    {
        LinkFixture f;
        // Built by hand because mouse() names the left button as the changed one. Here no button
        // changed and the left one is merely held, with no earlier press on this link, yet the
        // link must become both hovered and pressed.
        QMouseEvent move(QEvent::MouseMove, QPointF(4, 4), QPointF(4, 4), QPointF(f.link->mapToGlobal(QPoint(4, 4))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f.link, &move);
        QVERIFY(f.link->m_bOver);
        QVERIFY(f.link->m_bPressed);
        QCOMPARE(f.link->cursor().shape(), Qt::PointingHandCursor);
    }
};

// The macro's constant registers the suite during static initialisation. The moc include after it
// is needed because a Q_OBJECT class is defined in a .cpp file.
CONTROLS_TEST_SUITE(HyperLinkTest)
#include "hyper_link_test.moc"
