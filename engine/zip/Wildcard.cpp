/*
 * Compares a name with a pattern by splitting both the same way and walking each pair of parts
 * with a single index. There is no backtracking: the first star reached settles its part as a
 * match, and text after it is not compared. Both parts must match.
 */
#include "engine/zip/Wildcard.h"

#include <string>

namespace Zlib {

namespace {

struct Parts {
  std::u16string base;
  std::u16string ext;
};

char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Splits at the last dot after the last folder separator.
Parts Split(std::u16string_view text) {
  const size_t slash = text.find_last_of(u"\\/");
  size_t dot = text.rfind(u'.');
  // In "a.b\c" the dot belongs to the folder, so the text has no extension.
  if (dot != std::u16string_view::npos && slash != std::u16string_view::npos && dot < slash) {
    dot = std::u16string_view::npos;
  }
  Parts parts;
  const std::u16string_view base = dot == std::u16string_view::npos ? text : text.substr(0, dot);
  const std::u16string_view ext =
      dot == std::u16string_view::npos ? std::u16string_view() : text.substr(dot + 1);
  for (char16_t c : base)
    parts.base.push_back(Upper(c));
  // The dot is stored even without an extension: "*.*" matches "README" as ".*" against ".", while
  // "*" yields only "." and fails against ".TXT".
  parts.ext.push_back(u'.');
  for (char16_t c : ext)
    parts.ext.push_back(Upper(c));
  return parts;
}

bool IsFixed(char16_t c) {
  return c == u':' || c == u'\\';
}

bool MatchPart(const std::u16string& a, const std::u16string& b) {
  for (size_t i = 0;; ++i) {
    const bool a_end = i == a.size();
    const bool b_end = i == b.size();
    // A star matches the rest, also when the other text has ended.
    if ((!a_end && a[i] == u'*') || (!b_end && b[i] == u'*'))
      return true;
    if (a_end && b_end)
      return true;
    if (a_end)
      return b[i] == u'?';
    if (b_end)
      return a[i] == u'?';
    // Tested before the question mark, so "A?B" does not match "A:B".
    if (IsFixed(a[i]) || IsFixed(b[i])) {
      if (a[i] != b[i])
        return false;
      continue;
    }
    if (a[i] == u'?' || b[i] == u'?')
      continue;
    if (a[i] != b[i])
      return false;
  }
}

}  // namespace

bool MatchWildcard(std::u16string_view name, std::u16string_view pattern) {
  const Parts n = Split(name);
  const Parts p = Split(pattern);
  return MatchPart(n.base, p.base) && MatchPart(n.ext, p.ext);
}

}  // namespace Zlib
