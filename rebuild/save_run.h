#pragma once
// The save run: everything between Save and the return to the select step. Checks the destination,
// names the repaired archive, starts the save worker (single or split writer), pauses it while the
// Cancel question is open, and ends with the completion message and the destination folder opened, or
// after a failure or an abort with nothing of the run left on disk. The page (the wizard's save page,
// the console of zolvex-cli) owns its controls and its 50 ms timer and binds through SavePageView and
// showSaveProgress.

#include "rebuild/save_job.h"
#include "run/run_gate.h"
#include "run/run_host.h"
#include "run/shown_percent.h"
#include "scan/entry_table.h"
#include "scan/repair_session.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What startSaveRun asks of the page, on the UI thread.
class SavePageView {
public:
    virtual ~SavePageView() = default;
    // The destination box's text (the folder chosen with Browse, or empty).
    virtual std::string destinationText() = 0;
    // Empties the destination box after a refusal, so the user chooses the destination again.
    virtual void clearDestination() = 0;
    // Starts the page's 50 ms timer, whose ticks call showSaveProgress.
    virtual void startProgressTimer() = 0;
    // The page shows that a save runs: the choice of destination is gone and the way back is closed.
    virtual void enterSavingState() = 0;
    // The page caption becomes "IDS_SAVEFILE" (capacity 1000), repainted where the page draws it.
    virtual void showSavingCaption() = 0;
    // Shows the animation, Cancel and the progress bar.
    virtual void showProgressControls() = 0;
};

// What the run takes from the platform; an empty function means the platform's own. Tests replace them,
// zolvex-cli opens no file browser.
struct SaveRunOptions {
    // Total free bytes of the file system holding a folder (freeDiskBytes); nothing when the system
    // cannot tell: the free-space check is then skipped and the writer's checked writes report a full
    // disk.
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeBytes;
    // Shows the repaired archive (its full path) in the desktop's file manager after a successful save,
    // on the save worker; false when no file manager could be started (the run then says where the
    // archive is). The default opens its folder (shellExplore).
    std::function<bool(const std::string& archivePath)> showSavedArchive;
    // The pause between the end of the writer and the completion message, so that the progress bar can
    // show the full bar first.
    std::chrono::milliseconds completionPause{500};
};

enum class SaveOutcome { Running, Written, Failed, Aborted };

// One save run, shared by the page (UI thread) and its worker; it owns its job.
class SaveRun {
public:
    SaveRun(RunHost& host, SaveJobPtr job, SaveRunOptions options)
        : m_host(host), m_job(std::move(job)), m_options(std::move(options))
    {
    }

    RunHost& host() { return m_host; }
    SaveJob& job() { return *m_job; }
    const SaveJob& job() const { return *m_job; }
    RunGate& gate() { return m_job->gate; }
    // Whether the worker is still registered: from the start until its end (before its messages and its
    // completion). The frame refuses to close meanwhile, and Cancel does nothing afterwards.
    bool workerRegistered() const { return m_registered.load(std::memory_order_acquire); }
    // Running until the worker has decided; then how the run ended.
    SaveOutcome outcome() const { return m_outcome.load(std::memory_order_acquire); }
    // Waits until the worker has returned. False when the timeout passed first.
    bool waitUntilEnded(std::chrono::milliseconds timeout) const { return m_end.wait(timeout); }
    bool ended() const { return m_end.signalled(); }

private:
    friend void runSave(SaveRun& run);
    friend std::optional<std::uint32_t> showSaveProgress(SaveRun& run);

    RunHost& m_host;
    const SaveJobPtr m_job;
    const SaveRunOptions m_options;
    std::atomic<bool> m_registered{true};
    std::atomic<SaveOutcome> m_outcome{SaveOutcome::Running};
    ShownPercent m_shown;  // UI thread only
    WorkerEnd m_end;
};

using SaveRunPtr = std::shared_ptr<SaveRun>;

// The total the preview shows: each entry's uncompressed size in whole kilobytes (rounded down),
// summed as single precision, for the current table only.
float requiredKilobytesFor(const RecoveredEntryTable& table);

// The bytes a save of `session` needs on the destination's volume: the local records as they will be
// copied, their central records twice (the temporary file and the archive hold them at the same
// moment), the end records and kSaveSpaceMargin. What the free-space check compares.
std::uint64_t requiredSaveBytes(const RepairSession& session);

// Room for what the byte count leaves out: each of the two files rounded up to whole allocation units
// (up to 64 KiB on the exFAT sticks users carry archives on) and the file system's own records of
// them. A quarter of a MiB: four times the largest rounding, still nothing beside a real shortage.
inline constexpr std::uint64_t kSaveSpaceMargin = 256 * 1024;

// UI thread, the save page's Save (command 373), for the repair `session` (finished, its completion
// handled). Refuses, with the destination box emptied and nothing started, when the destination box is
// empty ("IDS_WORD6") or when requiredSaveBytes exceeds the free bytes of the destination's file
// system ("IDS_LOWDIKSPACE"; equal passes). Otherwise makes the job for the
// destination, names its outputPath ("_fixed", then "_fixed1", ...: the first name under which nothing
// exists), switches the page into its saving state and starts the worker. Returns the run, or nullptr
// after a refusal (or when no thread could be started). The host serves the worker and the UI thread
// and must outlive the worker's use of it (its completion).
SaveRunPtr startSaveRun(RunHost& host, SavePageView& view, std::shared_ptr<const RepairSession> session,
    SaveRunOptions options = {});

// The worker's body (startSaveRun runs it on the new thread). Runs the writer the repair's mode chooses
// (single archive or folder of parts). After
// a failure or an abort nothing of the run is left on disk (the writer deletes what it created; an
// output finished just as the abort was confirmed is deleted here) and the run completes BackToSelect with
// no further message. After success: "IDS_SAVE_COMPLETED" naming the archive and what it holds
// (savedArchiveMessage), then the archive is shown in a file manager (or "IDS_NO_FILE_MANAGER" says
// where it is), then BackToSelect. Either way savePercent becomes 100 and the worker unregisters before
// the messages and the completion.
void runSave(SaveRun& run);

// UI thread, the save page's Cancel (command 371). Nothing when no save worker runs or the run is
// completing. Otherwise pauses the worker at its next stop test, stops the animation and asks
// "IDS_WORD16" / "IDS_CONFIRM" (Yes, No). Yes: saveAborted set (keepRunning cleared), savePercent 100,
// "IDS_SAVE_ABORTED"
// shown by the frame, then the worker goes on to its next stop test, which ends the writer. No: the
// animation plays again and the worker goes on.
void abortSaveRun(SaveRun& run);

// UI thread, on each tick of the page's timer: the position for the progress bar, or nothing when the
// bar stays (savePercent below the last position shown). Values above 100 are handed on unchanged.
std::optional<std::uint32_t> showSaveProgress(SaveRun& run);
