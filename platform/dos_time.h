#pragma once
// DOS date and time (as stored in ZIP headers) to a file time: 100-nanosecond intervals since
// 1601-01-01 00:00:00. Pure; the DOS value is taken as it stands, with no time-zone shift.

#include <cstdint>

// `dosDate`: bits 15-9 years since 1980, 8-5 month 1-12, 4-0 day 1-31 (checked against the month and
// leap years). `dosTime`: bits 15-11 hours 0-23, 10-5 minutes 0-59, 4-0 seconds / 2, 0-29.
// Returns 0 when the date or the time is not a real calendar value (month 0 or 13, day 0, 30 February,
// hour 24, minute 60, seconds 60 or 62): such a header gets no meaningful time, and 0 is what a reader
// shows as "no time".
std::uint64_t dosDateTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime);
