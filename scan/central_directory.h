#pragma once
// Central directories met in a damaged archive. The walks read over a directory by its records' own
// lengths and search on behind it (a directory in the middle of the file ends nothing: archives are
// concatenated, prefixed by stubs, appended to other files). The single-archive walk also takes the
// records of the directories it can place as evidence about the entries: where each local header
// stands, its sizes, CRC-32 and name. Reads through an ArchiveWindow's file; no state of its own.

#include "scan/archive_window.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct CentralRecordFacts {
    std::uint64_t localHeaderOffset = 0;  // placed in the file: the recorded offset plus the archive's start
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t diskNumber = 0;  // of a split set: the part that holds the local header, from 0
    // The name as its length and a 64-bit hash (nameHash): a directory of a million entries is held
    // without a million strings.
    std::uint16_t nameLength = 0;
    std::uint64_t nameHash = 0;

    bool hasName(std::string_view name) const { return name.size() == nameLength && nameHashOf(name) == nameHash; }
    static std::uint64_t nameHashOf(std::string_view name);
};

// The end of the run of central records that starts at `offset`, with the ZIP64 end record, locator and
// end record that follow it: each record is read by its own lengths and checked (its signature, a name
// of at least one byte, the whole record within the file's `size` bytes). Empty when no plausible
// central record starts at `offset`; the walk then passes over the signature like any other bytes.
// Without `records` (the walk's hop) the run's last record counts only when an end-side record or the
// end of the file follows it; the hop then ends in front of an unconfirmed last record.
// With `records`, the facts of each central record are appended, offsets as recorded.
std::optional<std::uint64_t> hopCentralDirectory(
    ArchiveWindow& window, std::uint64_t offset, std::uint64_t size, std::vector<CentralRecordFacts>* records = nullptr);

// Where the last end record within the 65,557 bytes before `size` starts (its comment within them).
std::optional<std::uint64_t> lastEndRecordOffset(ArchiveWindow& window, std::uint64_t size);

// The facts of the central records that follow one another from the first byte of `directory` (a split
// set's directory, gathered from its parts), up to the first that is not a plausible record; offsets and
// disk numbers as recorded.
std::vector<CentralRecordFacts> centralRecordsIn(std::span<const std::uint8_t> directory);

// The central records of the directories that can be placed against the file: the one described by the
// end record at the file's end (a ZIP64 one through its locator) and, one after the other, those of
// archives concatenated in front of it whose end record ends exactly where the next archive starts.
// Each archive's records are placed by where its directory really lies against the offset its end
// record gives, so that a stub or an archive in front shifts nothing. Where none of these is found (the
// end record is damaged or gone, or much junk follows the archive), the directories among the file's
// last bytes whose records put names where the local headers hold them.
class CentralEvidence {
public:
    static CentralEvidence read(ArchiveWindow& window, std::uint64_t size);

    bool empty() const { return m_records.empty(); }
    std::size_t count() const { return m_records.size(); }
    // The record placed at `offset`; nullptr when none is.
    const CentralRecordFacts* at(std::uint64_t offset) const;
    // The record placed last before `offset` (strictly), or nullptr.
    const CentralRecordFacts* lastBefore(std::uint64_t offset) const;
    // The first record placed in (from, to), or nullptr.
    const CentralRecordFacts* firstInside(std::uint64_t from, std::uint64_t to) const;
    // Where the next entry after `offset` starts by the records: the first record placed behind it, or
    // the start of a directory read here, whichever comes first; empty when neither follows.
    std::optional<std::uint64_t> nextStartAfter(std::uint64_t offset) const;
    // Where the directory read here that starts at `offset` ends (its end records included), so that
    // the walk hops it without reading it again; empty for any other offset.
    std::optional<std::uint64_t> directoryEndAt(std::uint64_t offset) const;

private:
    std::vector<CentralRecordFacts> m_records;  // ascending placed offsets
    void readTrailingDirectories(ArchiveWindow& window, std::uint64_t size);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_directories;  // [start, end) of each read
};
