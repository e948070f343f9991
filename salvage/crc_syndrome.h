#pragma once
// Single flipped bits found through the linearity of CRC-32: for data of a fixed length, the difference
// between the CRC-32 computed and the one recorded (the syndrome) depends only on where bits flipped.
// One flipped bit in the data gives a syndrome that names its position; a flip in the recorded CRC-32
// field itself gives a syndrome of exactly one bit. Pure functions; the caller reads the data.

#include <cstdint>
#include <optional>

struct SingleBitError {
    bool inCrcField = false;      // the recorded CRC-32 is wrong, the data exact
    bool inOutput = false;        // byteOffset counts in the inflated bytes (a stored block of a deflate stream)
    std::uint64_t byteOffset = 0; // in the data (or in the 4-byte CRC-32 field)
    int bit = 0;                  // 0 = lowest bit of that byte
};

// Where one flipped bit explains the difference between `computedCrc` (over `length` bytes) and
// `recordedCrc`; nothing when no single bit does (or the CRCs agree). Costs one table step per byte of
// `length`. Data longer than 2^29 bytes is not searched: beyond 2^32 - 1 bits the CRC's period makes
// the answer ambiguous.
std::optional<SingleBitError> locateSingleBitError(std::uint32_t computedCrc, std::uint32_t recordedCrc,
    std::uint64_t length);
