#include "scan/split_scan.h"

#include "platform/file.h"
#include "scan/central_directory.h"
#include "scan/entry_table.h"
#include "scan/scan_internal.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>



namespace {

// While an open entry's descriptor is looked for in the parts that continue its own, a local header
// signature closer than this to the entry's declared uncompressed size counts as the entry's data (a
// stored archive inside it); one further on is taken for the next entry, and the open entry is dropped.
constexpr std::uint64_t kLocalHeaderMargin = 555555;
// The pause is taken in slices so that a Cancel halts the worker within this many milliseconds.
constexpr unsigned kPauseSliceMs = 10;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

SplitEntryWalker::SplitEntryWalker(const std::string& folder, bool zxPartNaming, Checkpoint checkpoint,
    std::size_t windowSize, bool reportCutRecords)
    : m_checkpoint(std::move(checkpoint)), m_windowSize(windowSize), m_reportCut(reportCutRecords)
{
    PartWalk walk(folder, zxPartNaming);
    if (!walk.listed()) {
        m_listFailed = true;
        m_failedPath = folder;
        m_failedError = walk.listError();
        return;
    }
    while (std::optional<PartVisit> visit = walk.next())
        m_parts.push_back(SplitPart{std::move(*visit), std::nullopt, false});
}

std::optional<std::uint64_t> SplitEntryWalker::partSize(std::size_t index)
{
    SplitPart& part = m_parts[index];
    if (!part.opened) {
        part.opened = true;
        File file = openForReading(part.visit.path);
        if (file.isOpen())
            part.size = file.size();
    }
    return part.size;
}

std::uint64_t SplitEntryWalker::equalPartSize()
{
    if (!m_equalPartSize) {
        std::uint64_t largest = 0;
        std::size_t largestCount = 0;
        for (std::size_t index = 0; index + 1 < m_parts.size(); ++index) {
            const std::uint64_t size = partSize(index).value_or(0);
            if (size > largest) {
                largest = size;
                largestCount = 0;
            }
            if (size == largest)
                ++largestCount;
        }
        m_equalPartSize = largestCount >= 2 ? largest : 0;
    }
    return *m_equalPartSize;
}

bool SplitEntryWalker::openPart(std::size_t index)
{
    SplitPart& part = m_parts[index];
    m_file = openForReading(part.visit.path);
    std::optional<std::uint64_t> size = m_file.isOpen() ? m_file.size() : std::nullopt;
    part.opened = true;
    part.size = size;
    if (!size) {
        m_failedPath = part.visit.path;
        m_failedError = m_file.error();
        m_failedPartNumber = static_cast<std::uint32_t>(index + 1);
        m_file = File();
        return false;
    }
    m_current = index;
    m_size = *size;
    m_position = std::min(m_resumeOffset, m_size);
    m_window.emplace(m_file, m_size, m_windowSize);
    m_window->reload(m_position);
    m_partOpen = true;
    m_atPartStart = true;
    return true;
}

void SplitEntryWalker::closePart()
{
    m_window.reset();
    m_file = File();
    m_partOpen = false;
}

// Leaves the current part for `nextPart`, where the walk starts at `resumeOffset`; every part in
// between was covered by a record and counts as passed.
void SplitEntryWalker::moveOn(std::size_t nextPart, std::uint64_t resumeOffset)
{
    for (std::size_t index = m_current; index < nextPart && index < m_parts.size(); ++index)
        m_passedBefore += index == m_current ? m_size : m_parts[index].size.value_or(0);
    closePart();
    m_nextPart = nextPart;
    m_resumeOffset = resumeOffset;
}

bool SplitEntryWalker::checkpoint()
{
    m_search.restartCount();
    if (!m_checkpoint(passedBytes())) {
        m_stopped = true;
        return false;
    }
    return true;
}

// Searches [from, part size) for the next "PK" pair. A "P" in the part's last byte has no pair: parts
// are separate files and no writer splits a signature across them. Empty at the part's end or when the
// checkpoint stops the walk (m_stopped then).
std::optional<SignatureCandidate> SplitEntryWalker::nextCandidate(std::uint64_t from)
{
    if (m_search.stopTestDue() && !checkpoint())
        return std::nullopt;
    return m_search.find(*m_window, from, m_size, [this](std::uint64_t position) {
        // The walk's position follows the search, so that the progress counts the window searched.
        m_position = std::max(m_position, position);
        return checkpoint();
    });
}

SplitStep SplitEntryWalker::next(SplitRecord& record)
{
    if (m_final != SplitStep::Record)
        return m_final;
    while (true) {
        if (!m_partOpen) {
            if (m_listFailed)
                return m_final = SplitStep::PartUnreadable;
            if (m_nextPart >= m_parts.size()) {
                m_open.active = false;
                return m_final = SplitStep::Finished;
            }
            if (!openPart(m_nextPart))
                return m_final = SplitStep::PartUnreadable;
            if (!checkpoint())
                return m_final = SplitStep::Stopped;
        }
        Found found = Found::Nothing;
        if (m_atPartStart) {
            // Once per part start: an entry left open ends here or goes on, or is dropped when this
            // part does not follow the one before (a gap in the numbers, a new first part).
            m_atPartStart = false;
            if (m_open.active) {
                if (m_parts[m_current].visit.continuesPrevious)
                    found = continueOpenEntry(record);
                else
                    found = yieldCutOpenEntry(record);
            }
        }
        if (found == Found::Nothing)
            found = scanPart(record);
        if (found == Found::Record)
            return SplitStep::Record;
        if (found == Found::Stopped)
            return m_final = SplitStep::Stopped;
    }
}

// Walks the open part from the current position to the next accepted entry (Record) or to the part's
// end (Nothing; the walk has then moved on to the next part).
SplitEntryWalker::Found SplitEntryWalker::scanPart(SplitRecord& record)
{
    while (m_partOpen) {
        if (m_position >= m_size) {
            moveOn(m_current + 1, 0);
            return Found::Nothing;
        }
        std::optional<SignatureCandidate> candidate = nextCandidate(m_position);
        if (m_stopped)
            return Found::Stopped;
        if (!candidate) {
            m_position = m_size;
            continue;
        }
        if (candidate->signature == kCentralHeaderSignature) {
            // Read over by its records' own lengths, as in a single archive; the writer builds the
            // directory anew. A record cut at the part's end ends the hop there.
            std::optional<std::uint64_t> end = hopCentralDirectory(*m_window, candidate->offset, m_size);
            m_position = end ? *end : candidate->offset + 1;
            continue;
        }
        if (candidate->signature != kLocalHeaderSignature) {
            m_position = candidate->offset + 1;
            continue;
        }
        Found found = examineHeader(candidate->offset, record);
        if (found != Found::Nothing)
            return found;
    }
    return Found::Nothing;
}

// Where a record that runs `bytesPastPart` bytes past the current part's end ends: the parts after it
// must each continue the one before and together hold those bytes. False when a part is missing from
// the sequence, cannot be opened, or the set ends first.
bool SplitEntryWalker::findRecordEnd(std::uint64_t bytesPastPart, std::size_t& endPart, std::uint64_t& endOffset)
{
    // A record that runs on through a part cut short would be placed wrong behind it (and hide the
    // headers there): it is cut there, as at a missing part.
    const std::uint64_t equalSize = equalPartSize();
    if (m_size < equalSize)
        return false;
    std::uint64_t remaining = bytesPastPart;
    for (std::size_t index = m_current + 1; index < m_parts.size(); ++index) {
        if (!m_parts[index].visit.continuesPrevious)
            return false;
        std::optional<std::uint64_t> size = partSize(index);
        if (!size)
            return false;
        if (remaining > *size && *size < equalSize)
            return false;
        if (remaining <= *size) {
            endPart = index;
            endOffset = remaining;
            return true;
        }
        remaining -= *size;
    }
    return false;
}

SplitEntryWalker::Found SplitEntryWalker::reject(
    std::size_t partIndex, std::uint64_t headerOffset, HeaderRejection rejection)
{
    if (m_rejectionObserver)
        m_rejectionObserver(partIndex, headerOffset, rejection);
    return Found::Nothing;
}

// Ends the open entry because its parts are gone: dropped, or yielded as cut to a writer that asked.
SplitEntryWalker::Found SplitEntryWalker::yieldCutOpenEntry(SplitRecord& record)
{
    m_open.active = false;
    if (!m_reportCut) {
        return reject(m_open.record.startPart, m_open.record.entry.headerOffset,
            HeaderRejection::NoDescriptorBeforeEnd);
    }
    record = std::move(m_open.record);
    record.cut = true;
    finishRecord(record, false);
    return Found::Record;
}

void SplitEntryWalker::finishRecord(SplitRecord& record, bool remember)
{
    WalkedEntry& entry = record.entry;
    entry.decision = classifyName(entry.name, [this](std::string_view key) {
        return m_names.find(std::string(key)) != m_names.end();
    });
    if (remember)
        rememberCutRecord(record);
}

void SplitEntryWalker::rememberCutRecord(const SplitRecord& record)
{
    if (record.entry.decision.kind != EntryKind::ParentlessFolder)
        m_names.insert(record.entry.decision.storedName);
}

// Examines the local header at headerOffset of the open part. Record: `record` is filled and the walk
// resumes behind it, in this part or in the part where it ends. Nothing: the header was rejected (the
// walk resumes at the byte after its signature), its streamed entry was abandoned at the next local
// header (the walk resumes there) or runs on into the next part (this part is done).
SplitEntryWalker::Found SplitEntryWalker::examineHeader(std::uint64_t headerOffset, SplitRecord& record)
{
    m_position = headerOffset + 1;
    WalkedEntry& entry = record.entry;
    if (std::optional<HeaderRejection> rejection
        = examineLocalHeader(*m_window, headerOffset, m_size, entry, m_lastVersionBytes))
        return reject(m_current, headerOffset, *rejection);
    const std::uint64_t dataOffset = headerOffset + entry.header.fixedAndVariableSize();
    record.startPart = m_current;
    record.cut = false;

    if (!entry.header.hasDataDescriptor()) {
        entry.recordSize = entry.header.fixedAndVariableSize() + entry.compressedSize;
        // A record may end exactly at its part's end, or run on through the parts that continue this
        // one (Info-ZIP's `zip -s` writes such entries with their sizes in the header and no descriptor).
        if (entry.compressedSize <= m_size - dataOffset) {
            record.endPart = m_current;
            record.endOffset = dataOffset + entry.compressedSize;
        } else if (!findRecordEnd(entry.compressedSize - (m_size - dataOffset), record.endPart, record.endOffset)) {
            if (!m_reportCut)
                return reject(m_current, headerOffset, HeaderRejection::DataPastEnd);
            record.cut = true;
            finishRecord(record, false);
            return Found::Record;
        }
        finishRecord(record);
        if (record.endPart == m_current) {
            m_position = record.endOffset;
            m_window->reload(m_position);
        } else {
            moveOn(record.endPart, record.endOffset);
        }
        return Found::Record;
    }

    // A streamed entry: its descriptor is looked for through the whole rest of the part, window after
    // window, and counts only when it describes exactly the bytes before it (local_header.h). The next
    // local header ends the search and abandons the entry.
    DescriptorSearch search = searchDataDescriptor(*m_window, m_size, entry, dataOffset,
        [this](std::uint64_t from) { return nextCandidate(from); });
    if (m_stopped)
        return Found::Stopped;
    if (search.end == DescriptorSearch::End::NextHeader) {
        m_position = search.offset;
        return reject(m_current, headerOffset, HeaderRejection::NoDescriptorBeforeNextHeader);
    }
    if (search.end == DescriptorSearch::End::Found) {
        takeDataDescriptor(entry, search.descriptor);
        record.endPart = m_current;
        record.endOffset = search.offset + search.descriptor.size;
        entry.recordSize = record.endOffset - headerOffset;
        finishRecord(record);
        m_position = record.endOffset;
        m_window->reload(m_position);
        return Found::Record;
    }

    // No descriptor in the rest of the part: the entry runs on into the next part, unless none follows.
    m_position = m_size;
    m_open.active = true;
    m_open.headerUncompressedSize = entry.uncompressedSize;
    m_open.bytesInStartPart = m_size - dataOffset;
    m_open.bytesInLaterParts = 0;
    m_open.record = std::move(record);
    if (m_current + 1 >= m_parts.size())
        return yieldCutOpenEntry(record);
    return Found::Nothing;
}

// At the start of a part that continues the previous one, looks for the open entry's data descriptor.
// Record: it was found and describes all the entry's bytes; the walk resumes behind it. Nothing: the
// entry was dropped (the walk resumes in this part) or goes on into the next part.
SplitEntryWalker::Found SplitEntryWalker::continueOpenEntry(SplitRecord& record)
{
    OpenEntry& open = m_open;
    WalkedEntry& entry = open.record.entry;
    const bool zip64Form = entry.hasZip64Sizes;
    const std::size_t formSize = dataDescriptorSize(zip64Form);
    const std::uint64_t start = m_position;
    const std::uint64_t headerMargin = saturatingAdd(open.headerUncompressedSize, kLocalHeaderMargin);
    std::uint64_t searchFrom = start;
    while (true) {
        std::optional<SignatureCandidate> candidate = nextCandidate(searchFrom);
        if (m_stopped)
            return Found::Stopped;
        if (!candidate)
            break;
        const std::uint64_t candidateOffset = candidate->offset;
        const std::uint32_t signature = candidate->signature;
        // The entry's data bytes before the candidate, over all its parts.
        std::uint64_t dataBytes = open.bytesInStartPart + open.bytesInLaterParts + (candidateOffset - start);
        if (signature == kDataDescriptorSignature && m_size - candidateOffset >= formSize) {
            std::array<std::uint8_t, kZip64DataDescriptorSize + 4> bytes{};
            m_window->bytesAt(candidateOffset, bytes);
            std::span<const std::uint8_t> form = std::span<const std::uint8_t>(bytes).first(formSize);
            std::optional<DataDescriptor> descriptor
                = acceptDataDescriptor(form, dataBytes, 0, entry.header.crc32, zip64Form);
            if (descriptor) {
                takeDataDescriptor(entry, *descriptor);
                entry.recordSize = entry.header.fixedAndVariableSize() + descriptor->compressedSize + descriptor->size;
                open.record.endPart = m_current;
                open.record.endOffset = candidateOffset + descriptor->size;
                record = std::move(open.record);
                open.active = false;
                finishRecord(record);
                m_position = record.endOffset;
                m_window->reload(m_position);
                return Found::Record;
            }
            // A descriptor that does not describe the entry is its own, damaged, when its CRC-32 is the
            // header's or a record follows right behind it: the entry is dropped. Otherwise the four
            // bytes are part of the data (a chance "PK\7\8" in a large compressed stream) and the search
            // goes on.
            LittleEndianReader reader(bytes);
            std::uint32_t candidateCrc = reader.u32(DataDescriptorField::kCrc32);
            std::uint32_t following = m_size - candidateOffset >= formSize + 4 ? reader.u32(formSize) : 0;
            bool ownDescriptor = (entry.header.crc32 != 0 && candidateCrc == entry.header.crc32)
                || following == kLocalHeaderSignature || following == kCentralHeaderSignature;
            if (ownDescriptor) {
                open.active = false;
                m_position = candidateOffset + 1;
                return reject(open.record.startPart, entry.headerOffset, HeaderRejection::DescriptorMismatch);
            }
        } else if (signature == kLocalHeaderSignature && dataBytes >= headerMargin
            && plausibleLocalHeaderAt(*m_window, candidateOffset, m_size)) {
            open.active = false;
            m_position = candidateOffset;
            return reject(open.record.startPart, entry.headerOffset, HeaderRejection::NoDescriptorBeforeNextHeader);
        }
        searchFrom = candidateOffset + 1;
    }
    open.bytesInLaterParts += m_size - start;
    m_position = m_size;
    if (m_current + 1 >= m_parts.size())
        return yieldCutOpenEntry(record);  // runs on past the last part
    return Found::Nothing;
}

namespace {

// repairPercent from the bytes passed. A folder of fewer than 100 bytes would make the hundredth 0;
// the exact percentage serves then.
std::uint32_t percentOf(std::uint64_t processedBytes, std::uint64_t totalBytes)
{
    std::uint64_t hundredth = totalBytes / 100;
    if (hundredth != 0)
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(processedBytes / hundredth, 0xFFFFFFFFU));
    if (totalBytes == 0)
        return 100;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(processedBytes * 100 / totalBytes, 0xFFFFFFFFU));
}

class SplitScanProgress {
public:
    SplitScanProgress(RunContext& run, RepairSession& session)
        : m_run(run), m_session(session), m_startBytes(session.processedBytes.load(std::memory_order_relaxed)),
          m_totalBytes(session.totalPartsSize.load(std::memory_order_relaxed))
    {
    }

    // Publishes the progress and is the stop test; false means stop.
    bool update(std::uint64_t passedBytes)
    {
        std::uint64_t processed = m_startBytes + passedBytes;
        m_session.processedBytes.store(processed, std::memory_order_relaxed);
        std::uint32_t percent = percentOf(processed, m_totalBytes);
        m_session.repairPercent.store(percent, std::memory_order_relaxed);
        if (percent >= m_lastAnnounced + 2) {
            m_lastAnnounced = percent;
            unsigned pause = m_session.splitProgressPauseMs;
            for (unsigned slept = 0; slept < pause; slept += kPauseSliceMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kPauseSliceMs, pause - slept)));
                if (!mayContinue(m_run))
                    return false;
            }
        }
        return mayContinue(m_run);
    }

private:
    RunContext& m_run;
    RepairSession& m_session;
    std::uint64_t m_startBytes;
    std::uint64_t m_totalBytes;
    std::uint32_t m_lastAnnounced = 0;
};

bool stopSplitScan(RunContext& run)
{
    if (!run.gate.abandoned())
        run.percent.store(0, std::memory_order_relaxed);
    return false;
}

} // namespace

bool scanSplitArchive(RunContext& run, RepairSession& session)
{
    session.repairPercent.store(0, std::memory_order_relaxed);

    SplitScanProgress progress(run, session);
    SplitEntryWalker walker(session.sourcePath, session.zxPartNaming,
        [&](std::uint64_t passedBytes) { return progress.update(passedBytes); });

    SplitRecord found;
    while (true) {
        SplitStep step = walker.next(found);
        if (step == SplitStep::Stopped)
            return stopSplitScan(run);
        if (step == SplitStep::PartUnreadable)
            return failRun(run, walker.failure("IDS_FAILEDFILE"));
        if (step == SplitStep::Finished)
            break;
        if (!progress.update(walker.passedBytes()))
            return stopSplitScan(run);
        storeFoundEntry(session, found.entry);
    }
    if (!progress.update(walker.passedBytes()))
        return stopSplitScan(run);
    return true;
}
