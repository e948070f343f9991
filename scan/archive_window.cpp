#include "scan/archive_window.h"

#include "platform/file.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// The window fills lazily: a first read of 64 KiB after a jump to bytes not loaded yet, doubled on every
// extension up to the window size; a walk across a window edge reads the next window whole. A jump to a
// position the window already holds keeps those bytes: the window's start moves inside the buffer instead
// of reading again, so a scan that jumps from one small entry to the next reads each 64 KiB of the file
// about once instead of 333333 bytes (or one read) per entry. 64 KiB costs about as much to read as 512
// bytes (the system call dominates) and holds a dozen typical small entries. What a scan sees is the same
// as with eager reads: every byte yielded is the file's byte.
constexpr std::size_t kFirstReadSize = 64 * 1024;
// After a jump over at least kFirstReadSize bytes never loaded (the data of a large entry), the next
// record is most likely large too: a first read of a page or two holds its header, and reading 64 KiB
// there would copy about 600 times the bytes the walk looks at (a GiB of 500 KiB entries: 128 MiB
// read per walk for 200 KiB of headers). A walk that needs more grows the window as above.
constexpr std::size_t kFirstReadAfterFarJump = 4 * 1024;

} // namespace

ArchiveWindow::ArchiveWindow(File& file, std::uint64_t fileSize, std::size_t windowSize)
    : m_file(&file), m_fileSize(fileSize), m_windowSize(windowSize), m_mapped(file, fileSize),
      m_firstReadSize(kFirstReadSize)
{
    assert(windowSize >= 1 && "a window holds at least one byte");
}

void ArchiveWindow::fillFromStart()
{
    reload(0);
}

void ArchiveWindow::reload(std::uint64_t position)
{
    // Bytes a failed read or a fault under the mapping turned into zeros are read again.
    const bool keep = position >= m_base && position - m_base < m_loaded && !m_readFailed
        && (m_view == nullptr || m_mapped.intact(m_base, m_loaded));
    const std::uint8_t* kept = nullptr;
    bool mapped = m_view != nullptr;
    if (keep) {
        // Keep what is loaded from position on; compact once the start has moved past half the buffer,
        // so that a whole window always fits behind the start.
        std::size_t delta = static_cast<std::size_t>(position - m_base);
        m_loaded -= delta;
        if (m_view != nullptr) {
            kept = m_view + delta;
        } else {
            m_start += delta;
            if (m_start > m_windowSize) {
                std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_loaded);
                m_start = 0;
            }
        }
    } else {
        const bool far = position >= m_base && position - m_base >= m_loaded + kFirstReadSize;
        m_firstReadSize = far ? kFirstReadAfterFarJump : kFirstReadSize;
        // A walk that jumps far ahead (from large entry to large entry) looks at a page or two at each
        // stop: a read of them costs less than mapping their pages, which the system does 16 at a time.
        mapped = !far;
        m_start = 0;
        m_loaded = 0;
        m_readFailed = false;
    }
    m_base = position;
    m_walkingOn = false;
    placeAtBase(kept, mapped);
}

// In place when `mapped` (the walk looks at most of the window's bytes), the whole window lies inside
// the file and its slice can be mapped: the walk then copies nothing, and loading only counts bytes (so
// the window yields the same pieces either way). In the buffer otherwise (a far jump, the file's last
// window, a file smaller than a window, no mapping), which then takes the bytes `kept` from the mapping.
void ArchiveWindow::placeAtBase(const std::uint8_t* kept, bool mapped)
{
    m_view = nullptr;
    if (mapped && m_fileSize >= m_windowSize && m_base <= m_fileSize - m_windowSize) {
        // A slice mapped in place of the one `kept` points into has the same bytes.
        m_view = m_mapped.view(m_base, m_windowSize);
        if (m_view != nullptr)
            return;
    }
    if (kept != nullptr) {
        // The slice `kept` points into is still mapped: view() unmaps one only for the next.
        m_buffer.resize(2 * m_windowSize);
        std::memcpy(m_buffer.data(), kept, m_loaded);
        m_start = 0;
    }
}

void ArchiveWindow::stepTo(std::uint64_t position)
{
    if ((position != 0 && (position - 1) % m_windowSize == 0) || !contains(position)) {
        reload(position);
        // A walk that reaches the window's edge goes on through the next window: read it whole.
        m_walkingOn = true;
    }
}

bool ArchiveWindow::contains(std::uint64_t position) const
{
    return position >= m_base && position - m_base < m_windowSize;
}

void ArchiveWindow::loadUpTo(std::size_t needed)
{
    assert(needed <= m_windowSize && "a window never loads past its size");
    if (needed <= m_loaded)
        return;
    std::size_t target = std::max({needed, m_walkingOn ? m_windowSize : m_firstReadSize, m_loaded * 2});
    target = std::min(target, m_windowSize);
    if (m_view != nullptr) {
        m_loaded = target;
        return;
    }
    m_buffer.resize(2 * m_windowSize);
    std::uint8_t* into = m_buffer.data() + m_start + m_loaded;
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
    return window()[offset];
}

void ArchiveWindow::bytesAt(std::uint64_t position, std::span<std::uint8_t> out)
{
    if (out.empty())
        return;
    if (contains(position) && m_windowSize - (position - m_base) >= out.size()) {
        std::size_t offset = static_cast<std::size_t>(position - m_base);
        loadUpTo(offset + out.size());
        std::memcpy(out.data(), window() + offset, out.size());
        return;
    }
    // Beyond the window: straight from the file, through the mapping where the slice mapped now holds
    // the bytes, with the window's zero rule past the end.
    if (position <= m_fileSize && out.size() <= m_fileSize - position && m_mapped.holds(position, out.size())) {
        if (const std::uint8_t* bytes = m_mapped.view(position, out.size())) {
            std::memcpy(out.data(), bytes, out.size());
            return;
        }
    }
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
    return std::span<const std::uint8_t>(window() + offset, m_loaded - offset);
}

