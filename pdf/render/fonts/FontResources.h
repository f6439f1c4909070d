// The thread's font resources: one record per private font registered for a PDF font, kept
// under the font's full name so that a font used again (on another page or in another
// document of the thread) reuses its registration and its glyph widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/render/fontfile/GlyphLists.h"

namespace pdf {

struct TFontDescriptor;

struct SFontResource {
  std::string name;                    // the font's full name, "F1+ABCDEF+Arial-Bold"
  int32_t number = 0, generation = 0;  // the descriptor's, 0 without one
  void* handle = nullptr;              // the private font, null until registered
  TGlyphTable glyphs;                  // published by the builders
  TCharInfoList chars;
  int32_t standard = 0;    // registered from a standard font's substitute
  int32_t registered = 0;  // the private font was registered
  int32_t to_unicode = 0;  // the font had a ToUnicode glyph list then
  int32_t builder_word = 0;
  int32_t cid_keyed = 0;  // the private font's cmap maps CIDs to their glyphs
};

// The calling thread's resource of that full name (byte comparison), or null; null also on
// a thread without the library's context.
SFontResource* FindFontResource(std::string_view full_name);
// Appends a new resource to the thread's list (which owns it and removes its private font
// when the thread's context is released). Raises 85 "TLS error" without a context.
SFontResource* NewFontResource(std::string_view full_name,
                               const TFontDescriptor* descriptor,
                               void* handle);
// The number of resources of the calling thread.
size_t FontResourceCount();

}  // namespace pdf
