// DOS and Unix time conversions, including the values that do not fit their encodings.
#include "zipformat/time_conversion.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// The 0 between month and day fills the weekday slot. The outcome of the conversion is not looked
// at, so pass only real calendar dates.
FileTime At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0, uint16_t minute = 0,
            uint16_t second = 0, uint16_t milliseconds = 0) {
  FileTime out = 0;
  platform::SystemTimeToFileTime({year, month, 0, day, hour, minute, second, milliseconds}, out);
  return out;
}

TEST(DosTime, PacksFieldsAndLosesOddSeconds) {
  const DosDateTime packed = DosDateTimeFromFileTime(At(2020, 2, 14, 13, 45, 31, 999));
  EXPECT_EQ(packed.date >> 9, 40);
  EXPECT_EQ((packed.date >> 5) & 0x0F, 2);
  EXPECT_EQ(packed.date & 0x1F, 14);
  EXPECT_EQ(packed.time >> 11, 13);
  EXPECT_EQ((packed.time >> 5) & 0x3F, 45);
  // 31 seconds are 15 whole two-second units; the odd second and the 999 ms are dropped.
  EXPECT_EQ(packed.time & 0x1F, 15);
  EXPECT_EQ(packed.Packed(), (uint32_t{packed.date} << 16) | packed.time);
  EXPECT_EQ(FileTimeFromDosDateTime(packed.date, packed.time), At(2020, 2, 14, 13, 45, 30));
}

// The year field has seven bits and counts from 1980, so 1979 gives -1, which wraps to 127, the
// same value as 2107. 2108 gives 128, which wraps to 0.
TEST(DosTime, YearsOutsideTheRangeWrapModulo128) {
  EXPECT_EQ(DosDateTimeFromFileTime(At(1970, 6, 1)).date >> 9, 118);  // unpacks as 2098
  EXPECT_EQ(DosDateTimeFromFileTime(At(1979, 12, 31)).date >> 9, 127);
  EXPECT_EQ(DosDateTimeFromFileTime(At(2107, 1, 1)).date >> 9, 127);
  EXPECT_EQ(DosDateTimeFromFileTime(At(2108, 1, 1)).date >> 9, 0);
}

TEST(DosTime, AFileTimeThatCannotBeSplitPacksAsTheLastDosTime) {
  const DosDateTime packed = DosDateTimeFromFileTime(FileTime{1} << 63);
  // The seconds field tops out at 29 units, hence 58 and not 59.
  EXPECT_EQ(FileTimeFromDosDateTime(packed.date, packed.time), At(2107, 12, 31, 23, 59, 58));
}

struct InvalidDosCase {
  const char* what;
  uint16_t date;
  uint16_t time;
  FileTime expected;
};

class InvalidDosTime : public ::testing::TestWithParam<InvalidDosCase> {};

// Each field is clamped on its own, so a bad month leaves the year and day as they were.
TEST_P(InvalidDosTime, BecomesTheNearestValidTime) {
  EXPECT_EQ(FileTimeFromDosDateTime(GetParam().date, GetParam().time), GetParam().expected)
      << GetParam().what;
}

// Nothing is masked: a month above 15 or a day above 31 would spill into the next field. Month 13
// still fits its four bits, which is what lets the cases below build invalid dates.
constexpr uint16_t Date(unsigned year, unsigned month, unsigned day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// The last argument counts two-second units, so 30 means 60 seconds.
constexpr uint16_t Time(unsigned hour, unsigned minute, unsigned twoSeconds) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | twoSeconds);
}

// Date 0 has both month 0 and day 0, and each rises to 1. A seconds field of 30 comes back as 59,
// an odd second that no valid field can produce.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidDosTime,
    ::testing::Values(
        InvalidDosCase{"date 0", 0, 0, At(1980, 1, 1)},
        InvalidDosCase{"month 0", Date(2001, 0, 5), 0, At(2001, 1, 5)},
        InvalidDosCase{"month 13", Date(2001, 13, 5), 0, At(2001, 12, 5)},
        InvalidDosCase{"day 0", Date(2001, 3, 0), 0, At(2001, 3, 1)},
        InvalidDosCase{"April 31", Date(2001, 4, 31), 0, At(2001, 4, 30)},
        InvalidDosCase{"February 30, leap year", Date(2004, 2, 30), 0, At(2004, 2, 29)},
        InvalidDosCase{"hour 31", Date(2001, 1, 1), Time(31, 0, 0), At(2001, 1, 1, 23)},
        InvalidDosCase{"minute 63", Date(2001, 1, 1), Time(1, 63, 0), At(2001, 1, 1, 1, 59)},
        InvalidDosCase{"seconds field 30", Date(2001, 1, 1), Time(1, 2, 30),
                       At(2001, 1, 1, 1, 2, 59)}));

struct UnixCase {
  FileTime fileTime;
  int64_t seconds;
};

class UnixTime : public ::testing::TestWithParam<UnixCase> {};

// Half a second before 1970 is -0.5 s and must give 0; rounding down would give -1. The 2038 case
// is 2^31, one more than a signed 32-bit result could hold.
TEST_P(UnixTime, TruncatesTowardZero) {
  EXPECT_EQ(UnixTimeFromFileTime(GetParam().fileTime), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnixTime,
                         ::testing::Values(UnixCase{At(1970, 1, 1), 0},
                                           UnixCase{At(1970, 1, 1, 0, 0, 1), 1},
                                           UnixCase{At(1969, 12, 31, 23, 59, 59, 500), 0},
                                           UnixCase{At(1969, 12, 31, 23, 59, 59), -1},
                                           UnixCase{At(2038, 1, 19, 3, 14, 8), 2'147'483'648}));

// The parameterised suite runs as Cases/UnixTime, so this plain test can share the name without
// sharing the fixture.
TEST(UnixTime, ThirtyTwoBitSecondsAreSignExtended) {
  EXPECT_EQ(FileTimeFromUnixTime(0), At(1970, 1, 1));
  EXPECT_EQ(FileTimeFromUnixTime(-1), At(1969, 12, 31, 23, 59, 59));
  // 2038-01-19 03:14:08 kept as its low 32 bits reads back in 1901.
  const int64_t later = UnixTimeFromFileTime(At(2038, 1, 19, 3, 14, 8));
  // 2147483648 is 0x80000000, which reads as -2147483648 once taken as signed.
  EXPECT_EQ(FileTimeFromUnixTime(static_cast<int32_t>(static_cast<uint32_t>(later))),
            At(1901, 12, 13, 20, 45, 52));
  EXPECT_EQ(FileTimeFromUnixTime(1'600'000'000), At(2020, 9, 13, 12, 26, 40));
}

}  // namespace
}  // namespace quorvex
