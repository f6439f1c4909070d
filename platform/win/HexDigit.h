// The value of one hexadecimal digit, for every reader of hex text: GUIDs, registry data, PDF hex
// strings, names, filters and font programs.
#pragma once

namespace win {

// 0 to 15 for 0-9, A-F and a-f; -1 for any other character. Taking a full code point keeps wide
// characters from folding onto digits (U+0130 is not '0'); a signed char above 0x7F is no digit.
constexpr int HexDigit(char32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F')
    return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f')
    return static_cast<int>(c - 'a' + 10);
  return -1;
}

}  // namespace win
