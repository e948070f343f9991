#include "rebuild/single_rebuild.h"

#include "platform/file.h"
#include "rebuild/archive_writer.h"
#include "rebuild/salvage_writer.h"
#include "salvage/byte_source.h"
#include "salvage/salvage_plan.h"
#include "scan/entry_walker.h"

#include <algorithm>

namespace {

// A source this large makes every central record carry the NTFS block and ZIP64 offsets where needed.
constexpr std::uint64_t kLargeArchiveSize = 0xFFFFFFFF;

} // namespace

bool rebuildSingleArchive(RunContext& run, SaveJob& job)
{
    // The source, or the copy the salvage restored from transfer damage, which the scan read too.
    const std::string& sourcePath = job.repair->readPath();
    std::uint64_t sourceSize = 0;
    ArchiveWriter writer(run, job, [&sourceSize](std::uint64_t outputBytes) {
        std::uint64_t hundredth = std::max<std::uint64_t>(sourceSize / 100, 1);
        return static_cast<std::uint32_t>(outputBytes / hundredth);
    });

    File source = openForReading(sourcePath);
    if (!source.isOpen())
        return writer.fail({"IDS_CREATEDFAILED", source.error(), sourcePath});
    std::optional<std::uint64_t> size = source.size();
    if (!size)
        return writer.fail({"IDS_CREATEDFAILED", source.error(), sourcePath});
    sourceSize = *size;
    const bool largeArchive = sourceSize >= kLargeArchiveSize;
    if (!writer.open())
        return false;
    writer.readAheadFrom(source);

    // The walk replays the scan, every entry checked against the table in order, so the names it has
    // met before an entry are the table's names before it: the table's index answers the parent rule.
    std::size_t tableIndex = 0;
    const SalvagePlan* salvage = job.repair->salvage.get();
    if (salvage && !salvage->current(job.repair->entries))
        salvage = nullptr;
    EntryWalker walker(
        source, sourceSize, [&writer](std::uint64_t) { return writer.mayContinue(); },
        [&tableIndex, &writer](std::string_view name) { return writer.table().containsNameBefore(name, tableIndex); });
    WalkedEntry entry;
    while (true) {
        WalkStep step = walker.next(entry);
        if (step == WalkStep::Stopped)
            return writer.stopped();
        if (step == WalkStep::Finished)
            break;
        ArchiveWriter::TableCheck check = writer.checkTable(entry, tableIndex, sourcePath);
        if (check == ArchiveWriter::TableCheck::Changed)
            return false;
        // A damaged record whose salvaged pieces take its place is not copied.
        if (const SalvageItem* item = salvage ? salvage->itemAt(entry.headerOffset) : nullptr; item && item->replacesRecord())
            continue;
        // The local record as it stands: header, name, extra field, data and, for a streamed entry, its
        // data descriptor, which the copied flag bit 3 announces.
        bool written = writer.writeEntry(entry, largeArchive,
            [&] {
                // A corrected header was written in place of the source's; the rest follows from the source.
                const std::uint64_t written = entry.correctedHeader.size();
                return writer.copy(source, sourcePath, entry.headerOffset + written, entry.recordSize - written);
            });
        if (!written)
            return false;
    }
    if (tableIndex != writer.table().count())
        return writer.fail({"IDS_SOURCECHANGED", 0, sourcePath});
    if (salvage) {
        FileRangeSource wholeSource(source, 0, sourceSize);
        if (!writeSalvagedEntries(writer, wholeSource, sourcePath, *salvage, largeArchive))
            return false;
    }
    return writer.finish(walker.lastVersionBytes());
}
