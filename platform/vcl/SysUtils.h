// Text and time helpers of the class library: the exception base, trimming, case, number
// parsing and a locale-free FormatDateTime over TDateTime (days since 1899-12-30).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

using String = std::u16string;
using TDateTime = double;

// The base of the library's exceptions; the message is UTF-16 as the programs show it.
class Exception : public std::runtime_error {
 public:
  explicit Exception(std::u16string_view message);
  const String& Message() const { return message_; }

 private:
  String message_;
};

// Removes leading and trailing blanks and control characters (every unit up to U+0020).
String Trim(std::u16string_view text);
String TrimLeft(std::u16string_view text);
String TrimRight(std::u16string_view text);
// ASCII and the simple Latin/Greek/Cyrillic mapping of the platform's case rules.
String UpperCase(std::u16string_view text);
String LowerCase(std::u16string_view text);
bool SameText(std::u16string_view a, std::u16string_view b);

// The lines of a text broken at LF, each without its LF or a CR before it; a text that ends
// with a line break gives no empty last line, and an empty text gives none.
std::vector<String> SplitLines(std::u16string_view text);

// A decimal 32-bit integer after trimming, with an optional sign, or hexadecimal after "$" or
// "0x"; false when the text is not a number or does not fit.
bool TryStrToInt(std::u16string_view text, int32_t* value);
int32_t StrToIntDef(std::u16string_view text, int32_t fallback);
String IntToStr(int64_t value);

// The current local time.
TDateTime Now();
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms);
void DecodeDateTime(TDateTime value,
                    int* year,
                    int* month,
                    int* day,
                    int* hour,
                    int* minute,
                    int* second,
                    int* ms);

// Formats with the class library's specifiers, independent of the locale: yyyy, yy, m, mm,
// mmm (English month abbreviations), d, dd, h, hh, n, nn, s, ss, z, zzz, am/pm, "text" and
// 'text' literals; any other character stands for itself. "m" or "mm" right after an "h" or
// "hh" specifier means minutes.
String FormatDateTime(std::u16string_view format, TDateTime value);

}  // namespace vcl
