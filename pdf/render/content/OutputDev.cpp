#include "pdf/render/content/OutputDev.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "pdf/core/content/Interpreter.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/render/content/ImageDraw.h"
#include "pdf/render/text/FontCache.h"
#include "pdf/render/text/TextDrawer.h"
#include "platform/gdi/GdiExt.h"

namespace pdf {

namespace {

// Pixels for a page side of `exact` pixels: rounded up, as the reference renderers do; a
// rounding error of the box's float coordinates does not add a pixel.
int PagePixels(double exact) {
  const double up = std::ceil(exact - 1e-4);
  return up < 1 ? 1 : up > 1e6 ? 1000000 : static_cast<int>(up);
}

uint64_t BoxPixels(const RECT& box) {
  if (box.right <= box.left || box.bottom <= box.top)
    return 0;
  return uint64_t(int64_t(box.right) - box.left) * uint64_t(int64_t(box.bottom) - box.top);
}

// The device pixels of the box around the parallelogram with corners c[0], c[1] and c[2] (the
// fourth opposite c[0]) that lie within the DC's clip.
uint64_t ParallelogramPixels(HDC dc, const double c[3][2]) {
  RECT clip{};
  if (!gdi::GetDeviceClipBox(dc, &clip))
    return 0;
  const double xs[4] = {c[0][0], c[1][0], c[2][0], c[1][0] + c[2][0] - c[0][0]};
  const double ys[4] = {c[0][1], c[1][1], c[2][1], c[1][1] + c[2][1] - c[0][1]};
  // NaN and huge corners are held to the clip.
  auto held = [](double v, LONG lo, LONG hi) { return v > lo ? (v < hi ? LONG(v) : hi) : lo; };
  const RECT box{held(std::floor(*std::min_element(xs, xs + 4)), clip.left, clip.right),
                 held(std::floor(*std::min_element(ys, ys + 4)), clip.top, clip.bottom),
                 held(std::ceil(*std::max_element(xs, xs + 4)), clip.left, clip.right),
                 held(std::ceil(*std::max_element(ys, ys + 4)), clip.top, clip.bottom)};
  return BoxPixels(box);
}

}  // namespace

TOutputDev::TOutputDev(TPDFDoc* document, int32_t flags)
    : flags_(flags), document_(document), text_(new TTextDrawer(this)), fonts_(new TFontCache()) {}

TOutputDev::~TOutputDev() {
  DeletePenAndBrush();
  delete text_;
  delete fonts_;
}

void TOutputDev::DeletePenAndBrush() {
  if (dc_ != nullptr) {
    SelectObject(dc_, GetStockObject(BLACK_PEN));
    SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  }
  if (pen_ != nullptr)
    DeleteObject(pen_);
  if (brush_ != nullptr)
    DeleteObject(brush_);
  pen_ = nullptr;
  brush_ = nullptr;
}

void TOutputDev::Reset(TGraphicsState* state) {
  selected_font.Clear();
  requested_font.Clear();
  if (state != nullptr) {
    state->font.Clear();
    state->font_kind = kFontKindNone;
  }
  state_ = state;
  text_->Init();
  DeletePenAndBrush();
}

bool TOutputDev::SetWorldXform(const XFORM& in) {
  XFORM x = in;
  x.eM11 *= scale_x_;
  x.eM21 *= scale_x_;
  x.eDx *= scale_x_;
  x.eM12 *= scale_y_;
  x.eM22 *= scale_y_;
  x.eDy *= scale_y_;
  return SetWorldTransform(dc_, &x) != FALSE;
}

bool TOutputDev::ApplyCTM() {
  const float* m = state_->ctm.m;
  if (state_->ctm.IsSingular())
    return false;
  if (!world_mode())
    return true;
  const auto u = float(path_units_);
  const XFORM x{m[0] / u, -m[1] / u, m[2] / u, -m[3] / u, 20.0f * m[4], -20.0f * m[5]};
  // A transform the DC refuses (a translation beyond the float range) would leave the last
  // one in force: nothing is drawn under it.
  return SetWorldXform(x);
}

bool TOutputDev::ApplyPathCTM(const TPath& path) {
  path_units_ = 1;
  if (!ApplyCTM())
    return false;
  double d[6];
  if (!world_mode() || !gdi::GetDeviceTransform(dc_, d))
    return true;
  // Units fine enough that a rounded point lies within 1/16 device pixel of the exact one,
  // as long as the path's largest coordinate stays well inside 32 bits.
  const double pixels_per_unit = std::max(std::hypot(d[0], d[1]), std::hypot(d[2], d[3]));
  double largest = 1;
  for (const TSubPath& sub : path.subpaths()) {
    for (float v : sub.rect)
      largest = std::max(largest, double(std::fabs(v)));
    for (const SPathSect& s : sub.sections)
      for (float v : {s.x0, s.y0, s.x1, s.y1, s.x2, s.y2, s.x3, s.y3})
        largest = std::max(largest, double(std::fabs(v)));
  }
  double units = 1;
  while (units < 65536 && pixels_per_unit / units > 1.0 / 16 && largest * units * 2 < 1e9)
    units *= 2;
  if (units == 1)
    return true;
  path_units_ = units;
  return ApplyCTM();
}

double TOutputDev::PenWidth() const {
  const double width = std::max(0.0, double(state_->line_width));
  return width * (world_mode() ? path_units_ : std::fabs(double(state_->ctm.m[0])));
}

void TOutputDev::SetPageMatrix(int32_t rotation, const SPDFRect& c) {
  // Maps user space (c is the unturned crop box) to points measured right and down from the
  // top left corner of the turned page, the corner the bitmap's first pixel sits at.
  rotation_ = rotation;
  SMatrix p;
  if (world_mode()) {
    float* m = p.m;
    switch (rotation) {
      case 0:
        m[0] = 1, m[1] = 0, m[2] = 0, m[3] = -1, m[4] = -c.x1, m[5] = c.y2;
        break;
      case 90:
        m[0] = 0, m[1] = 1, m[2] = 1, m[3] = 0, m[4] = -c.y1, m[5] = -c.x1;
        break;
      case 180:
        m[0] = -1, m[1] = 0, m[2] = 0, m[3] = 1, m[4] = c.x2, m[5] = -c.y1;
        break;
      case 270:
        m[0] = 0, m[1] = -1, m[2] = -1, m[3] = 0, m[4] = c.y2, m[5] = c.x2;
        break;
      default:
        break;
    }
  }
  page_matrix_ = p;
}

void TOutputDev::SetupPage(HDC dc,
                           const SPDFRect& /*media_box: the crop box comes clipped to it*/,
                           const SPDFRect& crop_box,
                           int32_t rotation,
                           float x_resolution,
                           float y_resolution,
                           void** bits,
                           int* bits_size,
                           int size[2]) {
  dc_ = dc;
  flags_ = document_->render_flags();
  SetMapMode(dc, MM_TWIPS);
  SetBkMode(dc, TRANSPARENT);
  SetGraphicsMode(dc, advanced_mode() ? GM_ADVANCED : GM_COMPATIBLE);
  // Device pixels per point from the mapping, exact and as whole dots per inch.
  SIZE viewport{}, window{};
  double ppp_x = 1, ppp_y = 1;
  if (GetViewportExtEx(dc, &viewport) && GetWindowExtEx(dc, &window) && window.cx != 0 &&
      window.cy != 0) {
    ppp_x = std::fabs(double(viewport.cx) * 20.0 / window.cx);
    ppp_y = std::fabs(double(viewport.cy) * 20.0 / window.cy);
  }
  const double dpi_x = std::round(ppp_x * 72.0), dpi_y = std::round(ppp_y * 72.0);
  if (!(x_resolution > 0) || !(y_resolution > 0) || dpi_x <= 0 || dpi_y <= 0)
    RaisePDFError(128, "TInterpreter::SetOutDev");
  scale_x_ = float(x_resolution / dpi_x);
  scale_y_ = float(y_resolution / dpi_y);
  const double wx = ppp_x * double(x_resolution) / dpi_x;
  const double wy = ppp_y * double(y_resolution) / dpi_y;
  // The bitmap covers the turned crop box: each side is its length in pixels rounded up, and
  // the page's top left corner lies on the bitmap's first pixel.
  SPDFRect crop = crop_box;
  crop.SetOrderedExact(crop.x1, crop.y1, crop.x2, crop.y2);
  const bool turned = rotation == 90 || rotation == 270;
  const double box_w = double(crop.x2) - double(crop.x1);
  const double box_h = double(crop.y2) - double(crop.y1);
  const int width = PagePixels((turned ? box_h : box_w) * double(wx));
  const int height = PagePixels((turned ? box_w : box_h) * double(wy));
  // The page matrix places the page from the top left corner; without it (the fallback mode)
  // user space starts at the bitmap's bottom left corner.
  if (world_mode())
    SetViewportOrgEx(dc, 0, 0, nullptr);
  else
    SetViewportOrgEx(dc, rotation == 180 ? width : 0, height, nullptr);
  SetPageMatrix(rotation, crop);
  state_->SetPageMatrix(rotation, page_matrix_);
  HBITMAP bitmap = nullptr;
  void* pixels = CreatePageBitmap(dc, width, height, &bitmap);
  if (pixels == nullptr)
    RaisePDFError(128, "TInterpreter::SetOutDev");
  if (bits != nullptr)
    *bits = pixels;
  if (bits_size != nullptr)
    *bits_size = static_cast<int>(((size_t(width) * 3 + 3) & ~size_t(3)) * size_t(height));
  if (size != nullptr) {
    size[0] = width;
    size[1] = height;
  }
  if (advanced_mode()) {
    const float* m = page_matrix_.m;
    const XFORM x{m[0], m[1], m[2], m[3], 0, 0};
    SetWorldXform(x);
  }
  HRGN clip = CreateRectRgn(0, 0, width, height);
  SelectClipRgn(dc, clip);
  DeleteObject(clip);
}

void TOutputDev::ToLogical(float x, float y, double* lx, double* ly) const {
  if (world_mode()) {
    *lx = double(x) * path_units_;
    *ly = double(y) * path_units_;
    return;
  }
  // Only the scale and translation of the CTM, in twentieths.
  const float* m = state_->ctm.m;
  *lx = double(x) * m[0] + 20.0 * m[4];
  *ly = double(y) * m[3] + 20.0 * m[5];
}

POINT TOutputDev::Transform(float x, float y) const {
  double lx = 0, ly = 0;
  ToLogical(x, y, &lx, &ly);
  return POINT{SaturateInt(std::nearbyint(lx)), SaturateInt(std::nearbyint(ly))};
}

namespace {

// How far `to` lies from `from` on the device, in pixels.
double DeviceDistance(const double d[6], double fx, double fy, double tx, double ty) {
  const double dx = tx - fx, dy = ty - fy;
  return std::hypot(d[0] * dx + d[2] * dy, d[1] * dx + d[3] * dy);
}

}  // namespace

// A filled rectangle covers exactly its area. The drawing layer fills polygons with their right
// edge included, so growing a pure fill by the line width, as for devices that leave that edge
// out, would paint past the rectangle by a whole line width (12 units after `12 w`). A side
// shorter than one device pixel (a thin rule, or one of zero width) grows to one pixel in its
// own direction, so that the rectangle lights a line of pixels rather than none.
void TOutputDev::DrawRect(const TSubPath& sub, bool /*pure_fill*/) {
  float x2 = sub.rect[2], y2 = sub.rect[3];
  double d[6];
  if (gdi::GetDeviceTransform(dc_, d)) {
    double x0l = 0, y0l = 0, xl = 0, yl = 0;
    ToLogical(sub.rect[0], sub.rect[1], &x0l, &y0l);
    // One twentieth along x and along y, on the device.
    ToLogical(sub.rect[0] + 1, sub.rect[1], &xl, &yl);
    const double per_x = DeviceDistance(d, x0l, y0l, xl, yl);
    ToLogical(sub.rect[0], sub.rect[1] + 1, &xl, &yl);
    const double per_y = DeviceDistance(d, x0l, y0l, xl, yl);
    const double w = double(x2) - sub.rect[0], h = double(y2) - sub.rect[1];
    if (per_x > 0 && std::fabs(w) * per_x < 1)
      x2 = float(sub.rect[0] + (w < 0 ? -1 : 1) / per_x);
    if (per_y > 0 && std::fabs(h) * per_y < 1)
      y2 = float(sub.rect[1] + (h < 0 ? -1 : 1) / per_y);
  }
  const POINT pts[5] = {Transform(sub.rect[0], sub.rect[1]), Transform(x2, sub.rect[1]),
                        Transform(x2, y2), Transform(sub.rect[0], y2),
                        Transform(sub.rect[0], sub.rect[1])};
  MoveToEx(dc_, pts[0].x, pts[0].y, nullptr);
  PolylineTo(dc_, pts, 5);
}

void TOutputDev::DrawSubPath(const TSubPath& sub, bool pure_fill) {
  if (sub.is_rect) {
    DrawRect(sub, pure_fill);
    return;
  }
  if (sub.sections.empty())
    return;
  const POINT start = Transform(sub.sections[0].x0, sub.sections[0].y0);
  MoveToEx(dc_, start.x, start.y, nullptr);
  for (const SPathSect& s : sub.sections) {
    if (s.kind == 1) {
      const POINT p[3] = {Transform(s.x1, s.y1), Transform(s.x2, s.y2), Transform(s.x3, s.y3)};
      PolyBezierTo(dc_, p, 3);
    } else {
      const POINT p = Transform(s.x1, s.y1);
      LineTo(dc_, p.x, p.y);
    }
  }
}

namespace {

// A dash array GDI can draw: positive values only (none negative, not all zero), at most 16.
bool UsableDash(const SDashRec& dash) {
  if (dash.count <= 0 || dash.values == nullptr)
    return false;
  bool any = false;
  for (int32_t i = 0; i < dash.count; ++i) {
    if (dash.values[i] < 0)
      return false;
    any = any || dash.values[i] > 0;
  }
  return any;
}

// Where the pen's pattern starts for the dash phase: the phase in logical units, within one
// period of the pattern as the pen repeats it (an odd array twice, so that dashes and gaps
// swap on the second pass). A negative phase counts back from the end of a period.
double DashOffset(const std::vector<DWORD>& dashes, double phase) {
  double period = 0;
  for (DWORD d : dashes)
    period += d;
  if (dashes.size() % 2 != 0)
    period *= 2;
  if (!(period > 0) || !std::isfinite(phase))
    return 0;
  double offset = std::fmod(phase, period);
  if (offset < 0)
    offset += period;
  return offset < period ? offset : 0;
}

}  // namespace

bool TOutputDev::FDrawPath(bool pure_fill) {
  if (dc_ == nullptr)
    RaisePDFError(39, "TOutputDev::FDrawPath");
  state_->path.FinishCurrent();
  if (!ApplyPathCTM(state_->path)) {
    state_->path.Clear();
    return false;
  }
  SetMiterLimit(dc_, state_->miter_limit, nullptr);
  DWORD style = PS_GEOMETRIC;
  switch (state_->line_cap) {
    case 0:
      style |= PS_ENDCAP_FLAT;
      break;
    case 2:
      style |= PS_ENDCAP_SQUARE;
      break;
    default:
      style |= PS_ENDCAP_ROUND;
      break;
  }
  switch (state_->line_join) {
    case 0:
      style |= PS_JOIN_MITER;
      break;
    case 2:
      style |= PS_JOIN_BEVEL;
      break;
    default:
      style |= PS_JOIN_ROUND;
      break;
  }
  const bool dashed = UsableDash(state_->dash) && advanced_mode();
  style |= dashed ? PS_USERSTYLE : PS_SOLID;
  // A width of 0 is the thinnest line the device draws; any other width scales with the CTM
  // and stays at least one logical unit.
  const double width = PenWidth();
  const int32_t pen_width =
      state_->line_width > 0 ? std::max(1, SaturateInt(std::nearbyint(width))) : 0;
  std::vector<DWORD> dashes;
  const double pen_scale = world_mode() ? path_units_ : std::fabs(double(state_->ctm.m[0]));
  if (dashed) {
    const int32_t n = state_->dash.count > 16 ? 16 : state_->dash.count;
    for (int32_t i = 0; i < n; ++i)
      dashes.push_back(DWORD(SaturateInt(std::nearbyint(state_->dash.values[i] * pen_scale))));
  }
  dash_pieces_ = 0;
  double period = 0;
  for (const DWORD d : dashes)
    period += d;
  if (period > 0) {
    const double pieces = LogicalPathLength() / period * double(dashes.size()) +
                          double(dashes.size()) * double(state_->path.subpaths().size());
    dash_pieces_ = pieces < 1e18 ? uint64_t(pieces) : uint64_t{1} << 60;
  }
  LOGBRUSH lb{BS_SOLID, state_->stroke.gdi, 0};
  HPEN pen = ExtCreatePen(style, DWORD(pen_width), &lb, DWORD(dashes.size()),
                          dashes.empty() ? nullptr : dashes.data());
  if (pen == nullptr)
    RaisePDFError(52, "TOutputDev::FDrawPath");
  if (dashed)
    gdi::SetPenDashOffset(pen, DashOffset(dashes, double(state_->dash.phase) * 20 * pen_scale));
  SelectObject(dc_, pen);
  if (pen_ != nullptr)
    DeleteObject(pen_);
  pen_ = pen;
  HBRUSH brush = CreateSolidBrush(state_->fill.gdi);
  if (brush == nullptr)
    RaisePDFError(53, "TOutputDev::FDrawPath");
  SelectObject(dc_, brush);
  if (brush_ != nullptr)
    DeleteObject(brush_);
  brush_ = brush;
  BeginPath(dc_);
  for (const TSubPath& sub : state_->path.subpaths())
    DrawSubPath(sub, pure_fill);
  EndPath(dc_);
  return true;
}

void TOutputDev::CountPainting(uint64_t pixels) const {
  if (TInterpreter* interpreter = document_->interpreter())
    interpreter->CountPainting(pixels);
}

double TOutputDev::LogicalPathLength() const {
  double length = 0;
  double px = 0, py = 0;
  auto from = [&](float x, float y) { ToLogical(x, y, &px, &py); };
  auto to = [&](float x, float y) {
    double lx = 0, ly = 0;
    ToLogical(x, y, &lx, &ly);
    length += std::hypot(lx - px, ly - py);
    px = lx, py = ly;
  };
  for (const TSubPath& sub : state_->path.subpaths()) {
    if (sub.is_rect) {
      from(sub.rect[0], sub.rect[1]);
      to(sub.rect[2], sub.rect[1]);
      to(sub.rect[2], sub.rect[3]);
      to(sub.rect[0], sub.rect[3]);
      to(sub.rect[0], sub.rect[1]);
      continue;
    }
    if (sub.sections.empty())
      continue;
    from(sub.sections[0].x0, sub.sections[0].y0);
    for (const SPathSect& s : sub.sections) {
      if (s.kind == 1) {
        to(s.x1, s.y1);
        to(s.x2, s.y2);
      }
      to(s.kind == 1 ? s.x3 : s.x1, s.kind == 1 ? s.y3 : s.y1);
    }
  }
  return std::isfinite(length) ? length : HUGE_VAL;
}

void TOutputDev::Paint(int how, bool even_odd) {
  if (how & 2)
    SetPolyFillMode(dc_, even_odd ? ALTERNATE : WINDING);
  const bool fill_seen = (how & 2) && state_->fill_alpha < 1;
  const bool stroke_seen = (how & 1) && state_->stroke_alpha < 1;
  // The device reads and writes back the path's whole box, whatever the path covers of it.
  RECT box{};
  const bool boxed = PathDeviceBox(&box, (how & 1) != 0);
  if (boxed)
    if (TInterpreter* interpreter = document_->interpreter())
      interpreter->CountPathPainting(BoxPixels(box));
  // Each dash is a piece of stroke of its own, wherever it falls: one step each.
  if ((how & 1) && dash_pieces_ > 0)
    if (TInterpreter* interpreter = document_->interpreter())
      interpreter->CountDashes(dash_pieces_);
  if ((fill_seen || stroke_seen) && boxed) {
    // Translucent painting: each part painted opaque, then the pixels from before blended
    // back over it by one minus its alpha.
    if (how & 2)
      PaintTranslucent(box, state_->fill_alpha, [this] { ::FillPath(dc_); });
    if (how == 3) {
      // Filling took the path: the stroke needs it again.
      BeginPath(dc_);
      for (const TSubPath& sub : state_->path.subpaths())
        DrawSubPath(sub, false);
      EndPath(dc_);
    }
    if (how & 1)
      PaintTranslucent(box, state_->stroke_alpha, [this] { ::StrokePath(dc_); });
    return;
  }
  if (how == 1)
    ::StrokePath(dc_);
  else if (how == 2)
    ::FillPath(dc_);
  else
    ::StrokeAndFillPath(dc_);
}

void TOutputDev::PaintText(const std::function<void()>& paint) {
  // Stroked text (render modes 1 and 5) with the stroke alpha, all other with the fill alpha;
  // the glyphs' extent is not known before they are drawn, so the whole clip is kept.
  const int32_t mode = state_->text.render_mode;
  const float alpha = mode == 1 || mode == 5 ? state_->stroke_alpha : state_->fill_alpha;
  RECT clip{};
  if (alpha >= 1 || dc_ == nullptr || !gdi::GetDeviceClipBox(dc_, &clip)) {
    paint();
    return;
  }
  PaintTranslucent(clip, alpha, paint);
}

bool TOutputDev::PathDeviceBox(RECT* box, bool stroked) const {
  double d[6];
  RECT clip{};
  if (!gdi::GetDeviceTransform(dc_, d) || !gdi::GetDeviceClipBox(dc_, &clip))
    return false;
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  auto add = [&](float x, float y) {
    const POINT p = Transform(x, y);
    const double dx = d[0] * p.x + d[2] * p.y + d[4], dy = d[1] * p.x + d[3] * p.y + d[5];
    x0 = std::min(x0, dx), x1 = std::max(x1, dx);
    y0 = std::min(y0, dy), y1 = std::max(y1, dy);
  };
  for (const TSubPath& sub : state_->path.subpaths()) {
    if (sub.is_rect) {
      add(sub.rect[0], sub.rect[1]);
      add(sub.rect[2], sub.rect[3]);
    }
    for (const SPathSect& s : sub.sections) {
      add(s.x0, s.y0);
      add(s.x1, s.y1);
      if (s.kind == 1) {
        add(s.x2, s.y2);
        add(s.x3, s.y3);
      }
    }
  }
  if (!(x1 >= x0) || !(y1 >= y0)) {
    *box = clip;
  } else {
    // The pen reaches half its width past the path, a miter join up to the miter limit. A
    // fill reaches past its outline only by rounding and by thin shapes grown to a pixel: a
    // page of tiny fills costs their own area, whatever the line width.
    double margin = 1;
    if (stroked) {
      const double scale = std::max(std::hypot(d[0], d[1]), std::hypot(d[2], d[3]));
      const double width = PenWidth() * scale;
      margin = width * std::max(1.0, double(state_->miter_limit)) / 2 + 2;
    }
    auto held = [](double v) { return std::clamp(v, -1e9, 1e9); };
    box->left = std::max<LONG>(clip.left, LONG(held(std::floor(x0 - margin))));
    box->top = std::max<LONG>(clip.top, LONG(held(std::floor(y0 - margin))));
    box->right = std::min<LONG>(clip.right, LONG(held(std::ceil(x1 + margin))));
    box->bottom = std::min<LONG>(clip.bottom, LONG(held(std::ceil(y1 + margin))));
  }
  if (box->right < box->left)
    box->right = box->left;
  if (box->bottom < box->top)
    box->bottom = box->top;
  return true;
}

bool TOutputDev::IsDeviceRectangle(const TPath& path) const {
  if (path.subpaths().size() != 1 || !path.subpaths()[0].is_rect)
    return false;
  double d[6];
  if (!gdi::GetDeviceTransform(dc_, d) || d[1] != 0 || d[2] != 0)
    return false;
  const float* r = path.subpaths()[0].rect;
  const POINT p0 = Transform(r[0], r[1]), p1 = Transform(r[2], r[1]), p3 = Transform(r[0], r[3]);
  return (p0.y == p1.y && p0.x == p3.x) || (p0.x == p1.x && p0.y == p3.y);
}

void TOutputDev::PaintTranslucent(const RECT& box,
                                  float alpha,
                                  const std::function<void()>& paint) {
  if (alpha >= 1) {
    paint();
    return;
  }
  // The box's pixels are read and blended back: work beside the paint itself.
  CountPainting(BoxPixels(box));
  const int w = box.right - box.left, h = box.bottom - box.top;
  std::vector<uint32_t> before(w > 0 && h > 0 ? size_t(w) * size_t(h) : 0);
  if (before.empty() || !gdi::ReadDevicePixels(dc_, box.left, box.top, w, h, before.data())) {
    paint();  // nothing of it can show, or no pixels to blend
    return;
  }
  paint();
  const double keep = std::clamp(1.0 - double(alpha), 0.0, 1.0);
  gdi::BlendDeviceImage(dc_, box.left, box.top, w, h, before.data(),
                        uint8_t(std::lround(keep * 255)));
}

void TOutputDev::StrokePath() {
  if (dc_ == nullptr)
    RaisePDFError(39, "TOutputDev::StrokePath");
  // The sub-paths as they stand; the path itself stays for the painting operator.
  TPath copy;
  copy.Assign(state_->path);
  copy.FinishCurrent();
  if (!ApplyPathCTM(copy)) {
    // A singular CTM encloses no area: nothing stays visible.
    HRGN empty = CreateRectRgn(0, 0, 0, 0);
    ExtSelectClipRgn(dc_, empty, RGN_AND);
    DeleteObject(empty);
    return;
  }
  // Clipping to a path rasterises it over its box, as painting does; a rectangle along the
  // device's axes costs its sides.
  RECT box{};
  if (PathDeviceBox(&box, false))
    CountPainting(IsDeviceRectangle(copy)
                      ? uint64_t(int64_t(box.right) - box.left + int64_t(box.bottom) - box.top)
                      : BoxPixels(box));
  BeginPath(dc_);
  for (const TSubPath& sub : copy.subpaths()) {
    DrawSubPath(sub, false);
    CloseFigure(dc_);
  }
  EndPath(dc_);
  SelectClipPath(dc_, RGN_AND);
}

void TOutputDev::ClipRect(float x1, float y1, float x2, float y2) {
  TPath saved;
  saved.Assign(state_->path);
  state_->path.Clear();
  state_->path.MoveTo(x1, y1);
  state_->path.LineTo(x2, y1);
  state_->path.LineTo(x2, y2);
  state_->path.LineTo(x1, y2);
  state_->path.ClosePath();
  StrokePath();
  state_->path.Assign(saved);
}

void TOutputDev::FDrawImage(TXImage* image) {
  if (dc_ == nullptr)
    RaisePDFError(39, "TOutputDev::FDrawImage");
  if ((image->flags() & kImageMask) && state_->fill_pattern)
    RaisePDFError(41, "TOutputDev::FDrawImage (pattern colour)");  // patterns are not drawn
  const uint32_t format = image->Convert(state_->intent);
  const float* m = state_->ctm.m;
  float s = 0;
  for (int i = 0; i < 4; ++i)
    if (std::fabs(m[i]) > 0.001f) {
      s = std::fabs(m[i]);
      break;
    }
  if (s == 0 || state_->ctm.IsSingular())
    return;  // a degenerate matrix shows nothing
  // The destination rectangle in logical units: the image's first row lies at its far edge
  // (y + h), which the flipped y of the transform makes the image's top.
  // The same rectangle unrounded (x, y, width, height) places the image on device pixels: a
  // twentieth of a point cut off its size or position moves its edges and the edges between
  // its samples by a device pixel.
  int dx = 0, dy = 0, dw = 0, dh = 0;
  double exact[4] = {};
  auto unrounded = [](double v) {
    return std::isnan(v) ? 0.0 : std::clamp(v, -1073741824.0, 1073741824.0);
  };
  if (world_mode()) {
    if (state_->font_kind == kFontKindType3 && glyph_matrix != nullptr) {
      const float* g = glyph_matrix;
      const XFORM x{g[0], g[1], g[2], g[3], g[4], g[5]};
      SetWorldXform(x);
      dw = SaturateInt(20.0 * m[0]);
      const int ury = glyph_box[3] < 0 ? 0 : SaturateInt(-20.0 * glyph_box[3]);
      dh = SaturateInt(-20.0 * m[3]);
      dy = -dh - ury;
      exact[2] = unrounded(20.0 * m[0]);
      exact[3] = unrounded(-20.0 * m[3]);
      exact[1] = -exact[3] - (glyph_box[3] < 0 ? 0 : unrounded(-20.0 * glyph_box[3]));
    } else {
      const XFORM x{m[0] / s, -m[1] / s, m[2] / s, -m[3] / s, 20.0f * m[4], -20.0f * m[5]};
      SetWorldXform(x);
      dw = dh = SaturateInt(20.0 * s);
      exact[2] = exact[3] = unrounded(20.0 * s);
    }
  } else {
    dx = SaturateInt(20.0 * m[4]);
    dy = SaturateInt(20.0 * m[5]);
    dw = SaturateInt(20.0 * m[0]);
    dh = SaturateInt(20.0 * m[3]);
    exact[0] = unrounded(20.0 * m[4]);
    exact[1] = unrounded(20.0 * m[5]);
    exact[2] = unrounded(20.0 * m[0]);
    exact[3] = unrounded(20.0 * m[3]);
  }
  double device[6];
  if (gdi::GetDeviceTransform(dc_, device)) {
    const double points[3][2] = {{exact[0], exact[1] + exact[3]},
                                 {exact[0] + exact[2], exact[1] + exact[3]},
                                 {exact[0], exact[1]}};
    double corners[3][2];
    for (int i = 0; i < 3; ++i) {
      corners[i][0] = device[0] * points[i][0] + device[2] * points[i][1] + device[4];
      corners[i][1] = device[1] * points[i][0] + device[3] * points[i][1] + device[5];
    }
    // The device pixels it covers, and its samples, which composing reads once per paint.
    CountPainting(ParallelogramPixels(dc_, corners) +
                  uint64_t(std::max(image->width(), 0)) * uint64_t(std::max(image->height(), 0)));
    if (DrawImageOnDevice(dc_, image, corners, state_->fill.gdi, state_->fill_alpha,
                          state_->intent))
      return;
  }
  DrawImageThroughDib(image, format, dx, dy, dw, dh);
}

void TOutputDev::DrawImageThroughDib(TXImage* image,
                                     uint32_t format,
                                     int dx,
                                     int dy,
                                     int dw,
                                     int dh) {
  // A DC without pixels of its own (a recording): the samples as a DIB, masks left out.
  const int32_t w = image->width(), h = image->height();
  int bpp = 0;
  switch (format) {
    case kFormatGray1:
      bpp = 1;
      break;
    case kFormatPalette2:  // no 2-bit DIBs: widened to 4 bits below
    case kFormatPalette4:
      bpp = 4;
      break;
    case kFormatPalette8:
      bpp = 8;
      break;
    case kFormatBGR24:
      bpp = 24;
      break;
    default:
      RaisePDFError(45, "TOutputDev::FDrawImage");
  }
  const size_t src_row = image->RowBytes();
  const size_t dib_row = ((size_t(w) * size_t(bpp) + 31) / 32) * 4;
  if (image->data() == nullptr || src_row * size_t(h) > image->data_length())
    RaisePDFError(45, "TOutputDev::FDrawImage");
  std::vector<uint8_t> rows(dib_row * size_t(h), 0);
  const uint8_t* src = image->data();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* out = rows.data() + size_t(y) * dib_row;
    const uint8_t* in = src + size_t(y) * src_row;
    if (format == kFormatPalette2) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t v = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
        out[x / 2] |= uint8_t(x % 2 == 0 ? v << 4 : v);
      }
    } else {
      std::memcpy(out, in, src_row < dib_row ? src_row : dib_row);
    }
  }
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = w;
  // Rows are stored top row first: a bottom-up DIB puts the first row at the far edge.
  info.header.biHeight = h;
  info.header.biPlanes = 1;
  info.header.biBitCount = WORD(bpp);
  info.header.biCompression = BI_RGB;
  if (bpp <= 8) {
    const TPalette& pal = image->palette();
    const int entries = 1 << bpp;
    info.header.biClrUsed = DWORD(entries);
    for (int i = 0; i < entries && i < 256; ++i) {
      const uint32_t c = i < pal.used ? pal.entries[i] : 0;
      info.colours[i] = RGBQUAD{BYTE(c), BYTE(c >> 8), BYTE(c >> 16), 255};
    }
  }
  DWORD rop = SRCCOPY;
  HBRUSH mask_brush = nullptr;
  HGDIOBJ old_brush = nullptr;
  if (image->flags() & kImageMask) {
    // The converted mask's palette makes the painted samples black: the pattern goes where
    // the source is black, the destination stays where it is white (PSDPxax).
    mask_brush = CreateSolidBrush(state_->fill.gdi);
    if (mask_brush == nullptr)
      RaisePDFError(53, "TOutputDev::FDrawImage");
    old_brush = SelectObject(dc_, mask_brush);
    rop = 0x00B80000;
  }
  SetStretchBltMode(dc_, HALFTONE);
  const int drawn = StretchDIBits(dc_, dx, dy, dw, dh, 0, 0, w, h, rows.data(),
                                  reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, rop);
  if (mask_brush != nullptr) {
    SelectObject(dc_, old_brush);
    DeleteObject(mask_brush);
  }
  if (drawn == 0 && dw != 0 && dh != 0)
    RaisePDFError(45, "TOutputDev::FDrawImage");
}

}  // namespace pdf
