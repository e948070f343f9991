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
    // 32 positions per step, tested without a branch into a byte array whose four words are then tested
    // at once: plain C++ that GCC and Clang turn into vector compares (SSE2 on x86-64, NEON on ARM). On
    // random data a "PK" pair occurs once in 65536 positions, so the loop rarely leaves its fast path;
    // memchr for 'P' or 'K' alone would stop every 256 bytes. The step that finds a pair hands its 32
    // positions to the byte loop below, which names the first one.
    constexpr std::size_t kStep = 32;
    std::size_t i = 0;
    // Each step reads bytes[i, i + 33).
    for (; i + kStep < length; i += kStep) {
        const std::uint8_t* step = bytes + i;
        std::uint8_t pairs[kStep];
        for (std::size_t j = 0; j < kStep; ++j)
            pairs[j] = static_cast<std::uint8_t>((step[j] == 'P') & (step[j + 1] == 'K'));
        std::uint64_t words[kStep / 8];
        std::memcpy(words, pairs, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) != 0)
            break;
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
