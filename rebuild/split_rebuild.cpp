#include "rebuild/split_rebuild.h"

#include "platform/file.h"
#include "rebuild/archive_writer.h"
#include "rebuild/salvage_writer.h"
#include "salvage/salvage_plan.h"
#include "salvage/split_set_source.h"
#include "scan/archive_window.h"
#include "scan/parts_folder.h"
#include "scan/split_scan.h"

#include <algorithm>

namespace {

// Entries whose compressed sizes add up to this make every central record carry the NTFS block and
// ZIP64 offsets where needed, as a single source of this size does.
constexpr std::uint64_t kLargeArchiveSize = 0xFFFFFFFF;
// Version 6.3 in the low byte of the last local header's version-needed field becomes 4.5 in the ZIP64
// end record, the version whose records a split set's ZIP64 end record follows.
constexpr std::uint8_t kVersion63 = 63;
constexpr std::uint8_t kVersion45 = 45;

// One stretch of a record inside one part.
struct RecordPiece {
    std::size_t part = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// savePercent from the bytes written; a folder of fewer than 100 bytes takes the exact percentage.
std::uint32_t percentOfParts(std::uint64_t outputBytes, std::uint64_t totalPartsSize)
{
    std::uint64_t hundredth = totalPartsSize / 100;
    std::uint64_t percent = hundredth != 0 ? outputBytes / hundredth
        : totalPartsSize != 0              ? outputBytes * 100 / totalPartsSize
                                           : 100;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 0xFFFFFFFFU));
}

// Whether a cut record is the table's entry at `index`: the same name and, as far as its header tells,
// the same facts, so that a header the scan rejected (its record never fitted the parts) is not taken
// for a kept entry of the same name. A streamed header may carry zeros where the scan took the data
// descriptor's values, so only a CRC-32 other than 0 is compared for it.
bool cutRecordMatchesTable(const ArchiveWriter& writer, const WalkedEntry& entry, std::size_t index)
{
    const RecoveredEntry& expected = writer.table().at(index);
    if (expected.name != entry.decision.storedName)
        return false;
    if (entry.header.hasDataDescriptor())
        return entry.header.crc32 == 0 || entry.header.crc32 == expected.crc32;
    return writer.matchesTable(entry, index);
}

// The record's bytes part by part: from its header to the end of its start part (or to its end), every
// part in between whole, and the end part from its first byte.
std::vector<RecordPiece> piecesOf(SplitEntryWalker& walker, const SplitRecord& record)
{
    std::vector<RecordPiece> pieces;
    const std::uint64_t headerOffset = record.entry.headerOffset;
    if (record.endPart == record.startPart) {
        pieces.push_back({record.startPart, headerOffset, record.entry.recordSize});
        return pieces;
    }
    std::uint64_t startSize = walker.partSize(record.startPart).value_or(headerOffset);
    pieces.push_back({record.startPart, headerOffset, startSize - headerOffset});
    for (std::size_t part = record.startPart + 1; part < record.endPart; ++part)
        pieces.push_back({part, 0, walker.partSize(part).value_or(0)});
    pieces.push_back({record.endPart, 0, record.endOffset});
    return pieces;
}

// The parts the save copies from, each opened once (and checked then, as openForReading does: a regular
// file) and kept open while its records are copied, instead of an open per record and part. A few are
// held at once, the least recently used closed first: a record across thousands of small parts needs no
// more descriptors than that.
class OpenParts {
public:
    explicit OpenParts(const SplitEntryWalker& walker) : m_walker(walker) { m_held.reserve(kMostHeld); }
    OpenParts(const OpenParts&) = delete;
    OpenParts& operator=(const OpenParts&) = delete;

    // Part `index`, opened on first use; a closed File when it cannot be opened (missing, unreadable,
    // no regular file), tried again when asked for next, as every record's check did before.
    File& part(std::size_t index)
    {
        ++m_uses;
        Held* slot = nullptr;
        for (Held& held : m_held) {
            if (held.index == index) {
                slot = &held;
                break;
            }
        }
        if (slot == nullptr && m_held.size() < kMostHeld)
            slot = &m_held.emplace_back();
        if (slot == nullptr) {
            slot = &*std::min_element(m_held.begin(), m_held.end(),
                [](const Held& left, const Held& right) { return left.lastUse < right.lastUse; });
        }
        slot->lastUse = m_uses;
        if (slot->index != index || !slot->file.isOpen()) {
            slot->index = index;
            slot->file = openForReading(m_walker.parts()[index].visit.path);
        }
        return slot->file;
    }

private:
    static constexpr std::size_t kMostHeld = 8;
    struct Held {
        std::size_t index = 0;
        std::uint64_t lastUse = 0;
        File file;
    };
    const SplitEntryWalker& m_walker;
    std::vector<Held> m_held;  // reserved: a File handed out stays where it is while it is held
    std::uint64_t m_uses = 0;
};

// Checks that every part a record lies in still holds its piece, before a byte of the record is
// written: a record is copied whole or not at all.
bool partsHold(OpenParts& open, const std::vector<RecordPiece>& pieces)
{
    for (const RecordPiece& piece : pieces) {
        File& file = open.part(piece.part);
        std::optional<std::uint64_t> size = file.isOpen() ? file.size() : std::nullopt;
        if (!size || *size < piece.offset || *size - piece.offset < piece.length)
            return false;
    }
    return true;
}

} // namespace

bool rebuildSplitArchive(RunContext& run, SaveJob& job)
{
    const RepairSession& repair = *job.repair;
    const std::uint64_t totalPartsSize = repair.totalPartsSize.load(std::memory_order_relaxed);
    ArchiveWriter writer(run, job,
        [totalPartsSize](std::uint64_t outputBytes) { return percentOfParts(outputBytes, totalPartsSize); });
    job.entriesLeftOut.clear();

    std::uint64_t compressedTotal = 0;
    for (std::size_t index = 0; index < repair.entries.count(); ++index)
        compressedTotal += repair.entries.at(index).compressedSize;
    const SalvagePlan* salvage = repair.salvage.get();
    if (salvage && (!salvage->current(repair.entries) || salvage->items.empty()))
        salvage = nullptr;
    if (salvage)
        compressedTotal += salvage->salvagedBytes();
    const bool largeArchive = compressedTotal >= kLargeArchiveSize;
    if (!writer.open())
        return false;

    // When the folder adds up to what the scan's pre-pass found, the parts are taken as the scan saw
    // them, and a cut record is one the scan passed over too, whatever its name: a streamed header dropped
    // at a missing part carries nothing (CRC-32 and sizes 0) to tell it from a later entry of that name.
    std::uint64_t folderTotal = 0;
    Failure unreadable;
    const bool partsAsScanned = addUpFolderFiles(repair.readPath(), folderTotal, unreadable) && folderTotal == totalPartsSize;

    SplitEntryWalker walker(
        repair.readPath(), repair.zxPartNaming,
        [&writer](std::uint64_t) { return writer.mayContinue(); }, kWindowSize, true);
    // The joined parts the salvage read, for the records it replaces and the pieces it gives.
    std::optional<SplitSetSource> salvageSource;
    if (salvage)
        salvageSource.emplace(walker);

    OpenParts openParts(walker);

    std::size_t tableIndex = 0;
    const std::size_t tableCount = repair.entries.count();
    SplitRecord record;
    while (true) {
        SplitStep step = walker.next(record);
        if (step == SplitStep::Stopped)
            return writer.stopped();
        if (step == SplitStep::PartUnreadable) {
            writer.discard();
            return failRun(run, walker.failure("IDS_FAILEDFILE"));
        }
        if (step == SplitStep::Finished)
            break;
        const WalkedEntry& entry = record.entry;
        if (record.cut) {
            // The record runs past the last part or across a part that is gone. The scan found it when
            // the parts were whole: leave it out, name it, and write the others. A cut header that the
            // scan never kept is passed over.
            bool parentless = entry.decision.kind == EntryKind::ParentlessFolder;
            bool scanKept = !parentless && !partsAsScanned && tableIndex < tableCount
                && cutRecordMatchesTable(writer, entry, tableIndex);
            if (scanKept) {
                walker.rememberCutRecord(record);
                ++tableIndex;
            }
            if (scanKept || parentless)
                job.entriesLeftOut.push_back(parentless ? entry.name : entry.decision.storedName);
            continue;
        }
        ArchiveWriter::TableCheck check
            = writer.checkTable(entry, tableIndex, walker.parts()[record.startPart].visit.path);
        if (check == ArchiveWriter::TableCheck::Changed)
            return false;
        // A damaged record whose salvaged pieces take its place is not copied.
        if (salvageSource) {
            const SalvageItem* item = salvage->itemAt(salvageSource->offsetOf(record.startPart, entry.headerOffset));
            if (item && item->replacesRecord())
                continue;
        }
        std::vector<RecordPiece> pieces = piecesOf(walker, record);
        if (!partsHold(openParts, pieces)) {
            // A part shrank or went away since it was sized: rather than a short record in an archive
            // that claims to be whole, the entry is left out and the summary names it.
            job.entriesLeftOut.push_back(entry.decision.kind == EntryKind::ParentlessFolder
                    ? entry.name
                    : entry.decision.storedName);
            continue;
        }
        // The local record as it stands, joined from its parts: header, name, extra field, data and, for
        // a streamed entry, its data descriptor, which the copied flag bit 3 announces. A header
        // corrected from the set's central record is written by writeEntry in place of the source's
        // fixed 30 bytes (it lies whole in the start part).
        pieces.front().offset += entry.correctedHeader.size();
        pieces.front().length -= entry.correctedHeader.size();
        bool written = writer.writeEntry(entry, largeArchive, [&] {
            for (const RecordPiece& piece : pieces) {
                // A part that shrank since the check ends the copy (sourceEnded); one not held any more
                // (a record over more parts than are held) is opened again.
                const std::string& partPath = walker.parts()[piece.part].visit.path;
                if (!writer.copy(openParts.part(piece.part), partPath, piece.offset, piece.length))
                    return false;
            }
            return true;
        });
        if (!written)
            return false;
    }
    if (tableIndex != tableCount)
        return writer.fail({"IDS_SOURCECHANGED", 0, repair.readPath()});
    if (salvageSource && !writeSalvagedEntries(writer, *salvageSource, repair.readPath(), *salvage, largeArchive))
        return false;
    std::array<std::uint8_t, 2> versionBytes = walker.lastVersionBytes();
    if (versionBytes[0] == kVersion63)
        versionBytes[0] = kVersion45;
    return writer.finish(versionBytes);
}
