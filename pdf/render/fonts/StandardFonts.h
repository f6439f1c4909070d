// The installed substitutes of the 14 standard fonts: their OpenType programs and AFM widths,
// read from the URW base-35 package once per process and shared read-only by every thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf/render/fontfile/GlyphLists.h"

namespace pdf {

struct SStandardFont;
class TFontEncoding;

struct SStdFontData {
  std::vector<uint8_t> program;       // the .otf file
  std::map<std::string, int> widths;  // AFM advance widths by glyph name
};

// The substitute's program and widths, or null when either file is missing or unreadable.
std::shared_ptr<const SStdFontData> StandardFontData(const SStandardFont* font);

// The widths table of a standard font under its own encoding: FirstChar 0, 256 entries,
// entry c the AFM width of the glyph the encoding names at c (0 for none or an unknown name).
SPdfWidths StandardFontWidths(const SStdFontData& data, const TFontEncoding& encoding);

// Reads the glyph widths of an AFM text: "C code ; WX width ; N name ; ..." lines.
std::map<std::string, int> ParseAfmWidths(const std::string& text);

// Points the loader at other folders (an empty text restores the installed ones) and forgets
// what it loaded. Data handed out before stays valid.
void SetStandardFontFoldersForTesting(const std::string& program_dir, const std::string& afm_dir);

}  // namespace pdf
