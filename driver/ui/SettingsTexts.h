// What several pages and the preview derive from the settings: the chosen format's block, the
// colour class of a depth, and lengths shown and typed in a paper unit.
#pragma once

#include <cstdint>
#include <string>

#include "driver/shared/Records.h"

namespace ui {

// The chosen format's common block, or null when the stored format id names no format (a
// device mode or profile may carry any byte there).
FormatHeader* ChosenFormat(ImageSettings& image);
const FormatHeader* ChosenFormat(const ImageSettings& image);
// 0 for 1 bit, 1 for 4 bit, 2 for 8 bit, 3 for 24 and 32 bit; -1 for any other depth.
int ColourClass(DWORD bits_per_pixel);

// Per paper unit (0 inch, 1 mm, 2 pixels): decimals shown and divisor of the stored number.
// False for a unit outside the three.
bool UnitDisplay(int unit, int* decimals, int* divisor);
// v / divisor with `decimals` decimals, trailing zeros removed down to one decimal.
std::u16string FormatLength(int value, int decimals, int divisor);
// Parses a typed length: blanks ignored, one leading "+", digits with at most one "."; after it
// at most `decimals` digits count. The value is multiplier x digits / 10^(decimals read),
// saturating: a number too large for 32 bits gives INT32_MAX, which the paper limits then clamp.
// False when another character appears.
bool ParseLength(const std::u16string& text, int decimals, int multiplier, int* value);

}  // namespace ui
