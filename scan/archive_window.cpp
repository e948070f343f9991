#include "scan/archive_window.h"

#include "platform/file.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// The window fills lazily: a first read of 512 bytes after each jump (a local header with its name and a
// common extra field fits), doubled on every extension up to the window size. A scan that jumps from one
// small entry to the next reads a few hundred bytes per header instead of 333333, while a walk through
// damaged bytes reaches full-size reads after ten extensions, and a walk across a window edge reads the
// next window whole. What a scan sees is the same: every byte yielded is the file's byte.
constexpr std::size_t kFirstReadSize = 512;

} // namespace

ArchiveWindow::ArchiveWindow(File& file, std::uint64_t fileSize, std::size_t windowSize)
    : m_file(&file), m_fileSize(fileSize), m_buffer(windowSize)
{
    assert(windowSize >= 1 && "a window holds at least one byte");
}

void ArchiveWindow::fillFromStart()
{
    reload(0);
}

void ArchiveWindow::reload(std::uint64_t position)
{
    m_base = position;
    m_loaded = 0;
    m_readFailed = false;
    m_walkingOn = false;
}

void ArchiveWindow::stepTo(std::uint64_t position)
{
    if ((position != 0 && (position - 1) % m_buffer.size() == 0) || !contains(position)) {
        reload(position);
        // A walk that reaches the window's edge goes on through the next window: read it whole.
        m_walkingOn = true;
    }
}

bool ArchiveWindow::contains(std::uint64_t position) const
{
    return position >= m_base && position - m_base < m_buffer.size();
}

void ArchiveWindow::loadUpTo(std::size_t needed)
{
    assert(needed <= m_buffer.size() && "a window never loads past its buffer");
    if (needed <= m_loaded)
        return;
    std::size_t target = std::max({needed, m_walkingOn ? m_buffer.size() : kFirstReadSize, m_loaded * 2});
    target = std::min(target, m_buffer.size());
    std::uint8_t* into = m_buffer.data() + m_loaded;
    std::size_t wanted = target - m_loaded;
    std::uint64_t from = m_base + m_loaded;
    std::size_t got = 0;
    if (!m_readFailed && from < m_fileSize) {
        std::size_t inFile = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, m_fileSize - from));
        got = m_file->readAt(from, into, inFile);
        if (got < inFile)
            m_readFailed = true;  // the rest of this window reads as zero
    }
    std::memset(into + got, 0, wanted - got);
    m_loaded = target;
}

std::uint8_t ArchiveWindow::byteAt(std::uint64_t position)
{
    if (!contains(position))
        reload(position);
    std::size_t offset = static_cast<std::size_t>(position - m_base);
    loadUpTo(offset + 1);
    return m_buffer[offset];
}

void ArchiveWindow::bytesAt(std::uint64_t position, std::span<std::uint8_t> out)
{
    if (out.empty())
        return;
    if (contains(position) && m_buffer.size() - (position - m_base) >= out.size()) {
        std::size_t offset = static_cast<std::size_t>(position - m_base);
        loadUpTo(offset + out.size());
        std::memcpy(out.data(), m_buffer.data() + offset, out.size());
        return;
    }
    // Beyond the window: read straight from the file, with the window's zero rule past the end.
    std::size_t got = 0;
    if (position < m_fileSize) {
        std::size_t inFile = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_fileSize - position));
        got = m_file->readAt(position, out.data(), inFile);
    }
    std::memset(out.data() + got, 0, out.size() - got);
}

std::span<const std::uint8_t> ArchiveWindow::bytesFrom(std::uint64_t position)
{
    if (!contains(position))
        reload(position);
    std::size_t offset = static_cast<std::size_t>(position - m_base);
    if (offset >= m_loaded)
        loadUpTo(offset + 1);
    return std::span<const std::uint8_t>(m_buffer.data() + offset, m_loaded - offset);
}

void ArchiveWindow::copyFrom(const ArchiveWindow& other)
{
    assert(other.m_buffer.size() == m_buffer.size() && "windows of one scan share their size");
    if (this == &other)
        return;
    m_file = other.m_file;
    m_fileSize = other.m_fileSize;
    m_base = other.m_base;
    m_loaded = other.m_loaded;
    m_readFailed = other.m_readFailed;
    m_walkingOn = other.m_walkingOn;
    std::memcpy(m_buffer.data(), other.m_buffer.data(), m_loaded);
}
