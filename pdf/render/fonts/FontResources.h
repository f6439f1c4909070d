// The thread's font resources: one record per private font registered for a PDF font, kept
// under the font's full name so that a font used again (on another page or in another
// document of the thread) reuses its registration and its glyph widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/render/fontfile/GlyphLists.h"
#include "pdf/render/fonts/BuiltFontCache.h"

namespace pdf {

struct TFontDescriptor;

struct SFontResource {
  std::string name;     // the font's full name, "F1+ABCDEF+Arial-Bold"
  uint64_t digest = 0;  // ProgramDigest of the program registered, 0: none
  // The face name the private font is registered under (PrivateFaceName); empty for a
  // standard font's substitute, which keeps its own.
  std::string face;
  int32_t number = 0, generation = 0;  // the descriptor's, 0 without one
  void* handle = nullptr;              // the private font, null until registered
  TGlyphTable glyphs;                  // published by the builders
  TCharInfoList chars;
  int32_t standard = 0;    // registered from a standard font's substitute
  int32_t registered = 0;  // the private font was registered
  int32_t to_unicode = 0;  // the font had a ToUnicode glyph list then
  int32_t builder_word = 0;
  int32_t cid_keyed = 0;  // the private font's cmap maps CIDs to their glyphs
  // The process-wide cached build the private font was registered from, released with it.
  std::shared_ptr<SBuiltFont> built;
};

// The calling thread's resource of that full name (byte comparison) made from a program of
// that digest, or null; null also on a thread without the library's context. Subset fonts of
// different documents share names ("F1+BAAAAA+DejaVuSans") but not programs.
SFontResource* FindFontResource(std::string_view full_name, uint64_t digest);
// A digest of a font program's bytes (64-bit FNV-1a).
uint64_t ProgramDigest(const uint8_t* data, size_t length);
// A face name of at most 31 bytes that no other private font of the process carries: a
// serial number before the full name. Private fonts are found by face name, and the full
// names of different programs coincide, or do once cut to a face name's length.
std::string PrivateFaceName(std::string_view full_name);
// Appends a new resource to the thread's list (which owns it and removes its private font
// when the thread's context is released). Raises 85 "TLS error" without a context.
SFontResource* NewFontResource(std::string_view full_name,
                               const TFontDescriptor* descriptor,
                               void* handle,
                               uint64_t digest = 0);
// The number of resources of the calling thread.
size_t FontResourceCount();

}  // namespace pdf
