#pragma once
// Where CR bytes that a CRLF->LF transfer took out of some data go back, found through the linearity of
// CRC-32: the CRC of the data with a CR put before the LF at position q is one table value per q, worked
// out in one pass over the data, so each place (each pair, each triple of places) costs one look-up
// instead of a CRC over the whole data. Up to three CRs; more are left to the caller. Pure function over
// a ByteSource; transfer_damage.cpp is its caller.

#include "salvage/byte_source.h"
#include "salvage/work_budget.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Places where `count` of the lost CRs stood: before some of these LFs (offsets in the data,
// ascending). The groups of one call are in order and do not overlap.
struct CrGroup {
    std::vector<std::uint64_t> lineFeeds;
    std::size_t count = 0;
};

enum class CrPlacementOutcome {
    Found,      // exactly one way gives the CRC-32
    NotFound,   // no way does: the data lost more than those CRs, or others
    Ambiguous,  // several ways do: the CRC-32 cannot tell which is true
    TooMany,    // more ways than the CRC-32 can tell apart safely, or than the budget pays for
};

struct CrPlacement {
    CrPlacementOutcome outcome = CrPlacementOutcome::NotFound;
    std::vector<std::uint64_t> positions;  // Found: the LFs (offsets in the data) that get a CR, ascending
};

// At most this many ways are tried for one entry: each has a chance of 2^-32 to give the CRC-32 by
// accident, so a unique match among them is false with a chance below 1 in 256 even when the damage is
// not what we think (when it is, the true way is among them, and a false one besides makes the
// outcome Ambiguous).
inline constexpr std::uint64_t kMaxCrPlacements = std::uint64_t{1} << 24;
inline constexpr std::size_t kMaxPlacedCrs = 3;

// The way to put back the groups' CRs (at most kMaxPlacedCrs in all) into `data` so that the result has
// CRC-32 `crc`. Reads the data once; costs one unit per byte, one per LF and one per way tried.
CrPlacement placeCarriageReturns(ByteSource& data, std::span<const CrGroup> groups, std::uint32_t crc,
    WorkBudget& budget);
