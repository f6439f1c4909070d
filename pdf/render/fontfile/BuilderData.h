// What a PDF font object hands to the font-file builders: encoding, widths, metrics, names
// and the lists the builders fill.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "pdf/render/fontfile/GlyphLists.h"

namespace pdf {

// A simple font's encoding: a glyph name per code (empty: none).
struct SFontEncoding {
  std::array<std::string, 256> names;
  const std::string* GetNameOrNull(int code) const;
  // The first code whose name is `name`, or -1.
  int CodeOf(const std::string& name) const;
};

// Builds one of the named encodings: "standard", "winansi" or "macroman"; false otherwise.
bool MakeNamedEncoding(const std::string& which, SFontEncoding* encoding);

// Longest name written into a name table or a Name INDEX: PDF names can be of any length,
// but the length fields are 16 bits and Windows cuts face names far below this.
inline constexpr size_t kMaxFontNameBytes = 127;
std::string BoundName(const std::string& name);

// The fields the builders read from the PDF font object, and the lists they fill.
struct SBuilderData {
  // Style flags: bit 0 bold, bit 1 italic, bit 6 fixed pitch.
  int style = 0;
  SPdfWidths widths;
  int average_width = 0;
  int ascent = 0, descent = 0, line_gap = 0, cap_height = 0, x_height = 0;
  float italic_angle = 0;
  int underline_position = -80, underline_thickness = 50;
  std::string font_name, family_name, weight;
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;

  // The PDF font's encoding, its code list (Unicode value by code) and the glyph names of
  // its descriptor's CharSet; each may be absent.
  const SFontEncoding* encoding = nullptr;
  TCharInfoList* code_list = nullptr;
  const std::vector<std::string>* glyph_names = nullptr;
  // A Type 1 program's own encoding: the glyph name with its code in the Unicode field.
  TCharInfoList* program_encoding = nullptr;
  // The glyph name each PDF code draws: given, a built Type 1 font's cmap is one (3,1)
  // subtable keyed by the codes (code 0 and codes sharing a glyph included), each reaching
  // the glyph of that name, so that text output draws by code.
  const SFontEncoding* code_names = nullptr;
  // A bare CFF program's font: the names of the codes where the PDF encoding departs from
  // StandardEncoding. Given, its cmap is keyed by the PDF codes: those codes reach the glyph
  // of their name, the others the glyph the program's own encoding gives them.
  const SFontEncoding* code_overrides = nullptr;
  // The charset records a CFF read appends to (glyph index order).
  TCharInfoList* charset_list = nullptr;
};

}  // namespace pdf
