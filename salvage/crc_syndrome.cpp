#include "salvage/crc_syndrome.h"

#include <array>
#include <bit>

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320;  // CRC-32 of ZIP, bit-reflected

// One bit step of the reflected CRC register and its inverse.
constexpr std::uint32_t step(std::uint32_t r) { return (r >> 1) ^ ((r & 1) != 0 ? kPolynomial : 0); }
constexpr std::uint32_t unstep(std::uint32_t y)
{
    return (y & 0x80000000u) != 0 ? ((y ^ kPolynomial) << 1) | 1 : y << 1;
}

constexpr std::array<std::uint32_t, 256> kByteStep = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int k = 0; k < 8; ++k)
            r = step(r);
        table[i] = r;
    }
    return table;
}();

}  // namespace

std::optional<SingleBitError> locateSingleBitError(std::uint32_t computedCrc, std::uint32_t recordedCrc,
    std::uint64_t length)
{
    const std::uint32_t syndrome = computedCrc ^ recordedCrc;
    if (syndrome == 0)
        return std::nullopt;
    if (std::popcount(syndrome) == 1) {
        const int bit = std::countr_zero(syndrome);
        return SingleBitError{.inCrcField = true, .inOutput = false, .byteOffset = static_cast<std::uint64_t>(bit / 8), .bit = bit % 8};
    }
    if (length == 0 || length > (std::uint64_t{1} << 29))
        return std::nullopt;
    // A flip of bit b in byte i of n bytes changes the CRC by T^q applied to 0x80 after eight steps,
    // q = 8 (n - 1 - i) + (7 - b), T being one register step. Walking q a byte (eight steps) at a time,
    // the syndrome is reached within the byte when it equals T^j of the current value for some j < 8,
    // that is when the current value equals T^-j of the syndrome.
    std::array<std::uint32_t, 8> targets{};
    targets[0] = syndrome;
    for (int j = 1; j < 8; ++j)
        targets[j] = unstep(targets[j - 1]);
    std::uint32_t value = 0x80;
    for (int k = 0; k < 8; ++k)
        value = step(value);
    for (std::uint64_t byteBack = 0; byteBack < length; ++byteBack) {
        for (int j = 0; j < 8; ++j) {
            if (value == targets[j])
                return SingleBitError{.inCrcField = false, .inOutput = false, .byteOffset = length - 1 - byteBack, .bit = 7 - j};
        }
        value = (value >> 8) ^ kByteStep[value & 0xFF];
    }
    return std::nullopt;
}
