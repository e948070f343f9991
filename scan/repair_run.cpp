#include "scan/repair_run.h"

#include "platform/detached_thread.h"
#include "run/cancel_question.h"
#include "run/run_context.h"
#include "scan/parts_folder.h"
#include "scan/single_scan.h"
#include "scan/split_scan.h"
#include "scan/zip_evidence.h"

#include <string>

namespace {

// The size pre-pass of a folder of parts: every file counts, part or not, because the split scan's
// progress divides by the folder's total.
bool addUpPartsFolder(RunContext& context, RepairSession& session)
{
    std::uint64_t total = 0;
    Failure failure;
    if (addUpFolderFiles(session.sourcePath, total, failure)) {
        session.totalPartsSize.store(total, std::memory_order_relaxed);
        return true;
    }
    return failRun(context, std::move(failure));
}

} // namespace

RepairRunPtr startRepairRun(RunHost& host, RepairSessionPtr session, RepairStage afterScan)
{
    auto run = std::make_shared<RepairRun>(host, std::move(session), std::move(afterScan));
    // Detached: nobody joins a repair worker. An abandoned one may still be unwinding when the next run
    // starts; it keeps its run (session and gate included) alive through this reference.
    if (!startDetachedThread([run] { runRepair(*run); }))
        return nullptr;
    return run;
}

void runRepair(RepairRun& run)
{
    RepairSession& session = run.session();
    RunContext context = repairContext(run.host(), session);
    bool completed = false;
    if (!session.partsFolderMode)
        completed = scanSingleArchive(context, session);
    else
        completed = addUpPartsFolder(context, session) && scanSplitArchive(context, session);
    if (completed && run.m_afterScan)
        completed = run.m_afterScan(context, session);

    // Past this point the run can no longer be abandoned, so everything below may touch the session.
    // An abandoned run leaves here without a trace; its page has already gone back to the select step.
    if (!run.gate().beginCompletion()) {
        run.m_end.signal();
        return;
    }
    // A scan that found nothing has nothing to preview or save: it says so, naming the source, and
    // whether the source is no ZIP archive at all (not one local header signature in it).
    if (completed && session.entries.count() == 0 && session.stageEntryCount == 0) {
        session.failure = Failure(sourceHoldsLocalHeader(session.sourcePath, session.partsFolderMode)
                ? "IDS_NOTHING_FOUND"
                : "IDS_NOT_ZIP",
            0, session.sourcePath);
        run.host().showMessage(failureMessage(session.failure));
        completed = false;
    }
    if (!completed)
        session.repairFailed.store(true, std::memory_order_relaxed);
    RunCompletion completion = completed ? RunCompletion::Preview : RunCompletion::BackToSelect;
    run.m_completion.store(completion, std::memory_order_release);
    run.host().complete(completion);

    run.m_registered.store(false, std::memory_order_release);
    run.gate().finish();
    run.m_end.signal();
}

std::optional<std::uint32_t> onRepairTimer(RepairRun& run)
{
    return run.m_shown.next(run.session().repairPercent, run.session().progressRound.load(std::memory_order_relaxed));
}

void onCancelRepair(RepairRun& run)
{
    RunHost& host = run.host();
    if (!confirmCancel(run.gate(), host))
        return;

    run.session().keepRunning.store(false, std::memory_order_relaxed);
    run.session().repairPercent.store(100, std::memory_order_relaxed);
    run.m_registered.store(false, std::memory_order_release);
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
