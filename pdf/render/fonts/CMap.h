// A font's ToUnicode map: the CMap text read into a glyph list whose entry c holds the
// Unicode value of character code c (and the byte length of the source code).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/render/fontfile/GlyphLists.h"

namespace pdf {

// Largest character code a map records: source codes are one or two bytes.
inline constexpr int64_t kMaxCMapCode = 0xFFFF;
// Mappings one map may make: sixteen values for each two-byte code. Ranges past it are
// read but map nothing, so overlapping ranges cannot take unbounded memory or time.
inline constexpr int64_t kMaxCMapMappings = 16 * (kMaxCMapCode + 1);

// One token of CMap text: a pointer into the text and its length.
struct SCMapToken {
  const char* text = nullptr;
  size_t length = 0;
  bool closed = false;  // a '>' follows the token

  // 0 none, 1 decimal digit first, 2 "<", 3 "/", 4 "[", 5 "]", 6 anything else.
  int Kind() const;
  // The value of a hex ("<...") or decimal token, with the number of hex digits (0 for a
  // decimal token). Values beyond 64 bits saturate; the digit count stays exact.
  int64_t GetHexAsDec(int* digits) const;
  // The decimal value of the token; 19 "Number expected" when it is none.
  int64_t GetInt() const;
  // The Unicode value of a "/name" token through the glyph-name list; 129 for no name.
  int32_t GetName() const;
};

class TCMap {
 public:
  // Reads the bfchar and bfrange sections of the text into the glyph list; every other
  // section and operator is passed over. Raises 19, 20, 129 or 130 for a broken section;
  // the mappings read before it stay.
  void Parse(const uint8_t* text, size_t length);

  TCharInfoList& glyphs() { return glyphs_; }
  const TCharInfoList& glyphs() const { return glyphs_; }

 private:
  SCMapToken NextToken();
  // A token that has to be there: 19 at the end of the text.
  SCMapToken NeedToken();
  void FParseBfChar(int64_t count);
  void FParseBfRange(int64_t count);
  void Map(int64_t code, int64_t unicode, int source_digits);
  void SameValueToCodes();

  const char* text_ = nullptr;
  size_t length_ = 0;
  size_t pos_ = 0;
  int64_t mappings_ = 0;
  TCharInfoList glyphs_;
};

// The code point of a destination of more than 4 hex digits (two or three UTF-16 units):
// the f-ligatures, three vulgar fractions and eth; 0 for every other sequence.
int32_t DestinationLigature(int64_t value, int digits);

}  // namespace pdf
