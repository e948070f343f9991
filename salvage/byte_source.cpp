/*
 * Clamps each read to a byte range, then copies from memory or forwards it at a shifted offset, so
 * ranges can nest.
 */
#include "salvage/byte_source.h"

#include "platform/file.h"

#include <algorithm>
#include <cstring>

std::size_t MemorySource::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    // An empty request may come with no buffer at all, which memcpy must not be given.
    if (offset >= m_bytes.size() || out.empty())
        return 0;
    // The check above keeps the subtraction from wrapping; 10 bytes, offset 8 and room for 4 give
    // 2.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_bytes.size() - offset));
    std::memcpy(out.data(), m_bytes.data() + offset, count);
    return count;
}

std::size_t FileRangeSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    if (offset >= m_size)
        return 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
    return m_file->readAt(m_offset + offset, out.data(), count);
}

std::size_t SubRangeSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    if (offset >= m_size)
        return 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
    // Without the shortened span the read could run on into bytes of the whole that lie behind
    // this range.
    return m_whole->readAt(m_offset + offset, out.first(count));
}

std::vector<std::uint8_t> readAll(ByteSource& source)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source.size()));
    // Cuts off the zeros that a short read leaves at the end.
    bytes.resize(source.readAt(0, bytes));
    return bytes;
}
