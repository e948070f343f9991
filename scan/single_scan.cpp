#include "scan/single_scan.h"

#include "platform/file.h"
#include "scan/entry_table.h"
#include "scan/entry_walker.h"

namespace {

// The smallest archive worth scanning: a local header with a one-byte name and an end record alone
// take more than this.
constexpr std::uint64_t kMinimumArchiveSize = 101;

bool failScan(RunContext& run, std::string_view textKey)
{
    runState.repairPercent.store(100, std::memory_order_relaxed);
    if (!stopAnimation(run))
        return false;
    MessageSpec message;
    message.textKey = textKey;
    reportMessage(run, message);
    return false;
}

void updateProgress(std::uint64_t processedBytes, std::uint64_t size)
{
    runState.processedBytes.store(processedBytes, std::memory_order_relaxed);
    std::uint64_t hundredth = size / 100;
    if (hundredth == 0)
        hundredth = 1;
    runState.repairPercent.store(static_cast<std::uint32_t>(processedBytes / hundredth), std::memory_order_relaxed);
}

} // namespace

bool scanSingleArchive(RunContext& run)
{
    runState.repairPercent.store(0, std::memory_order_relaxed);
    runState.engineSourcePath = runState.sourcePath;

    File source = openForReading(runState.engineSourcePath);
    if (!source.isOpen())
        return failScan(run, "IDS_FAILEDFILE");
    std::optional<std::uint64_t> size = source.size();
    if (!size)
        return failScan(run, "IDS_FAILEDFILE");
    if (*size < kMinimumArchiveSize)
        return failScan(run, "IDS_WORD9");

    // processedBytes counts the bytes passed: what it held when the scan started plus the walk's position.
    const std::uint64_t startBytes = runState.processedBytes.load(std::memory_order_relaxed);
    const std::uint64_t fileSize = *size;
    // Every kept or lost entry the walk yields goes into the table until the walk ends, so the table is
    // the set of names found so far.
    EntryWalker walker(
        source, fileSize,
        [&](std::uint64_t position) {
            updateProgress(startBytes + position, fileSize);
            return repairMayContinue(run);
        },
        [](std::string_view name) { return recoveredEntries.containsName(name); });

    WalkedEntry found;
    while (true) {
        WalkStep step = walker.next(found);
        if (step == WalkStep::Stopped)
            return false;
        if (step == WalkStep::Finished)
            break;
        updateProgress(startBytes + walker.position(), fileSize);
        if (!repairMayContinue(run))
            return false;
        if (found.decision.kind == EntryKind::ParentlessFolder)
            continue;
        if (recoveredEntries.full()) {
            recoveredEntries.limitReached = true;
            break;
        }
        RecoveredEntry entry;
        entry.name = std::move(found.decision.storedName);
        entry.uncompressedSize = found.uncompressedSize;
        entry.compressedSize = found.compressedSize;
        entry.crc32 = found.crc32;
        recoveredEntries.append(std::move(entry));
    }
    updateProgress(startBytes + walker.position(), fileSize);
    return repairMayContinue(run);
}
