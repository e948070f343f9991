#pragma once
// The single-archive scan's decisions, record by record, so that the save can go straight to each
// record it keeps instead of walking the source again (searching its junk, re-reading every header).
// Filled by scanSingleArchive on the repair worker; read by the salvage's check pass (also on the worker,
// after the scan) and by the single writer after the run. Both check each record's header bytes against
// the scan's before they use them. The split scan leaves it empty (its writer walks the parts).

#include "scan/entry_table.h"
#include "scan/entry_walker.h"
#include "scan/record_chunks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

class ScanReplay {
public:
    // One local record the walk yielded: a kept or lost entry (the table's next one) or a parentless
    // folder (not in the table; its values are kept here).
    struct Record {
        std::uint64_t headerOffset;
        std::uint64_t recordSize;    // as WalkedEntry::recordSize
        std::uint64_t headerDigest;  // of the header bytes the scan saw
        std::uint32_t headerSize;    // 30 + name + extra field, at most 30 + 2 * 65535
        EntryKind kind;              // the walk's decision
        bool hasZip64Sizes;
        std::uint8_t dataDescriptorSize;  // as WalkedEntry::dataDescriptorSize: 0, 12, 16, 20 or 24
        Delimiter delimiter;         // what told where its data ends
        bool parentlessFolder() const { return kind == EntryKind::ParentlessFolder; }
    };
    static_assert(sizeof(Record) == 32, "a chunk of records stays 128 KiB");
    // A local header the walk examined and passed over, with the number of records yielded before it.
    struct Rejection {
        std::uint64_t headerOffset;
        std::size_t recordsBefore;
        HeaderRejection rule;
    };

    // Empties it; not complete() until markComplete().
    void clear();
    // Appends what the walk yielded, in walk order. `fixedAsRead`: the source's first 30 header bytes,
    // for an entry whose localHeaderBytes hold lengths the walker corrected (correctedHeader set); the
    // rest of them are the source's.
    void add(const WalkedEntry& entry, std::span<const std::uint8_t> fixedAsRead = {});
    // What the walk's rejection observer reported, between the records added before and after it.
    void addRejection(std::uint64_t headerOffset, HeaderRejection rule);
    // The walk ended at the end of a source of `sourceSize` bytes, the last header examined having
    // `lastVersionBytes`.
    void markComplete(std::uint64_t sourceSize, std::array<std::uint8_t, 2> lastVersionBytes);

    bool complete() const { return m_complete; }
    std::uint64_t sourceSize() const { return m_sourceSize; }
    std::array<std::uint8_t, 2> lastVersionBytes() const { return m_lastVersionBytes; }
    std::size_t count() const { return m_records.size(); }
    // The records that are the table's entries (all but the parentless folders).
    std::size_t keptCount() const { return m_keptCount; }
    const Record& at(std::size_t index) const { return m_records[index]; }
    const std::vector<Rejection>& rejections() const { return m_rejections; }

    // Rebuilds the walked entry of record `index` from its header bytes as they stand now (`header`,
    // headerSize bytes read at headerOffset), with the kept entry's values from `kept` (the table's
    // entry and its name; ignored for a parentless folder). localHeaderBytes and name are the walk's
    // (lengths it corrected included). False when the bytes are not the ones the scan saw.
    bool replay(std::size_t index, std::span<const std::uint8_t> header, const RecoveredEntryView& kept,
        WalkedEntry& entry) const;

private:
    // The values of a parentless folder, a corrected header or a written descriptor: rare, so kept
    // beside the records by record number, in walk order.
    struct FolderValues {
        std::uint32_t crc32;
        std::uint64_t compressedSize;
        std::uint64_t uncompressedSize;
    };
    template <typename T>
    using ByRecord = std::vector<std::pair<std::size_t, T>>;

    RecordChunks<Record> m_records;
    ByRecord<FolderValues> m_folderValues;
    ByRecord<std::vector<std::uint8_t>> m_correctedHeaders;
    ByRecord<std::vector<std::uint8_t>> m_writtenDescriptors;
    // The walk's header bytes where they are not the source's (lengths it corrected).
    ByRecord<std::vector<std::uint8_t>> m_walkedHeaders;
    std::vector<Rejection> m_rejections;
    std::size_t m_keptCount = 0;
    std::uint64_t m_sourceSize = 0;
    std::array<std::uint8_t, 2> m_lastVersionBytes{};
    bool m_complete = false;
};
