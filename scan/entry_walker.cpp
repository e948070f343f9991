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
            m_metCentralDirectory = true;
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

// Examines the local header at headerOffset. Accepted: `entry` is filled and the walk resumes after the
// record. Rejected: the walk resumes at the byte after the signature, or, for an entry whose data
// descriptor was not found, at the local header that ended the look-ahead (every byte before it has
// been searched) or at the end of the file.
EntryWalker::HeaderResult EntryWalker::examineHeader(std::uint64_t headerOffset, WalkedEntry& entry)
{
    m_position = headerOffset + 1;
    std::array<std::uint8_t, kLocalHeaderSize> fixed{};
    m_window.bytesAt(headerOffset, fixed);
    m_lastVersionBytes = {fixed[LocalHeaderField::kVersionNeeded], fixed[LocalHeaderField::kVersionNeeded + 1]};
    std::optional<LocalHeader> header = parseLocalHeader(fixed);
    if (!header || !nameLengthPlausible(header->nameLength)) {
        return reject(headerOffset,
            m_size - headerOffset < kLocalHeaderSize ? HeaderRejection::HeaderCut : HeaderRejection::NameLength);
    }
    if (m_size - headerOffset < header->fixedAndVariableSize())
        return reject(headerOffset, HeaderRejection::NameOrExtraPastEnd);

    entry.localHeaderBytes.resize(static_cast<std::size_t>(header->fixedAndVariableSize()));
    m_window.bytesAt(headerOffset, entry.localHeaderBytes);
    std::span<const std::uint8_t> all(entry.localHeaderBytes);
    std::span<const std::uint8_t> extra = all.subspan(kLocalHeaderSize + header->nameLength);
    std::optional<Zip64Sizes> zip64 = findZip64Sizes(*header, extra);
    std::uint64_t compressedSize = zip64 ? zip64->compressedSize : header->compressedSize;
    std::uint64_t uncompressedSize = zip64 ? zip64->uncompressedSize : header->uncompressedSize;
    std::uint32_t crc32 = header->crc32;
    std::uint64_t dataOffset = headerOffset + header->fixedAndVariableSize();
    // The extent test: the data must end at or before the end of the file; a record that ends exactly
    // there is whole (a writer that died before its central directory leaves exactly that).
    if (compressedSize > m_size - dataOffset)
        return reject(headerOffset, HeaderRejection::DataPastEnd);

    std::uint64_t recordEnd = dataOffset + compressedSize;
    std::size_t descriptorSize = 0;
    if (header->hasDataDescriptor()) {
        // Look ahead from the data for a descriptor that describes exactly these bytes; the next
        // local header ends the look-ahead and the entry is abandoned.
        bool zip64Form = zip64.has_value();
        std::size_t formSize = dataDescriptorSize(zip64Form);
        std::uint64_t searchFrom = dataOffset;
        std::optional<DataDescriptor> descriptor;
        std::uint64_t descriptorOffset = 0;
        while (!descriptor) {
            std::optional<SignatureCandidate> candidate = nextCandidate(searchFrom);
            if (m_stopped)
                return HeaderResult::Stopped;
            if (!candidate) {
                m_position = m_size;
                return reject(headerOffset, HeaderRejection::NoDescriptorBeforeEnd);
            }
            const std::uint64_t candidateOffset = candidate->offset;
            if (candidate->signature == kLocalHeaderSignature) {
                m_position = candidateOffset;
                return reject(headerOffset, HeaderRejection::NoDescriptorBeforeNextHeader);
            }
            if (candidate->signature == kDataDescriptorSignature && m_size - candidateOffset >= formSize) {
                std::array<std::uint8_t, kZip64DataDescriptorSize> bytes{};
                m_window.bytesAt(candidateOffset, std::span<std::uint8_t>(bytes).first(formSize));
                descriptor = acceptDataDescriptor(
                    std::span<const std::uint8_t>(bytes).first(formSize), candidateOffset, dataOffset, crc32, zip64Form);
                descriptorOffset = candidateOffset;
            }
            searchFrom = candidateOffset + 1;
        }
        crc32 = descriptor->crc32;
        compressedSize = descriptor->compressedSize;
        uncompressedSize = descriptor->uncompressedSize;
        descriptorSize = descriptor->size;
        recordEnd = descriptorOffset + descriptor->size;
    }

    entry.headerOffset = headerOffset;
    entry.recordSize = recordEnd - headerOffset;
    entry.header = *header;
    entry.name.assign(reinterpret_cast<const char*>(all.data() + kLocalHeaderSize), header->nameLength);
    entry.decision = classifyName(entry.name, m_foundNames);
    if (entry.decision.kind != EntryKind::ParentlessFolder && !m_namesExternal)
        m_names.insert(entry.decision.storedName);
    entry.crc32 = crc32;
    entry.compressedSize = compressedSize;
    entry.uncompressedSize = uncompressedSize;
    entry.hasZip64Sizes = zip64.has_value();
    entry.dataDescriptorSize = descriptorSize;
    m_position = recordEnd;
    m_window.reload(recordEnd);
    return HeaderResult::Accepted;
}
