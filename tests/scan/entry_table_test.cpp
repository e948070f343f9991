/*
 * Checks the table that keeps recovered entries in the order they were appended and looks them up
 * by whole name. Each test builds its own table, fills it through append and reads it back by
 * index, by name, or by name before a given index. The cases cover repeated names, growth to
 * thousands of entries, clearing, and names that are plain bytes.
 */
#include "scan/entry_table.h"

#include <gtest/gtest.h>

namespace {

RecoveredEntry named(const std::string& name, std::uint32_t crc = 0)
{
    RecoveredEntry entry;
    entry.name = name;
    entry.crc32 = crc;
    return entry;
}

TEST(RecoveredEntryTable, KeepsDuplicatesInScanOrderAndFindsWholeNames)
{
    RecoveredEntryTable table;
    // Indexes start at 0, so a/x.txt stands at 0 and 2 and a/ at 1 and 3; the CRC values 1 to 4
    // tell the twins apart.
    table.append(named("a/x.txt", 1));
    table.append(named("a/", 2));
    table.append(named("a/x.txt", 3));
    table.append(named("a/", 4));
    ASSERT_EQ(table.count(), 4U);
    EXPECT_EQ(table.at(2).name, "a/x.txt");
    EXPECT_EQ(table.at(2).crc32, 3U);
    EXPECT_TRUE(table.containsName("a/x.txt"));
    EXPECT_TRUE(table.containsName("a/"));
    EXPECT_FALSE(table.containsName("a")) << "whole names only";
    EXPECT_FALSE(table.containsName("A/")) << "case-sensitive";
    EXPECT_FALSE(table.containsName("a/x")) << "whole names only";
    EXPECT_FALSE(table.containsName(""));
    // What a walk that replays the scan has met before each entry.
    EXPECT_FALSE(table.containsNameBefore("a/", 1)) << "only a/x.txt comes before the first a/";
    EXPECT_TRUE(table.containsNameBefore("a/", 2));
    EXPECT_TRUE(table.containsNameBefore("a/x.txt", 1));
    // The limit is exclusive: a/x.txt stands at index 0, yet nothing comes before index 0.
    EXPECT_FALSE(table.containsNameBefore("a/x.txt", 0));
}

TEST(RecoveredEntryTable, FolderIndexGrowsAndViewsStayValid)
{
    // Enough folders to grow the index several times, and names filling several blocks of names.
    RecoveredEntryTable table;
    const std::string longPart(3000, 'n');
    for (std::size_t i = 0; i < 5000; ++i) {
        table.append(named("d" + std::to_string(i) + "/"));
        table.append(named("d" + std::to_string(i) + "/" + longPart));
    }
    const std::string_view early = table.at(1).name;
    // Folder i stands at index 2 * i and its long name right after it; a step of 499 samples 11
    // folders, from 0 to 4990.
    for (std::size_t i = 0; i < 5000; i += 499) {
        EXPECT_TRUE(table.containsName("d" + std::to_string(i) + "/")) << i;
        EXPECT_FALSE(table.containsName("e" + std::to_string(i) + "/")) << i;
        EXPECT_EQ(table.at(2 * i + 1).name, "d" + std::to_string(i) + "/" + longPart);
    }
    EXPECT_EQ(early, "d0/" + longPart) << "a name's bytes never move while the table grows";
}

TEST(RecoveredEntryTable, TakesEntriesPastTheOldCapAndClearEmptiesEverything)
{
    RecoveredEntryTable table;
    for (std::size_t i = 0; i < 25001; ++i)
        table.append(named("f" + std::to_string(i)));
    EXPECT_EQ(table.count(), 25001U);
    EXPECT_TRUE(table.containsName("f25000"));
    table.clear();
    EXPECT_EQ(table.count(), 0U);
    EXPECT_FALSE(table.containsName("f0"));
}

TEST(RecoveredEntryTable, NamesAreBytesNotText)
{
    RecoveredEntryTable table;
    // Both spell the same text: the accented letter is the single byte E9 in Latin-1 and the pair
    // C3 A9 in UTF-8, hence the lengths 5 and 6.
    const std::string latin1("caf\xE9/", 5);
    const std::string utf8("caf\xC3\xA9/", 6);
    table.append(named(latin1));
    EXPECT_TRUE(table.containsName(latin1));
    EXPECT_FALSE(table.containsName(utf8)) << "two different byte names never compare equal";
}

} // namespace
