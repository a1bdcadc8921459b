// Calendar and clock services in the shape the archive code expects.
//
// FileTime counts 100-nanosecond ticks since 1601-01-01 00:00:00 UTC on the proleptic Gregorian
// calendar. SystemTime is the broken-down form, with no zone attached. The zone used for
// local-time conversion is the one the TZ environment selects, at its current offset.
#pragma once

#include <cstdint>

namespace quorvex::platform {

using FileTime = uint64_t;

inline constexpr uint64_t kTicksPerSecond = 10'000'000;

// Seconds from 1601-01-01 (FileTime's origin) to 1970-01-01 (the Unix epoch).
inline constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

struct SystemTime {
  uint16_t year = 0;       // full year, 1601..30827
  uint16_t month = 0;      // 1..12
  uint16_t dayOfWeek = 0;  // 0 = Sunday; ignored on input
  uint16_t day = 0;        // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// Days in `month` (1..12) of `year` on the proleptic Gregorian calendar.
unsigned DaysInMonth(unsigned year, unsigned month);

// Splits a FileTime; fails (returns false) for values of 2^63 and above.
bool FileTimeToSystemTime(FileTime time, SystemTime& out);

// The inverse; fails when a field is out of range (month 0, day 31 in April, hour 24, ...).
bool SystemTimeToFileTime(const SystemTime& time, FileTime& out);

// Reads `local` as local time and shifts it to UTC by the zone's offset as it stands now (not the
// offset in force at `local`): the archive's DOS times carry no zone, so the current one is the
// only sensible guess.
FileTime LocalFileTimeToFileTime(FileTime local);

// The wall-clock time in the local zone.
SystemTime GetLocalTime();

}  // namespace quorvex::platform
