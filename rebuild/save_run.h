#pragma once
// The save run: everything between Save and the return to the select step. Checks the destination,
// names the repaired archive, starts the save worker (single or split writer), pauses it while the
// Cancel question is open, and ends with the completion message and the destination folder opened, or
// after a failure or an abort with nothing of the run left on disk. The page (the wizard's save page,
// the console of zolvex-cli) owns its controls and its 50 ms timer and binds through SavePageView and
// showSaveProgress.

#include "scan/entry_table.h"
#include "run/run_host.h"
#include "run/run_gate.h"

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

// One save run, shared by the page (UI thread) and its worker.
class SaveRun {
public:
    SaveRun(RunHost& host, std::uint64_t workerId, std::string destination, SaveRunOptions options)
        : m_host(host), m_workerId(workerId), m_destination(std::move(destination)), m_options(std::move(options))
    {
    }

    RunHost& host() { return m_host; }
    RunGate& gate() { return m_gate; }
    // The id the run registered in RunState.saveWorker.
    std::uint64_t workerId() const { return m_workerId; }
    // Running until the worker has decided; then how the run ended.
    SaveOutcome outcome() const { return m_outcome.load(std::memory_order_acquire); }
    // Waits until the worker has returned. False when the timeout passed first.
    bool waitUntilEnded(std::chrono::milliseconds timeout) const { return m_end.wait(timeout); }
    bool ended() const { return m_end.signalled(); }

private:
    friend void runSave(SaveRun& run);

    RunHost& m_host;
    RunGate m_gate;
    const std::uint64_t m_workerId;
    const std::string m_destination;   // the destination box's text when Save was pressed
    const SaveRunOptions m_options;
    std::atomic<SaveOutcome> m_outcome{SaveOutcome::Running};
    WorkerEnd m_end;
};

using SaveRunPtr = std::shared_ptr<SaveRun>;

// The total that the free-space check compares: each entry's uncompressed size in whole kilobytes
// (rounded down), summed as single precision, for the current table only.
float requiredKilobytesFor(const RecoveredEntryTable& table);

// UI thread, the save page's Save (command 373). Refuses, with the destination box emptied and nothing
// started, when the destination box is empty ("IDS_WORD6") or when RunState.requiredKilobytes exceeds
// the free kilobytes of RunState.destinationFolder's file system ("IDS_LOWDIKSPACE"; equal passes).
// Otherwise sets savePercent to 0, names RunState.outputPath ("_fixed", then "_fixed1", ...: the first
// name under which nothing exists), switches the page into its saving state and starts the worker,
// registered in RunState.saveWorker. Returns the run, or nullptr after a refusal (or when no thread
// could be started). The host serves the
// worker and the UI thread and must outlive the worker's use of it (its last command).
SaveRunPtr startSaveRun(RunHost& host, SavePageView& view, SaveRunOptions options = {});

// The worker's body (startSaveRun runs it on the new thread). Runs the writer chosen by splitMode. After
// a failure or an abort nothing of the run is left on disk (the writer deletes what it created; an
// output finished just as the abort was confirmed is deleted here) and the run completes BackToSelect with
// no further message. After success: "IDS_SAVE_COMPLETED" naming the archive and what it holds
// (savedArchiveMessage), then the archive is shown in a file manager (or "IDS_NO_FILE_MANAGER" says
// where it is), then
// BackToSelect. Either way savePercent becomes 100, saveWorker is cleared and keepRunning false
// before the messages and the command.
void runSave(SaveRun& run);

// UI thread, the save page's Cancel (command 371). Nothing when no save worker runs or the run is
// completing. Otherwise pauses the worker at its next stop test, stops the animation and asks
// "IDS_WORD16" / "IDS_CONFIRM" (Yes, No). Yes: saveAborted set, savePercent 100, "IDS_SAVE_ABORTED"
// shown by the frame, then the worker goes on to its next stop test, which ends the writer. No: the
// animation plays again and the worker goes on.
void abortSaveRun(SaveRun& run);

// UI thread, on each tick of the page's timer: the position for the progress bar, or nothing when the
// bar stays (savePercent below the last position shown). Values above 100 are handed on unchanged.
std::optional<std::uint32_t> showSaveProgress();
