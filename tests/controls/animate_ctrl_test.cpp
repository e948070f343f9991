// The animation player: the two animations open with all their frames, play loops, a bounded play
// stops on its last frame, a hidden player does not advance, a missing id opens nothing.

#include "controls/animate_ctrl.h"
#include "controls/resource_ids.h"
#include "tests/controls/controls_test_support.h"

#include <QTest>

// Qt Test slots that drive a CAnimateCtrl inside a plain host widget. Each slot builds its own
// host and player, so no playback state passes from one to the next. The slots about playback show
// the host and wait until it is exposed, then poll currentFrame() or isPlaying() for up to five
// seconds, which keeps the event loop running meanwhile. The slots that only open, seek or fail to
// open leave the host unshown.
class AnimateCtrlTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the slot without the _data suffix once per row; the column's name and type must
    // match its QFETCH.
    void bothAnimationsOpenWithEqualFrames_data()
    {
        QTest::addColumn<unsigned>("id");
        QTest::newRow("repair") << ResourceId::kAnimRepair;
        QTest::newRow("save") << ResourceId::kAnimSave;
    }
    void bothAnimationsOpenWithEqualFrames()
    {
        QFETCH(unsigned, id);
        QWidget host;
        CAnimateCtrl animation(379, QRect(70, 150, 730, 140), &host);
        QVERIFY(animation.open(id));
        QVERIFY(animation.frameCount() >= 12);
        QVERIFY(animation.frameIntervalMs() > 0);
        const QSize size = animation.frameSize();
        // The frames fit the rectangle the pages give the animation.
        QVERIFY(size.width() <= 730 && size.height() <= 140);
        for (int frame = 0; frame < animation.frameCount(); ++frame) {
            QVERIFY(animation.seek(frame));
            QCOMPARE(animation.currentFrame(), frame);
        }
        // Frames count from 0: with 12 of them, seeks 0 to 11 succeed and 12 is refused.
        QVERIFY(!animation.seek(animation.frameCount()));
    }

    void missingAnimationOpensNothing()
    {
        QWidget host;
        CAnimateCtrl animation(379, QRect(0, 0, 100, 100), &host);
        // Opened first so that the failed open below must also drop an animation already loaded.
        QVERIFY(animation.open(ResourceId::kAnimRepair));
        QVERIFY(!animation.open(64999));
        QVERIFY(!animation.isOpen());
        QVERIFY(!animation.play());
        QCOMPARE(animation.frameCount(), 0);
    }

    void endlessPlayWrapsAround()
    {
        QWidget host;
        host.resize(800, 300);
        CAnimateCtrl animation(379, QRect(70, 150, 730, 140), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(animation.open(ResourceId::kAnimSave));
        QVERIFY(animation.play(0, 2, -1));
        QTRY_COMPARE_WITH_TIMEOUT(animation.currentFrame(), 2, 5000);
        // Frame 2 has to be seen first: play starts at 0, so finding 0 alone would not prove a
        // wrap.
        QTRY_COMPARE_WITH_TIMEOUT(animation.currentFrame(), 0, 5000);
        QVERIFY(animation.isPlaying());
        animation.stop();
        QVERIFY(!animation.isPlaying());
    }

    void boundedPlayStopsOnItsLastFrame()
    {
        QWidget host;
        host.resize(800, 300);
        CAnimateCtrl animation(379, QRect(70, 150, 730, 140), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(animation.open(ResourceId::kAnimRepair));
        // Frames 1 to 3 played twice: 1, 2, 3, 1, 2, 3, ending on 3 and not back on 1.
        QVERIFY(animation.play(1, 3, 2));
        QTRY_VERIFY_WITH_TIMEOUT(!animation.isPlaying(), 5000);
        QCOMPARE(animation.currentFrame(), 3);
        // A range whose start lies after its end is refused.
        QVERIFY(!animation.play(3, 1, 1));
    }

    void hiddenPlayerKeepsItsPlaceAndAutoPlayStarts()
    {
        QWidget host;
        host.resize(800, 300);
        CAnimateCtrl animation(379, QRect(70, 150, 730, 140), &host);
        animation.setAutoPlay(true);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        animation.hide();
        QVERIFY(animation.open(ResourceId::kAnimSave));
        // Playing is a state apart from advancing: auto-play sets it at open, even while the
        // player is hidden.
        QVERIFY(animation.isPlaying());
        QTest::qWait(4 * animation.frameIntervalMs());
        QCOMPARE(animation.currentFrame(), 0);
        animation.show();
        QTRY_VERIFY_WITH_TIMEOUT(animation.currentFrame() > 0, 5000);
    }
};

CONTROLS_TEST_SUITE(AnimateCtrlTest)
#include "animate_ctrl_test.moc"
