/*
 * Assembles a ZIP archive in one growing buffer. add() writes a local header, the data and perhaps
 * a descriptor, and notes the entry with its offset and CRC-32; finish() walks those notes to
 * write the central directory and the end record. An entry's overrides change only the local
 * record, so the central directory keeps the true CRC-32 and sizes. finish() therefore comes after
 * the last add(), and junk added in between shifts the offsets of what follows it.
 */
#include "tests/support/fixture_writer.h"

#include <array>
#include <fstream>
#include <iterator>

namespace {

// Low byte first, and bits above 16 are dropped. The wider writers build on this one, so
// 0x04034B50 comes out as 50 4B 03 04.
void put16(Bytes& out, std::uint64_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint64_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

void put64(Bytes& out, std::uint64_t value)
{
    put32(out, value & 0xFFFFFFFF);
    put32(out, value >> 32);
}

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

} // namespace

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// The reflected, table-driven CRC-32 that ZIP uses: the text "123456789" gives 0xCBF43926, and
// empty data gives 0 because the start value and the final XOR cancel out.
std::uint32_t crc32Of(const Bytes& data)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFU;
    for (std::uint8_t byte : data)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFU;
}

bool writeFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take raw bytes without skipping white space. A file that cannot be
    // opened gives an empty vector, just as an empty file does.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes zip64SizesBlock(std::uint64_t uncompressedSize, std::uint64_t compressedSize)
{
    Bytes block;
    put16(block, 1);
    put16(block, 16);
    put64(block, uncompressedSize);
    put64(block, compressedSize);
    return block;
}

Bytes extraBlock(std::uint16_t id, const Bytes& data)
{
    Bytes block;
    put16(block, id);
    put16(block, data.size());
    append(block, data);
    return block;
}

std::uint64_t FixtureWriter::add(const FixtureEntry& entry)
{
    std::uint64_t offset = m_bytes.size();
    std::uint32_t crc = crc32Of(entry.data);
    // A descriptor implies flag bit 3, while `streamed` alone sets the bit and writes no
    // descriptor. finish() repeats this test so that both records carry the same flags.
    bool streamed = entry.streamed || entry.descriptor != DescriptorForm::None;
    Bytes extra = entry.extraBefore;
    if (entry.zip64)
        append(extra, zip64SizesBlock(streamed ? 0 : entry.data.size(), streamed ? 0 : entry.data.size()));
    append(extra, entry.extraAfter);

    std::uint32_t headerCrc = streamed ? 0 : crc;
    std::uint32_t headerSize = streamed ? 0 : static_cast<std::uint32_t>(entry.data.size());
    // Set last so that the marker stands for a streamed entry too, whose ZIP64 block then holds
    // zeros.
    if (entry.zip64)
        headerSize = 0xFFFFFFFF;
    put32(m_bytes, 0x04034B50);
    put16(m_bytes, entry.versionNeeded);
    put16(m_bytes, streamed ? 0x0008 : 0);
    put16(m_bytes, entry.method);
    put16(m_bytes, entry.dosTime);
    put16(m_bytes, entry.dosDate);
    // An override replaces only the field, not the bytes it describes: with a name length field of
    // 9, "a.txt" is still followed by no more than its five name bytes.
    put32(m_bytes, entry.headerCrc32.value_or(headerCrc));
    put32(m_bytes, entry.headerCompressedSize.value_or(headerSize));
    put32(m_bytes, entry.headerUncompressedSize.value_or(headerSize));
    put16(m_bytes, entry.nameLengthField.value_or(static_cast<std::uint16_t>(entry.name.size())));
    put16(m_bytes, extra.size());
    append(m_bytes, bytesOf(entry.name));
    append(m_bytes, extra);
    append(m_bytes, entry.data);
    if (entry.descriptor != DescriptorForm::None) {
        // Short16 takes 4 + 4 + 4 + 4 = 16 bytes, Zip64_24 takes 4 + 4 + 8 + 8 = 24. The
        // compressed size comes first in both.
        std::uint64_t compressed = entry.descriptorCompressedSize.value_or(entry.data.size());
        put32(m_bytes, 0x08074B50);
        put32(m_bytes, crc);
        if (entry.descriptor == DescriptorForm::Zip64_24) {
            put64(m_bytes, compressed);
            put64(m_bytes, entry.data.size());
        } else {
            put32(m_bytes, compressed);
            put32(m_bytes, entry.data.size());
        }
    }
    m_written.push_back({entry, offset, crc});
    return offset;
}

void FixtureWriter::addJunk(const Bytes& junk)
{
    append(m_bytes, junk);
}

void FixtureWriter::finish()
{
    std::uint64_t centralOffset = m_bytes.size();
    for (const Written& written : m_written) {
        const FixtureEntry& entry = written.entry;
        bool streamed = entry.streamed || entry.descriptor != DescriptorForm::None;
        put32(m_bytes, 0x02014B50);
        put16(m_bytes, 0x0314);
        put16(m_bytes, entry.versionNeeded);
        put16(m_bytes, streamed ? 0x0008 : 0);
        put16(m_bytes, entry.method);
        put16(m_bytes, entry.dosTime);
        put16(m_bytes, entry.dosDate);
        put32(m_bytes, written.crc);
        put32(m_bytes, entry.data.size());
        put32(m_bytes, entry.data.size());
        put16(m_bytes, entry.name.size());
        put16(m_bytes, 0);
        put16(m_bytes, 0);
        put16(m_bytes, 0);
        put16(m_bytes, 0);
        put32(m_bytes, 0);
        put32(m_bytes, written.offset);
        append(m_bytes, bytesOf(entry.name));
    }
    // Measured before the end record is appended, so it covers the central records alone.
    std::uint64_t centralSize = m_bytes.size() - centralOffset;
    put32(m_bytes, 0x06054B50);
    put16(m_bytes, 0);
    put16(m_bytes, 0);
    put16(m_bytes, m_written.size());
    put16(m_bytes, m_written.size());
    put32(m_bytes, centralSize);
    put32(m_bytes, centralOffset);
    put16(m_bytes, 0);
}
