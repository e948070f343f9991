/*
 * Computes the CRC-32 and size of entry data through fixed 64 KiB buffers, so memory use does not
 * grow with the entry. inflateStream finds where a raw deflate stream ends within a byte limit;
 * dataCrc32 relies on it for deflated data and sums stored data itself. A checkpoint returning
 * false ends either one without a result to use, and an empty checkpoint is skipped.
 */
#include "scan/entry_data.h"

#include "scan/zip_format.h"

#include <algorithm>
#include <vector>

#include <zlib.h>

namespace {

// Reads and inflates in steps of this many bytes; the checkpoint is called every sixteenth step.
constexpr std::size_t kStep = 64 * 1024;
constexpr unsigned kStepsPerCheckpoint = 16;

} // namespace

InflatedStream inflateStream(
    const ByteReader& read, std::uint64_t offset, std::uint64_t limit, const DataCheckpoint& checkpoint)
{
    InflatedStream result;
    z_stream stream{};
    // Negative window bits: a raw deflate stream, as ZIP stores it (no zlib header or trailer).
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return result;
    std::vector<std::uint8_t> in(kStep);
    std::vector<std::uint8_t> out(kStep);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t taken = 0;
    unsigned steps = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0) {
            if (taken >= limit)
                break;
            // Counted per refill, before the read: the first call comes at the sixteenth refill
            // with taken at 15 * 65536 = 983040.
            if (++steps % kStepsPerCheckpoint == 0 && checkpoint && !checkpoint(taken))
                break;
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, limit - taken));
            read(offset + taken, std::span<std::uint8_t>(in).first(chunk));
            taken += chunk;
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(chunk);
        }
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = out.size() - stream.avail_out;
        // Must run before the next pass, which overwrites the same output buffer.
        crc = crc32(crc, out.data(), static_cast<uInt>(produced));
        result.uncompressedBytes += produced;
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            status = Z_OK;  // needs more input
    }
    // On every other exit ended stays false and uncompressedBytes may hold a partial count.
    if (status == Z_STREAM_END) {
        result.ended = true;
        // The last chunk can reach past the stream: with 65536 bytes taken and 65000 unread, the
        // stream took 536.
        result.compressedBytes = taken - stream.avail_in;
        result.crc32 = static_cast<std::uint32_t>(crc);
    }
    inflateEnd(&stream);
    return result;
}

std::optional<std::uint32_t> dataCrc32(const ByteReader& read, std::uint64_t offset, std::uint64_t length,
    std::uint16_t method, std::uint64_t& uncompressedBytes, const DataCheckpoint& checkpoint)
{
    if (method == kMethodDeflated) {
        InflatedStream stream = inflateStream(read, offset, length, checkpoint);
        // The limit already stops a longer stream; the comparison refuses one that ends early,
        // with bytes left over.
        if (!stream.ended || stream.compressedBytes != length)
            return std::nullopt;
        uncompressedBytes = stream.uncompressedBytes;
        return stream.crc32;
    }
    if (method != kMethodStored)
        return std::nullopt;
    std::vector<std::uint8_t> in(kStep);
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned steps = 0;
    // Zero length skips the loop and yields CRC-32 0, whereas a deflated entry of zero length
    // gives empty.
    for (std::uint64_t done = 0; done < length;) {
        if (++steps % kStepsPerCheckpoint == 0 && checkpoint && !checkpoint(done))
            return std::nullopt;
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, length - done));
        read(offset + done, std::span<std::uint8_t>(in).first(chunk));
        crc = crc32(crc, in.data(), static_cast<uInt>(chunk));
        done += chunk;
    }
    uncompressedBytes = length;
    return static_cast<std::uint32_t>(crc);
}
