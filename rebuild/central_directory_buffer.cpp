/*
 * Splits one growing byte sequence between memory blocks and a temporary file, and hands ranges of
 * it back by offset. append() fills memory to its bound before the file gets a byte, so the file's
 * offset 0 is the sequence's offset m_memoryUsed, which read() relies on. File writes are
 * buffered, so flush() must come between the last append() and a read() that reaches the file.
 */
#include "rebuild/central_directory_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

CentralDirectoryBuffer::CentralDirectoryBuffer(File& spill, std::uint64_t inMemory) : m_spill(spill), m_inMemory(inMemory)
{
}

bool CentralDirectoryBuffer::append(std::span<const std::uint8_t> bytes)
{
    if (m_error != 0)
        return false;
    while (!bytes.empty() && m_memoryUsed < m_inMemory) {
        const std::size_t inBlock = static_cast<std::size_t>(m_memoryUsed % kWindowSize);
        // Zero means no block yet or a full last one. Each block is its own allocation, so growing
        // the vector leaves views returned by read() valid.
        if (inBlock == 0)
            m_blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kWindowSize));
        const std::size_t part = static_cast<std::size_t>(
            std::min<std::uint64_t>({bytes.size(), kWindowSize - inBlock, m_inMemory - m_memoryUsed}));
        std::memcpy(m_blocks.back().get() + inBlock, bytes.data(), part);
        m_memoryUsed += part;
        m_size += part;
        bytes = bytes.subspan(part);
    }
    if (bytes.empty())
        return true;
    // Created by the first byte past the bound; spilled() reports just this.
    if (!m_spillOutput)
        m_spillOutput.emplace(m_spill, kWindowSize);
    if (!m_spillOutput->write(bytes)) {
        m_error = m_spillOutput->error();
        return false;
    }
    m_size += bytes.size();
    return true;
}

bool CentralDirectoryBuffer::flush()
{
    if (m_error != 0)
        return false;
    if (m_spillOutput && !m_spillOutput->flush()) {
        m_error = m_spillOutput->error();
        return false;
    }
    return true;
}

std::span<const std::uint8_t> CentralDirectoryBuffer::read(std::uint64_t offset, std::size_t length,
    std::vector<std::uint8_t>& scratch)
{
    const std::uint64_t inBlock = offset % kWindowSize;
    if (offset + length <= m_memoryUsed && inBlock + length <= kWindowSize)
        return {m_blocks[static_cast<std::size_t>(offset / kWindowSize)].get() + inBlock, length};
    scratch.resize(length);
    std::size_t done = 0;
    while (done < length && offset + done < m_memoryUsed) {
        const std::uint64_t at = offset + done;
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(
            {length - done, kWindowSize - at % kWindowSize, m_memoryUsed - at}));
        std::memcpy(scratch.data() + done, m_blocks[static_cast<std::size_t>(at / kWindowSize)].get() + at % kWindowSize,
            part);
        done += part;
    }
    if (done < length) {
        const std::size_t rest = length - done;
        // With 100 bytes in memory, 30 bytes from offset 90 take 10 from the blocks, then 20 from
        // file offset 90 + 10 - 100 = 0.
        if (m_spill.readAt(offset + done - m_memoryUsed, scratch.data() + done, rest) != rest) {
            // A short read without an error: the temporary file lost bytes under us.
            m_error = m_spill.error() != 0 ? m_spill.error() : EIO;
            return {};
        }
    }
    return scratch;
}
