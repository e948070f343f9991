#pragma once
// Runs a whole repair of one archive the way the wizard does: the scan, the choice of the output name in
// the destination, then the writer, each with a recording host of its own.

#include "rebuild/output_name.h"
#include "rebuild/rebuild_state.h"
#include "rebuild/single_rebuild.h"
#include "tests/support/engine_runs.h"

struct RepairOutcome {
    ScanOutcome scan;
    bool written = false;
    std::string outputPath;
    std::unique_ptr<RecordingHost> saveHost = std::make_unique<RecordingHost>();
};

// The save half alone, over the table the last scan left; `outputPath` empty: the first free name.
inline bool saveArchive(const std::string& destination, RecordingHost& host, std::string outputPath = {})
{
    rebuildState.reset();
    runState.destinationFolder = destination;
    runState.outputPath = outputPath.empty()
        ? firstFreeOutputPath(destination, repairedArchiveBase(runState.engineSourcePath, false, {}, false))
        : outputPath;
    runState.keepRunning.store(true);
    runState.saveAborted.store(false);
    RunGate gate;
    RunContext run{host, gate};
    return rebuildSingleArchive(run);
}

inline RepairOutcome repairArchive(const std::string& source, const std::string& destination)
{
    RepairOutcome outcome;
    outcome.scan = scanArchiveFile(source);
    if (!outcome.scan.completed)
        return outcome;
    outcome.written = saveArchive(destination, *outcome.saveHost);
    outcome.outputPath = runState.outputPath;
    return outcome;
}
