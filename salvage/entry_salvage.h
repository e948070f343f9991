#pragma once
// What is left of one damaged entry: its data read through a ByteSource, given back as pieces of
// uncompressed bytes. In order of preference: the whole entry mended (one flipped bit found through the
// CRC-32, or a flipped bit in the recorded CRC-32 itself), else the readable prefix, then the pieces
// that decode again past each damaged region. The result is deterministic for the same data and budget,
// so the repair can count the pieces and the writer produce them again. It never reports to the user.

#include "salvage/bit_inflater.h"
#include "salvage/byte_source.h"
#include "salvage/crc_syndrome.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

enum class SalvageMethod { Prefix, Resync, TransferUndo, BitFix };

// "prefix", "resync", "transfer-undo", "bit-fix": the words of the CLI's report.
const char* salvageMethodName(SalvageMethod method);

struct DamagedEntry {
    std::uint16_t method = 0;             // 0 stored, 8 deflated; others are not salvaged
    bool encrypted = false;               // flag bit 0
    std::uint32_t crc32 = 0;              // as recorded
    std::uint64_t uncompressedSize = 0;   // as recorded
    std::uint64_t compressedSize = 0;     // as recorded; the source may hold fewer bytes (a cut entry)
    // False for a streamed entry whose header gave no size: compressedSize is then what the source holds
    // for it, and its stream running out of those bytes is a cut.
    bool sizeRecorded = true;
    // Runs of fill bytes in the data that stand where a bad sector was read (findFillRuns).
    std::vector<ByteRange> fillRuns;
    // A flipped bit found in the inflated bytes by an earlier salvage of the same data: flipped back as
    // the bytes are given out, so that a replay gives the mended entry.
    std::optional<SingleBitError> outputFix;
    // A text-mode transfer took bytes out of the data that were not put back, the first of them at or
    // after this offset of the data: what is read from there on is written, but not known (and no
    // flipped bit is looked for); bytes before it are the entry's.
    std::optional<std::uint64_t> shiftedFrom;
};

struct SalvagedPiece {
    SalvageMethod method = SalvageMethod::Prefix;
    std::uint64_t size = 0;                 // uncompressed bytes given back
    std::uint32_t crc32 = 0;                // of those bytes
    std::vector<ByteRange> unknownRanges;   // offsets in the piece: filled with kUnknownFill or doubtful
    bool crcConfirmed = false;              // the bytes are the whole entry and match the recorded CRC-32
};

// Whole blocks of a piece's deflate stream that the save copies as they stand instead of decoding them
// and deflating their bytes again: bits [fromBit, toBit) of the data, both block boundaries, fromBit a
// whole byte, decoding to the piece's bytes [fromOutput, toOutput).
struct BlockRun {
    std::uint64_t fromBit = 0;
    std::uint64_t toBit = 0;
    std::uint64_t fromOutput = 0;
    std::uint64_t toOutput = 0;
    std::uint64_t units = 0;          // the work their decoding cost
    std::uint32_t crcAtEnd = 0;       // CRC-32 of the piece's bytes [0, toOutput)
    std::uint32_t inputCrc = 0;       // CRC-32 of the data's bytes holding the bits (copyBlockBits)
    bool endsStream = false;          // toBit ends the stream's last block
    std::array<std::uint64_t, 2> lastBlock{};  // where the block ending at toBit began (bit, output)
    // The (up to) 32 KiB of the piece before toOutput, and which of them are known: the history the rest
    // of the piece decodes against. Empty when endsStream.
    std::vector<std::uint8_t> window;
    std::vector<std::uint8_t> windowKnown;
};

// What a salvage found by searching and decoding, so that its replay neither searches again nor decodes
// what it can copy, and spends its budget alike (a replay gives the same pieces).
struct SalvageTrace {
    struct Restart {
        bool found = false;
        bool exhausted = false;       // the budget ran out in the search
        std::uint64_t units = 0;      // spent before the accepted start (or in the whole search)
        std::uint64_t bit = 0;
        bool final = false;           // the search decoded the piece to the stream's end
        bool lone = false;            // of fixed-code blocks only: vouched for by nothing
    };
    bool bitFixTried = false;
    bool bitFixMended = false;
    std::uint64_t bitFixUnits = 0;
    std::optional<SingleBitError> bitFix;
    std::vector<Restart> restarts;    // one per search past a damaged region, in order
    std::vector<std::optional<BlockRun>> blockRuns;  // one per piece begun (pieces left out too)

    // Memory the runs' windows hold.
    std::uint64_t heldBytes() const;
    void dropBlockRuns() { blockRuns.clear(); }
};

struct EntrySalvage {
    bool salvageable = true;                // false: method or encryption out of reach
    std::vector<SalvagedPiece> pieces;
    std::optional<SingleBitError> bitFix;   // the bit changed (bit-fix pieces)
    // The deflate stream's last block ended cleanly after this many bytes of the data (a streamed entry's
    // descriptor stands there).
    std::optional<std::uint64_t> streamEndByte;
    std::uint64_t workSpent = 0;
    bool budgetExhausted = false;
    bool dataCut = false;                   // the data ended inside the entry
    SalvageTrace trace;
    // Whether the entry came back whole and exact (one piece, CRC-32 confirmed).
    bool exact() const { return pieces.size() == 1 && pieces[0].crcConfirmed; }
};

// Receives the pieces' bytes in order. A false return stops the salvage (a failed write).
class PieceSink {
public:
    virtual ~PieceSink() = default;
    virtual bool beginPiece(std::size_t index) = 0;
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    virtual bool endPiece(const SalvagedPiece& piece) = 0;
    // Whether the sink takes whole deflate blocks of the data (writeBlocks) in place of their bytes.
    virtual bool takesBlocks() const { return false; }
    // Takes the bits [fromBit, toBit) of `data` (fromBit a whole byte) as deflate blocks of the open
    // piece (copyBlockBits); `inputCrc` gets the CRC-32 of the bytes read. `endsStream`: they end it.
    virtual bool writeBlocks(ByteSource& data, std::uint64_t fromBit, std::uint64_t toBit, bool endsStream,
        std::uint32_t& inputCrc)
    {
        (void)data, (void)fromBit, (void)toBit, (void)endsStream, (void)inputCrc;
        return false;
    }
};

// Reads the bits [fromBit, toBit) of `data` (fromBit a multiple of 8): the whole bytes go to `out` in
// chunks, the last toBit % 8 bits into `lastBits` (low bits first). The result: the CRC-32 of the bytes
// read, or nothing when a read or `out` failed.
std::optional<std::uint32_t> copyBlockBits(ByteSource& data, std::uint64_t fromBit, std::uint64_t toBit,
    const std::function<bool(std::span<const std::uint8_t>)>& out, std::uint8_t& lastBits);

// Block runs shorter than this are decoded again by the save: copying them saves little, and a run keeps
// a 32 KiB window in the plan.
inline constexpr std::uint64_t kMinBlockRunBytes = 1 << 20;

// Bounds, each justified where it is used.
inline constexpr std::uint64_t kBitFixMaxCompressed = 16 * 1024;

// Salvages `entry` from `data` (its compressed bytes from the first one, up to the end of the entry or
// of the file). Spends at most `budgetUnits` (see work_budget.h). `sink` may be null (counting only).
// `learned`: the trace of an earlier salvage of the same data and entry, which the salvage then replays
// (the pieces' unknown ranges then cover only what it decoded itself; the earlier result has them).
EntrySalvage salvageEntry(ByteSource& data, const DamagedEntry& entry, std::uint64_t budgetUnits,
    PieceSink* sink, const SalvageTrace* learned = nullptr);

// Runs of at least kSectorSize zero bytes (or 0xFF) that begin at a multiple of kSectorSize in the file:
// what a reader leaves for a bad sector. `dataOffset` is the data's offset in the file. The result is
// relative to the data. Deflate writes long zero runs for long zero input, but such a run also starting
// at a sector boundary of the file is rare (1 in 512 runs), and then costs bytes, never truth.
// At most kMaxFillRuns runs (1 MiB of ranges), so that a file made of alternating fill and data cannot
// make the list grow without bound: from the run past the cap on, the rest of the data counts as fill
// (its bytes unknown, never wrongly known). The data is read kFillReadBytes at a time.
inline constexpr std::uint64_t kSectorSize = 512;
inline constexpr std::size_t kMaxFillRuns = 65536;
inline constexpr std::size_t kFillReadBytes = 1 << 20;
std::vector<ByteRange> findFillRuns(ByteSource& data, std::uint64_t dataOffset);

// Inflates raw deflate `data` with zlib: true when the stream ends cleanly with exactly `size` bytes whose
// CRC-32 is `crc32`. `firstErrorByte` (when given) is set to where inflating stopped.
bool inflatesTo(std::span<const std::uint8_t> data, std::uint64_t size, std::uint32_t crc32,
    std::uint64_t* firstErrorByte = nullptr, std::vector<std::uint8_t>* output = nullptr);

enum class DataCheck { Sound, Damaged, OutOfBudget };
// Whether `data` holds exactly the entry: stored bytes or a deflate stream that ends with the recorded
// size and CRC-32. Spends one unit per byte read and per byte inflated.
DataCheck checkEntryData(ByteSource& data, const DamagedEntry& entry, WorkBudget& budget);
