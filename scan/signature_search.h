#pragma once
// The hot loop of every scan: finding the next "PK" in a window, and the walkers' search for the next
// candidate through their window with the batching of their stop tests. Used by the walkers of the
// single and split scans; header-only so that it inlines into their loops.

#include "scan/archive_window.h"
#include "scan/local_header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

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

// Searches between two stop tests when "PK" pairs are dense (an archive stored inside the damaged one,
// text full of them): keeps a stop within a millisecond without a lock per candidate.
inline constexpr unsigned kCandidatesPerCheckpoint = 256;

// Where a "PK" pair was found, and the signature it begins.
struct SignatureCandidate {
    std::uint64_t offset = 0;     // of the "P"
    std::uint32_t signature = 0;  // the four bytes from there, little-endian (zeros past the file's end)
};

// A walker's search for its next signature candidate, which batches the walker's stop tests: one after
// every window searched without a pair and one before every 256th search, so that a stop is honoured
// within about a millisecond whether pairs are rare or dense.
class PkCandidateSearch {
public:
    // Counts a search about to start; true when the walker's stop test is due first (every 256th search
    // since the count last started again).
    bool stopTestDue()
    {
        if (++m_searchesSinceStopTest < kCandidatesPerCheckpoint)
            return false;
        m_searchesSinceStopTest = 0;
        return true;
    }
    // The walker took a stop test for a reason of its own: the count starts again.
    void restartCount() { m_searchesSinceStopTest = 0; }

    // The first "PK" pair in [from, size) of the file under `window` (`size` bytes from its first),
    // whose "P" lies before the last byte, with its signature. After each window searched without a pair
    // the count starts again and `windowSearched(position)` is called, `position` the first byte not yet
    // searched; false from it ends the search. Empty at `size` or when windowSearched said stop.
    template <typename WindowSearched>
    std::optional<SignatureCandidate> find(
        ArchiveWindow& window, std::uint64_t from, std::uint64_t size, WindowSearched&& windowSearched);

private:
    unsigned m_searchesSinceStopTest = 0;
};

// Reads through the window only: each step takes the bytes the window holds from `position` (after the
// refill rule), cut at `size`; a "P" in the last of them is paired with the byte after it, read beyond
// the window, unless it is the file's last byte.
template <typename WindowSearched>
std::optional<SignatureCandidate> PkCandidateSearch::find(
    ArchiveWindow& window, std::uint64_t from, std::uint64_t size, WindowSearched&& windowSearched)
{
    auto candidateAt = [&window](std::uint64_t offset) {
        std::array<std::uint8_t, 4> bytes{};
        window.bytesAt(offset, bytes);
        LittleEndianReader reader(bytes);
        return SignatureCandidate{offset, reader.u32(0)};
    };
    std::uint64_t position = from;
    while (position < size && size - position >= 2) {
        window.stepTo(position);
        std::span<const std::uint8_t> bytes = window.bytesFrom(position);
        if (bytes.size() > size - position)
            bytes = bytes.first(static_cast<std::size_t>(size - position));
        std::size_t found = findPkPair(bytes.data(), bytes.size());
        if (found < bytes.size())
            return candidateAt(position + found);
        std::uint64_t last = position + bytes.size() - 1;
        if (bytes.back() == 'P' && last + 1 < size) {
            std::array<std::uint8_t, 1> next{};
            window.bytesAt(last + 1, next);
            if (next[0] == 'K')
                return candidateAt(last);
        }
        position += bytes.size();
        m_searchesSinceStopTest = 0;
        if (!windowSearched(position))
            return std::nullopt;
    }
    return std::nullopt;
}
