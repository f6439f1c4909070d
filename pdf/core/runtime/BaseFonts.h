// The base-font table: the installed substitutes that stand in for the 14 standard PDF fonts,
// and the thread's list over it ("gpBaseFontLst").
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/fonts/FontTypes.h"

namespace pdf {

struct ThreadContext;

// One substitute. `key` holds the record name, the compare length (the bytes compared when
// the entry is the key of a CompareKeyPrefix lookup) and the id. The programs and widths are
// read from the installed font files at run time, so this table carries neither.
struct SBaseFontEntry {
  SFontTypeEntry key;
  uint32_t pitch_and_family;  // Windows family bits (0x30 modern ... 0x00 don't care) | pitch
  int32_t glyph_count;
  int32_t font_box_top;
};

inline constexpr uint32_t kBaseFontCount = 14;
extern const SBaseFontEntry kBaseFontTable[kBaseFontCount];

// Builds the thread's "gpBaseFontLst": the 14 entries in table order, owned by no one.
void InitBaseFontList(ThreadContext* context);

// The entry of that record name ("NimbusSanL-Bold"), whole names compared; the thread's list
// is searched when it exists, else the table. Null when no entry has that name.
const SBaseFontEntry* FindBaseFont(const char* name, size_t length);

// "%i\t%s\t%i\t%#.2x\t%i\t%i\n": index, name, id, pitch and family, glyph count, font-box top;
// "<NULL>\n" for a null item.
int FormatBaseFontEntry(char* buffer, int length, const void* item, int index);

}  // namespace pdf
