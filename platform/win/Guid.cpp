// GUID parsing and formatting.
#include "platform/win/Guid.h"

#include <cstdio>
#include <cstring>

#include "platform/win/HexDigit.h"

bool operator==(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

namespace win {
namespace {

template <typename CharT>
bool ParseGuidImpl(std::basic_string_view<CharT> text, GUID* out) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}')
      return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36)
    return false;
  BYTE bytes[16];
  size_t n = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-')
        return false;
      ++i;
      continue;
    }
    int hi = HexDigit(static_cast<char32_t>(text[i]));
    int lo = HexDigit(static_cast<char32_t>(text[i + 1]));
    if (hi < 0 || lo < 0)
      return false;
    bytes[n++] = static_cast<BYTE>(hi * 16 + lo);
    i += 2;
  }
  GUID g;
  g.Data1 = (DWORD{bytes[0]} << 24) | (DWORD{bytes[1]} << 16) | (DWORD{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  *out = g;
  return true;
}

}  // namespace

bool ParseGuid(std::string_view text, GUID* out) {
  return ParseGuidImpl(text, out);
}

bool ParseGuid(std::u16string_view text, GUID* out) {
  return ParseGuidImpl(text, out);
}

std::string FormatGuid(const GUID& g, bool braces) {
  char buf[40];
  std::snprintf(buf, sizeof(buf), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return braces ? "{" + std::string(buf) + "}" : std::string(buf);
}

std::u16string FormatGuidW(const GUID& guid, bool braces) {
  std::string narrow = FormatGuid(guid, braces);
  return std::u16string(narrow.begin(), narrow.end());
}

}  // namespace win
