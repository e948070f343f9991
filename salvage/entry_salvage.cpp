#include "salvage/entry_salvage.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::uint32_t crcUpdate(std::uint32_t crc, std::span<const std::uint8_t> bytes)
{
    // zlib's crc32 takes an unsigned int length; feed it in pieces that fit.
    while (!bytes.empty()) {
        const std::size_t part = std::min<std::size_t>(bytes.size(), UINT_MAX);
        crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(part)));
        bytes = bytes.subspan(part);
    }
    return crc;
}

// Turns the salvage's output into pieces for the sink, with their sizes and CRC-32.
class Emitter {
public:
    Emitter(PieceSink* sink, EntrySalvage& result, std::optional<SingleBitError> outputFix = std::nullopt)
        : m_sink(sink), m_result(result), m_outputFix(outputFix) {}

    bool begin(SalvageMethod method)
    {
        m_piece = SalvagedPiece{};
        m_piece.method = method;
        m_crc = 0;
        return !m_failed && (m_sink == nullptr || (m_failed = !m_sink->beginPiece(m_result.pieces.size())) == false);
    }
    bool write(std::span<const std::uint8_t> bytes)
    {
        if (m_failed || bytes.empty())
            return !m_failed;
        std::vector<std::uint8_t> mended;
        if (m_outputFix && m_result.pieces.empty() && m_outputFix->byteOffset >= m_piece.size &&
            m_outputFix->byteOffset < m_piece.size + bytes.size()) {
            mended.assign(bytes.begin(), bytes.end());
            mended[static_cast<std::size_t>(m_outputFix->byteOffset - m_piece.size)] ^=
                static_cast<std::uint8_t>(1u << m_outputFix->bit);
            bytes = mended;
        }
        m_crc = crcUpdate(m_crc, bytes);
        m_piece.size += bytes.size();
        if (m_sink != nullptr && !m_sink->write(bytes))
            m_failed = true;
        return !m_failed;
    }
    // Closes the piece; one without a single known byte is left out.
    bool end(std::vector<ByteRange> unknown, bool confirmed)
    {
        m_piece.crc32 = m_crc;
        m_piece.unknownRanges = std::move(unknown);
        m_piece.crcConfirmed = confirmed;
        std::uint64_t unknownBytes = 0;
        for (const ByteRange& range : m_piece.unknownRanges)
            unknownBytes += range.size;
        // A later piece without one known byte gives nothing back: the sink hears of it as empty. The
        // prefix is kept even when all of it is doubtful: those bytes are what an extracting tool writes.
        // An empty entry mended (its one flipped bit found) is kept: it is the whole entry.
        const bool kept = m_piece.size > unknownBytes || (m_piece.method == SalvageMethod::Prefix && m_piece.size > 0) ||
                          confirmed;
        SalvagedPiece told = m_piece;
        if (!kept)
            told.size = 0;
        if (m_sink != nullptr && !m_failed && !m_sink->endPiece(told))
            m_failed = true;
        if (kept)
            m_result.pieces.push_back(m_piece);
        return !m_failed;
    }
    // Whole blocks of the data in place of the bytes they decode to (the sink takes them as they stand).
    bool writeBlocks(ByteSource& data, const BlockRun& run)
    {
        std::uint32_t inputCrc = 0;
        if (m_failed || !m_sink->writeBlocks(data, run.fromBit, run.toBit, run.endsStream, inputCrc) ||
            inputCrc != run.inputCrc)
            m_failed = true;  // a failed write, or the data is not what the salvage read
        m_piece.size += run.toOutput - run.fromOutput;
        m_crc = run.crcAtEnd;
        return !m_failed;
    }
    bool failed() const { return m_failed; }
    bool takesBlocks() const { return m_sink != nullptr && m_sink->takesBlocks() && !m_outputFix; }
    std::uint32_t crc() const { return m_crc; }
    std::uint64_t size() const { return m_piece.size; }
    void setMethod(SalvageMethod method) { m_piece.method = method; }
    void setCrc(std::uint32_t crc) { m_crc = crc; }

private:
    PieceSink* m_sink;
    EntrySalvage& m_result;
    std::optional<SingleBitError> m_outputFix;
    SalvagedPiece m_piece;
    std::uint32_t m_crc = 0;
    bool m_failed = false;
};

// The bytes decoded before a detected error may already be wrong: damage is found only some way behind
// where it begins. Inside a Huffman block corrupt bits decode to other symbols without any error (the
// codes are complete and self-synchronise, the end-of-block code comes back in step), so the damage may
// lie blocks before the error (measured on archives of Info-ZIP and 7-Zip: tens of kilobytes before it),
// or, when a false end-of-block code started a false block, in the block before the failing one.
// Unless a bad sector's fill locates it, the bytes from `from` on are kept but listed as unknown.
void addDoubtfulTail(std::vector<ByteRange>& ranges, std::uint64_t from, std::uint64_t total)
{
    if (from >= total)
        return;
    while (!ranges.empty() && ranges.back().offset >= from)
        ranges.pop_back();
    if (!ranges.empty() && ranges.back().offset + ranges.back().size >= from)
        ranges.back().size = total - ranges.back().offset;
    else
        ranges.push_back({from, total - from});
}

const ByteRange* fillRunAt(const std::vector<ByteRange>& runs, std::uint64_t bit)
{
    for (const ByteRange& run : runs) {
        if (bit < (run.offset + run.size) * 8 && bit + 32 >= run.offset * 8)
            return &run;
    }
    return nullptr;
}

// How far from the end of the data a fixed-code block is still looked for: 4 KiB, more than zlib and
// Info-ZIP put in a fixed block (they choose it only when it is shorter than a dynamic one).
constexpr std::uint64_t kFixedBlockReach = 4096 * 8;

class DeflateSalvage {
public:
    DeflateSalvage(ByteSource& data, const DamagedEntry& entry, WorkBudget& budget, Emitter& emitter,
        EntrySalvage& result, const SalvageTrace* learned)
        : m_data(data), m_entry(entry), m_budget(budget), m_emitter(emitter), m_result(result), m_inflater(data),
          m_learned(learned)
    {
        m_inflater.setSuspectRanges(entry.fillRuns);
        if (entry.shiftedFrom)
            m_inflater.setUnknownFrom(*entry.shiftedFrom);
    }

    void run()
    {
        m_inflater.start(0, true);
        if (!begin(SalvageMethod::Prefix))
            return;
        std::uint64_t resume = 0;
        if (!continuePiece(resume))
            return;
        while (!m_budget.exhausted() && !m_emitter.failed()) {
            bool final = false;
            bool lone = false;
            // Past where the transfer's losses may begin every block is read shifted or across a loss:
            // nothing found there would be known.
            if (m_entry.shiftedFrom && resume >= *m_entry.shiftedFrom * 8)
                return;
            if (!findRestart(resume, final, lone))
                return;
            if (!begin(SalvageMethod::Resync))
                return;
            if (final) {
                flush();
                std::vector<ByteRange> unknown = m_inflater.unknownRanges();
                // Fixed-code blocks are what random bits near the end read as often enough (every 7 to 9
                // bits a symbol, an end-of-block code about every 128), and a false start among fixed
                // codes falls into step with the true symbols before the stream's end (a stream of one
                // fixed block has no later boundary to find): kept, vouched for by nothing.
                if (lone)
                    addDoubtfulTail(unknown, 0, m_inflater.outputCount());
                m_emitter.end(std::move(unknown), false);
                return;
            }
            if (!continuePiece(resume))
                return;
        }
    }

private:
    ByteSource& m_data;
    const DamagedEntry& m_entry;
    WorkBudget& m_budget;
    Emitter& m_emitter;
    EntrySalvage& m_result;
    BitInflater m_inflater;
    const SalvageTrace* m_learned;     // replaying: what the salvage found before
    std::size_t m_restartsUsed = 0;
    std::size_t m_piecesBegun = 0;

    bool begin(SalvageMethod method)
    {
        ++m_piecesBegun;
        if (m_learned == nullptr)
            m_result.trace.blockRuns.emplace_back();
        return m_emitter.begin(method);
    }
    // The block run the replayed piece may copy.
    const BlockRun* learnedRun() const
    {
        if (m_learned == nullptr || !m_emitter.takesBlocks() || m_piecesBegun > m_learned->blockRuns.size())
            return nullptr;
        const std::optional<BlockRun>& run = m_learned->blockRuns[m_piecesBegun - 1];
        return run ? &*run : nullptr;
    }

    // Recording a piece's block run (the plan): from its start (known history) or from the first whole
    // byte at a block boundary with 32 KiB of output (no reference reaches before the piece from there;
    // copied blocks keep their bit phase, which stored blocks need), to the last boundary.
    struct RunRecorder {
        bool started = false;
        std::uint64_t fromLeft = 0;
        BlockRun run;
        bool hasEnd = false;
        std::uint64_t endLeft = 0;
    };
    RunRecorder m_recorder;

    void recordBoundary()
    {
        if (m_learned != nullptr)
            return;
        RunRecorder& rec = m_recorder;
        const std::uint64_t bit = m_inflater.bitPosition();
        const std::uint64_t output = m_inflater.outputCount();
        if (!rec.started) {
            if ((bit == 0 && output == 0) || (output >= 32 * 1024 && bit % 8 == 0)) {
                rec.started = true;
                rec.run.fromBit = bit;
                rec.run.fromOutput = output;
                rec.fromLeft = m_budget.left();
            }
            return;
        }
        if (output - rec.run.fromOutput < kMinBlockRunBytes)
            return;
        rec.hasEnd = true;
        rec.run.toBit = bit;
        rec.run.toOutput = output;
        rec.endLeft = m_budget.left();
        rec.run.crcAtEnd = m_emitter.crc();
        rec.run.lastBlock = m_inflater.blockStart();
        m_inflater.copyWindow(rec.run.window, rec.run.windowKnown);
    }
    // The piece ended (`final`: with the stream's last block, just decoded): its run goes into the trace.
    void recordPieceEnd(bool final)
    {
        RunRecorder rec = std::move(m_recorder);
        m_recorder = RunRecorder{};
        if (m_learned != nullptr || !rec.started)
            return;
        if (final && m_inflater.outputCount() - rec.run.fromOutput >= kMinBlockRunBytes) {
            rec.hasEnd = true;
            rec.run.toBit = m_inflater.bitPosition();
            rec.run.toOutput = m_inflater.outputCount();
            rec.endLeft = m_budget.left();
            rec.run.crcAtEnd = m_emitter.crc();
            rec.run.lastBlock = m_inflater.blockStart();
            rec.run.window.clear();
            rec.run.windowKnown.clear();
            rec.run.endsStream = true;
        }
        if (!rec.hasEnd)
            return;
        std::uint8_t lastBits = 0;
        const std::optional<std::uint32_t> inputCrc = copyBlockBits(m_data, rec.run.fromBit, rec.run.toBit, nullptr, lastBits);
        if (!inputCrc)
            return;
        rec.run.inputCrc = *inputCrc;
        rec.run.units = rec.fromLeft - rec.endLeft;
        m_result.trace.blockRuns.back() = std::move(rec.run);
    }
    // Replaying: at a block boundary where the learned run begins, its blocks are copied and decoding
    // goes on behind them. `result` becomes Final when they end the stream.
    bool copyLearnedRun(bool historyKnown, BlockResult& result)
    {
        const BlockRun* run = learnedRun();
        if (run == nullptr || m_inflater.bitPosition() != run->fromBit || m_inflater.outputCount() != run->fromOutput)
            return false;
        if (!m_emitter.writeBlocks(m_data, *run))
            return true;
        m_budget.spend(run->units);
        m_inflater.resume(run->toBit, historyKnown, run->toOutput, run->window, run->windowKnown, run->lastBlock);
        if (run->endsStream)
            result = BlockResult::Final;
        return true;
    }

    // Whether decoding has read into the bytes from which a transfer's losses may stand: then they,
    // and not some damage before them, explain a wrong end.
    bool readShifted() const
    {
        return m_entry.shiftedFrom && m_inflater.bitPosition() > *m_entry.shiftedFrom * 8;
    }

    bool flush()
    {
        std::vector<std::uint8_t> bytes = m_inflater.takeOutput();
        return m_emitter.write(bytes);
    }

    // Decodes the open piece to its end and closes it. True when decoding can go on past an error from
    // `resume` (a bit position); false when the stream or the data ended, or the budget is spent.
    bool continuePiece(std::uint64_t& resume)
    {
        const bool isPrefix = m_inflater.outputCount() == 0 && m_inflater.bitPosition() == 0;
        recordBoundary();
        BlockResult result = BlockResult::Block;
        for (;;) {
            const bool copied = copyLearnedRun(isPrefix, result);
            if (m_emitter.failed())
                return false;
            if (!copied || result != BlockResult::Final)
                result = m_inflater.decodeBlock(m_budget);
            if (!flush())
                return false;
            if (result == BlockResult::Block) {
                recordBoundary();
                continue;
            }
            recordPieceEnd(result == BlockResult::Final);
            std::vector<ByteRange> unknown = m_inflater.unknownRanges();
            if (result == BlockResult::Final) {
                bool confirmed = false;
                if (isPrefix) {
                    m_result.streamEndByte = (m_inflater.bitPosition() + 7) / 8;
                    if (m_emitter.size() == m_entry.uncompressedSize)
                        confirmed = checkWhole();
                    // The stream decoded whole, yet its size or CRC-32 is wrong: damage inside Huffman
                    // codes decodes on without an error (the codes resynchronise, the end-of-block code
                    // comes back in step), and from there on every byte may be wrong or shifted. Nothing
                    // tells where, so no byte is vouched for, unless a bad sector's fill, already listed,
                    // explains the difference.
                    if (!confirmed && m_entry.fillRuns.empty() && !readShifted())
                        addDoubtfulTail(unknown, 0, m_emitter.size());
                }
                m_emitter.end(std::move(unknown), confirmed);
                return false;
            }
            if (result != BlockResult::Error) {
                // Out of data where the source holds less than the recorded size (or none was recorded):
                // a cut. A stream that needs more than its recorded size is damaged instead (bytes put
                // in, or a size field hit), and nothing says where: as for a stream that ends with the
                // wrong size, no byte of the prefix is vouched for.
                const bool outOfInput = result == BlockResult::OutOfInput;
                m_result.dataCut = outOfInput && (!m_entry.sizeRecorded || m_data.size() < m_entry.compressedSize);
                if (outOfInput && !m_result.dataCut && isPrefix && m_entry.fillRuns.empty() && !readShifted())
                    addDoubtfulTail(unknown, 0, m_emitter.size());
                m_emitter.end(std::move(unknown), false);
                return false;
            }
            const std::uint64_t errorBit = m_inflater.errorBit();
            const ByteRange* run = fillRunAt(m_entry.fillRuns, errorBit);
            const bool spent = !readShifted() && !decodeOn(unknown);
            if (run != nullptr) {
                // A bad sector: what was decoded before it is sound; decoding restarts behind it.
                resume = (run->offset + run->size) * 8;
            } else if (readShifted()) {
                // Bytes a transfer took out: what was decoded from the bits before them is sound, the
                // decoder listed the rest as unknown.
                resume = m_inflater.bitPosition();
            } else {
                // Nothing says where in the piece the damage begins: none of its bytes is vouched for.
                addDoubtfulTail(unknown, 0, m_inflater.outputCount());
                // The next block boundary past the damage may lie before the point where the damage was
                // noticed, so the search begins just behind the start of the block before the failing one.
                resume = m_inflater.previousBlockBit() + 1;
            }
            m_emitter.end(std::move(unknown), false);
            return !spent;
        }
    }

    // Extracting tools decode on through damage inside a block with the block's own codes: a bad
    // sector's zeros as codes (in indented text often spaces), a copy from before the stream's start as
    // whatever their window holds. The rest of the damaged block is written too, as unknown bytes: some
    // may be true, none is vouched for. Decoding past the damage goes on from the next block as before.
    // False when the budget ran out.
    bool decodeOn(std::vector<ByteRange>& unknown)
    {
        // No piece is longer than the entry.
        const BlockResult result = m_inflater.decodeThroughDamage(m_budget, m_entry.uncompressedSize);
        flush();
        unknown = m_inflater.unknownRanges();
        return result != BlockResult::OutOfBudget;
    }

    // The stream decoded whole with the recorded size: whether the CRC-32 confirms it, or differs from
    // the recorded one in one bit only (the field was hit, the data is exact), or one flipped bit of a
    // stored block explains it. A flip inside Huffman codes changes whole symbols, not one output bit;
    // in a stored block it is one output bit, and the syndrome says which.
    bool checkWhole()
    {
        const std::uint32_t crc = m_emitter.crc();
        if (crc == m_entry.crc32) {
            if (m_entry.outputFix) {
                m_result.bitFix = m_entry.outputFix;
                m_emitter.setMethod(SalvageMethod::BitFix);
            }
            return true;
        }
        std::optional<SingleBitError> fix = locateSingleBitError(crc, m_entry.crc32, m_emitter.size());
        if (!fix)
            return false;
        if (!fix->inCrcField) {
            const auto& stored = m_inflater.storedRanges();
            const std::uint64_t at = fix->byteOffset;
            if (m_entry.outputFix || std::none_of(stored.begin(), stored.end(),
                    [at](const ByteRange& r) { return at >= r.offset && at < r.offset + r.size; }))
                return false;
            // The sink has the bytes as they stand; a replay with outputFix set gives them mended.
            fix->inOutput = true;
            m_emitter.setCrc(m_entry.crc32);
        }
        m_result.bitFix = fix;
        m_emitter.setMethod(SalvageMethod::BitFix);
        return true;
    }

    // Looks for a bit from which the stream decodes cleanly again. A candidate is accepted when the blocks
    // from it score at least 4 (a dynamic or stored block 2 each, a fixed block 1), or when it decodes to
    // the stream's last block ending with the data (`lone` when those are fixed-code blocks only). One complete
    // dynamic block is not enough: with an unknown history every distance is valid, so random bits that
    // pass a dynamic header (about 1 in 10^4 positions) usually decode to an end-of-block code. Each position tried costs one work unit plus
    // what its trial decodes, so the search ends with the budget.
    bool findRestart(std::uint64_t& from, bool& final, bool& lone)
    {
        if (m_learned != nullptr)
            return replayRestart(final, lone);
        const std::uint64_t left = m_budget.left();
        SalvageTrace::Restart restart;
        const bool found = searchRestart(from, final, lone, restart.units, restart.bit);
        restart.found = found;
        restart.exhausted = m_budget.exhausted();
        if (!found)
            restart.units = left - m_budget.left();
        else
            restart.units = left - restart.units;
        restart.final = final;
        restart.lone = lone;
        m_result.trace.restarts.push_back(restart);
        return found;
    }

    bool replayRestart(bool& final, bool& lone)
    {
        if (m_restartsUsed >= m_learned->restarts.size())
            return false;
        const SalvageTrace::Restart& restart = m_learned->restarts[m_restartsUsed++];
        m_budget.spend(restart.units);
        if (restart.exhausted && !restart.found)
            m_budget.spend(m_budget.left() + 1);
        if (!restart.found)
            return false;
        m_inflater.start(restart.bit, false);
        final = restart.final;
        lone = restart.lone;
        if (!final)
            return true;
        for (;;) {
            const BlockResult result = m_inflater.decodeBlock(m_budget);
            if (result == BlockResult::Final)
                return true;
            if (result != BlockResult::Block)
                return false;
        }
    }

    // The search itself; `leftAtStart` gets the budget left when the accepted candidate was started.
    bool searchRestart(std::uint64_t& from, bool& final, bool& lone, std::uint64_t& leftAtStart, std::uint64_t& startBit)
    {
        const std::uint64_t totalBits = m_inflater.inputBits();
        const std::uint64_t dataBytes = m_data.size();
        for (std::uint64_t bit = from; bit + 3 <= totalBits; ++bit) {
            if (!m_budget.spend(1))
                return false;
            // Encoders write fixed-code blocks only for short stretches, mostly the last one; random
            // bits read as a fixed block decode a long way before they fail, so a fixed block is tried
            // only near the end of the data, where the stream's last block stands.
            const std::uint32_t type = m_inflater.blockTypeAt(bit);
            if (type == 3 || (type == 1 && totalBits - bit > kFixedBlockReach))
                continue;
            m_inflater.start(bit, false);
            leftAtStart = m_budget.left();
            startBit = bit;
            int score = 0;
            int blocks = 0;
            for (;;) {
                const BlockResult result = m_inflater.decodeBlock(m_budget);
                if (result == BlockResult::OutOfBudget)
                    return false;
                if (result != BlockResult::Block && result != BlockResult::Final)
                    break;
                score += m_inflater.lastBlockKind() == BlockKind::Fixed ? 1 : 2;
                ++blocks;
                if (result == BlockResult::Final) {
                    const bool endsWithData = (m_inflater.bitPosition() + 7) / 8 >= dataBytes;
                    if (endsWithData || score >= 4) {
                        final = true;
                        lone = score == blocks;
                        return true;
                    }
                    break;
                }
                if (score >= 4) {
                    final = false;
                    return true;
                }
            }
        }
        return false;
    }
};

void salvageStored(ByteSource& data, const DamagedEntry& entry, WorkBudget& budget, Emitter& emitter,
    EntrySalvage& result)
{
    const std::uint64_t available = std::min(data.size(), entry.compressedSize);
    result.dataCut = available < entry.compressedSize;
    std::vector<std::uint8_t> chunk(kChunk);
    std::optional<SingleBitError> fix;
    if (!entry.shiftedFrom && available == entry.compressedSize && available == entry.uncompressedSize &&
        budget.spend(2 * available)) {
        std::uint32_t crc = 0;
        for (std::uint64_t offset = 0; offset < available;) {
            const std::size_t got = data.readAt(offset, chunk);
            if (got == 0)
                break;
            crc = crcUpdate(crc, std::span(chunk.data(), got));
            offset += got;
        }
        if (crc == entry.crc32) {
            fix = SingleBitError{};  // nothing to change: the data is whole
        } else {
            fix = locateSingleBitError(crc, entry.crc32, available);
            if (fix)
                result.bitFix = fix;
        }
    }
    const bool mended = fix.has_value() && result.bitFix.has_value();
    if (!emitter.begin(mended ? SalvageMethod::BitFix : SalvageMethod::Prefix))
        return;
    for (std::uint64_t offset = 0; offset < available;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, available - offset));
        const std::size_t got = data.readAt(offset, std::span(chunk.data(), want));
        if (got == 0)
            break;
        if (mended && !fix->inCrcField && fix->byteOffset >= offset && fix->byteOffset < offset + got)
            chunk[static_cast<std::size_t>(fix->byteOffset - offset)] ^= static_cast<std::uint8_t>(1u << fix->bit);
        if (!emitter.write(std::span(chunk.data(), got)))
            return;
        offset += got;
    }
    // Without the CRC's word, bytes read from a bad sector's fill are not known. Stored data holds real
    // zero sectors too (an executable's page padding): a run whose zeros go on past a sector boundary
    // on either side is such padding, not a sector the reader filled, and locates no damage. Data that
    // is all there and fails its CRC-32 with no fill in it and no single flipped bit to explain it holds
    // wrong bytes that nothing locates: none is vouched for. A cut entry's bytes are what was written
    // before the cut.
    std::vector<ByteRange> fills;
    for (const ByteRange& run : entry.fillRuns) {
        if (run.offset >= available)
            continue;
        std::array<std::uint8_t, 1> inRun{};
        std::array<std::uint8_t, 1> before{};
        std::array<std::uint8_t, 1> after{};
        const bool read = data.readAt(run.offset, inRun) == 1;
        const bool fillBefore = run.offset > 0 && data.readAt(run.offset - 1, before) == 1 && before[0] == inRun[0];
        const bool fillAfter = run.offset + run.size < available &&
                               data.readAt(run.offset + run.size, after) == 1 && after[0] == inRun[0];
        if (read && !fillBefore && !fillAfter)
            appendRange(fills, run.offset, std::min(run.size, available - run.offset));
    }
    std::vector<ByteRange> unknown;
    if (entry.shiftedFrom) {
        // Bytes a transfer took out: the data is the entry's up to where the first may have stood.
        unknown = std::move(fills);
        addDoubtfulTail(unknown, *entry.shiftedFrom, available);
    } else if (!fix && fills.empty() && available == entry.compressedSize && available == entry.uncompressedSize) {
        appendRange(unknown, 0, available);
    } else if (!fix) {
        unknown = std::move(fills);
    }
    emitter.end(std::move(unknown), fix.has_value());
}

void emitMended(std::span<const std::uint8_t> output, Emitter& emitter, EntrySalvage& result)
{
    if (!emitter.begin(result.bitFix ? SalvageMethod::BitFix : SalvageMethod::Prefix))
        return;
    emitter.write(output);
    emitter.end({}, true);
}

// Small deflated entries: one flipped bit tried at every position before the first decoding error (all
// positions when the stream decodes but fails its CRC-32), nearest that error first. Each trial inflates
// the whole entry again, so the entry is limited to kBitFixMaxCompressed bytes (16 KiB: 131072 trials)
// and the trials to half the budget: the other half stays for the prefix and the pieces after the
// damage when no flip explains it. A bad sector's fill is no flipped bit: such an entry is not tried.
bool searchFlippedBit(ByteSource& data, const DamagedEntry& entry, WorkBudget& budget, Emitter& emitter,
    EntrySalvage& result)
{
    if (!budget.spend(entry.compressedSize))
        return false;
    std::vector<std::uint8_t> bytes = readAll(data);
    bytes.resize(static_cast<std::size_t>(entry.compressedSize));
    std::uint64_t errorByte = 0;
    std::vector<std::uint8_t> output;
    if (inflatesTo(bytes, entry.uncompressedSize, entry.crc32, &errorByte, &output)) {
        // Nothing wrong with the data after all.
    } else if (output.size() == entry.uncompressedSize &&
               std::popcount(crcUpdate(0, output) ^ entry.crc32) == 1) {
        return false;  // the recorded CRC-32 has the flipped bit: the whole-stream check confirms it
    } else {
        const std::uint64_t trialCost = entry.compressedSize + entry.uncompressedSize + 1;
        bool found = false;
        const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(errorByte, bytes.size() - 1));
        for (std::size_t back = 0; back <= first && !found; ++back) {
            const std::size_t at = first - back;
            for (int bit = 0; bit < 8 && !found; ++bit) {
                if (!budget.spend(trialCost))
                    return false;
                bytes[at] ^= static_cast<std::uint8_t>(1u << bit);
                if (inflatesTo(bytes, entry.uncompressedSize, entry.crc32, nullptr, &output)) {
                    result.bitFix = SingleBitError{.inCrcField = false, .inOutput = false, .byteOffset = at, .bit = bit};
                    found = true;
                }
                bytes[at] ^= static_cast<std::uint8_t>(1u << bit);
            }
        }
        if (!found)
            return false;
    }
    emitMended(output, emitter, result);
    return true;
}

// Replaying the search's outcome: the flip it found (or none: the data was whole) applied, one inflate.
bool replayFlippedBit(ByteSource& data, const DamagedEntry& entry, const std::optional<SingleBitError>& fix,
    Emitter& emitter, EntrySalvage& result)
{
    std::vector<std::uint8_t> bytes = readAll(data);
    bytes.resize(static_cast<std::size_t>(entry.compressedSize));
    if (fix)
        bytes[static_cast<std::size_t>(fix->byteOffset)] ^= static_cast<std::uint8_t>(1u << fix->bit);
    std::vector<std::uint8_t> output;
    if (!inflatesTo(bytes, entry.uncompressedSize, entry.crc32, nullptr, &output))
        return false;
    result.bitFix = fix;
    emitMended(output, emitter, result);
    return true;
}

bool tryBitFix(ByteSource& data, const DamagedEntry& entry, WorkBudget& budget, Emitter& emitter,
    EntrySalvage& result, const SalvageTrace* learned)
{
    // A streamed entry's header holds no CRC-32 or size, only zeros: a flipped bit that makes the data
    // an empty stream would match them.
    if (data.size() < entry.compressedSize || entry.compressedSize > kBitFixMaxCompressed ||
        entry.compressedSize == 0 || !entry.sizeRecorded || !entry.fillRuns.empty() || entry.shiftedFrom)
        return false;
    if (learned != nullptr) {
        budget.spend(learned->bitFixUnits);
        return learned->bitFixMended && replayFlippedBit(data, entry, learned->bitFix, emitter, result);
    }
    const std::uint64_t share = budget.left() / 2;
    WorkBudget trials(share);
    const bool mended = searchFlippedBit(data, entry, trials, emitter, result);
    budget.spend(share - trials.left());
    result.trace.bitFixTried = true;
    result.trace.bitFixMended = mended;
    result.trace.bitFixUnits = share - trials.left();
    result.trace.bitFix = result.bitFix;
    return mended;
}

}  // namespace

const char* salvageMethodName(SalvageMethod method)
{
    switch (method) {
    case SalvageMethod::Prefix:
        return "prefix";
    case SalvageMethod::Resync:
        return "resync";
    case SalvageMethod::TransferUndo:
        return "transfer-undo";
    case SalvageMethod::BitFix:
        return "bit-fix";
    }
    return "prefix";
}

bool inflatesTo(std::span<const std::uint8_t> data, std::uint64_t size, std::uint32_t crc32,
    std::uint64_t* firstErrorByte, std::vector<std::uint8_t>* output)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    std::array<std::uint8_t, kChunk> scratch;
    if (output != nullptr)
        output->clear();
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    int status = Z_OK;
    for (;;) {
        if (stream.avail_in == 0 && consumed < data.size()) {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(data.size() - consumed, UINT_MAX));
            stream.next_in = const_cast<Bytef*>(data.data() + consumed);
            stream.avail_in = static_cast<uInt>(part);
            consumed += part;
        }
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = scratch.size() - stream.avail_out;
        produced += got;
        crc = crcUpdate(crc, std::span(scratch.data(), got));
        if (output != nullptr && produced <= size)
            output->insert(output->end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(got));
        // Z_BUF_ERROR: the data ended inside the stream.
        if (status != Z_OK || produced > size)
            break;
    }
    if (firstErrorByte != nullptr)
        *firstErrorByte = consumed - stream.avail_in;
    inflateEnd(&stream);
    return status == Z_STREAM_END && produced == size && crc == crc32;
}

std::vector<ByteRange> findFillRuns(ByteSource& data, std::uint64_t dataOffset)
{
    std::vector<ByteRange> runs;
    std::vector<std::uint8_t> block(kFillReadBytes);
    // The first sector boundary of the file at or after the data's start.
    std::uint64_t offset = (kSectorSize - dataOffset % kSectorSize) % kSectorSize;
    while (offset + kSectorSize <= data.size()) {
        const std::uint64_t sectors = std::min<std::uint64_t>(kFillReadBytes, data.size() - offset) / kSectorSize;
        const auto want = static_cast<std::size_t>(sectors * kSectorSize);
        const std::size_t got = data.readAt(offset, std::span(block.data(), want)) / kSectorSize * kSectorSize;
        for (std::size_t at = 0; at < got; at += kSectorSize) {
            const std::uint8_t fill = block[at];
            if ((fill != 0x00 && fill != 0xFF) ||
                !std::all_of(block.begin() + static_cast<std::ptrdiff_t>(at + 1),
                    block.begin() + static_cast<std::ptrdiff_t>(at + kSectorSize), [fill](std::uint8_t b) { return b == fill; }))
                continue;
            const bool newRun = runs.empty() || runs.back().offset + runs.back().size != offset + at;
            if (newRun && runs.size() == kMaxFillRuns) {
                // Past the cap, everything from here counts as fill: more bytes unknown, none wrongly known.
                runs.back().size = data.size() - runs.back().offset;
                return runs;
            }
            appendRange(runs, offset + at, kSectorSize);
        }
        if (got < want)
            break;
        offset += got;
    }
    return runs;
}

std::uint64_t SalvageTrace::heldBytes() const
{
    std::uint64_t held = 0;
    for (const std::optional<BlockRun>& run : blockRuns)
        held += run ? run->window.size() + run->windowKnown.size() : 0;
    return held;
}

std::optional<std::uint32_t> copyBlockBits(ByteSource& data, std::uint64_t fromBit, std::uint64_t toBit,
    const std::function<bool(std::span<const std::uint8_t>)>& out, std::uint8_t& lastBits)
{
    std::vector<std::uint8_t> chunk(kChunk);
    std::uint32_t crc = 0;
    const std::uint64_t end = toBit / 8;
    for (std::uint64_t offset = fromBit / 8; offset < end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - offset));
        if (data.readAt(offset, std::span(chunk.data(), want)) != want)
            return std::nullopt;
        crc = crcUpdate(crc, std::span(chunk.data(), want));
        if (out && !out(std::span(chunk.data(), want)))
            return std::nullopt;
        offset += want;
    }
    lastBits = 0;
    if (toBit % 8 != 0) {
        std::array<std::uint8_t, 1> last{};
        if (data.readAt(end, last) != 1)
            return std::nullopt;
        crc = crcUpdate(crc, last);
        lastBits = static_cast<std::uint8_t>(last[0] & ((1u << (toBit % 8)) - 1));
    }
    return crc;
}

EntrySalvage salvageEntry(ByteSource& data, const DamagedEntry& entry, std::uint64_t budgetUnits, PieceSink* sink,
    const SalvageTrace* learned)
{
    EntrySalvage result;
    if (entry.encrypted || (entry.method != 0 && entry.method != 8)) {
        result.salvageable = false;
        return result;
    }
    WorkBudget budget(budgetUnits);
    Emitter emitter(sink, result, entry.outputFix);
    if (entry.method == 0) {
        salvageStored(data, entry, budget, emitter, result);
    } else if (!tryBitFix(data, entry, budget, emitter, result, learned)) {
        DeflateSalvage(data, entry, budget, emitter, result, learned).run();
    }
    result.workSpent = budgetUnits - budget.left();
    result.budgetExhausted = budget.exhausted();
    return result;
}

DataCheck checkEntryData(ByteSource& data, const DamagedEntry& entry, WorkBudget& budget)
{
    if (data.size() < entry.compressedSize)
        return DataCheck::Damaged;
    // Sized to the entry: a buffer of kChunk zeroed for each of a million tiny entries costs more than
    // checking them.
    const auto chunkSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.compressedSize, 1, kChunk));
    std::vector<std::uint8_t> chunk(chunkSize);
    std::uint32_t crc = 0;
    if (entry.method == 0) {
        if (entry.compressedSize != entry.uncompressedSize)
            return DataCheck::Damaged;
        for (std::uint64_t offset = 0; offset < entry.compressedSize;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, entry.compressedSize - offset));
            if (!budget.spend(want))
                return DataCheck::OutOfBudget;
            const std::size_t got = data.readAt(offset, std::span(chunk.data(), want));
            if (got != want)
                return DataCheck::Damaged;
            crc = crcUpdate(crc, std::span(chunk.data(), got));
            offset += got;
        }
        return crc == entry.crc32 ? DataCheck::Sound : DataCheck::Damaged;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return DataCheck::Damaged;
    // At least 4 KiB, so that a damaged entry that inflates to far more than it claims still goes at a
    // reasonable pace.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::clamp<std::uint64_t>(entry.uncompressedSize, 4096, kChunk)));
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    int status = Z_OK;
    DataCheck result = DataCheck::Damaged;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && consumed < entry.compressedSize) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, entry.compressedSize - consumed));
            const std::size_t got = data.readAt(consumed, std::span(chunk.data(), want));
            if (got == 0)
                break;
            consumed += got;
            stream.next_in = chunk.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = out.size() - stream.avail_out;
        produced += got;
        if (!budget.spend(got + 1)) {
            result = DataCheck::OutOfBudget;
            break;
        }
        crc = crcUpdate(crc, std::span(out.data(), got));
        if (produced > entry.uncompressedSize)
            break;
    }
    if (status == Z_STREAM_END && produced == entry.uncompressedSize && crc == entry.crc32)
        result = DataCheck::Sound;
    inflateEnd(&stream);
    return result;
}
