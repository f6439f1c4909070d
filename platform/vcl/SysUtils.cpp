#include "platform/vcl/SysUtils.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/win/CodePage.h"
#include "platform/win/Time.h"
#include "platform/win/WideText.h"

namespace vcl {

Exception::Exception(std::u16string_view message)
    : std::runtime_error(win::Utf16ToUtf8(message)), message_(message) {}

namespace {

bool IsBlank(char16_t c) {
  return c <= u' ';
}

}  // namespace

String TrimLeft(std::u16string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin]))
    ++begin;
  return String(text.substr(begin));
}

String TrimRight(std::u16string_view text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1]))
    --end;
  return String(text.substr(0, end));
}

String Trim(std::u16string_view text) {
  return TrimLeft(TrimRight(text));
}

String UpperCase(std::u16string_view text) {
  String out(text);
  for (auto& c : out)
    c = win::ToUpperUnit(c);
  return out;
}

String LowerCase(std::u16string_view text) {
  String out(text);
  for (auto& c : out)
    c = win::ToLowerUnit(c);
  return out;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  return win::EqualsIgnoreCase(a, b);
}

std::vector<String> SplitLines(std::u16string_view text) {
  std::vector<String> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos)
      end = text.size();
    std::u16string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r')
      line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

bool TryStrToInt(std::u16string_view raw, int32_t* value) {
  String text = Trim(raw);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' &&
             (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size())
    return false;
  int64_t result = 0;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return false;
    result = result * base + digit;
    if (result > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL))
      return false;
  }
  if (base == 16) {
    *value = static_cast<int32_t>(static_cast<uint32_t>(result));
    if (negative)
      *value = -*value;
    return true;
  }
  if (negative)
    result = -result;
  if (result > INT32_MAX || result < INT32_MIN)
    return false;
  *value = static_cast<int32_t>(result);
  return true;
}

int32_t StrToIntDef(std::u16string_view text, int32_t fallback) {
  int32_t value;
  return TryStrToInt(text, &value) ? value : fallback;
}

String IntToStr(int64_t value) {
  return win::Utf8ToUtf16(std::to_string(value));
}

namespace {

constexpr int64_t kEpochOffsetDays = 25569;  // 1899-12-30 to 1970-01-01

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  int64_t days =
      win::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kEpochOffsetDays;
  double fraction = ((hour * 60.0 + minute) * 60.0 + second + ms / 1000.0) / 86400.0;
  return static_cast<double>(days) + fraction;
}

void DecodeDateTime(TDateTime value,
                    int* year,
                    int* month,
                    int* day,
                    int* hour,
                    int* minute,
                    int* second,
                    int* ms) {
  // Work in whole milliseconds so that rounding never gives 60 seconds or 1000 ms.
  int64_t total_ms = static_cast<int64_t>(std::llround(value * 86400000.0));
  int64_t days = total_ms / 86400000;
  int64_t rest = total_ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  int64_t civil_year = 0;
  unsigned civil_month = 0, civil_day = 0;
  win::CivilFromDays(days - kEpochOffsetDays, &civil_year, &civil_month, &civil_day);
  *year = static_cast<int>(civil_year);
  *month = static_cast<int>(civil_month);
  *day = static_cast<int>(civil_day);
  *hour = static_cast<int>(rest / 3600000);
  *minute = static_cast<int>(rest / 60000 % 60);
  *second = static_cast<int>(rest / 1000 % 60);
  *ms = static_cast<int>(rest % 1000);
}

TDateTime Now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, static_cast<int>(ms % 1000));
}

namespace {

void AppendNumber(String* out, int value, size_t width) {
  std::string digits = std::to_string(value);
  while (digits.size() < width)
    digits.insert(digits.begin(), '0');
  for (char c : digits)
    out->push_back(static_cast<char16_t>(c));
}

size_t RunLength(std::u16string_view format, size_t i) {
  char16_t c = static_cast<char16_t>(win::ToUpperUnit(format[i]));
  size_t n = 1;
  while (i + n < format.size() && win::ToUpperUnit(format[i + n]) == c)
    ++n;
  return n;
}

bool StartsWithIgnoreCase(std::u16string_view text, size_t i, std::u16string_view word) {
  return text.size() - i >= word.size() && win::EqualsIgnoreCase(text.substr(i, word.size()), word);
}

}  // namespace

String FormatDateTime(std::u16string_view format, TDateTime value) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year, month, day, hour, minute, second, ms;
  DecodeDateTime(value, &year, &month, &day, &hour, &minute, &second, &ms);
  const bool twelve_hour = StartsWithIgnoreCase(
      format, format.find(u'a') == String::npos ? format.size() : format.find(u'a'), u"am/pm");
  String out;
  bool after_hour = false;
  size_t i = 0;
  while (i < format.size()) {
    char16_t c = format[i];
    if (c == u'"' || c == u'\'') {
      size_t end = format.find(c, i + 1);
      if (end == String::npos)
        end = format.size();
      out.append(format.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (StartsWithIgnoreCase(format, i, u"am/pm")) {
      out += hour < 12 ? u"am" : u"pm";
      i += 5;
      continue;
    }
    size_t n = RunLength(format, i);
    switch (win::ToUpperUnit(c)) {
      case u'Y':
        if (n <= 2)
          AppendNumber(&out, year % 100, 2);
        else
          AppendNumber(&out, year, 4);
        after_hour = false;
        break;
      case u'M':
        if (after_hour && n <= 2) {
          AppendNumber(&out, minute, n);
        } else if (n <= 2) {
          AppendNumber(&out, month, n);
        } else {
          for (const char* p = kMonths[month - 1]; *p; ++p)
            out.push_back(static_cast<char16_t>(*p));
        }
        after_hour = false;
        break;
      case u'D':
        AppendNumber(&out, day, n >= 2 ? 2 : 1);
        after_hour = false;
        break;
      case u'H': {
        int h = hour;
        if (twelve_hour)
          h = hour % 12 == 0 ? 12 : hour % 12;
        AppendNumber(&out, h, n >= 2 ? 2 : 1);
        after_hour = true;
        i += n;
        continue;
      }
      case u'N':
        AppendNumber(&out, minute, n >= 2 ? 2 : 1);
        after_hour = false;
        break;
      case u'S':
        AppendNumber(&out, second, n >= 2 ? 2 : 1);
        after_hour = false;
        break;
      case u'Z':
        AppendNumber(&out, ms, n >= 3 ? 3 : 1);
        after_hour = false;
        break;
      default:
        out.append(format.substr(i, n));
        break;
    }
    i += n;
  }
  return out;
}

}  // namespace vcl
