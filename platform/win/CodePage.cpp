// UTF-8 <-> UTF-16 conversion with the Windows size-query and error rules.
#include "platform/win/CodePage.h"

#include <cstring>

#include "platform/win/Status.h"

namespace win {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at text[*pos]. On an ill-formed sequence it consumes the maximal
// subpart (the longest prefix that could start a valid sequence, at least one byte) and
// returns false, so that each bad subpart becomes exactly one U+FFFD.
bool DecodeUtf8(const unsigned char* text, size_t size, size_t* pos, char32_t* out) {
  unsigned char lead = text[*pos];
  if (lead < 0x80) {
    *out = lead;
    ++*pos;
    return true;
  }
  int extra;
  char32_t value;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0F;
    if (lead == 0xE0)
      lo = 0xA0;  // no overlong three-byte forms
    if (lead == 0xED)
      hi = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07;
    if (lead == 0xF0)
      lo = 0x90;  // no overlong four-byte forms
    if (lead == 0xF4)
      hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++*pos;
    return false;
  }
  size_t p = *pos + 1;
  for (int i = 0; i < extra; ++i, ++p) {
    if (p >= size) {
      *pos = p;
      return false;
    }
    unsigned char c = text[p];
    unsigned char min = i == 0 ? lo : 0x80;
    unsigned char max = i == 0 ? hi : 0xBF;
    if (c < min || c > max) {
      *pos = p;
      return false;
    }
    value = (value << 6) | (c & 0x3F);
  }
  *pos = p;
  *out = value;
  return true;
}

// Decodes one scalar value of UTF-16; a lone surrogate returns false and consumes one unit.
bool DecodeUtf16Unit(const char16_t* text, size_t size, size_t* pos, char32_t* out) {
  char16_t c = text[*pos];
  ++*pos;
  if (c < 0xD800 || c > 0xDFFF) {
    *out = c;
    return true;
  }
  if (c <= 0xDBFF && *pos < size && text[*pos] >= 0xDC00 && text[*pos] <= 0xDFFF) {
    *out = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[*pos]) - 0xDC00);
    ++*pos;
    return true;
  }
  return false;
}

size_t EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

size_t EncodeUtf16(char32_t c, char16_t* out) {
  if (c < 0x10000) {
    out[0] = static_cast<char16_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

bool IsUtf8CodePage(UINT code_page) {
  return code_page == CP_UTF8 || code_page == CP_ACP || code_page == CP_OEMCP ||
         code_page == CP_THREAD_ACP;
}

// Decodes `in` one scalar value at a time with `decode` and gives the units `encode` writes for
// it, at most kMaxUnits, to `sink`. Returns false when strict and the input is ill-formed;
// otherwise each ill-formed sequence becomes U+FFFD and sets *replaced.
template <typename Unit,
          size_t kMaxUnits,
          typename In,
          typename Decode,
          typename Encode,
          typename Sink>
bool Recode(const In* in,
            size_t size,
            bool strict,
            bool* replaced,
            Decode&& decode,
            Encode&& encode,
            Sink&& sink) {
  for (size_t pos = 0; pos < size;) {
    char32_t c;
    if (!decode(in, size, &pos, &c)) {
      if (strict)
        return false;
      c = kReplacement;
      *replaced = true;
    }
    Unit units[kMaxUnits];
    const size_t n = encode(c, units);
    for (size_t i = 0; i < n; ++i)
      sink(units[i]);
  }
  return true;
}

template <typename Sink>
bool ConvertToUtf16(const unsigned char* in, size_t size, bool strict, Sink&& sink) {
  bool replaced = false;
  return Recode<char16_t, 2>(in, size, strict, &replaced, DecodeUtf8, EncodeUtf16, sink);
}

template <typename Sink>
bool ConvertToUtf8(const char16_t* in, size_t size, bool strict, bool* replaced, Sink&& sink) {
  return Recode<char, 4>(in, size, strict, replaced, DecodeUtf16Unit, EncodeUtf8, sink);
}

// The length of a call's UTF-16 input: `wide_len` units, or with -1 up to and with the NUL.
size_t WideInputLength(LPCWSTR wide, int wide_len) {
  if (wide_len != -1)
    return static_cast<size_t>(wide_len);
  size_t size = 0;
  while (wide[size] != 0)
    ++size;
  return size + 1;
}

// The two passes of a conversion call: `convert(sink)` runs the conversion into `sink`, first
// to count the units, then, when `capacity` is not 0 and they fit, to write them to `out`.
// Capacity 0 asks for the count. `counted` runs between the passes once the count is known.
// Returns the units, or 0 with the last error set.
template <typename Unit, typename Convert, typename Counted>
int CountThenConvert(Convert&& convert, Unit* out, int capacity, Counted&& counted) {
  size_t needed = 0;
  if (!convert([&](Unit) { ++needed; })) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (needed > 0x7FFFFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  counted();
  if (capacity == 0)
    return static_cast<int>(needed);
  if (needed > static_cast<size_t>(capacity)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  size_t n = 0;
  convert([&](Unit u) { out[n++] = u; });
  return static_cast<int>(n);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  ConvertToUtf16(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false,
                 [&](char16_t u) { out.push_back(u); });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  bool replaced = false;
  ConvertToUtf8(text.data(), text.size(), false, &replaced, [&](char b) { out.push_back(b); });
  return out;
}

std::u16string BytesToUtf16(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    char32_t c;
    if (!DecodeUtf8(in, bytes.size(), &pos, &c)) {
      // Only the first byte is escaped: the next may begin a well-formed sequence.
      out.push_back(static_cast<char16_t>(0xDC00 + in[start]));
      pos = start + 1;
      continue;
    }
    char16_t units[2];
    out.append(units, EncodeUtf16(c, units));
  }
  return out;
}

namespace {

bool IsEscapedByte(char16_t unit) {
  return unit >= 0xDC80 && unit <= 0xDCFF;
}

// Appends the bytes of a run of escaped units. BytesToUtf16 escapes only a byte that begins no
// well-formed sequence, so a unit whose byte would begin one with the bytes after it came from
// elsewhere: it becomes U+FFFD, and no run of escaped units reads back as a valid character.
// The bytes around a run cannot join it: a character's bytes end complete, and the next one
// (U+FFFD's too) begins with no continuation byte.
void AppendEscapedRun(std::u16string_view run, std::string* out) {
  std::string bytes;
  for (char16_t unit : run)
    bytes.push_back(static_cast<char>(unit - 0xDC00));
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t pos = i;
    char32_t c;
    if (DecodeUtf8(in, bytes.size(), &pos, &c))
      out->append("\xEF\xBF\xBD");
    else
      out->push_back(bytes[i]);
  }
}

}  // namespace

std::string Utf16ToBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (size_t pos = 0; pos < text.size();) {
    if (IsEscapedByte(text[pos])) {
      size_t end = pos + 1;
      while (end < text.size() && IsEscapedByte(text[end]))
        ++end;
      AppendEscapedRun(text.substr(pos, end - pos), &out);
      pos = end;
      continue;
    }
    char32_t c;
    if (!DecodeUtf16Unit(text.data(), text.size(), &pos, &c))
      c = kReplacement;
    char bytes[4];
    out.append(bytes, EncodeUtf8(c, bytes));
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  return ConvertToUtf16(reinterpret_cast<const unsigned char*>(text.data()), text.size(), true,
                        [](char16_t) {});
}

bool IsValidUtf16(std::u16string_view text) {
  bool replaced = false;
  return ConvertToUtf8(text.data(), text.size(), true, &replaced, [](char) {});
}

}  // namespace win

int MultiByteToWideChar(UINT code_page,
                        DWORD flags,
                        LPCSTR multi_byte,
                        int multi_byte_len,
                        LPWSTR wide,
                        int wide_len) {
  if (!win::IsUtf8CodePage(code_page) || multi_byte == nullptr || multi_byte_len == 0 ||
      multi_byte_len < -1 || wide_len < 0 || (wide_len > 0 && wide == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD allowed = MB_ERR_INVALID_CHARS;
  if (code_page != CP_UTF8)
    allowed |= MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS;
  if (flags & ~allowed) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t size =
      multi_byte_len == -1 ? std::strlen(multi_byte) + 1 : static_cast<size_t>(multi_byte_len);
  const bool strict = flags & MB_ERR_INVALID_CHARS;
  const auto* in = reinterpret_cast<const unsigned char*>(multi_byte);
  return win::CountThenConvert(
      [&](auto&& sink) { return win::ConvertToUtf16(in, size, strict, sink); }, wide, wide_len,
      [] {});
}

namespace win {
namespace {

// Windows-1252: bytes 0x80-0x9F carry these characters (0 where the code page has none);
// every other byte is the character of the same number.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The byte of a character, or -1 when the code page lacks it.
int Cp1252Byte(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
    return c;
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] != 0 && kCp1252High[i] == c)
      return 0x80 + i;
  return -1;
}

}  // namespace
}  // namespace win

int WideCharToMultiByte(UINT code_page,
                        DWORD flags,
                        LPCWSTR wide,
                        int wide_len,
                        LPSTR multi_byte,
                        int multi_byte_len,
                        LPCSTR default_char,
                        LPBOOL used_default_char) {
  if (code_page == 1252 && wide != nullptr && wide_len != 0 && wide_len >= -1 &&
      multi_byte_len >= 0 && (multi_byte_len == 0 || multi_byte != nullptr)) {
    // One byte per character; a character outside the code page becomes the default
    // character ("?" unless given) and is reported through used_default_char.
    const size_t size = win::WideInputLength(wide, wide_len);
    if (size > 0x7FFFFFFF) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (multi_byte_len != 0 && size > static_cast<size_t>(multi_byte_len)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    bool used = false;
    for (size_t i = 0; i < size; ++i) {
      int b = win::Cp1252Byte(wide[i]);
      if (b < 0) {
        used = true;
        b = static_cast<unsigned char>(default_char != nullptr ? *default_char : '?');
      }
      if (multi_byte_len != 0)
        multi_byte[i] = static_cast<char>(b);
    }
    if (used_default_char != nullptr)
      *used_default_char = used ? TRUE : FALSE;
    (void)flags;
    return static_cast<int>(size);
  }
  if (!win::IsUtf8CodePage(code_page) || wide == nullptr || wide_len == 0 || wide_len < -1 ||
      multi_byte_len < 0 || (multi_byte_len > 0 && multi_byte == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (code_page == CP_UTF8) {
    // The UTF-8 code page has no default character.
    if (default_char != nullptr || used_default_char != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (flags & ~WC_ERR_INVALID_CHARS) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
  }
  const size_t size = win::WideInputLength(wide, wide_len);
  const bool strict = flags & WC_ERR_INVALID_CHARS;
  bool replaced = false;
  return win::CountThenConvert(
      [&](auto&& sink) { return win::ConvertToUtf8(wide, size, strict, &replaced, sink); },
      multi_byte, multi_byte_len,
      [&] {
        if (used_default_char != nullptr)
          *used_default_char = replaced ? TRUE : FALSE;
      });
}
