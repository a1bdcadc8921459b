// Dialog units: the font-relative coordinates of dialog templates.
//
// A horizontal dialog unit is a quarter of the font's average character width and a vertical one
// an eighth of its height, so a layout keeps its proportions whatever font or resolution the
// machine has. Each coordinate is converted on its own and rounded to the nearest pixel, halves
// away from zero, exactly as the window system lays out a template.
#pragma once

#include "app/resources.h"
#include "app/ui_types.h"

namespace quorvex::ui {

// The average character width and the height, in pixels, of a dialog's font.
struct BaseUnits {
  int x = 0;
  int y = 0;
};

// The 52 letters whose extent gives the average character width.
inline constexpr char BASE_UNIT_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// number * numerator / denominator with a 64-bit intermediate, rounded to nearest with halves
// away from zero. Returns -1 when denominator is 0 or the result does not fit an int.
int MulDiv(int number, int numerator, int denominator);

// Base units of a font from the pixel width of BASE_UNIT_ALPHABET drawn in it and the font's
// height (ascent plus descent): x is that width averaged over 26 pairs and halved, rounded up.
BaseUnits BaseUnitsFromFont(int alphabetWidth, int fontHeight);

// A template rectangle in pixels (origin and size converted separately).
Rect DialogRectToPixels(const DialogRect& rect, BaseUnits units);

}  // namespace quorvex::ui
