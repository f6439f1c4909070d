// Type 3 fonts: each glyph procedure becomes a page of its own whose content is the
// procedure wrapped in the font matrix, so that text output draws a glyph by running it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/render/fonts/Font.h"

namespace pdf {

class TInterpreter;
class TPage;
class TPDFDoc;
class TFont_Type3;

struct SCharProc {
  SCharProc() = default;
  ~SCharProc();
  SCharProc(const SCharProc&) = delete;
  SCharProc& operator=(const SCharProc&) = delete;

  // Runs the glyph's page from its start; true when it ran. A procedure that shows text in
  // its own font while it draws would draw itself without end: the nested draw is refused
  // (false) and draws nothing.
  bool Draw(TInterpreter* interpreter);

  std::string name;       // the CharProcs key
  std::string text;       // " q <font matrix> cm <procedure> Q "
  int32_t width = 0;      // from Widths at the code the encoding gives the name
  TPage* page = nullptr;  // owned; null for an entry that is no stream
  TFont_Type3* font = nullptr;
  bool drawing = false;
};

class TFont_Type3 : public TFont {
 public:
  TFont_Type3(TPDFDoc* document, const char* name, size_t name_length);
  ~TFont_Type3() override;

  // Reads the dictionary: FontMatrix and FontBBox, the glyph procedures (compiled with the
  // font matrix), Encoding (code 0 may be named), FirstChar, LastChar, ToUnicode, Widths (kept
  // by code for the advance of every code, a procedure or not), and gives each procedure its
  // width. Raises 25 for a CharProcs that is no dictionary, a
  // FontMatrix that is no array or holds another value than numbers.
  void ReadType3(const SDictObj* dict, const TFontEncoding& default_encoding);
  // The first procedure of that name, or null.
  SCharProc* FindCharProc(const char* glyph_name) const;

  TPDFDoc* document;
  float font_matrix[6] = {1, 0, 0, 1, 0, 0};
  float bbox[4] = {};
  std::vector<std::unique_ptr<SCharProc>> char_procs;
  // Holds the font's own Resources (null without them) for the glyph pages to draw with.
  TPage* resources_page = nullptr;

 private:
  void CompileCharProc(SCharProc* proc, const SPDFObject* stream);
};

}  // namespace pdf
