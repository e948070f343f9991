#include "rebuild/split_rebuild.h"

#include "platform/file.h"
#include "rebuild/central_record.h"
#include "rebuild/output_files.h"
#include "rebuild/rebuild_state.h"
#include "scan/archive_window.h"
#include "scan/entry_table.h"
#include "scan/parts_folder.h"
#include "scan/split_scan.h"

#include <algorithm>
#include <cerrno>

namespace {

// Entries whose compressed sizes add up to this make every central record carry the NTFS block and
// ZIP64 offsets where needed, as a single source of this size does.
constexpr std::uint64_t kLargeArchiveSize = 0xFFFFFFFF;
// Version 6.3 in the low byte of the last local header's version-needed field becomes 4.5 in the ZIP64
// end record, the version whose records a split set's ZIP64 end record follows.
constexpr std::uint8_t kVersion63 = 63;
constexpr std::uint8_t kVersion45 = 45;

std::string folderOf(const std::string& path)
{
    std::size_t separator = path.rfind(kPathSeparator);
    if (separator == std::string::npos)
        return ".";
    if (separator == 0)
        return std::string(1, kPathSeparator);
    return path.substr(0, separator);
}

// One stretch of a record inside one part.
struct RecordPiece {
    std::size_t part = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class SplitRebuild {
public:
    explicit SplitRebuild(RunContext& run) : m_run(run) {}
    bool run();

private:
    RunContext& m_run;
    OutputFiles m_files;
    std::uint64_t m_totalPartsSize = 0;

    bool fail(std::string_view textKey);
    bool failPart();
    bool stopped();
    bool matchesTable(const WalkedEntry& entry, std::size_t index) const;
    bool cutRecordMatchesTable(const WalkedEntry& entry, std::size_t index) const;
    void addOutputBytes(std::uint64_t bytes);
    bool appendCentralDirectory(BufferedOutput& output);
    std::vector<RecordPiece> piecesOf(SplitEntryWalker& walker, const SplitRecord& record) const;
    bool partsHold(SplitEntryWalker& walker, const std::vector<RecordPiece>& pieces) const;
};

bool SplitRebuild::fail(std::string_view textKey)
{
    m_files.discard();
    runState.outputPath.clear();
    runState.tempPath.clear();
    MessageSpec message;
    message.textKey = textKey;
    reportMessage(m_run, message);
    return false;
}

bool SplitRebuild::failPart()
{
    m_files.discard();
    runState.outputPath.clear();
    runState.tempPath.clear();
    runState.savePercent.store(100, std::memory_order_relaxed);
    if (!stopAnimation(m_run))
        return false;
    MessageSpec message;
    message.textKey = "IDS_FAILEDFILE";
    reportMessage(m_run, message);
    return false;
}

bool SplitRebuild::stopped()
{
    m_files.discard();
    runState.outputPath.clear();
    runState.tempPath.clear();
    return false;
}

// savePercent from the bytes written; a folder of fewer than 100 bytes takes the exact percentage.
void SplitRebuild::addOutputBytes(std::uint64_t bytes)
{
    std::uint64_t total = rebuildState.outputBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::uint64_t hundredth = m_totalPartsSize / 100;
    std::uint64_t percent = hundredth != 0 ? total / hundredth
        : m_totalPartsSize != 0            ? total * 100 / m_totalPartsSize
                                           : 100;
    runState.savePercent.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 0xFFFFFFFFU)),
        std::memory_order_relaxed);
}

bool SplitRebuild::matchesTable(const WalkedEntry& entry, std::size_t index) const
{
    const RecoveredEntry& expected = recoveredEntries.at(index);
    return expected.name == entry.decision.storedName && expected.crc32 == entry.crc32
        && expected.compressedSize == entry.compressedSize && expected.uncompressedSize == entry.uncompressedSize;
}

// Whether a cut record is the table's entry at `index`: the same name and, as far as its header tells,
// the same facts, so that a header the scan rejected (its record never fitted the parts) is not taken
// for a kept entry of the same name. A streamed header may carry zeros where the scan took the data
// descriptor's values, so only a CRC-32 other than 0 is compared for it.
bool SplitRebuild::cutRecordMatchesTable(const WalkedEntry& entry, std::size_t index) const
{
    if (recoveredEntries.at(index).name != entry.decision.storedName)
        return false;
    if (entry.header.hasDataDescriptor())
        return entry.header.crc32 == 0 || entry.header.crc32 == recoveredEntries.at(index).crc32;
    return matchesTable(entry, index);
}

// The record's bytes part by part: from its header to the end of its start part (or to its end), every
// part in between whole, and the end part from its first byte.
std::vector<RecordPiece> SplitRebuild::piecesOf(SplitEntryWalker& walker, const SplitRecord& record) const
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

// Checks that every part a record lies in still holds its piece, before a byte of the record is
// written: a record is copied whole or not at all. The parts are opened one at a time, so that a record
// over thousands of small parts needs no more than one descriptor.
bool SplitRebuild::partsHold(SplitEntryWalker& walker, const std::vector<RecordPiece>& pieces) const
{
    for (const RecordPiece& piece : pieces) {
        File file = openForReading(walker.parts()[piece.part].visit.path);
        std::optional<std::uint64_t> size = file.isOpen() ? file.size() : std::nullopt;
        if (!size || *size < piece.offset || *size - piece.offset < piece.length)
            return false;
    }
    return true;
}

// Appends the temporary file's central records to the output, window by window, each window written
// while the byte range it takes in the output is locked. A lock that this file system does not offer is
// gone without; one held by another process fails the save.
bool SplitRebuild::appendCentralDirectory(BufferedOutput& output)
{
    File& temporary = m_files.temporary();
    File& out = m_files.output();
    std::vector<std::uint8_t> chunk(kWindowSize);
    std::uint64_t total = rebuildState.centralSectionSize.load(std::memory_order_relaxed);
    std::uint64_t done = 0;
    while (done < total) {
        if (!saveMayContinue(m_run))
            return false;
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, chunk.size()));
        if (temporary.readAt(done, chunk.data(), part) != part)
            return false;
        std::uint64_t at = output.position();
        bool locked = out.lockRange(at, part);
        if (!locked && (out.error() == EAGAIN || out.error() == EACCES))
            return false;
        bool written = output.write(chunk.data(), part) && output.flush();
        if (locked)
            out.unlockRange(at, part);
        if (!written)
            return false;
        done += part;
    }
    return true;
}

bool SplitRebuild::run()
{
    rebuildState.entriesWritten.store(0, std::memory_order_relaxed);
    rebuildState.entriesLeftOut.clear();
    runState.savePercent.store(0, std::memory_order_relaxed);
    m_totalPartsSize = runState.totalPartsSize.load(std::memory_order_relaxed);

    std::uint64_t compressedTotal = 0;
    for (std::size_t index = 0; index < recoveredEntries.count(); ++index)
        compressedTotal += recoveredEntries.at(index).compressedSize;
    const bool largeArchive = compressedTotal >= kLargeArchiveSize;

    // The temporary file goes beside the output: a folder the user can write, chosen by the user.
    if (!m_files.createTemporary(folderOf(runState.outputPath)))
        return fail("IDS_CREATEDFAILED");
    runState.tempPath = m_files.temporaryPath();
    if (!m_files.createOutput(runState.outputPath))
        return fail("IDS_CREATEDFAILED");
    runState.outputPath = m_files.outputPath();

    // When the folder adds up to what the scan's pre-pass found, the parts are taken as the scan saw
    // them, and a cut record is one the scan passed over too, whatever its name: a streamed header dropped
    // at a missing part carries nothing (CRC-32 and sizes 0) to tell it from a later entry of that name.
    std::uint64_t folderTotal = 0;
    std::string unreadablePath;
    const bool partsAsScanned = addUpFolderFiles(runState.engineSourcePath, folderTotal, unreadablePath)
        && folderTotal == m_totalPartsSize;

    BufferedOutput output(m_files.output(), kWindowSize);
    BufferedOutput central(m_files.temporary(), kWindowSize);
    SplitEntryWalker walker(
        runState.engineSourcePath, runState.zxPartNaming,
        [this](std::uint64_t passed) {
            rebuildState.scanPos.store(passed, std::memory_order_relaxed);
            return saveMayContinue(m_run);
        },
        kWindowSize, true);
    auto mayContinue = [this] { return saveMayContinue(m_run); };
    auto progress = [this](std::uint64_t bytes) { addOutputBytes(bytes); };

    std::size_t tableIndex = 0;
    const std::size_t tableCount = recoveredEntries.count();
    // Streamed entries: their data need not be searched again where the scan found the descriptor.
    walker.setSizeHint([&](std::string_view storedName) -> std::optional<std::uint64_t> {
        if (tableIndex < tableCount && recoveredEntries.at(tableIndex).name == storedName)
            return recoveredEntries.at(tableIndex).compressedSize;
        return std::nullopt;
    });
    SplitRecord record;
    while (true) {
        SplitStep step = walker.next(record);
        if (step == SplitStep::Stopped)
            return stopped();
        if (step == SplitStep::PartUnreadable)
            return failPart();
        if (step == SplitStep::Finished)
            break;
        const WalkedEntry& entry = record.entry;
        rebuildState.scanPos.store(walker.passedBytes(), std::memory_order_relaxed);
        if (record.cut) {
            // The record runs past the last part or across a part that is gone. The scan found it when
            // the parts were whole: leave it out, name it, and write the others. A cut header that the
            // scan never kept is passed over.
            bool parentless = entry.decision.kind == EntryKind::ParentlessFolder;
            bool scanKept = !parentless && !partsAsScanned && tableIndex < tableCount
                && cutRecordMatchesTable(entry, tableIndex);
            if (scanKept) {
                walker.rememberCutRecord(record);
                ++tableIndex;
            }
            if (scanKept || parentless)
                rebuildState.entriesLeftOut.push_back(parentless ? entry.name : entry.decision.storedName);
            continue;
        }
        if (entry.decision.kind != EntryKind::ParentlessFolder) {
            if (tableIndex == tableCount) {
                // The scan stopped at this entry when the table was full; anything else means the
                // parts hold entries the scan did not find.
                if (recoveredEntries.limitReached)
                    break;
                return fail("IDS_SOURCECHANGED");
            }
            if (!matchesTable(entry, tableIndex))
                return fail("IDS_SOURCECHANGED");
            ++tableIndex;
        }
        std::vector<RecordPiece> pieces = piecesOf(walker, record);
        if (!partsHold(walker, pieces)) {
            // A part shrank or went away since it was sized: rather than a short record in an archive
            // that claims to be whole, the entry is left out and the summary names it.
            rebuildState.entriesLeftOut.push_back(entry.decision.kind == EntryKind::ParentlessFolder
                    ? entry.name
                    : entry.decision.storedName);
            continue;
        }
        const std::uint64_t recordOffset = output.position();
        std::vector<std::uint8_t> centralRecord = makeCentralRecord(entry.localHeaderBytes, entry.crc32,
            entry.compressedSize, entry.uncompressedSize, entry.hasZip64Sizes, recordOffset, largeArchive);
        if (centralRecord.empty())
            return fail("IDS_CREATEDFAILED");
        rebuildState.nextRecordOffset.store(recordOffset, std::memory_order_relaxed);
        rebuildState.entriesWritten.fetch_add(1, std::memory_order_relaxed);
        if (!mayContinue())
            return stopped();
        // The local record as it stands, joined from its parts: header, name, extra field, data and, for
        // a streamed entry, its data descriptor, which the copied flag bit 3 announces.
        for (const RecordPiece& piece : pieces) {
            // A part that shrank or vanished in the moment since the check ends the copy (sourceEnded).
            File part = openForReading(walker.parts()[piece.part].visit.path);
            if (!output.copyFrom(part, piece.offset, piece.length, mayContinue, progress))
                return output.stopped() ? stopped()
                                        : fail(output.sourceEnded() ? "IDS_SOURCECHANGED" : "IDS_CREATEDFAILED");
        }
        rebuildState.localSectionSize.fetch_add(entry.recordSize, std::memory_order_relaxed);
        if (!central.write(centralRecord))
            return fail("IDS_CREATEDFAILED");
        rebuildState.centralSectionSize.fetch_add(centralRecord.size(), std::memory_order_relaxed);
    }
    if (tableIndex != tableCount)
        return fail("IDS_SOURCECHANGED");
    if (!central.flush() || !output.flush())
        return fail("IDS_CREATEDFAILED");

    if (!appendCentralDirectory(output))
        return saveMayContinue(m_run) ? fail("IDS_CREATEDFAILED") : stopped();
    std::array<std::uint8_t, 2> versionBytes = walker.lastVersionBytes();
    if (versionBytes[0] == kVersion63)
        versionBytes[0] = kVersion45;
    std::vector<std::uint8_t> endRecords = makeEndRecords(rebuildState.entriesWritten.load(),
        rebuildState.centralSectionSize.load(), rebuildState.localSectionSize.load(), versionBytes);
    if (!output.write(endRecords) || !output.flush())
        return fail("IDS_CREATEDFAILED");
    addOutputBytes(endRecords.size());
    if (!saveMayContinue(m_run))
        return stopped();
    if (!m_files.keep())
        return fail("IDS_CREATEDFAILED");
    runState.tempPath.clear();
    return true;
}

} // namespace

bool rebuildSplitArchive(RunContext& run)
{
    SplitRebuild rebuild(run);
    return rebuild.run();
}
