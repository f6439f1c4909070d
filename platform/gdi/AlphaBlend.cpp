// Alpha blending: GdiAlphaBlend, and the premultiplied transfer that GDI+ drawing on DCs without
// pixels (metafile and printer DCs) is recorded as.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gdi/Blit.h"
#include "platform/gdi/EmfRecorder.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/win/Status.h"

namespace gdi {

bool BlendOver(Dc& dc, const double dest[3][2], const SourcePixels& src, uint8_t constant_alpha) {
  if (src.width <= 0 || src.height <= 0 ||
      src.pixels.size() != static_cast<size_t>(src.width) * src.height)
    return false;
  Painter p(dc);
  if (!p.ok())
    return false;
  double x0 = dest[0][0], y0 = dest[0][1], x1 = x0, y1 = y0;
  const double fourth[2] = {dest[1][0] + dest[2][0] - dest[0][0],
                            dest[1][1] + dest[2][1] - dest[0][1]};
  for (const double* c : {dest[1], dest[2], fourth}) {
    x0 = std::min(x0, c[0]), x1 = std::max(x1, c[0]);
    y0 = std::min(y0, c[1]), y1 = std::max(y1, c[1]);
  }
  p.Touch(RECT{static_cast<LONG>(std::floor(x0)), static_cast<LONG>(std::floor(y0)),
               static_cast<LONG>(std::ceil(x1)), static_cast<LONG>(std::ceil(y1))});
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(src.pixels.data())),
      CAIRO_FORMAT_ARGB32, src.width, src.height, src.width * 4);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return false;
  }
  cairo_t* cr = p.cr();
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_matrix_t m;
  cairo_matrix_init(&m, (dest[1][0] - dest[0][0]) / src.width,
                    (dest[1][1] - dest[0][1]) / src.width, (dest[2][0] - dest[0][0]) / src.height,
                    (dest[2][1] - dest[0][1]) / src.height, dest[0][0], dest[0][1]);
  cairo_transform(cr, &m);
  cairo_set_source_surface(cr, image, 0, 0);
  // One source pixel per device pixel at whole-pixel offsets (a recording played at its own
  // size) copies exactly; anything else is filtered.
  const bool exact = m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == std::floor(m.x0) &&
                     m.y0 == std::floor(m.y0);
  cairo_pattern_set_filter(cairo_get_source(cr), exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  // Filtering reads beyond the edge samples: repeating them keeps the edges as opaque as the
  // image (the clip below ends the image), where transparency there would fade a thin image.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, src.width, src.height);
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_paint_with_alpha(cr, constant_alpha / 255.0);
  cairo_restore(cr);
  cairo_surface_destroy(image);
  return true;
}

bool AlphaBlendPixels(Dc& dc,
                      int x,
                      int y,
                      int w,
                      int h,
                      const SourcePixels& src,
                      uint8_t constant_alpha) {
  if (dc.recorder) {
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, constant_alpha, AC_SRC_ALPHA};
    DWORD word;
    std::memcpy(&word, &blend, 4);
    dc.recorder->AlphaBlend(x, y, w, h, src, word);
    return true;
  }
  double corners[3][2];
  DestCorners(dc, x, y, w, h, corners);
  if (!dc.Target())
    return true;  // information DCs draw nothing
  return BlendOver(dc, corners, src, constant_alpha);
}

namespace {

bool StandardTarget(const Bitmap& target) {
  return target.view.bpp == 24 || (target.view.bpp == 32 && target.view.masks[0] == 0xFF0000 &&
                                   target.view.masks[1] == 0xFF00 && target.view.masks[2] == 0xFF);
}

// Premultiplied pixels one to one onto a 24- or 32-bit target's bits, through the clip.
void BlendInPlace(Dc& dc,
                  Bitmap& target,
                  int x,
                  int y,
                  int width,
                  int height,
                  const uint32_t* pixels,
                  uint8_t constant_alpha) {
  const uint32_t k = constant_alpha;
  const size_t bytes = static_cast<size_t>(target.view.bpp / 8);
  for (const RECT& clip : Painter::DeviceClip(dc, target)) {
    const int x0 = std::max<int>(clip.left, x), x1 = std::min<int>(clip.right, x + width);
    const int y0 = std::max<int>(clip.top, y), y1 = std::min<int>(clip.bottom, y + height);
    for (int row = y0; row < y1; ++row) {
      const uint32_t* in = pixels + static_cast<size_t>(row - y) * width + (x0 - x);
      uint8_t* out = target.Row(row) + static_cast<size_t>(x0) * bytes;
      for (int col = x0; col < x1; ++col, ++in, out += bytes) {
        const uint32_t v = *in;
        const uint32_t a = v >> 24;
        if (a == 0)
          continue;
        if (a == 255 && k == 255) {
          out[0] = static_cast<uint8_t>(v);
          out[1] = static_cast<uint8_t>(v >> 8);
          out[2] = static_cast<uint8_t>(v >> 16);
          continue;
        }
        // out = source k + destination (1 - alpha k), in 1/65025 steps.
        const uint32_t keep = 65025 - a * k;
        for (int c = 0; c < 3; ++c) {
          const uint32_t src = (v >> (8 * c)) & 0xFF;
          out[c] = static_cast<uint8_t>((src * k * 255 + out[c] * keep + 32512) / 65025);
        }
      }
    }
  }
  if (target.Direct())
    cairo_surface_mark_dirty(target.Surface());
}

}  // namespace

}  // namespace gdi

bool gdi::GetDeviceTransform(HDC hdc, double m[6]) {
  auto dc = LookupDc(hdc);
  if (!dc || m == nullptr)
    return false;
  const Matrix f = dc->Full();
  m[0] = f.a, m[1] = f.b, m[2] = f.c, m[3] = f.d, m[4] = f.e, m[5] = f.f;
  return true;
}

bool gdi::GetDeviceClipBox(HDC hdc, RECT* box) {
  auto dc = LookupDc(hdc);
  Bitmap* target = dc ? dc->Target() : nullptr;
  if (!target || box == nullptr || dc->recorder)
    return false;
  *box = Painter::DeviceClipBounds(*dc, *target);
  return true;
}

bool gdi::BlendDeviceImage(HDC hdc,
                           int x,
                           int y,
                           int width,
                           int height,
                           const uint32_t* pixels,
                           uint8_t constant_alpha,
                           const double (*corners)[2]) {
  auto dc = LookupDc(hdc);
  Bitmap* target = dc ? dc->Target() : nullptr;
  if (!target || dc->recorder || pixels == nullptr || width <= 0 || height <= 0)
    return false;
  if (corners == nullptr && StandardTarget(*target)) {
    BlendInPlace(*dc, *target, x, y, width, height, pixels, constant_alpha);
    return true;
  }
  SourcePixels src;
  src.width = width;
  src.height = height;
  src.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
  double dest[3][2] = {
      {double(x), double(y)}, {double(x) + width, double(y)}, {double(x), double(y) + height}};
  if (corners != nullptr)
    for (int i = 0; i < 3; ++i)
      dest[i][0] = corners[i][0], dest[i][1] = corners[i][1];
  return BlendOver(*dc, dest, src, constant_alpha);
}

bool gdi::ReadDevicePixels(HDC hdc, int x, int y, int width, int height, uint32_t* out) {
  auto dc = LookupDc(hdc);
  Bitmap* target = dc ? dc->Target() : nullptr;
  if (!target || dc->recorder || out == nullptr || width <= 0 || height <= 0)
    return false;
  if (target->Direct())
    cairo_surface_flush(target->Surface());
  for (int row = 0; row < height; ++row) {
    uint32_t* line = out + static_cast<size_t>(row) * width;
    const int ty = y + row;
    for (int col = 0; col < width; ++col) {
      const int tx = x + col;
      line[col] = tx >= 0 && ty >= 0 && tx < target->width() && ty < target->height()
                      ? 0xFF000000u | (target->Read(tx, ty) & 0xFFFFFFu)
                      : 0;
    }
  }
  return true;
}

BOOL GdiAlphaBlend(HDC dest,
                   int x,
                   int y,
                   int width,
                   int height,
                   HDC src,
                   int sx,
                   int sy,
                   int swidth,
                   int sheight,
                   BLENDFUNCTION blend) {
  auto dc = gdi::LookupDc(dest);
  auto source = gdi::LookupDc(src);
  gdi::Bitmap* bitmap = source ? source->Target() : nullptr;
  if (!dc || !bitmap || blend.BlendOp != AC_SRC_OVER || width <= 0 || height <= 0 || swidth <= 0 ||
      sheight <= 0 || sx < 0 || sy < 0 || swidth > bitmap->width() - sx ||
      sheight > bitmap->height() - sy) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool per_pixel = blend.AlphaFormat & AC_SRC_ALPHA;
  if (per_pixel && bitmap->view.bpp != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  gdi::SourcePixels pixels;
  pixels.width = swidth;
  pixels.height = sheight;
  pixels.pixels.resize(static_cast<size_t>(swidth) * sheight);
  for (int row = 0; row < sheight; ++row) {
    // The source DC's own coordinates are device pixels of its bitmap.
    const uint8_t* line = bitmap->Row(sy + row);
    for (int col = 0; col < swidth; ++col) {
      uint32_t v = bitmap->Read(sx + col, sy + row) & 0xFFFFFFu;
      v |= per_pixel ? uint32_t{line[4 * (sx + col) + 3]} << 24 : 0xFF000000u;
      pixels.pixels[static_cast<size_t>(row) * swidth + col] = v;
    }
  }
  return gdi::AlphaBlendPixels(*dc, x, y, width, height, pixels, blend.SourceConstantAlpha) ? TRUE
                                                                                            : FALSE;
}
