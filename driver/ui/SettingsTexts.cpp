#include "driver/ui/SettingsTexts.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "driver/shared/Localizer.h"
#include "driver/shared/StringTable.h"

namespace ui {

FormatHeader* ChosenFormat(ImageSettings& image) {
  return FormatHeaderOf(image, image.format);
}

const FormatHeader* ChosenFormat(const ImageSettings& image) {
  return FormatHeaderOf(image, image.format);
}

int ColourClass(DWORD bits_per_pixel) {
  switch (bits_per_pixel) {
    case 1:
      return 0;
    case 4:
      return 1;
    case 8:
      return 2;
    case 24:
    case 32:
      return 3;
    default:
      return -1;
  }
}

bool UnitDisplay(int unit, int* decimals, int* divisor) {
  switch (unit) {
    case 0:
      *decimals = 2;
      *divisor = 1000;
      return true;
    case 1:
      *decimals = 0;
      *divisor = 10;
      return true;
    case 2:
      *decimals = 0;
      *divisor = 1;
      return true;
    default:
      return false;
  }
}

std::u16string FormatLength(int value, int decimals, int divisor) {
  if (divisor <= 0)
    return {};
  auto digits = [](int64_t v) {
    std::u16string out;
    do {
      out.insert(out.begin(), static_cast<char16_t>(u'0' + v % 10));
      v /= 10;
    } while (v > 0);
    return out;
  };
  const bool negative = value < 0;
  const int64_t magnitude = negative ? -static_cast<int64_t>(value) : value;
  std::u16string out = negative ? u"-" : u"";
  if (decimals <= 0)
    return out + digits(magnitude / divisor);
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i)
    scale *= 10;
  // Rounded to the decimals shown.
  const int64_t scaled = (magnitude * scale + divisor / 2) / divisor;
  std::u16string fraction = digits(scaled % scale);
  while (static_cast<int>(fraction.size()) < decimals)
    fraction.insert(fraction.begin(), u'0');
  while (fraction.size() > 1 && fraction.back() == u'0')
    fraction.pop_back();
  return out + digits(scaled / scale) + u"." + fraction;
}

bool ParseLength(const std::u16string& text, int decimals, int multiplier, int* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ')
    ++i;
  if (i < text.size() && text[i] == u'+')
    ++i;
  // Saturates instead of wrapping: a long row of digits must not come out small or negative.
  constexpr int64_t kCap = INT64_MAX / 100;
  int64_t number = 0;
  bool point = false;
  int read = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u' ')
      continue;
    if (c == u'.' && !point) {
      point = true;
      continue;
    }
    if (c < u'0' || c > u'9')
      return false;
    if (point) {
      if (read >= decimals)
        continue;
      ++read;
    }
    number = number >= kCap ? kCap : number * 10 + (c - u'0');
  }
  int64_t scale = 1;
  for (int k = 0; k < read; ++k)
    scale *= 10;
  const int64_t m = multiplier > 0 ? multiplier : 1;
  int64_t result = number >= kCap / m ? kCap : number * m / scale;
  *value = result > INT_MAX ? INT_MAX : static_cast<int>(result);
  return true;
}

std::u16string TextOf(uint32_t number) {
  const char16_t* text = GetString(number);
  return text ? text : u"";
}

std::u16string TextWith(uint32_t number, const char16_t* argument) {
  char16_t* text = nullptr;
  const win::FormatArg args[] = {win::FormatArg(argument ? argument : u"")};
  FormatText(&text, number, args, 1, ResolveText);
  std::u16string out = text ? text : u"";
  LocalText::Free(text);
  return out;
}

bool ParseUnsigned(const std::u16string& text, DWORD* value) {
  size_t i = 0, end = text.size();
  while (i < end && text[i] == u' ')
    ++i;
  while (end > i && text[end - 1] == u' ')
    --end;
  if (i == end)
    return false;
  uint64_t number = 0;
  for (; i < end; ++i) {
    if (text[i] < u'0' || text[i] > u'9')
      return false;
    number = number * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (number > UINT32_MAX)
      number = UINT32_MAX;
  }
  *value = static_cast<DWORD>(number);
  return true;
}

std::u16string UnsignedText(DWORD value) {
  std::u16string out;
  do {
    out.insert(out.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value > 0);
  return out;
}

std::u16string ControlText(HWND dialog, int id, size_t capacity) {
  std::vector<char16_t> text(capacity + 1, 0);
  GetWindowTextW(GetDlgItem(dialog, id), text.data(), static_cast<int>(capacity));
  return text.data();
}

}  // namespace ui
