// Conversions between FileTime and the two time encodings of the archive records: the packed DOS
// date and time of the headers (two-second resolution, no zone) and the signed seconds since 1970
// of the extended-timestamp block.
#pragma once

#include <cstdint>

#include "platform/time.h"

namespace quorvex {

using platform::FileTime;

using platform::kSecondsFrom1601To1970;

// 1601-01-01 to 1970-01-01 in FileTime ticks.
inline constexpr int64_t kUnixEpochAsFileTime =
    kSecondsFrom1601To1970 * static_cast<int64_t>(platform::kTicksPerSecond);

struct DosDateTime {
  uint16_t date = 0;  // bits 15..9 year - 1980, 8..5 month, 4..0 day
  uint16_t time = 0;  // bits 15..11 hour, 10..5 minute, 4..0 second / 2

  // The 32-bit header form: date in the high half, time in the low half.
  constexpr uint32_t Packed() const { return (uint32_t{date} << 16) | time; }
};

// No zone conversion. Years outside 1980..2107 wrap modulo 128; a FileTime that cannot be split
// (2^63 and above) packs as 2107-12-31 23:59:58.
DosDateTime DosDateTimeFromFileTime(FileTime time);

// No zone conversion. Fields that do not form a valid time are clamped into range (month and day
// to at least 1 and at most their month's length, hour 23, minute 59, second 59), so a date of 0
// is 1980-01-01 00:00:00.
FileTime FileTimeFromDosDateTime(uint16_t date, uint16_t time);

// Seconds since 1970, truncated toward zero (a fraction of a second before 1970 gives 0).
int64_t UnixTimeFromFileTime(FileTime time);

// The inverse, for the signed 32-bit seconds of the extended-timestamp block.
FileTime FileTimeFromUnixTime(int32_t seconds);

}  // namespace quorvex
