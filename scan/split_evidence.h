#pragma once
// The central records of a split set as evidence about its entries. A split set's directory names each
// entry's part by its disk number and its local header by an offset within that part; the records are
// placed against the walk's parts (the last part is the end record's disk, ".z01" / ".zx01" disk 0, and
// so on by the parts' numbers). Whether a placed record vouches for an entry (its name at that place,
// its data within the set) the split walker decides. Reads the parts once; no state beyond the records.

#include "scan/central_directory.h"
#include "scan/part_walk.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// A place in a split set: an offset within the part at an index of the walk.
struct PartOffset {
    std::size_t part = 0;
    std::uint64_t offset = 0;
    auto operator<=>(const PartOffset&) const = default;
};

struct PlacedCentralRecord {
    PartOffset place;  // where the record puts its local header
    CentralRecordFacts facts;
};

class SplitEvidence {
public:
    // The size of the walk's part at an index; empty when it cannot be opened.
    using PartSize = std::function<std::optional<std::uint64_t>(std::size_t part)>;

    // Reads the directory that the end record at the end of the walk's last part describes, gathered
    // from the parts in front of it when it runs over them (the parts must continue one another), and
    // places its records. A record behind its own directory, or of a disk no part of the walk holds,
    // vouches for nothing. Empty when the last part holds no end record or its directory is gone.
    static SplitEvidence read(const std::vector<PartVisit>& visits, bool zxPartNaming, const PartSize& partSize);

    bool empty() const { return m_records.empty(); }
    std::size_t count() const { return m_records.size(); }
    // The record placed at `place`, or nullptr.
    const PlacedCentralRecord* at(PartOffset place) const;
    // The record placed last before `place` (strictly), or nullptr.
    const PlacedCentralRecord* lastBefore(PartOffset place) const;
    // The first record placed in (from, to), or nullptr.
    const PlacedCentralRecord* firstInside(PartOffset from, PartOffset to) const;

private:
    std::vector<PlacedCentralRecord> m_records;  // ascending places
};
