#include "scan/repair_run.h"

#include "run/cancel_question.h"
#include "scan/entry_table.h"
#include "scan/parts_folder.h"
#include "run/run_context.h"
#include "run/run_state.h"
#include "scan/single_scan.h"
#include "scan/split_scan.h"
#include "scan/zip_evidence.h"

#include <string>
#include <system_error>
#include <thread>

namespace {

// Worker ids start at 1: 0 in RunState.repairWorker means no worker.
std::atomic<std::uint64_t> lastRepairWorkerId{0};

// The size pre-pass of a folder of parts: every file counts, part or not, because the split scan's
// progress divides by the folder's total.
bool addUpPartsFolder(RunContext& context)
{
    std::uint64_t total = 0;
    std::string failedPath;
    if (addUpFolderFiles(runState.sourcePath, total, failedPath)) {
        runState.totalPartsSize.store(total, std::memory_order_relaxed);
        return true;
    }
    return failRun(context, runState.repairPercent, "IDS_FAILEDFILE");
}

} // namespace

RepairRunPtr startRepairRun(RunHost& host, RepairStage afterScan)
{
    recoveredEntries.clear();
    runState.processedBytes.store(0, std::memory_order_relaxed);
    runState.repairPercent.store(0, std::memory_order_relaxed);

    auto run = std::make_shared<RepairRun>(host, lastRepairWorkerId.fetch_add(1) + 1, std::move(afterScan));
    runState.repairWorker.store(run->workerId(), std::memory_order_release);
    try {
        // Detached: nobody joins a repair worker. An abandoned one may still be unwinding when the next
        // run starts; it keeps its run (gate included) alive through this reference.
        std::thread([run] { runRepair(*run); }).detach();
    } catch (const std::system_error&) {
        std::uint64_t expected = run->workerId();
        runState.repairWorker.compare_exchange_strong(expected, 0);
        return nullptr;
    }
    return run;
}

void runRepair(RepairRun& run)
{
    RunContext context{run.host(), run.gate()};
    bool completed = false;
    if (!runState.partsFolderMode) {
        runState.splitMode.store(false, std::memory_order_relaxed);
        runState.repairFailed.store(false, std::memory_order_relaxed);
        completed = scanSingleArchive(context);
    } else {
        runState.splitMode.store(true, std::memory_order_relaxed);
        // The repair page resets it too; a run that is not started from a page must not inherit it.
        runState.repairFailed.store(false, std::memory_order_relaxed);
        completed = addUpPartsFolder(context) && scanSplitArchive(context);
    }
    if (completed && run.m_afterScan)
        completed = run.m_afterScan(context);

    // Past this point the run can no longer be abandoned, so everything below may touch shared state.
    // An abandoned run leaves here without a trace; its page has already sent the select step.
    if (!run.gate().beginCompletion()) {
        run.m_end.signal();
        return;
    }
    // A scan that found nothing has nothing to preview or save: it says so, naming the source, and
    // whether the source is no ZIP archive at all (not one local header signature in it).
    if (completed && recoveredEntries.count() == 0) {
        const bool partsFolder = runState.partsFolderMode;
        MessageSpec nothing;
        nothing.textKey = sourceHoldsLocalHeader(runState.sourcePath, partsFolder) ? "IDS_NOTHING_FOUND"
                                                                                   : "IDS_NOT_ZIP";
        nothing.detail = runState.sourcePath;
        run.host().showMessage(nothing);
        completed = false;
    }
    // The completion follows this run's own result, not the shared flag, which a later run resets.
    if (!completed)
        runState.repairFailed.store(true, std::memory_order_relaxed);
    RunCompletion completion = completed ? RunCompletion::Preview : RunCompletion::BackToSelect;
    run.m_completion.store(completion, std::memory_order_release);
    run.host().complete(completion);

    // Only our own registration: a run started after our command was handled has registered its own.
    std::uint64_t expected = run.workerId();
    runState.repairWorker.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    run.gate().finish();
    run.m_end.signal();
}

std::optional<std::uint32_t> onRepairTimer()
{
    return nextShownPercent(runState.repairPercent);
}

void onCancelRepair(RepairRun& run)
{
    RunHost& host = run.host();
    if (!confirmCancel(run.gate(), host))
        return;

    runState.keepRunning.store(false, std::memory_order_relaxed);
    runState.repairPercent.store(100, std::memory_order_relaxed);
    std::uint64_t expected = run.workerId();
    runState.repairWorker.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    // Abandoned before anything else is shown: the worker wakes, sees its gate and returns, so nothing
    // it still holds outlives the page.
    run.gate().abandon();

    MessageSpec stopped;
    stopped.textKey = "IDS_WORD8";
    stopped.textCapacity = 200;
    stopped.owner = MessageOwner::Frame;
    host.showMessage(stopped);
    host.complete(RunCompletion::BackToSelect);
}
