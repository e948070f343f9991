/*
 * Checks the order in which the parts of a split archive are visited and how each visit is
 * flagged. The table cases write real files into a temporary folder, walk it to the end and
 * compare the whole list of visits with the expected one. They cover both naming families, upper
 * and lower case, missing parts and files that are not parts; a generated set goes past 100 parts,
 * where name order and numeric order differ. The last two tests use PartWalk directly, for the
 * listed name and for a folder that cannot be listed.
 */
#include "scan/part_walk.h"

#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>

namespace {

// Holds the bare file name, so expected rows need not know the temporary folder's path. The
// defaulted comparison lets whole vectors of visits be compared at once.
struct Visit {
    std::string name;
    bool continuesPrevious;
    bool isLast;
    bool operator==(const Visit&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Visit& visit)
{
    return out << visit.name << (visit.continuesPrevious ? " cont" : " new") << (visit.isLast ? " last" : "");
}

std::vector<Visit> walkAll(const std::string& folder, bool zx)
{
    std::vector<Visit> visits;
    PartWalk walk = walkParts(folder, zx);
    while (auto visit = walk.next()) {
        std::string name = std::filesystem::path(visit->path).filename().string();
        visits.push_back({name, visit->continuesPrevious, visit->isLast});
        // Makes a walk that never ends fail the comparison and not hang the test; the largest set
        // here has 124 files.
        if (visits.size() > 10000)
            break;
    }
    return visits;
}

struct WalkCase {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool zx;
    std::vector<Visit> expected;
};

std::ostream& operator<<(std::ostream& out, const WalkCase& row)
{
    out << row.name << ":";
    for (const auto& file : row.files)
        out << ' ' << file;
    return out;
}

class PartWalkTable : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PartWalkTable, VisitsInOrder)
{
    const WalkCase& row = GetParam();
    TempFolder folder;
    // Rows give the files in the order they are created, often not the expected visiting order, so
    // a walk that relied on creation order could fail.
    for (const auto& file : row.files)
        ASSERT_TRUE(writeFileBytes(folder.file(file), bytesOf(file)));
    for (const auto& sub : row.folders)
        std::filesystem::create_directory(folder.file(sub));
    EXPECT_EQ(walkAll(folder.path(), row.zx), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, PartWalkTable,
    ::testing::Values(
        WalkCase{"z family complete", {"a.zip", "a.z02", "a.z01"}, {}, false,
                 {{"a.z01", false, false}, {"a.z02", true, false}, {"a.zip", true, true}}},
        WalkCase{"zx family, .zipx listed first", {"a.zipx", "a.zx01", "a.zx02"}, {}, true,
                 {{"a.zx01", false, false}, {"a.zx02", true, false}, {"a.zipx", true, true}}},
        WalkCase{"middle part missing", {"a.z01", "a.z02", "a.z04", "a.zip"}, {}, false,
                 {{"a.z01", false, false}, {"a.z02", true, false}, {"a.z04", false, false},
                  {"a.zip", true, true}}},
        WalkCase{"first part missing", {"a.z02", "a.zip"}, {}, false,
                 {{"a.z02", false, false}, {"a.zip", true, true}}},
        WalkCase{"readme and a folder named like a part are passed over",
                 {"a.z01", "a.zip", "readme.txt", "a.z02"}, {"a.z03"}, false,
                 {{"a.z01", false, false}, {"a.z02", true, false}, {"a.zip", true, true}}},
        WalkCase{"single last part", {"a.zip"}, {}, false, {{"a.zip", true, true}}},
        WalkCase{"lone .zipx", {"a.zipx"}, {}, true, {{"a.zipx", true, true}}},
        WalkCase{"upper-case parts", {"B.ZIP", "B.Z02", "B.Z01"}, {}, false,
                 {{"B.Z01", false, false}, {"B.Z02", true, false}, {"B.ZIP", true, true}}},
        WalkCase{"mixed-case parts", {"b.Z01", "b.z02", "b.Z03", "b.Zip"}, {}, false,
                 {{"b.Z01", false, false}, {"b.z02", true, false}, {"b.Z03", true, false}, {"b.Zip", true, true}}},
        WalkCase{"upper-case zx parts, .ZIPX last", {"B.ZIPX", "B.ZX01", "B.ZX02"}, {}, true,
                 {{"B.ZX01", false, false}, {"B.ZX02", true, false}, {"B.ZIPX", true, true}}},
        WalkCase{"our own outputs beside the parts are not parts", {"a.z01", "a.zip", "a_fixed.zip", "a_fixed2.zip"},
                 {}, false, {{"a.z01", false, false}, {"a.zip", true, true}}},
        WalkCase{"empty folder", {}, {}, false, {}}));

// Builds names a.z01 ... a.zN (or a.zx01 ...) plus the last part, and the expected visits in numeric order.
WalkCase numberedSet(int lastNumber, bool zx)
{
    WalkCase row{zx ? "zx set" : "z set", {}, {}, zx, {}};
    std::string prefix = zx ? "a.zx" : "a.z";
    for (int number = 1; number <= lastNumber; ++number) {
        std::ostringstream name;
        // Numbers are padded to two digits and then grow: 1 gives a.z01, 12 gives a.z12, 100 gives
        // a.z100.
        name << prefix << (number < 10 ? "0" : "") << number;
        row.files.push_back(name.str());
        // No number is left out, so part 1 alone starts afresh.
        row.expected.push_back({name.str(), number != 1, false});
    }
    std::string last = zx ? "a.zipx" : "a.zip";
    row.files.push_back(last);
    row.expected.push_back({last, true, true});
    return row;
}

// Name order lists ".z100" between ".z10" and ".z11"; the walk must still visit in numeric order, each
// part once, and the parts after the re-ordering must still continue each other.
TEST(PartWalk, MoreThanHundredPartsInNumericOrder)
{
    for (bool zx : {false, true}) {
        // With 123 parts, name order puts .z100 to .z109 before .z11, .z110 to .z119 before .z12,
        // and .z120 to .z123 before .z13, so the walk has to leave and rejoin the listing several
        // times.
        WalkCase row = numberedSet(123, zx);
        SCOPED_TRACE(row.name);
        TempFolder folder;
        for (const auto& file : row.files)
            ASSERT_TRUE(writeFileBytes(folder.file(file), bytesOf(file)));
        EXPECT_EQ(walkAll(folder.path(), zx), row.expected);
    }
}

TEST(PartWalk, ListedNameKeepsTheListedFileForTheFirstPartTest)
{
    TempFolder folder;
    // These names are already in listing order, so the second visit meets a.z10 right after a.z01,
    // with 02 to 09 absent.
    for (const char* name : {"a.z01", "a.z10", "a.z100", "a.z11", "a.zip"})
        ASSERT_TRUE(writeFileBytes(folder.file(name), bytesOf(name)));
    PartWalk walk(folder.path(), false);
    auto first = walk.next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(isFirstPartName(first->listedName));
    auto second = walk.next();   // a.z10 after a.z01: out of sequence, replaced by ... a.z10 itself
    ASSERT_TRUE(second);
    EXPECT_FALSE(isFirstPartName(second->listedName));
    EXPECT_EQ(std::filesystem::path(second->path).filename(), "a.z10");
    // 10 does not follow 1, so the part counts as a new start although it is the next one present.
    EXPECT_FALSE(second->continuesPrevious);
}

TEST(PartWalk, UnlistableFolderYieldsNothing)
{
    TempFolder folder;
    // A folder that cannot be listed does not throw: listed() reports it, and next() ends at once,
    // as it does for an empty folder.
    PartWalk walk(folder.file("missing"), false);
    EXPECT_FALSE(walk.listed());
    EXPECT_FALSE(walk.next());
}

} // namespace
