/*
 * Converts file times to packed DOS fields and back through a split calendar time, and to Unix
 * seconds and back by shifting the epoch and scaling ticks. The DOS conversions report no failure;
 * they substitute, wrap or clamp instead.
 */
#include "zipformat/time_conversion.h"

#include <algorithm>

namespace quorvex {
DosDateTime DosDateTimeFromFileTime(FileTime time) {
  platform::SystemTime split;
  if (!platform::FileTimeToSystemTime(time, split)) {
    split = {2107, 12, 0, 31, 23, 59, 58, 0};
  }
  DosDateTime out;
  // The masks keep a field from spilling into its neighbour; 2024-03-15 packs as 44 << 9 | 3 << 5
  // | 15 = 0x586F.
  out.date = static_cast<uint16_t>((((split.year - 1980) & 0x7F) << 9) |
                                   ((split.month & 0x0F) << 5) | (split.day & 0x1F));
  out.time = static_cast<uint16_t>(((split.hour & 0x1F) << 11) | ((split.minute & 0x3F) << 5) |
                                   (split.second / 2));
  return out;
}

FileTime FileTimeFromDosDateTime(uint16_t date, uint16_t time) {
  platform::SystemTime split;
  split.year = static_cast<uint16_t>((date >> 9) + 1980);
  split.month = std::clamp<uint16_t>((date >> 5) & 0x0F, 1, 12);
  // The month must be clamped first, since it selects the upper bound for the day.
  split.day = std::clamp<uint16_t>(
      date & 0x1F, 1, static_cast<uint16_t>(platform::DaysInMonth(split.year, split.month)));
  split.hour = std::min<uint16_t>(time >> 11, 23);
  split.minute = std::min<uint16_t>((time >> 5) & 0x3F, 59);
  // Five bits can hold 31, which doubles to 62, hence the cap.
  split.second = std::min<uint16_t>((time & 0x1F) * 2, 59);
  FileTime out = 0;
  platform::SystemTimeToFileTime(split, out);  // cannot fail: every field is in range
  return out;
}

int64_t UnixTimeFromFileTime(FileTime time) {
  return (static_cast<int64_t>(time) - kUnixEpochAsFileTime) /
         static_cast<int64_t>(platform::kTicksPerSecond);
}

FileTime FileTimeFromUnixTime(int32_t seconds) {
  // Widening before the addition keeps the sum from overflowing 32 bits.
  return static_cast<FileTime>((int64_t{seconds} + kSecondsFrom1601To1970) *
                               static_cast<int64_t>(platform::kTicksPerSecond));
}

}  // namespace quorvex
