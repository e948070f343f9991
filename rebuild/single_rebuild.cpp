#include "rebuild/single_rebuild.h"

#include "platform/file.h"
#include "rebuild/archive_writer.h"
#include "rebuild/salvage_writer.h"
#include "salvage/byte_source.h"
#include "salvage/salvage_plan.h"
#include "scan/entry_walker.h"
#include "scan/repair_session.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// A source this large makes every central record carry the NTFS block and ZIP64 offsets where needed.
constexpr std::uint64_t kLargeArchiveSize = 0xFFFFFFFF;

// Whether the scan's records can be replayed: the single scan ran to its end and filled the table
// from them (a table filled another way is checked by a walk).
bool replayable(const ScanReplay& scanned, const RecoveredEntryTable& table)
{
    return scanned.complete() && scanned.keptCount() == table.count();
}

// A damaged record whose salvaged pieces take its place is not copied.
bool replacedBySalvage(const SalvagePlan* salvage, std::uint64_t headerOffset)
{
    const SalvageItem* item = salvage ? salvage->itemAt(headerOffset) : nullptr;
    return item && item->replacesRecord();
}

// The local record as it stands: header, name, extra field, data and, for a streamed entry, its data
// descriptor, which the copied flag bit 3 announces. A corrected header was written in place of the
// source's; the rest follows from the source.
bool writeRecord(ArchiveWriter& writer, File& source, const std::string& sourcePath, const WalkedEntry& entry,
    bool largeArchive)
{
    return writer.writeEntry(entry, largeArchive, [&] {
        const std::uint64_t written = entry.correctedHeader.size();
        return writer.copy(source, sourcePath, entry.headerOffset + written, entry.recordSize - written);
    });
}

// The bytes of the records the save copies: the least the archive will hold.
std::uint64_t copiedBytes(const ScanReplay& scanned, const SalvagePlan* salvage)
{
    std::uint64_t bytes = 0;
    for (std::size_t index = 0; index < scanned.count(); ++index) {
        if (!replacedBySalvage(salvage, scanned.at(index).headerOffset))
            bytes += scanned.at(index).recordSize;
    }
    return bytes;
}

// Goes straight to each record the scan kept instead of walking the source again. Each header's bytes
// are read (a small record's through the copy's read ahead, which then serves the copy) and must be
// the ones the scan saw; otherwise, or when the source ends before them, it changed since:
// "IDS_SOURCECHANGED". A read that fails inside the file: "IDS_FAILEDFILE". False after reporting,
// cleaned up.
// How many records ahead of the one written the save asks for a header (replayRecords).
constexpr std::size_t kPrefetchAhead = 8;

bool replayRecords(ArchiveWriter& writer, File& source, const std::string& sourcePath, const ScanReplay& scanned,
    const SalvagePlan* salvage, bool largeArchive)
{
    std::vector<std::uint8_t> header;
    WalkedEntry entry;
    std::size_t tableIndex = 0;
    for (std::size_t index = 0; index < scanned.count(); ++index) {
        const ScanReplay::Record& record = scanned.at(index);
        // Records of tiny entries take less time each than a header takes to come from memory.
        if (index + kPrefetchAhead < scanned.count())
            writer.prefetchRecordStart(scanned.at(index + kPrefetchAhead).headerOffset);
        header.resize(record.headerSize);
        if (writer.readRecordStart(source, record.headerOffset, header, record.recordSize) < header.size()) {
            std::optional<std::uint64_t> size = source.size();
            if (size && *size >= record.headerOffset + header.size())
                return writer.fail({"IDS_FAILEDFILE", source.error(), sourcePath});
            return writer.fail({"IDS_SOURCECHANGED", 0, sourcePath});
        }
        RecoveredEntryView kept;
        if (!record.parentlessFolder())
            kept = writer.table().at(tableIndex++);
        if (!scanned.replay(index, header, kept, entry))
            return writer.fail({"IDS_SOURCECHANGED", 0, sourcePath});
        if (replacedBySalvage(salvage, entry.headerOffset))
            continue;
        if (!writeRecord(writer, source, sourcePath, entry, largeArchive))
            return false;
    }
    return true;
}

// Walks the source again with the scan's rules, every entry checked against the table in order, so
// the names it has met before an entry are the table's names before it: the table's index answers the
// parent rule. False after reporting, cleaned up.
bool walkRecords(ArchiveWriter& writer, File& source, const std::string& sourcePath, std::uint64_t sourceSize,
    const SalvagePlan* salvage, bool largeArchive, std::array<std::uint8_t, 2>& lastVersionBytes)
{
    std::size_t tableIndex = 0;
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
        if (replacedBySalvage(salvage, entry.headerOffset))
            continue;
        if (!writeRecord(writer, source, sourcePath, entry, largeArchive))
            return false;
    }
    if (tableIndex != writer.table().count())
        return writer.fail({"IDS_SOURCECHANGED", 0, sourcePath});
    lastVersionBytes = walker.lastVersionBytes();
    return true;
}

} // namespace

bool rebuildSingleArchive(RunContext& run, SaveJob& job)
{
    // The source, or the copy the salvage restored from transfer damage, which the scan read too.
    const std::string& sourcePath = job.repair->readPath();
    std::uint64_t sourceSize = 0;
    ArchiveWriter writer(run, job, [&sourceSize](std::uint64_t outputBytes) {
        // A source of fewer than 100 bytes leaves no hundredth to divide by; the exact percentage serves.
        const std::uint64_t hundredth = sourceSize / 100;
        const std::uint64_t percent = hundredth != 0 ? outputBytes / hundredth
            : sourceSize != 0                        ? outputBytes * 100 / sourceSize
                                                     : 100;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 0xFFFFFFFFU));
    });

    // A source swapped for a FIFO, device or folder since the scan is said to be one (openFailure).
    File source = openForReading(sourcePath);
    std::optional<std::uint64_t> size = source.isOpen() ? source.size() : std::nullopt;
    if (!size)
        return writer.fail(openFailure("IDS_CREATEDFAILED", source, sourcePath));
    sourceSize = *size;
    const bool largeArchive = sourceSize >= kLargeArchiveSize;
    if (!writer.open())
        return false;
    writer.readAheadFrom(source);

    const SalvagePlan* salvage = job.repair->salvage.get();
    if (salvage && !salvage->current(job.repair->entries))
        salvage = nullptr;
    std::array<std::uint8_t, 2> lastVersionBytes{};
    const ScanReplay& scanned = job.repair->scanned;
    if (replayable(scanned, writer.table())) {
        // A source of another size is not the one scanned; one of the same size is checked record by
        // record (replayRecords).
        if (sourceSize != scanned.sourceSize())
            return writer.fail({"IDS_SOURCECHANGED", 0, sourcePath});
        writer.reserveOutput(copiedBytes(scanned, salvage));
        if (!replayRecords(writer, source, sourcePath, scanned, salvage, largeArchive))
            return false;
        lastVersionBytes = scanned.lastVersionBytes();
    } else if (!walkRecords(writer, source, sourcePath, sourceSize, salvage, largeArchive, lastVersionBytes)) {
        return false;
    }
    if (salvage) {
        FileRangeSource wholeSource(source, 0, sourceSize);
        if (!writeSalvagedEntries(writer, wholeSource, sourcePath, *salvage, largeArchive))
            return false;
    }
    return writer.finish(lastVersionBytes);
}
