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

TEST(RecoveredEntryTable, KeepsDuplicatesInScanOrderAndFindsWholeNamesOnly)
{
    RecoveredEntryTable table;
    table.append(named("a/", 0));
    table.append(named("a/x.txt", 1));
    table.append(named("a/x.txt", 2));
    ASSERT_EQ(table.count(), 3U);
    EXPECT_EQ(table.at(1).crc32, 1U);
    EXPECT_EQ(table.at(2).crc32, 2U);
    EXPECT_TRUE(table.containsName("a/x.txt"));
    EXPECT_FALSE(table.containsName("a/x"));
    EXPECT_TRUE(table.containsName("a/"));
    EXPECT_FALSE(table.containsName("a")) << "whole names only";
    EXPECT_FALSE(table.containsName("A/")) << "case-sensitive";
    EXPECT_FALSE(table.containsName(""));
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
    const std::string latin1("caf\xE9/", 5);
    const std::string utf8("caf\xC3\xA9/", 6);
    table.append(named(latin1));
    EXPECT_TRUE(table.containsName(latin1));
    EXPECT_FALSE(table.containsName(utf8)) << "two different byte names never compare equal";
}

} // namespace
