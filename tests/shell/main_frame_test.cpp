// The frame: closing refused while a run is active, step switches requested by the page that is being
// replaced (clicks through the real button path, also from inside a page's creation), a page whose
// creation fails, the fixed size and style, and the Tips dialog's ownership.

#include "tests/shell/shell_test_support.h"

#include "controls/xcmd_btn.h"
#include "controls/resource_ids.h"
#include "run/run_host.h"
#include "shell/app_paths.h"
#include "shell/common_commands.h"
#include "shell/main_frame.h"
#include "shell/page_layout.h"
#include "shell/select_page.h"
#include "shell/tips_dlg.h"

#include <QPointer>
#include <QTest>

namespace {

// Runs the real main frame over small scripted pages and checks what it does on closing, switching
// steps, a failed page creation, resizing and showing tips. Each test registers page factories by
// step command, then creates the frame, which opens the select step at once, so registration has
// to come first. Switches then start from a click or a sent command, and the frame swaps its
// current page while the old page's handler may still be on the stack. The page registry and the
// page's static flag outlive a single page, so they are reset between uses.
constexpr int kForwardButton = 4242;

// A page with one button that sends `next` to the frame from its own click handler, or that asks for
// `duringCreate` while it is being created.
class StepPage : public CWizardPage {
public:
    // A `duringCreate` of 0 means that no command is sent during creation; `fails` makes create()
    // report failure after the button has been built.
    StepPage(CMainFrame& frame, int controlId, int next, int duringCreate = 0, bool fails = false)
        : CWizardPage(frame, controlId), m_next(next), m_duringCreate(duringCreate), m_fails(fails)
    {
    }

    // The command goes out while the frame is still inside this page's creation, so the switch is
    // nested in another one. `m_fails` is read after that call, which means the page has to
    // survive being replaced here.
    bool create() override
    {
        auto* button = new CXCmdBtn(kForwardButton, QRect(300, 300, 104, 26), this);
        button->setObjectName(QStringLiteral("forward"));
        button->m_nImageNormal = button->m_nImageHover = button->m_nImagePressed = ResourceId::kPngButtonNormal;
        button->m_bResetViaParent = true;
        if (m_duringCreate)
            frame().sendCommand(m_duringCreate);
        return !m_fails;
    }
    void refreshTexts() override {}

protected:
    // Runs inside the button's click, so sendCommand() replaces this page while its own code is
    // still executing. Reading retired() and isHidden() afterwards works because the frame defers
    // the delete.
    void onPageCommand(int commandId) override
    {
        if (commandId != kForwardButton)
            return;
        frame().sendCommand(m_next);
        // Still a valid object after the switch, only retired: the frame frees it later.
        s_retiredAfterSend = retired() && isHidden();
    }

public:
    // Decides whether the frame may close; a test flips `workerBusy` directly instead of starting
    // a thread.
    bool workerRunning() const override { return workerBusy; }
    bool workerBusy = false;
    // Static because the page that writes it is freed soon after, while the test reads the result
    // later.
    static inline bool s_retiredAfterSend = false;
    QString headerText() const override { return QStringLiteral("step %1").arg(controlId()); }

private:
    int m_next;
    int m_duringCreate;
    bool m_fails;
};

// Clears the registry on entry and exit so that no factory leaks into the next test. Declared
// ahead of the frame, it is destroyed after it.
struct Registry {
    Registry() { clearPageRegistry(); }
    ~Registry() { clearPageRegistry(); }
};

// QVERIFY returns from this helper alone: a missing button marks the test as failed, but the
// caller carries on. The button is not touched after the click, since its page has been replaced
// by then.
void clickForward(CMainFrame& frame)
{
    auto* button = frame.currentPage()->findChild<CXCmdBtn*>(QStringLiteral("forward"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
}

} // namespace

class MainFrameTest : public QObject {
    Q_OBJECT
private slots:
    void closeIsRefusedWhileARunIsActive();
    void pageReplacedFromItsOwnClickIsGoneSafely();
    void stepRequestedDuringCreationWins();
    void pageWhoseCreationFailsStaysHidden();
    void frameKeepsItsSizeAndStyle();
    void tipsDialogIsOwnedByTheFrame();
    void tipsDialogClosesItselfAfterFiveSeconds();
};

void MainFrameTest::closeIsRefusedWhileARunIsActive()
{
    TestProgram program;
    ScriptedWizardDialogs dialogs;
    Registry registry;
    registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new StepPage(frame, kPageIdSelect, 0); });
    CMainFrame frame;
    QVERIFY(frame.create());
    frame.show();
    // The page whose worker runs (the repair or the save page) says so.
    auto* page = static_cast<StepPage*>(frame.currentPage());
    page->workerBusy = true;
    QVERIFY(!frame.close());
    QVERIFY(frame.isVisible());
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0].text, QStringLiteral("IDS_WORD17"));
    QCOMPARE(dialogs.messages[0].title, QStringLiteral("IDS_INFORMATION"));
    QCOMPARE(dialogs.messages[0].icon, MessageIcon::Information);
    QVERIFY(dialogs.messages[0].owned);
    QVERIFY(frame.currentPage());

    page->workerBusy = false;
    // With the worker idle the close goes through without another message, so the count stays at
    // 1.
    QVERIFY(frame.close());
    QCOMPARE(dialogs.messages.size(), 1);
}

void MainFrameTest::pageReplacedFromItsOwnClickIsGoneSafely()
{
    TestProgram program;
    ScriptedWizardDialogs dialogs;
    Registry registry;
    registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new StepPage(frame, kPageIdSelect, kCommandRepairStep); });
    registerPage(kCommandRepairStep, [](CMainFrame& frame) { return new StepPage(frame, kPageIdRepair, kCommandPreviewStep); });
    registerPage(kCommandPreviewStep, [](CMainFrame& frame) { return new StepPage(frame, kPageIdPreview, kCommandSaveStep); });
    registerPage(kCommandSaveStep, [](CMainFrame& frame) { return new StepPage(frame, kPageIdSave, kCommandSelectStep); });
    CMainFrame frame;
    QVERIFY(frame.create());
    frame.show();
    // The frame starts on the select page, so the first click leads to repair. Twelve rounds make
    // three full circles; round 5, for example, expects order[1], the preview page.
    const int order[] = {kPageIdRepair, kPageIdPreview, kPageIdSave, kPageIdSelect};
    for (int round = 0; round < 12; ++round) {
        QPointer<CWizardPage> old = frame.currentPage();
        // Reset before the click, or a true left by the previous round would hide a handler that
        // never ran.
        StepPage::s_retiredAfterSend = false;
        clickForward(frame);
        QVERIFY(StepPage::s_retiredAfterSend);
        // The new page is there when the click returns; the old one is inert at once and freed by
        // the event loop.
        QVERIFY(frame.currentPage() != old.data());
        QCOMPARE(frame.currentPage()->controlId(), order[round % 4]);
        QVERIFY(frame.currentPage()->isVisible());
        // The click may already have let the event loop free the old page, so a null pointer
        // passes too.
        QVERIFY(!old || (old->retired() && !old->isVisible()));
        // Has to come before the count below: until it is freed, the retired page is still a child
        // of the frame.
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 5000);
        QCOMPARE(frame.findChildren<CWizardPage*>().size(), 1);
        QCOMPARE(frame.currentPage()->geometry(), QRect(0, 0, 882, 500));
    }
}

void MainFrameTest::stepRequestedDuringCreationWins()
{
    TestProgram program;
    ScriptedWizardDialogs dialogs;
    Registry registry;
    registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new StepPage(frame, kPageIdSelect, kCommandRepairStep); });
    // The repair page's run fails at once and asks for the select page while still being created.
    registerPage(kCommandRepairStep, [](CMainFrame& frame) {
        return new StepPage(frame, kPageIdRepair, 0, kCommandSelectStep);
    });
    CMainFrame frame;
    QVERIFY(frame.create());
    frame.show();
    clickForward(frame);
    // The inner request for select must win: when the outer switch to repair resumes, it must not
    // bring the repair page back.
    QCOMPARE(frame.currentPage()->controlId(), kPageIdSelect);
    QVERIFY(frame.currentPage()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(frame.findChildren<CWizardPage*>().size(), 1, 5000);
}

void MainFrameTest::pageWhoseCreationFailsStaysHidden()
{
    TestProgram program;
    ScriptedWizardDialogs dialogs;
    Registry registry;
    registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new StepPage(frame, kPageIdSelect, kCommandPreviewStep); });
    registerPage(kCommandPreviewStep, [](CMainFrame& frame) { return new StepPage(frame, kPageIdPreview, 0, 0, true); });
    CMainFrame frame;
    QVERIFY(frame.create());
    frame.show();
    clickForward(frame);
    // A page whose create() returned false still becomes the current one; it is just not shown.
    QVERIFY(frame.currentPage());
    QCOMPARE(frame.currentPage()->controlId(), kPageIdPreview);
    QVERIFY(!frame.currentPage()->isVisible());
    // A step without a registered page changes nothing.
    frame.sendCommand(kCommandSaveStep);
    QCOMPARE(frame.currentPage()->controlId(), kPageIdPreview);

    // Without a select page the frame's creation fails.
    clearPageRegistry();
    // A factory is registered here, but its page reports failure. For the first page this makes
    // the frame's own create() fail, unlike the later preview step above.
    registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new StepPage(frame, kPageIdSelect, 0, 0, true); });
    CMainFrame failing;
    QVERIFY(!failing.create());
}

void MainFrameTest::frameKeepsItsSizeAndStyle()
{
    TestProgram program;
    ScriptedWizardDialogs dialogs;
    Registry registry;
    registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new CBaseWndStep(frame); });
    CMainFrame frame;
    QVERIFY(frame.create());
    frame.show();
    frame.resize(300, 200);
    // repaint() paints at once, so the size is checked after a paint as well as after the resize.
    frame.currentPage()->repaint();
    QCOMPARE(frame.size(), QSize(882, 500));
    QVERIFY(!(frame.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(frame.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(frame.property("wizardWindowClass").toString(), QString::fromLatin1(kWizardWindowClass));
}

void MainFrameTest::tipsDialogIsOwnedByTheFrame()
{
    TestProgram program;
    ScriptedWizardDialogs dialogs;
    Registry registry;
    registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new CBaseWndStep(frame); });
    // Set before the dialog opens, as its text decides the height: 80 for these 120 characters, 40
    // for the short tip in the next test.
    currentTip = QString(120, QLatin1Char('t'));
    CMainFrame frame;
    QVERIFY(frame.create());
    frame.move(40, 30);
    frame.show();
    frame.currentPage()->onCommand(kIdTipsButton);
    QPointer<CTipsDlg> first = frame.tipsDialog();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->property("wizardWindowClass"), frame.property("wizardWindowClass"));
    QCOMPARE(first->size(), QSize(503, 80));
    const QRect outer = frame.frameGeometry();
    // QRect::bottom() is y + height - 1, hence the + 1. With an outer frame at y 30 and 500 high,
    // the dialog ends at 495 and, being 80 high, starts at 415.
    QCOMPARE(first->geometry().bottom() + 1, outer.y() + outer.height() - 35);

    // Shown again: the old dialog is replaced.
    frame.currentPage()->onCommand(kIdTipsButton);
    // Checked without waiting: the old dialog is destroyed within the command, whereas a replaced
    // page is freed later.
    QVERIFY(first.isNull());
    QPointer<CTipsDlg> second = frame.tipsDialog();
    QVERIFY(second);

    // Moving the frame takes it away.
    frame.move(frame.pos() + QPoint(25, 15));
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 5000);
    QCOMPARE(frame.tipsDialog(), nullptr);
}

void MainFrameTest::tipsDialogClosesItselfAfterFiveSeconds()
{
    TestProgram program;
    ScriptedWizardDialogs dialogs;
    Registry registry;
    registerPage(kCommandSelectStep, [](CMainFrame& frame) { return new CBaseWndStep(frame); });
    currentTip = QStringLiteral("short tip");
    CMainFrame frame;
    QVERIFY(frame.create());
    frame.show();
    frame.showTips();
    CTipsDlg* tips = frame.tipsDialog();
    QCOMPARE(tips->height(), 40);
    // Stays well below the five seconds so that a slow machine does not fail the next check; the
    // wait after it accepts a close up to about 8.5 seconds after opening.
    QTest::qWait(3500);
    QVERIFY(tips->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!tips->isVisible(), 5000);

    // Its close button closes it at once.
    frame.showTips();
    // Fetched again because showing the tips replaces the dialog.
    tips = frame.tipsDialog();
    auto* close = tips->findChild<CXCmdBtn*>(QStringLiteral("tipsClose"));
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    QTRY_VERIFY_WITH_TIMEOUT(!tips->isVisible(), 2000);
}

ZOLVEX_SHELL_SUITE(MainFrameTest);
#include "main_frame_test.moc"
