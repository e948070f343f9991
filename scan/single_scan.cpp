#include "scan/single_scan.h"

#include "platform/file.h"
#include "scan/entry_table.h"
#include "scan/entry_walker.h"
#include "scan/scan_internal.h"
#include "scan/zip_format.h"

#include <algorithm>
#include <array>

namespace {

// The smallest file that can hold an entry: a local header with a one-byte name (an empty file's
// record; a cut archive of a few dozen bytes may still hold one intact).
constexpr std::uint64_t kMinimumArchiveSize = kLocalHeaderSize + 1;

void updateProgress(RepairSession& session, std::uint64_t processedBytes, std::uint64_t size)
{
    session.processedBytes.store(processedBytes, std::memory_order_relaxed);
    // A file of fewer than 100 bytes leaves no hundredth to divide by; the exact percentage serves then.
    const std::uint64_t hundredth = size / 100;
    const std::uint64_t percent = hundredth != 0 ? processedBytes / hundredth : processedBytes * 100 / size;
    session.repairPercent.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 0xFFFFFFFFU)),
        std::memory_order_relaxed);
}

} // namespace

bool scanSingleArchive(RunContext& run, RepairSession& session)
{
    session.repairPercent.store(0, std::memory_order_relaxed);
    session.scanned.clear();

    const std::string& path = session.readPath();
    File source = openForReading(path);
    // Swapped for a FIFO, device or folder since the source was accepted: said as the acceptance says it.
    if (!source.isOpen())
        return failRun(run, openFailure("IDS_FAILEDFILE", source, path));
    std::optional<std::uint64_t> size = source.size();
    if (!size)
        return failRun(run, {"IDS_FAILEDFILE", source.error(), path});
    if (*size < kMinimumArchiveSize)
        return failRun(run, {"IDS_WORD9", 0, path});

    // processedBytes counts the bytes passed: what it held when the scan started plus the walk's position.
    const std::uint64_t startBytes = session.processedBytes.load(std::memory_order_relaxed);
    const std::uint64_t fileSize = *size;
    // Every kept or lost entry the walk yields goes into the table until the walk ends, so the table is
    // the set of names found so far.
    EntryWalker walker(
        source, fileSize,
        [&](std::uint64_t position) {
            updateProgress(session, startBytes + position, fileSize);
            return mayContinue(run);
        },
        [&session](std::string_view name) { return session.entries.containsName(name); });
    // The salvage's check pass replays the rejections too (it salvages some of the headers passed over).
    walker.setRejectionObserver(
        [&session](std::uint64_t offset, HeaderRejection rule) { session.scanned.addRejection(offset, rule); });

    WalkedEntry found;
    while (true) {
        WalkStep step = walker.next(found);
        if (step == WalkStep::Stopped)
            return false;
        if (step == WalkStep::Finished)
            break;
        updateProgress(session, startBytes + walker.position(), fileSize);
        if (!mayContinue(run))
            return false;
        if (found.correctedHeader.empty()) {
            session.scanned.add(found);
        } else {
            // Rare: the save checks the source's own header bytes, which the corrected ones are not.
            std::array<std::uint8_t, kLocalHeaderSize> fixed{};
            source.readAt(found.headerOffset, fixed.data(), fixed.size());
            session.scanned.add(found, fixed);
        }
        storeFoundEntry(session, found);
    }
    updateProgress(session, startBytes + walker.position(), fileSize);
    if (!mayContinue(run))
        return false;
    session.scanned.markComplete(fileSize, walker.lastVersionBytes());
    return true;
}
