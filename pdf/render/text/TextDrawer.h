// Text output of the page interpreter: the strings of Tj, TJ, ' and " drawn with GDI fonts
// made for the font objects of the page's font list, advancing by the widths those fonts
// give. A font whose program the list registered (an embedded program, a standard font's
// substitute) draws with that private font; any other with the installed face the font
// mapper chose for it; Type 3 glyphs run their procedures through the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/core/runtime/PDFBase.h"
#include "platform/gdi/Gdi.h"

namespace pdf {

class TContentInterpreter;
class TFont;
class TGlyphTable;
class TOutputDev;
class TPageResources;
class TPDFBase;
struct SCompositeFont;
struct SFontEntry;

class TTextDrawer {
 public:
  // Drawing modes: characters through the font's encoding, PDF codes reaching the glyphs of
  // the font's own program, codes through a composite font's CMap, Type 3 procedures.
  enum EMode : int32_t { kByEncoding = 0, kDirectCodes = 1, kCompositeCodes = 2, kType3 = 3 };

  TTextDrawer(TOutputDev* device);
  ~TTextDrawer();
  TTextDrawer(const TTextDrawer&) = delete;
  TTextDrawer& operator=(const TTextDrawer&) = delete;

  // Before each page: the faces made for the fonts of the page before go.
  void Init();
  void SetInterpreter(TContentInterpreter* interpreter) { interpreter_ = interpreter; }
  // Tf: the named font of the resources (31 when there is none) at that size. An entry the
  // font list made no font object for selects no font: its strings draw nothing.
  void SelectFont(TPageResources* resources, const char* name, size_t length, float size);
  // Draws one string (39 without a device context) and answers its extent: the width in
  // unscaled text space units (the pending TJ offset included) and the height. A Type 3
  // glyph whose procedure is already being drawn (a font drawing itself) is refused: the
  // string still advances, then error 30 names the procedure's guard.
  void ShowText(const uint8_t* bytes, size_t length, bool hex, float extent[2]);

  // For listings: each font used so far on the page, "NAME: FONT loaded as FACE" or
  // "NAME: FONT mapped to FACE".
  std::vector<std::string> Describe() const;
  // Whether the current font writes vertically: TJ offsets then move the text down or up.
  bool VerticalWriting() const;

 private:
  // How one font object of the list is drawn on this page: the GDI face its LOGFONT names
  // and what the drawer learnt of the face.
  struct SFace;
  SFace* FaceFor(const TFont* font, const SFontEntry* entry);

  // One string: Prepare takes the font and text state, ChooseMode the mode, Draw runs the
  // mode's loop. False when the string cannot be drawn (it then only advances as measured).
  void Prepare(SFace* face);
  bool ChooseMode();
  bool Draw(const uint8_t* bytes, size_t length, float extent[2]);
  void DrawByEncoding(const uint8_t* bytes, size_t length, float extent[2]);
  void DrawByGlyphTable(const uint8_t* bytes, size_t length, float extent[2]);
  void DrawType3(const uint8_t* bytes, size_t length, float extent[2]);
  // Modes 1 and 2: the character drawn for a code (0: nothing drawn) and its width in
  // thousandths of an em; `taken` is the code's length in bytes.
  WCHAR GlyphByCode(uint32_t code, int taken, bool valid, float* width) const;

  // The width of a one-byte code in thousandths of an em: the font's Widths, else its
  // MissingWidth, else the face's own advance of the character.
  float CodeWidth(int code, wchar_t character);
  // The face's advance of a character in thousandths of an em: a mapped face's glyph table
  // (read from the installed font on first use), else measured.
  float FaceWidth(wchar_t character);
  HFONT SelectGdiFont(int32_t height, int32_t escapement);
  HFONT SelectTextFont();
  // World-transform mode: installs the text transform. Fallback mode: computes the
  // placement below. False when the text cannot be shown (a singular matrix).
  bool SetTextTransform();
  // One glyph at an offset along the baseline, in ems.
  void OutGlyph(double em_offset, WCHAR character);
  // One glyph at an offset in text space, in ems (x along the baseline, y up).
  void OutGlyphAt(double x, double y, WCHAR character);
  // Sets colour and alignment and selects the face; false when nothing is to be painted
  // (invisible modes, pattern colours, a singular matrix).
  bool BeginVisible();

  TOutputDev* device_;
  TContentInterpreter* interpreter_ = nullptr;
  std::vector<std::unique_ptr<SFace>> faces_;
  std::vector<std::string> names_;
  // One key object per GDI face (name, weight, slant, charset), kept for the document's life:
  // the font cache matches GDI fonts by these, never by a page's font objects, which go with
  // their page and whose addresses may come back.
  struct SFaceKey;
  std::vector<std::unique_ptr<SFaceKey>> keys_;
  TPDFBase* FaceKey(const SFace* face);
  HDC measure_dc_ = nullptr;
  HFONT MeasureFont(const SFace& f);

  // The string being drawn.
  SFace* face_ = nullptr;
  const TFont* font_ = nullptr;
  const SCompositeFont* composite_ = nullptr;
  int32_t mode_ = kByEncoding;
  float position_ = 0;      // in ems, from the pending TJ offset
  float spacing_ = 0;       // unscaled text space units
  float char_spacing_ = 0;  // from the text state
  float word_spacing_ = 0;
  float size_ = 0;  // the font size
  bool visible_ = false;
  uint64_t glyph_pixels_ = 0;  // the device pixels of one em, within the clip
  bool refused_ = false;       // a Type 3 procedure's guard refused a glyph
  // Fallback mode: the text origin, the baseline vector of one em and the font's height and
  // escapement, in logical units.
  struct SPlacement {
    double x = 0, y = 0, bx = 0, by = 0, hx = 0, hy = 0;
    int32_t height = 0, escapement = 0;
  } place_;
};

}  // namespace pdf
