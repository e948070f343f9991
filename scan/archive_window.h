#pragma once
// The read window of the scans and writers: kWindowSize bytes of the archive from `base`, with the
// refill rule of a forward walk. Looked at in place through a mapping of the file where the whole
// window lies inside it and the walk goes through it (platform/mapped_file.h), read with positioned
// reads otherwise. Every byte it
// yields is the file's real byte (0 past the end of the file, or past the point where a read failed or
// the file was cut under the mapping); read errors are not reported. The window does not own the file.
// One thread uses a window at a time.

#include "platform/mapped_file.h"
#include "scan/zip_format.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class File;

class ArchiveWindow {
public:
    // A window over `file`, which holds `fileSize` bytes. A size other than kWindowSize is for tests that
    // move the window edges.
    ArchiveWindow(File& file, std::uint64_t fileSize, std::size_t windowSize = kWindowSize);

    // base = 0, as for a freshly opened file.
    void fillFromStart();
    // base = position; the next signature is looked for at window offset 0.
    void reload(std::uint64_t position);
    // The refill rule of a forward walk, applied before position is examined: reloads at position when
    // (position - 1) is a multiple of the window size (1, 333334, ...), and whenever position lies
    // outside [base, base + window size).
    void stepTo(std::uint64_t position);

    // The byte at position; reloads there first when it lies outside the window.
    std::uint8_t byteAt(std::uint64_t position);
    // Fills `out` with the file's bytes from position, also past the window's end (read straight from
    // the file then; the window is left as it was).
    void bytesAt(std::uint64_t position, std::span<std::uint8_t> out);
    // The bytes from position that the window holds, at least one, at most to the window's end; position
    // must lie inside the window (after stepTo). The view stays valid until the window changes.
    std::span<const std::uint8_t> bytesFrom(std::uint64_t position);

    std::uint64_t base() const { return m_base; }
    std::size_t windowSize() const { return m_windowSize; }

private:
    File* m_file;
    std::uint64_t m_fileSize;
    std::size_t m_windowSize;
    MappedFile m_mapped;
    // The window's bytes in the mapping; null while they are read into m_buffer.
    const std::uint8_t* m_view = nullptr;
    // Twice the window size once a window is read, so that a window's worth always fits behind m_start.
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_base = 0;
    // Window bytes [0, m_loaded) hold the file's bytes from base (zeros past the end or a failed read):
    // buffer bytes from m_start, or the mapping's, where loading only counts them.
    std::size_t m_start = 0;
    std::size_t m_loaded = 0;
    bool m_readFailed = false;
    bool m_walkingOn = false;  // reloaded by the refill rule rather than a jump
    std::size_t m_firstReadSize = 0;  // the least a read after the last jump loads

    const std::uint8_t* window() const { return m_view != nullptr ? m_view : m_buffer.data() + m_start; }
    bool contains(std::uint64_t position) const;
    void loadUpTo(std::size_t needed);
    void placeAtBase(const std::uint8_t* kept, bool mapped);
};
