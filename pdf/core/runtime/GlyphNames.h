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
// Sorted by name, byte order.
extern const SGlyphUnicode kGlyphNameTable[kGlyphNameCount];

// The table's value for a name, or -1 when the name is not listed.
int32_t FindGlyphName(const char* name, size_t length);

// The Unicode value a glyph name stands for: 0 for a name beginning with '.', the table's
// value, the value of a "uniXXXX" or "uXXXX[XX]" name (uppercase hex, no surrogates), and 32
// (space) for every other name.
int32_t GlyphNameToUnicode(const char* name, size_t length);

// Builds the thread's name-ordered and code-ordered lists over the table.
void InitUnicodeSortLists(ThreadContext* context);
int CompareGlyphCodes(const void* item, const void* key, void* user_data);

}  // namespace pdf
