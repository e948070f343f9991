// Fuzz target: the whole repair of one archive file on arbitrary bytes, as the program runs it. The scan
// fills the table, the salvage stage (with a small budget) checks every entry and plans what the
// damaged ones give, the writer copies what it finds into the destination and writes the salvaged
// pieces again, and the output is judged by fuzz_support's invariants: the run ends, the archive is
// well-formed and holds exactly the plan's entries (copied ones with their source bytes, salvaged ones
// with data that gives their CRC-32), and no file but the output is left anywhere in the sandbox.

#include "fuzz/fuzz_support.h"
#include "rebuild/save_job.h"
#include "rebuild/single_rebuild.h"
#include "salvage/salvage_plan.h"
#include "scan/entry_table.h"
#include "run/run_context.h"
#include "run/run_gate.h"
#include "scan/repair_session.h"
#include "scan/single_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// The smallest file the scan examines; smaller ones are refused with "IDS_WORD9".
constexpr std::size_t kMinimumArchiveSize = 31;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzSandbox& sandbox = FuzzSandbox::instance();
    sandbox.reset();
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string sourcePath = sandbox.source() + "/damaged.zip";
    FUZZ_CHECK(writeWholeFile(sourcePath, bytes), "cannot write the input");

    auto session = std::make_shared<RepairSession>();
    session->sourcePath = sourcePath;
    SilentHost scanHost;
    RunContext scan = repairContext(scanHost, *session);
    const bool scanned = scanSingleArchive(scan, *session);
    if (size < kMinimumArchiveSize) {
        FUZZ_CHECK(!scanned && scanHost.keys == std::vector<std::string>{"IDS_WORD9"},
            "a file of fewer than 31 bytes must be refused with IDS_WORD9");
        return 0;
    }
    FUZZ_CHECK(scanned, "the scan of a readable file failed");
    FUZZ_CHECK(scanHost.keys.empty(), "the scan of a readable file showed " + scanHost.keys.front());
    runFuzzSalvage(*session);
    const FuzzBytes readBytes = readSourceBytes(*session);

    SaveJob job(session, sandbox.destination());
    job.outputPath = sandbox.destination() + "/damaged_fixed.zip";
    SilentHost saveHost;
    RunContext save = saveContext(saveHost, job);
    const bool written = rebuildSingleArchive(save, job);
    // The source is unchanged since the scan, so the writer must find exactly what the scan found.
    FUZZ_CHECK(written, "the save over an unchanged source failed with "
            + (saveHost.keys.empty() ? std::string("no message") : saveHost.keys.front()));
    FUZZ_CHECK(job.tempPath.empty(), "tempPath still set after success");
    FUZZ_CHECK(readWholeFile(sourcePath) == FuzzBytes(bytes.begin(), bytes.end()), "the source was changed");
    std::vector<std::string> expectedFiles{"destination/", "destination/damaged_fixed.zip", "source/",
        "source/damaged.zip", "tmp/"};
    for (const std::string& restored : restoredFiles(*session))
        expectedFiles.push_back(restored);
    std::sort(expectedFiles.begin(), expectedFiles.end());
    FUZZ_CHECK(listTree(sandbox.root()) == expectedFiles, "a file other than the output was left in the sandbox");
    checkRepairedArchive(job.outputPath, readBytes, session->entries, {}, session->salvage.get());
    // As the program does once the save is over: the restored source goes.
    session->salvage->removeRestored();
    FUZZ_CHECK(listTree(sandbox.temporary()).empty(), "the restored source was not removed");
    return 0;
}
