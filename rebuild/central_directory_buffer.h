#pragma once
// The central records of one save, in the order they are added, until the writer appends them after
// the last local record. The first bytes are kept in memory, in blocks of a window each; past a bound
// the rest goes to the temporary file, so that an archive of millions of entries keeps its memory flat
// and a small one never writes, reads back and deletes a file of them. Save worker only.

#include "platform/file.h"
#include "rebuild/output_files.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class CentralDirectoryBuffer {
public:
    // `spill` (the writer's temporary file, empty and open) takes every byte past the first
    // `inMemory`; it is written only once memory holds that many.
    CentralDirectoryBuffer(File& spill, std::uint64_t inMemory);

    // False when a write to the temporary file failed (error() tells why); everything fails after it.
    bool append(std::span<const std::uint8_t> bytes);
    // Puts the bytes still buffered for the temporary file into it; before read().
    bool flush();
    std::uint64_t size() const { return m_size; }
    bool spilled() const { return m_spillOutput.has_value(); }

    // `length` bytes from `offset` (within size(), after flush()): a view of the memory blocks when they
    // hold them in one piece, else read into `scratch` and a view of it. Empty after a read that gave
    // fewer bytes (the temporary file lost some, or an error: error() then).
    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& scratch);
    int error() const { return m_error; }

private:
    File& m_spill;
    std::uint64_t m_inMemory;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_blocks;  // kWindowSize bytes each, the last in part
    std::uint64_t m_memoryUsed = 0;
    std::optional<BufferedOutput> m_spillOutput;
    std::uint64_t m_size = 0;
    int m_error = 0;
};
