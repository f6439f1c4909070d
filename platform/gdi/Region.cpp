// Regions as banded rectangle lists, their combinations, and the clip calls of a DC.
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/win/Status.h"

namespace gdi {

namespace {

using Spans = std::vector<std::pair<LONG, LONG>>;

// The x spans of a rectangle list covering row band [y0, y1), merged.
Spans SpansAt(const RectList& rects, LONG y0, LONG y1) {
  Spans spans;
  for (const RECT& r : rects)
    if (r.top <= y0 && r.bottom >= y1)
      spans.push_back({r.left, r.right});
  std::sort(spans.begin(), spans.end());
  Spans merged;
  for (auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

bool Inside(const Spans& spans, LONG x0) {
  for (auto& s : spans)
    if (s.first <= x0 && x0 < s.second)
      return true;
  return false;
}

}  // namespace

RectList CombineRects(const RectList& a, const RectList& b, int mode) {
  if (mode == RGN_COPY)
    return a;
  if (mode == RGN_AND && a.size() == 1 && b.size() == 1) {
    // Two rectangles (the common clip of a drawing call): their overlap, as the bands give it.
    const RECT r{std::max(a[0].left, b[0].left), std::max(a[0].top, b[0].top),
                 std::min(a[0].right, b[0].right), std::min(a[0].bottom, b[0].bottom)};
    return r.left < r.right && r.top < r.bottom ? RectList{r} : RectList{};
  }
  std::vector<LONG> ys;
  for (const RectList* list : {&a, &b})
    for (const RECT& r : *list) {
      ys.push_back(r.top);
      ys.push_back(r.bottom);
    }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  RectList out;
  size_t band_start = 0;  // first rectangle of the previous band in `out`
  size_t band_end = 0;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    const LONG y0 = ys[i], y1 = ys[i + 1];
    const Spans sa = SpansAt(a, y0, y1), sb = SpansAt(b, y0, y1);
    std::vector<LONG> xs;
    for (auto& s : sa)
      xs.push_back(s.first), xs.push_back(s.second);
    for (auto& s : sb)
      xs.push_back(s.first), xs.push_back(s.second);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    Spans result;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
      const bool in_a = Inside(sa, xs[k]), in_b = Inside(sb, xs[k]);
      bool in = false;
      switch (mode) {
        case RGN_AND:
          in = in_a && in_b;
          break;
        case RGN_OR:
          in = in_a || in_b;
          break;
        case RGN_XOR:
          in = in_a != in_b;
          break;
        case RGN_DIFF:
          in = in_a && !in_b;
          break;
      }
      if (!in)
        continue;
      if (!result.empty() && result.back().second == xs[k])
        result.back().second = xs[k + 1];
      else
        result.push_back({xs[k], xs[k + 1]});
    }
    if (result.empty())
      continue;
    // Merge with the band above when it has the same spans and touches.
    bool merged = false;
    if (band_end > band_start && out[band_start].bottom == y0 &&
        band_end - band_start == result.size()) {
      merged = true;
      for (size_t k = 0; k < result.size(); ++k)
        if (out[band_start + k].left != result[k].first ||
            out[band_start + k].right != result[k].second)
          merged = false;
    }
    if (merged) {
      for (size_t k = band_start; k < band_end; ++k)
        out[k].bottom = y1;
    } else {
      band_start = out.size();
      for (auto& s : result)
        out.push_back({s.first, y0, s.second, y1});
      band_end = out.size();
    }
  }
  return out;
}

RECT BoundsOf(const RectList& rects) {
  if (rects.empty())
    return {0, 0, 0, 0};
  RECT b = rects[0];
  for (const RECT& r : rects) {
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

int RegionComplexity(const RectList& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RectList RectsFromMask(cairo_surface_t* mask, int ox, int oy) {
  cairo_surface_flush(mask);
  const int w = cairo_image_surface_get_width(mask);
  const int h = cairo_image_surface_get_height(mask);
  const int stride = cairo_image_surface_get_stride(mask);
  const uint8_t* data = cairo_image_surface_get_data(mask);
  RectList out;
  Spans previous;
  size_t prev_start = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = data + static_cast<size_t>(y) * stride;
    Spans spans;
    for (int x = 0; x < w;) {
      if (row[x] < 128) {
        ++x;
        continue;
      }
      int x1 = x;
      while (x1 < w && row[x1] >= 128)
        ++x1;
      spans.push_back({x + ox, x1 + ox});
      x = x1;
    }
    if (!spans.empty() && spans == previous && out.size() > prev_start &&
        out.back().bottom == y + oy) {
      for (size_t k = prev_start; k < out.size(); ++k)
        out[k].bottom = y + oy + 1;
    } else {
      prev_start = out.size();
      for (auto& s : spans)
        out.push_back({s.first, y + oy, s.second, y + oy + 1});
    }
    previous = spans;
  }
  return out;
}

}  // namespace gdi

using namespace gdi;

namespace {

std::shared_ptr<Region> LookupRegion(HRGN handle) {
  auto r = LookupAs<Region>(handle, Kind::kRegion);
  if (!r)
    SetLastError(ERROR_INVALID_HANDLE);
  return r;
}

HRGN NewRegion(RectList rects) {
  auto region = std::make_shared<Region>();
  region->rects = std::move(rects);
  return static_cast<HRGN>(Insert(region));
}

RectList RectOnly(LONG l, LONG t, LONG r, LONG b) {
  if (l > r)
    std::swap(l, r);
  if (t > b)
    std::swap(t, b);
  if (l == r || t == b)
    return {};
  return {RECT{l, t, r, b}};
}

// The corners of a path that is one axis-aligned rectangle: a move, then lines through the
// other three corners (a line to where the path already is, and a line back to the start, are
// no corners), then an optional close.
bool AxisAlignedRectangle(const std::vector<PathPoint>& path,
                          double* x0,
                          double* y0,
                          double* x1,
                          double* y1) {
  if (path.empty() || path[0].op != kMoveTo)
    return false;
  PathPoint corners[4];
  size_t count = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const PathPoint& p = path[i];
    if (p.op == kClose && i + 1 == path.size())
      break;
    if (i > 0 && p.op != kLineTo)
      return false;
    if (count > 0 && p.x == corners[count - 1].x && p.y == corners[count - 1].y)
      continue;
    if (count == 4) {
      // Only a line back to the start may follow the fourth corner.
      if (p.x != corners[0].x || p.y != corners[0].y || i + 1 < path.size() - 1 ||
          (i + 1 == path.size() - 1 && path[i + 1].op != kClose))
        return false;
      continue;
    }
    corners[count++] = p;
  }
  if (count != 4)
    return false;
  // Edges alternate between horizontal and vertical, starting with either.
  for (const bool horizontal_first : {true, false}) {
    bool ok = true;
    for (size_t i = 0; i < 4 && ok; ++i) {
      const PathPoint& a = corners[i];
      const PathPoint& b = corners[(i + 1) % 4];
      ok = ((i % 2 == 0) == horizontal_first) ? a.y == b.y : a.x == b.x;
    }
    if (ok) {
      *x0 = std::min(corners[0].x, corners[2].x), *x1 = std::max(corners[0].x, corners[2].x);
      *y0 = std::min(corners[0].y, corners[2].y), *y1 = std::max(corners[0].y, corners[2].y);
      return std::isfinite(*x0) && std::isfinite(*x1) && std::isfinite(*y0) && std::isfinite(*y1);
    }
  }
  return false;
}

// The pixels [first, end) an aliased fill of [lo, hi) covers along one axis, taken from a fill
// of a strip one pixel across, so that they round exactly as a fill of the whole area does.
std::pair<int, int> CoveredSpan(double lo, double hi, bool along_x) {
  const int start = static_cast<int>(std::floor(lo)), end = static_cast<int>(std::ceil(hi));
  if (end <= start)
    return {0, 0};
  const int length = end - start;
  // A span longer than a strip may be (an image surface is at most 32767 pixels long) is
  // covered inside: only its two ends are left to the fill, each in a strip of its own.
  constexpr int kLongest = 4096;
  if (length > kLongest) {
    const auto head = CoveredSpan(lo, start + 2, along_x);
    const auto tail = CoveredSpan(end - 2, hi, along_x);
    return {head.first, tail.second};
  }
  cairo_surface_t* strip =
      cairo_image_surface_create(CAIRO_FORMAT_A8, along_x ? length : 1, along_x ? 1 : length);
  cairo_t* cr = cairo_create(strip);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  if (along_x) {
    cairo_translate(cr, -start, 0);
    cairo_rectangle(cr, lo, -1, hi - lo, 3);
  } else {
    cairo_translate(cr, 0, -start);
    cairo_rectangle(cr, -1, lo, 3, hi - lo);
  }
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(strip);
  const unsigned char* data = cairo_image_surface_get_data(strip);
  if (data == nullptr) {  // no memory for the strip
    cairo_surface_destroy(strip);
    return {0, 0};
  }
  const int stride = cairo_image_surface_get_stride(strip);
  auto covered = [&](int i) { return data[along_x ? i : size_t(i) * size_t(stride)] != 0; };
  int first = 0;
  while (first < length && !covered(first))
    ++first;
  int last = length;
  while (last > first && !covered(last - 1))
    --last;
  cairo_surface_destroy(strip);
  return first < last ? std::pair{start + first, start + last} : std::pair{0, 0};
}

// Rasterises a closed device path into a region, aliased, with the given fill rule.
RectList RegionByArea(const std::vector<PathPoint>& path, int fill_mode) {
  if (path.empty())
    return {};
  double x0 = path[0].x, y0 = path[0].y, x1 = x0, y1 = y0;
  for (const PathPoint& p : path) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  // Bounded so that a wild coordinate cannot ask for a huge mask.
  constexpr double kLimit = 1 << 15;
  const int left = static_cast<int>(std::floor(std::max(x0, -kLimit)));
  const int top = static_cast<int>(std::floor(std::max(y0, -kLimit)));
  const int right = static_cast<int>(std::ceil(std::min(x1, kLimit)));
  const int bottom = static_cast<int>(std::ceil(std::min(y1, kLimit)));
  if (right <= left || bottom <= top)
    return {};
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, right - left, bottom - top);
  cairo_t* cr = cairo_create(mask);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_translate(cr, -left, -top);
  for (size_t i = 0; i < path.size(); ++i) {
    const PathPoint& p = path[i];
    switch (p.op) {
      case kMoveTo:
        cairo_move_to(cr, p.x, p.y);
        break;
      case kLineTo:
        cairo_line_to(cr, p.x, p.y);
        break;
      case kBezierTo:
        if (i + 2 < path.size()) {
          cairo_curve_to(cr, p.x, p.y, path[i + 1].x, path[i + 1].y, path[i + 2].x, path[i + 2].y);
          i += 2;
        }
        break;
      case kClose:
        cairo_close_path(cr);
        break;
    }
  }
  cairo_set_fill_rule(cr,
                      fill_mode == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_fill(cr);
  cairo_destroy(cr);
  RectList rects = RectsFromMask(mask, left, top);
  cairo_surface_destroy(mask);
  return rects;
}

RectList RegionFromPath(const std::vector<PathPoint>& path, int fill_mode) {
  // A rectangle (a clip to a page or a cell, most often) is its column span by its row span:
  // two strips are filled instead of its whole area.
  double rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;
  if (AxisAlignedRectangle(path, &rx0, &ry0, &rx1, &ry1)) {
    constexpr double kEdge = 1 << 15;
    const auto [left, right] =
        CoveredSpan(std::clamp(rx0, -kEdge, kEdge), std::clamp(rx1, -kEdge, kEdge), true);
    const auto [top, bottom] =
        CoveredSpan(std::clamp(ry0, -kEdge, kEdge), std::clamp(ry1, -kEdge, kEdge), false);
    if (right <= left || bottom <= top)
      return {};
    return RectOnly(left, top, right, bottom);
  }
  return RegionByArea(path, fill_mode);
}

}  // namespace

namespace gdi {
RectList PathRegion(const std::vector<PathPoint>& path, int fill_mode) {
  return RegionFromPath(path, fill_mode);
}
RectList PathRegionByArea(const std::vector<PathPoint>& path, int fill_mode) {
  return RegionByArea(path, fill_mode);
}
}  // namespace gdi

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  return NewRegion(RectOnly(left, top, right, bottom));
}

HRGN CreateRectRgnIndirect(const RECT* r) {
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  std::vector<PathPoint> path;
  const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  const double rx = std::abs(right - left) / 2.0, ry = std::abs(bottom - top) / 2.0;
  for (int i = 0; i < 64; ++i) {
    const double a = i * M_PI / 32;
    path.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a), i ? kLineTo : kMoveTo});
  }
  path.push_back({0, 0, kClose});
  return NewRegion(RegionFromPath(path, ALTERNATE));
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fill_mode) {
  if (!points || count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<PathPoint> path;
  path.reserve(static_cast<size_t>(count) + 1);
  for (int i = 0; i < count; ++i)
    path.push_back({static_cast<double>(points[i].x), static_cast<double>(points[i].y),
                    i ? kLineTo : kMoveTo});
  path.push_back({0, 0, kClose});
  return NewRegion(RegionFromPath(path, fill_mode));
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  auto d = LookupRegion(dest), ra = LookupRegion(a);
  if (!d || !ra || mode < RGN_AND || mode > RGN_COPY)
    return ERROR;
  if (mode == RGN_COPY) {
    d->rects = ra->rects;
    return RegionComplexity(d->rects);
  }
  auto rb = LookupRegion(b);
  if (!rb)
    return ERROR;
  d->rects = CombineRects(ra->rects, rb->rects, mode);
  return RegionComplexity(d->rects);
}

int GetRgnBox(HRGN handle, RECT* out) {
  auto r = LookupRegion(handle);
  if (!r || !out)
    return ERROR;
  *out = BoundsOf(r->rects);
  return RegionComplexity(r->rects);
}

int OffsetRgn(HRGN handle, int dx, int dy) {
  auto r = LookupRegion(handle);
  if (!r)
    return ERROR;
  for (RECT& rc : r->rects) {
    rc.left += dx, rc.right += dx;
    rc.top += dy, rc.bottom += dy;
  }
  return RegionComplexity(r->rects);
}

BOOL PtInRegion(HRGN handle, int x, int y) {
  auto r = LookupRegion(handle);
  if (!r)
    return FALSE;
  for (const RECT& rc : r->rects)
    if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom)
      return TRUE;
  return FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
  auto ra = LookupRegion(a), rb = LookupRegion(b);
  if (!ra || !rb)
    return FALSE;
  return CombineRects(ra->rects, rb->rects, RGN_XOR).empty();
}

BOOL SetRectRgn(HRGN handle, int left, int top, int right, int bottom) {
  auto r = LookupRegion(handle);
  if (!r)
    return FALSE;
  r->rects = RectOnly(left, top, right, bottom);
  return TRUE;
}

// ---- clipping of a DC ----

namespace {

// Logical rectangle to device rectangle (through the whole transform; the bounding box when
// it rotates).
RectList DeviceRect(Dc& dc, int l, int t, int r, int b) {
  const Matrix m = dc.Full();
  if (m.AxisAligned()) {
    double x0 = l, y0 = t, x1 = r, y1 = b;
    m.Apply(x0, y0);
    m.Apply(x1, y1);
    return RectOnly(static_cast<LONG>(std::lround(x0)), static_cast<LONG>(std::lround(y0)),
                    static_cast<LONG>(std::lround(x1)), static_cast<LONG>(std::lround(y1)));
  }
  std::vector<PathPoint> path;
  const double xs[4] = {double(l), double(r), double(r), double(l)};
  const double ys[4] = {double(t), double(t), double(b), double(b)};
  for (int i = 0; i < 4; ++i) {
    double x = xs[i], y = ys[i];
    m.Apply(x, y);
    path.push_back({x, y, i ? kLineTo : kMoveTo});
  }
  path.push_back({0, 0, kClose});
  return RegionFromPath(path, ALTERNATE);
}

int ClipResult(Dc& dc) {
  if (!dc.st.clipped)
    return SIMPLEREGION;
  return RegionComplexity(dc.st.clip);
}

// The surface as a region: what "no clip" means when combining.
RectList Everything(Dc& dc) {
  return {RECT{0, 0, std::max(dc.width, 1), std::max(dc.height, 1)}};
}

}  // namespace

namespace gdi {
int ApplyClip(Dc& dc, const RectList& rects, int mode) {
  if (mode == RGN_COPY) {
    dc.st.clipped = true;
    dc.st.clip = rects;
  } else {
    const RectList current = dc.st.clipped ? dc.st.clip : Everything(dc);
    dc.st.clip = CombineRects(current, rects, mode);
    dc.st.clipped = true;
  }
  return ClipResult(dc);
}
}  // namespace gdi

int ExtSelectClipRgn(HDC hdc, HRGN handle, int mode) {
  gdi::LogCall(hdc, "ExtSelectClipRgn", mode);
  auto dc = LookupDc(hdc);
  if (!dc || mode < RGN_AND || mode > RGN_COPY)
    return ERROR;
  if (dc->recorder)
    dc->recorder->ExtSelectClipRgn(handle, mode);
  if (!handle) {
    if (mode != RGN_COPY) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR;
    }
    dc->st.clipped = false;
    dc->st.clip.clear();
    return SIMPLEREGION;
  }
  auto region = LookupRegion(handle);
  if (!region)
    return ERROR;
  // Region coordinates are device coordinates.
  RectList rects = region->rects;
  return ApplyClip(*dc, rects, mode);
}

int SelectClipRgn(HDC dc, HRGN region) {
  gdi::LogCall(dc, "SelectClipRgn");
  return ExtSelectClipRgn(dc, region, RGN_COPY);
}

int GetClipRgn(HDC hdc, HRGN handle) {
  auto dc = LookupDc(hdc);
  auto region = LookupRegion(handle);
  if (!dc || !region)
    return -1;
  if (!dc->st.clipped)
    return 0;
  region->rects = dc->st.clip;
  return 1;
}

int GetClipBox(HDC hdc, RECT* out) {
  auto dc = LookupDc(hdc);
  if (!dc || !out)
    return ERROR;
  RECT box = dc->st.clipped ? BoundsOf(dc->st.clip) : Everything(*dc)[0];
  // Back to logical coordinates.
  Matrix inverse;
  if (dc->Full().Invert(&inverse)) {
    double x0 = box.left, y0 = box.top, x1 = box.right, y1 = box.bottom;
    inverse.Apply(x0, y0);
    inverse.Apply(x1, y1);
    box = {static_cast<LONG>(std::lround(std::min(x0, x1))),
           static_cast<LONG>(std::lround(std::min(y0, y1))),
           static_cast<LONG>(std::lround(std::max(x0, x1))),
           static_cast<LONG>(std::lround(std::max(y0, y1)))};
  }
  *out = box;
  return dc->st.clipped ? RegionComplexity(dc->st.clip) : SIMPLEREGION;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  gdi::LogCall(hdc, "IntersectClipRect", left, top, right, bottom);
  auto dc = LookupDc(hdc);
  if (!dc)
    return ERROR;
  if (dc->recorder)
    dc->recorder->ClipRect(true, left, top, right, bottom);
  return ApplyClip(*dc, DeviceRect(*dc, left, top, right, bottom), RGN_AND);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return ERROR;
  if (dc->recorder)
    dc->recorder->ClipRect(false, left, top, right, bottom);
  return ApplyClip(*dc, DeviceRect(*dc, left, top, right, bottom), RGN_DIFF);
}

int OffsetClipRgn(HDC hdc, int dx, int dy) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return ERROR;
  if (!dc->st.clipped)
    return SIMPLEREGION;
  for (RECT& r : dc->st.clip) {
    r.left += dx, r.right += dx;
    r.top += dy, r.bottom += dy;
  }
  return ClipResult(*dc);
}

BOOL FillRgn(HDC hdc, HRGN handle, HBRUSH brush) {
  auto region = LookupRegion(handle);
  if (!region)
    return FALSE;
  Matrix inverse;
  auto dc = LookupDc(hdc);
  if (!dc || !dc->Full().Invert(&inverse))
    return FALSE;
  // Region rectangles are device coordinates: fill them through logical rectangles.
  for (const RECT& r : region->rects) {
    double x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom;
    inverse.Apply(x0, y0);
    inverse.Apply(x1, y1);
    RECT lr{static_cast<LONG>(std::lround(x0)), static_cast<LONG>(std::lround(y0)),
            static_cast<LONG>(std::lround(x1)), static_cast<LONG>(std::lround(y1))};
    FillRect(hdc, &lr, brush);
  }
  return TRUE;
}

BOOL PaintRgn(HDC hdc, HRGN region) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return FALSE;
  return FillRgn(hdc, region, static_cast<HBRUSH>(HandleOf(dc->st.brush.get())));
}
