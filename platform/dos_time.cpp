/*
 * Unpacks the DOS bit fields, rejects values that are no real date or time, then counts whole days
 * since 1601 and scales the seconds to 100-ns ticks.
 */
#include "platform/dos_time.h"

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // file time counts 100-ns intervals
constexpr std::uint64_t kSecondsPerDay = 86'400;
constexpr int kDosEpochYear = 1980;

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Whole days from 1601-01-01 to 1 January of `year` (year >= 1601): 365 per year plus the leap days of
// the Gregorian calendar in between.
std::uint64_t daysBeforeYear(int year)
{
    // 1601 opens a 400-year Gregorian cycle, so plain divisions count the leap days: for 1980, 379
    // years give 138335 + 94 - 3 + 0 = 138426 days.
    const std::uint64_t years = static_cast<std::uint64_t>(year - 1601);
    return years * 365 + years / 4 - years / 100 + years / 400;
}

} // namespace

std::uint64_t dosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime)
{
    const int year = kDosEpochYear + (dosDate >> 9);
    const int month = (dosDate >> 5) & 0x0F;
    const int day = dosDate & 0x1F;
    const int hour = dosTime >> 11;
    const int minute = (dosTime >> 5) & 0x3F;
    // Stored in steps of two seconds, so the raw values 30 and 31 become 60 and 62 and are refused
    // below.
    const int second = (dosTime & 0x1F) * 2;

    // The month is tested first because daysInMonth uses it as an array index.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return 0;
    if (hour > 23 || minute > 59 || second > 59)
        return 0;

    std::uint64_t days = daysBeforeYear(year);
    for (int m = 1; m < month; ++m)
        days += static_cast<std::uint64_t>(daysInMonth(year, m));
    days += static_cast<std::uint64_t>(day - 1);

    const std::uint64_t seconds = days * kSecondsPerDay + static_cast<std::uint64_t>(hour) * 3600
        + static_cast<std::uint64_t>(minute) * 60 + static_cast<std::uint64_t>(second);
    return seconds * kTicksPerSecond;
}
