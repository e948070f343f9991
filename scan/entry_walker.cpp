#include "scan/entry_walker.h"

#include "scan/central_directory.h"
#include "scan/entry_data.h"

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

std::optional<HeaderRejection> examineLocalHeader(ArchiveWindow& window, std::uint64_t headerOffset,
    std::uint64_t size, WalkedEntry& entry, std::array<std::uint8_t, 2>& versionBytes)
{
    std::array<std::uint8_t, kLocalHeaderSize> fixed{};
    window.bytesAt(headerOffset, fixed);
    versionBytes = {fixed[LocalHeaderField::kVersionNeeded], fixed[LocalHeaderField::kVersionNeeded + 1]};
    std::optional<LocalHeader> header = parseLocalHeader(fixed);
    if (!header || !nameLengthAcceptable(*header))
        return size - headerOffset < kLocalHeaderSize ? HeaderRejection::HeaderCut : HeaderRejection::NameLength;
    // Writers keep a local header whole inside one file or part.
    if (size - headerOffset < header->fixedAndVariableSize())
        return HeaderRejection::NameOrExtraPastEnd;

    entry.localHeaderBytes.resize(static_cast<std::size_t>(header->fixedAndVariableSize()));
    window.bytesAt(headerOffset, entry.localHeaderBytes);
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

void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Fills entry.correctedHeader when the header's method, CRC-32 or sizes are not the entry's.
void correctHeader(WalkedEntry& entry, std::uint16_t method)
{
    std::vector<std::uint8_t> header = entry.localHeaderBytes;
    header[LocalHeaderField::kMethod] = static_cast<std::uint8_t>(method);
    header[LocalHeaderField::kMethod + 1] = static_cast<std::uint8_t>(method >> 8);
    if (!entry.header.hasDataDescriptor()) {
        put32(header, LocalHeaderField::kCrc32, entry.crc32);
        put32(header, LocalHeaderField::kCompressedSize, static_cast<std::uint32_t>(entry.compressedSize));
        put32(header, LocalHeaderField::kUncompressedSize, static_cast<std::uint32_t>(entry.uncompressedSize));
    }
    if (header != entry.localHeaderBytes)
        entry.correctedHeader = std::move(header);
}

// The signed descriptor of `entry`'s CRC-32 and sizes, in the 24-byte form for a ZIP64 entry.
std::vector<std::uint8_t> makeDataDescriptor(const WalkedEntry& entry)
{
    std::vector<std::uint8_t> bytes;
    auto put = [&bytes](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const int sizeBytes = entry.hasZip64Sizes ? 8 : 4;
    put(kDataDescriptorSignature, 4);
    put(entry.crc32, 4);
    put(entry.compressedSize, sizeBytes);
    put(entry.uncompressedSize, sizeBytes);
    return bytes;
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
    return headerOffset < dataOffset + facts->compressedSize;
}

// Whether a record, or the end of the file, starts at `offset`: where an entry delimited by other means
// than its own header must end.
bool EntryWalker::nextRecordAt(std::uint64_t offset)
{
    if (offset == m_size)
        return true;
    if (m_size - offset < 4)
        return false;
    std::array<std::uint8_t, 4> bytes{};
    m_window.bytesAt(offset, bytes);
    const std::uint32_t signature = LittleEndianReader(bytes).u32(0);
    if (signature == kLocalHeaderSignature)
        return plausibleLocalHeaderAt(m_window, offset, m_size);
    return signature == kCentralHeaderSignature || signature == kEndRecordSignature
        || signature == kZip64EndRecordSignature;
}

// Whether a record (or the file's end) follows right behind data ending at `dataEnd`, or behind a
// damaged descriptor of either length there.
bool EntryWalker::recordFollowsData(std::uint64_t dataEnd, bool zip64)
{
    const std::size_t signedSize = dataDescriptorSize(zip64);
    const std::size_t unsignedSize = unsignedDataDescriptorSize(zip64);
    return nextRecordAt(dataEnd) || (m_size - dataEnd >= signedSize && nextRecordAt(dataEnd + signedSize))
        || (m_size - dataEnd >= unsignedSize && nextRecordAt(dataEnd + unsignedSize));
}

// A central record that vouches for the entry delimits it where its header or descriptor cannot, or
// corrects values they give wrong: accepted when the data agrees with the record (a record, or the
// file's end, follows where the record's compressed size says, past a descriptor if one stands there,
// and the CRC-32 of the data as a reader unpacks it is the record's). `entry` then carries the record's
// CRC-32, sizes and method for the new central record; the local record is copied as it stands. The
// record's end, or empty.
std::optional<std::uint64_t> EntryWalker::takeCentralRecord(
    WalkedEntry& entry, const CentralRecordFacts& facts, std::uint64_t dataOffset)
{
    // A ZIP64 header keeps its sizes in its extra block, which is copied as it stands; and 32-bit size
    // fields cannot be corrected to sizes beyond them.
    if (!entry.header.hasDataDescriptor()
        && (entry.hasZip64Sizes || facts.compressedSize >= kZip64SizeMarker || facts.uncompressedSize >= kZip64SizeMarker))
        return std::nullopt;
    const std::uint64_t dataEnd = dataOffset + facts.compressedSize;
    const bool streamed = entry.header.hasDataDescriptor() || (facts.flags & kDataDescriptorFlag) != 0;
    std::size_t descriptorSize = 0;
    if (streamed) {
        // The descriptor in either form when it describes the data; a damaged one of either length is
        // left in the source when a record follows behind it.
        std::array<std::uint8_t, kZip64DataDescriptorSize> bytes{};
        const std::size_t signedSize = dataDescriptorSize(entry.hasZip64Sizes);
        const std::size_t unsignedSize = unsignedDataDescriptorSize(entry.hasZip64Sizes);
        m_window.bytesAt(dataEnd, std::span<std::uint8_t>(bytes).first(std::min<std::uint64_t>(signedSize, m_size - dataEnd)));
        if (acceptDataDescriptor(std::span<const std::uint8_t>(bytes).first(signedSize), dataEnd, dataOffset, facts.crc32,
                entry.hasZip64Sizes)
            && nextRecordAt(dataEnd + signedSize))
            descriptorSize = signedSize;
        else if (m_size - dataEnd >= unsignedSize
            && acceptUnsignedDataDescriptor(std::span<const std::uint8_t>(bytes).first(unsignedSize), dataEnd, dataOffset,
                facts.crc32, entry.hasZip64Sizes)
            && nextRecordAt(dataEnd + unsignedSize))
            descriptorSize = unsignedSize;
        else if (!recordFollowsData(dataEnd, entry.hasZip64Sizes))
            return std::nullopt;
    } else if (!nextRecordAt(dataEnd)) {
        return std::nullopt;
    }
    std::uint64_t uncompressed = 0;
    std::optional<std::uint32_t> crc = dataCrc32(m_window, dataOffset, facts.compressedSize, facts.method, uncompressed,
        [this](std::uint64_t) { return !(m_stopped = !m_checkpoint(m_position)); });
    if (!crc || *crc != facts.crc32 || uncompressed != facts.uncompressedSize)
        return std::nullopt;
    entry.crc32 = facts.crc32;
    entry.compressedSize = facts.compressedSize;
    entry.uncompressedSize = facts.uncompressedSize;
    entry.dataDescriptorSize = descriptorSize;
    entry.delimiter = Delimiter::CentralRecord;
    if (descriptorSize == 0 && entry.header.hasDataDescriptor())
        entry.writtenDescriptor = makeDataDescriptor(entry);
    correctHeader(entry, facts.method);
    return dataEnd + descriptorSize;
}

// A streamed deflated entry that neither a descriptor nor a central record delimits ends where its
// deflate stream ends: kept when the stream ends cleanly and its CRC-32 matches one it can be checked
// against (a descriptor there, signed or not, or the header's), or, with none, when a record follows
// right behind it or behind a damaged descriptor. The record's end, or empty.
std::optional<std::uint64_t> EntryWalker::takeDeflateEnd(WalkedEntry& entry, std::uint64_t dataOffset)
{
    if (entry.header.method != kMethodDeflated)
        return std::nullopt;
    InflatedStream stream = inflateStream(m_window, dataOffset, m_size - dataOffset,
        [this](std::uint64_t) { return !(m_stopped = !m_checkpoint(m_position)); });
    if (!stream.ended)
        return std::nullopt;
    const std::uint64_t dataEnd = dataOffset + stream.compressedBytes;
    const std::size_t signedSize = dataDescriptorSize(entry.hasZip64Sizes);
    const std::size_t unsignedSize = unsignedDataDescriptorSize(entry.hasZip64Sizes);
    std::array<std::uint8_t, kZip64DataDescriptorSize> bytes{};
    m_window.bytesAt(dataEnd, std::span<std::uint8_t>(bytes).first(std::min<std::uint64_t>(signedSize, m_size - dataEnd)));
    // A descriptor there is the entry's only when all its values are the stream's: a CRC-32 alone says
    // little (an empty stream's is 0), and a descriptor copied with wrong sizes contradicts the central
    // record. Any other is damaged: left in the source, and a descriptor written for the entry.
    const auto describesStream = [&](const std::optional<DataDescriptor>& descriptor) {
        const std::uint64_t sizeMask = entry.hasZip64Sizes ? ~std::uint64_t{0} : 0xFFFFFFFFULL;
        return descriptor && descriptor->crc32 == stream.crc32
            && descriptor->uncompressedSize == (stream.uncompressedBytes & sizeMask);
    };
    const std::span<const std::uint8_t> found(bytes);
    std::size_t descriptorSize = 0;
    bool checked = entry.header.crc32 != 0 && entry.header.crc32 == stream.crc32;
    if (m_size - dataEnd >= signedSize
        && describesStream(acceptDataDescriptor(found.first(signedSize), dataEnd, dataOffset, stream.crc32,
            entry.hasZip64Sizes))) {
        descriptorSize = signedSize;
        checked = true;
    } else if (m_size - dataEnd >= unsignedSize
        && describesStream(acceptUnsignedDataDescriptor(found.first(unsignedSize), dataEnd, dataOffset, stream.crc32,
            entry.hasZip64Sizes))) {
        descriptorSize = unsignedSize;
        checked = true;
    }
    if (!checked && !recordFollowsData(dataEnd, entry.hasZip64Sizes))
        return std::nullopt;
    if (entry.header.crc32 != 0 && entry.header.crc32 != stream.crc32)
        return std::nullopt;
    entry.crc32 = stream.crc32;
    entry.compressedSize = stream.compressedBytes;
    entry.uncompressedSize = stream.uncompressedBytes;
    entry.dataDescriptorSize = descriptorSize;
    entry.delimiter = Delimiter::DeflateEnd;
    if (descriptorSize == 0)
        entry.writtenDescriptor = makeDataDescriptor(entry);
    return dataEnd + descriptorSize;
}

// Examines the local header at headerOffset. Accepted: `entry` is filled and the walk resumes after the
// record. Rejected: the walk resumes at the byte after the signature, or, for an entry whose data
// descriptor was not found, at the local header that ended the look-ahead (every byte before it has
// been searched) or at the end of the file.
EntryWalker::HeaderResult EntryWalker::examineHeader(std::uint64_t headerOffset, WalkedEntry& entry)
{
    m_position = headerOffset + 1;
    if (std::optional<HeaderRejection> rejection
        = examineLocalHeader(m_window, headerOffset, m_size, entry, m_lastVersionBytes))
        return reject(headerOffset, *rejection);
    const std::uint64_t dataOffset = headerOffset + entry.header.fixedAndVariableSize();
    const CentralRecordFacts* vouched = vouchedAt(headerOffset, entry);
    if (!vouched && insideVouchedEntry(headerOffset))
        return reject(headerOffset, HeaderRejection::InsideVouchedEntry);

    std::uint64_t recordEnd = 0;
    if (!entry.header.hasDataDescriptor()) {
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
                end = takeDeflateEnd(entry, dataOffset);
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
    // Where a header that no central record vouches for would swallow one that a record does, the
    // vouched entry wins (a damaged size field, or random bytes after a "PK\3\4").
    if (!vouched) {
        for (const CentralRecordFacts* inside = m_evidence.firstInside(headerOffset, recordEnd); inside;
             inside = m_evidence.firstInside(inside->localHeaderOffset, recordEnd)) {
            if (nameMatchesAt(*inside, inside->localHeaderOffset)) {
                m_position = headerOffset + 1;
                return reject(headerOffset, HeaderRejection::OverlapsVouchedEntry);
            }
        }
    }

    entry.recordSize = recordEnd - headerOffset;
    entry.decision = classifyName(entry.name, m_foundNames);
    if (entry.decision.kind != EntryKind::ParentlessFolder && !m_namesExternal)
        m_names.insert(entry.decision.storedName);
    m_position = recordEnd;
    m_window.reload(recordEnd);
    return HeaderResult::Accepted;
}
