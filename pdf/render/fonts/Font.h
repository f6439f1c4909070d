// A simple PDF font object (Type1, MMType1, TrueType): what its dictionary says, read in the
// order the font list's readers use, up to the point where the font's program is registered
// or the font is mapped to an installed face.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/core/runtime/PDFBase.h"
#include "pdf/render/fontfile/GlyphLists.h"
#include "pdf/render/fonts/CMap.h"
#include "pdf/render/fonts/FontEncoding.h"
#include "pdf/render/fonts/FontInfo.h"

namespace pdf {

class SDictObj;
class SPDFObject;
class SStreamObj;

// Font kinds by Subtype.
enum : int32_t {
  kFontType0 = 0,
  kFontType1 = 1,
  kFontMMType1 = 2,
  kFontType3 = 3,
  kFontTrueType = 4,
  kFontCIDFont = 5,
  kFontCIDFontType0 = 6,
  kFontCIDFontType2 = 7,
};

// The kind a font dictionary's Subtype names: 34 without one, 35 for an unknown name, 25
// for a value that is no name.
int32_t FLookForSubType(const SDictObj* dict);

struct TFontDescriptor {
  TFontDescriptor() = default;
  ~TFontDescriptor();
  TFontDescriptor(const TFontDescriptor&) = delete;
  TFontDescriptor& operator=(const TFontDescriptor&) = delete;

  int32_t flags = 0;  // reduced as ReduceDescriptorFlags gives them
  int32_t number = -1, generation = -1;
  float bbox[4] = {};
  float italic_angle = 0, ascent = 0, descent = 0, leading = 0, cap_height = 0, x_height = 0,
        stem_h = 0, stem_v = 0, avg_width = 0, max_width = 0, missing_width = 0;
  SStreamObj* font_file[3] = {};  // FontFile, FontFile2, FontFile3; counted
  SStreamObj* cid_set = nullptr;  // counted
  std::vector<std::string> char_set;
  std::string lang;
};

// Reads a FontDescriptor dictionary; 25 for a value of the wrong type.
void ReadFontDescriptor(const SPDFObject* value, TFontDescriptor* descriptor);
// The glyph names of a CharSet text, ".notdef" first.
std::vector<std::string> SplitCharSet(const uint8_t* text, size_t length);

class TFont : public TPDFBase {
 public:
  TFont(int32_t kind, const char* name, size_t name_length);
  ~TFont() override;

  // Reads the entries of a simple font's dictionary, then completes the font: ToUnicode
  // widths, BaseFont analysis with the resource prefix, style, encoding and widths.
  void ReadSimple(const SDictObj* dict, const TFontEncoding& default_encoding);

  // The ToUnicode glyph list when it has an entry, else null.
  const TCharInfoList* GetToUnicodeList() const;
  // Mapping flags for the font mapper; a symbolic descriptor sets the symbol charset.
  int32_t ComputeFlags();

  int32_t kind;
  std::string name;
  TFontInfo info;
  bool has_info = false;
  TFontEncoding encoding;
  SPdfWidths widths;
  std::unique_ptr<TFontDescriptor> descriptor;
  std::unique_ptr<TCMap> to_unicode;
  int32_t first_char = -1, last_char = -1;
  int32_t style_flags = 0;  // bit 0 bold, bit 1 italic
  int32_t mapping_flags = 0;
  int32_t charset = 238;

 private:
  void TreatToUnicode(const SPDFObject* value);
};

}  // namespace pdf
