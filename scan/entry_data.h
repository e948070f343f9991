#pragma once
// Reading an entry's data, which a scan otherwise never does: only where its header, descriptor and
// central record leave the extent or the values of a damaged entry open, to check a candidate extent
// against a CRC-32 or to find where a deflate stream ends. Reads through the walker's byte reader (one
// file, or the parts of a split set); zlib inflates. Called on the walking thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

struct InflatedStream {
    bool ended = false;                  // the deflate stream ended cleanly within the bytes allowed
    std::uint64_t compressedBytes = 0;   // bytes the stream took, up to and including its last block
    std::uint64_t uncompressedBytes = 0;
    std::uint32_t crc32 = 0;             // of the inflated bytes
};

// Called with the bytes inflated so far about once per megabyte; false stops the inflation (the result
// then has `ended` false).
using DataCheckpoint = std::function<bool(std::uint64_t bytesRead)>;

// Fills `out` with the bytes from `offset` on (zeros where there are none).
using ByteReader = std::function<void(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Inflates the raw deflate stream at `offset`, reading at most `limit` bytes.
InflatedStream inflateStream(
    const ByteReader& read, std::uint64_t offset, std::uint64_t limit, const DataCheckpoint& checkpoint);

// The CRC-32 of an entry's data of `length` bytes at `offset` as a reader computes it: of the bytes
// themselves (method 0) or of what they inflate to (method 8), which must end exactly after `length`
// bytes. `uncompressedBytes` gets the data's uncompressed size. Empty for another method, a broken or
// longer stream, or a stop.
std::optional<std::uint32_t> dataCrc32(const ByteReader& read, std::uint64_t offset, std::uint64_t length,
    std::uint16_t method, std::uint64_t& uncompressedBytes, const DataCheckpoint& checkpoint);
