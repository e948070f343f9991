#pragma once
// Runs a whole repair of one archive the way the wizard does: the scan, the choice of the output name in
// the destination, then the writer, each with a recording host of its own.

#include "rebuild/output_name.h"
#include "rebuild/save_job.h"
#include "rebuild/single_rebuild.h"
#include "rebuild/split_rebuild.h"
#include "tests/support/engine_runs.h"

// A job writing `session` into `destination`; `outputPath` empty: the first free name.
inline SaveJobPtr saveJobFor(const RepairSessionPtr& session, const std::string& destination, std::string outputPath = {})
{
    auto job = std::make_shared<SaveJob>(session, destination);
    job->outputPath = outputPath.empty()
        ? firstFreeOutputPath(destination, repairedArchiveBase(session->sourcePath, session->partsFolderMode,
                                               session->lastPartName, session->zxPartNaming))
        : outputPath;
    return job;
}

// The writer the session's mode chooses, over `job`, reporting to `host`.
inline bool writeJob(SaveJob& job, RunHost& host)
{
    RunContext run = saveContext(host, job);
    return job.repair->partsFolderMode ? rebuildSplitArchive(run, job) : rebuildSingleArchive(run, job);
}

struct SaveAttempt {
    bool written = false;
    SaveJobPtr job;
    explicit operator bool() const { return written; }
};

// The save half alone, over the table of `session`; `outputPath` empty: the first free name.
inline SaveAttempt saveArchive(const RepairSessionPtr& session, const std::string& destination, RecordingHost& host,
    std::string outputPath = {})
{
    SaveAttempt outcome;
    outcome.job = saveJobFor(session, destination, std::move(outputPath));
    outcome.written = writeJob(*outcome.job, host);
    return outcome;
}

struct RepairOutcome {
    ScanOutcome scan;
    bool written = false;
    std::string outputPath;
    SaveJobPtr job;
    std::unique_ptr<RecordingHost> saveHost = std::make_unique<RecordingHost>();
};

inline RepairOutcome repairArchive(const std::string& source, const std::string& destination)
{
    RepairOutcome outcome;
    outcome.scan = scanArchiveFile(source);
    if (!outcome.scan.completed)
        return outcome;
    SaveAttempt saved = saveArchive(outcome.scan.session, destination, *outcome.saveHost);
    outcome.written = saved.written;
    outcome.job = saved.job;
    outcome.outputPath = saved.job->outputPath;
    return outcome;
}
