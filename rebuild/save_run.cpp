#include "rebuild/save_run.h"

#include "platform/detached_thread.h"
#include "platform/disk_space.h"
#include "platform/file.h"
#include "platform/shell_open.h"
#include "rebuild/central_record.h"
#include "rebuild/output_name.h"
#include "rebuild/save_summary.h"
#include "rebuild/single_rebuild.h"
#include "rebuild/split_rebuild.h"
#include "salvage/salvage_plan.h"
#include "run/cancel_question.h"
#include "run/run_context.h"
#include "scan/zip_format.h"

#include <thread>

namespace {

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

std::uint64_t requiredSaveBytes(const RepairSession& session)
{
    const WrittenRecords& records = session.records;
    // A central record repeats the local header's name and, for a small archive, its extra field; in
    // the large form the extra field is replaced by an NTFS block and at most a ZIP64 block of three
    // values. Either way it holds no more than the fixed part, the name, the local extra and both blocks.
    constexpr std::uint64_t kLargeFormExtra = kExtraBlockHeaderSize + kNtfsDataSize + kExtraBlockHeaderSize + 3 * 8;
    const std::uint64_t central = records.count * (kCentralHeaderSize + kLargeFormExtra) + records.nameAndExtraBytes;
    const std::uint64_t endRecords = kZip64EndRecordSize + kZip64LocatorSize + kEndRecordSize;
    std::uint64_t salvaged = 0;
    if (session.salvage && session.salvage->current(session.entries)) {
        // Salvaged pieces are deflated afresh: at most their own bytes plus deflate's stored-block
        // overhead (5 bytes per 16 KiB block, a hundredth is ample), each with a local record and a
        // central record of its own (twice, as above).
        for (const SalvageItem& item : session.salvage->items) {
            if (!item.replacesRecord())
                continue;
            for (std::size_t index = 0; index < item.salvage.pieces.size(); ++index) {
                const std::uint64_t size = item.salvage.pieces[index].size;
                const std::uint64_t name = item.storedName(index).size();
                salvaged += size + size / 100 + 64 + kLocalHeaderSize + kZip64DataDescriptorSize + name
                    + 2 * (kCentralHeaderSize + kLargeFormExtra + name);
            }
        }
    }
    // A record whose descriptor the writer adds (a streamed entry the source left without one) grows by
    // at most a ZIP64 descriptor.
    const std::uint64_t descriptors = records.count * kZip64DataDescriptorSize;
    return records.bytes + descriptors + 2 * central + endRecords + salvaged + kSaveSpaceMargin;
}

SaveRunPtr startSaveRun(RunHost& host, SavePageView& view, std::shared_ptr<const RepairSession> session,
    SaveRunOptions options)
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
    // The bytes the save writes, not the entries' uncompressed sizes: the data is copied as it is, so a
    // small archive of highly compressed files fits where its contents would not. A file system that
    // cannot tell its free space is not refused here; the checked writes report a full disk.
    if (std::optional<std::uint64_t> freeBytes = options.freeBytes(destination)) {
        if (requiredSaveBytes(*session) > *freeBytes) {
            refuse(host, view, "IDS_LOWDIKSPACE", 1000);
            return nullptr;
        }
    }

    auto job = std::make_shared<SaveJob>(session, destination);
    std::string base
        = repairedArchiveBase(session->sourcePath, session->partsFolderMode, session->lastPartName, session->zxPartNaming);
    job->outputPath = firstFreeOutputPath(destination, base);

    view.startProgressTimer();
    view.enterSavingState();
    auto run = std::make_shared<SaveRun>(host, std::move(job), std::move(options));
    // Detached like the repair worker; whoever must outlive it waits for its end (SaveRun).
    if (!startDetachedThread([run] { runSave(*run); }))
        return nullptr;
    view.showSavingCaption();
    view.showProgressControls();
    return run;
}

void runSave(SaveRun& run)
{
    SaveJob& job = run.job();
    RunContext context = saveContext(run.host(), job);
    bool written = job.repair->partsFolderMode ? rebuildSplitArchive(context, job) : rebuildSingleArchive(context, job);
    // A save is never abandoned: this only holds the end back while a Cancel question is open, so that
    // the answer decides, and no command or message reaches the page meanwhile.
    run.gate().beginCompletion();
    bool aborted = job.saveAborted.load(std::memory_order_relaxed);
    // A failed writer has already deleted what it created (its OutputFiles discard): the files of this
    // run only, never a file that took the chosen name after the writer gave up. An archive finished
    // just as the user confirmed the stop goes too: the user was told the save was aborted.
    if (written && aborted)
        removeFile(job.outputPath);

    job.savePercent.store(100, std::memory_order_relaxed);
    run.m_registered.store(false, std::memory_order_release);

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
    SavedArchive saved{job.outputPath, job.entriesWritten.load(std::memory_order_relaxed)};
    run.host().showMessage(savedArchiveMessage(run.host(), saved));
    if (!run.m_options.showSavedArchive(saved.path))
        run.host().showMessage(archiveNotShownMessage(saved));
    run.host().complete(RunCompletion::BackToSelect);
    run.gate().finish();
    run.m_end.signal();
}

void abortSaveRun(SaveRun& run)
{
    if (!run.workerRegistered())
        return;
    RunHost& host = run.host();
    if (!confirmCancel(run.gate(), host))
        return;
    SaveJob& job = run.job();
    job.saveAborted.store(true, std::memory_order_relaxed);
    job.keepRunning.store(false, std::memory_order_relaxed);
    job.savePercent.store(100, std::memory_order_relaxed);
    MessageSpec aborted;
    aborted.textKey = "IDS_SAVE_ABORTED";
    aborted.textCapacity = 200;
    aborted.owner = MessageOwner::Frame;
    host.showMessage(aborted);
    // Released only after the message: the worker's command would otherwise reach the frame while the
    // message is still open.
    run.gate().resume();
}

std::optional<std::uint32_t> showSaveProgress(SaveRun& run)
{
    return run.m_shown.next(run.job().savePercent);
}
