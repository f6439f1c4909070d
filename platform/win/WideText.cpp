// UTF-16 byte decoding and the lstr* calls.
#include "platform/win/WideText.h"

#include <algorithm>

#include "platform/win/CodePage.h"

namespace win {

TextEncoding DetectTextEncoding(const uint8_t* data, size_t size, size_t* bom_size) {
  *bom_size = 0;
  // Each size test comes before the bytes it covers are read, so short or empty input is never
  // overrun.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    *bom_size = 3;
    return TextEncoding::kUtf8;
  }
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    *bom_size = 2;
    return TextEncoding::kUtf16LE;
  }
  if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
    *bom_size = 2;
    return TextEncoding::kUtf16BE;
  }
  return TextEncoding::kUtf8;
}

std::u16string DecodeUtf16(const uint8_t* data, size_t size, bool big_endian) {
  std::u16string out;
  out.reserve(size / 2 + 1);
  // The condition leaves out an odd last byte, which is handled after the loop: 5 bytes give two
  // units and one U+FFFD, the three units reserved.
  for (size_t i = 0; i + 1 < size; i += 2) {
    uint16_t unit = big_endian ? static_cast<uint16_t>((data[i] << 8) | data[i + 1])
                               : static_cast<uint16_t>((data[i + 1] << 8) | data[i]);
    out.push_back(static_cast<char16_t>(unit));
  }
  if (size % 2 != 0)
    out.push_back(u'\uFFFD');
  return out;
}

std::string EncodeUtf16(std::u16string_view text, bool big_endian) {
  std::string out;
  out.reserve(text.size() * 2);
  // Units are split without looking at surrogates, so DecodeUtf16 with the same byte order gives
  // back the same text, even if it is ill-formed.
  for (char16_t unit : text) {
    char hi = static_cast<char>(unit >> 8);
    char lo = static_cast<char>(unit & 0xFF);
    out.push_back(big_endian ? hi : lo);
    out.push_back(big_endian ? lo : hi);
  }
  return out;
}

std::u16string DecodeText(const uint8_t* data, size_t size) {
  size_t bom = 0;
  switch (DetectTextEncoding(data, size, &bom)) {
    case TextEncoding::kUtf16LE:
      return DecodeUtf16(data + bom, size - bom, false);
    case TextEncoding::kUtf16BE:
      return DecodeUtf16(data + bom, size - bom, true);
    // Here `bom` is 3 or 0, so a UTF-8 mark is skipped below and does not turn into a leading
    // U+FEFF.
    case TextEncoding::kUtf8:
      break;
  }
  return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data) + bom, size - bom));
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  // Lengths can be compared before folding because ToUpperUnit maps one unit to exactly one unit.
  // For the same reason "ß" never equals "SS".
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToUpperUnit(a[i]) != ToUpperUnit(b[i]))
      return false;
  }
  return true;
}

int CompareIgnoreCase(std::u16string_view a, std::u16string_view b) {
  // The first unit that differs after folding decides; if the common part is equal, the shorter
  // text sorts first, so "ab" against "ABC" gives -1.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = ToUpperUnit(a[i]);
    const char16_t y = ToUpperUnit(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return EqualsIgnoreCase(std::u16string_view(Utf8ToUtf16(a)), std::u16string_view(Utf8ToUtf16(b)));
}

bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view part) {
  return text.size() >= part.size() && EqualsIgnoreCase(text.substr(0, part.size()), part);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view part) {
  // Converting before cutting measures the prefix in UTF-16 units, so the cut cannot fall inside a
  // UTF-8 sequence.
  const std::u16string wide = Utf8ToUtf16(text);
  return StartsWithIgnoreCase(std::u16string_view(wide), std::u16string_view(Utf8ToUtf16(part)));
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view part) {
  const std::u16string wide = Utf8ToUtf16(text);
  const std::u16string tail = Utf8ToUtf16(part);
  // The size test must come first: the subtraction is unsigned and would wrap for a longer `part`.
  return wide.size() >= tail.size() &&
         EqualsIgnoreCase(std::u16string_view(wide).substr(wide.size() - tail.size()),
                          std::u16string_view(tail));
}

bool ContainsIgnoreCase(std::u16string_view text, std::u16string_view part) {
  // Adding on the left avoids an unsigned wrap when `part` is longer than `text`. An empty part
  // matches at once, even in an empty text.
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsIgnoreCase(text.substr(i, part.size()), part))
      return true;
  return false;
}

// The ranges are tested in ascending order and lean on the returns before them, so keep that
// order. A unit that no range covers comes back unchanged.
char16_t ToUpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z')
    return static_cast<char16_t>(c - 32);
  if (c < 0xE0)
    return c;
  // Latin-1: à..þ except ÷.
  if (c <= 0xFE)
    return c == 0xF7 ? c : static_cast<char16_t>(c - 32);
  // "ÿ" has its capital outside Latin-1; subtracting 32 would give "ß".
  if (c == 0xFF)
    return 0x178;
  // Latin Extended-A: pairs of upper (even) and lower (odd), with the shifted runs.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return (c & 1) ? static_cast<char16_t>(c - 1) : c;
  // In these runs the capital is the odd unit, the reverse of the test above: U+013A becomes
  // U+0139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1) ? c : static_cast<char16_t>(c - 1);
  // Greek.
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2)
    return static_cast<char16_t>(c - 32);
  // Final sigma shares its capital with U+03C3; subtracting 32 would give the unassigned U+03A2.
  if (c == 0x3C2)
    return 0x3A3;
  // Cyrillic.
  if (c >= 0x430 && c <= 0x44F)
    return static_cast<char16_t>(c - 32);
  // These letters lie 80 above their capitals, not 32: U+0451 becomes U+0401.
  if (c >= 0x450 && c <= 0x45F)
    return static_cast<char16_t>(c - 80);
  return c;
}

std::u16string EscapeControls(std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(text.size());
  // Writes the highest hex digit first and keeps leading zeros: value 0x1B with 2 digits shifts by
  // 4, then 0, and gives "1B".
  const auto escape = [&out](std::u16string_view prefix, char16_t value, int digits) {
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      out.push_back(kHex[(value >> shift) & 0xF]);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    // Whole pairs must be taken first, both halves at once. U+1F480 is D83D DC80, and its low half
    // would otherwise be escaped as a raw byte.
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(c);
      out.push_back(text[++i]);
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      escape(u"\\x", c, 2);
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      escape(u"\\x", static_cast<char16_t>(c - 0xDC00), 2);
    } else if (high || low || c == 0x2028 || c == 0x2029) {
      escape(u"\\u", c, 4);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace win

namespace win {

char16_t ToLowerUnit(char16_t c) {
  if (c >= u'A' && c <= u'Z')
    return static_cast<char16_t>(c + 32);
  if (c < 0xC0)
    return c;
  if (c <= 0xDE)
    return c == 0xD7 ? c : static_cast<char16_t>(c + 32);
  if (c == 0x178)
    return 0xFF;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return (c & 1) ? c : static_cast<char16_t>(c + 1);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1) ? static_cast<char16_t>(c + 1) : c;
  // Capital sigma becomes U+03C3, so a final sigma sent through ToUpperUnit and back does not
  // return as U+03C2.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
    return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F)
    return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F)
    return static_cast<char16_t>(c + 80);
  return c;
}

}  // namespace win

int lstrlenW(LPCWSTR text) {
  if (text == nullptr)
    return 0;
  int n = 0;
  while (text[n] != 0)
    ++n;
  return n;
}

LPWSTR lstrcpynW(LPWSTR dest, LPCWSTR src, int max_length) {
  if (dest == nullptr || max_length <= 0)
    return dest;
  // `i` stops at max_length - 1 at the latest, leaving room for the terminator: "abcdef" with
  // max_length 4 gives "abc". A null source gives an empty string.
  int i = 0;
  if (src != nullptr)
    for (; i < max_length - 1 && src[i] != 0; ++i)
      dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

namespace {

// A null text compares as an empty one. `fold` must map only NUL to NUL, since a folded zero ends
// the comparison.
template <typename Fold>
int CompareWide(LPCWSTR a, LPCWSTR b, Fold fold) {
  if (a == nullptr)
    a = u"";
  if (b == nullptr)
    b = u"";
  for (;; ++a, ++b) {
    char16_t x = fold(*a);
    char16_t y = fold(*b);
    // Testing for a difference before the end keeps both pointers in bounds: when one text ends
    // first, its NUL differs from the other's unit.
    if (x != y)
      return x < y ? -1 : 1;
    if (x == 0)
      return 0;
  }
}

}  // namespace

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  return CompareWide(a, b, [](char16_t c) { return c; });
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  // Folding to capitals also sets the order: "a" sorts before "_", while lstrcmpW puts it after.
  return CompareWide(a, b, win::ToUpperUnit);
}
