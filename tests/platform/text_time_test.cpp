// Text conversion and calendar arithmetic of the platform layer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text.h"
#include "platform/time.h"
#include "tests/support/os_support.h"

namespace quorvex::platform {
namespace {

struct Utf8Case {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, DecodesOrReplaces) {
  EXPECT_EQ(Utf16FromUtf8(GetParam().utf8), GetParam().utf16) << GetParam().what;
}

// How many U+FFFD come out is part of each expectation. Bytes that begin a valid sequence but stop
// short become one (E2 82), while bytes that fit nowhere are replaced one by one: 80 may not
// follow E0, so E0 80 AF gives three.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    ::testing::Values(Utf8Case{"ascii", "abc", u"abc"},
                      Utf8Case{"two bytes", "\xC3\xA9", u"\u00E9"},
                      Utf8Case{"korean", "\xED\x95\x9C", u"\uD55C"},
                      Utf8Case{"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      Utf8Case{"lone continuation", "a\x80z", u"a\uFFFDz"},
                      Utf8Case{"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      Utf8Case{"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"truncated sequence", "\xE2\x82", u"\uFFFD"},
                      Utf8Case{"truncated then ascii", "\xE2\x82x", u"\uFFFDx"},
                      Utf8Case{"beyond U+10FFFF", "\xF4\x90\x80\x80",
                               u"\uFFFD\uFFFD\uFFFD\uFFFD"}));

TEST(Utf16ToUtf8, EncodesAndReplacesUnpairedSurrogates) {
  // U+1F600 is a surrogate pair in UTF-16 and must come out as one four-byte sequence, not as two
  // of three bytes.
  EXPECT_EQ(Utf8FromUtf16(u"z\u00E9\uD55C\U0001F600"), "z\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80");
  // The expected literal is split because a hex escape takes in every hex digit after it, and the
  // letter b is one.
  EXPECT_EQ(Utf8FromUtf16(std::u16string{u'a', 0xD800, u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf8FromUtf16(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

TEST(PathFromText, TakesBothSeparators) {
  // On POSIX a backslash is an ordinary character of a file name, so without conversion this would
  // be two components instead of three.
  EXPECT_EQ(PathFromUtf16(u"dir\\sub/file.txt"), std::filesystem::path("dir/sub/file.txt"));
  EXPECT_EQ(PathFromUtf8("dir\\sub/f\xC3\xA9.txt"), std::filesystem::path(u8"dir/sub/f\u00E9.txt"));
  EXPECT_EQ(Utf8FromPath(std::filesystem::path(u8"a/\u00E9")), "a/\xC3\xA9");
}

struct CalendarCase {
  // The day of the week stands before the day: {2000, 2, 2, 29, ...} is Tuesday, 29 February.
  SystemTime split;
  // Counts steps of 100 nanoseconds from the start of 1601, so the last millisecond of 29 February
  // 2000 lies 10,000 below midnight.
  FileTime ticks;
};

class Calendar : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(Calendar, SplitsAndJoins) {
  SystemTime split;
  ASSERT_TRUE(FileTimeToSystemTime(GetParam().ticks, split));
  const SystemTime& want = GetParam().split;
  EXPECT_EQ(split.year, want.year);
  EXPECT_EQ(split.month, want.month);
  EXPECT_EQ(split.day, want.day);
  EXPECT_EQ(split.dayOfWeek, want.dayOfWeek);
  EXPECT_EQ(split.hour, want.hour);
  EXPECT_EQ(split.minute, want.minute);
  EXPECT_EQ(split.second, want.second);
  EXPECT_EQ(split.milliseconds, want.milliseconds);
  FileTime joined = 0;
  ASSERT_TRUE(SystemTimeToFileTime(want, joined));
  EXPECT_EQ(joined, GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, Calendar,
    ::testing::Values(CalendarCase{{1601, 1, 1, 1, 0, 0, 0, 0}, 0},  // a Monday
                      CalendarCase{{1970, 1, 4, 1, 0, 0, 0, 0}, 116'444'736'000'000'000},
                      CalendarCase{{2000, 2, 2, 29, 23, 59, 59, 999}, 125'963'423'999'990'000},
                      CalendarCase{{2020, 5, 5, 15, 12, 0, 0, 0}, 132'340'176'000'000'000}));

TEST(Calendar, RefusesWhatCannotBeADate) {
  FileTime out = 0;
  // Fields left out are zero. In order: month 0, month 13, 31 April, 29 February outside a leap
  // year, day 0, hour 24, and a year before the count begins.
  for (const SystemTime& bad :
       {SystemTime{2021, 0, 0, 1}, SystemTime{2021, 13, 0, 1}, SystemTime{2021, 4, 0, 31},
        SystemTime{2021, 2, 0, 29}, SystemTime{2021, 1, 0, 0}, SystemTime{2021, 1, 0, 1, 24},
        SystemTime{1600, 12, 0, 31}}) {
    EXPECT_FALSE(SystemTimeToFileTime(bad, out)) << bad.year << "-" << bad.month << "-" << bad.day;
  }
  SystemTime split;
  EXPECT_FALSE(FileTimeToSystemTime(FileTime{1} << 63, split));
}

TEST(LocalTime, ShiftsByTheZonesCurrentOffset) {
  QUORVEX_SKIP_ON_WINDOWS("the zone is the system's setting there, TZ cannot choose it");
  const char* saved = std::getenv("TZ");
  // Copied before TZ changes, since the text getenv points to may not outlive a change of the
  // environment; empty means TZ was not set.
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  test::SetEnvironment("TZ", "UTC-9");  // nine hours east of UTC, no daylight saving
  EXPECT_EQ(LocalFileTimeToFileTime(9 * 3600 * kTicksPerSecond), 0u);
  test::SetEnvironment("TZ", "UTC+5");
  // UTC+5 lies west of UTC, so midnight there is 05:00 UTC.
  EXPECT_EQ(LocalFileTimeToFileTime(0), 5 * 3600 * kTicksPerSecond);
  test::SetEnvironment("TZ", previous);
}

}  // namespace
}  // namespace quorvex::platform
