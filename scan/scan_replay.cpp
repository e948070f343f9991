/*
 * Keeps a compact record of each entry a walk yielded and rebuilds that entry later from the
 * header bytes read again. add() digests the source's header bytes and puts the rarer values in
 * side lists keyed by record number; replay() compares size and digest first, then joins record,
 * side lists and the table's values into a WalkedEntry. The side lists are searched by bisection,
 * which relies on add() appending in rising record order.
 */
#include "scan/scan_replay.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace {

// A 64-bit digest of a header's bytes, to tell whether they changed since the scan; nothing outside
// this process reads it. zlib's crc32() costs about 190 ns for a typical 70-byte header here (a tenth
// of the save of an archive of tiny entries); this takes about 20. Every step is a bijection of the
// state for a given word, so headers that differ within one 8-byte word never share a digest.
class HeaderDigest {
public:
    // Only the joined bytes count, not how they are split over calls. After 30 bytes, three words
    // are mixed and 6 bytes wait; the next call first supplies 2 bytes to complete the fourth
    // word, then goes on in whole words.
    HeaderDigest& add(std::span<const std::uint8_t> bytes)
    {
        std::size_t at = 0;
        while (m_filled != 0 && at < bytes.size())
            addByte(bytes[at++]);
        for (; bytes.size() - at >= 8; at += 8)
            mixWord(wordAt(bytes.data() + at), 8);
        while (at < bytes.size())
            addByte(bytes[at++]);
        return *this;
    }
    // Call it last: it mixes the unfinished word into the state, so bytes added afterwards would
    // no longer continue that word. The length keeps zero-padded tails apart: {1} and {1, 0} both
    // give the word 1, but with lengths 1 and 2.
    std::uint64_t value()
    {
        if (m_filled != 0)
            mixWord(m_word, m_filled);
        // The finaliser of MurmurHash3 over the state and the length: odd multipliers and xor-shifts.
        std::uint64_t x = m_state ^ m_length;
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDU;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53U;
        return x ^ (x >> 33);
    }

private:
    // The 8 bytes at `bytes` as a little-endian word: one load where the machine is little-endian.
    static std::uint64_t wordAt(const std::uint8_t* bytes)
    {
        std::uint64_t word = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, bytes, sizeof word);
        } else {
            for (int i = 7; i >= 0; --i)
                word = word << 8 | bytes[i];
        }
        return word;
    }

    std::uint64_t m_state = 0x9E3779B97F4A7C15U;
    std::uint64_t m_length = 0;
    std::uint64_t m_word = 0;  // the bytes of a word not yet whole, the first lowest
    unsigned m_filled = 0;

    void addByte(std::uint8_t byte)
    {
        m_word |= std::uint64_t{byte} << (8 * m_filled);
        if (++m_filled == 8)
            mixWord(m_word, 8);
    }
    void mixWord(std::uint64_t word, unsigned length)
    {
        m_state = (m_state ^ word) * 0x9FB21C651E98DF25U;
        m_state ^= m_state >> 29;
        m_length += length;
        m_word = 0;
        m_filled = 0;
    }
};

std::uint64_t digestOf(std::span<const std::uint8_t> bytes)
{
    return HeaderDigest().add(bytes).value();
}

// Needs `values` sorted by record number. Null means the record has no such value, the usual case
// for the side lists. The pointer refers into the vector and lasts only until that changes.
template <typename T>
const T* findRecord(const std::vector<std::pair<std::size_t, T>>& values, std::size_t index)
{
    auto found = std::lower_bound(values.begin(), values.end(), index,
        [](const std::pair<std::size_t, T>& value, std::size_t wanted) { return value.first < wanted; });
    return found != values.end() && found->first == index ? &found->second : nullptr;
}

} // namespace

void ScanReplay::clear()
{
    m_records.clear();
    m_folderValues.clear();
    m_correctedHeaders.clear();
    m_writtenDescriptors.clear();
    m_walkedHeaders.clear();
    m_rejections.clear();
    m_keptCount = 0;
    m_sourceSize = 0;
    m_lastVersionBytes = {};
    m_complete = false;
}

void ScanReplay::add(const WalkedEntry& entry, std::span<const std::uint8_t> fixedAsRead)
{
    std::span<const std::uint8_t> header(entry.localHeaderBytes);
    // The digest must cover what the file holds, since replay() compares it with bytes read from
    // there. With corrected lengths, the 30 fixed bytes therefore come from `fixedAsRead` and only
    // the name and extra field from the entry.
    const std::uint64_t headerDigest = fixedAsRead.size() == kLocalHeaderSize
        ? HeaderDigest().add(fixedAsRead).add(header.subspan(kLocalHeaderSize)).value()
        : digestOf(header);
    // Taken before the push, so it is the new record's own number, under which the side lists file
    // their values.
    const std::size_t index = m_records.size();
    const bool folder = entry.decision.kind == EntryKind::ParentlessFolder;
    m_records.push_back({entry.headerOffset, entry.recordSize, headerDigest,
        static_cast<std::uint32_t>(entry.localHeaderBytes.size()), entry.decision.kind, entry.hasZip64Sizes,
        static_cast<std::uint8_t>(entry.dataDescriptorSize), entry.delimiter});
    m_keptCount += folder ? 0 : 1;
    if (folder)
        m_folderValues.push_back({index, {entry.crc32, entry.compressedSize, entry.uncompressedSize}});
    if (!entry.correctedHeader.empty())
        m_correctedHeaders.emplace_back(index, entry.correctedHeader);
    if (!entry.writtenDescriptor.empty())
        m_writtenDescriptors.emplace_back(index, entry.writtenDescriptor);
    // Stored only when the walk's header differs from the source's; otherwise replay() copies the
    // bytes it is handed.
    if (fixedAsRead.size() == kLocalHeaderSize && !std::equal(fixedAsRead.begin(), fixedAsRead.end(), header.begin()))
        m_walkedHeaders.emplace_back(index, entry.localHeaderBytes);
}

void ScanReplay::addRejection(std::uint64_t headerOffset, HeaderRejection rule)
{
    // The current count places the rejection in walk order: with 3 records added, it lies after
    // record 2 and before record 3.
    m_rejections.push_back({headerOffset, m_records.size(), rule});
}

void ScanReplay::markComplete(std::uint64_t sourceSize, std::array<std::uint8_t, 2> lastVersionBytes)
{
    m_sourceSize = sourceSize;
    m_lastVersionBytes = lastVersionBytes;
    m_complete = true;
}

// `index` must be below count(), as it is not checked. On false, `entry` is left untouched.
bool ScanReplay::replay(std::size_t index, std::span<const std::uint8_t> header, const RecoveredEntryView& kept,
    WalkedEntry& entry) const
{
    const Record& record = m_records[index];
    if (header.size() != record.headerSize || digestOf(header) != record.headerDigest)
        return false;
    entry.headerOffset = record.headerOffset;
    entry.recordSize = record.recordSize;
    const std::vector<std::uint8_t>* walked = findRecord(m_walkedHeaders, index);
    if (walked)
        entry.localHeaderBytes = *walked;
    else
        entry.localHeaderBytes.assign(header.begin(), header.end());
    // The walk took the name where its (corrected) name length says.
    const std::size_t nameLength = std::min(std::size_t{entry.localHeaderBytes[LocalHeaderField::kNameLength]}
        | std::size_t{entry.localHeaderBytes[LocalHeaderField::kNameLength + 1]} << 8,
        entry.localHeaderBytes.size() - kLocalHeaderSize);
    // The name length is cut to the bytes present: in a 70-byte header, a stated length of 100
    // gives a 40-byte name, so the copy never runs past the header.
    entry.name.assign(entry.localHeaderBytes.begin() + kLocalHeaderSize,
        entry.localHeaderBytes.begin() + static_cast<std::ptrdiff_t>(kLocalHeaderSize + nameLength));
    entry.hasZip64Sizes = record.hasZip64Sizes;
    entry.dataDescriptorSize = record.dataDescriptorSize;
    entry.delimiter = record.delimiter;
    entry.decision.kind = record.kind;
    if (record.parentlessFolder()) {
        // Not null: add() files values for each parentless folder under this same number.
        const FolderValues* values = findRecord(m_folderValues, index);
        entry.decision.storedName.clear();
        entry.crc32 = values->crc32;
        entry.compressedSize = values->compressedSize;
        entry.uncompressedSize = values->uncompressedSize;
    } else {
        entry.decision.storedName.assign(kept.name);
        entry.crc32 = kept.crc32;
        entry.compressedSize = kept.compressedSize;
        entry.uncompressedSize = kept.uncompressedSize;
    }
    const std::vector<std::uint8_t>* corrected = findRecord(m_correctedHeaders, index);
    // Assigned even when there is none, so an `entry` reused from an earlier record does not keep
    // that record's corrected header.
    entry.correctedHeader = corrected ? *corrected : std::vector<std::uint8_t>{};
    const std::vector<std::uint8_t>* descriptor = findRecord(m_writtenDescriptors, index);
    entry.writtenDescriptor = descriptor ? *descriptor : std::vector<std::uint8_t>{};
    return true;
}
