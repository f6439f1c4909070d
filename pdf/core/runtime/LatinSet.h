// The Latin character set of the standard Latin-text fonts: each glyph name with its code in
// StandardEncoding, MacRomanEncoding, WinAnsiEncoding and PDFDocEncoding, and the thread's
// list over it ("gpEncCorrespTable").
#pragma once

#include <cstdint>

namespace pdf {

struct ThreadContext;

// Codes are 0 where the encoding lacks the character.
struct SLatinChar {
  const char* name;
  uint8_t standard;
  uint8_t mac_roman;
  uint8_t win_ansi;
  uint8_t pdf_doc;
};

inline constexpr uint32_t kLatinCharCount = 229;
// Sorted by name, byte order.
extern const SLatinChar kLatinCharSet[kLatinCharCount];

// Builds the thread's "gpEncCorrespTable" over the table, in its stored order.
void InitEncCorrespTable(ThreadContext* context);

// The character of that glyph name, from the thread's list when it exists, else the table;
// null when the set lacks it.
const SLatinChar* FindLatinChar(const char* name);

// "%i\t%s\t%u\t%u\t%u\t%u\n": index, name and the four codes; "<NULL>\n" for a null item.
int FormatLatinChar(char* buffer, int length, const void* item, int index);

}  // namespace pdf
