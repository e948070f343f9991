// zolvex-preview-bench: times the wizard's preview of a large archive, offscreen, through the test
// driver that clicks through the real wizard: from the end of the scan to the preview shown, opening a
// folder, sorting its columns, going back, sorting the top level; and the longest time the window did
// not answer (the gap between two ticks of a 5 ms timer on the UI thread).
//
//   zolvex-preview-bench ARCHIVE [FOLDER]     (FOLDER: the top-level folder row to open; default the
//                                              first folder after "#Lost Files")
//
// Prints key=value lines, times in milliseconds. Exit 1 when the wizard does not reach the preview.

#include "controls/xlist_ctrl.h"
#include "scan/repair_session.h"
#include "shell/main_frame.h"
#include "shell/main_frame.h"
#include "shell/preview_page.h"
#include "tests/shell/wizard_driver.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The longest stretch in which the UI thread's event loop did not run a timer of 5 ms.
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
        m_last = Clock::now();
        m_timer.start();
    }
    // The longest gap since the last call, in milliseconds.
    double takeLongestGap()
    {
        beat();
        double longest = m_longest;
        m_longest = 0;
        return longest;
    }

private:
    void beat()
    {
        const Clock::time_point now = Clock::now();
        m_longest = std::max(m_longest, msBetween(m_last, now));
        m_last = now;
    }
    QTimer m_timer;
    Clock::time_point m_last;
    double m_longest = 0;
};

// Lets the list paint what a step changed, as the event loop would right after it.
void settle(CXListCtrl* list)
{
    QCoreApplication::processEvents();
    list->viewport()->repaint();
}

void clickHeading(CXListCtrl* list, int column)
{
    QHeaderView* header = list->header();
    const QPoint heading(header->sectionViewportPosition(column) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, heading);
}

template <typename Step>
void timeStep(const char* name, CXListCtrl* list, Heartbeat& heartbeat, Step step)
{
    const Clock::time_point start = Clock::now();
    const bool done = step();
    settle(list);
    std::printf("%s_ms=%.1f%s\n", name, msBetween(start, Clock::now()), done ? "" : " (step failed)");
    std::printf("%s_rows=%d\n", name, list->rowCount());
    heartbeat.takeLongestGap();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zolvex-preview-bench ARCHIVE [FOLDER]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Absolute: the driver works in a program folder of its own.
    const QString archive = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();

    WizardDriver wizard;
    if (!wizard.start())
        return 1;
    Heartbeat heartbeat;

    // The scan ends when its session's percent reaches 100 (the inputs have no central directory, so
    // the walk reaches the end of the file); a watcher thread notes the moment. The session exists once
    // Repair has made the repair page, which the click returns after.
    std::atomic<bool> watching{true};
    std::atomic<Clock::rep> scanEnd{0};
    const Clock::time_point repairClicked = Clock::now();
    if (!wizard.chooseArchiveAndRepair(archive, false))
        return 1;
    std::shared_ptr<RepairSession> session = wizard.frame().repairSession();
    if (!session)
        return 1;
    std::thread watcher([&watching, &scanEnd, session] {
        while (watching.load() && session->repairPercent.load() < 100)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        scanEnd.store(Clock::now().time_since_epoch().count());
    });
    while (wizard.pageId() != kPageIdPreview) {
        if (msBetween(repairClicked, Clock::now()) > 600000 || wizard.pageId() == kPageIdSelect) {
            watching = false;
            watcher.join();
            std::fprintf(stderr, "the preview was not reached: %s\n", qPrintable(wizard.messageKeys().join(u' ')));
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const Clock::time_point previewCreated = Clock::now();
    CXListCtrl* list = wizard.pageAs<CPreviewPage>()->list();
    settle(list);
    wizard.page()->repaint();
    const Clock::time_point previewPainted = Clock::now();
    watching = false;
    watcher.join();
    const Clock::time_point scanEnded{Clock::duration(scanEnd.load())};
    std::printf("scan_ms=%.1f\n", msBetween(repairClicked, scanEnded));
    std::printf("scan_end_to_preview_ms=%.1f\n", msBetween(scanEnded, previewPainted));
    std::printf("preview_created_after_scan_ms=%.1f\n", msBetween(scanEnded, previewCreated));
    std::printf("top_rows=%d\n", list->rowCount());
    std::printf("longest_ui_gap_until_preview_ms=%.1f\n", heartbeat.takeLongestGap());

    QString folder = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (int row = 0; folder.isEmpty() && row < list->rowCount(); ++row) {
        if (list->rowText(row, 1).isEmpty() && list->rowText(row, 0) != QLatin1String("#Lost Files"))
            folder = list->rowText(row, 0);
    }
    std::printf("folder=%s\n", qPrintable(folder));
    timeStep("open_folder", list, heartbeat, [&] { return doubleClickListRow(list, folder); });
    timeStep("sort_size_ascending", list, heartbeat, [&] { clickHeading(list, 1); return true; });
    timeStep("sort_size_descending", list, heartbeat, [&] { clickHeading(list, 1); return true; });
    timeStep("sort_name_ascending", list, heartbeat, [&] { clickHeading(list, 0); return true; });
    timeStep("sort_name_descending", list, heartbeat, [&] { clickHeading(list, 0); return true; });
    timeStep("go_back", list, heartbeat, [&] { return doubleClickListRow(list, QStringLiteral("..")); });
    timeStep("sort_top_by_size", list, heartbeat, [&] { clickHeading(list, 1); return true; });
    timeStep("sort_top_by_name", list, heartbeat, [&] { clickHeading(list, 0); return true; });
    return 0;
}
