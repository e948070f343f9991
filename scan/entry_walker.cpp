#include "scan/entry_walker.h"

#include "scan/central_directory.h"
#include "scan/entry_data.h"
#include "scan/entry_extent.h"

#include <algorithm>

EntryWalker::EntryWalker(File& source, std::uint64_t size, Checkpoint checkpoint, NameLookup foundNames,
    std::size_t windowSize)
    : m_window(source, size, windowSize), m_size(size), m_checkpoint(std::move(checkpoint)),
      m_foundNames(std::move(foundNames))
{
    m_namesExternal = static_cast<bool>(m_foundNames);
    if (!m_foundNames) {
        m_foundNames = [this](std::string_view name) { return m_names.find(std::string(name)) != m_names.end(); };
    }
    m_evidence = CentralEvidence::read(m_window, m_size);
    m_window.fillFromStart();
}

// Searches [from, size) for the next "PK" pair whose "P" lies before the last byte of the file. The
// window follows the refill rule; a "P" in the window's last byte is paired with the file's next byte.
// Empty at the end of the file or when the checkpoint stops the walk (m_stopped then).
std::optional<SignatureCandidate> EntryWalker::nextCandidate(std::uint64_t from)
{
    auto checkpoint = [this](std::uint64_t position) {
        if (m_checkpoint(position))
            return true;
        m_stopped = true;
        return false;
    };
    if (m_search.stopTestDue() && !checkpoint(from))
        return std::nullopt;
    return m_search.find(m_window, from, m_size, checkpoint);
}

WalkStep EntryWalker::next(WalkedEntry& entry)
{
    if (m_stopped)
        return WalkStep::Stopped;
    if (m_finished)
        return WalkStep::Finished;
    while (true) {
        std::optional<SignatureCandidate> candidate = nextCandidate(m_position);
        if (m_stopped)
            return WalkStep::Stopped;
        if (!candidate) {
            m_position = m_size;
            m_finished = true;
            return WalkStep::Finished;
        }
        if (candidate->signature == kCentralHeaderSignature) {
            // A directory ends nothing: another archive, or the rest of this one behind junk that held
            // a "PK\1\2", may follow. It is read over by its records' own lengths (the writer builds
            // the directory anew); a signature that starts no plausible central record is passed over.
            std::optional<std::uint64_t> end = m_evidence.directoryEndAt(candidate->offset);
            if (!end)
                end = hopCentralDirectory(m_window, candidate->offset, m_size);
            m_position = end ? *end : candidate->offset + 1;
            continue;
        }
        if (candidate->signature != kLocalHeaderSignature) {
            m_position = candidate->offset + 1;
            continue;
        }
        switch (examineHeader(candidate->offset, entry)) {
        case HeaderResult::Accepted:
            return WalkStep::Entry;
        case HeaderResult::Stopped:
            m_stopped = true;
            return WalkStep::Stopped;
        case HeaderResult::Rejected:
            break;  // m_position was set to the resume point
        }
    }
}

EntryWalker::HeaderResult EntryWalker::reject(std::uint64_t headerOffset, HeaderRejection rejection)
{
    if (m_rejectionObserver)
        m_rejectionObserver(headerOffset, rejection);
    return HeaderResult::Rejected;
}

namespace {

std::optional<HeaderRejection> examineFixedHeader(ArchiveWindow& window, std::uint64_t headerOffset,
    std::uint64_t size, const std::array<std::uint8_t, kLocalHeaderSize>& fixed, WalkedEntry& entry,
    std::array<std::uint8_t, 2>& versionBytes)
{
    versionBytes = {fixed[LocalHeaderField::kVersionNeeded], fixed[LocalHeaderField::kVersionNeeded + 1]};
    std::optional<LocalHeader> header = parseLocalHeader(fixed);
    if (!header || !nameLengthAcceptable(*header))
        return size - headerOffset < kLocalHeaderSize ? HeaderRejection::HeaderCut : HeaderRejection::NameLength;
    // Writers keep a local header whole inside one file or part.
    if (size - headerOffset < header->fixedAndVariableSize())
        return HeaderRejection::NameOrExtraPastEnd;

    entry.localHeaderBytes.resize(static_cast<std::size_t>(header->fixedAndVariableSize()));
    window.bytesAt(headerOffset, entry.localHeaderBytes);
    std::copy(fixed.begin(), fixed.end(), entry.localHeaderBytes.begin());
    std::span<const std::uint8_t> all(entry.localHeaderBytes);
    std::optional<Zip64Sizes> zip64 = findZip64Sizes(*header, all.subspan(kLocalHeaderSize + header->nameLength));
    entry.headerOffset = headerOffset;
    entry.header = *header;
    entry.name.assign(reinterpret_cast<const char*>(all.data() + kLocalHeaderSize), header->nameLength);
    if (!nameLengthAcceptable(*header, entry.name))
        return HeaderRejection::NameLength;
    entry.delimiter = Delimiter::Header;
    entry.correctedHeader.clear();
    entry.writtenDescriptor.clear();
    entry.crc32 = header->crc32;
    entry.hasZip64Sizes = zip64.has_value();
    entry.compressedSize = zip64 ? zip64->compressedSize : header->compressedSize;
    entry.uncompressedSize = zip64 ? zip64->uncompressedSize : header->uncompressedSize;
    entry.dataDescriptorSize = 0;
    entry.recordSize = 0;
    return std::nullopt;
}

} // namespace

std::optional<HeaderRejection> examineLocalHeader(ArchiveWindow& window, std::uint64_t headerOffset,
    std::uint64_t size, WalkedEntry& entry, std::array<std::uint8_t, 2>& versionBytes)
{
    std::array<std::uint8_t, kLocalHeaderSize> fixed{};
    window.bytesAt(headerOffset, fixed);
    return examineFixedHeader(window, headerOffset, size, fixed, entry, versionBytes);
}

bool plausibleLocalHeaderAt(ArchiveWindow& window, std::uint64_t offset, std::uint64_t size)
{
    std::array<std::uint8_t, kLocalHeaderSize> fixed{};
    window.bytesAt(offset, fixed);
    std::optional<LocalHeader> header = parseLocalHeader(fixed);
    return header && size - offset >= header->fixedAndVariableSize() && nameLengthAcceptable(*header);
}

const char* delimiterName(Delimiter delimiter)
{
    switch (delimiter) {
    case Delimiter::Header:
        return "header";
    case Delimiter::Descriptor:
        return "descriptor";
    case Delimiter::UnsignedDescriptor:
        return "unsigned-descriptor";
    case Delimiter::CentralRecord:
        return "central-record";
    case Delimiter::DeflateEnd:
        return "deflate-end";
    }
    return "header";
}

std::optional<DataDescriptor> unsignedDescriptorBefore(
    ArchiveWindow& window, std::uint64_t end, const WalkedEntry& entry, std::uint64_t dataOffset)
{
    const std::size_t size = unsignedDataDescriptorSize(entry.hasZip64Sizes);
    if (end < dataOffset || end - dataOffset < size)
        return std::nullopt;
    std::array<std::uint8_t, kZip64DataDescriptorSize> bytes{};
    const auto form = std::span<std::uint8_t>(bytes).first(size);
    window.bytesAt(end - size, form);
    return acceptUnsignedDataDescriptor(form, end - size, dataOffset, entry.header.crc32, entry.hasZip64Sizes);
}

void takeDataDescriptor(WalkedEntry& entry, const DataDescriptor& descriptor)
{
    entry.crc32 = descriptor.crc32;
    entry.compressedSize = descriptor.compressedSize;
    entry.uncompressedSize = descriptor.uncompressedSize;
    entry.dataDescriptorSize = descriptor.size;
    entry.delimiter = descriptor.size == unsignedDataDescriptorSize(entry.hasZip64Sizes) ? Delimiter::UnsignedDescriptor
                                                                                       : Delimiter::Descriptor;
}

namespace {

// The bytes of the walker's file from an entry's data on.
class FileEntryBytes final : public EntryBytes {
public:
    FileEntryBytes(ArchiveWindow& window, std::uint64_t size, std::uint64_t dataOffset)
        : m_window(window), m_size(size), m_dataOffset(dataOffset)
    {
    }
    std::uint64_t available() override { return m_size - m_dataOffset; }
    void read(std::uint64_t offset, std::span<std::uint8_t> out) override { m_window.bytesAt(m_dataOffset + offset, out); }
    bool recordAt(std::uint64_t offset) override { return recordStartsAt(m_window, m_dataOffset + offset, m_size); }

private:
    ArchiveWindow& m_window;
    std::uint64_t m_size;
    std::uint64_t m_dataOffset;
};

} // namespace

namespace {

// Readers refuse an extra field whose last block runs past its end (unzip: "EF block length exceeds
// remaining EF data"), and such bytes carry nothing a reader could use. From the first block that runs
// past the end on, the field is written as zeros (blocks of ID 0 and length 0, which readers pass
// over); its length stays, so the data stays where it is. Fewer than four bytes left are ignored by
// readers and kept.
void clearDamagedExtraTail(WalkedEntry& entry)
{
    const std::size_t extraOffset = kLocalHeaderSize + entry.header.nameLength;
    const std::span<const std::uint8_t> extra = std::span<const std::uint8_t>(entry.localHeaderBytes).subspan(extraOffset);
    ExtraBlockReader reader(extra);
    std::size_t whole = 0;
    while (std::optional<ExtraBlock> block = reader.next())
        whole = block->offset + block->size();
    if (extra.size() - whole < kExtraBlockHeaderSize)
        return;
    std::vector<std::uint8_t> header = entry.correctedHeader.empty() ? entry.localHeaderBytes : entry.correctedHeader;
    std::fill(header.begin() + static_cast<std::ptrdiff_t>(extraOffset + whole), header.end(), std::uint8_t{0});
    entry.correctedHeader = std::move(header);
}

} // namespace

// The central record placed at the header, when the local bytes agree with it: the same name there and
// the data within the file.
const CentralRecordFacts* EntryWalker::vouchedAt(std::uint64_t headerOffset, const WalkedEntry& entry)
{
    if (m_evidence.empty())
        return nullptr;
    const CentralRecordFacts* facts = m_evidence.at(headerOffset);
    if (!facts || !facts->hasName(entry.name))
        return nullptr;
    const std::uint64_t dataOffset = headerOffset + entry.header.fixedAndVariableSize();
    return facts->compressedSize <= m_size - dataOffset ? facts : nullptr;
}

// Whether the name of `facts` stands at headerOffset + 30, where a local header of it would hold it,
// whatever the header's other fields say.
bool EntryWalker::nameMatchesAt(const CentralRecordFacts& facts, std::uint64_t headerOffset)
{
    if (m_size - headerOffset < kLocalHeaderSize + facts.nameLength)
        return false;
    std::string name(facts.nameLength, '\0');
    m_window.bytesAt(headerOffset + kLocalHeaderSize,
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(name.data()), name.size()));
    return facts.hasName(name);
}

// Whether headerOffset lies inside the data of an entry that a central record vouches for (its name
// stands at its placed offset): a stored archive inside it, whose own headers are not the outer
// archive's entries even where the outer entry's header is too damaged to be taken.
bool EntryWalker::insideVouchedEntry(std::uint64_t headerOffset)
{
    const CentralRecordFacts* facts = m_evidence.lastBefore(headerOffset);
    if (!facts || !nameMatchesAt(*facts, facts->localHeaderOffset))
        return false;
    std::array<std::uint8_t, 2> extraLength{};
    m_window.bytesAt(facts->localHeaderOffset + LocalHeaderField::kExtraLength, extraLength);
    const std::uint64_t dataOffset = facts->localHeaderOffset + kLocalHeaderSize + facts->nameLength
        + LittleEndianReader(extraLength).u16(0);
    const std::uint64_t dataEnd = dataOffset + facts->compressedSize;
    if (headerOffset >= dataEnd || dataEnd > m_size)
        return false;
    // Only while the vouched entry's data lies where the record says: a record follows it (past a
    // descriptor of either form for a streamed entry). Where a stretch of the file is missing, the
    // header is the next entry's, moved into the range.
    if (recordStartsAt(m_window, dataEnd, m_size))
        return true;
    if ((facts->flags & kDataDescriptorFlag) == 0)
        return false;
    for (std::uint64_t descriptorSize : {dataDescriptorSize(false), dataDescriptorSize(true),
             unsignedDataDescriptorSize(false), unsignedDataDescriptorSize(true)}) {
        if (m_size - dataEnd >= descriptorSize && recordStartsAt(m_window, dataEnd + descriptorSize, m_size))
            return true;
    }
    return false;
}

// A central record, or the end of the entry's deflate stream, delimits it (entry_extent.h): the
// record's end, or empty.
std::optional<std::uint64_t> EntryWalker::takeCentralRecord(
    WalkedEntry& entry, const CentralRecordFacts& facts, std::uint64_t dataOffset)
{
    FileEntryBytes bytes(m_window, m_size, dataOffset);
    std::optional<std::uint64_t> length = delimitByCentralRecord(entry, facts, bytes, dataCheckpoint());
    return length ? std::optional<std::uint64_t>(dataOffset + *length) : std::nullopt;
}

std::optional<std::uint64_t> EntryWalker::takeDeflateEnd(
    WalkedEntry& entry, std::uint64_t dataOffset, const CentralRecordFacts* vouched)
{
    FileEntryBytes bytes(m_window, m_size, dataOffset);
    std::optional<std::uint64_t> length = delimitByDeflateEnd(entry, bytes, dataCheckpoint(), vouched);
    return length ? std::optional<std::uint64_t>(dataOffset + *length) : std::nullopt;
}

DataCheckpoint EntryWalker::dataCheckpoint()
{
    return [this](std::uint64_t) { return !(m_stopped = !m_checkpoint(m_position)); };
}

// A local header whose name or extra-field length is damaged, at an offset where a central record is
// placed whose name stands at +30: the record's name length, and the extra-field length of the header
// or the one that makes the data end where the next entry (or the directory) starts. Taken only when
// the data then agrees with the record (takeCentralRecord: a record follows, the CRC-32 of the data is
// the record's); `entry` then carries the corrected header. The record's end, or empty.
std::optional<std::uint64_t> EntryWalker::repairHeaderLengths(std::uint64_t headerOffset, WalkedEntry& entry)
{
    const CentralRecordFacts* facts = m_evidence.at(headerOffset);
    if (!facts || !nameMatchesAt(*facts, headerOffset))
        return std::nullopt;
    std::array<std::uint8_t, kLocalHeaderSize> fixed{};
    m_window.bytesAt(headerOffset, fixed);
    LittleEndianReader reader(fixed);
    const std::uint16_t flags = reader.u16(LocalHeaderField::kFlags);
    const std::uint16_t nameLength = reader.u16(LocalHeaderField::kNameLength);
    const std::uint16_t extraLength = reader.u16(LocalHeaderField::kExtraLength);
    std::vector<std::uint16_t> extraLengths;
    if (nameLength != facts->nameLength)
        extraLengths.push_back(extraLength);
    const bool streamed = (flags & kDataDescriptorFlag) != 0 || (facts->flags & kDataDescriptorFlag) != 0;
    if (std::optional<std::uint64_t> next = m_evidence.nextStartAfter(headerOffset); next && !streamed) {
        const std::uint64_t dataOffset = headerOffset + kLocalHeaderSize + facts->nameLength;
        if (*next >= dataOffset + facts->compressedSize && *next - dataOffset - facts->compressedSize <= 0xFFFF
            && *next - dataOffset - facts->compressedSize != extraLength)
            extraLengths.push_back(static_cast<std::uint16_t>(*next - dataOffset - facts->compressedSize));
    }
    for (std::uint16_t candidate : extraLengths) {
        std::array<std::uint8_t, kLocalHeaderSize> patched = fixed;
        for (int i = 0; i < 2; ++i) {
            patched[LocalHeaderField::kNameLength + i] = static_cast<std::uint8_t>(facts->nameLength >> (8 * i));
            patched[LocalHeaderField::kExtraLength + i] = static_cast<std::uint8_t>(candidate >> (8 * i));
        }
        if (examineFixedHeader(m_window, headerOffset, m_size, patched, entry, m_lastVersionBytes)
            || !facts->hasName(entry.name))
            continue;
        entry.correctedHeader = entry.localHeaderBytes;
        std::optional<std::uint64_t> end
            = takeCentralRecord(entry, *facts, headerOffset + entry.header.fixedAndVariableSize());
        if (end || m_stopped)
            return end;
    }
    return std::nullopt;
}

// Whether an entry delimited by its header's sizes, behind whose data no record follows, would swallow
// a local header: its data [dataOffset, dataEnd) holds a plausible one, and fails the header's CRC-32
// (a size field damaged, or a stretch of the file missing). The walk then goes on inside and finds the
// entries behind; an entry whose data is whole keeps whatever it holds (a stored archive). Entries
// that cannot be checked (encrypted, another method) keep the header's extent.
bool EntryWalker::swallowsNextHeader(const WalkedEntry& entry, std::uint64_t dataOffset, std::uint64_t dataEnd)
{
    if (recordStartsAt(m_window, dataEnd, m_size) || (entry.header.flags & kEncryptedFlag) != 0
        || (entry.header.method != kMethodStored && entry.header.method != kMethodDeflated))
        return false;
    // The data is read in pieces that overlap by three bytes, so that no signature is missed at a seam.
    constexpr std::size_t kPiece = 64 * 1024;
    constexpr std::array<std::uint8_t, 4> kSignature{'P', 'K', 3, 4};
    std::vector<std::uint8_t> piece;
    bool holdsHeader = false;
    for (std::uint64_t at = dataOffset; at < dataEnd && !holdsHeader;) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, dataEnd - at)));
        m_window.bytesAt(at, piece);
        for (auto found = piece.begin();
             (found = std::search(found, piece.end(), kSignature.begin(), kSignature.end())) != piece.end(); ++found) {
            if (plausibleLocalHeaderAt(m_window, at + static_cast<std::uint64_t>(found - piece.begin()), m_size)) {
                holdsHeader = true;
                break;
            }
        }
        if (piece.size() < kPiece)
            break;
        at += kPiece - 3;
    }
    if (!holdsHeader)
        return false;
    std::uint64_t uncompressed = 0;
    std::optional<std::uint32_t> crc = dataCrc32(
        [this](std::uint64_t offset, std::span<std::uint8_t> out) { m_window.bytesAt(offset, out); }, dataOffset,
        dataEnd - dataOffset, entry.header.method, uncompressed, dataCheckpoint());
    return !m_stopped && (!crc || *crc != entry.crc32 || uncompressed != entry.uncompressedSize);
}

// Examines the local header at headerOffset. Accepted: `entry` is filled and the walk resumes after the
// record. Rejected: the walk resumes at the byte after the signature, or, for an entry whose data
// descriptor was not found, at the local header that ended the look-ahead (every byte before it has
// been searched) or at the end of the file.
EntryWalker::HeaderResult EntryWalker::examineHeader(std::uint64_t headerOffset, WalkedEntry& entry)
{
    m_position = headerOffset + 1;
    std::optional<HeaderRejection> rejection
        = examineLocalHeader(m_window, headerOffset, m_size, entry, m_lastVersionBytes);
    const CentralRecordFacts* vouched = rejection ? nullptr : vouchedAt(headerOffset, entry);
    std::uint64_t recordEnd = 0;
    // A header whose lengths disagree with the record placed here: its name is not where its name
    // length says, or its data does not end where the next entry starts.
    if (!m_evidence.empty() && (!vouched || (!entry.header.hasDataDescriptor() && !recordStartsAt(m_window,
            headerOffset + entry.header.fixedAndVariableSize() + vouched->compressedSize, m_size)))) {
        WalkedEntry repaired;
        std::optional<std::uint64_t> end = repairHeaderLengths(headerOffset, repaired);
        if (m_stopped)
            return HeaderResult::Stopped;
        if (end) {
            entry = std::move(repaired);
            vouched = m_evidence.at(headerOffset);
            rejection.reset();
            recordEnd = *end;
        }
    }
    if (rejection)
        return reject(headerOffset, *rejection);
    const std::uint64_t dataOffset = headerOffset + entry.header.fixedAndVariableSize();
    if (!vouched && insideVouchedEntry(headerOffset))
        return reject(headerOffset, HeaderRejection::InsideVouchedEntry);

    if (recordEnd != 0) {
        // The repaired header's central record delimited it.
    } else if (!entry.header.hasDataDescriptor()) {
        const bool agrees = vouched && vouched->crc32 == entry.crc32 && vouched->compressedSize == entry.compressedSize
            && vouched->uncompressedSize == entry.uncompressedSize && vouched->method == entry.header.method;
        std::optional<std::uint64_t> centralEnd;
        if (vouched && !agrees)
            centralEnd = takeCentralRecord(entry, *vouched, dataOffset);
        if (m_stopped)
            return HeaderResult::Stopped;
        if (centralEnd) {
            recordEnd = *centralEnd;
        } else {
            // The extent test: the data must end at or before the end of the file; a record that ends
            // exactly there is whole (a writer that died before its central directory leaves exactly that).
            if (entry.compressedSize > m_size - dataOffset)
                return reject(headerOffset, HeaderRejection::DataPastEnd);
            recordEnd = dataOffset + entry.compressedSize;
            // The window goes where the walk resumes once the entry is taken, before the test of the
            // record there: after a large entry one read then serves the test and the next header
            // (two small reads beside it cost a large entry's walk most of its time).
            m_window.reload(recordEnd);
            if (swallowsNextHeader(entry, dataOffset, recordEnd))
                return reject(headerOffset, HeaderRejection::SwallowsNextHeader);
            if (m_stopped)
                return HeaderResult::Stopped;
        }
    } else {
        // Look ahead from the data for a descriptor that describes exactly these bytes; the next
        // plausible local header ends the look-ahead. Where no descriptor describes them, a central
        // record that vouches for the entry, or the end of its deflate stream, may still delimit it.
        DescriptorSearch search = searchDataDescriptor(
            m_window, m_size, entry, dataOffset, [this](std::uint64_t from) { return nextCandidate(from); }, true);
        if (m_stopped)
            return HeaderResult::Stopped;
        if (search.end == DescriptorSearch::End::Found) {
            takeDataDescriptor(entry, search.descriptor);
            recordEnd = search.offset + search.descriptor.size;
        } else {
            std::optional<std::uint64_t> end;
            if (vouched)
                end = takeCentralRecord(entry, *vouched, dataOffset);
            if (!end && !m_stopped)
                end = takeDeflateEnd(entry, dataOffset, vouched);
            if (!end && !m_stopped && search.end == DescriptorSearch::End::NoneFound) {
                FileEntryBytes bytes(m_window, m_size, dataOffset);
                if (std::optional<std::uint64_t> length = delimitByCutDescriptor(entry, bytes, dataCheckpoint()))
                    end = dataOffset + *length;
            }
            if (m_stopped)
                return HeaderResult::Stopped;
            if (!end) {
                const bool nextHeader = search.end == DescriptorSearch::End::NextHeader;
                m_position = nextHeader ? search.offset : m_size;
                return reject(headerOffset, nextHeader ? HeaderRejection::NoDescriptorBeforeNextHeader
                                                       : HeaderRejection::NoDescriptorBeforeEnd);
            }
            recordEnd = *end;
        }
    }
    // Where a header would swallow an entry that a central record vouches for, the vouched entry wins
    // (a damaged size or extra-length field, or random bytes after a "PK\3\4"), unless the header's
    // own record confirms the extent: the same compressed size and CRC-32 as the one found.
    const bool extentConfirmed
        = vouched && vouched->compressedSize == entry.compressedSize && vouched->crc32 == entry.crc32;
    if (!extentConfirmed) {
        for (const CentralRecordFacts* inside = m_evidence.firstInside(headerOffset, recordEnd); inside;
             inside = m_evidence.firstInside(inside->localHeaderOffset, recordEnd)) {
            if (nameMatchesAt(*inside, inside->localHeaderOffset)) {
                m_position = headerOffset + 1;
                return reject(headerOffset, HeaderRejection::OverlapsVouchedEntry);
            }
        }
    }

    clearDamagedExtraTail(entry);
    entry.recordSize = recordEnd - headerOffset;
    entry.decision = classifyName(entry.name, m_foundNames);
    if (entry.decision.kind != EntryKind::ParentlessFolder && !m_namesExternal)
        m_names.insert(entry.decision.storedName);
    m_position = recordEnd;
    m_window.reload(recordEnd);
    return HeaderResult::Accepted;
}
