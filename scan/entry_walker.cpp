#include "scan/entry_walker.h"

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
            // Everything from here on is directory data, which the writer builds anew.
            m_position = candidate->offset;
            m_finished = true;
            return WalkStep::Finished;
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
    if (!header || !nameLengthPlausible(header->nameLength))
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
    entry.crc32 = header->crc32;
    entry.hasZip64Sizes = zip64.has_value();
    entry.compressedSize = zip64 ? zip64->compressedSize : header->compressedSize;
    entry.uncompressedSize = zip64 ? zip64->uncompressedSize : header->uncompressedSize;
    entry.dataDescriptorSize = 0;
    entry.recordSize = 0;
    return std::nullopt;
}

void takeDataDescriptor(WalkedEntry& entry, const DataDescriptor& descriptor)
{
    entry.crc32 = descriptor.crc32;
    entry.compressedSize = descriptor.compressedSize;
    entry.uncompressedSize = descriptor.uncompressedSize;
    entry.dataDescriptorSize = descriptor.size;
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
    // The extent test: the data must end at or before the end of the file; a record that ends exactly
    // there is whole (a writer that died before its central directory leaves exactly that).
    if (entry.compressedSize > m_size - dataOffset)
        return reject(headerOffset, HeaderRejection::DataPastEnd);

    std::uint64_t recordEnd = dataOffset + entry.compressedSize;
    if (entry.header.hasDataDescriptor()) {
        // Look ahead from the data for a descriptor that describes exactly these bytes; the next
        // local header ends the look-ahead and the entry is abandoned.
        DescriptorSearch search = searchDataDescriptor(m_window, m_size, entry, dataOffset,
            [this](std::uint64_t from) { return nextCandidate(from); });
        if (m_stopped)
            return HeaderResult::Stopped;
        if (search.end == DescriptorSearch::End::NextHeader) {
            m_position = search.offset;
            return reject(headerOffset, HeaderRejection::NoDescriptorBeforeNextHeader);
        }
        if (search.end == DescriptorSearch::End::NoneFound) {
            m_position = m_size;
            return reject(headerOffset, HeaderRejection::NoDescriptorBeforeEnd);
        }
        takeDataDescriptor(entry, search.descriptor);
        recordEnd = search.offset + search.descriptor.size;
    }

    entry.recordSize = recordEnd - headerOffset;
    entry.decision = classifyName(entry.name, m_foundNames);
    if (entry.decision.kind != EntryKind::ParentlessFolder && !m_namesExternal)
        m_names.insert(entry.decision.storedName);
    m_position = recordEnd;
    m_window.reload(recordEnd);
    return HeaderResult::Accepted;
}
