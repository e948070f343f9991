#pragma once
// Reading a file in place through a memory mapping, one slice of it mapped at a time, so a walk through
// a file of any size keeps a few MiB of it resident. For readers that look at bytes where they lie (the
// scans' window) or hand them to the kernel without a copy of their own (the save's writes). Where no
// mapping can be made (Windows, a file system that cannot map, the file layer's test seam set), view()
// gives null and the caller reads the file instead. One thread uses a MappedFile at a time.
//
// A file cut or failing under a mapped slice would raise SIGBUS at the first touch of a page past its
// end. A process-wide handler, installed with the first mapping, maps zeros over the rest of that slice
// instead, so the touch reads zeros (the archive window's rule past the end or after a failed read) and
// intact() tells the reader the bytes were not the file's. A SIGBUS anywhere else goes on to the handler
// that was there before, or to the default action, which ends the process.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

class File;

class MappedFile {
public:
    // Maps nothing: every view() is null.
    MappedFile() = default;
    // Views of the first `size` bytes of `file`, which must stay open while this maps it.
    MappedFile(const File& file, std::uint64_t size);
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Whether the slice mapped now holds the `length` bytes at `offset`: view() would give them without
    // mapping another slice, so views into this one stay valid.
    bool holds(std::uint64_t offset, std::size_t length) const
    {
        return m_slice != nullptr && offset >= m_sliceOffset && offset - m_sliceOffset <= m_sliceLength
            && length <= m_sliceLength - (offset - m_sliceOffset);
    }
    // The `length` bytes at `offset` in place. Maps the slice that holds them when the current one does
    // not, unmapping that one (views into it end). Null when they lie past `size` or do not fit a slice,
    // when no mapping can be made, or once a touch of a slice met a fault: then read the file.
    const std::uint8_t* view(std::uint64_t offset, std::size_t length)
    {
        // Inline for the walks' many views into the slice mapped now (a few per entry).
        if (holds(offset, length) && !m_refused && !metFault())
            return m_slice + (offset - m_sliceOffset);
        return viewElsewhere(offset, length);
    }
    // Asks the processor to fetch the bytes at `offset` into its cache when the slice mapped now holds
    // them, so that a later look at them does not wait for memory; nothing otherwise. A hint: it never
    // faults, not even past a cut.
    void prefetch(std::uint64_t offset) const
    {
#if defined(__GNUC__) || defined(__clang__)
        if (holds(offset, 1))
            __builtin_prefetch(m_slice + (offset - m_sliceOffset));
#else
        (void)offset;
#endif
    }
    // Whether the `length` bytes at `offset`, which the current slice holds, read as the file's bytes:
    // false when a touch of the slice met the file's end or a read error at or before their last byte
    // (they read as zeros from that page on). The bytes of the last page past a cut read as zeros
    // without a fault: a reader that must know compares the file's size after reading.
    bool intact(std::uint64_t offset, std::size_t length) const
    {
        const std::uintptr_t zerosFrom = m_zerosFrom != nullptr ? m_zerosFrom->load(std::memory_order_relaxed) : 0;
        return zerosFrom == 0
            || reinterpret_cast<std::uintptr_t>(m_slice) + static_cast<std::uintptr_t>(offset - m_sliceOffset) + length
            <= zerosFrom;
    }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    bool m_refused = false;  // no mapping can be made, or a fault was met
    // The slice mapped now: file bytes [m_sliceOffset, m_sliceOffset + m_sliceLength) at m_slice.
    std::uint8_t* m_slice = nullptr;
    std::uint64_t m_sliceOffset = 0;
    std::size_t m_sliceLength = 0;
    int m_slot = -1;  // its entry in the SIGBUS handler's table
    // Where the handler notes the first address it mapped zeros from (0: none), for the slice mapped now.
    const std::atomic<std::uintptr_t>* m_zerosFrom = nullptr;

    bool metFault() const { return m_zerosFrom != nullptr && m_zerosFrom->load(std::memory_order_relaxed) != 0; }
    const std::uint8_t* viewElsewhere(std::uint64_t offset, std::size_t length);
    void unmapSlice();
    bool mapSliceFor(std::uint64_t offset, std::size_t length);
};

// Test seam: slices of `sliceBytes` instead of the default (a multiple of the page size; 0 restores it)
// and a hook run after each slice is mapped with the file's descriptor and the slice's range, so that a
// test can cut a file under a live mapping. Set it only while no other thread maps files.
using MappedSliceHook = std::function<void(int fd, std::uint64_t offset, std::size_t length)>;
void setMappedSliceSeam(std::size_t sliceBytes, MappedSliceHook hook);
