#pragma once
// The parts of a split set joined into one range of bytes, in the order the part walk visits them, so
// that an entry whose data runs on through several parts is salvaged like one in a single file. A part
// missing from the numbering, and a part before the last that is shorter than the set's parts, stand in
// the range as fill of the length they should have: the data behind them keeps its place, and the
// salvage knows the fill for lost bytes. The salvage stage and the split writer build it alike.

#include "salvage/bit_inflater.h"
#include "salvage/byte_source.h"

#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SplitEntryWalker;

class SplitSetSource final : public ByteSource {
public:
    // The parts the walker lists, each opened once to learn its size (a part that cannot be opened
    // counts as empty, so its bytes are fill). Parts are read one at a time, opened as needed.
    explicit SplitSetSource(SplitEntryWalker& walker);

    std::uint64_t size() const override { return m_size; }
    // Fill reads as zeros. A part that shrank since reads short, which ends the salvage's data there.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

    // The offset in the joined range of `offsetInPart` in the walker's part `partIndex`.
    std::uint64_t offsetOf(std::size_t partIndex, std::uint64_t offsetInPart) const;
    // The fill this source puts where parts are missing or short between two offsets of the range, and the
    // runs of a bad sector's fill inside the parts (findFillRuns, sectors counted from each part's start),
    // as ranges relative to `offset`.
    std::vector<ByteRange> fillRunsIn(std::uint64_t offset, std::uint64_t size);
    const std::string& partPath(std::size_t partIndex) const { return m_paths[partIndex]; }
    // How many bytes from `offset` (at most `size`) come before the first stretch of fill.
    std::uint64_t dataBeforeFill(std::uint64_t offset, std::uint64_t size) const;
    // The walker's part index and the offset in it that `offset` of the range falls on; empty in fill.
    std::optional<std::pair<std::size_t, std::uint64_t>> partAt(std::uint64_t offset) const;

private:
    struct Segment {
        std::size_t part = 0;      // the walker's index; fill segments have the part they stand before or after
        bool fill = false;
        std::uint64_t begin = 0;   // in the joined range
        std::uint64_t size = 0;
    };
    std::vector<std::string> m_paths;
    std::vector<std::uint64_t> m_partBegin;  // per walker part, its first byte in the joined range
    std::vector<Segment> m_segments;
    std::uint64_t m_size = 0;
    std::size_t m_openPart = static_cast<std::size_t>(-1);
    File m_file;

    const Segment* segmentAt(std::uint64_t offset) const;
};
