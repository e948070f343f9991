#pragma once
// A raw deflate decoder that can start at any bit of the data and decodes one block at a time. Started
// at a point after damage, it does not know the history the stream refers back into: such bytes come out
// as kUnknownFill and are recorded as unknown ranges, and copies of unknown bytes stay unknown. The
// salvage uses it for the readable prefix (known history, from bit 0) and to find and decode the pieces
// past a damaged region. Zlib is not used here because it can neither start at an arbitrary block nor say
// which bytes came from an unknown window. One thread uses a decoder at a time.

#include "salvage/byte_source.h"
#include "salvage/work_budget.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The byte that stands for output the decoder cannot know.
inline constexpr std::uint8_t kUnknownFill = 0;

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const ByteRange&) const = default;
};

// Adds [offset, offset + size) to sorted, disjoint ranges, merging with the last one when they touch.
void appendRange(std::vector<ByteRange>& ranges, std::uint64_t offset, std::uint64_t size);

enum class BlockKind { Stored, Fixed, Dynamic };

enum class BlockResult {
    Block,       // a block that is not the last one was decoded whole
    Final,       // the stream's last block was decoded whole
    OutOfInput,  // the data ended inside a block; what was decoded up to there is kept
    Error,       // the bits cannot be deflate data here (errorBit says where it was found)
    OutOfBudget,
};

class BitInflater {
public:
    explicit BitInflater(ByteSource& input);

    // Begins a piece at bit `bit` of the data (bit 0 is the low bit of byte 0). With `historyKnown`
    // (the stream's own start) a reference before the piece is an error; otherwise it is unknown output.
    void start(std::uint64_t bit, bool historyKnown);
    // Goes on at block boundary `bit` of a piece whose first `outputOffset` bytes are decoded elsewhere:
    // `window` holds the last of them (up to 32 KiB), `windowKnown` which of those are known.
    // `lastBlock` (input bit, output offset) is where the block ending at `bit` began.
    void resume(std::uint64_t bit, bool historyKnown, std::uint64_t outputOffset, std::span<const std::uint8_t> window,
        std::span<const std::uint8_t> windowKnown, std::array<std::uint64_t, 2> lastBlock);
    // Where the last block decoded (or being decoded when it stopped) began: input bit, output offset.
    std::array<std::uint64_t, 2> blockStart() const { return m_block; }
    // The last (up to) 32 KiB of the piece's output and which of them are known: what resume needs.
    void copyWindow(std::vector<std::uint8_t>& window, std::vector<std::uint8_t>& windowKnown) const;

    // Fill runs of the data (bytes [offset, offset + size)): Huffman codes read from them are taken as
    // damage (an Error at the run's first bit); stored blocks copy them as unknown bytes.
    void setSuspectRanges(std::vector<ByteRange> ranges) { m_suspect = std::move(ranges); }
    // Output decoded from bits at or after byte `byte` of the data is unknown (the data may be shifted
    // from there on); copies of it stay unknown.
    void setUnknownFrom(std::uint64_t byte) { m_unknownFromBit = byte * 8; }

    // Decodes the next block; the bytes are appended to output().
    BlockResult decodeBlock(WorkBudget& budget);
    // After an Error inside a block's codes that a fill run or a copy from before the piece's start
    // caused: decodes the rest of the block as extracting tools do, reading the fill as codes and such
    // copies as unknown bytes; all it puts is unknown. Error (nothing decoded) after any other error.
    // The piece ends with at most `maxOutput` bytes (zeros read as copies can make megabytes of little).
    BlockResult decodeThroughDamage(WorkBudget& budget, std::uint64_t maxOutput);

    BlockKind lastBlockKind() const { return m_kind; }
    // Where decoding stands: after the last whole block, or where it stopped.
    std::uint64_t bitPosition() const { return m_bit; }
    // Where the block before the last one decoded (or being decoded when it stopped) began, as an input
    // bit and an output offset of the piece; the piece's start when there is no such block.
    std::uint64_t previousBlockBit() const { return m_previousBlock[0]; }
    std::uint64_t previousBlockOutput() const { return m_previousBlock[1]; }
    // Where an Error was found.
    std::uint64_t errorBit() const { return m_errorBit; }
    // Output of the piece not yet taken by takeOutput(), and the count of all output of the piece.
    const std::vector<std::uint8_t>& output() const { return m_out; }
    std::uint64_t outputCount() const { return m_total; }
    // Moves the pending output out (the caller writes or counts it).
    std::vector<std::uint8_t> takeOutput();
    // Unknown bytes of the piece, as offsets from the piece's first byte; at most 65536 ranges, which
    // may then hold some known bytes too, never the reverse.
    const std::vector<ByteRange>& unknownRanges() const { return m_unknown; }

    std::uint64_t inputBits() const { return m_totalBits; }
    // The block type a block starting at `bit` would have (0 stored, 1 fixed, 2 dynamic, 3 invalid).
    std::uint32_t blockTypeAt(std::uint64_t bit)
    {
        const std::uint64_t saved = m_bit;
        m_bit = bit + 1;
        const std::uint32_t type = peek(2);
        m_bit = saved;
        return type;
    }
    // Output of the piece that came from stored blocks, copied as the data holds it.
    const std::vector<ByteRange>& storedRanges() const { return m_stored; }

private:
    struct Huffman {
        // Indexed by the next maxLength bits (first bit lowest): symbol << 4 | code length; 0 = no code.
        std::vector<std::uint16_t> table;
        int maxLength = 0;
        bool build(const std::uint8_t* lengths, int count, bool isCodeLengthCode);
    };
    enum class Step { Ok, OutOfInput, Error };

    ByteSource& m_input;
    std::uint64_t m_totalBits;
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_bufferStart = 0;  // byte offset of m_buffer[0]
    std::size_t m_bufferLength = 0;

    std::uint64_t m_bit = 0;
    std::uint64_t m_errorBit = 0;
    std::array<std::uint64_t, 2> m_block{};          // input bit, output offset
    std::array<std::uint64_t, 2> m_previousBlock{};
    bool m_historyKnown = true;
    BlockKind m_kind = BlockKind::Fixed;
    std::vector<ByteRange> m_suspect;
    bool m_blockFinal = false;
    // Why the last Error happened inside a block's codes: decodeThroughDamage may go on from it.
    enum class CodesError { None, Suspect, BeforeStart };
    CodesError m_codesError = CodesError::None;
    std::array<std::uint64_t, 2> m_failedCopy{};  // BeforeStart: the copy's length and distance
    bool m_inCodes = false;
    std::uint64_t m_outputLimit = UINT64_MAX;  // codes stop about here (checked every 4 KiB)
    std::uint64_t m_unknownFromBit = UINT64_MAX;

    static constexpr std::size_t kWindowMask = 0xFFFF;  // a ring of 64 KiB holds the 32 KiB deflate window
    std::vector<std::uint8_t> m_ring;
    std::vector<std::uint8_t> m_ringKnown;
    std::uint64_t m_total = 0;
    std::vector<std::uint8_t> m_out;
    std::vector<ByteRange> m_unknown;
    // Known bytes between two unknown ones that are counted as unknown too (coarsenUnknown).
    std::uint64_t m_unknownGap = 0;
    std::vector<ByteRange> m_stored;


    // The codes of the current block: the fixed ones, or those of a dynamic header (storage reused, as
    // the resync search reads a header at many positions).
    const Huffman* m_literals = nullptr;
    const Huffman* m_distances = nullptr;
    Huffman m_dynamicLiterals;
    Huffman m_dynamicDistances;
    Huffman m_codeLengthCode;

    // The hot path of every code read: the bits at hand in the input slice, else peekSlow.
    std::uint32_t peek(int count)
    {
        const std::uint64_t byte = m_bit >> 3;
        if (byte < m_bufferStart || byte + 5 > m_bufferStart + m_bufferLength)
            return peekSlow(count);
        const std::uint8_t* p = m_buffer.data() + (byte - m_bufferStart);
        const std::uint64_t word = std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
                                   std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32;
        const auto bits = static_cast<std::uint32_t>(word >> (m_bit & 7));
        return count >= 32 ? bits : bits & ((std::uint32_t{1} << count) - 1);
    }
    std::uint32_t peekSlow(int count);
    bool available(int count) const { return m_bit + static_cast<std::uint64_t>(count) <= m_totalBits; }
    Step readBits(int count, std::uint32_t& value)
    {
        value = peek(count);
        if (!available(count))
            return Step::OutOfInput;
        // Extra bits read from a bad sector's fill (or a missing part's) would place a copy wrong.
        if (count > 0 && !m_suspect.empty() && touchesSuspect(m_bit, m_bit + static_cast<std::uint64_t>(count))) {
            m_codesError = m_inCodes ? CodesError::Suspect : CodesError::None;
            return Step::Error;
        }
        m_bit += static_cast<std::uint64_t>(count);
        return Step::Ok;
    }
    Step decodeSymbol(const Huffman& code, int& symbol)
    {
        if (code.maxLength == 0)
            return Step::Error;
        const std::uint16_t entry = code.table[peek(code.maxLength)];
        const int length = entry & 15;
        if (length == 0)
            return Step::Error;
        if (!available(length))
            return Step::OutOfInput;
        if (!m_suspect.empty() && touchesSuspect(m_bit, m_bit + static_cast<std::uint64_t>(length))) {
            m_codesError = m_inCodes ? CodesError::Suspect : CodesError::None;
            return Step::Error;
        }
        m_bit += static_cast<std::uint64_t>(length);
        symbol = entry >> 4;
        return Step::Ok;
    }
    bool touchesSuspect(std::uint64_t fromBit, std::uint64_t toBit) const;
    static constexpr std::size_t kMaxUnknownRanges = 1 << 16;
    void coarsenUnknown();
    // The hot path of every decoded byte.
    void put(std::uint8_t byte, bool known)
    {
        // Literals and copies are put once their bits are read, stored bytes before.
        known = known && m_bit < m_unknownFromBit;
        m_ring[m_total & kWindowMask] = byte;
        m_ringKnown[m_total & kWindowMask] = known ? 1 : 0;
        if (!known) {
            if (!m_unknown.empty() && m_unknown.back().offset + m_unknown.back().size + m_unknownGap >= m_total)
                m_unknown.back().size = m_total + 1 - m_unknown.back().offset;
            else if (m_unknown.push_back({m_total, 1}); m_unknown.size() > kMaxUnknownRanges)
                coarsenUnknown();
        }
        m_out.push_back(byte);
        ++m_total;
    }
    Step storedBlock(WorkBudget& budget, bool& outOfBudget);
    Step dynamicTables();
    Step codes(WorkBudget& budget, bool& outOfBudget);
    BlockResult fail(Step step);
};
