// The glyph-name table and the lookup of a glyph name's Unicode value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {

class TSortedList;

// Entries of the glyph-name table and the number of distinct Unicode values among them.
inline constexpr uint32_t kGlyphNameCount = 4200;
inline constexpr uint32_t kGlyphCodeCount = 3680;
// The stored table, sorted by name in byte order. Each name is an offset into one string of
// NUL-ended names rather than a pointer: a table of 4,200 pointers would be 4,200 relocations
// that every program linking the library writes (some 25 pages) at start-up, needed or not.
struct GlyphNameRow {
  int32_t code;
  uint32_t offset;  // into kGlyphNameText
  uint32_t length;
};
extern const char kGlyphNameText[];
extern const GlyphNameRow kGlyphNameRows[kGlyphNameCount];

// The table as SGlyphUnicode rows in the same order, built on the first call.
const SGlyphUnicode* GlyphNameTable();

// The table's value for a name, or -1 when the name is not listed.
int32_t FindGlyphName(const char* name, size_t length);

// The Unicode value a glyph name stands for: 0 for a name beginning with '.', the table's
// value, the value of a "uniXXXX" or "uXXXX[XX]" name (uppercase hex, no surrogates), and 32
// (space) for every other name.
int32_t GlyphNameToUnicode(const char* name, size_t length);

// The thread's name-ordered and code-ordered lists over the table, built on first use: most
// runs of the library never map a glyph name, and building the code-ordered list costs some
// milliseconds.
TSortedList* UnicodeSortList(ThreadContext* context);
TSortedList* UnicodeSortListByCode(ThreadContext* context);
int CompareGlyphCodes(const void* item, const void* key, void* user_data);

}  // namespace pdf
