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

// Parts sent one by one through a text-mode transfer (every LF turned into CR LF): judged over the parts
// joined, from the first local header on; each part is restored into a folder of the system's temporary
// folder under its own name, and the split scan runs again over that folder, which the writer then reads
// too. CR LF -> LF is not undone in a split set: the CRs an entry lost move every later byte of its parts
// by an unknown count, so its data could only be searched across the part ends.
bool restoreSplitTransfer(RunContext& run, RepairSession& session, SalvagePlan& salvagePlan)
{
    SplitEntryWalker lister(session.readPath(), session.zxPartNaming, [](std::uint64_t) { return true; });
    SplitSetSource damaged(lister);
    // Info-ZIP begins the first part with the spanning signature, which is the data descriptor's.
    std::array<std::uint8_t, 4> marker{};
    const std::uint64_t first = damaged.readAt(0, marker) == marker.size() && LittleEndianReader(marker).u32(0) == kDataDescriptorSignature
        ? marker.size() : 0;
    SubRangeSource fromHeader(damaged, first, damaged.size() - std::min(first, damaged.size()));
    if (detectTransferDamage(fromHeader) != TransferDamage::LfToCrLf)
        return true;
    const std::string folder = createRestoredFolder();
    if (folder.empty())
        return failRun(run, Failure("IDS_FAILEDFILE", 0, session.readPath()));
    salvagePlan.restoredPath = folder;
    salvagePlan.transfer = TransferDamage::LfToCrLf;
    std::uint64_t written = 0;
    std::vector<std::uint8_t> chunk(kRestoreChunk);
    for (std::size_t index = 0; index < lister.parts().size(); ++index) {
        const std::string& partPath = lister.parts()[index].visit.path;
        File part = openForReading(partPath);
        std::optional<std::uint64_t> size = part.isOpen() ? part.size() : std::nullopt;
        if (!size)
            return failRun(run, Failure("IDS_FAILEDFILE", part.error(), partPath, static_cast<std::uint32_t>(index + 1)));
        FileRangeSource partSource(part, 0, *size);
        LfRestoredSource restored(partSource);
        const std::string restoredPath = joinPath(folder, fileNameOf(partPath));
        File restoredFile = createExclusive(restoredPath);
        if (!restoredFile.isOpen())
            return failRun(run, Failure("IDS_FAILEDFILE", restoredFile.error(), restoredPath));
        salvagePlan.restoredParts.push_back(restoredPath);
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
    // The scan and the writer read the restored parts (readPath); sourcePath stays the user's folder, for
    // the user's eyes and the repaired archive's name. The table is filled afresh.
    session.restoredSourcePath = folder;
    session.entries.clear();
    session.records = WrittenRecords{};
    session.processedBytes.store(0, std::memory_order_relaxed);
    session.totalPartsSize.store(written, std::memory_order_relaxed);
    return scanSplitArchive(run, session);
}

}  // namespace

bool runSplitSalvageStage(RunContext& run, RepairSession& session, SalvagePlan& salvagePlan)
{
    salvagePlan.ran = true;
    session.progressRound.fetch_add(1, std::memory_order_relaxed);
    session.repairPercent.store(0, std::memory_order_relaxed);
    if (!restoreSplitTransfer(run, session, salvagePlan))
        return false;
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
    const std::uint64_t budgetUnits = kSalvageBaseUnits + kSalvageUnitsPerByte * wholeSize;
    WorkBudget budget(budgetUnits);
    // Bad sectors are counted from each part's start; missing and short parts are fill too.
    auto salvageInParts = [&](SalvageItem& item) {
        item.entry.fillRuns = whole.fillRunsIn(item.dataOffset, item.dataSize);
        placeInPart(whole, item);
        salvageItem(whole, item, budget);
        salvagePlan.items.push_back(std::move(item));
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
