#include "scan/split_scan.h"

#include "platform/file.h"
#include "scan/central_directory.h"
#include "scan/entry_extent.h"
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
    std::vector<PartVisit> visits;
    for (const SplitPart& part : m_parts)
        visits.push_back(part.visit);
    m_evidence = SplitEvidence::read(visits, zxPartNaming, [this](std::size_t index) { return partSize(index); });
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
        m_failedNotAFile = m_file.notARegularFile();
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
    Found found = Found::Nothing;
    if (delimitOpenEntryByDeflate(record, found))
        return found;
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
    const PartOffset data{m_current, dataOffset};
    record.startPart = m_current;
    record.cut = false;
    const CentralRecordFacts* vouched = vouchedAt({m_current, headerOffset}, entry);
    if (!vouched && insideVouchedEntry({m_current, headerOffset}))
        return reject(m_current, headerOffset, HeaderRejection::InsideVouchedEntry);

    if (!entry.header.hasDataDescriptor()) {
        const bool agrees = vouched && vouched->crc32 == entry.crc32 && vouched->compressedSize == entry.compressedSize
            && vouched->uncompressedSize == entry.uncompressedSize && vouched->method == entry.header.method;
        if (vouched && !agrees) {
            std::optional<std::uint64_t> length = takeCentralRecord(entry, *vouched, data);
            if (m_stopped)
                return Found::Stopped;
            if (length)
                return acceptRecord(record, *length, true);
        }
        // A record may end exactly at its part's end, or run on through the parts that continue this
        // one (Info-ZIP's `zip -s` writes such entries with their sizes in the header and no descriptor).
        if (!advance(data, entry.compressedSize)) {
            if (!m_reportCut)
                return reject(m_current, headerOffset, HeaderRejection::DataPastEnd);
            entry.recordSize = entry.header.fixedAndVariableSize() + entry.compressedSize;
            record.cut = true;
            finishRecord(record, false);
            return Found::Record;
        }
        return acceptRecord(record, entry.compressedSize, vouched != nullptr);
    }

    // A streamed entry: its descriptor is looked for through the whole rest of the part, window after
    // window, and counts only when it describes exactly the bytes before it (local_header.h). The next
    // local header ends the search; the last part's data may end at its end.
    const bool lastPart = m_current + 1 >= m_parts.size();
    DescriptorSearch search = searchDataDescriptor(*m_window, m_size, entry, dataOffset,
        [this](std::uint64_t from) { return nextCandidate(from); }, lastPart);
    if (m_stopped)
        return Found::Stopped;
    if (search.end == DescriptorSearch::End::Found) {
        takeDataDescriptor(entry, search.descriptor);
        return acceptRecord(record, search.offset + search.descriptor.size - dataOffset, vouched != nullptr);
    }
    // Where no descriptor in this part describes the data, a central record that vouches for the entry
    // says where it ends: its descriptor there (also in a later part), or its data checked against it.
    if (vouched) {
        std::optional<std::uint64_t> length = takeDescriptorAt(entry, *vouched, data);
        if (!length)
            length = takeCentralRecord(entry, *vouched, data);
        if (m_stopped)
            return Found::Stopped;
        if (length)
            return acceptRecord(record, *length, true);
    }
    if (search.end == DescriptorSearch::End::NextHeader) {
        std::optional<std::uint64_t> length = takeDeflateEnd(entry, data, vouched);
        if (m_stopped)
            return Found::Stopped;
        if (length)
            return acceptRecord(record, *length, false);
        m_position = search.offset;
        return reject(m_current, headerOffset, HeaderRejection::NoDescriptorBeforeNextHeader);
    }
    // A descriptor without a signature may end the part, the next record starting the next part.
    if (!lastPart) {
        std::optional<DataDescriptor> descriptor = unsignedDescriptorBefore(*m_window, m_size, entry, dataOffset);
        if (descriptor && recordStartsInSet({m_current, m_size})) {
            takeDataDescriptor(entry, *descriptor);
            return acceptRecord(record, m_size - dataOffset, false);
        }
    }

    // No descriptor in the rest of the part: the entry runs on into the next part, unless none follows.
    m_position = m_size;
    m_open.active = true;
    m_open.headerUncompressedSize = entry.uncompressedSize;
    m_open.bytesInStartPart = m_size - dataOffset;
    m_open.bytesInLaterParts = 0;
    m_open.record = std::move(record);
    if (lastPart)
        return yieldCutOpenEntry(record);
    return Found::Nothing;
}

// At the start of a part that continues the previous one, looks for the open entry's data descriptor.
// Record: it was found and describes all the entry's bytes (or the entry's deflate stream delimits it
// where its descriptor failed); the walk resumes behind it. Nothing: the entry was dropped (the walk
// resumes in this part) or goes on into the next part.
SplitEntryWalker::Found SplitEntryWalker::continueOpenEntry(SplitRecord& record)
{
    OpenEntry& open = m_open;
    WalkedEntry& entry = open.record.entry;
    const bool zip64Form = entry.hasZip64Sizes;
    const std::size_t formSize = dataDescriptorSize(zip64Form);
    const std::uint64_t start = m_position;
    const std::uint64_t headerMargin = saturatingAdd(open.headerUncompressedSize, kLocalHeaderMargin);
    // Where the descriptor failed, the deflate stream may still delimit the entry; otherwise it is
    // dropped and the walk resumes at `resume`.
    auto dropOpenEntry = [&](HeaderRejection rejection, std::uint64_t resume) {
        Found found = Found::Nothing;
        if (delimitOpenEntryByDeflate(record, found))
            return found;
        open.active = false;
        m_position = resume;
        return reject(open.record.startPart, entry.headerOffset, rejection);
    };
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
            if (descriptor)
                return acceptOpenEntry(record, *descriptor, candidateOffset + descriptor->size);
            // A descriptor that does not describe the entry is its own, damaged, when its CRC-32 is the
            // header's or a record follows right behind it: the entry is dropped. Otherwise the four
            // bytes are part of the data (a chance "PK\7\8" in a large compressed stream) and the search
            // goes on.
            LittleEndianReader reader(bytes);
            std::uint32_t candidateCrc = reader.u32(DataDescriptorField::kCrc32);
            std::uint32_t following = m_size - candidateOffset >= formSize + 4 ? reader.u32(formSize) : 0;
            bool ownDescriptor = (entry.header.crc32 != 0 && candidateCrc == entry.header.crc32)
                || following == kLocalHeaderSignature || following == kCentralHeaderSignature;
            if (ownDescriptor)
                return dropOpenEntry(HeaderRejection::DescriptorMismatch, candidateOffset + 1);
        } else if (signature == kCentralHeaderSignature
            || (signature == kLocalHeaderSignature && plausibleLocalHeaderAt(*m_window, candidateOffset, m_size))) {
            // A descriptor without a signature right in front of the next record ends the entry.
            if (std::optional<DataDescriptor> descriptor = unsignedDescriptorInPart(candidateOffset, start, dataBytes))
                return acceptOpenEntry(record, *descriptor, candidateOffset);
            if (signature == kLocalHeaderSignature && dataBytes >= headerMargin)
                return dropOpenEntry(HeaderRejection::NoDescriptorBeforeNextHeader, candidateOffset);
        }
        searchFrom = candidateOffset + 1;
    }
    // At the part's end: a descriptor without a signature there, when the set ends or the next record
    // starts the next part.
    const std::uint64_t partBytes = open.bytesInStartPart + open.bytesInLaterParts + (m_size - start);
    if (recordStartsInSet({m_current, m_size})) {
        if (std::optional<DataDescriptor> descriptor = unsignedDescriptorInPart(m_size, start, partBytes))
            return acceptOpenEntry(record, *descriptor, m_size);
    }
    open.bytesInLaterParts += m_size - start;
    m_position = m_size;
    if (m_current + 1 >= m_parts.size())
        return yieldCutOpenEntry(record);  // runs on past the last part
    return Found::Nothing;
}

// A descriptor without a signature of the open entry that ends at `end` of the open part, where
// `dataBytes` of the entry's bytes lie before `end`; only one wholly in this part from `partStart` on.
std::optional<DataDescriptor> SplitEntryWalker::unsignedDescriptorInPart(
    std::uint64_t end, std::uint64_t partStart, std::uint64_t dataBytes)
{
    const WalkedEntry& entry = m_open.record.entry;
    const std::size_t size = unsignedDataDescriptorSize(entry.hasZip64Sizes);
    if (end - partStart < size || dataBytes < size)
        return std::nullopt;
    std::array<std::uint8_t, kZip64DataDescriptorSize> bytes{};
    const auto form = std::span<std::uint8_t>(bytes).first(size);
    m_window->bytesAt(end - size, form);
    return acceptUnsignedDataDescriptor(form, dataBytes - size, 0, entry.header.crc32, entry.hasZip64Sizes);
}

// The open entry ends with `descriptor`, which ends at `endOffset` of the open part.
SplitEntryWalker::Found SplitEntryWalker::acceptOpenEntry(
    SplitRecord& record, const DataDescriptor& descriptor, std::uint64_t endOffset)
{
    WalkedEntry& entry = m_open.record.entry;
    takeDataDescriptor(entry, descriptor);
    entry.recordSize = entry.header.fixedAndVariableSize() + descriptor.compressedSize + descriptor.size;
    m_open.record.endPart = m_current;
    m_open.record.endOffset = endOffset;
    record = std::move(m_open.record);
    m_open.active = false;
    finishRecord(record);
    m_position = record.endOffset;
    m_window->reload(m_position);
    return Found::Record;
}

// The open entry's deflate stream delimits it where its descriptor failed or was not found: true with
// `found` set (Record, or Stopped) when it does, and the walk resumes behind it, in whichever part.
bool SplitEntryWalker::delimitOpenEntryByDeflate(SplitRecord& record, Found& found)
{
    WalkedEntry& entry = m_open.record.entry;
    const PartOffset data{m_open.record.startPart, entry.headerOffset + entry.header.fixedAndVariableSize()};
    std::optional<std::uint64_t> length = takeDeflateEnd(entry, data);
    if (m_stopped) {
        found = Found::Stopped;
        return true;
    }
    if (!length)
        return false;
    m_open.active = false;
    record = std::move(m_open.record);
    found = acceptRecord(record, *length, false);
    return true;
}

// --- places in the set and the checks against its central records

class SplitEntryWalker::SetBytes final : public EntryBytes {
public:
    SetBytes(SplitEntryWalker& walker, PartOffset data)
        : m_walker(walker), m_data(data), m_available(walker.bytesToSetEnd(data)), m_cursor(data)
    {
    }
    std::uint64_t available() override { return m_available; }
    void read(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        if (std::optional<PartOffset> place = placeOf(offset))
            m_walker.readSet(*place, out);
        else
            std::fill(out.begin(), out.end(), std::uint8_t{0});
    }
    bool recordAt(std::uint64_t offset) override
    {
        std::optional<PartOffset> place = placeOf(offset);
        return place && m_walker.recordStartsInSet(*place);
    }

private:
    SplitEntryWalker& m_walker;
    PartOffset m_data;
    std::uint64_t m_available;
    // Reads go forward: the place of the last one is the start of the next search.
    PartOffset m_cursor;
    std::uint64_t m_cursorBytes = 0;

    std::optional<PartOffset> placeOf(std::uint64_t offset)
    {
        if (offset < m_cursorBytes) {
            m_cursor = m_data;
            m_cursorBytes = 0;
        }
        std::optional<PartOffset> place = m_walker.advance(m_cursor, offset - m_cursorBytes);
        if (place) {
            m_cursor = *place;
            m_cursorBytes = offset;
        }
        return place;
    }
};

// The place `bytes` on from `from`, through the parts that continue one another; a place at a part's
// end stays in that part. Empty when the set ends (or a part is missing) first, or when the bytes run
// on through a part cut short: what lies behind it would be placed wrong (and the headers there hidden).
std::optional<PartOffset> SplitEntryWalker::advance(PartOffset from, std::uint64_t bytes)
{
    const std::uint64_t equalSize = equalPartSize();
    PartOffset place = from;
    while (true) {
        std::optional<std::uint64_t> size = partSize(place.part);
        if (!size || place.offset > *size)
            return std::nullopt;
        if (bytes <= *size - place.offset) {
            place.offset += bytes;
            return place;
        }
        if (*size < equalSize)
            return std::nullopt;
        bytes -= *size - place.offset;
        ++place.part;
        place.offset = 0;
        if (place.part >= m_parts.size() || !m_parts[place.part].visit.continuesPrevious)
            return std::nullopt;
    }
}

// The bytes from `from` to where advance() stops: the set's end, a missing part or a part cut short.
std::uint64_t SplitEntryWalker::bytesToSetEnd(PartOffset from)
{
    const std::uint64_t equalSize = equalPartSize();
    std::uint64_t total = 0;
    for (PartOffset place = from;;) {
        std::optional<std::uint64_t> size = partSize(place.part);
        if (!size)
            return total;
        if (place.offset < *size)
            total += *size - place.offset;
        if (*size < equalSize)
            return total;
        ++place.part;
        place.offset = 0;
        if (place.part >= m_parts.size() || !m_parts[place.part].visit.continuesPrevious)
            return total;
    }
}

File& SplitEntryWalker::otherPart(std::size_t index)
{
    if (!m_otherOpen || m_otherPart != index) {
        m_otherFile = openForReading(m_parts[index].visit.path);
        m_otherPart = index;
        m_otherOpen = true;
    }
    return m_otherFile;
}

// The set's bytes from `from` on, over the parts that continue one another; zeros past its end.
void SplitEntryWalker::readSet(PartOffset from, std::span<std::uint8_t> out)
{
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::size_t done = 0;
    for (PartOffset place = from; done < out.size();) {
        std::optional<std::uint64_t> size = partSize(place.part);
        if (!size)
            return;
        if (place.offset < *size) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, *size - place.offset));
            std::span<std::uint8_t> piece = out.subspan(done, take);
            if (m_partOpen && place.part == m_current)
                m_window->bytesAt(place.offset, piece);
            else if (File& file = otherPart(place.part); file.isOpen())
                file.readAt(place.offset, piece.data(), piece.size());
            done += take;
        }
        ++place.part;
        place.offset = 0;
        if (place.part >= m_parts.size() || !m_parts[place.part].visit.continuesPrevious)
            return;
    }
}

// Whether a record starts at `at`, or the set's data ends there: the end of the last part, where the
// next part starts with a record when one continues the set.
bool SplitEntryWalker::recordStartsInSet(PartOffset at)
{
    std::optional<std::uint64_t> size = partSize(at.part);
    if (!size || at.offset > *size)
        return false;
    if (at.offset == *size) {
        if (at.part + 1 >= m_parts.size())
            return true;
        return m_parts[at.part + 1].visit.continuesPrevious && recordStartsInSet({at.part + 1, 0});
    }
    if (m_partOpen && at.part == m_current)
        return recordStartsAt(*m_window, at.offset, m_size);
    File& file = otherPart(at.part);
    // A header is examined from a small window: this is a check, not a walk.
    constexpr std::size_t kCheckWindowSize = 4096;
    ArchiveWindow window(file, *size, kCheckWindowSize);
    return recordStartsAt(window, at.offset, *size);
}

// Moves the walk to `place`, also back to an earlier part, which is walked again from there.
void SplitEntryWalker::resumeAt(PartOffset place)
{
    if (m_partOpen && place.part == m_current) {
        m_position = place.offset;
        m_window->reload(m_position);
        return;
    }
    if (m_partOpen && place.part > m_current) {
        moveOn(place.part, place.offset);
        return;
    }
    closePart();
    m_passedBefore = 0;
    for (std::size_t index = 0; index < place.part; ++index)
        m_passedBefore += m_parts[index].size.value_or(0);
    m_nextPart = place.part;
    m_resumeOffset = place.offset;
}

// The central record placed at the header, when the local bytes agree with it: the same name there and
// the data within the set.
const CentralRecordFacts* SplitEntryWalker::vouchedAt(PartOffset header, const WalkedEntry& entry)
{
    if (m_evidence.empty())
        return nullptr;
    const PlacedCentralRecord* placed = m_evidence.at(header);
    if (!placed || !placed->facts.hasName(entry.name))
        return nullptr;
    const PartOffset data{header.part, header.offset + entry.header.fixedAndVariableSize()};
    return advance(data, placed->facts.compressedSize) ? &placed->facts : nullptr;
}

// Whether the record's name stands where a local header of it would hold it, whatever the header's
// other fields say.
bool SplitEntryWalker::nameMatchesAt(const PlacedCentralRecord& record)
{
    std::optional<std::uint64_t> size = partSize(record.place.part);
    const std::uint64_t needed = kLocalHeaderSize + record.facts.nameLength;
    if (!size || record.place.offset > *size || *size - record.place.offset < needed)
        return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(needed));
    readSet(record.place, bytes);
    return record.facts.hasName(
        std::string_view(reinterpret_cast<const char*>(bytes.data()) + kLocalHeaderSize, record.facts.nameLength));
}

// Whether `header` lies inside the data of an entry that a central record vouches for (its name stands
// at its place): a stored archive inside it, whose headers are not the set's entries.
bool SplitEntryWalker::insideVouchedEntry(PartOffset header)
{
    const PlacedCentralRecord* record = m_evidence.lastBefore(header);
    if (!record || !nameMatchesAt(*record))
        return false;
    std::array<std::uint8_t, 2> extraLength{};
    readSet({record->place.part, record->place.offset + LocalHeaderField::kExtraLength}, extraLength);
    const PartOffset data{record->place.part,
        record->place.offset + kLocalHeaderSize + record->facts.nameLength + LittleEndianReader(extraLength).u16(0)};
    std::optional<PartOffset> dataEnd = advance(data, record->facts.compressedSize);
    return dataEnd && header < *dataEnd;
}

// Whether an entry from `header` to `end` would swallow one that a central record vouches for.
bool SplitEntryWalker::overlapsVouchedEntry(PartOffset header, PartOffset end)
{
    for (const PlacedCentralRecord* inside = m_evidence.firstInside(header, end); inside;
         inside = m_evidence.firstInside(inside->place, end)) {
        if (nameMatchesAt(*inside))
            return true;
    }
    return false;
}

std::optional<std::uint64_t> SplitEntryWalker::takeCentralRecord(
    WalkedEntry& entry, const CentralRecordFacts& facts, PartOffset data)
{
    SetBytes bytes(*this, data);
    return delimitByCentralRecord(entry, facts, bytes, [this](std::uint64_t) { return checkpoint(); });
}

std::optional<std::uint64_t> SplitEntryWalker::takeDeflateEnd(
    WalkedEntry& entry, PartOffset data, const CentralRecordFacts* vouched)
{
    SetBytes bytes(*this, data);
    return delimitByDeflateEnd(entry, bytes, [this](std::uint64_t) { return checkpoint(); }, vouched);
}

// A streamed entry's signed descriptor where the central record that vouches for it puts the data's end
// (in whichever part), when it describes the data as the record does: the record's length from the
// data on, or empty.
std::optional<std::uint64_t> SplitEntryWalker::takeDescriptorAt(
    WalkedEntry& entry, const CentralRecordFacts& facts, PartOffset data)
{
    std::optional<PartOffset> dataEnd = advance(data, facts.compressedSize);
    const std::size_t formSize = dataDescriptorSize(entry.hasZip64Sizes);
    if (!dataEnd || bytesToSetEnd(*dataEnd) < formSize)
        return std::nullopt;
    std::array<std::uint8_t, kZip64DataDescriptorSize> bytes{};
    const auto form = std::span<std::uint8_t>(bytes).first(formSize);
    readSet(*dataEnd, form);
    std::optional<DataDescriptor> descriptor
        = acceptDataDescriptor(form, facts.compressedSize, 0, entry.header.crc32, entry.hasZip64Sizes);
    if (!descriptor || descriptor->crc32 != facts.crc32)
        return std::nullopt;
    takeDataDescriptor(entry, *descriptor);
    return facts.compressedSize + descriptor->size;
}

// Accepts the entry of `record` whose record runs `lengthFromData` bytes from its data's start (its
// descriptor included), unless it would swallow an entry a central record vouches for; the walk
// resumes behind it, in whichever part it ends.
SplitEntryWalker::Found SplitEntryWalker::acceptRecord(SplitRecord& record, std::uint64_t lengthFromData, bool vouched)
{
    WalkedEntry& entry = record.entry;
    const PartOffset header{record.startPart, entry.headerOffset};
    const PartOffset data{header.part, header.offset + entry.header.fixedAndVariableSize()};
    std::optional<PartOffset> end = advance(data, lengthFromData);
    if (!end) {
        // Not reached: the length was measured within bytesToSetEnd.
        resumeAt({header.part, header.offset + 1});
        return reject(header.part, header.offset, HeaderRejection::DataPastEnd);
    }
    if (!vouched && overlapsVouchedEntry(header, *end)) {
        resumeAt({header.part, header.offset + 1});
        return reject(header.part, header.offset, HeaderRejection::OverlapsVouchedEntry);
    }
    entry.recordSize = entry.header.fixedAndVariableSize() + lengthFromData;
    record.endPart = end->part;
    record.endOffset = end->offset;
    finishRecord(record);
    resumeAt(*end);
    return Found::Record;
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
    SplitEntryWalker walker(session.readPath(), session.zxPartNaming,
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
