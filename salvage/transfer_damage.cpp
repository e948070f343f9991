#include "salvage/transfer_damage.h"

#include "scan/local_header.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

struct FirstRecord {
    bool streamed = false;
    std::uint64_t end = 0;  // where the record's data ends by its header
};

// The local header at offset 0, if there is one there.
std::optional<FirstRecord> firstRecord(ByteSource& file)
{
    std::array<std::uint8_t, kLocalHeaderSize> bytes{};
    if (file.readAt(0, bytes) != bytes.size())
        return std::nullopt;
    std::optional<LocalHeader> header = parseLocalHeader(bytes);
    if (!header)
        return std::nullopt;
    FirstRecord record;
    record.streamed = header->hasDataDescriptor();
    record.end = header->fixedAndVariableSize() + header->compressedSize;
    return record;
}

bool signatureAt(ByteSource& file, std::uint64_t offset)
{
    std::array<std::uint8_t, 4> bytes{};
    if (file.readAt(offset, bytes) != bytes.size())
        return false;
    const std::uint32_t signature = LittleEndianReader(bytes).u32(0);
    return signature == kLocalHeaderSignature || signature == kCentralHeaderSignature
        || signature == kDataDescriptorSignature;
}

std::uint64_t lineFeedsIn(ByteSource& file, std::uint64_t from, std::uint64_t to)
{
    std::vector<std::uint8_t> chunk(kChunk);
    std::uint64_t count = 0;
    for (std::uint64_t offset = from; offset < to;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - offset));
        const std::size_t got = file.readAt(offset, std::span(chunk.data(), want));
        if (got == 0)
            break;
        count += static_cast<std::uint64_t>(std::count(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got), kLf));
        offset += got;
    }
    return count;
}

}  // namespace

NewlineCounts countNewlines(ByteSource& file)
{
    NewlineCounts counts;
    std::vector<std::uint8_t> chunk(kChunk);
    std::uint8_t previous = 0;
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = file.readAt(offset, chunk);
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] == kLf) {
                ++counts.lineFeeds;
                if (previous == kCr)
                    ++counts.crLineFeeds;
            }
            previous = chunk[i];
        }
        offset += got;
    }
    return counts;
}

LfRestoredSource::LfRestoredSource(ByteSource& damaged) : m_damaged(damaged)
{
    std::vector<std::uint8_t> chunk(kChunk);
    std::uint8_t previous = 0;
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = m_damaged.readAt(offset, chunk);
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] == kLf && previous == kCr)
                m_removed.push_back(offset + i - 1);
            previous = chunk[i];
        }
        offset += got;
    }
}

std::size_t LfRestoredSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    // Restored offset u stands at damaged offset u + k, k being the removed CRs before it: the first k with
    // m_removed[k] - k > u, since m_removed[k] - k is where the k-th removed CR would have stood.
    auto removedBefore = [this](std::uint64_t restored) {
        std::size_t low = 0;
        std::size_t high = m_removed.size();
        while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (m_removed[middle] - middle <= restored)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    std::size_t copied = 0;
    std::size_t next = removedBefore(offset);
    std::uint64_t at = offset + next;  // damaged offset
    std::vector<std::uint8_t> chunk;
    while (copied < out.size() && at < m_damaged.size()) {
        // Copy up to the next removed CR.
        const std::uint64_t stop = next < m_removed.size() ? m_removed[next] : m_damaged.size();
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, out.size() - copied));
        if (want > 0) {
            const std::size_t got = m_damaged.readAt(at, out.subspan(copied, want));
            copied += got;
            at += got;
            if (got < want)
                break;
        }
        if (at == stop && next < m_removed.size()) {
            ++at;
            ++next;
        }
    }
    return copied;
}

TransferDamage detectTransferDamage(ByteSource& file)
{
    const NewlineCounts counts = countNewlines(file);
    const std::optional<FirstRecord> asItStands = firstRecord(file);
    if (counts.lineFeeds > 0 && counts.crLineFeeds == counts.lineFeeds) {
        LfRestoredSource restored(file);
        const std::optional<FirstRecord> record = firstRecord(restored);
        if (record && !record->streamed) {
            const bool linesUpNow = asItStands && !asItStands->streamed && signatureAt(file, asItStands->end);
            if (!linesUpNow && record->end <= restored.size() && signatureAt(restored, record->end))
                return TransferDamage::LfToCrLf;
        } else if (record && counts.lineFeeds >= 4) {
            return TransferDamage::LfToCrLf;
        }
    }
    if (counts.crLineFeeds == 0 && asItStands && !asItStands->streamed && !signatureAt(file, asItStands->end)) {
        // The record lost as many bytes as CR LF pairs it held; at most one per LF in it.
        const std::uint64_t lineFeeds = lineFeedsIn(file, 0, std::min(asItStands->end, file.size()));
        for (std::uint64_t lost = 1; lost <= lineFeeds && lost <= asItStands->end; ++lost) {
            if (signatureAt(file, asItStands->end - lost))
                return TransferDamage::CrLfToLf;
        }
    }
    return TransferDamage::None;
}

std::optional<std::vector<std::uint8_t>> reinsertCarriageReturns(std::span<const std::uint8_t> data,
    std::size_t missing, const std::function<bool(std::span<const std::uint8_t>)>& matches, WorkBudget& budget)
{
    std::vector<std::size_t> lineFeeds;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == kLf)
            lineFeeds.push_back(i);
    }
    if (missing > lineFeeds.size())
        return std::nullopt;
    // Combinations of `missing` of the LFs, in lexicographic order of their indexes.
    std::vector<std::size_t> chosen(missing);
    for (std::size_t i = 0; i < missing; ++i)
        chosen[i] = i;
    std::vector<std::uint8_t> candidate;
    for (;;) {
        if (!budget.spend(data.size() + missing))
            return std::nullopt;
        candidate.clear();
        candidate.reserve(data.size() + missing);
        std::size_t from = 0;
        for (std::size_t index : chosen) {
            candidate.insert(candidate.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                data.begin() + static_cast<std::ptrdiff_t>(lineFeeds[index]));
            candidate.push_back(kCr);
            from = lineFeeds[index];
        }
        candidate.insert(candidate.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.end());
        if (matches(candidate))
            return candidate;
        // Next combination.
        std::size_t i = missing;
        while (i > 0 && chosen[i - 1] == lineFeeds.size() - missing + (i - 1))
            --i;
        if (i == 0)
            return std::nullopt;
        ++chosen[i - 1];
        for (std::size_t j = i; j < missing; ++j)
            chosen[j] = chosen[j - 1] + 1;
    }
}
