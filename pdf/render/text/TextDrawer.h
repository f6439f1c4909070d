// Text output of the page interpreter: the strings of Tj, TJ, ' and " drawn with GDI fonts
// made for the PDF fonts, advancing by the widths the PDF fonts give. Fonts whose program the
// font list registered (embedded programs, the standard fonts' substitutes) draw with that
// private font; the others with the installed face they map to; Type 3 glyphs run their
// procedures through the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/core/runtime/PDFBase.h"
#include "pdf/render/fonts/VerticalMetrics.h"
#include "platform/gdi/Gdi.h"

namespace pdf {

class SDictObj;
class TContentInterpreter;
class TCMap;
class TFont;
class TOutputDev;
class TPage;
class TPageResources;
class TPDFBase;
struct SFontEntry;

// A PDF font as the text drawer uses it.
struct SDrawFont {
  SDrawFont();
  ~SDrawFont();
  SDrawFont(const SDrawFont&) = delete;
  SDrawFont& operator=(const SDrawFont&) = delete;

  const SDictObj* dict = nullptr;  // the font resource's dictionary
  int32_t type = -1;               // Subtype code
  std::unique_ptr<TFont> font;     // the font object (simple and Type 3 fonts)
  // The face drawing it: a registered private font or an installed face.
  std::string face;
  // Drawn with the font's own registered program, reached by code rather than by the
  // character the encoding names (the programs' cmaps map the PDF codes).
  bool private_font = false;
  bool direct_codes = false;
  LONG weight = FW_NORMAL;
  bool italic = false;
  // Widths measured from the face, in thousandths of an em (-1 not yet measured).
  int32_t face_widths[256];
  // Type 3: the glyph procedures by code, the FontMatrix.
  std::vector<TPage*> procedures;
  float font_matrix[6] = {0.001f, 0, 0, 0.001f, 0, 0};
  // Composite fonts: the encoding CMap (codes to CIDs; null when it could not be read), the
  // default width and the widths by CID (W), the vertical metrics (DW2), and whether the
  // private font reaches glyphs by CID (its own program) rather than by character.
  std::shared_ptr<const TCMap> cmap;
  int32_t default_width = 1000;
  std::vector<int32_t> cid_widths;
  bool vertical = false;
  float vertical_origin = 880, vertical_advance = -1000;
  SVerticalMetrics vertical_metrics;  // W2: per-CID values over DW2's and half the width
  bool cid_glyphs = false;
};

class TTextDrawer {
 public:
  TTextDrawer(TOutputDev* device);
  ~TTextDrawer();
  TTextDrawer(const TTextDrawer&) = delete;
  TTextDrawer& operator=(const TTextDrawer&) = delete;

  // Before each page: the font objects of the page before go.
  void Init();
  void SetInterpreter(TContentInterpreter* interpreter) { interpreter_ = interpreter; }
  // Tf: the named font of the resources (31 when there is none) at that size.
  void SelectFont(TPageResources* resources, const char* name, size_t length, float size);
  // Draws one string (39 without a device context) and answers its extent: the width in
  // unscaled text space units (the pending TJ offset included) and the height.
  void ShowText(const uint8_t* bytes, size_t length, bool hex, float extent[2]);

  // For listings: each font used so far on the page, "NAME: loaded|mapped to FACE".
  std::vector<std::string> Describe() const;
  // Whether the current font writes vertically: TJ offsets then move the text down or up.
  bool VerticalWriting() const;

 private:
  SDrawFont* FontFor(const SFontEntry* entry);
  void MapFace(SDrawFont* font) const;
  // Takes the font list's object of the entry when its program is registered: the private
  // font's LOGFONT face, weight and slant. False when the font is drawn by a mapped face.
  bool UsePrivateFont(SDrawFont* font, const SFontEntry* entry, std::string* line) const;
  void ReadComposite(SDrawFont* font,
                     const SFontEntry* entry,
                     TPageResources* resources,
                     std::string* line);
  // The width of a code in thousandths of an em.
  float CodeWidth(SDrawFont* font, int code, wchar_t character);
  HFONT SelectGdiFont(SDrawFont* font, int32_t height, int32_t escapement);
  HFONT SelectTextFont(SDrawFont* font);
  // World-transform mode: installs the text transform. Fallback mode: computes the
  // placement below. False when the text cannot be shown (a singular matrix).
  bool SetTextTransform();
  // One glyph at an offset along the baseline, in ems.
  void OutGlyph(double em_offset, WCHAR character);
  // One glyph at an offset in text space, in ems (x along the baseline, y up).
  void OutGlyphAt(double x, double y, WCHAR character);
  void DrawSimple(SDrawFont* font, const uint8_t* bytes, size_t length, float extent[2]);
  void DrawType3(SDrawFont* font, const uint8_t* bytes, size_t length, float extent[2]);
  void DrawComposite(SDrawFont* font, const uint8_t* bytes, size_t length, float extent[2]);

  TOutputDev* device_;
  TContentInterpreter* interpreter_ = nullptr;
  std::vector<std::unique_ptr<SDrawFont>> fonts_;
  // One key object per installed face (name, weight, slant), kept for the document's life:
  // the font cache matches GDI fonts by these, never by a page's font objects, which go with
  // their page and whose addresses may come back.
  struct SFaceKey;
  std::vector<std::unique_ptr<SFaceKey>> faces_;
  TPDFBase* FaceKey(const SDrawFont* font);
  std::vector<std::string> names_;
  SDrawFont* current_ = nullptr;
  HDC measure_dc_ = nullptr;
  // Fallback mode: the text origin, the baseline vector of one em and the font's height and
  // escapement, in logical units.
  struct SPlacement {
    double x = 0, y = 0, bx = 0, by = 0, hx = 0, hy = 0;
    int32_t height = 0, escapement = 0;
  } place_;
  int type3_depth_ = 0;
};

}  // namespace pdf
