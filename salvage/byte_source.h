#pragma once
// The bytes a salvage reads: a random-access view of one byte range (an entry's data in the source file,
// or a buffer in a test). The salvage algorithms read only through it, so they need no file and no
// window rules of their own. Reads past the end give nothing; a failed read gives fewer bytes, which the
// algorithms treat like the end of the data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class File;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes in the range.
    virtual std::uint64_t size() const = 0;
    // Copies up to out.size() bytes from `offset` (relative to the range); returns how many were copied.
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// A range of bytes held in memory; the span must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> m_bytes;
};

// `size` bytes of an open file from `offset`, read with positioned reads; the file must outlive the source.
class FileRangeSource final : public ByteSource {
public:
    FileRangeSource(File& file, std::uint64_t offset, std::uint64_t size)
        : m_file(&file), m_offset(offset), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    File* m_file;
    std::uint64_t m_offset;
    std::uint64_t m_size;
};

// `size` bytes of another source from `offset` (an entry's data inside the whole source).
class SubRangeSource final : public ByteSource {
public:
    SubRangeSource(ByteSource& whole, std::uint64_t offset, std::uint64_t size)
        : m_whole(&whole), m_offset(offset), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    ByteSource* m_whole;
    std::uint64_t m_offset;
    std::uint64_t m_size;
};

// All bytes of the source (for small ranges: bit-fix trials, tests).
std::vector<std::uint8_t> readAll(ByteSource& source);
