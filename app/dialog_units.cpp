/*
 * Turns template rectangles into pixels: a font's measurements give the base units, and
 * DialogRectToPixels scales every coordinate by them through MulDiv.
 */
#include "app/dialog_units.h"

#include <cstdint>
#include <limits>

namespace quorvex::ui {
namespace {

// Horizontal units per average character width, vertical units per character height.
constexpr int UNITS_PER_CHAR_X = 4;
constexpr int UNITS_PER_CHAR_Y = 8;
// BASE_UNIT_ALPHABET holds this many letters, each of the 26 in both cases.
constexpr int ALPHABET_PAIRS = 26;

}  // namespace

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  bool negative = (product < 0) != (denominator < 0);
  uint64_t magnitude = product < 0 ? 0 - static_cast<uint64_t>(product) : product;
  uint64_t divisor = denominator < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(denominator))
                                     : static_cast<uint64_t>(denominator);
  // Adding half the divisor to the magnitude rounds halves away from zero for both signs: 14 * 7 /
  // 4 is 24.5, and (98 + 2) / 4 gives 25.
  uint64_t rounded = (magnitude + divisor / 2) / divisor;
  if (rounded > static_cast<uint64_t>(std::numeric_limits<int>::max())) return -1;
  int result = static_cast<int>(rounded);
  return negative ? -result : result;
}

BaseUnits BaseUnitsFromFont(int alphabetWidth, int fontHeight) {
  // Adding 1 before halving rounds up: a width of 338 gives 13 per pair, then 14 / 2 = 7.
  return {(alphabetWidth / ALPHABET_PAIRS + 1) / 2, fontHeight};
}

Rect DialogRectToPixels(const DialogRect& rect, BaseUnits units) {
  int left = MulDiv(rect.x, units.x, UNITS_PER_CHAR_X);
  int top = MulDiv(rect.y, units.y, UNITS_PER_CHAR_Y);
  int width = MulDiv(rect.cx, units.x, UNITS_PER_CHAR_X);
  int height = MulDiv(rect.cy, units.y, UNITS_PER_CHAR_Y);
  return {left, top, left + width, top + height};
}

}  // namespace quorvex::ui
