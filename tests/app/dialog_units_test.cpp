// Dialog-unit conversion: the rounding that places every control of a template.
#include <gtest/gtest.h>

#include "app/dialog_units.h"

namespace quorvex::ui {
namespace {

struct MulDivCase {
  int number, numerator, denominator, expected;
  const char* what;
};

class MulDivTest : public testing::TestWithParam<MulDivCase> {};

TEST_P(MulDivTest, RoundsToNearestWithHalvesAwayFromZero) {
  const MulDivCase& c = GetParam();
  EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, MulDivTest,
                         testing::Values(MulDivCase{8, 7, 4, 14, "exact"},
                                         MulDivCase{1, 6, 4, 2, "1.5 rounds up, not down"},
                                         MulDivCase{3, 13, 8, 5,
                                                    "4.875 rounds to nearest, not truncated"},
                                         MulDivCase{5, 13, 8, 8, "8.125 rounds down"},
                                         MulDivCase{-1, 6, 4, -2, "-1.5 rounds away from zero"},
                                         MulDivCase{1, -6, 4, -2, "sign from the numerator"},
                                         MulDivCase{1, 6, -4, -2, "sign from the denominator"},
                                         MulDivCase{-1, 6, -4, 2, "two negatives"},
                                         MulDivCase{1 << 20, 1 << 20, 1 << 20, 1 << 20,
                                                    "the product needs more than 32 bits"},
                                         MulDivCase{1, 1, 0, -1, "division by zero"},
                                         MulDivCase{1 << 30, 8, 1, -1, "a result past int"}));

TEST(BaseUnitsTest, AverageWidthIsHalvedRoundedUpAndHeightIsKept) {
  // 52 letters 312 pixels wide: 6 pixels per letter.
  EXPECT_EQ(BaseUnitsFromFont(312, 13).x, 6);
  EXPECT_EQ(BaseUnitsFromFont(312, 13).y, 13);
  // 364 / 26 = 14 per pair: 7 per letter; 389 / 26 = 14 as well (the remainder is dropped
  // before halving), 390 / 26 = 15 rounds up to 8.
  EXPECT_EQ(BaseUnitsFromFont(364, 18).x, 7);
  EXPECT_EQ(BaseUnitsFromFont(389, 18).x, 7);
  EXPECT_EQ(BaseUnitsFromFont(390, 18).x, 8);
}

TEST(DialogRectTest, OriginAndSizeAreConvertedSeparately) {
  // With base units 6 x 13, x = 33 gives 49.5 -> 50 and cx = 67 gives 100.5 -> 101: the right
  // edge is 151, not the 150 that converting the edge 100 itself would give.
  Rect r = DialogRectToPixels({33, 3, 67, 26}, {6, 13});
  EXPECT_EQ(r, (Rect{50, 5, 151, 5 + 42}));

  // The main dialog's "BtnZip" with base units 7 x 18.
  EXPECT_EQ(DialogRectToPixels({32, 50, 67, 26}, {7, 18}), (Rect{56, 113, 56 + 117, 113 + 59}));
}

}  // namespace
}  // namespace quorvex::ui
