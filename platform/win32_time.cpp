// Calendar and clock services on Win32: the system's own conversions (FileTimeToSystemTime,
// SystemTimeToFileTime, LocalFileTimeToFileTime, GetLocalTime) behind the interface of time.h.
// The zone is the one Windows is set to, at its current offset, as LocalFileTimeToFileTime
// applies it; the TZ environment plays no part here.
#include "platform/time.h"

#include <windows.h>

namespace quorvex::platform {
namespace {

constexpr uint16_t kLastYear = 30827;  // the last year a SYSTEMTIME can hold

SYSTEMTIME ToSystem(const SystemTime& time) {
  SYSTEMTIME out{};
  out.wYear = time.year;
  out.wMonth = time.month;
  out.wDayOfWeek = time.dayOfWeek;
  out.wDay = time.day;
  out.wHour = time.hour;
  out.wMinute = time.minute;
  out.wSecond = time.second;
  out.wMilliseconds = time.milliseconds;
  return out;
}

SystemTime FromSystem(const SYSTEMTIME& time) {
  SystemTime out;
  out.year = time.wYear;
  out.month = time.wMonth;
  out.dayOfWeek = time.wDayOfWeek;
  out.day = time.wDay;
  out.hour = time.wHour;
  out.minute = time.wMinute;
  out.second = time.wSecond;
  out.milliseconds = time.wMilliseconds;
  return out;
}

FILETIME ToFiletime(FileTime time) {
  return {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
}

FileTime FromFiletime(const FILETIME& time) {
  return (FileTime{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

}  // namespace

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool FileTimeToSystemTime(FileTime time, SystemTime& out) {
  if (time >= (uint64_t{1} << 63)) return false;
  const FILETIME in = ToFiletime(time);
  SYSTEMTIME split;
  if (!::FileTimeToSystemTime(&in, &split)) return false;
  out = FromSystem(split);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& time, FileTime& out) {
  // The contract of time.h is checked here, so the answer does not rest on how strictly a given
  // system (or Wine) validates the fields.
  if (time.year < 1601 || time.year > kLastYear || time.month < 1 || time.month > 12 ||
      time.day < 1 || time.day > DaysInMonth(time.year, time.month) || time.hour > 23 ||
      time.minute > 59 || time.second > 59 || time.milliseconds > 999) {
    return false;
  }
  const SYSTEMTIME in = ToSystem(time);
  FILETIME joined;
  if (!::SystemTimeToFileTime(&in, &joined)) return false;
  out = FromFiletime(joined);
  return true;
}

FileTime LocalFileTimeToFileTime(FileTime local) {
  const FILETIME in = ToFiletime(local);
  FILETIME utc;
  if (!::LocalFileTimeToFileTime(&in, &utc)) return local;
  return FromFiletime(utc);
}

SystemTime GetLocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return FromSystem(now);
}

}  // namespace quorvex::platform
