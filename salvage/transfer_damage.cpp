#include "salvage/transfer_damage.h"

#include "salvage/cr_placement.h"
#include "salvage/entry_salvage.h"
#include "scan/local_header.h"
#include "scan/zip_format.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kFirstSignatureRead = 512;
constexpr std::size_t kNewlineChunk = 1 << 20;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

std::uint64_t nextHeaderSignature(ByteSource& file, std::uint64_t from);

// The local header at `at`, when one stands there.
std::optional<LocalHeader> localHeaderAt(ByteSource& file, std::uint64_t at)
{
    std::array<std::uint8_t, kLocalHeaderSize> bytes{};
    if (file.readAt(at, bytes) != bytes.size())
        return std::nullopt;
    return parseLocalHeader(bytes);
}

// The name of the local header at `at` (empty when it cannot be read).
std::string localNameAt(ByteSource& file, std::uint64_t at, const LocalHeader& header)
{
    std::string name(header.nameLength, '\0');
    if (file.readAt(at + kLocalHeaderSize, std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size())) != name.size())
        return std::string();
    return name;
}

// The ZIP64 block of a local header at `at`, when it has one (Info-ZIP's `zip -fz`, Python's zipfile
// with force_zip64 write 0xFFFFFFFF in the 32-bit fields).
std::optional<Zip64Sizes> zip64SizesOf(ByteSource& file, std::uint64_t at, const LocalHeader& header)
{
    std::vector<std::uint8_t> extra(header.extraLength);
    if (file.readAt(at + kLocalHeaderSize + header.nameLength, extra) != extra.size())
        return std::nullopt;
    return findZip64Sizes(header, extra);
}

// The sizes a local header at `at` declares: those of its ZIP64 block when it has one.
Zip64Sizes declaredSizes(ByteSource& file, std::uint64_t at, const LocalHeader& header)
{
    if (std::optional<Zip64Sizes> sizes = zip64SizesOf(file, at, header))
        return *sizes;
    return {header.uncompressedSize, header.compressedSize};
}
std::uint64_t lineFeedsIn(ByteSource& file, std::uint64_t from, std::uint64_t to);

// A record as it stands in the file: where its data begins and ends, and the CRC-32 and sizes it
// declares, in its header or, for a streamed entry, in the signed descriptor that ends the record
// (16 bytes, 24 when the header has a ZIP64 block) right before the next header's signature.
struct StandingRecord {
    std::uint64_t dataStart = 0;
    std::uint64_t dataEnd = 0;  // as the file stands: the next signature, or the descriptor's start
    std::uint64_t next = 0;     // the next local or central header's signature
    std::uint32_t crc32 = 0;
    Zip64Sizes sizes;
    bool streamed = false;
    std::uint64_t declaredDataEnd() const { return dataStart + sizes.compressedSize; }
};

// Empty when a streamed record has no signed descriptor right before the next signature (an unsigned
// one cannot be told from data, and a descriptor that lost a CR itself no longer reads).
std::optional<StandingRecord> standingRecord(ByteSource& file, std::uint64_t at, const LocalHeader& header)
{
    StandingRecord record;
    record.dataStart = at + header.fixedAndVariableSize();
    record.next = nextHeaderSignature(file, record.dataStart);
    record.dataEnd = record.next;
    record.crc32 = header.crc32;
    record.streamed = header.hasDataDescriptor();
    const std::optional<Zip64Sizes> zip64 = zip64SizesOf(file, at, header);
    record.sizes = zip64 ? *zip64 : Zip64Sizes{header.uncompressedSize, header.compressedSize};
    if (!record.streamed)
        return record;
    const std::size_t descriptorSize = dataDescriptorSize(zip64.has_value());
    std::array<std::uint8_t, kZip64DataDescriptorSize> bytes{};
    const std::span<std::uint8_t> descriptor(bytes.data(), descriptorSize);
    if (record.next < record.dataStart + descriptorSize ||
        file.readAt(record.next - descriptorSize, descriptor) != descriptorSize)
        return std::nullopt;
    LittleEndianReader reader(descriptor);
    if (reader.u32(0) != kDataDescriptorSignature)
        return std::nullopt;
    record.dataEnd = record.next - descriptorSize;
    record.crc32 = reader.u32(4);
    record.sizes.compressedSize = zip64 ? reader.u64(8) : reader.u32(8);
    record.sizes.uncompressedSize = zip64 ? reader.u64(16) : reader.u32(12);
    return record;
}

// Whether some record, walked from the first local header by the signatures in front of each, ends a
// few bytes before its header or its descriptor says (at most one per LF in it) while a header stands
// there: the bytes a CRLF->LF transfer took out. Records that end where they should prove nothing; the walk looks at
// every one, since the records before the first CR LF pair are whole.
// Small reads of a source in order, served from one read of kWindow bytes: the record walk reads a
// header, its extra field and the bytes up to the next signature of every record, which for an archive
// of tiny entries would be a read each.
class WindowedSource final : public ByteSource {
public:
    explicit WindowedSource(ByteSource& file) : m_file(file), m_window(kWindow) {}
    std::uint64_t size() const override { return m_file.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        if (out.empty())
            return 0;  // an empty extra field has no buffer
        if (out.size() > m_window.size() / 2)
            return m_file.readAt(offset, out);
        if (offset < m_start || offset + out.size() > m_start + m_filled) {
            m_start = offset;
            m_filled = m_file.readAt(offset, m_window);
        }
        if (offset >= m_start + m_filled)
            return 0;
        const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_start + m_filled - offset));
        std::memcpy(out.data(), m_window.data() + (offset - m_start), got);
        return got;
    }

private:
    static constexpr std::size_t kWindow = 1 << 20;
    ByteSource& m_file;
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_start = 0;
    std::size_t m_filled = 0;
};

bool recordShortByLostCrs(ByteSource& source)
{
    WindowedSource file(source);
    const std::uint64_t size = file.size();
    for (std::uint64_t at = 0; at < size;) {
        const std::optional<LocalHeader> header = localHeaderAt(file, at);
        if (!header)
            return false;
        const std::optional<StandingRecord> record = standingRecord(file, at, *header);
        if (!record)
            return false;
        const std::uint64_t declaredEnd = record->declaredDataEnd();
        if (record->dataEnd < declaredEnd &&
            declaredEnd - record->dataEnd <= lineFeedsIn(file, record->dataStart, record->dataEnd))
            return true;
        if (record->dataEnd != declaredEnd)
            return false;
        at = record->next;
    }
    return false;
}

// Whether the end record at the file's end places its directory exactly where the directory stands:
// then no byte before the directory was lost, whatever a damaged local header seems to say (a name
// length too large makes a record look a few bytes short, as lost CRs would).
bool directoryWhereItsEndRecordSays(ByteSource& file)
{
    const std::uint64_t size = file.size();
    if (size < kEndRecordSize)
        return false;
    const std::uint64_t tailStart = size - std::min<std::uint64_t>(size, kEndRecordSize + kMaxEndCommentLength);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - tailStart));
    if (file.readAt(tailStart, tail) != tail.size())
        return false;
    for (std::size_t at = tail.size() - kEndRecordSize + 1; at-- > 0;) {
        LittleEndianReader end(std::span<const std::uint8_t>(tail).subspan(at, kEndRecordSize));
        if (end.u32(0) != kEndRecordSignature || at + kEndRecordSize + end.u16(EndRecordField::kCommentLength) != tail.size())
            continue;
        std::uint64_t directoryEnd = tailStart + at;
        std::uint64_t directorySize = end.u32(EndRecordField::kCentralDirectorySize);
        std::uint64_t directoryOffset = end.u32(EndRecordField::kCentralDirectoryOffset);
        if (directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
            std::array<std::uint8_t, kZip64LocatorSize> locator{};
            std::array<std::uint8_t, kZip64EndRecordSize> record{};
            if (directoryEnd < locator.size() || file.readAt(directoryEnd - locator.size(), locator) != locator.size())
                return false;
            LittleEndianReader locatorReader(locator);
            const std::uint64_t recordOffset = locatorReader.u64(Zip64LocatorField::kEndRecordOffset);
            if (locatorReader.u32(0) != kZip64LocatorSignature || file.readAt(recordOffset, record) != record.size())
                return false;
            LittleEndianReader zip64(record);
            if (zip64.u32(0) != kZip64EndRecordSignature)
                return false;
            directoryEnd = recordOffset;
            directorySize = zip64.u64(Zip64EndRecordField::kCentralDirectorySize);
            directoryOffset = zip64.u64(Zip64EndRecordField::kCentralDirectoryOffset);
        }
        if (directorySize == 0 || directoryOffset > directoryEnd || directoryEnd - directoryOffset != directorySize)
            return false;
        std::array<std::uint8_t, 4> signature{};
        return file.readAt(directoryOffset, signature) == signature.size()
            && LittleEndianReader(signature).u32(0) == kCentralHeaderSignature;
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
    const std::optional<LocalHeader> header = localHeaderAt(file, 0);
    if (!header)
        return std::nullopt;
    FirstRecord record;
    record.streamed = header->hasDataDescriptor();
    record.end = header->fixedAndVariableSize() + declaredSizes(file, 0, *header).compressedSize;
    return record;
}

bool signatureAt(ByteSource& file, std::uint64_t offset);

// The records from offset 0 that end where their headers say (a signature there), up to the first that
// is streamed (its end is not told) or does not end so, or none more stands there.
struct LeadingRecords {
    enum class Stop { End, Streamed, Mismatch };
    std::size_t count = 0;
    Stop stop = Stop::End;
};
LeadingRecords leadingRecords(ByteSource& file)
{
    // Folders and empty files, which hold no LF, prove nothing either way; a few thousand are enough.
    constexpr std::size_t kMaxRecords = 4096;
    LeadingRecords walk;
    for (std::uint64_t at = 0; walk.count < kMaxRecords; ++walk.count) {
        const std::optional<LocalHeader> header = localHeaderAt(file, at);
        if (!header)
            break;
        if (header->hasDataDescriptor()) {
            walk.stop = LeadingRecords::Stop::Streamed;
            break;
        }
        at += header->fixedAndVariableSize() + declaredSizes(file, at, *header).compressedSize;
        if (at > file.size() || !signatureAt(file, at)) {
            walk.stop = LeadingRecords::Stop::Mismatch;
            break;
        }
    }
    return walk;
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

// Whether the CR LF pairs are no more than a CRLF->LF transfer leaves: it takes the second CR of a
// CR CR LF and leaves the pair, which compressed data holds once in about 65536 LFs (a healthy archive
// has a pair about every 256 LFs). A few, up to one in 1024 LFs.
bool fewCrLineFeeds(const NewlineCounts& counts)
{
    return counts.crLineFeeds < 4 || counts.crLineFeeds * 1024 <= counts.lineFeeds;
}

// The newline statistics; with `untilMixed` the count stops at the first point where the file has shown
// both an LF alone and more CR LF pairs than a CRLF->LF transfer leaves, since neither transfer leaves
// that behind (a healthy archive of compressed data shows both within its first few hundred kilobytes,
// so the rest of it is not read). LFs are found by memchr, which runs word- or vector-wide, instead of
// a byte loop.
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
        if (untilMixed && counts.crLineFeeds < counts.lineFeeds && !fewCrLineFeeds(counts))
            break;
        previous = chunk[got - 1];
        offset += got;
    }
    return counts;
}

}  // namespace

NewlineCounts countNewlines(ByteSource& file) { return newlineCounts(file, false); }

namespace {

// The damaged file's bytes between two marks of LfRestoredSource: 64 KiB, so a read of a few bytes
// (a header) scans at most that far, and the marks of a file of 4 GiB take 512 KiB.
constexpr std::uint64_t kMarkStride = 64 * 1024;

}  // namespace

LfRestoredSource::LfRestoredSource(ByteSource& damaged) : m_damaged(damaged)
{
    std::vector<std::uint8_t> chunk(kMarkStride);
    std::uint8_t previous = 0;
    for (std::uint64_t offset = 0;;) {
        m_removedBefore.push_back(m_removedCount);
        const std::size_t got = m_damaged.readAt(offset, chunk);
        if (got == 0)
            break;
        // A CR is counted in the stride it stands in, also when its LF opens the next one.
        if (chunk[0] == kLf && previous == kCr)
            ++m_removedBefore.back();
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] == kLf && previous == kCr)
                ++m_removedCount;
            previous = chunk[i];
        }
        offset += got;
        if (got < chunk.size())
            break;
    }
}

std::size_t LfRestoredSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    // Restored offset u stands at damaged offset u + (CRs removed before it). The last mark at or before
    // it: mark i begins restored offset i * kMarkStride - removedBefore[i], which grows with i.
    std::size_t mark = static_cast<std::size_t>(std::upper_bound(m_removedBefore.begin(), m_removedBefore.end(), offset,
        [this](std::uint64_t restored, const std::uint64_t& removed) {
            const auto index = static_cast<std::uint64_t>(&removed - m_removedBefore.data());
            return restored < index * kMarkStride - removed;
        }) - m_removedBefore.begin());
    if (mark == 0)
        return 0;
    --mark;
    std::uint64_t at = mark * kMarkStride;                // damaged offset being read
    std::uint64_t restored = at - m_removedBefore[mark];  // its restored offset
    std::size_t copied = 0;
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kMarkStride) + 1);
    while (copied < out.size()) {
        // One byte more than is used, to see whether the last CR has an LF behind it.
        const std::size_t got = m_damaged.readAt(at, chunk);
        if (got == 0)
            break;
        const std::size_t used = got == chunk.size() ? got - 1 : got;
        for (std::size_t i = 0; i < used && copied < out.size(); ++i) {
            if (chunk[i] == kCr && i + 1 < got && chunk[i + 1] == kLf)
                continue;
            if (restored >= offset)
                out[copied++] = chunk[i];
            ++restored;
        }
        at += used;
        if (got < chunk.size())
            break;
    }
    return copied;
}

TransferDamage detectTransferDamage(ByteSource& file)
{
    // Only "every LF has a CR" and "few LFs have one" decide below, so a count stopped once an LF alone
    // and many pairs are seen decides as the whole count would.
    const NewlineCounts counts = newlineCounts(file, true);
    const std::optional<FirstRecord> asItStands = firstRecord(file);
    if (counts.lineFeeds > 0 && counts.crLineFeeds == counts.lineFeeds) {
        // The records that hold no LF (folders, empty files) line up either way; the first that does
        // not as the file stands decides, or, when a streamed one comes first, the statistics.
        LfRestoredSource restored(file);
        const LeadingRecords now = leadingRecords(file);
        const LeadingRecords undone = leadingRecords(restored);
        if (now.stop == LeadingRecords::Stop::Mismatch && undone.count > now.count)
            return TransferDamage::LfToCrLf;
        if (undone.stop == LeadingRecords::Stop::Streamed && now.count >= undone.count && counts.lineFeeds >= 4)
            return TransferDamage::LfToCrLf;
    }
    if (fewCrLineFeeds(counts) && asItStands && recordShortByLostCrs(file) && !directoryWhereItsEndRecordSays(file))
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
    // Most records are small: the first read is short, and each next one twice as long.
    std::vector<std::uint8_t> chunk(kFirstSignatureRead);
    for (std::uint64_t offset = from;; chunk.resize(std::min(chunk.size() * 2, kChunk))) {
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

// `data` with a CR put before the byte at each of `positions` (ascending; the data's size: at its end).
std::vector<std::uint8_t> withCarriageReturns(std::span<const std::uint8_t> data, std::span<const std::uint64_t> positions)
{
    std::vector<std::uint8_t> restored;
    restored.reserve(data.size() + positions.size());
    std::size_t from = 0;
    for (std::uint64_t at : positions) {
        restored.insert(restored.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(at));
        restored.push_back(kCr);
        from = static_cast<std::size_t>(at);
    }
    restored.insert(restored.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.end());
    return restored;
}

std::vector<std::uint64_t> lineFeedOffsets(std::span<const std::uint8_t> data, std::uint64_t from, std::uint64_t to)
{
    std::vector<std::uint64_t> found;
    for (std::uint64_t i = from; i < to; ++i) {
        if (data[static_cast<std::size_t>(i)] == kLf)
            found.push_back(i);
    }
    return found;
}

// Stored data with CRs put back before `missing` of its LFs where its CRC-32 says, when exactly one way does.
std::optional<std::vector<std::uint8_t>> placeByCrc(std::span<const std::uint8_t> data, std::size_t missing,
    std::uint32_t crc, WorkBudget& budget)
{
    const CrGroup group{lineFeedOffsets(data, 0, data.size()), missing};
    MemorySource source(data);
    const CrPlacement placement = placeCarriageReturns(source, std::span(&group, 1), crc, budget);
    if (placement.outcome != CrPlacementOutcome::Found)
        return std::nullopt;
    return withCarriageReturns(data, placement.positions);
}

// A stored block of a deflate stream whose payload lost CRs: where the payload lies in the damaged data,
// the bytes left of it, and how many its LEN field says are missing.
struct ShortBlock {
    std::uint64_t payload = 0;
    std::uint64_t length = 0;
    std::size_t lost = 0;
};

// The stored blocks of a deflate stream that lost `missing` CRs in their payloads and nowhere else.
// Walked block by block: a stored block's LEN field says where the next block began before the
// transfer, so the block may be short by up to the CRs still missing (each an LF's CR): by as many as
// leave a block that decodes there, or the data's end after the last block. Bits read a byte off can
// pass for a block (a fixed-code block decodes random bits for a while), so where several counts pass,
// each is followed, fewest first, until the stream's end proves one; a false one fails within a block
// or two. At most kMaxFailedChoices are given up before the walk is. Nothing when a
// Huffman block fails (the loss lies in its codes, where only trials can tell) or the losses do not add up.
class ShortBlockWalk {
public:
    ShortBlockWalk(std::span<const std::uint8_t> data, std::size_t missing, WorkBudget& budget)
        : m_data(data), m_missing(missing), m_budget(budget), m_source(data), m_inflater(m_source) {}

    std::optional<std::vector<ShortBlock>> run()
    {
        std::vector<ShortBlock> blocks;
        if (!walk(0, m_missing, blocks))
            return std::nullopt;
        return blocks;
    }

private:
    // A false count dies within a block or two, so this many failed ones mean the stream is not what
    // the walk takes it for.
    static constexpr int kMaxFailedChoices = 64;
    int m_failedChoices = 0;

    std::span<const std::uint8_t> m_data;
    std::size_t m_missing;
    WorkBudget& m_budget;
    MemorySource m_source;
    BitInflater m_inflater;

    std::uint64_t size() const { return m_data.size(); }

    // The payload and LEN of a stored block whose header starts at `bit`; false when LEN and NLEN disagree.
    bool storedBlockAt(std::uint64_t bit, std::uint64_t& payload, std::uint64_t& length) const
    {
        payload = (bit + 3 + 7) / 8 + 4;
        if (payload > size())
            return false;
        const auto field = [&](std::uint64_t at) {
            return std::uint32_t{m_data[static_cast<std::size_t>(at)]} | std::uint32_t{m_data[static_cast<std::size_t>(at + 1)]} << 8;
        };
        length = field(payload - 4);
        return (field(payload - 4) ^ 0xFFFF) == field(payload - 2);
    }

    bool blockDecodesAt(std::uint64_t bit)
    {
        if (bit + 3 > size() * 8)
            return false;
        const std::uint32_t type = m_inflater.blockTypeAt(bit);
        std::uint64_t payload = 0;
        std::uint64_t length = 0;
        if (type == 0)
            return storedBlockAt(bit, payload, length) && payload + length <= size() + m_missing;
        if (type == 3)
            return false;
        m_inflater.start(bit, false);
        const BlockResult result = m_inflater.decodeBlock(m_budget);
        return result == BlockResult::Block || result == BlockResult::Final;
    }

    // From the block at `bit` to the stream's end, `left` CRs still to place; `blocks` gets the short ones.
    bool walk(std::uint64_t bit, std::size_t left, std::vector<ShortBlock>& blocks)
    {
        while (bit + 3 <= size() * 8 && !m_budget.exhausted()) {
            const bool final = (m_data[static_cast<std::size_t>(bit / 8)] >> (bit % 8) & 1) != 0;
            const std::uint32_t type = m_inflater.blockTypeAt(bit);
            if (type == 3)
                return false;
            if (type != 0) {
                m_inflater.start(bit, false);
                const BlockResult result = m_inflater.decodeBlock(m_budget);
                if (result == BlockResult::Final)
                    return left == 0 && (m_inflater.bitPosition() + 7) / 8 == size();
                if (result != BlockResult::Block)
                    return false;
                bit = m_inflater.bitPosition();
                continue;
            }
            std::uint64_t payload = 0;
            std::uint64_t length = 0;
            if (!storedBlockAt(bit, payload, length))
                return false;
            std::vector<std::size_t> counts;
            for (std::size_t c = 0; c <= left && c <= length; ++c) {
                const std::uint64_t end = payload + length - c;
                if (end > size() || (c > 0 && lineFeedOffsets(m_data, payload, end).size() < c))
                    continue;
                if (final ? end == size() && c == left : blockDecodesAt(end * 8))
                    counts.push_back(c);
            }
            if (counts.empty())
                return false;
            if (final) {
                if (counts[0] > 0)
                    blocks.push_back({payload, length - counts[0], counts[0]});
                return true;
            }
            if (counts.size() > 1) {
                for (std::size_t c : counts) {
                    std::vector<ShortBlock> tail;
                    if (c > 0)
                        tail.push_back({payload, length - c, c});
                    if (walk((payload + length - c) * 8, left - c, tail)) {
                        blocks.insert(blocks.end(), tail.begin(), tail.end());
                        return true;
                    }
                    if (++m_failedChoices > kMaxFailedChoices)
                        return false;
                }
                return false;
            }
            if (counts[0] > 0)
                blocks.push_back({payload, length - counts[0], counts[0]});
            left -= counts[0];
            bit = (payload + length - counts[0]) * 8;
        }
        return false;
    }
};

// A deflate stream whose lost CRs all stood in stored blocks (what archivers write for data that does
// not compress): the short blocks found by their LEN fields, the CRs put at the end of each so that
// the stream decodes, and their true places within those blocks found through the CRC-32 of the
// output. The stream is kept only when it then inflates to the recorded size and CRC-32. Later Huffman
// blocks that copy from across a moved CR break the CRC's model; nothing is found then.
std::optional<std::vector<std::uint8_t>> restoreInStoredBlocks(std::span<const std::uint8_t> data,
    std::size_t missing, std::uint64_t uncompressed, std::uint32_t crc, WorkBudget& budget)
{
    // The output is held while the places are looked for.
    if (uncompressed > kCrSearchMaxBytes)
        return std::nullopt;
    const std::optional<std::vector<ShortBlock>> blocks = ShortBlockWalk(data, missing, budget).run();
    if (!blocks || blocks->empty())
        return std::nullopt;
    std::vector<std::uint64_t> atEnds;
    for (const ShortBlock& block : *blocks)
        atEnds.insert(atEnds.end(), block.lost, block.payload + block.length);
    // The output, and where each short block's payload begins in it.
    std::vector<std::uint8_t> output;
    std::vector<std::uint64_t> payloadOutput;  // per short block
    {
        // The stream with the CRs at the blocks' ends, dropped once decoded.
        const std::vector<std::uint8_t> whole = withCarriageReturns(data, atEnds);
        MemorySource wholeSource(whole);
        BitInflater inflater(wholeSource);
        inflater.start(0, true);
        for (std::size_t next = 0, crsBefore = 0;;) {
            const std::uint64_t blockBit = inflater.bitPosition();
            const std::uint64_t outputBefore = output.size();
            const BlockResult result = inflater.decodeBlock(budget);
            const std::vector<std::uint8_t> part = inflater.takeOutput();
            output.insert(output.end(), part.begin(), part.end());
            if (output.size() > uncompressed || (result != BlockResult::Block && result != BlockResult::Final))
                return std::nullopt;
            if (next < blocks->size() && inflater.lastBlockKind() == BlockKind::Stored &&
                (blockBit + 3 + 7) / 8 + 4 == (*blocks)[next].payload + crsBefore) {
                payloadOutput.push_back(outputBefore);
                crsBefore += (*blocks)[next++].lost;
            }
            if (result == BlockResult::Final)
                break;
        }
    }
    if (output.size() != uncompressed || payloadOutput.size() != blocks->size())
        return std::nullopt;
    // The output without the CRs put at the blocks' ends (moved down in place), and each block's LFs in it.
    std::vector<CrGroup> groups;
    std::vector<std::uint64_t> groupStart;
    std::uint64_t from = 0;
    std::uint64_t kept = 0;
    auto keep = [&](std::uint64_t to) {
        std::copy(output.begin() + static_cast<std::ptrdiff_t>(from), output.begin() + static_cast<std::ptrdiff_t>(to),
            output.begin() + static_cast<std::ptrdiff_t>(kept));
        kept += to - from;
    };
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        const ShortBlock& block = (*blocks)[i];
        const std::uint64_t payloadEnd = payloadOutput[i] + block.length;
        keep(payloadEnd);
        const std::uint64_t start = kept - block.length;
        groupStart.push_back(start);
        groups.push_back({lineFeedOffsets(output, start, kept), block.lost});
        from = payloadEnd + block.lost;
    }
    keep(output.size());
    output.resize(static_cast<std::size_t>(kept));
    MemorySource shortSource(output);
    const CrPlacement placement = placeCarriageReturns(shortSource, groups, crc, budget);
    if (placement.outcome != CrPlacementOutcome::Found)
        return std::nullopt;
    // Output offsets to offsets in the compressed data: each group lies in its block's payload.
    std::vector<std::uint64_t> positions;
    for (std::uint64_t at : placement.positions) {
        const std::size_t i = static_cast<std::size_t>(std::upper_bound(groupStart.begin(), groupStart.end(), at) - groupStart.begin()) - 1;
        positions.push_back((*blocks)[i].payload + (at - groupStart[i]));
    }
    std::vector<std::uint8_t> restored = withCarriageReturns(data, positions);
    if (!budget.spend(restored.size() + uncompressed) || !inflatesTo(restored, uncompressed, crc))
        return std::nullopt;
    return restored;
}

}  // namespace

namespace {

// The LFs of `data` right behind a CR: a CRLF->LF transfer made each from a CR CR LF, so each lost a CR.
std::vector<std::uint64_t> lineFeedsBehindCr(std::span<const std::uint8_t> data)
{
    std::vector<std::uint64_t> found;
    for (std::size_t i = 1; i < data.size(); ++i) {
        if (data[i] == kLf && data[i - 1] == kCr)
            found.push_back(i);
    }
    return found;
}

// The first LF at or after `from` (the data's end when there is none).
std::uint64_t firstLineFeed(ByteSource& file, std::uint64_t from, std::uint64_t to)
{
    std::vector<std::uint8_t> chunk(kChunk);
    for (std::uint64_t offset = from; offset < to;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - offset));
        const std::size_t got = file.readAt(offset, std::span(chunk.data(), want));
        if (got == 0)
            break;
        if (const void* at = std::memchr(chunk.data(), kLf, got))
            return offset + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(at) - chunk.data());
        offset += got;
    }
    return to;
}

std::optional<std::vector<std::uint8_t>> searchEntryData(std::span<const std::uint8_t> data, std::size_t missing,
    bool stored, std::uint64_t uncompressed, std::uint32_t crc, WorkBudget& budget);

// One entry's data with its `missing` lost CRs put back where its CRC-32 confirms them; empty when no
// way is found within half the budget left (the rest stays for the entries after it: a text entry that
// lost thousands of CRs would otherwise take it all).
std::optional<std::vector<std::uint8_t>> restoreEntryData(std::span<const std::uint8_t> data, std::size_t missing,
    bool stored, std::uint64_t uncompressed, std::uint32_t crc, WorkBudget& budget)
{
    const std::uint64_t share = budget.left() / 2;
    WorkBudget entryBudget(share);
    std::optional<std::vector<std::uint8_t>> restored = searchEntryData(data, missing, stored, uncompressed, crc, entryBudget);
    budget.spend(share - entryBudget.left());
    return restored;
}

std::optional<std::vector<std::uint8_t>> searchEntryData(std::span<const std::uint8_t> data, std::size_t missing,
    bool stored, std::uint64_t uncompressed, std::uint32_t crc, WorkBudget& budget)
{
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
    // Each CR LF left (a CR CR LF before) lost a CR: when those are all, one trial tells. So it does
    // when every LF lost one (text with CR LF line ends).
    for (const std::vector<std::uint64_t>& forced : {lineFeedsBehindCr(data), lineFeedOffsets(data, 0, data.size())}) {
        if (forced.size() == missing && budget.spend(data.size() + missing)) {
            std::vector<std::uint8_t> candidate = withCarriageReturns(data, forced);
            if (judge(candidate).matches)
                return candidate;
        }
    }
    if (stored && missing <= kMaxPlacedCrs) {
        // Stored data says nothing about where a CR went but its CRC-32, which tells it cheaply
        // (cr_placement.h); a trial per way, as below, could not try more than a few hundred.
        if (uncompressed == data.size() + missing)
            return placeByCrc(data, missing, crc, budget);
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> restored;
    if (!stored && missing <= kMaxPlacedCrs)
        restored = restoreInStoredBlocks(data, missing, uncompressed, crc, budget);
    if (!restored)
        restored = reinsertCarriageReturns(data, missing, judge, budget);
    return restored;
}

// Data whose lost CRs were not found: the certain ones put back, the rest made up as zeros at the end so
// that the record ends where its header says again. Sets `shiftedFrom` to the first byte that may be
// off: the first LF that may have lost a CR, or 0 when more bytes are missing than LFs could have lost.
// `mayBeCut`: the data runs to the file's end, so it may be short for a cut instead, and a CR LF in it
// need not be what a CR CR LF left: no CR is put back, and every LF counts as one that may have lost one.
std::vector<std::uint8_t> paddedEntryData(std::span<const std::uint8_t> data, std::size_t missing, std::uint64_t& shiftedFrom,
    bool mayBeCut = false)
{
    std::vector<std::uint64_t> certain = mayBeCut ? std::vector<std::uint64_t>() : lineFeedsBehindCr(data);
    if (certain.size() > missing)
        certain.clear();
    std::vector<std::uint8_t> padded = withCarriageReturns(data, certain);
    std::uint64_t lineFeeds = 0;
    shiftedFrom = padded.size();
    for (std::size_t i = 0; i < padded.size(); ++i) {
        if (padded[i] != kLf)
            continue;
        ++lineFeeds;
        if (shiftedFrom == padded.size() && (i == 0 || padded[i - 1] != kCr || mayBeCut))
            shiftedFrom = i;
    }
    if (missing > lineFeeds)
        shiftedFrom = 0;
    padded.resize(padded.size() + missing - certain.size(), 0);
    return padded;
}

}  // namespace

bool restoreCarriageReturns(ByteSource& damaged, WorkBudget& budget,
    const std::function<bool(std::span<const std::uint8_t>)>& write, std::vector<UnplacedCarriageReturns>* unplaced)
{
    const std::uint64_t size = damaged.size();
    std::uint64_t copied = 0;
    std::uint64_t added = 0;  // bytes the restored file holds more than the damaged one before `copied`
    for (std::uint64_t at = nextHeaderSignature(damaged, 0); at < size;) {
        const std::optional<LocalHeader> header = localHeaderAt(damaged, at);
        if (!header) {
            at = nextHeaderSignature(damaged, at + 1);
            continue;
        }
        const std::optional<StandingRecord> record = standingRecord(damaged, at, *header);
        if (!record) {
            at = nextHeaderSignature(damaged, at + header->fixedAndVariableSize());
            continue;
        }
        const std::uint64_t dataStart = record->dataStart;
        const std::uint64_t dataEnd = record->dataEnd;
        const std::uint64_t declaredEnd = record->declaredDataEnd();
        // A record can have lost one byte per LF in its name, extra field and data, no more: one short
        // of more was cut or its size field hit, and is copied as it stands (padded, a size field
        // of 4 GiB made a restored file of 4 GiB of zeros).
        if ((header->method == 0 || header->method == 8) && dataStart <= dataEnd && dataEnd < declaredEnd
            && declaredEnd - dataEnd <= lineFeedsIn(damaged, at + kLocalHeaderSize, dataEnd)) {
            const std::uint64_t missing = declaredEnd - dataEnd;
            std::uint64_t shiftedFrom = 0;
            if (!copyRange(damaged, copied, dataStart, write))
                return false;
            if (dataEnd - dataStart <= kCrSearchMaxBytes) {
                std::vector<std::uint8_t> data(static_cast<std::size_t>(dataEnd - dataStart));
                data.resize(damaged.readAt(dataStart, data));
                std::optional<std::vector<std::uint8_t>> restored = restoreEntryData(data, static_cast<std::size_t>(missing),
                    header->method == 0, record->sizes.uncompressedSize, record->crc32, budget);
                if (!restored)
                    restored = paddedEntryData(data, static_cast<std::size_t>(missing), shiftedFrom, dataEnd == size);
                else
                    shiftedFrom = restored->size();
                if (!write(*restored))
                    return false;
            } else {
                // Too large to hold: copied as it stands, the lost bytes made up as zeros behind it.
                shiftedFrom = missing <= lineFeedsIn(damaged, dataStart, dataEnd) ? firstLineFeed(damaged, dataStart, dataEnd) - dataStart : 0;
                if (!copyRange(damaged, dataStart, dataEnd, write))
                    return false;
                const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(missing, kChunk)), 0);
                for (std::uint64_t left = missing; left > 0;) {
                    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
                    if (!write(std::span(zeros.data(), part)))
                        return false;
                    left -= part;
                }
            }
            // A CR lost in the header's name or extra field moved the data's start: none of it is sure.
            if (shiftedFrom < declaredEnd - dataStart && lineFeedsIn(damaged, at + kLocalHeaderSize, dataStart) > 0)
                shiftedFrom = 0;
            if (unplaced != nullptr && shiftedFrom < declaredEnd - dataStart)
                unplaced->push_back({at + added, shiftedFrom});
            added += missing;
            copied = dataEnd;
        }
        at = record->next;
    }
    return copyRange(damaged, copied, size, write);
}

namespace {

// What a CRLF->LF transfer makes of `bytes`: each CR LF pair, left to right, turned into LF.
std::vector<std::uint8_t> afterCrLfToLf(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!(bytes[i] == kCr && i + 1 < bytes.size() && bytes[i + 1] == kLf))
            out.push_back(bytes[i]);
    }
    return out;
}

std::size_t partOf(std::span<const std::uint64_t> partEnds, std::uint64_t joined)
{
    return static_cast<std::size_t>(std::upper_bound(partEnds.begin(), partEnds.end(), joined) - partEnds.begin());
}

std::uint64_t partStart(std::span<const std::uint64_t> partEnds, std::size_t part)
{
    return part == 0 ? 0 : partEnds[part - 1];
}

std::uint64_t partBytes(std::span<const std::uint64_t> partEnds, std::size_t part)
{
    return partEnds[part] - partStart(partEnds, part);
}

}  // namespace

std::optional<SplitCrPlan> planSplitCarriageReturns(ByteSource& joinedParts, std::span<const std::uint64_t> partEnds,
    const std::function<std::optional<std::uint64_t>(std::size_t, std::string_view)>& recordedOffset,
    std::optional<PartPosition> directory)
{
    if (partEnds.empty() || !fewCrLineFeeds(newlineCounts(joinedParts, true)))
        return std::nullopt;
    WindowedSource joined(joinedParts);
    SplitCrPlan plan;
    plan.partEnds.assign(partEnds.begin(), partEnds.end());
    // Bytes part i lost before the place the walk has reached in it, when known.
    std::vector<std::optional<std::uint64_t>> lostBefore(partEnds.size());
    // The count a header at `at` tells: the directory's offset against where it stands.
    auto lostAtHeader = [&](std::uint64_t at, std::optional<std::uint64_t> recorded) -> std::optional<std::uint64_t> {
        const std::size_t part = partOf(partEnds, at);
        if (part >= partEnds.size())
            return std::nullopt;
        const std::uint64_t standing = at - partStart(partEnds, part);
        if (recorded && *recorded < standing)
            return std::nullopt;
        std::optional<std::uint64_t> told = recorded ? std::optional(*recorded - standing) : lostBefore[part];
        // Nothing before it in its part could lose a CR (a part's spanning mark, a header at its start).
        if (!told && lineFeedsIn(joined, partStart(partEnds, part), at) == 0)
            told = 0;
        if (!told || (recorded && lostBefore[part] && *lostBefore[part] != *told))
            return std::nullopt;
        return told;
    };
    bool anyLost = false;
    // The size every part but the last had (as Info-ZIP and others split), once a record over a part's
    // end tells it.
    std::optional<std::uint64_t> setPartSize;
    const std::uint64_t size = joined.size();
    for (std::uint64_t at = nextHeaderSignature(joined, 0); at < size;) {
        const std::optional<LocalHeader> header = localHeaderAt(joined, at);
        if (!header) {
            // The directory: it must stand where the end record says, less what its part lost before it.
            if (directory && partOf(partEnds, at) == directory->part && !lostAtHeader(at, directory->offset))
                return std::nullopt;
            break;
        }
        const std::string name = localNameAt(joined, at, *header);
        if (name.empty())
            return std::nullopt;
        const std::size_t part = partOf(partEnds, at);
        const std::optional<std::uint64_t> lost = lostAtHeader(at, recordedOffset(part, name));
        const std::optional<StandingRecord> record = standingRecord(joined, at, *header);
        if (!lost || !record || record->dataEnd > record->declaredDataEnd())
            return std::nullopt;
        lostBefore[part] = *lost;
        const std::uint64_t missing = record->declaredDataEnd() - record->dataEnd;
        SplitCrPlan::Record planned{{part, at - partStart(partEnds, part) + *lost}, header->method, record->crc32,
            record->sizes.uncompressedSize, lineFeedsIn(joined, at + kLocalHeaderSize, record->dataStart) > 0, {}};
        for (std::uint64_t from = record->dataStart; from < record->dataEnd;) {
            const std::size_t in = partOf(partEnds, from);
            const std::uint64_t to = std::min(record->dataEnd, partEnds[in]);
            planned.segments.push_back({in, from, to, 0});
            from = to;
        }
        // The lost CRs stood before LFs of the data: a record with no data as it stands lost none.
        if (planned.segments.empty() && missing > 0)
            return std::nullopt;
        const std::size_t endPart = partOf(partEnds, record->next);
        std::vector<SplitCrPlan::Segment>& segments = planned.segments;
        if (segments.size() == 1) {
            segments[0].lost = missing;
        } else if (segments.size() > 1) {
            // The part the data ends in: what it lost before the next header (or the directory) is what
            // the stretch of data at its start lost. Each part it runs through whole lost what it is
            // short of the set's part size; the first stretch the rest.
            std::optional<std::uint64_t> recorded;
            if (const std::optional<LocalHeader> nextHeader = localHeaderAt(joined, record->next)) {
                const std::string nextName = localNameAt(joined, record->next, *nextHeader);
                if (!nextName.empty())
                    recorded = recordedOffset(endPart, nextName);
            } else if (directory && directory->part == endPart) {
                recorded = directory->offset;
            }
            const std::uint64_t standing = record->next - partStart(partEnds, endPart);
            if (!recorded || *recorded < standing || segments.back().part != endPart)
                return std::nullopt;
            std::uint64_t told = *recorded - standing;
            segments.back().lost = told;
            if (!setPartSize) {
                // The parts from the header's to the next one's, all of the set's size, hold the record
                // from where the header stood before the transfer to where the next one stands.
                const std::uint64_t span = (at - partStart(partEnds, part) + *lost) + (record->next - at + missing) - *recorded;
                if (endPart > part && span % (endPart - part) == 0)
                    setPartSize = span / (endPart - part);
            }
            for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
                if (!setPartSize || *setPartSize < partBytes(partEnds, segments[i].part))
                    return std::nullopt;
                segments[i].lost = *setPartSize - partBytes(partEnds, segments[i].part);
                told += segments[i].lost;
            }
            if (told > missing)
                return std::nullopt;
            segments[0].lost = missing - told;
            // The first stretch ends its part: with what the part lost before it, the part's size.
            const std::uint64_t before = segments[0].part == part ? *lost : 0;
            const std::uint64_t size = partBytes(partEnds, segments[0].part) + before + segments[0].lost;
            if (setPartSize && *setPartSize != size)
                return std::nullopt;
            setPartSize = size;
        }
        for (const SplitCrPlan::Segment& segment : planned.segments) {
            if (segment.lost > lineFeedsIn(joined, segment.from, segment.to))
                return std::nullopt;
        }
        if (endPart < partEnds.size()) {
            // What the part of the next header lost before it: its losses before the data's last stretch
            // (the header's when they share the part) and that stretch's.
            const std::size_t lastPart = planned.segments.empty() ? part : planned.segments.back().part;
            const std::uint64_t lastLost = planned.segments.empty() ? 0 : planned.segments.back().lost;
            lostBefore[endPart] = lastPart != endPart ? 0 : (lastPart == part ? *lost : 0) + lastLost;
        }
        if (missing > 0) {
            anyLost = true;
            plan.records.push_back(std::move(planned));
        }
        at = record->next;
    }
    if (!anyLost)
        return std::nullopt;
    return plan;
}

bool restoreSplitCarriageReturns(ByteSource& joined, const SplitCrPlan& plan, WorkBudget& budget,
    const std::function<bool(std::size_t, std::span<const std::uint8_t>)>& write, std::vector<UnplacedInPart>& unplaced)
{
    const std::span<const std::uint64_t> partEnds = plan.partEnds;
    // The damaged bytes [from, to) as they stand, each to its part.
    auto copyJoined = [&](std::uint64_t from, std::uint64_t to) {
        while (from < to) {
            const std::size_t part = partOf(partEnds, from);
            const std::uint64_t end = std::min(to, partEnds[part]);
            if (!copyRange(joined, from, end, [&](std::span<const std::uint8_t> bytes) { return write(part, bytes); }))
                return false;
            from = end;
        }
        return true;
    };
    std::uint64_t copied = 0;
    for (const SplitCrPlan::Record& record : plan.records) {
        const std::uint64_t dataStart = record.segments.front().from;
        const std::uint64_t dataEnd = record.segments.back().to;
        std::uint64_t missing = 0;
        for (const SplitCrPlan::Segment& segment : record.segments)
            missing += segment.lost;
        if (!copyJoined(copied, dataStart))
            return false;
        copied = dataEnd;
        std::vector<std::vector<std::uint8_t>> restored(record.segments.size());
        std::uint64_t shiftedFrom = 0;
        bool placed = false;
        bool held = (record.method == 0 || record.method == 8) && dataEnd - dataStart <= kCrSearchMaxBytes;
        if (held) {
            std::vector<std::uint8_t> data(static_cast<std::size_t>(dataEnd - dataStart));
            if (joined.readAt(dataStart, data) != data.size())
                return false;
            if (std::optional<std::vector<std::uint8_t>> whole = restoreEntryData(data, static_cast<std::size_t>(missing),
                    record.method == 0, record.uncompressedSize, record.crc32, budget)) {
                // Kept only when each part, sent through the transfer again, gives what it holds now.
                std::size_t at = 0;
                placed = true;
                for (std::size_t i = 0; i < record.segments.size() && placed; ++i) {
                    const SplitCrPlan::Segment& segment = record.segments[i];
                    const auto take = static_cast<std::size_t>(segment.to - segment.from + segment.lost);
                    restored[i].assign(whole->begin() + static_cast<std::ptrdiff_t>(at),
                        whole->begin() + static_cast<std::ptrdiff_t>(at + take));
                    placed = std::ranges::equal(afterCrLfToLf(restored[i]),
                        std::span(data).subspan(static_cast<std::size_t>(segment.from - dataStart),
                            static_cast<std::size_t>(segment.to - segment.from)));
                    at += take;
                }
            }
            if (!placed) {
                std::uint64_t offset = 0;
                bool found = false;
                for (std::size_t i = 0; i < record.segments.size(); ++i) {
                    const SplitCrPlan::Segment& segment = record.segments[i];
                    const std::span<const std::uint8_t> stretch = std::span(data).subspan(
                        static_cast<std::size_t>(segment.from - dataStart), static_cast<std::size_t>(segment.to - segment.from));
                    std::uint64_t from = 0;
                    restored[i] = paddedEntryData(stretch, static_cast<std::size_t>(segment.lost), from);
                    if (!found && segment.lost > 0) {
                        shiftedFrom = offset + from;
                        found = true;
                    }
                    offset += restored[i].size();
                }
            }
        }
        for (std::size_t i = 0; i < record.segments.size(); ++i) {
            const SplitCrPlan::Segment& segment = record.segments[i];
            if (!held) {
                // Too large to hold, or a method not searched: the stretch as it stands, padded.
                if (!copyJoined(segment.from, segment.to))
                    return false;
                restored[i].assign(static_cast<std::size_t>(segment.lost), 0);
            }
            if (!restored[i].empty() && !write(segment.part, restored[i]))
                return false;
        }
        if (!placed)
            unplaced.push_back({record.header, record.headerHasLineFeed ? 0 : shiftedFrom});
    }
    return copyJoined(copied, joined.size());
}
