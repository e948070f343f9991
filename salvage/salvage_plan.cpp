#include "salvage/salvage_plan.h"

#include "platform/file.h"
#include "platform/user_folders.h"
#include "salvage/byte_source.h"
#include "salvage/check_batch.h"
#include "salvage/salvage_plan_internal.h"
#include "scan/entry_table.h"
#include "scan/entry_walker.h"
#include "scan/scan_replay.h"
#include "scan/single_scan.h"
#include "scan/zip_format.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;
// The check pass reads the data of consecutive entries in batches of about this many bytes (entries
// with less than kRunGap between them in one read) and checks a batch on a few threads.
constexpr std::uint64_t kBatchBytes = 16 << 20;
constexpr std::size_t kBatchEntries = 8192;
constexpr std::uint64_t kRunGap = 64 * 1024;

// A share of the budget left for one entry: salvaging a damaged entry costs far more per byte than
// checking a sound one, so one entry may take at most half of what is left, the rest staying for the
// entries after it.
std::uint64_t entryShare(const WorkBudget& budget) { return budget.left() / 2; }

void updatePercent(RepairSession& session, std::uint64_t position, std::uint64_t size)
{
    const std::uint64_t hundredth = std::max<std::uint64_t>(size / 100, 1);
    session.repairPercent.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(position / hundredth, 100)),
        std::memory_order_relaxed);
}

// A fresh file in the system's temporary folder for the restored source.
File createRestoredFile(std::string& path)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = joinPath(systemTemporaryFolder(),
            "zolvex-restored-" + std::to_string(random()) + ".zip");
        File file = createExclusive(path);
        if (file.isOpen() || file.error() != EEXIST)
            return file;
    }
    return File();
}

// A text-mode transfer: the restored source goes into a temporary file and the scan runs again over
// it. LF->CRLF is undone for the whole file; after CRLF->LF each entry gets its lost CRs back where its
// CRC-32 confirms them.
bool restoreTransfer(RunContext& run, RepairSession& session, SalvagePlan& salvagePlan, File& damaged, std::uint64_t size,
    WorkBudget& budget)
{
    FileRangeSource whole(damaged, 0, size);
    salvagePlan.transfer = detectTransferDamage(whole);
    if (salvagePlan.transfer == TransferDamage::None)
        return true;
    std::string path;
    File restoredFile = createRestoredFile(path);
    if (!restoredFile.isOpen())
        return failRun(run, Failure("IDS_FAILEDFILE", 0, session.readPath()));
    salvagePlan.restoredPath = path;
    if (salvagePlan.transfer == TransferDamage::LfToCrLf) {
        LfRestoredSource restored(whole);
        std::vector<std::uint8_t> chunk(kCopyChunk);
        for (std::uint64_t offset = 0; offset < restored.size();) {
            if (!mayContinue(run))
                return false;
            const std::size_t got = restored.readAt(offset, chunk);
            if (got == 0 || !restoredFile.writeAll(chunk.data(), got))
                return failRun(run, Failure("IDS_FAILEDFILE", 0, session.readPath()));
            offset += got;
            updatePercent(session, offset, restored.size());
        }
    } else {
        std::uint64_t written = 0;
        bool stopped = false;
        const bool done = restoreCarriageReturns(whole, budget, [&](std::span<const std::uint8_t> bytes) {
            if (!mayContinue(run)) {
                stopped = true;
                return false;
            }
            written += bytes.size();
            updatePercent(session, written, size);
            return restoredFile.writeAll(bytes.data(), bytes.size());
        }, &salvagePlan.unplacedCrs);
        if (stopped)
            return false;
        if (!done)
            return failRun(run, Failure("IDS_FAILEDFILE", 0, session.readPath()));
    }
    if (!restoredFile.close())
        return failRun(run, Failure("IDS_FAILEDFILE", 0, session.readPath()));
    // The scan and the rebuild read the restored copy (readPath); sourcePath stays the user's file, for
    // the user's eyes and the repaired archive's name. The table is filled afresh.
    session.restoredSourcePath = path;
    session.entries.clear();
    session.records = WrittenRecords{};
    session.processedBytes.store(0, std::memory_order_relaxed);
    return scanSingleArchive(run, session);
}

// A header the scan passed over is salvaged only when it looks written by an archiver: random bytes
// after a chance "PK\3\4" in junk would otherwise come back as a salvaged file of garbage. Version
// needed at most 6.3, a method in use, a valid DOS time and date, no control byte in the name.
bool looksWritten(const LocalHeader& header, std::string_view name)
{
    const unsigned month = (header.dosDate >> 5) & 15;
    const unsigned day = header.dosDate & 31;
    const unsigned hour = header.dosTime >> 11;
    const unsigned minute = (header.dosTime >> 5) & 63;
    const unsigned seconds = (header.dosTime & 31) * 2;
    const bool knownMethod = header.method == 0 || header.method == 8 || header.method == 9 || header.method == 12 ||
                             header.method == 14 || header.method == 93 || header.method == 95 || header.method == 98 ||
                             header.method == 99;
    return (header.versionNeeded & 0xFF) <= 63 && knownMethod && month >= 1 && month <= 12 && day >= 1 && hour < 24 &&
           minute < 60 && seconds < 60 &&
           std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

struct Candidate {
    std::uint64_t headerOffset;
    HeaderRejection rejection;
};

// The check pass reads every kept entry's data in file order: one read of kWindowSize bytes serves the
// many small entries it holds. Ranges it does not hold whole are read from the file as asked (also when
// the read ahead came back short), so a short read ahead never hides bytes a direct read would give.
class ReadAhead {
public:
    explicit ReadAhead(File& file) : m_file(file), m_bytes(kWindowSize) {}

    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t length)
    {
        if (length >= m_bytes.size())
            return m_file.readAt(offset, into, length);
        if (!holds(offset, length)) {
            m_offset = offset;
            m_size = m_file.readAt(offset, m_bytes.data(), m_bytes.size());
            if (!holds(offset, length))
                return m_file.readAt(offset, into, length);
        }
        std::memcpy(into, m_bytes.data() + (offset - m_offset), length);
        return length;
    }

private:
    bool holds(std::uint64_t offset, std::size_t length) const
    {
        return offset >= m_offset && offset - m_offset <= m_size && m_size - (offset - m_offset) >= length;
    }

    File& m_file;
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_offset = 0;
    std::size_t m_size = 0;
};

// One entry's data through the pass's read ahead.
class ReadAheadRange final : public ByteSource {
public:
    ReadAheadRange(ReadAhead& ahead, std::uint64_t offset, std::uint64_t size)
        : m_ahead(ahead), m_offset(offset), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        if (offset >= m_size)
            return 0;
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
        return m_ahead.readAt(m_offset + offset, out.data(), count);
    }

private:
    ReadAhead& m_ahead;
    std::uint64_t m_offset;
    std::uint64_t m_size;
};

// The headers the scan passed over that the pass salvages: their data does not end inside the file
// (a cut download) or no descriptor describes them.
bool salvagesRejected(HeaderRejection rejection)
{
    return rejection == HeaderRejection::DataPastEnd || rejection == HeaderRejection::NoDescriptorBeforeEnd
        || rejection == HeaderRejection::NoDescriptorBeforeNextHeader;
}

// The scan's walk yielded again from its record (scan_replay.h) instead of walking the source a second
// time: each record's header is read and must be the bytes the scan saw, the rejections come between
// the records where the walk met them.
class RecordReplay {
public:
    enum class Step { Entry, Finished, Stopped, Changed, ReadFailed };

    RecordReplay(const ScanReplay& scanned, const RecoveredEntryTable& table, File& source,
        EntryWalker::Checkpoint checkpoint)
        : m_scanned(scanned), m_table(table), m_source(source), m_headers(source), m_checkpoint(std::move(checkpoint))
    {
    }

    // The next record as the walk yielded it; the rejections the walk met before it (or, at the end,
    // after the last) go to `rejected` as the walk's observer gave them.
    Step next(WalkedEntry& entry, std::vector<Candidate>& rejected)
    {
        const std::vector<ScanReplay::Rejection>& rejections = m_scanned.rejections();
        for (; m_rejection < rejections.size() && rejections[m_rejection].recordsBefore <= m_index; ++m_rejection) {
            if (salvagesRejected(rejections[m_rejection].rule))
                rejected.push_back({rejections[m_rejection].headerOffset, rejections[m_rejection].rule});
        }
        if (m_index == m_scanned.count())
            return Step::Finished;
        const ScanReplay::Record& record = m_scanned.at(m_index);
        if (m_index % 256 == 0 && !m_checkpoint(record.headerOffset))
            return Step::Stopped;
        m_header.resize(record.headerSize);
        // A large record's header alone: a read ahead over it would read data the check reads again.
        const std::size_t got = record.recordSize >= kWindowSize
            ? m_source.readAt(record.headerOffset, m_header.data(), m_header.size())
            : m_headers.readAt(record.headerOffset, m_header.data(), m_header.size());
        if (got != m_header.size()) {
            std::optional<std::uint64_t> size = m_source.size();
            return size && *size >= record.headerOffset + m_header.size() ? Step::ReadFailed : Step::Changed;
        }
        RecoveredEntryView kept;
        if (!record.parentlessFolder())
            kept = m_table.at(m_tableIndex++);
        if (!m_scanned.replay(m_index, m_header, kept, entry))
            return Step::Changed;
        ++m_index;
        return Step::Entry;
    }

private:
    const ScanReplay& m_scanned;
    const RecoveredEntryTable& m_table;
    File& m_source;
    ReadAhead m_headers;
    EntryWalker::Checkpoint m_checkpoint;
    std::vector<std::uint8_t> m_header;
    std::size_t m_index = 0;
    std::size_t m_tableIndex = 0;
    std::size_t m_rejection = 0;
};

}  // namespace

// The item of the local header at headerOffset whose bytes (header, name, extra field) are
// `localHeaderBytes`, its data up to dataEnd.
std::optional<SalvageItem> itemOf(std::vector<std::uint8_t> localHeaderBytes, std::uint64_t sourceSize,
    std::uint64_t headerOffset, std::uint64_t dataEnd)
{
    if (localHeaderBytes.size() < kLocalHeaderSize)
        return std::nullopt;
    std::optional<LocalHeader> header = parseLocalHeader(std::span<const std::uint8_t>(localHeaderBytes).first(kLocalHeaderSize));
    if (!header || !nameLengthPlausible(header->nameLength) || localHeaderBytes.size() != header->fixedAndVariableSize())
        return std::nullopt;
    SalvageItem item;
    item.headerOffset = headerOffset;
    item.localHeaderBytes = std::move(localHeaderBytes);
    item.headerName.assign(item.localHeaderBytes.begin() + kLocalHeaderSize,
        item.localHeaderBytes.begin() + kLocalHeaderSize + header->nameLength);
    item.looksWritten = looksWritten(*header, item.headerName);
    if (item.headerName.ends_with('/'))
        return std::nullopt;
    item.entry.method = header->method;
    item.entry.encrypted = (header->flags & kEncryptedFlag) != 0;
    item.entry.crc32 = header->crc32;
    item.entry.compressedSize = header->compressedSize;
    item.entry.uncompressedSize = header->uncompressedSize;
    // A cut entry of ZIP64 sizes (the scan passed it over, so only its header says them): the markers
    // in the 32-bit fields would stop its salvage at 4 GiB - 1.
    const std::span<const std::uint8_t> extraField = std::span<const std::uint8_t>(item.localHeaderBytes)
        .subspan(kLocalHeaderSize + header->nameLength);
    if (std::optional<Zip64Sizes> sizes = findZip64Sizes(*header, extraField)) {
        item.entry.compressedSize = sizes->compressedSize;
        item.entry.uncompressedSize = sizes->uncompressedSize;
    }
    item.dataOffset = headerOffset + header->fixedAndVariableSize();
    dataEnd = std::min(dataEnd, sourceSize);
    if (item.dataOffset >= dataEnd)
        return std::nullopt;
    item.dataSize = dataEnd - item.dataOffset;
    if (header->hasDataDescriptor() && item.entry.compressedSize == 0) {
        item.entry.compressedSize = item.dataSize;  // streamed: the stream itself says where it ends
        item.entry.sizeRecorded = false;
    }
    return item;
}

std::optional<SalvageItem> checkableItemOf(const WalkedEntry& entry, std::uint64_t sourceSize, std::uint64_t headerOffset,
    std::uint64_t dataEnd)
{
    if (entry.decision.kind == EntryKind::ParentlessFolder || entry.name.ends_with('/'))
        return std::nullopt;
    // The walk has read the header already: no read of it again per entry.
    std::optional<SalvageItem> item = itemOf(entry.localHeaderBytes, sourceSize, headerOffset, dataEnd);
    if (!item)
        return std::nullopt;
    item->inTable = true;
    item->tableName = entry.decision.storedName;
    item->tableCrc32 = entry.crc32;
    item->entry.crc32 = entry.crc32;
    item->entry.compressedSize = entry.compressedSize;
    item->entry.uncompressedSize = entry.uncompressedSize;
    item->entry.sizeRecorded = true;  // the table's sizes: a header's, descriptor's or central record's
    if (item->entry.encrypted || (item->entry.method != 0 && item->entry.method != 8))
        return std::nullopt;  // cannot be checked: kept as it stands
    return item;
}

std::optional<SalvageItem> itemFor(ByteSource& source, std::uint64_t sourceSize, std::uint64_t headerOffset,
    std::uint64_t dataEnd)
{
    std::vector<std::uint8_t> fixed(kLocalHeaderSize);
    if (source.readAt(headerOffset, fixed) != fixed.size())
        return std::nullopt;
    std::optional<LocalHeader> header = parseLocalHeader(fixed);
    if (!header || !nameLengthPlausible(header->nameLength))
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header->fixedAndVariableSize()));
    if (source.readAt(headerOffset, bytes) != bytes.size())
        return std::nullopt;
    return itemOf(std::move(bytes), sourceSize, headerOffset, dataEnd);
}

// A streamed entry whose descriptor the scan could not take (its signature lost, or cut): when the
// stream ends cleanly and a descriptor right behind it, signed or not, gives the CRC-32 and sizes of
// what was inflated, the entry is whole and exact.
bool confirmByDescriptor(ByteSource& source, SalvageItem& item)
{
    const EntrySalvage& salvage = item.salvage;
    if (salvage.exact() || !salvage.streamEndByte || salvage.pieces.size() != 1 || salvage.pieces[0].method != SalvageMethod::Prefix)
        return false;
    std::array<std::uint8_t, 16> bytes{};
    const std::uint64_t at = item.dataOffset + *salvage.streamEndByte;
    const std::size_t got = source.readAt(at, bytes);
    const auto read32 = [&](std::size_t offset) {
        return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
               std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
    };
    const std::size_t start = got >= 16 && read32(0) == kDataDescriptorSignature ? 4 : 0;
    if (got < start + 12)
        return false;
    const SalvagedPiece& piece = salvage.pieces[0];
    if (read32(start) != piece.crc32 || read32(start + 4) != *salvage.streamEndByte || read32(start + 8) != (piece.size & 0xFFFFFFFF))
        return false;
    item.entry.crc32 = piece.crc32;
    item.entry.uncompressedSize = piece.size;
    item.entry.compressedSize = *salvage.streamEndByte;
    item.entry.sizeRecorded = true;
    item.dataSize = *salvage.streamEndByte;
    return true;
}

void markShiftedData(const SalvagePlan& salvagePlan, SalvageItem& item)
{
    for (const UnplacedCarriageReturns& unplaced : salvagePlan.unplacedCrs) {
        if (unplaced.headerOffset == item.headerOffset)
            item.entry.shiftedFrom = unplaced.shiftedFrom;
    }
}

bool salvageItem(ByteSource& source, SalvageItem& item, WorkBudget& budget)
{
    SubRangeSource data(source, item.dataOffset, item.dataSize);
    item.budgetUnits = entryShare(budget);
    item.salvage = salvageEntry(data, item.entry, item.budgetUnits, nullptr);
    if (item.salvage.bitFix && item.salvage.bitFix->inOutput)
        item.entry.outputFix = item.salvage.bitFix;
    budget.spend(item.salvage.workSpent);
    if (confirmByDescriptor(source, item)) {
        SubRangeSource whole(source, item.dataOffset, item.dataSize);
        item.salvage = salvageEntry(whole, item.entry, item.budgetUnits, nullptr);
        budget.spend(item.salvage.workSpent);
    }
    return true;
}

void finishPlan(SalvagePlan& salvagePlan, RepairSession& session, std::uint64_t budgetUnits, const WorkBudget& budget)
{
    if (budget.exhausted())
        salvagePlan.budgetExhausted = true;
    salvagePlan.workSpent = budgetUnits - budget.left();
    // A cut alone is what an interrupted download or copy leaves, and the bytes before it are taken as
    // written. With other entries damaged too the file went through more than a cut, and damage inside
    // Huffman codes or stored bytes decodes on unnoticed: a cut entry, which no CRC-32 checks, then
    // vouches for none of its bytes (they are still written).
    if (salvagePlan.items.size() > 1) {
        for (SalvageItem& item : salvagePlan.items) {
            if (!item.salvage.dataCut)
                continue;
            for (SalvagedPiece& piece : item.salvage.pieces) {
                if (piece.size > 0)
                    piece.unknownRanges.assign(1, ByteRange{0, piece.size});
            }
        }
    }
    fillShownEntries(salvagePlan, session.entries, session.scanned);
    for (const SalvageItem& item : salvagePlan.items) {
        if (!item.inTable && item.replacesRecord())
            session.stageEntryCount += item.salvage.pieces.size();
    }
    session.repairPercent.store(100, std::memory_order_relaxed);
}

// The table as the repaired archive will hold it (see SalvagePlan::shownEntries).
void fillShownEntries(SalvagePlan& salvagePlan, const RecoveredEntryTable& recoveredEntries, const ScanReplay& scanned)
{
    RecoveredEntryTable& shown = salvagePlan.shownEntries;
    shown.clear();
    salvagePlan.tableCount = recoveredEntries.count();
    salvagePlan.tableLastName = recoveredEntries.count() == 0 ? std::string() : recoveredEntries.at(recoveredEntries.count() - 1).name;
    std::vector<const SalvageItem*> replaced;
    std::vector<std::uint64_t> replacedOffsets;
    for (const SalvageItem& item : salvagePlan.items) {
        if (item.inTable && item.replacesRecord()) {
            replaced.push_back(&item);
            replacedOffsets.push_back(item.headerOffset);
        }
    }
    std::sort(replacedOffsets.begin(), replacedOffsets.end());
    // Where the scan's record places every entry, the replaced ones are known by their header's offset,
    // as the writer knows them; otherwise by name and CRC-32, which cannot tell two entries alike in
    // both apart (the first such was taken for the damaged one: the preview's order and sizes were
    // then not the archive's).
    const bool placed = scanned.complete() && scanned.keptCount() == recoveredEntries.count();
    std::size_t record = 0;
    for (std::size_t index = 0; index < recoveredEntries.count(); ++index) {
        const RecoveredEntryView entry = recoveredEntries.at(index);
        if (placed) {
            while (scanned.at(record).parentlessFolder())
                ++record;
            if (std::binary_search(replacedOffsets.begin(), replacedOffsets.end(), scanned.at(record++).headerOffset))
                continue;
        } else {
            // The table's CRC-32: a descriptor behind the stream may have mended the item's since.
            auto match = std::find_if(replaced.begin(), replaced.end(), [&](const SalvageItem* item) {
                return item->tableName == entry.name && item->tableCrc32 == entry.crc32;
            });
            if (match != replaced.end()) {
                replaced.erase(match);
                continue;
            }
        }
        shown.append(entry);
    }
    for (const SalvageItem& item : salvagePlan.items) {
        if (!item.replacesRecord())
            continue;
        for (std::size_t index = 0; index < item.salvage.pieces.size(); ++index) {
            const SalvagedPiece& piece = item.salvage.pieces[index];
            const std::string name = item.pieceName(index);
            // Every folder on the way, so that the preview can open them.
            for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
                const std::string folder = name.substr(0, slash + 1);
                if (!shown.containsName(folder))
                    shown.append({folder, 0, 0, 0});
            }
            shown.append({name, piece.size, piece.size, piece.crc32});
        }
    }
}

SalvagePlan::~SalvagePlan()
{
    removeRestored();
}

void SalvagePlan::removeRestored()
{
    if (restoredPath.empty())
        return;
    for (const std::string& part : restoredParts)
        removeFile(part);
    if (pathKind(restoredPath) == PathKind::Folder)
        removeEmptyFolder(restoredPath);
    else
        removeFile(restoredPath);
    restoredParts.clear();
    restoredPath.clear();
}

bool SalvagePlan::current(const RecoveredEntryTable& table) const
{
    // A table filled since (a test's own, or by a repair run without the salvage stage) has no plan.
    const std::size_t count = table.count();
    return ran && tableCount == count && (count == 0 || table.at(count - 1).name == tableLastName);
}

const RecoveredEntryTable& entriesToShow(const RepairSession& session)
{
    return session.salvage && session.salvage->current(session.entries) ? session.salvage->shownEntries : session.entries;
}

std::string SalvageItem::pieceName(std::size_t index) const
{
    if (salvage.exact())
        return tableName.empty() ? headerName : tableName;
    std::string name = std::string(kSalvagedFilesPrefix) + headerName;
    if (index > 0)
        name += ".part" + std::to_string(index + 1);
    return name;
}

std::string SalvageItem::storedName(std::size_t index) const
{
    return salvage.exact() ? headerName : pieceName(index);
}

void SalvagePlan::clear()
{
    removeRestored();
    const bool keepEnabled = enabled;
    const std::uint64_t keepBaseUnits = baseUnits;
    *this = SalvagePlan{};
    enabled = keepEnabled;
    baseUnits = keepBaseUnits;
}

const SalvageItem* SalvagePlan::itemAt(std::uint64_t headerOffset) const
{
    for (const SalvageItem& item : items) {
        if (item.headerOffset == headerOffset)
            return &item;
    }
    return nullptr;
}

void SalvagePlan::add(SalvageItem item)
{
    const std::uint64_t held = item.salvage.trace.heldBytes();
    if (traceBytes + held > kMaxTraceBytes)
        item.salvage.trace.dropBlockRuns();
    else
        traceBytes += held;
    items.push_back(std::move(item));
}

std::uint64_t SalvagePlan::salvagedBytes() const
{
    std::uint64_t total = 0;
    for (const SalvageItem& item : items) {
        for (const SalvagedPiece& piece : item.salvage.pieces)
            total += piece.size;
    }
    return total;
}

namespace {

// A single file's item: bad sectors are counted from the file's start.
bool salvageItemWithFillRuns(ByteSource& source, const SalvagePlan& salvagePlan, SalvageItem& item, WorkBudget& budget)
{
    SubRangeSource data(source, item.dataOffset, item.dataSize);
    item.entry.fillRuns = findFillRuns(data, item.dataOffset);
    markShiftedData(salvagePlan, item);
    return salvageItem(source, item, budget);
}

}  // namespace

bool runSalvageStage(RunContext& run, RepairSession& session)
{
    if (!session.salvage)
        return true;
    SalvagePlan& salvagePlan = *session.salvage;
    const RecoveredEntryTable& recoveredEntries = session.entries;
    salvagePlan.clear();
    session.stageEntryCount = 0;
    if (!salvagePlan.enabled)
        return true;
    if (session.partsFolderMode)
        return runSplitSalvageStage(run, session, salvagePlan);
    salvagePlan.ran = true;
    // The bar starts again from the left for the checks.
    session.progressRound.fetch_add(1, std::memory_order_relaxed);
    session.repairPercent.store(0, std::memory_order_relaxed);
    std::uint64_t budgetUnits = salvagePlan.baseUnits;
    {
        File damaged = openForReading(session.readPath());
        std::optional<std::uint64_t> size = damaged.isOpen() ? damaged.size() : std::nullopt;
        if (!size)
            return failRun(run, openFailure("IDS_FAILEDFILE", damaged, session.readPath()));
        budgetUnits += kSalvageUnitsPerByte * *size;
        // Putting CRs back takes from the same budget as the salvage after it.
        WorkBudget transferBudget(budgetUnits / 2);
        if (!restoreTransfer(run, session, salvagePlan, damaged, *size, transferBudget))
            return false;
        budgetUnits -= budgetUnits / 2 - transferBudget.left();
    }
    File source = openForReading(session.readPath());
    std::optional<std::uint64_t> size = source.isOpen() ? source.size() : std::nullopt;
    if (!size)
        return failRun(run, openFailure("IDS_FAILEDFILE", source, session.readPath()));
    const std::uint64_t sourceSize = *size;
    FileRangeSource wholeSource(source, 0, sourceSize);
    WorkBudget budget(budgetUnits);

    std::vector<Candidate> rejected;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> accepted;  // record extents
    // The walk replays the scan that filled the table, so the names it has met before an entry are the
    // table's names before it (parentless folders are not in the table): no second set of every name.
    std::size_t tableIndex = 0;
    auto checkpoint = [&](std::uint64_t position) {
        updatePercent(session, position, sourceSize);
        return mayContinue(run);
    };
    // The scan's record replayed where it holds the whole walk that filled the table; a table filled
    // another way is walked again.
    const ScanReplay& scanned = session.scanned;
    std::optional<RecordReplay> replay;
    std::optional<EntryWalker> walker;
    if (scanned.complete() && scanned.keptCount() == recoveredEntries.count()) {
        if (scanned.sourceSize() != sourceSize)
            return failRun(run, Failure("IDS_SOURCECHANGED", 0, session.readPath()));
        replay.emplace(scanned, recoveredEntries, source, checkpoint);
    } else {
        walker.emplace(source, sourceSize, checkpoint,
            [&tableIndex, &recoveredEntries](std::string_view name) { return recoveredEntries.containsNameBefore(name, tableIndex); });
        walker->setRejectionObserver([&](std::uint64_t offset, HeaderRejection rejection) {
            if (salvagesRejected(rejection))
                rejected.push_back({offset, rejection});
        });
    }
    auto nextEntry = [&](WalkedEntry& next) {
        if (walker)
            return walker->next(next);
        switch (replay->next(next, rejected)) {
        case RecordReplay::Step::Entry:
            return WalkStep::Entry;
        case RecordReplay::Step::Finished:
            return WalkStep::Finished;
        case RecordReplay::Step::Stopped:
            return WalkStep::Stopped;
        case RecordReplay::Step::Changed:
            failRun(run, Failure("IDS_SOURCECHANGED", 0, session.readPath()));
            return WalkStep::Stopped;
        case RecordReplay::Step::ReadFailed:
            failRun(run, Failure("IDS_FAILEDFILE", source.error(), session.readPath()));
            return WalkStep::Stopped;
        }
        return WalkStep::Stopped;
    };
    WalkedEntry entry;
    ReadAhead dataAhead(source);
    // Entries waiting for their check, each with the counts of records and rejections the walk had met
    // when it reached it: a check that runs out of budget ends the pass there, as if the walk had
    // stopped at it.
    struct Pending {
        SalvageItem item;
        std::size_t accepted;
        std::size_t rejected;
        std::size_t run;  // the read that holds its data
    };
    struct Run {
        std::uint64_t offset;
        std::uint64_t size;
    };
    // A batch of entries: filled by the walk, read, checked in the background while the walk fills the
    // next one, then settled in entry order.
    struct Batch {
        std::vector<Pending> pending;
        std::vector<Run> runs;
        std::uint64_t bytes = 0;
        std::vector<std::uint8_t> data;
        std::vector<CheckJob> jobs;
        bool whole = false;  // every run read in full: the jobs hold the checks
    };
    std::array<Batch, 2> batches;
    Batch* filling = &batches[0];
    Batch* checking = nullptr;  // its jobs are being computed by `background`
    BackgroundCheck background;
    enum class Settled { Go, OutOfBudget, Stopped };
    // One entry's check outcome, taken in entry order on this thread.
    auto settle = [&](SalvageItem& item, DataCheck check) {
        if (check == DataCheck::OutOfBudget) {
            salvagePlan.budgetExhausted = true;
            return Settled::OutOfBudget;
        }
        if (check == DataCheck::Damaged && salvageItemWithFillRuns(wholeSource, salvagePlan, item, budget))
            salvagePlan.add(std::move(item));
        return mayContinue(run) ? Settled::Go : Settled::Stopped;
    };
    // Each run in one read; a read that comes back short sends the batch the entry-by-entry way, which
    // reads each range again as asked.
    auto readBatch = [&](Batch& batch) {
        std::uint64_t total = 0;
        for (const Run& range : batch.runs)
            total += range.size;
        batch.data.resize(static_cast<std::size_t>(total));
        batch.whole = true;
        std::vector<std::uint64_t> runAt;
        std::uint64_t at = 0;
        for (const Run& range : batch.runs) {
            runAt.push_back(at);
            if (batch.whole && source.readAt(range.offset, batch.data.data() + at, static_cast<std::size_t>(range.size)) != range.size)
                batch.whole = false;
            at += range.size;
        }
        batch.jobs.clear();
        if (!batch.whole)
            return;
        for (const Pending& waiting : batch.pending) {
            const std::uint64_t inBatch = runAt[waiting.run] + (waiting.item.dataOffset - batch.runs[waiting.run].offset);
            batch.jobs.push_back({std::span<const std::uint8_t>(batch.data.data() + inBatch,
                                      static_cast<std::size_t>(waiting.item.dataSize)),
                &waiting.item.entry});
        }
    };
    auto settleBatch = [&](Batch& batch) {
        Settled settled = Settled::Go;
        for (std::size_t index = 0; index < batch.pending.size() && settled == Settled::Go; ++index) {
            Pending& waiting = batch.pending[index];
            ++salvagePlan.entriesChecked;
            DataCheck check;
            if (batch.whole) {
                // The check spent from a budget of its own as large as what was left when it started
                // (no less than now): what it spent is what it would have spent here, and "needs more
                // than is left" comes out the same.
                check = batch.jobs[index].result;
                if (check == DataCheck::OutOfBudget || !budget.spend(batch.jobs[index].spent)) {
                    budget.spend(budget.left() + 1);
                    check = DataCheck::OutOfBudget;
                }
            } else {
                ReadAheadRange data(dataAhead, waiting.item.dataOffset, waiting.item.dataSize);
                check = checkEntryData(data, waiting.item.entry, budget);
            }
            settled = settle(waiting.item, check);
            if (settled == Settled::OutOfBudget) {
                accepted.resize(waiting.accepted);
                rejected.resize(waiting.rejected);
            }
        }
        batch.pending.clear();
        batch.runs.clear();
        batch.bytes = 0;
        return settled;
    };
    // The batch in the background settled; the filling one read and sent there (or, `last`, checked
    // here and settled too).
    auto advance = [&](bool last) {
        Settled settled = Settled::Go;
        if (!filling->pending.empty())
            readBatch(*filling);
        if (checking != nullptr) {
            background.wait();
            settled = settleBatch(*checking);
            checking = nullptr;
        }
        if (settled != Settled::Go || filling->pending.empty())
            return settled;
        if (last || !filling->whole) {
            if (filling->whole)
                checkJobs(filling->jobs, budget.left());
            return settleBatch(*filling);
        }
        background.start(filling->jobs, budget.left());
        checking = filling;
        filling = filling == &batches[0] ? &batches[1] : &batches[0];
        return Settled::Go;
    };
    Settled settled = Settled::Go;
    for (;;) {
        const WalkStep step = nextEntry(entry);
        if (step == WalkStep::Stopped)
            return false;
        if (step == WalkStep::Finished)
            break;
        accepted.emplace_back(entry.headerOffset, entry.headerOffset + entry.recordSize);
        if (entry.decision.kind != EntryKind::ParentlessFolder)
            ++tableIndex;
        std::optional<SalvageItem> item =
            checkableItemOf(entry, sourceSize, entry.headerOffset, entry.headerOffset + entry.recordSize - entry.dataDescriptorSize);
        if (!item)
            continue;
        if (item->dataSize > kBatchBytes) {
            // Too large to hold: checked on its own, after the entries before it (a stored one on the
            // helpers, piece by piece).
            if ((settled = advance(true)) != Settled::Go)
                break;
            ++salvagePlan.entriesChecked;
            std::optional<DataCheck> check = checkStoredInPieces(source, item->dataOffset, item->dataSize, item->entry, budget);
            if (!check) {
                ReadAheadRange data(dataAhead, item->dataOffset, item->dataSize);
                check = checkEntryData(data, item->entry, budget);
            }
            if ((settled = settle(*item, *check)) != Settled::Go)
                break;
            continue;
        }
        const std::uint64_t end = item->dataOffset + item->dataSize;
        std::vector<Run>& runs = filling->runs;
        if (!runs.empty() && item->dataOffset >= runs.back().offset + runs.back().size &&
            item->dataOffset - (runs.back().offset + runs.back().size) <= kRunGap) {
            filling->bytes += end - (runs.back().offset + runs.back().size);
            runs.back().size = end - runs.back().offset;
        } else {
            runs.push_back({item->dataOffset, item->dataSize});
            filling->bytes += item->dataSize;
        }
        filling->pending.push_back({std::move(*item), accepted.size(), rejected.size(), runs.size() - 1});
        if ((filling->bytes >= kBatchBytes || filling->pending.size() >= kBatchEntries) && (settled = advance(false)) != Settled::Go)
            break;
    }
    if (settled == Settled::Go)
        settled = advance(true);
    background.wait();
    if (settled == Settled::Stopped)
        return false;

    // Entries the scan passed over because their data does not end inside the file (a cut download)
    // or no descriptor describes them. Headers inside an accepted record are its data, not entries.
    for (const Candidate& candidate : rejected) {
        const bool inside = std::any_of(accepted.begin(), accepted.end(),
            [&](const auto& extent) { return candidate.headerOffset > extent.first && candidate.headerOffset < extent.second; });
        if (inside || salvagePlan.itemAt(candidate.headerOffset) != nullptr)
            continue;
        std::uint64_t dataEnd = sourceSize;
        for (const auto& extent : accepted) {
            if (extent.first > candidate.headerOffset)
                dataEnd = std::min(dataEnd, extent.first);
        }
        std::optional<SalvageItem> item = itemFor(wholeSource, sourceSize, candidate.headerOffset, dataEnd);
        if (!item || !item->looksWritten)
            continue;
        NameDecision decision = classifyName(item->headerName,
            [&recoveredEntries](std::string_view name) { return recoveredEntries.containsName(name); });
        item->tableName = decision.storedName;
        if (budget.exhausted()) {
            salvagePlan.budgetExhausted = true;
            break;
        }
        salvageItemWithFillRuns(wholeSource, salvagePlan, *item, budget);
        salvagePlan.add(std::move(*item));
        if (!mayContinue(run))
            return false;
    }
    finishPlan(salvagePlan, session, budgetUnits, budget);
    return true;
}

EntrySalvage replaySalvage(ByteSource& source, const SalvageItem& item, PieceSink& sink)
{
    SubRangeSource data(source, item.dataOffset, item.dataSize);
    return salvageEntry(data, item.entry, item.budgetUnits, &sink, &item.salvage.trace);
}
