// Lines, shapes and paths: pens and brushes turned into Cairo strokes and fills, drawn
// aliased with GDI's conventions.
#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/gdi/Blit.h"
#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/win/Status.h"

namespace gdi {

// Turns GDI shape calls into lists of path points in device coordinates and paints them with
// Cairo, the current brush filling first and the current pen stroking over it. A shape call looks
// up its DC, passes its logical arguments to the metafile recorder if there is one, maps its
// points through the full transform, and then either appends them to the open path or draws them
// at once. Two flags on the DC order the path calls: path_open while figures are collected,
// path_closed_ok once the path is finished and may be taken. FillRect and FrameRect go through the
// blit code instead.
int ApplyClip(Dc& dc, const RectList& rects, int mode);

namespace {

void SetRgb(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Tells whether a pixel of the 8 by 8 hatch tile lies on a hatch line. Both coordinates must
// already be reduced to 0..7; HS_BDIAGONAL, for example, sets (0,7), (3,4) and (7,0). An unknown
// hatch sets nothing, which leaves plain background.
bool HatchBit(int hatch, int x, int y) {
  switch (hatch) {
    case HS_HORIZONTAL:
      return y == 7;
    case HS_VERTICAL:
      return x == 7;
    case HS_FDIAGONAL:
      return x == y;
    case HS_BDIAGONAL:
      return x + y == 7;
    case HS_CROSS:
      return x == 7 || y == 7;
    case HS_DIAGCROSS:
      return x == y || x + y == 7;
  }
  return false;
}

// Replaces the context's current path with these points. The offset is added in the path's own
// space, before to_user maps the point, so an offset of 0.5 means half a device pixel whatever the
// transform is.
void AddCairoPath(cairo_t* cr,
                  const std::vector<PathPoint>& path,
                  const Matrix* to_user,
                  double offset) {
  cairo_new_path(cr);
  for (size_t i = 0; i < path.size(); ++i) {
    double x = path[i].x + offset, y = path[i].y + offset;
    if (to_user)
      to_user->Apply(x, y);
    switch (path[i].op) {
      case kMoveTo:
        cairo_move_to(cr, x, y);
        break;
      case kLineTo:
        cairo_line_to(cr, x, y);
        break;
      case kBezierTo: {
        // A curve is three consecutive entries: two control points and the end point. An
        // incomplete triple ends the path here instead of reading past the vector.
        if (i + 2 >= path.size())
          return;
        double x2 = path[i + 1].x + offset, y2 = path[i + 1].y + offset;
        double x3 = path[i + 2].x + offset, y3 = path[i + 2].y + offset;
        if (to_user) {
          to_user->Apply(x2, y2);
          to_user->Apply(x3, y3);
        }
        cairo_curve_to(cr, x, y, x2, y2, x3, y3);
        // Together with the loop's own increment this steps over all three points of the curve.
        i += 2;
        break;
      }
      case kClose:
        cairo_close_path(cr);
        break;
    }
  }
}

}  // namespace

// Gives the brush's colour at one device pixel without going through Cairo. The tile phase is
// counted from the brush origin, as in SetSourceBrush, so areas painted either way line up.
uint32_t BrushPixel(const Dc& dc, const Brush& brush, int x, int y) {
  switch (brush.style) {
    case BS_HATCHED: {
      // The remainder of a negative number is negative in C++, so 8 is added and the remainder
      // taken again: with the origin at 0, x = -3 gives -3, then 5, which is the right tile
      // column.
      const int px = ((x - dc.st.brush_org.x) % 8 + 8) % 8;
      const int py = ((y - dc.st.brush_org.y) % 8 + 8) % 8;
      // The gaps between hatch lines take the background colour whatever bk_mode is;
      // SetSourceBrush is where transparent mode leaves them clear.
      return HatchBit(brush.hatch, px, py) ? ToXrgb(brush.color) : ToXrgb(dc.st.bk_color);
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: {
      // A pattern without a size would divide by zero in the remainders below.
      if (brush.pattern_w <= 0 || brush.pattern_h <= 0)
        return 0;
      const int px =
          ((x - dc.st.brush_org.x) % brush.pattern_w + brush.pattern_w) % brush.pattern_w;
      const int py =
          ((y - dc.st.brush_org.y) % brush.pattern_h + brush.pattern_h) % brush.pattern_h;
      const uint32_t v = brush.pattern[static_cast<size_t>(py) * brush.pattern_w + px];
      // A monochrome pattern holds no colours of its own: nonzero pixels take the DC's background
      // colour and zero pixels its text colour, looked up at drawing time so that later colour
      // changes show.
      if (brush.pattern_mono)
        return v ? ToXrgb(dc.st.bk_color) : ToXrgb(dc.st.text_color);
      return v;
    }
    default:
      return ToXrgb(brush.color);
  }
}

// Makes the brush the Cairo source. A solid brush is a plain colour; the other styles are rendered
// into one tile that Cairo repeats over the plane. The context should still be in device space
// here, because the tile is placed in device pixels.
void SetSourceBrush(cairo_t* cr, Dc& dc, const Brush& brush) {
  if (brush.style == BS_SOLID) {
    SetRgb(cr, brush.color);
    return;
  }
  int w = 8, h = 8;
  if (brush.style != BS_HATCHED) {
    // At least one pixel each way, so that a pattern without a size still yields a valid surface.
    w = std::max(brush.pattern_w, 1);
    h = std::max(brush.pattern_h, 1);
  }
  cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  uint8_t* data = cairo_image_surface_get_data(tile);
  const int stride = cairo_image_surface_get_stride(tile);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      // Hatch lines are opaque. The gaps are opaque background in OPAQUE mode and otherwise 0,
      // fully transparent in this format, so what was drawn before shows through.
      if (brush.style == BS_HATCHED) {
        if (HatchBit(brush.hatch, x, y))
          row[x] = 0xFF000000u | ToXrgb(brush.color);
        else
          row[x] = dc.st.bk_mode == OPAQUE ? 0xFF000000u | ToXrgb(dc.st.bk_color) : 0;
      } else {
        // An empty pattern reads as zeros instead of indexing into nothing. Pattern pixels get
        // full alpha in either background mode.
        const uint32_t v =
            brush.pattern.empty() ? 0 : brush.pattern[static_cast<size_t>(y) * w + x];
        row[x] = 0xFF000000u |
                 (brush.pattern_mono ? (v ? ToXrgb(dc.st.bk_color) : ToXrgb(dc.st.text_color)) : v);
      }
    }
  }
  // The pixels were written directly into memory, and Cairo has to be told before it uses the
  // surface.
  cairo_surface_mark_dirty(tile);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  // Nearest sampling keeps the tile's pixels exact, where a smoothing filter could blend
  // neighbours.
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
  cairo_matrix_t m;
  // A pattern matrix maps from the drawing to the tile, hence the minus signs: with the brush
  // origin at x = 3, device column 3 reads tile column 0.
  cairo_matrix_init_translate(&m, -dc.st.brush_org.x, -dc.st.brush_org.y);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_set_source(cr, pattern);
  // The context holds its own reference to the pattern, and the pattern one to the tile, so both
  // local references can be dropped here.
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(tile);
}

namespace {

// Sets up a geometric pen's stroke of a device path: the width is in logical units and the
// pen shape follows the transform, with the pen's caps, joins, miter limit and dashes.
bool SetupGeometricStroke(cairo_t* cr,
                          Dc& dc,
                          const Pen& pen_ref,
                          const std::vector<PathPoint>& path) {
  const Pen* pen = &pen_ref;
  const Matrix full = dc.Full();
  Matrix inverse;
  // A transform that cannot be inverted has no way back to logical units. The context is still
  // untouched at this point, and the caller must not stroke.
  if (!full.Invert(&inverse))
    return false;
  const cairo_matrix_t cm = full.ToCairo();
  cairo_set_matrix(cr, &cm);
  // The points are in device coordinates while the context now maps from logical ones. Taking them
  // back through the inverse lets the context's matrix return them to their places, while the pen
  // itself gets scaled, rotated or sheared.
  AddCairoPath(cr, path, &inverse, 0);
  const double w = std::max<double>(pen->width, 1e-3);
  // GDI lights at least one pixel across any geometric line: a pen that the transform makes
  // thinner than a device pixel strokes one pixel wide, rather than breaking up between the
  // pixel centres it misses.
  const double scale = std::sqrt(std::fabs(full.a * full.d - full.b * full.c));
  // The scale is the square root of the determinant, an average over both directions. A pen of
  // width 2 at scale 0.25 would cover half a pixel, so the width becomes 1 / 0.25 = 4 logical
  // units, one pixel on the device.
  cairo_set_line_width(cr, scale > 0 && w * scale < 1 ? 1 / scale : w);
  // Round caps and joins are the default. They stay for pens without the ext flag, and for style
  // bits that match none of the cases below.
  cairo_line_cap_t cap = CAIRO_LINE_CAP_ROUND;
  cairo_line_join_t join = CAIRO_LINE_JOIN_ROUND;
  if (pen->ext) {
    switch (pen->style & PS_ENDCAP_MASK) {
      case PS_ENDCAP_SQUARE:
        cap = CAIRO_LINE_CAP_SQUARE;
        break;
      case PS_ENDCAP_FLAT:
        cap = CAIRO_LINE_CAP_BUTT;
        break;
    }
    switch (pen->style & PS_JOIN_MASK) {
      case PS_JOIN_BEVEL:
        join = CAIRO_LINE_JOIN_BEVEL;
        break;
      case PS_JOIN_MITER:
        join = CAIRO_LINE_JOIN_MITER;
        break;
    }
  }
  cairo_set_line_cap(cr, cap);
  cairo_set_line_join(cr, join);
  cairo_set_miter_limit(cr, dc.st.miter_limit);
  std::vector<double> dashes;
  // The standard patterns are alternating on and off lengths in multiples of the pen width:
  // PS_DASH at width 4 draws 12 units and skips 4. A user style gives its lengths in logical units
  // itself, and is the one style that uses the pen's dash offset.
  switch (pen->Dash()) {
    case PS_DASH:
      dashes = {3 * w, w};
      break;
    case PS_DOT:
      dashes = {w, w};
      break;
    case PS_DASHDOT:
      dashes = {3 * w, w, w, w};
      break;
    case PS_DASHDOTDOT:
      dashes = {3 * w, w, w, w, w, w};
      break;
    case PS_USERSTYLE:
      dashes.assign(pen->user_dashes.begin(), pen->user_dashes.end());
      break;
  }
  // Cairo puts the context into an error state when every dash length is zero, after which it
  // would draw nothing. Such a list is dropped and the line comes out solid.
  bool all_zero = true;
  for (double d : dashes)
    all_zero = all_zero && d <= 0;
  if (!dashes.empty() && !all_zero)
    cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()),
                   pen->Dash() == PS_USERSTYLE ? pen->dash_offset : 0);
  return true;
}

}  // namespace

namespace {

// The device pixels a fill of `path` (device coordinates; curves inside their control points)
// may touch, with a pixel to spare; the whole plane for a path beyond the integer range.
RECT FillBox(const std::vector<PathPoint>& path) {
  // The box starts inside out, so the first real point sets all four sides.
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const PathPoint& p : path) {
    // Close entries carry a placeholder 0,0; counting them would stretch the box to the origin.
    if (p.op == kClose)
      continue;
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  constexpr double kLimit = 1 << 30;
  // Within this limit the casts and the margins below fit in a LONG.
  if (!(x0 > -kLimit && y0 > -kLimit && x1 < kLimit && y1 < kLimit))
    return RECT{-(1 << 30), -(1 << 30), 1 << 30, 1 << 30};
  // Points from 10.2 to 20.5 give left 10 - 1 = 9 and right 21 + 2 = 23. The right and bottom are
  // exclusive, so pixel 22 is the last one inside.
  return RECT{static_cast<LONG>(std::floor(x0)) - 1, static_cast<LONG>(std::floor(y0)) - 1,
              static_cast<LONG>(std::ceil(x1)) + 2, static_cast<LONG>(std::ceil(y1)) + 2};
}

}  // namespace

// Paints a path given in device coordinates. The fill comes first so that the outline lies on top
// of it. A pen reaches outside the path's points, which is why anything with a stroke uses the
// Painter without a box.
void DrawPath(Dc& dc, const std::vector<PathPoint>& path, bool fill, bool stroke) {
  if (path.empty())
    return;
  // A fill alone stays inside its points: the clip is taken there only.
  std::optional<Painter> painter;
  if (fill && !stroke)
    painter.emplace(dc, FillBox(path));
  else
    painter.emplace(dc);
  Painter& p = *painter;
  if (!p.ok())
    return;
  cairo_t* cr = p.cr();
  // These shared pointers keep the brush and pen alive until drawing is done.
  std::shared_ptr<Brush> brush = CurrentBrush(dc);
  std::shared_ptr<Pen> pen = CurrentPen(dc);
  if (fill && brush && brush->style != BS_NULL) {
    AddCairoPath(cr, path, nullptr, 0);
    // With even-odd, an area enclosed twice is left empty; with winding, it is filled if the
    // figures run the same way round.
    cairo_set_fill_rule(
        cr, dc.st.fill_mode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    // This has to come before cairo_fill, which clears the context's path. The stroke branches
    // keep the same order.
    p.TouchExtents(false);
    SetSourceBrush(cr, dc, *brush);
    cairo_fill(cr);
  }
  if (!stroke || !pen || pen->Dash() == PS_NULL)
    return;
  SetRgb(cr, pen->color);
  if (!pen->Geometric()) {
    // Cosmetic pens are one pixel wide; drawing through pixel centres keeps the line on
    // the pixels GDI would set, excluding the last point.
    AddCairoPath(cr, path, nullptr, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    static const double kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6},
                        kDashDotDot[] = {9, 3, 3, 3, 3, 3}, kAlternate[] = {1, 1};
    // The lengths are in device pixels, because the context has no transform here, so cosmetic
    // dashes look the same at any scale. A style without a case is stroked unbroken.
    switch (pen->Dash()) {
      case PS_DASH:
        cairo_set_dash(cr, kDash, 2, 0);
        break;
      case PS_DOT:
        cairo_set_dash(cr, kDot, 2, 0);
        break;
      case PS_DASHDOT:
        cairo_set_dash(cr, kDashDot, 4, 0);
        break;
      case PS_DASHDOTDOT:
        cairo_set_dash(cr, kDashDotDot, 6, 0);
        break;
      case PS_ALTERNATE:
        cairo_set_dash(cr, kAlternate, 2, 0);
        break;
      case PS_USERSTYLE: {
        std::vector<double> d(pen->user_dashes.begin(), pen->user_dashes.end());
        cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), 0);
        break;
      }
    }
    p.TouchExtents(true);
    cairo_stroke(cr);
    return;
  }
  // Geometric pens: the width is in logical units and the pen shape follows the transform.
  if (!SetupGeometricStroke(cr, dc, *pen, path))
    return;
  p.TouchExtents(true);
  cairo_stroke(cr);
}

// Appends one figure to out, its first point as a move and the rest as lines. Earlier figures
// stay, so several calls build one compound path. A count of zero adds nothing, not even a close.
void AppendPolyPath(Dc& dc, std::vector<PathPoint>& out, const POINT* pts, int count, bool close) {
  const Matrix m = dc.Full();
  for (int i = 0; i < count; ++i) {
    double x = pts[i].x, y = pts[i].y;
    m.Apply(x, y);
    out.push_back({x, y, i ? kLineTo : kMoveTo});
  }
  if (close && count > 0)
    out.push_back({0, 0, kClose});
}

}  // namespace gdi

using namespace gdi;

namespace {

// Where a shape goes: into the open path, or drawn now.
BOOL Emit(Dc& dc, std::vector<PathPoint>&& path, bool fill, bool stroke) {
  // In an open path the fill and stroke choices are dropped: the call that later consumes the path
  // decides them for all its figures.
  if (dc.path_open) {
    dc.path.insert(dc.path.end(), path.begin(), path.end());
    return TRUE;
  }
  // Shape functions return before this for a DC that only records, so reaching this line without a
  // target means there is nowhere to draw.
  if (!dc.Target()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DrawPath(dc, path, fill, stroke);
  return TRUE;
}

void DevicePoint(const Dc& dc, double x, double y, double* dx, double* dy) {
  const Matrix m = dc.Full();
  m.Apply(x, y);
  *dx = x;
  *dy = y;
}

// The corners of a box shape: in GM_COMPATIBLE the right and bottom edges are excluded,
// one device pixel inside, as GDI draws them.
void BoxPath(Dc& dc, int l, int t, int r, int b, std::vector<PathPoint>* out) {
  const Matrix m = dc.Full();
  // The edges may come in either order; sorting them fixes the direction the corners run in.
  if (l > r)
    std::swap(l, r);
  if (t > b)
    std::swap(t, b);
  const double xs[4] = {double(l), double(r), double(r), double(l)};
  const double ys[4] = {double(t), double(t), double(b), double(b)};
  double px[4], py[4];
  for (int i = 0; i < 4; ++i) {
    px[i] = xs[i], py[i] = ys[i];
    m.Apply(px[i], py[i]);
  }
  // A box added to an open path keeps its full size, and so does one under a transform that is not
  // axis aligned or in advanced mode.
  if (dc.st.graphics_mode == GM_COMPATIBLE && m.AxisAligned() && !dc.path_open) {
    // Right and bottom are found after the transform, so a mirrored axis still loses the edge that
    // is rightmost on the device. A box from 10 to 20 at identity gets corners at 10 and 19, and a
    // one-pixel pen then lights columns 10 to 19.
    const double right = std::max(px[0], px[1]), bottom = std::max(py[0], py[2]);
    for (int i = 0; i < 4; ++i) {
      if (px[i] == right)
        px[i] -= 1;
      if (py[i] == bottom)
        py[i] -= 1;
    }
  }
  for (int i = 0; i < 4; ++i)
    out->push_back({px[i], py[i], i ? kLineTo : kMoveTo});
  out->push_back({0, 0, kClose});
}

// An ellipse inside the box as four Bézier arcs, in device coordinates.
void EllipsePath(Dc& dc, double l, double t, double r, double b, std::vector<PathPoint>* out) {
  // The distance of a control point from the arc's end, as a fraction of the radius, that makes a
  // cubic curve follow a quarter circle closely: about 55.2 for a radius of 100.
  const double k = 0.5522847498;
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  const double pts[13][2] = {{cx + rx, cy}, {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry},
                             {cx, cy + ry}, {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry},
                             {cx - rx, cy}, {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry},
                             {cx, cy - ry}, {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry},
                             {cx + rx, cy}};
  // One start point and four arcs of three points each make 13. Transforming the control points
  // transforms the curve exactly, so rotated and sheared ellipses need no special case.
  for (int i = 0; i < 13; ++i) {
    double x, y;
    DevicePoint(dc, pts[i][0], pts[i][1], &x, &y);
    out->push_back({x, y, i == 0 ? kMoveTo : kBezierTo});
  }
  out->push_back({0, 0, kClose});
}

}  // namespace

int FillRect(HDC hdc, const RECT* rect, HBRUSH handle) {
  gdi::LogCall(hdc, "FillRect", gdi::RectArg(rect));
  auto dc = LookupDc(hdc);
  std::shared_ptr<Brush> brush = LookupAs<Brush>(handle, Kind::kBrush);
  // A small integer is a system colour index plus one; those come from the windowing layer.
  if (!dc || !rect || !brush) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A recording DC stores the call and stops here, unlike the shape functions below, which record
  // and then go on to draw.
  if (dc->recorder) {
    dc->recorder->FillRect(*rect, handle);
    return 1;
  }
  // A null brush paints nothing, and that counts as success.
  if (brush->style == BS_NULL)
    return 1;
  // A pattern copy through the blit path, so that recorded and direct drawing agree.
  std::shared_ptr<Brush> saved = dc->st.brush;
  // Transfer gets no brush argument, so the brush is passed by selecting it into the DC for the
  // duration. Nothing may return between here and the restore below, or the DC would keep the
  // wrong brush.
  dc->st.brush = brush;
  double corners[3][2];
  DestCorners(*dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
              corners);
  const bool ok = Transfer(*dc, corners, nullptr, PATCOPY, false);
  dc->st.brush = saved;
  return ok ? 1 : 0;
}

// Draws a border one logical unit thick as four thin FillRect calls. The strips overlap at the
// corners, which does no harm because each copies the same brush. The first failure ends the call
// with 0, and strips already painted stay.
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect)
    return 0;
  const RECT parts[4] = {{rect->left, rect->top, rect->right, rect->top + 1},
                         {rect->left, rect->bottom - 1, rect->right, rect->bottom},
                         {rect->left, rect->top, rect->left + 1, rect->bottom},
                         {rect->right - 1, rect->top, rect->right, rect->bottom}};
  for (const RECT& r : parts)
    if (!FillRect(hdc, &r, brush))
      return 0;
  return 1;
}

BOOL Rectangle(HDC hdc, int l, int t, int r, int b) {
  gdi::LogCall(hdc, "Rectangle", l, t, r, b);
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  // Recording comes first and takes the untransformed arguments, before they are sorted or shrunk.
  if (dc->recorder)
    dc->recorder->Box(EmfRecorder::kRectangle, l, t, r, b);
  // With neither a surface nor an open path there is nothing left to do: success if the call was
  // recorded, failure if not. The other shape functions make the same test.
  if (!dc->Target() && !dc->path_open)
    return dc->recorder ? TRUE : FALSE;
  std::vector<PathPoint> path;
  BoxPath(*dc, l, t, r, b, &path);
  return Emit(*dc, std::move(path), true, true);
}

BOOL Ellipse(HDC hdc, int l, int t, int r, int b) {
  gdi::LogCall(hdc, "Ellipse", l, t, r, b);
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Box(EmfRecorder::kEllipse, l, t, r, b);
  if (!dc->Target() && !dc->path_open)
    return dc->recorder ? TRUE : FALSE;
  std::vector<PathPoint> path;
  // Compatible mode leaves out the right and bottom edges: a box from 0 to 10 becomes 0 to 9, with
  // centre and radius 4.5.
  const double shrink = dc->st.graphics_mode == GM_COMPATIBLE ? 1 : 0;
  EllipsePath(*dc, l, t, r - shrink, b - shrink, &path);
  return Emit(*dc, std::move(path), true, true);
}

BOOL RoundRect(HDC hdc, int l, int t, int r, int b, int w, int h) {
  gdi::LogCall(hdc, "RoundRect", l, t, r, b, w, h);
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  if (dc->recorder)
    dc->recorder->RoundRect(l, t, r, b, w, h);
  if (!dc->Target() && !dc->path_open)
    return dc->recorder ? TRUE : FALSE;
  if (l > r)
    std::swap(l, r);
  if (t > b)
    std::swap(t, b);
  const double shrink = dc->st.graphics_mode == GM_COMPATIBLE ? 1 : 0;
  const double R = r - shrink, B = b - shrink;
  // w and h are the full width and height of the corner ellipse, so they are halved, and their
  // sign is ignored. The cap at half the box keeps opposite corners from overlapping: a box from 0
  // to 20 with w = 50 in compatible mode has a right edge of 19 and a radius of 9.5, not 25.
  const double rx = std::min<double>(std::abs(w) / 2.0, (R - l) / 2);
  const double ry = std::min<double>(std::abs(h) / 2.0, (B - t) / 2);
  const double k = 0.5522847498;
  // The outline starts where the top-left arc ends and runs along the top, right, bottom and left
  // edges. Each corner adds two control points and an end point.
  const double pts[][2] = {{l + rx, double(t)},
                           {R - rx, double(t)},
                           {R - rx + k * rx, double(t)},
                           {R, t + ry - k * ry},
                           {R, t + ry},
                           {R, B - ry},
                           {R, B - ry + k * ry},
                           {R - rx + k * rx, B},
                           {R - rx, B},
                           {l + rx, B},
                           {l + rx - k * rx, B},
                           {double(l), B - ry + k * ry},
                           {double(l), B - ry},
                           {double(l), t + ry},
                           {double(l), t + ry - k * ry},
                           {l + rx - k * rx, double(t)},
                           {l + rx, double(t)}};
  // One operation per entry of pts, in the same order. Both arrays and the loop's count of 17 must
  // change together.
  const PathOp ops[] = {kMoveTo,   kLineTo,   kBezierTo, kBezierTo, kBezierTo, kLineTo,
                        kBezierTo, kBezierTo, kBezierTo, kLineTo,   kBezierTo, kBezierTo,
                        kBezierTo, kLineTo,   kBezierTo, kBezierTo, kBezierTo};
  std::vector<PathPoint> path;
  for (int i = 0; i < 17; ++i) {
    double x, y;
    DevicePoint(*dc, pts[i][0], pts[i][1], &x, &y);
    path.push_back({x, y, ops[i]});
  }
  path.push_back({0, 0, kClose});
  return Emit(*dc, std::move(path), true, true);
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) {
  gdi::LogCall(hdc, "MoveToEx", x, y);
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  // The old position has to be read before it is overwritten below.
  if (old)
    *old = dc->st.cur_pos;
  if (dc->recorder)
    dc->recorder->Pair(EmfRecorder::kMoveToEx, x, y);
  // The position is kept in logical units and transformed when it is used, so a change of
  // transform in between affects where the next line starts.
  dc->st.cur_pos = {x, y};
  // In an open path a move starts a new figure.
  if (dc->path_open) {
    double dx, dy;
    DevicePoint(*dc, x, y, &dx, &dy);
    dc->path.push_back({dx, dy, kMoveTo});
  }
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, POINT* out) {
  auto dc = LookupDc(hdc);
  if (!dc || !out)
    return FALSE;
  *out = dc->st.cur_pos;
  return TRUE;
}

namespace {

// Lines from the current position; in a path they continue the current figure.
BOOL LinesFromCurrent(Dc& dc, const POINT* pts, DWORD count, bool bezier) {
  std::vector<PathPoint> path;
  double x, y;
  // A figure needs a starting point when drawing directly, when the open path is empty, or when
  // its last figure was closed. Otherwise the new points continue the figure, and an extra move
  // would split it.
  if (!dc.path_open || dc.path.empty() || dc.path.back().op == kClose) {
    DevicePoint(dc, dc.st.cur_pos.x, dc.st.cur_pos.y, &x, &y);
    path.push_back({x, y, kMoveTo});
  }
  for (DWORD i = 0; i < count; ++i) {
    DevicePoint(dc, pts[i].x, pts[i].y, &x, &y);
    path.push_back({x, y, bezier ? kBezierTo : kLineTo});
  }
  // The position advances even if nothing can be drawn, so a DC that only records keeps it right
  // for the following calls. A count of zero leaves it alone.
  if (count)
    dc.st.cur_pos = pts[count - 1];
  if (dc.path_open) {
    dc.path.insert(dc.path.end(), path.begin(), path.end());
    return TRUE;
  }
  if (!dc.Target())
    return dc.recorder ? TRUE : FALSE;
  DrawPath(dc, path, false, true);
  return TRUE;
}

}  // namespace

BOOL LineTo(HDC hdc, int x, int y) {
  gdi::LogCall(hdc, "LineTo", x, y);
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Pair(EmfRecorder::kLineTo, x, y);
  const POINT p{x, y};
  return LinesFromCurrent(*dc, &p, 1, false);
}

BOOL PolylineTo(HDC hdc, const POINT* pts, DWORD count) {
  gdi::LogCall(hdc, "PolylineTo", gdi::PointsArg(pts, count), count);
  auto dc = LookupDc(hdc);
  if (!dc || !pts)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Poly(EmfRecorder::kPolylineTo, pts, count);
  return LinesFromCurrent(*dc, pts, count, false);
}

// The current position is the first curve's start, so the points must come in threes: two controls
// and an end for each curve.
BOOL PolyBezierTo(HDC hdc, const POINT* pts, DWORD count) {
  gdi::LogCall(hdc, "PolyBezierTo", gdi::PointsArg(pts, count), count);
  auto dc = LookupDc(hdc);
  if (!dc || !pts || count % 3 != 0)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Poly(EmfRecorder::kPolyBezierTo, pts, count);
  return LinesFromCurrent(*dc, pts, count, true);
}

BOOL Polyline(HDC hdc, const POINT* pts, int count) {
  gdi::LogCall(hdc, "Polyline", gdi::PointsArg(pts, count), count);
  auto dc = LookupDc(hdc);
  if (!dc || !pts || count < 2)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Poly(EmfRecorder::kPolyline, pts, static_cast<DWORD>(count));
  if (!dc->Target() && !dc->path_open)
    return dc->recorder ? TRUE : FALSE;
  std::vector<PathPoint> path;
  AppendPolyPath(*dc, path, pts, count, false);
  return Emit(*dc, std::move(path), false, true);
}

// One start point plus three points per curve, so 4, 7 and 10 are valid counts, while 5 fails
// because (5 - 1) % 3 is 1. A bad count is refused before anything is recorded.
BOOL PolyBezier(HDC hdc, const POINT* pts, DWORD count) {
  gdi::LogCall(hdc, "PolyBezier", gdi::PointsArg(pts, count), count);
  auto dc = LookupDc(hdc);
  if (!dc || !pts || count < 4 || (count - 1) % 3 != 0)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Poly(EmfRecorder::kPolyBezier, pts, count);
  if (!dc->Target() && !dc->path_open)
    return dc->recorder ? TRUE : FALSE;
  std::vector<PathPoint> path;
  for (DWORD i = 0; i < count; ++i) {
    double x, y;
    DevicePoint(*dc, pts[i].x, pts[i].y, &x, &y);
    path.push_back({x, y, i ? kBezierTo : kMoveTo});
  }
  return Emit(*dc, std::move(path), false, true);
}

BOOL Polygon(HDC hdc, const POINT* pts, int count) {
  gdi::LogCall(hdc, "Polygon", gdi::PointsArg(pts, count), count);
  auto dc = LookupDc(hdc);
  if (!dc || !pts || count < 2)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Poly(EmfRecorder::kPolygon, pts, static_cast<DWORD>(count));
  if (!dc->Target() && !dc->path_open)
    return dc->recorder ? TRUE : FALSE;
  std::vector<PathPoint> path;
  AppendPolyPath(*dc, path, pts, count, true);
  return Emit(*dc, std::move(path), true, true);
}

BOOL PolyPolygon(HDC hdc, const POINT* pts, const INT* counts, int polygons) {
  gdi::LogCall(hdc, "PolyPolygon", polygons);
  auto dc = LookupDc(hdc);
  if (!dc || !pts || !counts || polygons <= 0)
    return FALSE;
  // INT and DWORD are both 32 bits wide, so the counts can be passed on without copying.
  if (dc->recorder)
    dc->recorder->PolyPoly(EmfRecorder::kPolyPolygon, pts, reinterpret_cast<const DWORD*>(counts),
                           static_cast<DWORD>(polygons));
  if (!dc->Target() && !dc->path_open)
    return dc->recorder ? TRUE : FALSE;
  std::vector<PathPoint> path;
  // All polygons go into one path and are filled together, which is what lets the fill mode act
  // between them: one square inside another leaves a hole in alternate mode. A negative count
  // returns before any polygon is drawn, as the path is still local.
  for (int i = 0; i < polygons; ++i) {
    if (counts[i] < 0)
      return FALSE;
    AppendPolyPath(*dc, path, pts, counts[i], true);
    pts += counts[i];
  }
  return Emit(*dc, std::move(path), true, true);
}

BOOL PolyPolyline(HDC hdc, const POINT* pts, const DWORD* counts, DWORD lines) {
  auto dc = LookupDc(hdc);
  if (!dc || !pts || !counts)
    return FALSE;
  if (dc->recorder)
    dc->recorder->PolyPoly(EmfRecorder::kPolyPolyline, pts, counts, lines);
  if (!dc->Target() && !dc->path_open)
    return dc->recorder ? TRUE : FALSE;
  std::vector<PathPoint> path;
  // pts moves on by each count, since the lines' points lie one after another. Each line starts
  // with its own move, so none is joined to the one before it.
  for (DWORD i = 0; i < lines; ++i) {
    AppendPolyPath(*dc, path, pts, static_cast<int>(counts[i]), false);
    pts += counts[i];
  }
  return Emit(*dc, std::move(path), false, true);
}

// ---- paths ----

BOOL BeginPath(HDC hdc) {
  gdi::LogCall(hdc, "BeginPath");
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Simple(EmfRecorder::kBeginPath);
  // Starting a path discards whatever was collected before, finished or not.
  dc->path.clear();
  dc->path_open = true;
  dc->path_closed_ok = false;
  return TRUE;
}

BOOL EndPath(HDC hdc) {
  gdi::LogCall(hdc, "EndPath");
  auto dc = LookupDc(hdc);
  if (!dc || !dc->path_open) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  if (dc->recorder)
    dc->recorder->Simple(EmfRecorder::kEndPath);
  // Only the flags change. The points stay on the DC until a call takes them or a new path begins.
  dc->path_open = false;
  dc->path_closed_ok = true;
  return TRUE;
}

BOOL AbortPath(HDC hdc) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Simple(EmfRecorder::kAbortPath);
  // Works in any state, so aborting without a path also succeeds.
  dc->path.clear();
  dc->path_open = false;
  dc->path_closed_ok = false;
  return TRUE;
}

BOOL CloseFigure(HDC hdc) {
  gdi::LogCall(hdc, "CloseFigure");
  auto dc = LookupDc(hdc);
  if (!dc || !dc->path_open) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  if (dc->recorder)
    dc->recorder->Simple(EmfRecorder::kCloseFigure);
  // Closing an empty path or closing twice adds nothing. After a close, LinesFromCurrent starts
  // the next figure at the current position.
  if (!dc->path.empty() && dc->path.back().op != kClose)
    dc->path.push_back({0, 0, kClose});
  return TRUE;
}

namespace {

// Takes the finished path for a path-consuming call.
bool TakePath(Dc& dc, std::vector<PathPoint>* out) {
  // A path can be taken once: the flag is cleared below, so a second consumer fails until another
  // BeginPath and EndPath.
  if (!dc.path_closed_ok) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return false;
  }
  *out = std::move(dc.path);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  dc.path.clear();
  dc.path_closed_ok = false;
  return true;
}

BOOL UsePath(HDC hdc, EmfRecorder::Type type, bool fill, bool stroke) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Simple(type);
  std::vector<PathPoint> path;
  // For a recording DC a missing path is no failure, because the call itself has been recorded.
  if (!TakePath(*dc, &path))
    return dc->recorder ? TRUE : FALSE;
  if (fill) {
    // Filling closes every open figure.
    std::vector<PathPoint> closed;
    // A close goes in before each move that follows an open figure, and one more at the end if
    // needed: move, line, line, move, line becomes two closed figures. Figures already closed are
    // left as they are.
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i].op == kMoveTo && !closed.empty() && closed.back().op != kClose)
        closed.push_back({0, 0, kClose});
      closed.push_back(path[i]);
    }
    if (!closed.empty() && closed.back().op != kClose)
      closed.push_back({0, 0, kClose});
    path = std::move(closed);
  }
  // Without a surface the path is still used up and the call succeeds.
  if (dc->Target())
    DrawPath(*dc, path, fill, stroke);
  return TRUE;
}

}  // namespace

BOOL FillPath(HDC dc) {
  gdi::LogCall(dc, "FillPath");
  return UsePath(dc, EmfRecorder::kFillPath, true, false);
}
BOOL StrokePath(HDC dc) {
  gdi::LogCall(dc, "StrokePath");
  return UsePath(dc, EmfRecorder::kStrokePath, false, true);
}
BOOL StrokeAndFillPath(HDC dc) {
  gdi::LogCall(dc, "StrokeAndFillPath");
  return UsePath(dc, EmfRecorder::kStrokeAndFillPath, true, true);
}

BOOL FlattenPath(HDC hdc) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Simple(EmfRecorder::kFlattenPath);
  return dc->path_closed_ok || dc->recorder ? TRUE : FALSE;
}

BOOL WidenPath(HDC hdc) {
  gdi::LogCall(hdc, "WidenPath");
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Simple(EmfRecorder::kWidenPath);
  if (!dc->path_closed_ok) {
    if (dc->recorder)
      return TRUE;
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  std::shared_ptr<Pen> pen = CurrentPen(*dc);
  if (!pen || pen->Dash() == PS_NULL) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  // The area the pen covers, rasterised at device resolution, becomes the new path: one
  // closed rectangle per run of covered pixels, which fills the same with either fill mode.
  auto setup = [&](cairo_t* cr) {
    // Run twice, once to measure and once to paint, so both passes have the same pen, path and
    // transform.
    if (pen->Geometric())
      return SetupGeometricStroke(cr, *dc, *pen, dc->path);
    AddCairoPath(cr, dc->path, nullptr, 0.5);
    cairo_set_line_width(cr, 1);
    return true;
  };
  // Stroke extents do not depend on the surface's size or clip, so one pixel is enough to measure
  // with.
  cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* cr = cairo_create(probe);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  const bool ok = setup(cr);
  if (ok) {
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
    // The extents come back in user space, which is logical for a geometric pen. All four corners
    // are mapped to the device, since under a rotation any of them may become the outermost.
    double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i)
      cairo_user_to_device(cr, &xs[i], &ys[i]);
    x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(probe);
  constexpr double kMaxSide = 16384;
  // Bounds the memory the mask can take. Written as negated comparisons, the test also refuses a
  // size that is not a number.
  if (!ok || !(x1 - x0 < kMaxSide) || !(y1 - y0 < kMaxSide)) {
    SetLastError(ERROR_CAN_NOT_COMPLETE);
    return FALSE;
  }
  const int ix = static_cast<int>(std::floor(x0)), iy = static_cast<int>(std::floor(y0));
  // One spare pixel on each axis: a stroke from 10.3 to 20.6 starts at 10 and is 21 - 10 + 1 = 12
  // wide.
  const int w = static_cast<int>(std::ceil(x1)) - ix + 1,
            h = static_cast<int>(std::ceil(y1)) - iy + 1;
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  // The offset sits on the surface and not in the context's matrix, because setup may replace that
  // matrix. It moves device pixel (ix, iy) to the mask's corner.
  cairo_surface_set_device_offset(mask, -ix, -iy);
  cr = cairo_create(mask);
  // Without antialiasing a pixel is either covered or not, so the mask splits cleanly into
  // rectangles.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  setup(cr);
  cairo_stroke(cr);
  cairo_destroy(cr);
  const RectList rects = RectsFromMask(mask, ix, iy);
  cairo_surface_destroy(mask);
  std::vector<PathPoint> widened;
  for (const RECT& r : rects) {
    widened.push_back({static_cast<double>(r.left), static_cast<double>(r.top), kMoveTo});
    widened.push_back({static_cast<double>(r.right), static_cast<double>(r.top), kLineTo});
    widened.push_back({static_cast<double>(r.right), static_cast<double>(r.bottom), kLineTo});
    widened.push_back({static_cast<double>(r.left), static_cast<double>(r.bottom), kLineTo});
    widened.push_back({0, 0, kClose});
  }
  // path_closed_ok stays set, so the widened outline can be filled, used as a clip or widened
  // again. Its points are in device coordinates, like those it replaces.
  dc->path = std::move(widened);
  return TRUE;
}

BOOL SelectClipPath(HDC hdc, int mode) {
  gdi::LogCall(hdc, "SelectClipPath", mode);
  auto dc = LookupDc(hdc);
  if (!dc || mode < RGN_AND || mode > RGN_COPY)
    return FALSE;
  if (dc->recorder)
    dc->recorder->Int(EmfRecorder::kSelectClipPath, static_cast<DWORD>(mode));
  std::vector<PathPoint> path;
  if (!TakePath(*dc, &path))
    return dc->recorder ? TRUE : FALSE;
  // The path's points are already in device coordinates, so the region needs no transform. The
  // DC's fill mode decides which enclosed areas belong to it.
  ApplyClip(*dc, PathRegion(path, dc->st.fill_mode), mode);
  return TRUE;
}

namespace {

// Uses up the finished path and returns a handle to a new region built by make, which receives the
// device points and the DC's fill mode. Without a finished path it returns null and TakePath sets
// the error.
HRGN TakePathAsRegion(HDC hdc, RectList (*make)(const std::vector<PathPoint>&, int)) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return nullptr;
  std::vector<PathPoint> path;
  if (!TakePath(*dc, &path))
    return nullptr;
  auto region = std::make_shared<Region>();
  region->rects = make(path, dc->st.fill_mode);
  return static_cast<HRGN>(Insert(region));
}

}  // namespace

HRGN PathToRegion(HDC hdc) {
  return TakePathAsRegion(hdc, PathRegion);
}

namespace gdi {
// Follows the same steps as PathToRegion, including using up the path; only the function that
// turns points into rectangles differs.
HRGN PathToRegionByAreaForTesting(HDC hdc) {
  return TakePathAsRegion(hdc, PathRegionByArea);
}
}  // namespace gdi
