#pragma once
// The window a repair or save worker reports to, for the repair and save pages: every call of the
// worker runs on the UI thread through a blocking queued call, so the worker waits as it would for a
// synchronous window message while the UI thread never waits for it. Calls from the UI thread itself
// (the Cancel handlers) run directly. The page detaches itself when it goes; calls after that do
// nothing, which only an abandoned worker could still make. The host itself stays until the worker
// has ended, so that no worker ever calls into freed memory. Also the pieces both pages share: the
// progress bar they place on the frame, their messages and the timer's period.

#include "run/run_host.h"

#include <QObject>

#include <cstdint>
#include <functional>

class LanguageCatalog;
class QProgressBar;
class QWidget;

// What the page does for its worker, on the UI thread.
class CRunHostPage {
public:
    virtual void stopRunAnimation() = 0;
    virtual void playRunAnimation() = 0;
    // Shows the message owned by the page (or by the frame, as `message.owner` says) until it is closed.
    virtual MessageAnswer showRunMessage(const MessageSpec& message) = 0;
    // Sends the step command to the frame; the page is gone when this returns.
    virtual void sendRunCommand(int command) = 0;

protected:
    ~CRunHostPage() = default;
};

class CPageRunHost : public QObject, public RunHost {
    Q_OBJECT
public:
    // Lives on the UI thread, without a parent: the page hands it over to deleteWhenEnded when it goes.
    // `catalog` outlives every worker.
    CPageRunHost(CRunHostPage& page, const LanguageCatalog& catalog);
    ~CPageRunHost() override;

    // UI thread, from the page's retirement or destruction: the worker no longer reaches the page.
    void detachPage();
    // UI thread, from the page's destruction: detaches the page and deletes this host once
    // `workerEnded` says the worker has returned (checked now, then every 50 ms on the UI thread).
    void deleteWhenEnded(std::function<bool()> workerEnded);

    // Work for the page a step command brings, run on the worker thread before the command goes to the
    // UI thread, so that the UI thread only takes its result: `prepare` returns what the UI thread then
    // runs just before the command (nothing when the page is gone by then). UI thread, before the worker
    // starts.
    using CommandPreparation = std::function<std::function<void()>(int command)>;
    void setCommandPreparation(CommandPreparation prepare) { m_prepare = std::move(prepare); }

    void stopAnimation() override;
    void playAnimation() override;
    MessageAnswer showMessage(const MessageSpec& message) override;
    void complete(RunCompletion completion) override;
    // Read directly on the calling thread: the language catalog may be read from any thread.
    std::string text(std::string_view key, std::size_t capacity) override;

private:
    template <typename Call>
    void runOnUiThread(Call&& call);

    CRunHostPage* m_page;  // UI thread only
    CommandPreparation m_prepare;  // set before the worker starts, then only read
    const LanguageCatalog& m_catalog;
};

// What the repair and save pages share besides the host.

inline constexpr int kProgressTimerMs = 50;

// Control ids of the repair and save pages.
namespace RunPageId {
inline constexpr int kBack = 120;
inline constexpr int kProgressBar = 370;
inline constexpr int kCancel = 371;
inline constexpr int kAnimation = 379;
} // namespace RunPageId

// The smooth 0..100 bar at (110,310)-(648,340), a child of `frame` (the page covers the frame's client
// area at (0,0), so the rectangle reads the same for both), above the page.
QProgressBar* createRunProgressBar(QWidget* frame);

// Sets the bar to a run's percent; values above 100 fill it.
void setRunProgress(QProgressBar* bar, std::uint32_t percent);

// Shows a run's message with its texts read now, the detail line (if any) under the text, owned by
// `page` or, as the message asks, by `frame`.
MessageAnswer showRunMessageFor(QWidget* page, QWidget* frame, const MessageSpec& message);
