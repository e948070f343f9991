#include "salvage/bit_inflater.h"

#include <algorithm>
#include <cstring>

namespace {

// Deflate's length and distance alphabets (RFC 1951, 3.2.5).
constexpr std::uint16_t kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43,
    51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4,
    4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257,
    385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9,
    9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order of the code length code's lengths in a dynamic block header.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Input is read in slices of this size; a slice is reloaded only when a read runs past its end.
constexpr std::size_t kInputSlice = 64 * 1024;

}  // namespace

void appendRange(std::vector<ByteRange>& ranges, std::uint64_t offset, std::uint64_t size)
{
    if (size == 0)
        return;
    if (!ranges.empty() && ranges.back().offset + ranges.back().size == offset)
        ranges.back().size += size;
    else
        ranges.push_back({offset, size});
}

bool BitInflater::Huffman::build(const std::uint8_t* lengths, int count, bool isCodeLengthCode)
{
    int lengthCount[16] = {};
    for (int i = 0; i < count; ++i)
        ++lengthCount[lengths[i]];
    maxLength = 0;
    for (int length = 15; length > 0; --length) {
        if (lengthCount[length] != 0) {
            maxLength = length;
            break;
        }
    }
    table.clear();
    if (maxLength == 0)
        return !isCodeLengthCode;  // a block of literals only may have no distance codes
    // Over-subscribed sets are never valid. As in zlib, an incomplete set is accepted only when it is a
    // single code of one bit; the code length code must be complete.
    int left = 1;
    for (int length = 1; length <= 15; ++length) {
        left = left * 2 - lengthCount[length];
        if (left < 0) {
            maxLength = 0;
            return false;
        }
    }
    if (left > 0 && (isCodeLengthCode || maxLength != 1)) {
        maxLength = 0;
        return false;
    }

    int nextCode[16] = {};
    int code = 0;
    for (int length = 1; length <= 15; ++length) {
        code = (code + lengthCount[length - 1]) << 1;
        nextCode[length] = code;
    }
    table.assign(std::size_t{1} << maxLength, 0);
    for (int symbol = 0; symbol < count; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0)
            continue;
        // Codes are sent first bit first: the table is indexed by the bit-reversed code.
        int value = nextCode[length]++;
        int reversed = 0;
        for (int i = 0; i < length; ++i) {
            reversed = (reversed << 1) | (value & 1);
            value >>= 1;
        }
        const auto entry = static_cast<std::uint16_t>(symbol << 4 | length);
        for (std::size_t index = static_cast<std::size_t>(reversed); index < table.size();
             index += std::size_t{1} << length)
            table[index] = entry;
    }
    return true;
}

BitInflater::BitInflater(ByteSource& input)
    : m_input(input), m_totalBits(input.size() * 8), m_buffer(kInputSlice + 8), m_ring(kWindowMask + 1),
      m_ringKnown(kWindowMask + 1)
{
}

void BitInflater::start(std::uint64_t bit, bool historyKnown)
{
    m_bit = bit;
    m_errorBit = 0;
    m_historyKnown = historyKnown;
    m_total = 0;
    m_out.clear();
    m_unknown.clear();
    m_unknownGap = 0;
    m_stored.clear();
    m_block = {bit, 0};
    m_previousBlock = {bit, 0};
}

void BitInflater::resume(std::uint64_t bit, bool historyKnown, std::uint64_t outputOffset,
    std::span<const std::uint8_t> window, std::span<const std::uint8_t> windowKnown, std::array<std::uint64_t, 2> lastBlock)
{
    start(bit, historyKnown);
    m_total = outputOffset;
    m_block = lastBlock;
    m_previousBlock = lastBlock;
    const std::uint64_t first = outputOffset - window.size();
    for (std::size_t i = 0; i < window.size(); ++i) {
        m_ring[(first + i) & kWindowMask] = window[i];
        m_ringKnown[(first + i) & kWindowMask] = windowKnown[i];
    }
}

void BitInflater::copyWindow(std::vector<std::uint8_t>& window, std::vector<std::uint8_t>& windowKnown) const
{
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(m_total, 32 * 1024));
    window.resize(size);
    windowKnown.resize(size);
    if (size == 0)
        return;
    // The ring holds them in at most two stretches.
    const auto first = static_cast<std::size_t>((m_total - size) & kWindowMask);
    const std::size_t head = std::min(size, kWindowMask + 1 - first);
    std::memcpy(window.data(), m_ring.data() + first, head);
    std::memcpy(window.data() + head, m_ring.data(), size - head);
    std::memcpy(windowKnown.data(), m_ringKnown.data() + first, head);
    std::memcpy(windowKnown.data() + head, m_ringKnown.data(), size - head);
}

std::vector<std::uint8_t> BitInflater::takeOutput()
{
    std::vector<std::uint8_t> taken;
    taken.swap(m_out);
    return taken;
}

std::uint32_t BitInflater::peekSlow(int count)
{
    // Up to 32 bits from m_bit; bits past the end of the data read as 0 (callers check available()).
    const std::uint64_t byte = m_bit >> 3;
    const std::uint64_t inputSize = m_totalBits / 8;
    const std::uint64_t bufferEnd = m_bufferStart + m_bufferLength;
    if (byte < m_bufferStart || byte >= bufferEnd || (byte + 5 > bufferEnd && bufferEnd < inputSize)) {
        if (byte >= inputSize)
            return 0;
        m_bufferStart = byte;
        m_bufferLength = m_input.readAt(byte, std::span(m_buffer.data(), kInputSlice));
        std::memset(m_buffer.data() + m_bufferLength, 0, 8);
        if (m_bufferLength < kInputSlice && byte + m_bufferLength < inputSize)
            m_totalBits = (byte + m_bufferLength) * 8;  // a failed read ends the data
    }
    const std::uint8_t* p = m_buffer.data() + (byte - m_bufferStart);
    const std::uint64_t word = std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
                               std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32;
    const auto bits = static_cast<std::uint32_t>(word >> (m_bit & 7));
    return count >= 32 ? bits : bits & ((std::uint32_t{1} << count) - 1);
}


bool BitInflater::touchesSuspect(std::uint64_t fromBit, std::uint64_t toBit) const
{
    // The ranges are sorted and disjoint (findFillRuns): only the first one ending past fromBit can
    // begin before toBit. A damaged disk image may have thousands, and this runs for every symbol.
    auto range = std::upper_bound(m_suspect.begin(), m_suspect.end(), fromBit,
        [](std::uint64_t bit, const ByteRange& r) { return bit < (r.offset + r.size) * 8; });
    return range != m_suspect.end() && range->offset * 8 < toBit;
}

// A piece where known and unknown bytes alternate all along (text that keeps copying from a lost
// stretch) would list a range every few bytes: millions for a piece of a gigabyte, held by the plan
// and written into the report. Past kMaxUnknownRanges the ranges are merged across gaps of up to a
// doubling length, until half as many are left, and later unknown bytes join the last range across
// such a gap: the list then also counts some known bytes as unknown, never the reverse.
void BitInflater::coarsenUnknown()
{
    while (m_unknown.size() > kMaxUnknownRanges / 2) {
        m_unknownGap = std::max<std::uint64_t>(1, m_unknownGap * 2);
        std::size_t kept = 0;
        for (std::size_t i = 1; i < m_unknown.size(); ++i) {
            ByteRange& last = m_unknown[kept];
            if (last.offset + last.size + m_unknownGap >= m_unknown[i].offset)
                last.size = m_unknown[i].offset + m_unknown[i].size - last.offset;
            else
                m_unknown[++kept] = m_unknown[i];
        }
        m_unknown.resize(kept + 1);
    }
}


BlockResult BitInflater::fail(Step step)
{
    if (step == Step::OutOfInput)
        return BlockResult::OutOfInput;
    m_errorBit = m_bit;
    return BlockResult::Error;
}

BitInflater::Step BitInflater::storedBlock(WorkBudget& budget, bool& outOfBudget)
{
    m_bit = (m_bit + 7) & ~std::uint64_t{7};
    std::uint32_t length = 0;
    std::uint32_t complement = 0;
    if (Step step = readBits(16, length); step != Step::Ok)
        return step;
    if (Step step = readBits(16, complement); step != Step::Ok)
        return step;
    if ((length ^ 0xFFFF) != complement)
        return Step::Error;
    const std::uint64_t first = m_total;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (!available(8))
            return Step::OutOfInput;
        if ((i & 4095) == 0 && !budget.spend(std::min<std::uint32_t>(4096, length - i))) {
            outOfBudget = true;
            return Step::Error;
        }
        // A bad sector's fill read into a stored block is copied, but not as known bytes.
        const bool known = m_suspect.empty() || !touchesSuspect(m_bit, m_bit + 8);
        put(static_cast<std::uint8_t>(peek(8)), known);
        m_bit += 8;
    }
    appendRange(m_stored, first, m_total - first);
    return Step::Ok;
}

BitInflater::Step BitInflater::dynamicTables()
{
    std::uint32_t literalCount = 0;
    std::uint32_t distanceCount = 0;
    std::uint32_t codeLengthCount = 0;
    if (Step step = readBits(5, literalCount); step != Step::Ok)
        return step;
    if (Step step = readBits(5, distanceCount); step != Step::Ok)
        return step;
    if (Step step = readBits(4, codeLengthCount); step != Step::Ok)
        return step;
    literalCount += 257;
    distanceCount += 1;
    codeLengthCount += 4;
    if (literalCount > 286 || distanceCount > 30)
        return Step::Error;

    std::uint8_t codeLengthLengths[19] = {};
    for (std::uint32_t i = 0; i < codeLengthCount; ++i) {
        std::uint32_t value = 0;
        if (Step step = readBits(3, value); step != Step::Ok)
            return step;
        codeLengthLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(value);
    }
    Huffman& codeLengthCode = m_codeLengthCode;
    if (!codeLengthCode.build(codeLengthLengths, 19, true))
        return Step::Error;

    std::uint8_t lengths[286 + 30] = {};
    const std::uint32_t total = literalCount + distanceCount;
    std::uint32_t index = 0;
    while (index < total) {
        int symbol = 0;
        if (Step step = decodeSymbol(codeLengthCode, symbol); step != Step::Ok)
            return step;
        if (symbol < 16) {
            lengths[index++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        std::uint8_t repeated = 0;
        std::uint32_t repeat = 0;
        Step step = Step::Ok;
        if (symbol == 16) {
            if (index == 0)
                return Step::Error;
            repeated = lengths[index - 1];
            step = readBits(2, repeat);
            repeat += 3;
        } else if (symbol == 17) {
            step = readBits(3, repeat);
            repeat += 3;
        } else {
            step = readBits(7, repeat);
            repeat += 11;
        }
        if (step != Step::Ok)
            return step;
        if (index + repeat > total)
            return Step::Error;
        while (repeat-- > 0)
            lengths[index++] = repeated;
    }
    if (lengths[256] == 0)  // no end-of-block code
        return Step::Error;
    if (!m_dynamicLiterals.build(lengths, static_cast<int>(literalCount), false) ||
        !m_dynamicDistances.build(lengths + literalCount, static_cast<int>(distanceCount), false))
        return Step::Error;
    m_literals = &m_dynamicLiterals;
    m_distances = &m_dynamicDistances;
    return Step::Ok;
}

BitInflater::Step BitInflater::codes(WorkBudget& budget, bool& outOfBudget)
{
    std::uint32_t sinceSpend = 0;
    for (;;) {
        int symbol = 0;
        if (Step step = decodeSymbol(*m_literals, symbol); step != Step::Ok)
            return step;
        if (symbol < 256) {
            put(static_cast<std::uint8_t>(symbol), true);
            ++sinceSpend;
        } else if (symbol == 256) {
            break;
        } else {
            symbol -= 257;
            if (symbol >= 29)
                return Step::Error;
            // When the data ends inside the match, its missing bits are read as zeros, as extracting
            // tools do: the copy comes out, as unknown bytes, and the data's end is reported.
            bool cut = false;
            std::uint32_t extra = 0;
            if (Step step = readBits(kLengthExtra[symbol], extra); step == Step::OutOfInput)
                cut = true;
            else if (step != Step::Ok)
                return step;
            const std::uint32_t length = kLengthBase[symbol] + extra;
            int distanceSymbol = 0;
            if (cut) {
                const std::uint16_t entry = m_distances->maxLength == 0 ? 0 : m_distances->table[peek(m_distances->maxLength)];
                if ((entry & 15) == 0)
                    return Step::OutOfInput;
                distanceSymbol = entry >> 4;
            } else if (Step step = decodeSymbol(*m_distances, distanceSymbol); step == Step::OutOfInput) {
                cut = true;
                const std::uint16_t entry = m_distances->maxLength == 0 ? 0 : m_distances->table[peek(m_distances->maxLength)];
                if ((entry & 15) == 0)
                    return Step::OutOfInput;
                distanceSymbol = entry >> 4;
                m_bit = std::min(m_bit + (entry & 15), m_totalBits);
            } else if (step != Step::Ok) {
                return step;
            }
            if (distanceSymbol >= 30)
                return cut ? Step::OutOfInput : Step::Error;
            if (Step step = readBits(kDistanceExtra[distanceSymbol], extra); step == Step::OutOfInput)
                cut = true;
            else if (step != Step::Ok)
                return step;
            const std::uint64_t distance = kDistanceBase[distanceSymbol] + extra;
            if (distance > m_total && m_historyKnown) {
                m_codesError = CodesError::BeforeStart;
                m_failedCopy = {length, distance};
                return cut ? Step::OutOfInput : Step::Error;
            }
            for (std::uint32_t i = 0; i < length; ++i) {
                if (distance > m_total) {
                    put(kUnknownFill, false);
                } else {
                    const std::size_t from = (m_total - distance) & kWindowMask;
                    put(m_ring[from], !cut && m_ringKnown[from] != 0);
                }
            }
            if (cut)
                return Step::OutOfInput;
            sinceSpend += length;
        }
        if (sinceSpend >= 4096) {
            if (!budget.spend(sinceSpend)) {
                outOfBudget = true;
                return Step::Error;
            }
            sinceSpend = 0;
            if (m_total >= m_outputLimit)
                return Step::Error;
        }
    }
    if (!budget.spend(sinceSpend + 1)) {
        outOfBudget = true;
        return Step::Error;
    }
    return Step::Ok;
}

BlockResult BitInflater::decodeThroughDamage(WorkBudget& budget, std::uint64_t maxOutput)
{
    if (m_codesError == CodesError::None || m_total >= maxOutput)
        return BlockResult::Error;
    std::vector<ByteRange> suspect = std::move(m_suspect);
    m_suspect.clear();
    const bool historyKnown = m_historyKnown;
    const std::uint64_t unknownFrom = m_unknownFromBit;
    m_historyKnown = false;
    m_unknownFromBit = m_bit;
    m_inCodes = true;
    m_outputLimit = maxOutput;
    bool outOfBudget = false;
    // The copy from before the start comes out as the tools write it: what lies before is unknown fill.
    if (m_codesError == CodesError::BeforeStart) {
        for (std::uint64_t i = 0; i < m_failedCopy[0]; ++i)
            put(m_failedCopy[1] > m_total ? kUnknownFill : m_ring[(m_total - m_failedCopy[1]) & kWindowMask], false);
    }
    Step step = codes(budget, outOfBudget);
    m_outputLimit = UINT64_MAX;
    m_inCodes = false;
    if (m_total > maxOutput) {
        // All of it was put by this call, after the pending output was taken.
        const std::uint64_t excess = m_total - maxOutput;
        m_out.resize(m_out.size() - static_cast<std::size_t>(std::min<std::uint64_t>(excess, m_out.size())));
        m_total = maxOutput;
        while (!m_unknown.empty() && m_unknown.back().offset >= maxOutput)
            m_unknown.pop_back();
        if (!m_unknown.empty() && m_unknown.back().offset + m_unknown.back().size > maxOutput)
            m_unknown.back().size = maxOutput - m_unknown.back().offset;
        step = Step::Error;
    }
    m_suspect = std::move(suspect);
    m_historyKnown = historyKnown;
    m_unknownFromBit = unknownFrom;
    m_codesError = CodesError::None;
    if (outOfBudget)
        return BlockResult::OutOfBudget;
    if (step != Step::Ok)
        return fail(step);
    return m_blockFinal ? BlockResult::Final : BlockResult::Block;
}

BlockResult BitInflater::decodeBlock(WorkBudget& budget)
{
    m_codesError = CodesError::None;
    if (!budget.spend(1))
        return BlockResult::OutOfBudget;
    m_previousBlock = m_block;
    m_block = {m_bit, m_total};
    std::uint32_t header = 0;
    if (Step step = readBits(3, header); step != Step::Ok)
        return fail(step);
    const bool final = (header & 1) != 0;
    m_blockFinal = final;
    bool outOfBudget = false;
    Step step = Step::Ok;
    switch (header >> 1) {
    case 0:
        m_kind = BlockKind::Stored;
        step = storedBlock(budget, outOfBudget);
        break;
    case 1: {
        m_kind = BlockKind::Fixed;
        static const auto fixed = [] {
            // 32 distance codes of 5 bits: codes 30 and 31 exist but are invalid (rejected when met).
            std::uint8_t lengths[288 + 32];
            std::fill(lengths, lengths + 144, 8);
            std::fill(lengths + 144, lengths + 256, 9);
            std::fill(lengths + 256, lengths + 280, 7);
            std::fill(lengths + 280, lengths + 288, 8);
            std::fill(lengths + 288, lengths + 320, 5);
            std::array<Huffman, 2> codes;
            codes[0].build(lengths, 288, false);
            codes[1].build(lengths + 288, 32, false);
            return codes;
        }();
        m_literals = &fixed[0];
        m_distances = &fixed[1];
        m_inCodes = true;
        step = codes(budget, outOfBudget);
        m_inCodes = false;
        break;
    }
    case 2:
        m_kind = BlockKind::Dynamic;
        step = dynamicTables();
        m_inCodes = true;
        if (step == Step::Ok)
            step = codes(budget, outOfBudget);
        m_inCodes = false;
        break;
    default:
        step = Step::Error;
        break;
    }
    if (outOfBudget)
        return BlockResult::OutOfBudget;
    if (step != Step::Ok)
        return fail(step);
    return final ? BlockResult::Final : BlockResult::Block;
}
