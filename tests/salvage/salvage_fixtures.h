#pragma once
// Data and raw deflate streams for the salvage tests, made with zlib at test time.

#include "salvage/entry_salvage.h"

#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Text-like data: words from a small vocabulary chosen by a fixed generator, so that deflate finds
// matches at every distance and the stream has many blocks.
inline Bytes textData(std::size_t size, std::uint32_t seed = 1)
{
    static const char* const kWords[] = {"archive ", "entry ", "header ", "central ", "record ", "data ",
        "deflate ", "stream ", "block ", "salvage ", "repair ", "\n", "the ", "of ", "zip ", "bytes "};
    Bytes data;
    std::uint32_t state = seed;
    while (data.size() < size) {
        state = state * 1103515245u + 12345u;
        const char* word = kWords[(state >> 16) % 16];
        data.insert(data.end(), word, word + std::char_traits<char>::length(word));
        // A number now and then, so that the stream needs many symbols and thus many blocks.
        if ((state >> 12) % 4 == 0) {
            const std::string number = std::to_string((state >> 4) % 1000) + " ";
            data.insert(data.end(), number.begin(), number.end());
        }
    }
    data.resize(size);
    return data;
}

inline Bytes randomData(std::size_t size, std::uint32_t seed = 7)
{
    Bytes data(size);
    std::uint32_t state = seed;
    for (auto& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return data;
}

// Raw deflate as ZIP stores it; `strategy` Z_FIXED gives fixed-code blocks.
inline Bytes deflateRaw(const Bytes& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline std::uint32_t crcOf(std::span<const std::uint8_t> data)
{
    return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Collects the pieces' bytes.
class CollectingSink final : public PieceSink {
public:
    std::vector<Bytes> pieces;
    bool beginPiece(std::size_t) override
    {
        pieces.emplace_back();
        return true;
    }
    bool write(std::span<const std::uint8_t> bytes) override
    {
        pieces.back().insert(pieces.back().end(), bytes.begin(), bytes.end());
        return true;
    }
    bool endPiece(const SalvagedPiece& piece) override
    {
        // Told as empty: left out (an empty entry mended stays).
        if (piece.size == 0 && !piece.crcConfirmed)
            pieces.pop_back();
        return true;
    }
};

inline DamagedEntry deflatedEntry(const Bytes& original, const Bytes& compressed)
{
    DamagedEntry entry;
    entry.method = 8;
    entry.crc32 = crcOf(original);
    entry.uncompressedSize = original.size();
    entry.compressedSize = compressed.size();
    return entry;
}

// A generous budget for tests that are not about the bound.
inline constexpr std::uint64_t kTestBudget = std::uint64_t{1} << 32;
