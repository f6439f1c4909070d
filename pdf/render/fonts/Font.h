// A simple PDF font object (Type1, MMType1, TrueType): what its dictionary says, read in the
// order the font list's readers use, up to the point where the font's program is registered
// or the font is mapped to an installed face.
#pragma once

#include <bitset>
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

struct LOGFONTA;

namespace pdf {

struct SCompositeFont;
struct SFontResource;
struct TMappedFont;

class SDictObj;
class TPDFDoc;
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

// The kind a font dictionary's Subtype names, looked up in the document's font-type list
// (a list of the same names without a document): 34 without one, 35 for an unknown name,
// 25 for a value that is no name.
int32_t FLookForSubType(const SDictObj* dict, const TPDFDoc* document = nullptr);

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
  // Reads a Type 0 font as its drawing font (kind 1 for a CIDFontType0 descendant, 4 for
  // CIDFontType2): the descendant's values go to the font's composite part, its W widths
  // into cid_widths and, with a CIDSet, the ToUnicode map becomes the CIDSet's glyph list.
  void ReadComposite(const SDictObj* dict, const TFontEncoding& default_encoding);

  // The ToUnicode glyph list when it has an entry, else null.
  const TCharInfoList* GetToUnicodeList() const;
  // Mapping flags for the font mapper; a symbolic descriptor sets the symbol charset.
  int32_t ComputeFlags();

  int32_t kind;
  std::string name;
  TFontInfo info;
  bool has_info = false;
  TFontEncoding encoding;
  // The codes the dictionary's Differences array names: they win over a program's own
  // encoding.
  std::bitset<256> differences_codes;
  SPdfWidths widths;
  std::unique_ptr<TFontDescriptor> descriptor;
  std::unique_ptr<TCMap> to_unicode;
  int32_t first_char = -1, last_char = -1;
  int32_t style_flags = 0;  // bit 0 bold, bit 1 italic
  int32_t mapping_flags = 0;
  int32_t charset = 238;

  // ---- registration and mapping ----

  // The mapping flags (0 until ComputeFlags or MapFont ran).
  int32_t GetFlags() const { return mapping_flags; }
  // The LOGFONT of a font drawn without a mapped font: a standard font names its
  // substitute's family with the analysed weight and slant, any other font its registered
  // private font by the first 31 characters of its full name.
  void FillLogFont(int32_t height, LOGFONTA* lf) const;
  // The name the font's private font is kept under: the full name of the BaseFont analysis
  // with the resource prefix, or the resource name without a BaseFont.
  const std::string& FullName() const { return has_info ? info.full_name : name; }
  // A standard font's widths become its substitute's AFM widths under the font's encoding.
  // False when the substitute's files are missing (the widths stay as they were).
  bool UseStandardWidths();
  // Each answers 1 when the font is drawn with a registered private font, 0 when it must be
  // mapped. Failures inside a registration end it with 0; they are not raised.
  int32_t LoadStdFont();            // a standard font's substitute program
  int32_t CreateAndLoadTrueType();  // FontFile2
  int32_t CreateAndLoadType1();     // FontFile (a Type 1 program)
  int32_t CreateAndLoadCFF();       // FontFile3 (a bare CFF program)
  // A Type 0 font's CID font program (FontFile2, or a CID-keyed FontFile3), registered with
  // a cmap from CIDs to glyphs, so that text output reaches each glyph by its CID.
  int32_t CreateAndLoadCIDFont();
  // Picks an installed face; error 68 "Unmapped font" when there is none at all. A CID font
  // of a known character collection is mapped by MapCollectionFont instead.
  void MapFont();
  // A face of the composite font's collection, or none (mapped stays 0) when no installed
  // face covers it.
  void MapCollectionFont();
  // The registration a font of the same full name made before: its glyph widths go to this
  // font's ToUnicode records. 1 when it has a private font.
  int32_t UseCachedResource(SFontResource* resource);

  std::unique_ptr<TMappedFont> mapped_font;  // set by MapFont
  int32_t mapped = 0;                        // 1 or 2 when MapFont found a face
  SFontResource* resource = nullptr;         // the thread's registration, or null
  int32_t standard_widths = 0;               // the widths are the substitute's
  // A Type 0 font's descendant values and its widths by CID (FirstChar 0); empty otherwise.
  std::unique_ptr<SCompositeFont> composite;
  SPdfWidths cid_widths;
  // The dictionary gave a ToUnicode stream (a CIDSet map may stand in its place).
  bool to_unicode_given = false;
  // The error that cut the ToUnicode stream short (0 for none): the mappings read before it
  // stand, and the font draws.
  int32_t to_unicode_error = 0;

 protected:
  void TreatToUnicode(const SPDFObject* value);
};

}  // namespace pdf
