#pragma once
// Runs the single-archive scan the way the repair worker does (a fresh session, a recording host) and
// hands back what a test checks.

#include "run/run_context.h"
#include "scan/entry_table.h"
#include "scan/repair_session.h"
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
    RepairSessionPtr session;

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const RecoveredEntry& entry : entries)
            result.push_back(entry.name);
        return result;
    }
};

// A session for one archive file, as prepareRepair makes it.
inline RepairSessionPtr fileSession(const std::string& path)
{
    auto session = std::make_shared<RepairSession>();
    session->sourcePath = path;
    return session;
}

inline ScanOutcome scanArchiveFile(const std::string& path)
{
    ScanOutcome outcome;
    outcome.session = fileSession(path);
    RunContext run = repairContext(*outcome.host, *outcome.session);
    outcome.completed = scanSingleArchive(run, *outcome.session);
    const RecoveredEntryTable& table = outcome.session->entries;
    for (std::size_t i = 0; i < table.count(); ++i)
        outcome.entries.push_back(table.at(i));
    return outcome;
}

inline std::ostream& operator<<(std::ostream& out, const RecoveredEntry& entry)
{
    return out << '"' << entry.name << "\" u=" << entry.uncompressedSize << " c=" << entry.compressedSize
               << " crc=" << std::hex << entry.crc32 << std::dec;
}
