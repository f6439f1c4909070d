// What several pages and the preview derive from the settings: the chosen format's block, the
// colour class of a depth, and lengths shown and typed in a paper unit.
#pragma once

#include <cstdint>
#include <string>

#include "driver/shared/Records.h"
#include "platform/user/User.h"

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

// The text of a number (the language file's or the built-in one); empty when it has none.
std::u16string TextOf(uint32_t number);
// The text of a number with "%1" replaced by `argument`.
std::u16string TextWith(uint32_t number, const char16_t* argument);
// A decimal number typed into a field: digits only (blanks around them allowed). False for
// anything else or an empty field; saturates at UINT32_MAX.
bool ParseUnsigned(const std::u16string& text, DWORD* value);
std::u16string UnsignedText(DWORD value);
// The text of a control (at most capacity - 1 characters).
std::u16string ControlText(HWND dialog, int id, size_t capacity = 64);

}  // namespace ui
