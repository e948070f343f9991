/*
 * Checks how the parts of a split archive are joined into one range, with zero bytes standing
 * where a part is short or missing. Each table row is written to a temporary folder, found again
 * by SplitEntryWalker and read through SplitSetSource. The joined bytes and fill runs are compared
 * first, then the mapping between parts and offsets in both directions.
 */
#include "salvage/split_set_source.h"

#include "scan/split_scan.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Part {
    std::string name;
    std::string bytes;
};

struct LayoutCase {
    const char* name;
    std::vector<Part> parts;
    std::string joined;                 // '.' stands for fill
    std::vector<ByteRange> fillRuns;    // over the whole range
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& row) { return out << row.name; }

// An end record as the last part of a split set holds it: signature, then the number of its disk.
std::string endRecordOnDisk(unsigned disk)
{
    std::string record = "PK\x05\x06";
    // Only the low byte is written; the high byte is one of the zeros below, so disks up to 255
    // fit.
    record += static_cast<char>(disk);
    record += std::string(17, '\0');
    return record;
}

// Disk numbers count from 0: an end record on disk 3 has three parts before it. With two parts of
// 22 bytes present, the missing third is fill from 44 on, 22 long.
const LayoutCase kCases[] = {
    {"whole set: the parts one after the other",
        {{"s.z01", std::string(8, 'a')}, {"s.z02", std::string(8, 'b')}, {"s.zip", "zz"}},
        "aaaaaaaabbbbbbbbzz", {}},
    {"middle part cut short: the rest of its size is fill",
        {{"s.z01", std::string(8, 'a')}, {"s.z02", "bbb"}, {"s.z03", std::string(8, 'c')}, {"s.zip", "z"}},
        "aaaaaaaabbb.....ccccccccz", {{11, 5}}},
    {"two parts missing from the numbering: two parts of fill",
        {{"s.z01", std::string(4, 'a')}, {"s.z04", std::string(4, 'd')}, {"s.z05", std::string(4, 'e')}, {"s.zip", "z"}},
        "aaaa........ddddeeeez", {{4, 8}}},
    {"part before the last missing: the end record's disk number tells",
        {{"s.z01", std::string(22, 'a')}, {"s.z02", std::string(22, 'b')}, {"s.zip", endRecordOnDisk(3)}},
        std::string(22, 'a') + std::string(22, 'b') + std::string(22, '.') + endRecordOnDisk(3), {{44, 22}}},
    {"parts of different sizes (spanned disks): no part counts as short",
        {{"s.z01", std::string(6, 'a')}, {"s.z02", "bbb"}, {"s.z03", "cccc"}, {"s.zip", "z"}},
        "aaaaaabbbccccz", {}},
};

class SplitSetLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(SplitSetLayout, JoinsThePartsWithFillWhereBytesAreLost)
{
    const LayoutCase& row = GetParam();
    TempFolder work;
    for (const Part& part : row.parts)
        std::ofstream(work.file(part.name), std::ios::binary) << part.bytes;
    SplitEntryWalker walker(work.path(), false, [](std::uint64_t) { return true; });
    SplitSetSource joined(walker);

    std::string expected = row.joined;
    // No part may hold a '.' of its own, since it would become a zero here too.
    for (char& c : expected)
        c = c == '.' ? '\0' : c;
    ASSERT_EQ(joined.size(), expected.size());
    // Start from 'x', so that fill which readAt leaves unwritten does not pass for zeros.
    std::string bytes(expected.size(), 'x');
    ASSERT_EQ(joined.readAt(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())), bytes.size());
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(joined.fillRunsIn(0, joined.size()), row.fillRuns);
    // Every part's first byte is where the joined range has it, and maps back to the part.
    for (std::size_t index = 0; index < walker.parts().size(); ++index) {
        // The index counts the parts found, not the numbers in their names: with .z02 and .z03
        // missing, index 1 is s.z04 at 4 + 8 = 12. Rows must list non-empty parts in the walker's
        // order.
        const std::uint64_t at = joined.offsetOf(index, 0);
        ASSERT_LT(at, expected.size());
        EXPECT_EQ(expected[at], row.parts[index].bytes[0]) << row.parts[index].name;
        ASSERT_TRUE(joined.partAt(at).has_value());
        EXPECT_EQ(joined.partAt(at)->first, index);
    }
    const std::uint64_t beforeFill = row.fillRuns.empty() ? joined.size() : row.fillRuns[0].offset;
    EXPECT_EQ(joined.dataBeforeFill(0, joined.size()), beforeFill);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitSetLayout, testing::ValuesIn(kCases));

} // namespace
