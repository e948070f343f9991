#pragma once
// Runs the single-archive scan the way the repair worker does (fresh table, run flag set, a recording
// host and a gate of its own) and hands back what a test checks.

#include "scan/entry_table.h"
#include "run/run_context.h"
#include "run/run_gate.h"
#include "run/run_state.h"
#include "scan/single_scan.h"
#include "tests/support/recording_host.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct ScanOutcome {
    bool completed = false;
    std::vector<RecoveredEntry> entries;
    std::unique_ptr<RecordingHost> host = std::make_unique<RecordingHost>();

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const RecoveredEntry& entry : entries)
            result.push_back(entry.name);
        return result;
    }
};

inline ScanOutcome scanArchiveFile(const std::string& path)
{
    ScanOutcome outcome;
    recoveredEntries.clear();
    runState.sourcePath = path;
    runState.keepRunning.store(true);
    runState.processedBytes.store(0);
    RunGate gate;
    RunContext run{*outcome.host, gate};
    outcome.completed = scanSingleArchive(run);
    for (std::size_t i = 0; i < recoveredEntries.count(); ++i)
        outcome.entries.push_back(recoveredEntries.at(i));
    return outcome;
}

inline std::ostream& operator<<(std::ostream& out, const RecoveredEntry& entry)
{
    return out << '"' << entry.name << "\" u=" << entry.uncompressedSize << " c=" << entry.compressedSize
               << " crc=" << std::hex << entry.crc32 << std::dec;
}
