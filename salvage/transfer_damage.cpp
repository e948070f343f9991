#include "salvage/transfer_damage.h"

#include "salvage/cr_placement.h"
#include "salvage/entry_salvage.h"
#include "scan/local_header.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kNewlineChunk = 1 << 20;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

std::uint64_t nextHeaderSignature(ByteSource& file, std::uint64_t from);
std::uint64_t lineFeedsIn(ByteSource& file, std::uint64_t from, std::uint64_t to);

// Whether some record, walked from the first local header by the signatures in front of each, ends a
// few bytes before its header says (at most one per LF in it) while a header stands there: the bytes
// a CRLF->LF transfer took out. Records that end where they should prove nothing; the walk looks at
// every one, since the records before the first CR LF pair are whole.
bool recordShortByLostCrs(ByteSource& file)
{
    const std::uint64_t size = file.size();
    for (std::uint64_t at = 0; at < size;) {
        std::array<std::uint8_t, kLocalHeaderSize> bytes{};
        std::optional<LocalHeader> header;
        if (file.readAt(at, bytes) == bytes.size())
            header = parseLocalHeader(bytes);
        if (!header)
            return false;
        const std::uint64_t dataStart = at + header->fixedAndVariableSize();
        const std::uint64_t next = nextHeaderSignature(file, dataStart);
        const std::uint64_t declaredEnd = dataStart + header->compressedSize;
        if (header->hasDataDescriptor())
            return false;
        if (next < declaredEnd && declaredEnd - next <= lineFeedsIn(file, dataStart, next))
            return true;
        if (next != declaredEnd)
            return false;
        at = next;
    }
    return false;
}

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

namespace {

// The newline statistics; with `untilMixed` the count stops at the first point where the file has shown
// both an LF alone and a CR LF pair, since neither transfer leaves that behind (a healthy archive of
// compressed data shows both within its first few kilobytes, so the rest of it is not read). LFs are
// found by memchr, which runs word- or vector-wide, instead of a byte loop.
NewlineCounts newlineCounts(ByteSource& file, bool untilMixed)
{
    NewlineCounts counts;
    std::vector<std::uint8_t> chunk(kNewlineChunk);
    std::uint8_t previous = 0;
    for (std::uint64_t offset = 0;;) {
        const std::size_t got = file.readAt(offset, chunk);
        if (got == 0)
            break;
        const std::uint8_t* const begin = chunk.data();
        const std::uint8_t* const end = begin + got;
        for (const std::uint8_t* at = begin; at < end; ++at) {
            at = static_cast<const std::uint8_t*>(std::memchr(at, kLf, static_cast<std::size_t>(end - at)));
            if (at == nullptr)
                break;
            ++counts.lineFeeds;
            if ((at == begin ? previous : at[-1]) == kCr)
                ++counts.crLineFeeds;
        }
        if (untilMixed && counts.crLineFeeds > 0 && counts.crLineFeeds < counts.lineFeeds)
            break;
        previous = chunk[got - 1];
        offset += got;
    }
    return counts;
}

}  // namespace

NewlineCounts countNewlines(ByteSource& file) { return newlineCounts(file, false); }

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
    // Only "every LF has a CR" and "no LF has one" decide below, so a count stopped once both kinds of
    // LF are seen decides as the whole count would.
    const NewlineCounts counts = newlineCounts(file, true);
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
    if (counts.crLineFeeds == 0 && asItStands && recordShortByLostCrs(file))
        return TransferDamage::CrLfToLf;
    return TransferDamage::None;
}

namespace {

struct CrSearch {
    std::span<const std::uint8_t> data;
    std::size_t missing = 0;
    const std::function<CrTrial(std::span<const std::uint8_t>)>& judge;
    WorkBudget& budget;
    std::vector<std::size_t> lineFeeds;  // offsets in data
    std::vector<std::size_t> chosen;     // indexes into lineFeeds, ascending
    std::vector<std::uint8_t> candidate;

    CrTrial tryChosen()
    {
        candidate.clear();
        std::size_t from = 0;
        for (std::size_t index : chosen) {
            candidate.insert(candidate.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                data.begin() + static_cast<std::ptrdiff_t>(lineFeeds[index]));
            candidate.push_back(kCr);
            from = lineFeeds[index];
        }
        candidate.insert(candidate.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.end());
        return judge(candidate);
    }

    // `parentSound`: where the candidate without the last CR stopped reading as sound.
    bool search(std::size_t firstIndex, std::uint64_t parentSound)
    {
        if (!budget.spend(data.size() + missing))
            return false;
        const CrTrial trial = tryChosen();
        if (chosen.size() == missing)
            return trial.matches;
        // A CR in the right place lets the data read on past where it failed before; one in a wrong
        // place does not, and neither does any choice after it. Without such a place (stored data, or a
        // deflate stream that read to its end) every way is tried.
        if (!chosen.empty() && parentSound < candidate.size() - 1 && trial.soundUntil <= parentSound)
            return false;
        // LFs that may take the next CR: after the last one chosen, standing (in the candidate) before
        // the place where it stopped reading as sound; nearest that place first.
        std::vector<std::size_t> options;
        for (std::size_t index = firstIndex; index < lineFeeds.size(); ++index) {
            const std::uint64_t at = lineFeeds[index] + chosen.size();
            if (at > trial.soundUntil)
                break;
            options.push_back(index);
        }
        for (auto it = options.rbegin(); it != options.rend(); ++it) {
            if (lineFeeds.size() - *it < missing - chosen.size())
                continue;
            chosen.push_back(*it);
            if (search(*it + 1, trial.soundUntil))
                return true;
            chosen.pop_back();
            if (budget.exhausted())
                return false;
        }
        return false;
    }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> reinsertCarriageReturns(std::span<const std::uint8_t> data,
    std::size_t missing, const std::function<CrTrial(std::span<const std::uint8_t>)>& judge, WorkBudget& budget)
{
    CrSearch search{data, missing, judge, budget, {}, {}, {}};
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == kLf)
            search.lineFeeds.push_back(i);
    }
    if (missing > search.lineFeeds.size() || !search.search(0, data.size()))
        return std::nullopt;
    return search.candidate;
}

namespace {

// The next local or central header signature at or after `from`, or the size of the data.
std::uint64_t nextHeaderSignature(ByteSource& file, std::uint64_t from)
{
    std::vector<std::uint8_t> chunk(kChunk);
    for (std::uint64_t offset = from;;) {
        const std::size_t got = file.readAt(offset, chunk);
        if (got < 4)
            return file.size();
        const std::uint8_t* const begin = chunk.data();
        const std::uint8_t* const last = begin + (got - 3);  // a signature starts before it
        for (const std::uint8_t* at = begin; at < last; ++at) {
            at = static_cast<const std::uint8_t*>(std::memchr(at, 'P', static_cast<std::size_t>(last - at)));
            if (at == nullptr)
                break;
            if (at[1] == 'K' && ((at[2] == 3 && at[3] == 4) || (at[2] == 1 && at[3] == 2)))
                return offset + static_cast<std::uint64_t>(at - begin);
        }
        offset += got - 3;  // a signature may straddle the chunks
    }
}

bool copyRange(ByteSource& file, std::uint64_t from, std::uint64_t to,
    const std::function<bool(std::span<const std::uint8_t>)>& write)
{
    std::vector<std::uint8_t> chunk(kChunk);
    for (std::uint64_t offset = from; offset < to;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - offset));
        const std::size_t got = file.readAt(offset, std::span(chunk.data(), want));
        if (got == 0 || !write(std::span(chunk.data(), got)))
            return got == 0;
        offset += got;
    }
    return true;
}

// `data` with CRs put back before `missing` of its LFs where its CRC-32 says, when exactly one way does.
std::optional<std::vector<std::uint8_t>> placeByCrc(std::span<const std::uint8_t> data, std::size_t missing,
    std::uint32_t crc, WorkBudget& budget)
{
    CrGroup group{{}, missing};
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == kLf)
            group.lineFeeds.push_back(i);
    }
    MemorySource source(data);
    const CrPlacement placement = placeCarriageReturns(source, std::span(&group, 1), crc, budget);
    if (placement.outcome != CrPlacementOutcome::Found)
        return std::nullopt;
    std::vector<std::uint8_t> restored;
    restored.reserve(data.size() + missing);
    std::size_t from = 0;
    for (std::uint64_t at : placement.positions) {
        restored.insert(restored.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(at));
        restored.push_back(kCr);
        from = static_cast<std::size_t>(at);
    }
    restored.insert(restored.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.end());
    return restored;
}

}  // namespace

bool restoreCarriageReturns(ByteSource& damaged, WorkBudget& budget,
    const std::function<bool(std::span<const std::uint8_t>)>& write)
{
    const std::uint64_t size = damaged.size();
    std::uint64_t copied = 0;
    for (std::uint64_t at = nextHeaderSignature(damaged, 0); at < size;) {
        std::array<std::uint8_t, kLocalHeaderSize> bytes{};
        std::optional<LocalHeader> header;
        if (damaged.readAt(at, bytes) == bytes.size())
            header = parseLocalHeader(bytes);
        if (!header) {
            at = nextHeaderSignature(damaged, at + 1);
            continue;
        }
        const std::uint64_t dataStart = at + header->fixedAndVariableSize();
        const std::uint64_t next = nextHeaderSignature(damaged, dataStart);
        const std::uint64_t declaredEnd = dataStart + header->compressedSize;
        const bool searchable = !header->hasDataDescriptor() && (header->method == 0 || header->method == 8) &&
                                dataStart <= next && next < declaredEnd && next - dataStart <= kCrSearchMaxBytes;
        if (searchable) {
            std::vector<std::uint8_t> data(static_cast<std::size_t>(next - dataStart));
            data.resize(damaged.readAt(dataStart, data));
            const std::uint64_t uncompressed = header->uncompressedSize;
            const std::uint32_t crc = header->crc32;
            const bool stored = header->method == 0;
            auto judge = [&](std::span<const std::uint8_t> candidate) {
                CrTrial trial;
                if (stored) {
                    trial.matches = candidate.size() == uncompressed &&
                                    static_cast<std::uint32_t>(::crc32(0, candidate.data(), static_cast<uInt>(candidate.size()))) == crc;
                    trial.soundUntil = candidate.size();
                } else {
                    std::uint64_t errorByte = candidate.size();
                    trial.matches = inflatesTo(candidate, uncompressed, crc, &errorByte);
                    trial.soundUntil = errorByte;
                }
                return trial;
            };
            const std::size_t missing = static_cast<std::size_t>(declaredEnd - next);
            std::optional<std::vector<std::uint8_t>> restored;
            if (stored && missing <= kMaxPlacedCrs) {
                // Stored data says nothing about where a CR went but its CRC-32, which tells it cheaply
                // (cr_placement.h); a trial per way, as below, could not try more than a few hundred.
                if (uncompressed == data.size() + missing)
                    restored = placeByCrc(data, missing, crc, budget);
            } else {
                restored = reinsertCarriageReturns(data, missing, judge, budget);
            }
            // Without the places, the lost bytes are made up at the end of the data as zeros: the entry
            // stays damaged (the salvage gives back what reads), but its record ends where its header
            // says again, so the records after it are found.
            if (!restored) {
                restored = std::move(data);
                restored->resize(restored->size() + static_cast<std::size_t>(declaredEnd - next), 0);
            }
            if (!copyRange(damaged, copied, dataStart, write) || !write(*restored))
                return false;
            copied = next;
        }
        at = next;
    }
    return copyRange(damaged, copied, size, write);
}
