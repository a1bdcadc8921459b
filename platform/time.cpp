#include "platform/time.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace quorvex::platform {
namespace {

// 1601-01-01 is 134774 days before 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian, era-based arithmetic).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

// The zone's offset from UTC as it stands now, in seconds east. Finding it reads the zone database
// (a file-system call per use), and extraction asks once per entry, so the answer is kept while TZ
// names the same zone, for at most a minute: long enough to spare a large archive the calls,
// short enough that a long-running program follows a change of daylight saving time.
int64_t CurrentZoneOffsetSeconds() {
  struct Cached {
    bool valid = false;
    std::string zone;
    time_t computedAt = 0;
    int64_t offset = 0;
  };
  thread_local Cached cached;
  constexpr time_t kKeepSeconds = 60;
  const char* zoneVariable = std::getenv("TZ");
  // An unset TZ and an empty one differ: keep them apart with a value no zone name can take.
  const std::string zone = zoneVariable != nullptr ? zoneVariable : std::string(1, '\0');
  const time_t now = ::time(nullptr);
  if (!cached.valid || cached.zone != zone || now - cached.computedAt >= kKeepSeconds ||
      now < cached.computedAt) {
    tzset();
    struct tm broken {};
    localtime_r(&now, &broken);
    cached = Cached{true, zone, now, broken.tm_gmtoff};
  }
  return cached.offset;
}

}  // namespace

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool FileTimeToSystemTime(FileTime time, SystemTime& out) {
  if (time >= (uint64_t{1} << 63)) return false;
  const uint64_t totalSeconds = time / kTicksPerSecond;
  const int64_t days = static_cast<int64_t>(totalSeconds / kSecondsPerDay) - kDaysFrom1601To1970;
  const uint64_t secondOfDay = totalSeconds % kSecondsPerDay;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  out.year = static_cast<uint16_t>(year);
  out.month = static_cast<uint16_t>(month);
  out.day = static_cast<uint16_t>(day);
  // 1601-01-01 was a Monday.
  out.dayOfWeek = static_cast<uint16_t>((days + kDaysFrom1601To1970 + 1) % 7);
  out.hour = static_cast<uint16_t>(secondOfDay / 3600);
  out.minute = static_cast<uint16_t>(secondOfDay / 60 % 60);
  out.second = static_cast<uint16_t>(secondOfDay % 60);
  out.milliseconds = static_cast<uint16_t>(time % kTicksPerSecond / 10'000);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& time, FileTime& out) {
  if (time.year < 1601 || time.year > 30827 || time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > DaysInMonth(time.year, time.month) || time.hour > 23 || time.minute > 59 ||
      time.second > 59 || time.milliseconds > 999) {
    return false;
  }
  const int64_t days = DaysFromCivil(time.year, time.month, time.day) + kDaysFrom1601To1970;
  const uint64_t seconds = static_cast<uint64_t>(days) * kSecondsPerDay + time.hour * 3600u +
                           time.minute * 60u + time.second;
  out = seconds * kTicksPerSecond + time.milliseconds * uint64_t{10'000};
  return true;
}

FileTime LocalFileTimeToFileTime(FileTime local) {
  const int64_t offsetTicks = CurrentZoneOffsetSeconds() * static_cast<int64_t>(kTicksPerSecond);
  return static_cast<FileTime>(static_cast<int64_t>(local) - offsetTicks);
}

SystemTime GetLocalTime() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  tzset();
  struct tm broken {};
  localtime_r(&now.tv_sec, &broken);
  SystemTime out;
  out.year = static_cast<uint16_t>(broken.tm_year + 1900);
  out.month = static_cast<uint16_t>(broken.tm_mon + 1);
  out.dayOfWeek = static_cast<uint16_t>(broken.tm_wday);
  out.day = static_cast<uint16_t>(broken.tm_mday);
  out.hour = static_cast<uint16_t>(broken.tm_hour);
  out.minute = static_cast<uint16_t>(broken.tm_min);
  out.second = static_cast<uint16_t>(broken.tm_sec > 59 ? 59 : broken.tm_sec);
  out.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1'000'000);
  return out;
}

}  // namespace quorvex::platform
