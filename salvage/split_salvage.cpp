// The salvage stage over a folder of parts: the split walk is replayed over the joined parts
// (split_set_source.h), every kept stored or deflated entry is checked, and the damaged ones and the
// entries the walk passed over because their parts ran out are salvaged as in a single file.

#include "salvage/salvage_plan_internal.h"

#include "salvage/split_set_source.h"
#include "scan/split_scan.h"
#include "scan/zip_format.h"

#include "platform/path.h"
#include "platform/user_folders.h"
#include "salvage/transfer_damage.h"
#include "scan/local_header.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <unordered_map>

namespace {

constexpr std::size_t kRestoreChunk = 1 << 20;

struct Candidate {
    std::size_t part;
    std::uint64_t headerOffset;  // in its part
};

// repairPercent of the stage from the bytes the walk passed (the folder's size as the divisor).
void updatePercent(RepairSession& session, std::uint64_t passedBytes)
{
    const std::uint64_t total = session.totalPartsSize.load(std::memory_order_relaxed);
    const std::uint64_t hundredth = std::max<std::uint64_t>(total / 100, 1);
    session.repairPercent.store(static_cast<std::uint32_t>(std::min<std::uint64_t>(passedBytes / hundredth, 100)),
        std::memory_order_relaxed);
}

// Where the item's header stands, for the report.
void placeInPart(const SplitSetSource& whole, SalvageItem& item)
{
    if (std::optional<std::pair<std::size_t, std::uint64_t>> at = whole.partAt(item.headerOffset)) {
        item.partPath = whole.partPath(at->first);
        item.partOffset = at->second;
    }
}

// A fresh folder in the system's temporary folder for the restored parts; empty when none can be made.
std::string createRestoredFolder()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = joinPath(systemTemporaryFolder(),
            "zolvex-restored-" + std::to_string(random()));
        int error = 0;
        if (createPrivateFolder(path, error))
            return path;
        if (error != EEXIST)
            break;
    }
    return std::string();
}

// The parts of a set as they stand, one after another, without the fill SplitSetSource puts for a short
// or missing part: what a CRLF->LF transfer of each part left. One part open at a time.
class PartsAsTheyStand final : public ByteSource {
public:
    // Empty ends when a part cannot be opened.
    explicit PartsAsTheyStand(const std::vector<SplitPart>& parts)
    {
        std::uint64_t end = 0;
        for (const SplitPart& part : parts) {
            File file = openForReading(part.visit.path);
            const std::optional<std::uint64_t> size = file.isOpen() ? file.size() : std::nullopt;
            if (!size) {
                m_ends.clear();
                return;
            }
            m_paths.push_back(part.visit.path);
            end += *size;
            m_ends.push_back(end);
        }
    }
    const std::vector<std::uint64_t>& ends() const { return m_ends; }
    std::uint64_t size() const override { return m_ends.empty() ? 0 : m_ends.back(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        std::size_t copied = 0;
        while (copied < out.size() && offset < size()) {
            const auto part = static_cast<std::size_t>(std::upper_bound(m_ends.begin(), m_ends.end(), offset) - m_ends.begin());
            if (part != m_openPart) {
                m_file = openForReading(m_paths[part]);
                m_openPart = part;
            }
            const std::uint64_t start = part == 0 ? 0 : m_ends[part - 1];
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - copied, m_ends[part] - offset));
            const std::size_t got = m_file.readAt(offset - start, out.data() + copied, want);
            copied += got;
            offset += got;
            if (got < want)
                break;
        }
        return copied;
    }

private:
    std::vector<std::string> m_paths;
    std::vector<std::uint64_t> m_ends;
    std::size_t m_openPart = static_cast<std::size_t>(-1);
    File m_file;
};

// What the directory in the last part says of the set: where it puts each local header in its part (by
// part and name), and where the directory itself starts. Nothing when the end record at the last part's
// end does not place a directory wholly in that part.
struct RecordedPlaces {
    std::unordered_map<std::uint64_t, std::uint64_t> headers;  // hash of part and name -> offset
    std::optional<PartPosition> directory;
    static std::uint64_t key(std::size_t part, std::string_view name)
    {
        return CentralRecordFacts::nameHashOf(name) * 1000003u + part;
    }
};

RecordedPlaces recordedPlaces(PartsAsTheyStand& parts)
{
    RecordedPlaces places;
    const std::vector<std::uint64_t>& ends = parts.ends();
    if (ends.empty())
        return places;
    const std::size_t last = ends.size() - 1;
    const std::uint64_t lastStart = last == 0 ? 0 : ends[last - 1];
    const std::uint64_t tailStart = std::max(lastStart, ends[last] - std::min<std::uint64_t>(ends[last], kEndRecordSize + kMaxEndCommentLength));
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(ends[last] - tailStart));
    if (parts.readAt(tailStart, tail) != tail.size() || tail.size() < kEndRecordSize)
        return places;
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        LittleEndianReader end(std::span<const std::uint8_t>(tail).subspan(at, kEndRecordSize));
        if (end.u32(0) != kEndRecordSignature)
            continue;
        const std::uint64_t directorySize = end.u32(EndRecordField::kCentralDirectorySize);
        if (end.u16(EndRecordField::kDiskNumber) != last || end.u16(EndRecordField::kCentralDirectoryDisk) != last ||
            directorySize == 0 || directorySize == 0xFFFFFFFF)
            return places;
        places.directory = PartPosition{last, end.u32(EndRecordField::kCentralDirectoryOffset)};
        // The directory as it stands ends at the end record; it may itself have lost a few CRs.
        const std::uint64_t endRecord = tailStart + at;
        for (std::uint64_t lost = 0; lost < 16 && lost < directorySize; ++lost) {
            const std::uint64_t start = endRecord - std::min(endRecord - lastStart, directorySize - lost);
            std::vector<std::uint8_t> directory(static_cast<std::size_t>(endRecord - start));
            if (parts.readAt(start, directory) != directory.size() || directory.size() < 4 ||
                LittleEndianReader(directory).u32(0) != kCentralHeaderSignature)
                continue;
            for (const CentralRecordFacts& record : centralRecordsIn(directory)) {
                if (record.diskNumber <= last)
                    places.headers.emplace(record.nameHash * 1000003u + record.diskNumber, record.localHeaderOffset);
            }
            break;
        }
        return places;
    }
    return places;
}

// Each part restored into a fresh private folder under its own name; false when that fails (reported).
bool writeRestoredParts(RunContext& run, RepairSession& session, SalvagePlan& salvagePlan, const SplitEntryWalker& lister,
    std::string& folder, std::vector<File>& files)
{
    folder = createRestoredFolder();
    if (folder.empty())
        return failRun(run, Failure("IDS_FAILEDFILE", 0, session.readPath()));
    salvagePlan.restoredPath = folder;
    for (const SplitPart& part : lister.parts()) {
        const std::string restoredPath = joinPath(folder, fileNameOf(part.visit.path));
        files.push_back(createExclusive(restoredPath));
        if (!files.back().isOpen())
            return failRun(run, Failure("IDS_FAILEDFILE", files.back().error(), restoredPath));
        salvagePlan.restoredParts.push_back(restoredPath);
    }
    return true;
}

// The scan and the writer read the restored parts (readPath); sourcePath stays the user's folder, for
// the user's eyes and the repaired archive's name. The table is filled afresh.
bool rescanRestoredParts(RunContext& run, RepairSession& session, const std::string& folder, std::uint64_t written)
{
    session.restoredSourcePath = folder;
    session.entries.clear();
    session.records = WrittenRecords{};
    session.processedBytes.store(0, std::memory_order_relaxed);
    session.totalPartsSize.store(written, std::memory_order_relaxed);
    return scanSplitArchive(run, session);
}

// CRLF->LF of each part: the lost CRs of every record put back where its CRC-32 and the counts per
// part (from the directory's offsets and the records' sizes) confirm them, else each part padded to
// the bytes it lost (transfer_damage.h); the entries left so are salvaged, known up to their first LF
// that may have lost a CR. Nothing is done when the counts per part cannot be told.
bool restoreSplitCarriageReturns(RunContext& run, RepairSession& session, SalvagePlan& salvagePlan,
    const SplitEntryWalker& lister, WorkBudget& budget)
{
    PartsAsTheyStand parts(lister.parts());
    if (parts.ends().empty())
        return true;
    const RecordedPlaces places = recordedPlaces(parts);
    const std::optional<SplitCrPlan> plan = planSplitCarriageReturns(parts, parts.ends(),
        [&places](std::size_t part, std::string_view name) -> std::optional<std::uint64_t> {
            const auto found = places.headers.find(RecordedPlaces::key(part, name));
            return found == places.headers.end() ? std::nullopt : std::optional(found->second);
        },
        places.directory);
    if (!plan)
        return true;
    std::string folder;
    std::vector<File> files;
    if (!writeRestoredParts(run, session, salvagePlan, lister, folder, files))
        return false;
    salvagePlan.transfer = TransferDamage::CrLfToLf;
    std::uint64_t written = 0;
    bool stopped = false;
    std::size_t failedPart = 0;
    const bool done = restoreSplitCarriageReturns(parts, *plan, budget, [&](std::size_t part, std::span<const std::uint8_t> bytes) {
        if (!mayContinue(run)) {
            stopped = true;
            return false;
        }
        written += bytes.size();
        updatePercent(session, written);
        failedPart = part;
        return files[part].writeAll(bytes.data(), bytes.size());
    }, salvagePlan.unplacedInParts);
    if (stopped)
        return false;
    if (!done)
        return failRun(run, Failure("IDS_FAILEDFILE", files[failedPart].error(), salvagePlan.restoredParts[failedPart]));
    for (std::size_t index = 0; index < files.size(); ++index) {
        if (!files[index].close())
            return failRun(run, Failure("IDS_FAILEDFILE", files[index].error(), salvagePlan.restoredParts[index]));
    }
    return rescanRestoredParts(run, session, folder, written);
}

// Parts sent one by one through a text-mode transfer: judged over the parts joined, from the first local
// header on; each part is restored into a folder of the system's temporary folder under its own name,
// and the split scan runs again over that folder, which the writer then reads too. LF->CRLF: every CR
// before an LF removed. CRLF->LF: see restoreSplitCarriageReturns.
bool restoreSplitTransfer(RunContext& run, RepairSession& session, SalvagePlan& salvagePlan, WorkBudget& budget)
{
    SplitEntryWalker lister(session.readPath(), session.zxPartNaming, [](std::uint64_t) { return true; });
    SplitSetSource damaged(lister);
    // Info-ZIP begins the first part with the spanning signature, which is the data descriptor's.
    std::array<std::uint8_t, 4> marker{};
    const std::uint64_t first = damaged.readAt(0, marker) == marker.size() && LittleEndianReader(marker).u32(0) == kDataDescriptorSignature
        ? marker.size() : 0;
    SubRangeSource fromHeader(damaged, first, damaged.size() - std::min(first, damaged.size()));
    if (detectTransferDamage(fromHeader) != TransferDamage::LfToCrLf)
        return restoreSplitCarriageReturns(run, session, salvagePlan, lister, budget);
    std::string folder;
    std::vector<File> files;
    if (!writeRestoredParts(run, session, salvagePlan, lister, folder, files))
        return false;
    salvagePlan.transfer = TransferDamage::LfToCrLf;
    std::uint64_t written = 0;
    std::vector<std::uint8_t> chunk(kRestoreChunk);
    for (std::size_t index = 0; index < lister.parts().size(); ++index) {
        const std::string& partPath = lister.parts()[index].visit.path;
        File part = openForReading(partPath);
        std::optional<std::uint64_t> size = part.isOpen() ? part.size() : std::nullopt;
        if (!size)
            return failRun(run, openFailure("IDS_FAILEDFILE", part, partPath, static_cast<std::uint32_t>(index + 1)));
        FileRangeSource partSource(part, 0, *size);
        LfRestoredSource restored(partSource);
        File& restoredFile = files[index];
        const std::string& restoredPath = salvagePlan.restoredParts[index];
        for (std::uint64_t offset = 0; offset < restored.size();) {
            if (!mayContinue(run))
                return false;
            const std::size_t got = restored.readAt(offset, chunk);
            if (got == 0 || !restoredFile.writeAll(chunk.data(), got))
                return failRun(run, Failure("IDS_FAILEDFILE", restoredFile.error(), restoredPath));
            offset += got;
            written += got;
            updatePercent(session, written);
        }
        if (!restoredFile.close())
            return failRun(run, Failure("IDS_FAILEDFILE", restoredFile.error(), restoredPath));
    }
    return rescanRestoredParts(run, session, folder, written);
}

}  // namespace

bool runSplitSalvageStage(RunContext& run, RepairSession& session, SalvagePlan& salvagePlan)
{
    salvagePlan.ran = true;
    std::uint64_t transferSpent = 0;
    session.progressRound.fetch_add(1, std::memory_order_relaxed);
    session.repairPercent.store(0, std::memory_order_relaxed);
    {
        // Putting CRs back takes from the budget of the stage after it, as in a single file.
        const std::uint64_t transferUnits = (salvagePlan.baseUnits + kSalvageUnitsPerByte * session.totalPartsSize.load(std::memory_order_relaxed)) / 2;
        WorkBudget transferBudget(transferUnits);
        if (!restoreSplitTransfer(run, session, salvagePlan, transferBudget))
            return false;
        transferSpent = transferUnits - transferBudget.left();
    }
    const RecoveredEntryTable& recoveredEntries = session.entries;

    std::vector<Candidate> rejected;
    SplitEntryWalker walker(session.readPath(), session.zxPartNaming, [&](std::uint64_t passedBytes) {
        updatePercent(session, passedBytes);
        return mayContinue(run);
    });
    walker.setRejectionObserver([&](std::size_t part, std::uint64_t offset, HeaderRejection rejection) {
        if (rejection == HeaderRejection::DataPastEnd || rejection == HeaderRejection::NoDescriptorBeforeEnd ||
            rejection == HeaderRejection::NoDescriptorBeforeNextHeader)
            rejected.push_back({part, offset});
    });
    SplitSetSource whole(walker);
    const std::uint64_t wholeSize = whole.size();
    const std::uint64_t stageUnits = salvagePlan.baseUnits + kSalvageUnitsPerByte * wholeSize;
    const std::uint64_t budgetUnits = stageUnits - std::min(transferSpent, stageUnits);
    WorkBudget budget(budgetUnits);
    for (const UnplacedInPart& unplaced : salvagePlan.unplacedInParts)
        salvagePlan.unplacedCrs.push_back({whole.offsetOf(unplaced.header.part, unplaced.header.offset), unplaced.shiftedFrom});
    // Bad sectors are counted from each part's start; missing and short parts are fill too.
    auto salvageInParts = [&](SalvageItem& item) {
        item.entry.fillRuns = whole.fillRunsIn(item.dataOffset, item.dataSize);
        markShiftedData(salvagePlan, item);
        placeInPart(whole, item);
        salvageItem(whole, item, budget);
        salvagePlan.add(std::move(item));
    };

    // Record extents in the joined range, in walk order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> accepted;
    SplitRecord record;
    bool outOfBudget = false;
    for (;;) {
        const SplitStep step = walker.next(record);
        if (step == SplitStep::Stopped)
            return false;
        if (step == SplitStep::PartUnreadable)
            return failRun(run, walker.failure("IDS_FAILEDFILE"));
        if (step == SplitStep::Finished)
            break;
        const WalkedEntry& entry = record.entry;
        const std::uint64_t headerOffset = whole.offsetOf(record.startPart, entry.headerOffset);
        const std::uint64_t dataOffset = headerOffset + entry.header.fixedAndVariableSize();
        const std::uint64_t recordEnd = whole.offsetOf(record.endPart, record.endOffset);
        // The header's sizes place the data's end also across the fill of a short part, which the walk
        // did not count; a descriptor stands where the walk found it.
        const std::uint64_t dataEnd = entry.header.hasDataDescriptor() ? recordEnd - entry.dataDescriptorSize
                                                                       : dataOffset + entry.compressedSize;
        accepted.emplace_back(headerOffset, std::max(recordEnd, dataEnd));
        std::optional<SalvageItem> item = checkableItemOf(entry, wholeSize, headerOffset, dataEnd);
        if (!item)
            continue;
        ++salvagePlan.entriesChecked;
        SubRangeSource data(whole, item->dataOffset, item->dataSize);
        const DataCheck check = checkEntryData(data, item->entry, budget);
        if (check == DataCheck::OutOfBudget) {
            // As in a single file: the pass ends here, the rest is copied as it stands.
            salvagePlan.budgetExhausted = true;
            outOfBudget = true;
            break;
        }
        if (check == DataCheck::Damaged)
            salvageInParts(*item);
        if (!mayContinue(run))
            return false;
    }

    // Entries the walk passed over because their data runs past the set's end or across a missing part.
    for (const Candidate& candidate : rejected) {
        if (outOfBudget)
            break;
        const std::uint64_t headerOffset = whole.offsetOf(candidate.part, candidate.headerOffset);
        const bool inside = std::any_of(accepted.begin(), accepted.end(),
            [&](const auto& extent) { return headerOffset > extent.first && headerOffset < extent.second; });
        if (inside || salvagePlan.itemAt(headerOffset) != nullptr)
            continue;
        std::uint64_t dataEnd = wholeSize;
        for (const auto& extent : accepted) {
            if (extent.first > headerOffset)
                dataEnd = std::min(dataEnd, extent.first);
        }
        std::optional<SalvageItem> item = itemFor(whole, wholeSize, headerOffset, dataEnd);
        if (!item || !item->looksWritten)
            continue;
        // Behind a missing part lie the data of the entries that part held: this entry's data go on there
        // only as far as its header's size says. A streamed entry's size is unknown: it ends at the gap.
        const bool streamed = (item->localHeaderBytes[LocalHeaderField::kFlags] & kDataDescriptorFlag) != 0;
        if (!streamed && item->entry.compressedSize != 0)
            item->dataSize = std::min(item->dataSize, item->entry.compressedSize);
        else
            item->dataSize = whole.dataBeforeFill(item->dataOffset, item->dataSize);
        if (item->dataSize == 0)
            continue;
        NameDecision decision = classifyName(item->headerName,
            [&recoveredEntries](std::string_view name) { return recoveredEntries.containsName(name); });
        item->tableName = decision.storedName;
        if (budget.exhausted()) {
            salvagePlan.budgetExhausted = true;
            break;
        }
        salvageInParts(*item);
        if (!mayContinue(run))
            return false;
    }
    finishPlan(salvagePlan, session, budgetUnits, budget);
    return true;
}
