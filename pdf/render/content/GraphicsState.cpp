/*
 * Keeps the drawing state that content operators change: matrices, colours, path, line attributes
 * and text position. Path coordinates are turned into twips on entry; sections gather in one open
 * subpath, which moves to the finished list when it is closed or another begins. Colours pass from
 * their colour space into one packed value, and SetSpace gives a newly chosen space its starting
 * colour. SetPageMatrix fixes the matrix that a later Reset returns to, while Assign copies one
 * state over another.
 */
#include "pdf/render/content/GraphicsState.h"

#include <cmath>

#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/resources/ExtGState.h"

namespace pdf {

// Truncates toward zero and holds the result to ±2^30, since casting a double outside the int32_t
// range is undefined. 11.9 gives 11, -11.9 gives -11.
int32_t SaturateInt(double value) {
  constexpr double kLimit = 1073741824.0;  // 2^30
  // Only NaN differs from itself; it would pass both range tests below and reach the cast.
  if (!(value == value))
    return 0;
  if (value > kLimit)
    return 1 << 30;
  if (value < -kLimit)
    return -(1 << 30);
  return static_cast<int32_t>(value);
}

// Scales by 20, so 1.5 becomes 30. The product is formed in double, where the largest float times
// 20 still fits, and is held to ±2^30 before it is narrowed.
float Twips(float value) {
  constexpr double kLimit = 1073741824.0;  // 2^30
  const double v = double(value) * 20.0;
  if (!(v == v))
    return 0;
  return float(v > kLimit ? kLimit : (v < -kLimit ? -kLimit : v));
}

// Points are row vectors, so the product applies p first and q second. The order matters: moving
// by 10 and then scaling by 2 puts the origin at 20, the reverse puts it at 10.
SMatrix SMatrix::Multiply(const SMatrix& p, const SMatrix& q) {
  SMatrix r;
  const float* a = p.m;
  const float* b = q.m;
  r.m[0] = a[0] * b[0] + a[1] * b[2];
  r.m[1] = a[0] * b[1] + a[1] * b[3];
  r.m[2] = a[2] * b[0] + a[3] * b[2];
  r.m[3] = a[2] * b[1] + a[3] * b[3];
  r.m[4] = a[4] * b[0] + a[5] * b[2] + b[4];
  r.m[5] = a[4] * b[1] + a[5] * b[3] + b[5];
  return r;
}

void SMatrix::PreMultiply(const SMatrix& other) {
  *this = Multiply(other, *this);
}

// Written as a negated "greater than" so that a NaN determinant counts as singular too; an
// infinite one is caught by the second test.
bool SMatrix::IsSingular() const {
  const double det = double(m[0]) * m[3] - double(m[1]) * m[2];
  return !(std::fabs(det) > 1e-12) || !std::isfinite(det);
}

// Types without a case, such as 5 or the -1 that Reset stores, give kFontKindNone, on which
// SetFont refuses the font.
int32_t FontKindOfType(int32_t type) {
  switch (type) {
    case 0:
      return kFontKindComposite;
    case 1:
    case 2:
    case 4:
      return kFontKindSimple;
    case 3:
      return kFontKindType3;
    case 6:
    case 7:
      return kFontKindCID;
    default:
      return kFontKindNone;
  }
}

// ---- colour ----

namespace {

// Truncates rather than rounds: 0.5 gives 127. The negated test sends NaN to 0 along with the
// negatives.
uint8_t ByteOf(float v) {
  if (!(v > 0))
    return 0;
  if (v >= 1)
    return 255;
  return static_cast<uint8_t>(v * 255.0f);
}

}  // namespace

void SColorRec::Update() {
  // Components outside 0..1 are clamped: the record's bytes never wrap.
  gdi = uint32_t(ByteOf(red)) | uint32_t(ByteOf(green)) << 8 | uint32_t(ByteOf(blue)) << 16;
}

void SColorRec::SetGray(float v) {
  red = green = blue = v;
  Update();
}

void SColorRec::SetRGB(float r, float g, float b) {
  red = r;
  green = g;
  blue = b;
  Update();
}

// Reads at most 32 of the values and leaves missing components at 0. A null space or an unhandled
// family keeps the colour as it was. The gray and RGB device spaces go through the float
// components; the others write gdi alone, so a later Update would replace the converted colour
// with the one in red, green and blue.
void SColorRec::SetFromSpace(const TColorSpace* space, const float* values, int count, int intent) {
  if (space == nullptr)
    return;
  float v[32] = {};
  const int n = count < 32 ? count : 32;
  for (int i = 0; i < n; ++i)
    v[i] = values[i];
  space->ClampColor(v);
  uint8_t bgr[4] = {};
  uint8_t in[4] = {};
  switch (space->family()) {
    case kCsDeviceGray:
      SetGray(v[0]);
      return;
    case kCsDeviceRGB:
      SetRGB(v[0], v[1], v[2]);
      return;
    case kCsDeviceCMYK:
    case kCsCalCMYK:
      for (int i = 0; i < 4; ++i)
        in[i] = ByteOf(v[i]);
      ConvertToBGR(*space, in, bgr, 1, intent, 8);
      break;
    case kCsCalGray:
      in[0] = ByteOf(v[0]);
      ConvertToBGR(*space, in, bgr, 1, intent, 8);
      break;
    case kCsCalRGB:
      for (int i = 0; i < 3; ++i)
        in[i] = ByteOf(v[i]);
      ConvertToBGR(*space, in, bgr, 1, intent, 8);
      break;
    case kCsLab:
    case kCsICCBased:
    case kCsSeparation:
    case kCsDeviceN:
      space->CnvFloats_to_RGB(v, bgr, 1, intent, 8);
      break;
    case kCsIndexed: {
      // Held to 0..255 before the cast, because an index is a whole byte and not a 0..1 fraction:
      // 3.7 selects entry 3, and 300 selects 255.
      const float index = v[0] < 0 ? 0 : (v[0] > 255 ? 255 : v[0]);
      in[0] = static_cast<uint8_t>(index);
      ConvertToBGR(*space, in, bgr, 1, intent, 8);
      break;
    }
    default:
      return;
  }
  // The converter delivers blue first, while gdi keeps red in its low byte, so the ends are
  // swapped: pure red arrives as 0, 0, 255 and is stored as 0x0000FF.
  gdi = uint32_t(bgr[2]) | uint32_t(bgr[1]) << 8 | uint32_t(bgr[0]) << 16;
}

// ---- path ----

void TSubPath::AddLine(float x0, float y0, float x1, float y1) {
  SPathSect s;
  // Kind 0 uses the first two points; kind 1, set by AddCurve, uses four.
  s.kind = 0;
  s.x0 = x0;
  s.y0 = y0;
  s.x1 = x1;
  s.y1 = y1;
  sections.push_back(s);
}

void TSubPath::AddCurve(const float p[8]) {
  SPathSect s;
  s.kind = 1;
  s.x0 = p[0];
  s.y0 = p[1];
  s.x1 = p[2];
  s.y1 = p[3];
  s.x2 = p[4];
  s.y2 = p[5];
  s.x3 = p[6];
  s.y3 = p[7];
  sections.push_back(s);
}

void TPath::StartSubPath(float x, float y) {
  if (new_subpath_ || !has_current_) {
    current_ = TSubPath();
    has_current_ = true;
  }
  current_.is_rect = false;
  current_.sections.clear();
  current_.rect[0] = current_.rect[1] = current_.rect[2] = current_.rect[3] = 0;
  current_.start_x = x;
  current_.start_y = y;
}

// Subpaths without sections are dropped, so two MoveTo calls followed by a LineTo leave one
// subpath, starting at the second point.
void TPath::FinishCurrent() {
  if (has_current_ && !current_.sections.empty())
    subpaths_.push_back(current_);
  has_current_ = false;
  current_ = TSubPath();
}

void TPath::MoveTo(float x, float y) {
  FinishCurrent();
  new_subpath_ = true;
  cx_ = Twips(x);
  cy_ = Twips(y);
  StartSubPath(cx_, cy_);
  new_subpath_ = false;
}

void TPath::LineTo(float x, float y) {
  const float tx = Twips(x), ty = Twips(y);
  if (!has_current_) {
    StartSubPath(tx, ty);
    cx_ = tx;
    cy_ = ty;
  }
  current_.AddLine(cx_, cy_, tx, ty);
  cx_ = tx;
  cy_ = ty;
}

// Takes twips, unlike the public curve calls, which convert first. CurveToV hands over cx_ and cy_
// unconverted because they are twips already.
void TPath::CurveToTwips(float x1, float y1, float x2, float y2, float x3, float y3) {
  // Without a current point (no m, l or re since the last painting operator) the curve
  // starts at its first control point's predecessor: the point (0, 0) as the path left it.
  if (!has_current_)
    StartSubPath(cx_, cy_);
  const float p[8] = {cx_, cy_, x1, y1, x2, y2, x3, y3};
  current_.AddCurve(p);
  cx_ = x3;
  cy_ = y3;
}

void TPath::CurveTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  CurveToTwips(Twips(x1), Twips(y1), Twips(x2), Twips(y2), Twips(x3), Twips(y3));
}

// The first control point is the current point.
void TPath::CurveToV(float x2, float y2, float x3, float y3) {
  CurveToTwips(cx_, cy_, Twips(x2), Twips(y2), Twips(x3), Twips(y3));
}

// The second control point is the end point.
void TPath::CurveToY(float x1, float y1, float x3, float y3) {
  const float x = Twips(x3);
  const float y = Twips(y3);
  CurveToTwips(Twips(x1), Twips(y1), x, y, x, y);
}

void TPath::ClosePath() {
  if (has_current_) {
    // A closing line is added only when the end differs from the start, which avoids a zero-length
    // section.
    if (current_.start_x != cx_ || current_.start_y != cy_)
      current_.AddLine(cx_, cy_, current_.start_x, current_.start_y);
    FinishCurrent();
  }
  new_subpath_ = true;
}

// The rectangle is kept as given; the output device widens a side thinner than a device
// pixel, so that a thin rule shows at any matrix and resolution.
void TPath::Rectangle(float x, float y, float w, float h) {
  // Ends any open subpath and starts a fresh one. It has to come before the fields below are set,
  // because StartSubPath clears is_rect and rect.
  MoveTo(0, 0);
  current_.is_rect = true;
  current_.rect[0] = Twips(x);
  current_.rect[1] = Twips(y);
  // The rectangle is held as two opposite corners, not as a size: 10 20 30 40 becomes 200, 400,
  // 800, 1200. A negative width or height leaves the second corner below the first.
  current_.rect[2] = Twips(x + w);
  current_.rect[3] = Twips(y + h);
  current_.start_x = current_.rect[0];
  current_.start_y = current_.rect[1];
  // This section is just the diagonal; the shape itself is in rect. Without a section
  // FinishCurrent would discard the subpath.
  current_.AddLine(current_.rect[0], current_.rect[1], current_.rect[2], current_.rect[3]);
  // Closed at once; the current point returns to the corner the rectangle started from.
  FinishCurrent();
  new_subpath_ = true;
  cx_ = Twips(x);
  cy_ = Twips(y);
}

void TPath::Clear() {
  // The current point goes back to the origin, where a curve without an open subpath then starts.
  cx_ = cy_ = 0;
  new_subpath_ = true;
  has_current_ = false;
  current_ = TSubPath();
  subpaths_.clear();
}

void TPath::Assign(const TPath& other) {
  if (&other != this)
    *this = other;
}

// ---- state ----

TGraphicsState::TGraphicsState(TPDFDoc* doc, int32_t rot, const SMatrix& page)
    : page_matrix(page), ctm(page), document(doc), rotation(rot) {
  SetDefaults();
}

TGraphicsState::TGraphicsState(TPDFDoc* doc) : document(doc) {
  SetDefaults();
}

TGraphicsState::~TGraphicsState() = default;

void TGraphicsState::SetDefaults() {
  // The same value as Twips(1).
  line_width = 20;
  miter_limit = 10;
  // Clears the low three bits, sets the fourth and keeps the rest: 0x17 becomes 0x18.
  flags = (flags & ~0x7) | 0x8;
  stroke_alpha = fill_alpha = 1;
  line_cap = 0;
  line_join = 0;
  intent = 2;
  flatness = 1;
  pending_tj = 0;
}

void TGraphicsState::Reset() {
  ctm = page_matrix;
  text_matrix = text_line_matrix = text_render_matrix = SMatrix();
  stroke.SetGray(0);
  fill.SetGray(0);
  stroke_space = fill_space = nullptr;
  stroke_pattern = fill_pattern = false;
  path.Clear();
  dash.Free();
  dash.phase = 0;
  // The font size outlives the reset, so it is saved before the text state is replaced, although
  // the font itself is cleared below.
  const float size = text.font_size;
  text = STextState();
  text.font_size = size;
  SetDefaults();
  font.Clear();
  font_type = -1;
  font_kind = kFontKindNone;
}

// Replaces ctm as well, so any transformation already gathered there is lost.
void TGraphicsState::SetPageMatrix(int32_t rot, const SMatrix& matrix) {
  rotation = rot;
  page_matrix = ctm = matrix;
}

void TGraphicsState::Apply(const SExtGState& preset) {
  // The line attributes and dash of a parameter dictionary replace the current ones as the
  // w, J, j, M and d operators would; out-of-range and non-finite alphas are held to 0..1.
  if (preset.set & SExtGState::kLineWidth)
    SetLineWidth(preset.line_width);
  if (preset.set & SExtGState::kLineCap)
    SetLineCap(preset.line_cap);
  if (preset.set & SExtGState::kLineJoin)
    SetLineJoin(preset.line_join);
  if (preset.set & SExtGState::kMiterLimit)
    SetMiterLimit(preset.miter_limit);
  if (preset.set & SExtGState::kDash)
    dash.Assign(preset.dash);
  // NaN fails the first comparison and becomes 0; positive infinity becomes 1.
  auto held = [](float a) { return a >= 0 ? (a <= 1 ? a : 1.0f) : 0.0f; };
  if (preset.set & SExtGState::kStrokeAlpha)
    stroke_alpha = held(preset.stroke_alpha);
  if (preset.set & SExtGState::kFillAlpha)
    fill_alpha = held(preset.fill_alpha);
}

// Copies member by member, so a field added to the class is carried over only once it is listed
// here. The colour spaces are copied as pointers and both states then refer to the same objects.
void TGraphicsState::Assign(const TGraphicsState& o) {
  if (&o == this)
    return;
  document = o.document;
  flags = o.flags;
  path.Assign(o.path);
  stroke_space = o.stroke_space;
  fill_space = o.fill_space;
  stroke = o.stroke;
  fill = o.fill;
  stroke_pattern = o.stroke_pattern;
  fill_pattern = o.fill_pattern;
  line_width = o.line_width;
  line_cap = o.line_cap;
  line_join = o.line_join;
  miter_limit = o.miter_limit;
  dash.Assign(o.dash);
  intent = o.intent;
  stroke_alpha = o.stroke_alpha;
  fill_alpha = o.fill_alpha;
  flatness = o.flatness;
  text = o.text;
  ctm = o.ctm;
  text_matrix = o.text_matrix;
  text_line_matrix = o.text_line_matrix;
  text_render_matrix = o.text_render_matrix;
  font = o.font;
  font_type = o.font_type;
  rotation = o.rotation;
}

// An unknown type leaves the previous font and size in force. The size is kept both whole and
// exact: 11.5 is stored as 11 in size and 11.5 in fsize.
void TGraphicsState::SetFont(TPDFBase* f, int32_t type, float size) {
  const int32_t kind = FontKindOfType(type);
  if (kind == kFontKindNone)
    return;
  font_kind = kind;
  font.Clear();
  font.font = f;
  font.size = SaturateInt(size);
  font.fsize = size;
  font_type = type;
  text.font_size = size;
}

// The offset is applied before the line matrix and so is measured in its units: with a scale of 2
// and an origin at x 100, a tx of 10 moves the line to 120. Copying the result to text_matrix
// drops any advance made along the old line.
void TGraphicsState::MoveTextLine(float tx, float ty) {
  SMatrix t;
  t.m[4] = tx;
  t.m[5] = ty;
  text_line_matrix.PreMultiply(t);
  text_matrix = text_line_matrix;
}

// Scaling is a percentage and affects the width alone: at 50, a width of 8 advances by 4. The line
// matrix stays put, so MoveTextLine still counts from the start of the line.
void TGraphicsState::AdvanceTextMatrix(float width, float height) {
  SMatrix t;
  t.m[4] = text.scaling / 100.0f * width;
  t.m[5] = height;
  text_matrix.PreMultiply(t);
}

void TGraphicsState::SetSpace(const TColorSpace* space,
                              const TColorSpace** slot,
                              SColorRec* colour) {
  *slot = space;
  (slot == &stroke_space ? stroke_pattern : fill_pattern) = false;
  if (space == nullptr)
    return;
  // The slot's address decided which pattern flag was cleared, so slot must point into this state,
  // and colour should be the record of the same side.
  switch (space->family()) {
    case kCsDeviceGray:
    case kCsCalGray:
    case kCsDeviceRGB:
    case kCsCalRGB:
    case kCsIndexed:
      colour->SetGray(0);
      break;
    case kCsDeviceCMYK:
    case kCsCalCMYK: {
      // Black ink alone; four zeros would mean no ink, which is white.
      const float black[4] = {0, 0, 0, 1};
      colour->SetFromSpace(space, black, 4, intent);
      break;
    }
    case kCsLab:
    case kCsICCBased: {
      // The initial colour: every component 0, brought into the space's range.
      const float zero[32] = {};
      colour->SetFromSpace(space, zero, 32, intent);
      break;
    }
    case kCsSeparation:
    case kCsDeviceN: {
      // Full tint of every colorant.
      float ones[32];
      for (float& v : ones)
        v = 1;
      colour->SetFromSpace(space, ones, 32, intent);
      break;
    }
    default:
      break;
  }
}

}  // namespace pdf
