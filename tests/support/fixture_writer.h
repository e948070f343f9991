#pragma once
// A small writer of ZIP records for the headers no tool writes: odd name lengths, ZIP64 blocks of any
// shape, data descriptors of either form or missing, look-alike signatures, junk between records.
// Builds the archive in memory; tests write it out and damage it precisely.
//
//   FixtureWriter zip;
//   zip.add({.name = "a.txt", .data = bytesOf("hello")});
//   zip.addJunk(bytesOf("PK\x07\x08 junk"));
//   zip.finish();                       // central directory and end record of what was added
//   writeFileBytes(path, zip.bytes());

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text);
std::uint32_t crc32Of(const Bytes& data);
bool writeFileBytes(const std::string& path, const Bytes& bytes);
Bytes readFileBytes(const std::string& path);

enum class DescriptorForm { None, Short16, Zip64_24 };

struct FixtureEntry {
    std::string name;
    Bytes data;                        // stored as is (method 0 unless `method` says otherwise)
    std::uint16_t method = 0;
    std::uint16_t versionNeeded = 20;
    // Flag bit 3 with a descriptor after the data; the header's CRC-32 and sizes then read 0 unless
    // given below.
    DescriptorForm descriptor = DescriptorForm::None;
    bool streamed = false;             // flag bit 3 set (with or without a descriptor written)
    // Sizes 0xFFFFFFFF in the header and a ZIP64 block holding both sizes.
    bool zip64 = false;
    Bytes extraBefore;                 // extra blocks before the ZIP64 block (or the whole extra field)
    Bytes extraAfter;
    std::optional<std::uint32_t> headerCrc32;          // override of the header's field
    std::optional<std::uint32_t> headerCompressedSize;
    std::optional<std::uint32_t> headerUncompressedSize;
    std::optional<std::uint16_t> nameLengthField;      // a damaged name length
    std::optional<std::uint32_t> descriptorCompressedSize;
    std::uint16_t dosTime = 0x6000;    // 12:00:00
    std::uint16_t dosDate = 0x5A21;    // 2025-01-01
};

class FixtureWriter {
public:
    // Appends the entry's local record; returns its offset.
    std::uint64_t add(const FixtureEntry& entry);
    void addJunk(const Bytes& junk);
    // Appends central records for every entry added and the end record.
    void finish();
    const Bytes& bytes() const { return m_bytes; }

private:
    struct Written {
        FixtureEntry entry;
        std::uint64_t offset;
        std::uint32_t crc;
    };
    Bytes m_bytes;
    std::vector<Written> m_written;
};

// A ZIP64 extra block (ID 1) holding the uncompressed and compressed sizes.
Bytes zip64SizesBlock(std::uint64_t uncompressedSize, std::uint64_t compressedSize);
// Any extra block with the given ID and data.
Bytes extraBlock(std::uint16_t id, const Bytes& data);
