#include "salvage/cr_placement.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace {

// CRC-32 as a remainder of polynomials over GF(2), bit-reflected as zlib keeps it: bit 31 is x^0.
constexpr std::uint32_t kPolynomial = 0xEDB88320;
constexpr std::uint32_t kOne = 0x80000000;  // x^0
constexpr std::uint8_t kCr = 0x0D;
constexpr std::size_t kChunk = 64 * 1024;

// a * b modulo the CRC polynomial.
std::uint32_t multiply(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t product = 0;
    for (std::uint32_t bit = kOne; bit != 0; bit >>= 1) {
        if ((a & bit) != 0)
            product ^= b;
        b = (b & 1) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(8 * bytes): what `bytes` zero bytes after a register do to it.
std::uint32_t byteShift(std::uint64_t bytes)
{
    std::uint32_t result = kOne;
    std::uint32_t square = kOne >> 8;  // x^8
    for (; bytes != 0; bytes >>= 1) {
        if ((bytes & 1) != 0)
            result = multiply(result, square);
        square = multiply(square, square);
    }
    return result;
}

class Register {
public:
    Register() : m_table(get_crc_table()) {}
    // The register after one more byte (no conditioning: the register starts at 0).
    std::uint32_t step(std::uint32_t value, std::uint8_t byte) const
    {
        return (value >> 8) ^ static_cast<std::uint32_t>(m_table[(value ^ byte) & 0xFF]);
    }
    // value * x^8.
    std::uint32_t shift(std::uint32_t value) const { return step(value, 0); }

private:
    const z_crc_t* m_table;
};

struct Candidate {
    std::uint32_t key;
    std::uint64_t position;
    bool operator<(const Candidate& other) const { return key < other.key || (key == other.key && position < other.position); }
};

std::uint64_t choose(std::uint64_t n, std::size_t k)
{
    // n choose k for k <= 3, saturating well above kMaxCrPlacements.
    if (n < k)
        return 0;
    const std::uint64_t cap = kMaxCrPlacements + 1;
    std::uint64_t result = 1;
    for (std::size_t i = 0; i < k; ++i) {
        result = std::min(cap, result * (n - i) / (i + 1));
    }
    return result;
}

}  // namespace

CrPlacement placeCarriageReturns(ByteSource& data, std::span<const CrGroup> groups, std::uint32_t crc,
    WorkBudget& budget)
{
    CrPlacement placement;
    // One slot per lost CR, in order: the group it lies in.
    std::vector<std::size_t> slotGroup;
    std::uint64_t ways = 1;
    std::size_t lineFeedCount = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::size_t i = 0; i < groups[g].count; ++i)
            slotGroup.push_back(g);
        ways = std::min<std::uint64_t>(kMaxCrPlacements + 1, ways * choose(groups[g].lineFeeds.size(), groups[g].count));
        lineFeedCount += groups[g].lineFeeds.size();
    }
    const std::size_t crs = slotGroup.size();
    if (crs == 0 || crs > kMaxPlacedCrs || ways > kMaxCrPlacements)
        return {crs == 0 ? CrPlacementOutcome::NotFound : CrPlacementOutcome::TooMany, {}};
    if (ways == 0)
        return placement;
    const std::uint64_t size = data.size();
    if (!budget.spend(size + lineFeedCount))
        return {CrPlacementOutcome::TooMany, {}};

    // prefix[j]: the register after the bytes before the j-th LF of all groups (in order).
    std::vector<std::uint64_t> lineFeeds;
    lineFeeds.reserve(lineFeedCount);
    for (const CrGroup& group : groups)
        lineFeeds.insert(lineFeeds.end(), group.lineFeeds.begin(), group.lineFeeds.end());
    std::vector<std::uint32_t> prefix(lineFeeds.size());
    const Register crcRegister;
    std::uint32_t value = 0;
    std::vector<std::uint8_t> chunk(kChunk);
    std::size_t next = 0;
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t got = data.readAt(offset, chunk);
        if (got == 0)
            return placement;
        for (std::size_t i = 0; i < got; ++i) {
            while (next < lineFeeds.size() && lineFeeds[next] == offset + i)
                prefix[next++] = value;
            value = crcRegister.step(value, chunk[i]);
        }
        offset += got;
    }
    const std::uint32_t whole = value;  // the register over all of the data as it stands

    // With CRs put back before the LFs q1 < ... < qk, the register over the n + k bytes differs from the
    // one over the data by  sum_i W(q_i) * x^(8 (n - q_i + k - i)),  W(q) = P(q) * (x^8 + 1) + R(CR),
    // P(q) being the register before q and R(CR) the table value of CR: each segment of the data moves
    // by one byte per CR behind it. effect[j] = W(q_j) * x^(8 (n - q_j)), worked out from the last LF
    // backwards, one zero-byte step per byte of distance.
    std::vector<std::uint32_t> effect(lineFeeds.size());
    const std::uint32_t crRegister = crcRegister.step(0, kCr);
    std::uint32_t distance = kOne;  // x^(8 (n - q))
    std::uint64_t at = size;
    for (std::size_t j = lineFeeds.size(); j-- > 0;) {
        for (; at > lineFeeds[j]; --at)
            distance = crcRegister.shift(distance);
        const std::uint32_t w = crcRegister.shift(prefix[j]) ^ prefix[j] ^ crRegister;
        effect[j] = multiply(w, distance);
    }
    // What the register over the restored bytes must be: zlib's CRC-32 starts the register at all ones
    // and inverts it at the end; over m bytes the start adds 0xFFFFFFFF * x^(8m).
    const std::uint64_t restoredSize = size + crs;
    const std::uint32_t target = ~crc ^ multiply(0xFFFFFFFF, byteShift(restoredSize)) ^ whole;

    // The effects of each group's LFs, times x^(8 (k - i)) for slot i.
    std::vector<std::size_t> groupStart;
    for (std::size_t g = 0, start = 0; g < groups.size(); start += groups[g].lineFeeds.size(), ++g)
        groupStart.push_back(start);
    auto slotCandidates = [&](std::size_t slot) {
        const std::size_t g = slotGroup[slot];
        std::vector<Candidate> candidates;
        for (std::size_t j = groupStart[g]; j < groupStart[g] + groups[g].lineFeeds.size(); ++j) {
            std::uint32_t key = effect[j];
            for (std::size_t s = slot + 1; s < crs; ++s)
                key = crcRegister.shift(key);
            candidates.push_back({key, lineFeeds[j]});
        }
        return candidates;
    };
    std::size_t matches = 0;
    auto found = [&](std::vector<std::uint64_t> positions) {
        if (++matches == 1)
            placement.positions = std::move(positions);
    };
    if (crs == 1) {
        for (const Candidate& only : slotCandidates(0)) {
            if (only.key == target)
                found({only.position});
        }
    } else {
        // The first CR's places sorted by their effect; the others' tried in order and the first looked up.
        std::vector<Candidate> first = slotCandidates(0);
        std::sort(first.begin(), first.end());
        auto lookUp = [&](std::uint32_t key, std::uint64_t before, const std::vector<std::uint64_t>& rest) {
            auto range = std::equal_range(first.begin(), first.end(), Candidate{key, 0},
                [](const Candidate& a, const Candidate& b) { return a.key < b.key; });
            for (auto it = range.first; it != range.second && it->position < before; ++it) {
                std::vector<std::uint64_t> positions{it->position};
                positions.insert(positions.end(), rest.begin(), rest.end());
                found(std::move(positions));
            }
        };
        const std::vector<Candidate> second = slotCandidates(1);
        if (crs == 2) {
            for (const Candidate& b : second)
                lookUp(target ^ b.key, b.position, {b.position});
        } else {
            const std::vector<Candidate> third = slotCandidates(2);
            for (const Candidate& b : second) {
                if (!budget.spend(third.size()))
                    return {CrPlacementOutcome::TooMany, {}};
                for (const Candidate& c : third) {
                    if (c.position > b.position)
                        lookUp(target ^ b.key ^ c.key, b.position, {b.position, c.position});
                }
            }
        }
    }
    if (matches > 1)
        return {CrPlacementOutcome::Ambiguous, {}};
    placement.outcome = matches == 1 ? CrPlacementOutcome::Found : CrPlacementOutcome::NotFound;
    return placement;
}
