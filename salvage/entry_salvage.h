#pragma once
// What is left of one damaged entry: its data read through a ByteSource, given back as pieces of
// uncompressed bytes. In order of preference: the whole entry mended (one flipped bit found through the
// CRC-32, or a flipped bit in the recorded CRC-32 itself), else the readable prefix, then the pieces
// that decode again past each damaged region. The result is deterministic for the same data and budget,
// so the repair can count the pieces and the writer produce them again. It never reports to the user.

#include "salvage/bit_inflater.h"
#include "salvage/byte_source.h"
#include "salvage/crc_syndrome.h"

#include <cstdint>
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

struct EntrySalvage {
    bool salvageable = true;                // false: method or encryption out of reach
    std::vector<SalvagedPiece> pieces;
    std::optional<SingleBitError> bitFix;   // the bit changed (bit-fix pieces)
    // The deflate stream's last block ended cleanly after this many bytes of the data (a streamed entry's
    // descriptor stands there).
    std::optional<std::uint64_t> streamEndByte;
    std::uint64_t workSpent = 0;
    bool budgetExhausted = false;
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
};

// Bounds, each justified where it is used.
inline constexpr std::uint64_t kBitFixMaxCompressed = 16 * 1024;

// Salvages `entry` from `data` (its compressed bytes from the first one, up to the end of the entry or
// of the file). Spends at most `budgetUnits` (see work_budget.h). `sink` may be null (counting only).
EntrySalvage salvageEntry(ByteSource& data, const DamagedEntry& entry, std::uint64_t budgetUnits,
    PieceSink* sink);

// Runs of at least kSectorSize zero bytes (or 0xFF) that begin at a multiple of kSectorSize in the file:
// what a reader leaves for a bad sector. `dataOffset` is the data's offset in the file. The result is
// relative to the data. Deflate writes long zero runs for long zero input, but such a run also starting
// at a sector boundary of the file is rare (1 in 512 runs), and then costs bytes, never truth.
inline constexpr std::uint64_t kSectorSize = 512;
std::vector<ByteRange> findFillRuns(ByteSource& data, std::uint64_t dataOffset);

// Inflates raw deflate `data` with zlib: true when the stream ends cleanly with exactly `size` bytes whose
// CRC-32 is `crc32`. `firstErrorByte` (when given) is set to where inflating stopped.
bool inflatesTo(std::span<const std::uint8_t> data, std::uint64_t size, std::uint32_t crc32,
    std::uint64_t* firstErrorByte = nullptr, std::vector<std::uint8_t>* output = nullptr);

enum class DataCheck { Sound, Damaged, OutOfBudget };
// Whether `data` holds exactly the entry: stored bytes or a deflate stream that ends with the recorded
// size and CRC-32. Spends one unit per byte read and per byte inflated.
DataCheck checkEntryData(ByteSource& data, const DamagedEntry& entry, WorkBudget& budget);
