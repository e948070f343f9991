#pragma once
// Where an entry ends when its own header or data descriptor cannot say, and the values they give
// wrong: a central record that vouches for the entry, or the end of its deflate stream, checked against
// the entry's data. Both walkers use it, each through its own view of the bytes from the entry's data
// on (one file, or the parts of a split set). Reads entry data (entry_data.h); walking thread only.

#include "scan/archive_window.h"
#include "scan/central_directory.h"
#include "scan/entry_data.h"
#include "scan/entry_walker.h"

#include <cstdint>
#include <optional>
#include <span>

// The bytes of an entry from its data's first byte on, as its walker sees them: offsets count from
// there, whatever file or part the bytes lie in.
class EntryBytes {
public:
    virtual ~EntryBytes() = default;
    // The bytes from the data's start to the end of what the walker reads (its file, or its set).
    virtual std::uint64_t available() = 0;
    // Fills `out` from `offset`; zeros past available().
    virtual void read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Whether a record, or the end of what the walker reads, starts at `offset` (recordStartsAt).
    virtual bool recordAt(std::uint64_t offset) = 0;
};

// Whether a record, or the end of the file's `size` bytes, starts at `offset` of the file under
// `window`: a plausible local header, a central header, an end record or a ZIP64 end record. Where an
// entry delimited by other means than its own header must end.
bool recordStartsAt(ArchiveWindow& window, std::uint64_t offset, std::uint64_t size);

// A central record that vouches for the entry (its name at the header, its data within reach) delimits
// it where its header or descriptor cannot, or corrects values they give wrong: accepted when the data
// agrees with the record (a record, or the end, follows where the record's compressed size says, past a
// descriptor if one stands there, and the CRC-32 of the data as a reader unpacks it is the record's).
// `entry` then carries the record's CRC-32, sizes and method for the new central record, and the header
// or descriptor the writers write in place of the damaged ones; the local record is copied as it
// stands. The record's length from the data's start (descriptor included), or empty; a stop of
// `checkpoint` gives empty too (the walker knows).
std::optional<std::uint64_t> delimitByCentralRecord(
    WalkedEntry& entry, const CentralRecordFacts& facts, EntryBytes& bytes, const DataCheckpoint& checkpoint);

// A streamed entry whose data descriptor the end of the file (or set) cuts: the descriptor's signature,
// CRC-32 and compressed size still stand in front of the end, the compressed size is the bytes counted
// from the data's start, and the CRC-32 of the data as a reader unpacks it is the descriptor's (stored
// or deflated, not encrypted). `entry` then carries those values and the uncompressed size of the data,
// and a whole descriptor for the writer to put in place of the cut one, which is left out. The data's
// length (the record's without the cut descriptor), or empty.
std::optional<std::uint64_t> delimitByCutDescriptor(WalkedEntry& entry, EntryBytes& bytes, const DataCheckpoint& checkpoint);

// A streamed deflated entry that neither a descriptor nor a central record delimits ends where its
// deflate stream ends: kept when the stream ends cleanly and its CRC-32 matches one it can be checked
// against (a descriptor there, signed or not, or the header's), or, with none, when a record follows
// right behind it or behind a damaged descriptor. Never when a signed descriptor behind it contradicts
// its CRC-32 and size, or `vouched`, a central record that vouches for the entry, its CRC-32. The
// record's length from the data's start, or empty.
std::optional<std::uint64_t> delimitByDeflateEnd(WalkedEntry& entry, EntryBytes& bytes, const DataCheckpoint& checkpoint,
    const CentralRecordFacts* vouched = nullptr);
