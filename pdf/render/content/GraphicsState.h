// The graphics and text state of the page interpreter: transformation matrices, the current
// path in twentieths of a unit, colours, line attributes, dash, text state and font record.
// Lengths are kept exact (not rounded to whole twentieths): under a scaling matrix one
// twentieth of a unit can be points wide on the page.
#pragma once

#include <cstdint>
#include <vector>

#include "pdf/core/content/Dash.h"

struct HFONT__;
struct HDC__;

namespace pdf {

class TColorSpace;
class TPDFDoc;
struct SExtGState;
class TPDFBase;

// Lengths enter the state multiplied by 20; values beyond ±2^30 are held there, and a NaN
// becomes 0, so that a later conversion to device integers stays defined.
float Twips(float value);
int32_t SaturateInt(double value);

// a b c d e f acting on row vectors: (x, y) -> (a x + c y + e, b x + d y + f).
struct SMatrix {
  float m[6] = {1, 0, 0, 1, 0, 0};
  // this := other × this
  void PreMultiply(const SMatrix& other);
  static SMatrix Multiply(const SMatrix& first, const SMatrix& second);
  bool IsSingular() const;
};

struct SColorRec {
  float red = 0, green = 0, blue = 0;
  uint32_t gdi = 0;  // COLORREF
  void Update();
  void SetGray(float v);
  void SetRGB(float r, float g, float b);
  // Through a colour space: nothing for a null space.
  void SetFromSpace(const TColorSpace* space, const float* values, int count, int intent);
};

struct SPathSect {
  int32_t kind = 0;  // 0 line, 1 Bézier
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
};

struct TSubPath {
  float start_x = 0, start_y = 0;
  std::vector<SPathSect> sections;
  float rect[4] = {};
  bool is_rect = false;
  void AddLine(float x0, float y0, float x1, float y1);
  void AddCurve(const float p[8]);
};

class TPath {
 public:
  void MoveTo(float x, float y);
  void LineTo(float x, float y);
  void CurveTo(float x1, float y1, float x2, float y2, float x3, float y3);
  void CurveToV(float x2, float y2, float x3, float y3);
  void CurveToY(float x1, float y1, float x3, float y3);
  void ClosePath();
  void Rectangle(float x, float y, float w, float h);
  void Clear();
  // Moves a current sub-path with sections into the list (before drawing).
  void FinishCurrent();
  void Assign(const TPath& other);

  const std::vector<TSubPath>& subpaths() const { return subpaths_; }
  bool HasCurrent() const { return has_current_; }
  const TSubPath& current() const { return current_; }
  float current_x() const { return cx_; }
  float current_y() const { return cy_; }
  bool new_subpath() const { return new_subpath_; }

 private:
  void StartSubPath(float x, float y);
  // A curve from the current point through the control points, in twips.
  void CurveToTwips(float x1, float y1, float x2, float y2, float x3, float y3);
  std::vector<TSubPath> subpaths_;
  TSubPath current_;
  bool has_current_ = false;
  bool new_subpath_ = true;
  float cx_ = 0, cy_ = 0;
};

struct STextState {
  float font_size = 0;
  float scaling = 100;
  float leading = 0;
  float char_spacing = 0;
  float word_spacing = 0;
  int32_t render_mode = 0;
  float rise = 0;
};

struct SFontRec {
  TPDFBase* font = nullptr;
  int32_t size = 0;
  float fsize = 0;
  int32_t width_scale = 0;
  float size_copy = 0;
  float tm_a = 0, tm_d = 0;
  float sine = 0, cosine = 1;
  int32_t escapement = 0;
  HDC__* dc = nullptr;
  HFONT__* hfont = nullptr;
  void Clear() { *this = SFontRec(); }
  // Font, integer size, width scale and escapement agree.
  bool SameSelection(const SFontRec& other) const {
    return font == other.font && size == other.size && width_scale == other.width_scale &&
           escapement == other.escapement;
  }
};

// Font kinds of the state.
enum : int32_t {
  kFontKindNone = 0,
  kFontKindComposite = 1,
  kFontKindSimple = 2,
  kFontKindType3 = 3,
  kFontKindCID = 4
};
int32_t FontKindOfType(int32_t type);

class TGraphicsState {
 public:
  TGraphicsState(TPDFDoc* document, int32_t rotation, const SMatrix& page_matrix);
  explicit TGraphicsState(TPDFDoc* document);
  ~TGraphicsState();
  TGraphicsState(const TGraphicsState&) = delete;
  TGraphicsState& operator=(const TGraphicsState&) = delete;

  void SetDefaults();
  // Before each page.
  void Reset();
  void SetPageMatrix(int32_t rotation, const SMatrix& matrix);
  // Copies everything but the saved clip, the page matrix, the pending TJ offset and the
  // font kind.
  void Assign(const TGraphicsState& other);

  void SetLineWidth(float width) { line_width = Twips(width); }
  void SetMiterLimit(float limit) { miter_limit = limit; }
  void SetLineCap(int32_t cap) { line_cap = cap; }
  void SetLineJoin(int32_t join) { line_join = join; }
  void Concat(const SMatrix& m) { ctm.PreMultiply(m); }
  // A font object (its type from the font-type registry) and size.
  void SetFont(TPDFBase* font, int32_t type, float size);
  void SetStrokeColorSpace(const TColorSpace* space) { SetSpace(space, &stroke_space, &stroke); }
  void SetFillColorSpace(const TColorSpace* space) { SetSpace(space, &fill_space, &fill); }

  // The values a parameter dictionary sets: LW, LC, LJ, ML, D and the constant alphas CA, ca.
  void Apply(const SExtGState& preset);

  void SetTextMatrix(const SMatrix& m) { text_matrix = text_line_matrix = m; }
  void MoveTextLine(float tx, float ty);
  // text matrix := [1 0 0 1 tx ty] × text matrix.
  void AdvanceTextMatrix(float width, float height);

  int32_t flags = 0;
  void* saved_clip = nullptr;  // HRGN of a saved copy
  TPath path;
  const TColorSpace* stroke_space = nullptr;
  const TColorSpace* fill_space = nullptr;
  SColorRec stroke, fill;
  // A Pattern colour space is selected: patterns are not drawn, so neither is what they paint.
  bool stroke_pattern = false, fill_pattern = false;
  float line_width = 20;
  int32_t line_cap = 0;
  int32_t line_join = 0;
  float miter_limit = 10;
  SDashRec dash;
  int32_t intent = 2;
  float stroke_alpha = 1, fill_alpha = 1;
  float flatness = 1;
  STextState text;
  SMatrix page_matrix;
  SMatrix ctm;
  SMatrix text_matrix, text_line_matrix, text_render_matrix;
  SFontRec font;
  int32_t font_type = -1;
  float pending_tj = 0;
  TPDFDoc* document;
  int32_t font_kind = 0;
  int32_t rotation = 0;

 private:
  void SetSpace(const TColorSpace* space, const TColorSpace** slot, SColorRec* colour);
};

}  // namespace pdf
