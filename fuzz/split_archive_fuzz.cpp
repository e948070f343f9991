// Fuzz target: the whole repair of a split archive on arbitrary bytes cut into parts. The first byte
// chooses the naming family, the number of parts (2 to 5) and whether a middle part is missing; the
// next ones where the cuts fall; the rest are the archive's bytes. The split scan fills the table, the
// salvage stage (small budget) plans what the damaged entries give, the split writer copies what it
// finds and writes the salvaged pieces again, and the output is judged by fuzz_support's invariants
// over the parts (or their restored copies) joined in walk order.

#include "fuzz/fuzz_support.h"
#include "rebuild/save_job.h"
#include "rebuild/split_rebuild.h"
#include "salvage/salvage_plan.h"
#include "scan/entry_table.h"
#include "scan/parts_folder.h"
#include "run/run_context.h"
#include "run/run_gate.h"
#include "scan/repair_session.h"
#include "scan/split_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

std::string partName(std::size_t number, std::size_t count, bool zx)
{
    if (number == count)
        return zx ? "data.zipx" : "data.zip";
    std::string digits = std::to_string(number);
    if (digits.size() < 2)
        digits.insert(0, "0");
    return (zx ? "data.zx" : "data.z") + digits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    FuzzSandbox& sandbox = FuzzSandbox::instance();
    sandbox.reset();

    const bool zx = (data[0] & 1) != 0;
    const std::size_t partCount = 2 + ((data[0] >> 1) & 3);
    const bool dropMiddle = (data[0] & 0x10) != 0 && partCount >= 3;
    std::size_t at = 1;
    std::vector<std::uint16_t> fractions;
    for (std::size_t cut = 0; cut + 1 < partCount; ++cut) {
        std::uint16_t fraction = 0;
        if (at + 2 <= size)
            fraction = static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
        at = std::min(at + 2, size);
        fractions.push_back(fraction);
    }
    const std::span<const std::uint8_t> archive(data + at, size - at);
    std::vector<std::size_t> cuts;
    for (std::uint16_t fraction : fractions)
        cuts.push_back(static_cast<std::size_t>(archive.size() * std::uint64_t{fraction} / 65536));
    std::sort(cuts.begin(), cuts.end());

    // Parts as the walk reads them; the missing one is left out of the joined bytes too.
    FuzzBytes joined;
    std::vector<std::string> expectedFiles{"destination/", "source/", "tmp/"};
    std::size_t from = 0;
    for (std::size_t number = 1; number <= partCount; ++number) {
        std::size_t to = number < partCount ? cuts[number - 1] : archive.size();
        const std::span<const std::uint8_t> piece = archive.subspan(from, to - from);
        from = to;
        if (dropMiddle && number == 2)
            continue;
        const std::string name = partName(number, partCount, zx);
        FUZZ_CHECK(writeWholeFile(sandbox.source() + "/" + name, piece), "cannot write a part");
        joined.insert(joined.end(), piece.begin(), piece.end());
        expectedFiles.push_back("source/" + name);
    }

    auto session = std::make_shared<RepairSession>();
    session->sourcePath = sandbox.source();
    session->partsFolderMode = true;
    session->zxPartNaming = zx;
    session->splitProgressPauseMs = 0;
    std::uint64_t total = 0;
    Failure failed;
    FUZZ_CHECK(addUpFolderFiles(sandbox.source(), total, failed), "cannot add up the parts");
    session->totalPartsSize.store(total);

    SilentHost scanHost;
    RunContext scan = repairContext(scanHost, *session);
    FUZZ_CHECK(scanSplitArchive(scan, *session), "the split scan of readable parts failed");
    FUZZ_CHECK(scanHost.keys.empty(), "the split scan of readable parts showed " + scanHost.keys.front());
    runFuzzSalvage(*session);
    if (!session->salvage->restoredParts.empty())
        joined = readSourceBytes(*session);
    for (const std::string& restored : restoredFiles(*session))
        expectedFiles.push_back(restored);

    SaveJob job(session, sandbox.destination());
    job.outputPath = sandbox.destination() + (zx ? "/data_fixed.zipx" : "/data_fixed.zip");
    SilentHost saveHost;
    RunContext save = saveContext(saveHost, job);
    const bool written = rebuildSplitArchive(save, job);
    FUZZ_CHECK(written, "the split save over unchanged parts failed with "
            + (saveHost.keys.empty() ? std::string("no message") : saveHost.keys.front()));
    FUZZ_CHECK(job.tempPath.empty(), "tempPath still set after success");
    expectedFiles.push_back(zx ? "destination/data_fixed.zipx" : "destination/data_fixed.zip");
    std::sort(expectedFiles.begin(), expectedFiles.end());
    FUZZ_CHECK(listTree(sandbox.root()) == expectedFiles, "a file other than the output was left in the sandbox");
    // The parts are as the scan saw them, so no entry of the table may be left out; entriesLeftOut can
    // only name parentless folders whose records the parts never held whole.
    checkRepairedArchive(job.outputPath, joined, session->entries, {}, session->salvage.get());
    session->salvage->removeRestored();
    FUZZ_CHECK(listTree(sandbox.temporary()).empty(), "the restored parts were not removed");
    return 0;
}
