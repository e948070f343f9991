#pragma once
// One save as a value: the repair it writes from, the destination, the names of the files it creates,
// the counters of the rebuild, the progress, the abort and the failure. Made by startSaveRun, owned by
// its run (the save page, zolvex-cli), given to the writers. Two jobs share nothing.

#include "run/failure.h"
#include "run/run_context.h"
#include "run/run_gate.h"
#include "scan/repair_session.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// 32 MiB: an archive of up to a few hundred thousand entries keeps all of its central records in
// memory; one of millions adds no more than this.
inline constexpr std::uint64_t kCentralRecordsInMemory = 32ULL << 20;

struct SaveJob {
    SaveJob(std::shared_ptr<const RepairSession> repairSession, std::string destination)
        : repair(std::move(repairSession)), destinationFolder(std::move(destination))
    {
    }

    // What the repair found: the source, its mode and naming, and the table. Read-only here.
    const std::shared_ptr<const RepairSession> repair;
    const std::string destinationFolder;

    // Written by the save worker (outputPath chosen on the UI thread before it starts); read by others
    // once it has ended.
    std::string outputPath;            // the repaired archive (the next free "_fixedN" name)
    std::string tempPath;              // the temporary file of central records while it exists
    // Table names of entries the split writer had to leave out because a part no longer held all of
    // their record.
    std::vector<std::string> entriesLeftOut;
    Failure failure;                   // why the save failed, when it did and said so
    // At most this many bytes of central records stay in memory (fewer for a small table); the rest go
    // to the temporary file. Tests lower it to make that file take some.
    std::uint64_t centralRecordsInMemory = kCentralRecordsInMemory;

    // Counters of the rebuild, atomic so that a page or the console may show them while it runs.
    std::atomic<std::uint64_t> entriesWritten{0};      // local records copied so far
    std::atomic<std::uint64_t> parentlessFoldersWritten{0};  // of them folder entries the table does not hold
    std::atomic<std::uint64_t> localSectionSize{0};    // sum of the local record sizes: at the end the
                                                       // offset of the central directory
    std::atomic<std::uint64_t> centralSectionSize{0};  // sum of the central record sizes
    std::atomic<std::uint64_t> outputBytes{0};         // bytes written to the output, for progress

    // Shared by the worker and the page while the save goes on.
    std::atomic<std::uint32_t> savePercent{0};
    std::atomic<bool> keepRunning{true};   // cleared when the user confirms the abort
    std::atomic<bool> saveAborted{false};  // the user confirmed the abort
    RunGate gate;
};

using SaveJobPtr = std::shared_ptr<SaveJob>;

// The context the writers of `job` run in, reporting to `host`.
inline RunContext saveContext(RunHost& host, SaveJob& job)
{
    return RunContext{host, job.gate, job.keepRunning, job.savePercent, job.failure};
}
