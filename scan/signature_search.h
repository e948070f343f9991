#pragma once
// The hot loop of every scan: finding the next "PK" in a window. Used by the walkers of the single and
// split scans; header-only so that it inlines into their loops.

#include <cstddef>
#include <cstdint>
#include <cstring>

// The first i in [0, length - 1) with bytes[i] = 'P' and bytes[i + 1] = 'K', or length when there is
// none. Reads bytes[0, length) only; a "P" in the last byte is left to the caller, whose next byte lies
// beyond the span.
inline std::size_t findPkPair(const std::uint8_t* bytes, std::size_t length)
{
    // 32 bytes per step compared against 'P' and, shifted by one, against 'K', with the compiler's
    // portable vector types (SSE2 on x86-64, NEON on ARM). On random data a "PK" pair occurs once in
    // 65536 positions, so the loop rarely leaves its fast path; memchr for 'P' alone would stop every
    // 256 bytes.
    using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
    constexpr std::size_t kStep = 32;
    std::size_t i = 0;
    if (length > kStep) {
        const Bytes16 letterP = {'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P', 'P'};
        const Bytes16 letterK = {'K', 'K', 'K', 'K', 'K', 'K', 'K', 'K', 'K', 'K', 'K', 'K', 'K', 'K', 'K', 'K'};
        // Each step reads bytes[i, i + 33).
        for (; i + kStep < length; i += kStep) {
            Bytes16 a0, a1, b0, b1;
            std::memcpy(&a0, bytes + i, 16);
            std::memcpy(&a1, bytes + i + 16, 16);
            std::memcpy(&b0, bytes + i + 1, 16);
            std::memcpy(&b1, bytes + i + 17, 16);
            auto hits = ((a0 == letterP) & (b0 == letterK)) | ((a1 == letterP) & (b1 == letterK));
            std::uint64_t words[2];
            std::memcpy(words, &hits, sizeof words);
            if ((words[0] | words[1]) != 0)
                break;
        }
    }
    for (; i + 1 < length; ++i) {
        if (bytes[i] == 'P' && bytes[i + 1] == 'K')
            return i;
    }
    return length;
}
