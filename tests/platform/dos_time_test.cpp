/*
 * Checks the conversion of packed DOS date and time words to 100-nanosecond counts since 1601
 * against a table of fixed results. Two helpers pack calendar fields into the words, and one
 * parameterised test runs once for each table row. Since the expected numbers are constants, a
 * conversion that applied the machine's time zone would fail wherever that zone is not UTC.
 */
#include "platform/dos_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

namespace {

// Packs the year since 1980 from bit 9 up, the month in bits 5 to 8 and the day in bits 0 to 4.
// Nothing is checked, which lets the table build dates such as 30 February. For 2000-02-29 the
// result is 10240 + 64 + 29 = 10333, or 0x285D.
constexpr std::uint16_t dosDate(int year, int month, int day)
{
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored halved in five bits, so an odd second is lost. 12:34:56 gives 24576 + 1088 +
// 28 = 25692, or 0x645C.
constexpr std::uint16_t dosTime(int hour, int minute, int second)
{
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// An expected fileTime of 0 marks a row whose words name no real date or time.
struct DosTimeCase {
    const char* name;
    std::uint16_t date;
    std::uint16_t time;
    std::uint64_t fileTime;
};

// GoogleTest prints a failing parameter through this operator. The stream is set back to decimal
// at the end so that later numbers are not shown in hex.
std::ostream& operator<<(std::ostream& out, const DosTimeCase& row)
{
    return out << row.name << " (date 0x" << std::hex << row.date << ", time 0x" << row.time << std::dec << ")";
}

// Expected values: whole days from 1601-01-01 counted by hand (1601..1979 is 379 years with 92 leap
// days: 138 426 days), times 86 400 s, times 10^7; cross-checked with Python's datetime.
const DosTimeCase kCases[] = {
    {"DOS epoch 1980-01-01 00:00:00", dosDate(1980, 1, 1), dosTime(0, 0, 0), 119600064000000000ULL},
    {"one second step is two seconds", dosDate(1980, 1, 1), dosTime(0, 0, 2), 119600064020000000ULL},
    {"end of the first day", dosDate(1980, 1, 1), dosTime(23, 59, 58), 119600927980000000ULL},
    {"leap day 2000-02-29 12:34:56", dosDate(2000, 2, 29), dosTime(12, 34, 56), 125963012960000000ULL},
    {"leap day 2024-02-29 midnight", dosDate(2024, 2, 29), dosTime(0, 0, 0), 133536384000000000ULL},
    {"2100 is no leap year: 28 February", dosDate(2100, 2, 28), dosTime(23, 59, 58), 157520159980000000ULL},
    {"2100-03-01 follows 28 February", dosDate(2100, 3, 1), dosTime(0, 0, 0), 157520160000000000ULL},
    {"last DOS value 2107-12-31 23:59:58", dosDate(2107, 12, 31), dosTime(23, 59, 58), 159992927980000000ULL},
    // Not calendar values: no meaningful time, 0.
    {"month 0", static_cast<std::uint16_t>((20 << 9) | (0 << 5) | 1), dosTime(12, 0, 0), 0},
    {"month 13", static_cast<std::uint16_t>((20 << 9) | (13 << 5) | 1), dosTime(12, 0, 0), 0},
    {"day 0", static_cast<std::uint16_t>((20 << 9) | (1 << 5) | 0), dosTime(12, 0, 0), 0},
    {"all zero (no date written)", 0, 0, 0},
    {"30 February", dosDate(2000, 2, 30), dosTime(0, 0, 0), 0},
    {"29 February of a common year", dosDate(2023, 2, 29), dosTime(0, 0, 0), 0},
    {"29 February 2100", dosDate(2100, 2, 29), dosTime(0, 0, 0), 0},
    {"31 April", dosDate(2001, 4, 31), dosTime(0, 0, 0), 0},
    {"hour 24", dosDate(2001, 1, 1), static_cast<std::uint16_t>(24 << 11), 0},
    {"minute 60", dosDate(2001, 1, 1), static_cast<std::uint16_t>(60 << 5), 0},
    {"seconds field 30 (60 s)", dosDate(2001, 1, 1), static_cast<std::uint16_t>(30), 0},
};

class DosTimeTest : public testing::TestWithParam<DosTimeCase> {};

TEST_P(DosTimeTest, ConvertsWithoutTimeZoneShift)
{
    const DosTimeCase& row = GetParam();
    EXPECT_EQ(dosDateTimeToFileTime(row.date, row.time), row.fileTime);
}

INSTANTIATE_TEST_SUITE_P(Calendar, DosTimeTest, testing::ValuesIn(kCases));

} // namespace
