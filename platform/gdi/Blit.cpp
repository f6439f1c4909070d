// Block transfers: BitBlt, StretchBlt, PatBlt, StretchDIBits, SetDIBitsToDevice and
// PlgBlt through one transfer routine with a generic ternary raster-operation evaluator.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi/Blit.h"
#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/win/Status.h"

namespace gdi {

uint32_t Rop3(uint8_t rop, uint32_t p, uint32_t s, uint32_t d) {
  switch (rop) {
    case 0xCC:
      return s;
    case 0xF0:
      return p;
    case 0xAA:
      return d;
    case 0x00:
      return 0;
    case 0xFF:
      return 0xFFFFFF;
    case 0xE2:  // DSPDxax: the pattern where the source is set, else the destination
      return ((p ^ d) & s) ^ d;
    case 0xB8:  // PSDPxax: the destination where the source is set, else the pattern
      return ((d ^ p) & s) ^ p;
    case 0x88:
      return s & d;
    case 0xEE:
      return s | d;
    case 0x66:
      return s ^ d;
    case 0x33:
      return ~s & 0xFFFFFF;
    case 0x55:
      return ~d & 0xFFFFFF;
    case 0x5A:
      return p ^ d;
  }
  // Bit i of the operation code is the result for pattern, source and destination bits
  // (P << 2 | S << 1 | D) == i.
  uint32_t result = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(rop & (1 << i)))
      continue;
    const uint32_t mp = (i & 4) ? p : ~p;
    const uint32_t ms = (i & 2) ? s : ~s;
    const uint32_t md = (i & 1) ? d : ~d;
    result |= mp & ms & md;
  }
  return result & 0xFFFFFF;
}

namespace {

bool UsesSource(uint8_t rop) {
  return ((rop >> 2) & 0x33) != (rop & 0x33);
}
bool UsesPattern(uint8_t rop) {
  return ((rop >> 4) & 0x0F) != (rop & 0x0F);
}

// Area average of the source over [x0, x1) x [y0, y1) in source pixels.
uint32_t BoxAverage(const SourcePixels& src,
                    double x0,
                    double y0,
                    double x1,
                    double y1,
                    bool four_channels) {
  double a = 0, r = 0, g = 0, b = 0, total = 0;
  const int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
  const int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
  const int ix1 = std::min(src.width, static_cast<int>(std::ceil(x1)));
  const int iy1 = std::min(src.height, static_cast<int>(std::ceil(y1)));
  for (int y = iy0; y < iy1; ++y) {
    const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
    if (wy <= 0)
      continue;
    const uint32_t* row = src.Row(y);
    for (int x = ix0; x < ix1; ++x) {
      const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
      if (wx <= 0)
        continue;
      const double w = wx * wy;
      const uint32_t v = row[x];
      a += w * (v >> 24);
      r += w * ((v >> 16) & 0xFF);
      g += w * ((v >> 8) & 0xFF);
      b += w * (v & 0xFF);
      total += w;
    }
  }
  if (total <= 0)
    return 0;
  auto channel = [&](double c) {
    return static_cast<uint32_t>(std::lround(std::clamp(c / total, 0.0, 255.0)));
  };
  const uint32_t top = four_channels ? channel(a) << 24 : 0;
  return top | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// The source pixels one device column (or row) covers when reducing: [first, last), with
// the covered fractions of the first and the last.
struct Span {
  int first = 0, last = 0;
  double w_first = 0, w_last = 0;
  double Weight(int i) const { return i == first ? w_first : i == last - 1 ? w_last : 1.0; }
};

Span SpanOf(double a, double b, int limit) {
  const double lo = std::max(0.0, std::min(a, b));
  const double hi = std::min<double>(limit, std::max(a, b));
  Span s;
  if (!(hi > lo))
    return s;
  s.first = static_cast<int>(std::floor(lo));
  s.last = std::min(limit, static_cast<int>(std::ceil(hi)));
  if (s.last - s.first <= 1) {
    s.w_first = s.w_last = hi - lo;
  } else {
    s.w_first = std::min<double>(s.first + 1, hi) - lo;
    s.w_last = hi - std::max<double>(s.last - 1, lo);
  }
  return s;
}

// The HALFTONE reduction of an upright image copied onto the target (SRCCOPY): the box
// average of the area each device pixel covers, separated into a pass along each source row
// (column weights) and a weighted sum of those rows (row weights), in fixed point.
void CopyReduced(const SourcePixels& src,
                 const std::vector<Span>& col_spans,
                 const std::vector<Span>& row_spans,
                 const RECT& box,
                 const RectList& clips,
                 double ox,
                 double oy,
                 double ux,
                 double vy,
                 uint8_t* data,
                 int stride) {
  constexpr double kOne = 1 << 12;  // weight of a whole source pixel along one axis
  const size_t columns = col_spans.size();
  // Column weights, flattened: the source pixels of column i are first[i] ... and their
  // weights start at offset[i].
  std::vector<uint32_t> offset(columns + 1, 0);
  std::vector<uint16_t> weights;
  std::vector<uint32_t> column_total(columns, 0);
  std::vector<uint8_t> column_inside(columns, 0);
  for (size_t i = 0; i < columns; ++i) {
    const Span& cs = col_spans[i];
    const double u = (box.left + static_cast<double>(i) + 0.5 - ox) / ux;
    column_inside[i] = u >= 0 && u < 1 && cs.last > cs.first;
    for (int sx = cs.first; sx < cs.last; ++sx) {
      const auto w = static_cast<uint16_t>(std::lround(cs.Weight(sx) * kOne));
      weights.push_back(w);
      column_total[i] += w;
    }
    offset[i + 1] = static_cast<uint32_t>(weights.size());
  }
  // One row of horizontal sums per channel (blue, green, red), weighted by the rows.
  std::vector<uint64_t> sums(columns * 3);
  for (const RECT& clip : clips) {
    const LONG x0 = std::max(clip.left, box.left), x1 = std::min(clip.right, box.right);
    const LONG y0 = std::max(clip.top, box.top), y1 = std::min(clip.bottom, box.bottom);
    if (x1 <= x0)
      continue;
    const size_t c0 = static_cast<size_t>(x0 - box.left), c1 = static_cast<size_t>(x1 - box.left);
    for (LONG y = y0; y < y1; ++y) {
      const Span& rs = row_spans[static_cast<size_t>(y - box.top)];
      const double v = (y + 0.5 - oy) / vy;
      if (v < 0 || v >= 1 || rs.last <= rs.first)
        continue;
      std::fill(sums.begin() + static_cast<ptrdiff_t>(c0 * 3),
                sums.begin() + static_cast<ptrdiff_t>(c1 * 3), 0);
      uint64_t row_total = 0;
      for (int sy = rs.first; sy < rs.last; ++sy) {
        const auto wy = static_cast<uint32_t>(std::lround(rs.Weight(sy) * kOne));
        row_total += wy;
        // Blue, green and red bytes of the source row, `step` bytes a pixel.
        const uint8_t* bytes;
        size_t step = 4;
        if (src.view) {
          step = static_cast<size_t>(src.view->bpp / 8);
          bytes = src.view->Row(src.view_y + sy) + static_cast<size_t>(src.view_x) * step;
        } else {
          bytes = reinterpret_cast<const uint8_t*>(src.Row(sy));
        }
        for (size_t i = c0; i < c1; ++i) {
          const uint8_t* in = bytes + static_cast<size_t>(col_spans[i].first) * step;
          uint64_t b = 0, g = 0, r = 0;
          for (uint32_t k = offset[i]; k < offset[i + 1]; ++k, in += step) {
            const uint64_t w = weights[k];
            b += w * in[0];
            g += w * in[1];
            r += w * in[2];
          }
          sums[3 * i] += wy * b;
          sums[3 * i + 1] += wy * g;
          sums[3 * i + 2] += wy * r;
        }
      }
      uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (size_t i = c0; i < c1; ++i) {
        if (!column_inside[i])
          continue;
        const uint64_t total = row_total * column_total[i];
        if (total == 0)
          continue;
        auto channel = [&](uint64_t sum) {
          return static_cast<uint32_t>(std::min<uint64_t>(255, (sum + total / 2) / total));
        };
        row[box.left + static_cast<LONG>(i)] = (channel(sums[3 * i + 2]) << 16) |
                                               (channel(sums[3 * i + 1]) << 8) |
                                               channel(sums[3 * i]);
      }
    }
  }
}

}  // namespace

bool Transfer(Dc& dc,
              const double dest[3][2],
              const SourcePixels* src,
              DWORD rop,
              bool halftone,
              bool four_channels) {
  Painter p(dc);
  if (!p.ok())
    return false;
  const uint8_t op = static_cast<uint8_t>(rop >> 16);
  const bool need_source = UsesSource(op);
  if (need_source && (!src || src->width <= 0 || src->height <= 0))
    return false;
  std::shared_ptr<Brush> brush = CurrentBrush(dc);
  const bool need_pattern = UsesPattern(op);
  // dest: images of the source's (0,0), (w,0) and (0,h) corners in device space.
  const double ox = dest[0][0], oy = dest[0][1];
  const double ux = dest[1][0] - ox, uy = dest[1][1] - oy;
  const double vx = dest[2][0] - ox, vy = dest[2][1] - oy;
  const double det = ux * vy - uy * vx;
  if (det == 0 || !std::isfinite(det))
    return true;  // nothing to draw
  const bool axis = uy == 0 && vx == 0;
  double xs[4] = {ox, ox + ux, ox + vx, ox + ux + vx};
  double ys[4] = {oy, oy + uy, oy + vy, oy + uy + vy};
  constexpr double kLimit = 1 << 28;
  RECT box{
      static_cast<LONG>(std::floor(std::clamp(*std::min_element(xs, xs + 4), -kLimit, kLimit))),
      static_cast<LONG>(std::floor(std::clamp(*std::min_element(ys, ys + 4), -kLimit, kLimit))),
      static_cast<LONG>(std::ceil(std::clamp(*std::max_element(xs, xs + 4), -kLimit, kLimit))),
      static_cast<LONG>(std::ceil(std::clamp(*std::max_element(ys, ys + 4), -kLimit, kLimit)))};
  p.Touch(box);
  cairo_surface_t* surface = p.target()->Surface();
  cairo_surface_flush(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const int sw = src ? src->width : 1, sh = src ? src->height : 1;
  const uint32_t solid = brush ? ToXrgb(brush->color) : 0;
  const bool solid_brush = !brush || brush->style == BS_SOLID;
  // Reducing an upright image with HALFTONE: the area each device pixel covers is worked
  // out once per column and once per row.
  const bool reduce = need_source && halftone && axis && (std::abs(ux) < sw || std::abs(vy) < sh);
  std::vector<Span> col_spans, row_spans;
  if (reduce && box.right > box.left && box.bottom > box.top &&
      static_cast<int64_t>(box.right - box.left) + (box.bottom - box.top) < (int64_t{1} << 26)) {
    col_spans.resize(static_cast<size_t>(box.right - box.left));
    row_spans.resize(static_cast<size_t>(box.bottom - box.top));
    for (LONG x = box.left; x < box.right; ++x)
      col_spans[static_cast<size_t>(x - box.left)] =
          SpanOf((x - ox) / ux * sw, (x + 1 - ox) / ux * sw, sw);
    for (LONG y = box.top; y < box.bottom; ++y)
      row_spans[static_cast<size_t>(y - box.top)] =
          SpanOf((y - oy) / vy * sh, (y + 1 - oy) / vy * sh, sh);
  }
  const bool spans = !col_spans.empty();
  if (spans && op == 0xCC && !four_channels) {
    CopyReduced(*src, col_spans, row_spans, box, p.clip(), ox, oy, ux, vy, data, stride);
    cairo_surface_mark_dirty(surface);
    return true;
  }
  // A DIB read in place serves only the reduction above; everything else takes pixels.
  SourcePixels converted;
  if (src && src->view) {
    if (!SourceFromView(*src->view, src->view_x, src->view_y, src->width, src->height, &converted))
      return false;
    src = &converted;
  }
  for (const RECT& clip : p.clip()) {
    const LONG x0 = std::max(clip.left, box.left), x1 = std::min(clip.right, box.right);
    const LONG y0 = std::max(clip.top, box.top), y1 = std::min(clip.bottom, box.bottom);
    for (LONG y = y0; y < y1; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (LONG x = x0; x < x1; ++x) {
        // Unit coordinates of the pixel centre inside the parallelogram.
        const double px = x + 0.5 - ox, py = y + 0.5 - oy;
        double u, v;
        if (axis) {
          u = px / ux;
          v = py / vy;
        } else {
          u = (px * vy - py * vx) / det;
          v = (ux * py - uy * px) / det;
        }
        if (u < 0 || u >= 1 || v < 0 || v >= 1)
          continue;
        uint32_t s = 0;
        if (need_source) {
          if (spans) {
            const Span& cs = col_spans[static_cast<size_t>(x - box.left)];
            const Span& rs = row_spans[static_cast<size_t>(y - box.top)];
            double a = 0, r = 0, g = 0, b = 0, total = 0;
            for (int sy = rs.first; sy < rs.last; ++sy) {
              const double wy = rs.Weight(sy);
              const uint32_t* srow = src->Row(sy);
              for (int sx = cs.first; sx < cs.last; ++sx) {
                const double w = cs.Weight(sx) * wy;
                const uint32_t v = srow[sx];
                a += w * (v >> 24);
                r += w * ((v >> 16) & 0xFF);
                g += w * ((v >> 8) & 0xFF);
                b += w * (v & 0xFF);
                total += w;
              }
            }
            if (total > 0) {
              auto channel = [&](double c) {
                return static_cast<uint32_t>(std::lround(std::clamp(c / total, 0.0, 255.0)));
              };
              s = (four_channels ? channel(a) << 24 : 0) | (channel(r) << 16) | (channel(g) << 8) |
                  channel(b);
            }
          } else if (halftone && axis && (std::abs(ux) < sw || std::abs(vy) < sh)) {
            // Area average of the source area this pixel covers.
            const double su0 = (x - ox) / ux * sw, su1 = (x + 1 - ox) / ux * sw;
            const double sv0 = (y - oy) / vy * sh, sv1 = (y + 1 - oy) / vy * sh;
            s = BoxAverage(*src, std::min(su0, su1), std::min(sv0, sv1), std::max(su0, su1),
                           std::max(sv0, sv1), four_channels);
          } else {
            const int sx = std::min(sw - 1, static_cast<int>(u * sw));
            const int sy = std::min(sh - 1, static_cast<int>(v * sh));
            s = src->Row(sy)[sx];
          }
        }
        uint32_t pat = 0;
        if (need_pattern)
          pat = solid_brush ? solid : BrushPixel(dc, *brush, x, y);
        if (four_channels) {
          // The fourth channel goes through the same operation as the other three.
          const uint32_t d = row[x];
          const uint32_t top = Rop3(op, pat >> 24, s >> 24, d >> 24) & 0xFF;
          row[x] = (top << 24) | (Rop3(op, pat, s, d & 0xFFFFFF) & 0xFFFFFF);
        } else {
          row[x] = Rop3(op, pat, s, row[x] & 0xFFFFFF);
        }
      }
    }
  }
  cairo_surface_mark_dirty(surface);
  return true;
}

bool SourceFromView(const DibView& view, int sx, int sy, int sw, int sh, SourcePixels* out) {
  // The source rectangle in top-down rows; DIB source y counts from the bottom row of a
  // bottom-up DIB, as in StretchDIBits.
  if (sw <= 0 || sh <= 0)
    return false;
  out->width = sw;
  out->height = sh;
  const bool inside = sx >= 0 && sy >= 0 && sw <= view.width - sx && sh <= view.height - sy;
  if (inside && (view.bpp == 24 || (view.bpp == 32 && view.masks[0] == 0xFF0000 &&
                                    view.masks[1] == 0xFF00 && view.masks[2] == 0xFF))) {
    // The common layouts row by row, without per-pixel dispatch.
    out->pixels.resize(static_cast<size_t>(sw) * sh);
    for (int y = 0; y < sh; ++y) {
      const uint8_t* in = view.Row(sy + y) + static_cast<size_t>(sx) * (view.bpp / 8);
      uint32_t* row = &out->pixels[static_cast<size_t>(y) * sw];
      if (view.bpp == 24) {
        for (int x = 0; x < sw; ++x, in += 3)
          row[x] = (in[2] << 16) | (in[1] << 8) | in[0];
      } else {
        std::memcpy(row, in, static_cast<size_t>(sw) * 4);
        for (int x = 0; x < sw; ++x)
          row[x] &= 0xFFFFFF;
      }
    }
    return true;
  }
  out->pixels.assign(static_cast<size_t>(sw) * sh, 0);
  for (int y = 0; y < sh; ++y) {
    const int vy = sy + y;
    if (vy < 0 || vy >= view.height)
      continue;
    for (int x = 0; x < sw; ++x) {
      const int vx = sx + x;
      if (vx < 0 || vx >= view.width)
        continue;
      out->pixels[static_cast<size_t>(y) * sw + x] = view.Read(vx, vy);
    }
  }
  return true;
}

void DestCorners(Dc& dc, double x, double y, double w, double h, double out[3][2]) {
  const Matrix m = dc.Full();
  double pts[3][2] = {{x, y}, {x + w, y}, {x, y + h}};
  for (int i = 0; i < 3; ++i) {
    m.Apply(pts[i][0], pts[i][1]);
    out[i][0] = pts[i][0];
    out[i][1] = pts[i][1];
  }
}

}  // namespace gdi

using namespace gdi;

namespace {

// The source of a DC-to-DC blit, with a monochrome bitmap's colours taken from the
// destination's text and background colours.
bool SourceFromDc(Dc& src_dc, Dc& dest_dc, int sx, int sy, int sw, int sh, SourcePixels* out) {
  Bitmap* bitmap = src_dc.Target();
  if (!bitmap)
    return false;
  if (bitmap->Direct())
    cairo_surface_flush(bitmap->Surface());
  // Source coordinates are logical in the source DC.
  const Matrix m = src_dc.Full();
  double x0 = sx, y0 = sy, x1 = sx + sw, y1 = sy + sh;
  m.Apply(x0, y0);
  m.Apply(x1, y1);
  const int ix = static_cast<int>(std::lround(std::min(x0, x1)));
  const int iy = static_cast<int>(std::lround(std::min(y0, y1)));
  const int iw = static_cast<int>(std::lround(std::abs(x1 - x0)));
  const int ih = static_cast<int>(std::lround(std::abs(y1 - y0)));
  if (!SourceFromView(bitmap->view, ix, iy, iw, ih, out))
    return false;
  if (bitmap->mono_ddb && !(dest_dc.Target() && dest_dc.Target()->mono_ddb)) {
    const uint32_t fg = ToXrgb(dest_dc.st.text_color), bg = ToXrgb(dest_dc.st.bk_color);
    for (uint32_t& v : out->pixels)
      v = v ? bg : fg;
  }
  return true;
}

bool StandardLayout(const DibView& view) {
  return view.bpp == 24 || (view.bpp == 32 && view.masks[0] == 0xFF0000 &&
                            view.masks[1] == 0xFF00 && view.masks[2] == 0xFF);
}

// An upright SRCCOPY of a DIB at (nearly) its own size: the source rows go straight into
// the target's bits, with the pixels Transfer would give them (nearest source pixel, top byte
// clear), without the detour through the drawing surface. While the offsets from whole pixels
// and from the image's size add up to at most a quarter pixel, every device pixel centre lies
// in the source pixel at the same distance from the corner, and the covered pixels are the
// same. A page played into a band is such a case: its frame in 1/100 mm maps it a hair off
// 1:1. False, with nothing drawn, for anything else.
bool CopyUnscaled(Dc& dc,
                  const double corners[3][2],
                  const DibView& view,
                  int sx0,
                  int sy0,
                  int sw,
                  int sh) {
  const double ox = corners[0][0], oy = corners[0][1];
  const double ux = corners[1][0] - ox, vy = corners[2][1] - oy;
  if (corners[1][1] != oy || corners[2][0] != ox || !StandardLayout(view))
    return false;
  const double left_edge = std::round(ox), top_edge = std::round(oy);
  if (!(std::abs(ox - left_edge) + std::abs(ux - sw) <= 0.25) ||
      !(std::abs(oy - top_edge) + std::abs(vy - sh) <= 0.25) || std::abs(left_edge) > (1 << 28) ||
      std::abs(top_edge) > (1 << 28))
    return false;
  // HALFTONE averages whenever the image shrinks, however little.
  if (dc.st.stretch_mode == HALFTONE && (ux < sw || vy < sh))
    return false;
  Bitmap* target = dc.Target();
  if (!target || !StandardLayout(target->view))
    return false;
  const int left = static_cast<int>(left_edge), top = static_cast<int>(top_edge);
  const size_t in_bytes = static_cast<size_t>(view.bpp / 8);
  const size_t out_bytes = static_cast<size_t>(target->view.bpp / 8);
  for (const RECT& clip : Painter::DeviceClip(dc, *target)) {
    const int x0 = std::max<int>(clip.left, left), x1 = std::min<int>(clip.right, left + sw);
    const int y0 = std::max<int>(clip.top, top), y1 = std::min<int>(clip.bottom, top + sh);
    if (x1 <= x0)
      continue;
    const size_t n = static_cast<size_t>(x1 - x0);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* in = view.Row(sy0 + y - top) + static_cast<size_t>(sx0 + x0 - left) * in_bytes;
      uint8_t* out = target->Row(y) + static_cast<size_t>(x0) * out_bytes;
      if (in_bytes == 3 && out_bytes == 3) {
        std::memcpy(out, in, n * 3);
      } else if (out_bytes == 3) {
        for (size_t i = 0; i < n; ++i, in += 4, out += 3) {
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
        }
      } else {
        for (size_t i = 0; i < n; ++i, in += in_bytes) {
          const uint32_t v = (uint32_t{in[2]} << 16) | (uint32_t{in[1]} << 8) | in[0];
          std::memcpy(out + 4 * i, &v, 4);
        }
      }
    }
  }
  // A 32-bit top-down bitmap is its own drawing surface, which must see the change.
  if (target->Direct())
    cairo_surface_mark_dirty(target->Surface());
  return true;
}

}  // namespace

BOOL StretchBlt(HDC hdest,
                int x,
                int y,
                int w,
                int h,
                HDC hsrc,
                int sx,
                int sy,
                int sw,
                int sh,
                DWORD rop) {
  gdi::LogCall(hdest, "StretchBlt", x, y, w, h, sx, sy, sw, sh, rop);
  auto dest = LookupDc(hdest);
  if (!dest)
    return FALSE;
  const uint8_t op = static_cast<uint8_t>(rop >> 16);
  SourcePixels src;
  std::shared_ptr<Dc> source;
  if (UsesSource(op)) {
    source = LookupDc(hsrc);
    if (!source)
      return FALSE;
    if (!SourceFromDc(*source, *dest, sx, sy, sw, sh, &src))
      return dest->recorder ? TRUE : FALSE;
    // A mirrored source rectangle mirrors the image.
    const ptrdiff_t span = src.width;
    if (sw < 0)
      for (ptrdiff_t row = 0; row < src.height; ++row)
        std::reverse(src.pixels.begin() + row * span, src.pixels.begin() + (row + 1) * span);
    if (sh < 0)
      for (ptrdiff_t row = 0; row < src.height / 2; ++row)
        std::swap_ranges(src.pixels.begin() + row * span, src.pixels.begin() + (row + 1) * span,
                         src.pixels.begin() + (src.height - 1 - row) * span);
  }
  if (dest->recorder) {
    dest->recorder->Blt(x, y, w, h, rop, UsesSource(op) ? &src : nullptr);
    return TRUE;
  }
  double corners[3][2];
  DestCorners(*dest, x, y, w, h, corners);
  return Transfer(*dest, corners, UsesSource(op) ? &src : nullptr, rop,
                  dest->st.stretch_mode == HALFTONE)
             ? TRUE
             : FALSE;
}

BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
  return StretchBlt(dest, x, y, w, h, src, sx, sy, w, h, rop);
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  gdi::LogCall(hdc, "PatBlt", x, y, w, h, rop);
  const uint8_t op = static_cast<uint8_t>(rop >> 16);
  if (UsesSource(op)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return StretchBlt(hdc, x, y, w, h, nullptr, 0, 0, 0, 0, rop);
}

int StretchDIBits(HDC hdc,
                  int x,
                  int y,
                  int w,
                  int h,
                  int sx,
                  int sy,
                  int sw,
                  int sh,
                  const void* bits,
                  const BITMAPINFO* info,
                  UINT usage,
                  DWORD rop) {
  gdi::LogCall(hdc, "StretchDIBits", x, y, w, h, sx, sy, sw, sh, usage, rop);
  auto dc = LookupDc(hdc);
  if (!dc)
    return 0;
  DibView view;
  if (!bits || !view.Init(info, usage, bits, SIZE_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dc->recorder) {
    dc->recorder->StretchDiBits(x, y, w, h, sx, sy, sw, sh, view, info, rop);
    return view.height;
  }
  // Source y counts from the bottom of the image for bottom-up DIBs.
  const int abs_sw = std::abs(sw), abs_sh = std::abs(sh);
  const int sx0 = sw < 0 ? sx + sw : sx;
  int sy0 = sh < 0 ? sy + sh : sy;
  if (!view.top_down)
    sy0 = view.height - sy0 - abs_sh;
  // The source rectangle must lie inside the image: its size sets the buffer allocated here.
  if (sx0 < 0 || sy0 < 0 || abs_sw > view.width - sx0 || abs_sh > view.height - sy0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  double corners[3][2];
  // Negative widths on either side mirror the image.
  const bool mirror_x = (w < 0) != (sw < 0), mirror_y = (h < 0) != (sh < 0);
  const int dx = w < 0 ? x + w : x, dy = h < 0 ? y + h : y;
  const int aw = std::abs(w), ah = std::abs(h);
  DestCorners(*dc, mirror_x ? dx + aw : dx, mirror_y ? dy + ah : dy, mirror_x ? -aw : aw,
              mirror_y ? -ah : ah, corners);
  if ((rop >> 16) == 0xCC && CopyUnscaled(*dc, corners, view, sx0, sy0, abs_sw, abs_sh))
    return abs_sh;
  // An upright image drawn into a band (or a clip) needs only the source rows that land
  // there, with a row of margin for the halftone average.
  int row0 = 0, row1 = abs_sh;
  Bitmap* target = dc->Target();
  const double oy = corners[0][1], vy = corners[2][1] - oy;
  if (target && corners[1][1] == oy && corners[2][0] == corners[0][0] && vy != 0) {
    double top = 0, bottom = target->height();
    if (dc->st.clipped) {
      const RECT b = BoundsOf(dc->st.clip);
      top = std::max<double>(top, b.top), bottom = std::min<double>(bottom, b.bottom);
    }
    if (bottom <= top)
      return abs_sh;  // nothing of it is visible
    const double v0 = (top - oy) / vy * abs_sh, v1 = (bottom - oy) / vy * abs_sh;
    row0 = std::clamp(static_cast<int>(std::floor(std::min(v0, v1))) - 1, 0, abs_sh);
    row1 = std::clamp(static_cast<int>(std::ceil(std::max(v0, v1))) + 1, 0, abs_sh);
    if (row1 <= row0)
      return abs_sh;
  }
  // The geometry stays that of the whole image, so that every band computes the same
  // pixels as one whole-page drawing would.
  SourcePixels src;
  const bool standard = view.bpp == 24 || (view.bpp == 32 && view.masks[0] == 0xFF0000 &&
                                           view.masks[1] == 0xFF00 && view.masks[2] == 0xFF);
  const bool reduce = corners[1][1] == corners[0][1] && corners[2][0] == corners[0][0] &&
                      (std::abs(corners[1][0] - corners[0][0]) < abs_sw ||
                       std::abs(corners[2][1] - corners[0][1]) < abs_sh);
  if (standard && reduce && (rop >> 16) == 0xCC && dc->st.stretch_mode == HALFTONE) {
    // The halftone reduction reads the DIB where it lies.
    src.view = &view;
    src.view_x = sx0;
    src.view_y = sy0;
    src.width = abs_sw;
    src.height = abs_sh;
  } else {
    if (!SourceFromView(view, sx0, sy0 + row0, abs_sw, row1 - row0, &src))
      return 0;
    src.first_row = row0;
    src.height = abs_sh;
  }
  if (!Transfer(*dc, corners, &src, rop, dc->st.stretch_mode == HALFTONE))
    return 0;
  return abs_sh;
}

int SetDIBitsToDevice(HDC hdc,
                      int x,
                      int y,
                      DWORD w,
                      DWORD h,
                      int sx,
                      int sy,
                      UINT start,
                      UINT lines,
                      const void* bits,
                      const BITMAPINFO* info,
                      UINT usage) {
  gdi::LogCall(hdc, "SetDIBitsToDevice", x, y, w, h, sx, sy, start, lines, usage);
  DibView view;
  if (!bits || !view.Init(info, usage, bits, SIZE_MAX) || start != 0 ||
      lines < static_cast<UINT>(view.height)) {
    // Banded input (a start scan other than 0) is not used by this system.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int r = StretchDIBits(hdc, x, y, static_cast<int>(w), static_cast<int>(h), sx, sy,
                              static_cast<int>(w), static_cast<int>(h), bits, info, usage, SRCCOPY);
  return r ? static_cast<int>(lines) : 0;
}

BOOL PlgBlt(HDC hdest,
            const POINT* pts,
            HDC hsrc,
            int sx,
            int sy,
            int w,
            int h,
            HBITMAP mask,
            int,
            int) {
  gdi::LogCall(hdest, "PlgBlt", gdi::PointsArg(pts, 3), sx, sy, w, h);
  auto dest = LookupDc(hdest);
  auto source = LookupDc(hsrc);
  if (!dest || !source || !pts || mask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SourcePixels src;
  if (!SourceFromDc(*source, *dest, sx, sy, w, h, &src))
    return FALSE;
  if (dest->recorder) {
    dest->recorder->PlgBlt(pts, src);
    return TRUE;
  }
  return PlayPlgBlt(*dest, pts, src) ? TRUE : FALSE;
}
