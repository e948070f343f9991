#include "rebuild/save_run.h"

#include "salvage/salvage_plan.h"

#include "platform/disk_space.h"
#include "platform/file.h"
#include "platform/shell_open.h"
#include "rebuild/output_name.h"
#include "rebuild/rebuild_state.h"
#include "rebuild/save_summary.h"
#include "rebuild/single_rebuild.h"
#include "rebuild/split_rebuild.h"
#include "run/cancel_question.h"
#include "run/run_context.h"
#include "run/run_state.h"

#include <system_error>
#include <thread>

namespace {

// Worker ids start at 1: 0 in RunState.saveWorker means no worker.
std::atomic<std::uint64_t> lastSaveWorkerId{0};

// A refusal on the UI thread: the page's message, then the destination box emptied so that the user
// must choose the destination again.
void refuse(RunHost& host, SavePageView& view, std::string_view textKey, std::size_t textCapacity)
{
    MessageSpec message;
    message.textKey = textKey;
    message.textCapacity = textCapacity;
    host.showMessage(message);
    view.clearDestination();
}

void clearOwnRegistration(std::atomic<std::uint64_t>& worker, std::uint64_t id)
{
    worker.compare_exchange_strong(id, 0, std::memory_order_acq_rel);
}

} // namespace

float requiredKilobytesFor(const RecoveredEntryTable& table)
{
    // Summed exactly as an integer and converted once: a running single-precision sum stops growing near
    // 2^24 KB and would understate the space a large archive needs.
    std::uint64_t kilobytes = 0;
    for (std::size_t index = 0; index < table.count(); ++index)
        kilobytes += table.at(index).uncompressedSize / 1024;
    return static_cast<float>(kilobytes);
}

SaveRunPtr startSaveRun(RunHost& host, SavePageView& view, SaveRunOptions options)
{
    if (!options.freeBytes)
        options.freeBytes = [](const std::string& folder) { return freeDiskBytes(folder); };
    if (!options.showSavedArchive)
        options.showSavedArchive = [](const std::string& archive) {
            return shellSucceeded(shellExplore(archive.substr(0, archive.find_last_of('/'))));
        };

    std::string destination = view.destinationText();
    if (destination.empty()) {
        refuse(host, view, "IDS_WORD6", 200);
        return nullptr;
    }
    // Kilobytes in single precision on both sides, as the preview page totals them; a file system that
    // cannot tell its free space is not refused here.
    if (std::optional<std::uint64_t> freeBytes = options.freeBytes(runState.destinationFolder)) {
        float freeKilobytes = static_cast<float>(*freeBytes) * (1.0F / 1024.0F);
        if (runState.requiredKilobytes > freeKilobytes) {
            refuse(host, view, "IDS_LOWDIKSPACE", 1000);
            return nullptr;
        }
    }

    runState.savePercent.store(0, std::memory_order_relaxed);
    // A source restored from a text-mode transfer is read from our temporary copy; the repaired archive
    // is still named after the user's file.
    const bool restored = !salvagePlan.restoredPath.empty() && runState.engineSourcePath == salvagePlan.restoredPath;
    std::string base = repairedArchiveBase(restored ? runState.sourcePath : runState.engineSourcePath, runState.partsFolderMode,
        runState.lastPartName, runState.zxPartNaming);
    runState.outputPath = firstFreeOutputPath(runState.destinationFolder, base);

    view.startProgressTimer();
    view.enterSavingState();
    auto run = std::make_shared<SaveRun>(host, lastSaveWorkerId.fetch_add(1) + 1, destination, std::move(options));
    runState.saveWorker.store(run->workerId(), std::memory_order_release);
    try {
        // Detached like the repair worker; whoever must outlive it waits for its end (SaveRun).
        std::thread([run] { runSave(*run); }).detach();
    } catch (const std::system_error&) {
        clearOwnRegistration(runState.saveWorker, run->workerId());
        return nullptr;
    }
    view.showSavingCaption();
    view.showProgressControls();
    return run;
}

void runSave(SaveRun& run)
{
    RunContext context{run.host(), run.gate()};
    bool written = runState.splitMode.load(std::memory_order_relaxed) ? rebuildSplitArchive(context)
                                                                     : rebuildSingleArchive(context);
    // A save is never abandoned: this only holds the end back while a Cancel question is open, so that
    // the answer decides, and no command or message reaches the page meanwhile.
    run.gate().beginCompletion();
    bool aborted = runState.saveAborted.load(std::memory_order_relaxed);
    // A failed writer has already deleted what it created (its OutputFiles discard): the files of this
    // run only, never a file that took the chosen name after the writer gave up. An archive finished
    // just as the user confirmed the stop goes too: the user was told the save was aborted.
    if (written && aborted)
        removeFile(runState.outputPath);

    runState.savePercent.store(100, std::memory_order_relaxed);
    clearOwnRegistration(runState.saveWorker, run.workerId());
    runState.keepRunning.store(false, std::memory_order_relaxed);

    if (!written || aborted) {
        run.m_outcome.store(aborted ? SaveOutcome::Aborted : SaveOutcome::Failed, std::memory_order_release);
        run.host().complete(RunCompletion::BackToSelect);
        run.gate().finish();
        run.m_end.signal();
        return;
    }

    run.m_outcome.store(SaveOutcome::Written, std::memory_order_release);
    run.host().stopAnimation();
    std::this_thread::sleep_for(run.m_options.completionPause);
    SavedArchive saved{runState.outputPath, rebuildState.entriesWritten.load(std::memory_order_relaxed)};
    run.host().showMessage(savedArchiveMessage(run.host(), saved));
    if (!run.m_options.showSavedArchive(saved.path))
        run.host().showMessage(archiveNotShownMessage(saved));
    run.host().complete(RunCompletion::BackToSelect);
    run.gate().finish();
    run.m_end.signal();
}

void abortSaveRun(SaveRun& run)
{
    if (runState.saveWorker.load(std::memory_order_acquire) != run.workerId())
        return;
    RunHost& host = run.host();
    if (!confirmCancel(run.gate(), host))
        return;
    runState.saveAborted.store(true, std::memory_order_relaxed);
    runState.savePercent.store(100, std::memory_order_relaxed);
    MessageSpec aborted;
    aborted.textKey = "IDS_SAVE_ABORTED";
    aborted.textCapacity = 200;
    aborted.owner = MessageOwner::Frame;
    host.showMessage(aborted);
    // Released only after the message: the worker's command would otherwise reach the frame while the
    // message is still open.
    run.gate().resume();
}

std::optional<std::uint32_t> showSaveProgress()
{
    return nextShownPercent(runState.savePercent);
}
