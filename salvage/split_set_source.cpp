#include "salvage/split_set_source.h"

#include "salvage/entry_salvage.h"
#include "scan/part_walk.h"
#include "scan/local_header.h"
#include "scan/split_scan.h"
#include "scan/zip_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// More missing parts than this in one gap are taken for a misnumbered part, not a gap.
constexpr std::uint64_t kMaxMissingParts = 1000;

// The number of a middle part's extension (".z07", ".zx07": 7); empty for a first or last part's
// extension or one without digits.
std::optional<std::uint64_t> partNumber(const std::string& path)
{
    const std::string extension = lowerCaseExtension(path);
    std::size_t at = 1;
    while (at < extension.size() && std::isalpha(static_cast<unsigned char>(extension[at])))
        ++at;
    if (at == 1 || at == extension.size() || extension.size() - at > 9)
        return std::nullopt;
    std::uint64_t number = 0;
    for (; at < extension.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(extension[at])))
            return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(extension[at] - '0');
    }
    return number;
}

// The number the last part has in its set (the z family's .z01 is 1): the end record at the part's end
// names the disk it stands on, counting from 0 (a ZIP64 locator in front of it counts the disks when the
// field is full). Empty without a plausible end record, a cut last part for instance.
std::optional<std::uint64_t> lastPartNumber(const std::string& path, std::uint64_t size)
{
    File file = openForReading(path);
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, kEndRecordSize + kMaxEndCommentLength + kZip64LocatorSize);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tailSize));
    if (!file.isOpen() || file.readAt(size - tailSize, tail.data(), tail.size()) != tail.size())
        return std::nullopt;
    for (std::size_t at = tail.size() >= kEndRecordSize ? tail.size() - kEndRecordSize + 1 : 0; at-- > 0;) {
        LittleEndianReader record(std::span<const std::uint8_t>(tail).subspan(at));
        // The record whose comment ends with the part.
        if (record.u32(0) != kEndRecordSignature || at + kEndRecordSize + record.u16(EndRecordField::kCommentLength) != tail.size())
            continue;
        const std::uint16_t disk = record.u16(EndRecordField::kDiskNumber);
        if (disk != 0xFFFF)
            return std::uint64_t{disk} + 1;
        if (at < kZip64LocatorSize)
            return std::nullopt;
        LittleEndianReader locator(std::span<const std::uint8_t>(tail).subspan(at - kZip64LocatorSize, kZip64LocatorSize));
        const std::uint32_t disks = locator.u32(Zip64LocatorField::kDiskCount);
        if (locator.u32(0) != kZip64LocatorSignature || disks == 0)
            return std::nullopt;
        return std::uint64_t{disks};
    }
    return std::nullopt;
}

}  // namespace

SplitSetSource::SplitSetSource(SplitEntryWalker& walker)
{
    const std::vector<SplitPart>& parts = walker.parts();
    std::vector<std::uint64_t> sizes;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        m_paths.push_back(parts[index].visit.path);
        sizes.push_back(walker.partSize(index).value_or(0));
    }
    // Info-ZIP and the other writers of numbered parts make every part but the last one the same size:
    // the largest of them is the size a missing one had, and a short one has lost the rest of it when
    // the others agree on it.
    std::uint64_t partBytes = 0;
    for (std::size_t index = 0; index + 1 < parts.size(); ++index)
        partBytes = std::max(partBytes, sizes[index]);
    const std::uint64_t equalBytes = walker.equalPartSize();
    auto addSegment = [this](std::size_t part, bool fill, std::uint64_t size) {
        if (size == 0)
            return;
        m_segments.push_back({part, fill, m_size, size});
        m_size += size;
    };
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const PartVisit& visit = parts[index].visit;
        // A gap in the numbering: as many parts missing as numbers are. The last part (".zip") follows
        // any part in the walk; its end record tells its number.
        const std::optional<std::uint64_t> before = index > 0 ? partNumber(m_paths[index - 1]) : std::nullopt;
        if (index > 0 && !visit.continuesPrevious && !isFirstPartName(visit.listedName)) {
            std::uint64_t missing = 1;
            const std::optional<std::uint64_t> number = partNumber(visit.path);
            if (before && number && *number > *before + 1 && *number - *before - 1 < kMaxMissingParts)
                missing = *number - *before - 1;
            addSegment(index, true, missing * partBytes);
        } else if (index > 0 && visit.isLast && before && !partNumber(visit.path)) {
            const std::optional<std::uint64_t> number = lastPartNumber(visit.path, sizes[index]);
            if (number && *number > *before + 1 && *number - *before - 1 < kMaxMissingParts)
                addSegment(index, true, (*number - *before - 1) * partBytes);
        }
        m_partBegin.push_back(m_size);
        addSegment(index, false, sizes[index]);
        if (index + 1 < parts.size() && sizes[index] < equalBytes)
            addSegment(index, true, equalBytes - sizes[index]);
    }
}

const SplitSetSource::Segment* SplitSetSource::segmentAt(std::uint64_t offset) const
{
    auto after = std::upper_bound(m_segments.begin(), m_segments.end(), offset,
        [](std::uint64_t value, const Segment& segment) { return value < segment.begin; });
    if (after == m_segments.begin())
        return nullptr;
    const Segment& segment = *(after - 1);
    return offset - segment.begin < segment.size ? &segment : nullptr;
}

std::size_t SplitSetSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const Segment* segment = segmentAt(offset + done);
        if (segment == nullptr)
            break;
        const std::uint64_t inSegment = offset + done - segment->begin;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, segment->size - inSegment));
        if (segment->fill) {
            std::memset(out.data() + done, 0, count);
        } else {
            if (m_openPart != segment->part) {
                m_file = openForReading(m_paths[segment->part]);
                m_openPart = segment->part;
            }
            const std::size_t got = m_file.isOpen() ? m_file.readAt(inSegment, out.data() + done, count) : 0;
            done += got;
            if (got != count)
                break;
            continue;
        }
        done += count;
    }
    return done;
}

std::uint64_t SplitSetSource::offsetOf(std::size_t partIndex, std::uint64_t offsetInPart) const
{
    return m_partBegin[partIndex] + offsetInPart;
}

std::optional<std::pair<std::size_t, std::uint64_t>> SplitSetSource::partAt(std::uint64_t offset) const
{
    const Segment* segment = segmentAt(offset);
    if (segment == nullptr || segment->fill)
        return std::nullopt;
    return std::make_pair(segment->part, offset - segment->begin);
}

std::uint64_t SplitSetSource::dataBeforeFill(std::uint64_t offset, std::uint64_t size) const
{
    for (const Segment& segment : m_segments) {
        if (segment.fill && segment.begin + segment.size > offset && segment.begin < offset + size)
            return segment.begin > offset ? segment.begin - offset : 0;
    }
    return size;
}

std::vector<ByteRange> SplitSetSource::fillRunsIn(std::uint64_t offset, std::uint64_t size)
{
    std::vector<ByteRange> runs;
    const std::uint64_t end = offset + size;
    for (const Segment& segment : m_segments) {
        const std::uint64_t from = std::max(offset, segment.begin);
        const std::uint64_t to = std::min(end, segment.begin + segment.size);
        if (from >= to)
            continue;
        if (segment.fill) {
            if (!runs.empty() && runs.back().offset + runs.back().size == from - offset)
                runs.back().size += to - from;
            else
                runs.push_back({from - offset, to - from});
            continue;
        }
        SubRangeSource inPart(*this, from, to - from);
        for (const ByteRange& run : findFillRuns(inPart, from - segment.begin)) {
            const ByteRange shifted{run.offset + (from - offset), run.size};
            if (!runs.empty() && runs.back().offset + runs.back().size == shifted.offset)
                runs.back().size += shifted.size;
            else
                runs.push_back(shifted);
        }
    }
    return runs;
}
