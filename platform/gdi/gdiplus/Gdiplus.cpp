// The GDI+ flat API over Cairo. Bitmaps are premultiplied ARGB image surfaces (one per
// frame); recorded metafiles are Cairo recording surfaces, a display list in the reference
// DC's pixels; metafile files play through this library's EMF and WMF players.
#include "platform/gdi/gdiplus/GdiplusFlat.h"

#include <cairo.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/gdi/gdiplus/GdiplusInternal.h"

namespace {

std::atomic<ULONG_PTR> g_tokens{0};
std::mutex g_provider_mutex;
std::shared_ptr<gdiplus::CodecProvider> g_provider;

}  // namespace

namespace gdiplus::impl {

std::shared_ptr<gdiplus::CodecProvider> Provider() {
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  return g_provider;
}

double UnitToPixels(GpUnit unit, double dpi) {
  switch (unit) {
    case UnitPoint:
      return dpi / 72.0;
    case UnitInch:
      return dpi;
    case UnitDocument:
      return dpi / 300.0;
    case UnitMillimeter:
      return dpi / 25.4;
    default:
      return 1;
  }
}

uint32_t Premultiply(uint32_t argb) {
  const uint32_t a = argb >> 24;
  if (a == 255)
    return argb;
  auto c = [&](int shift) { return (((argb >> shift) & 0xFF) * a + 127) / 255; };
  return (a << 24) | (c(16) << 16) | (c(8) << 8) | c(0);
}

uint32_t Unpremultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  if (a == 255 || a == 0)
    return a ? p : 0;
  auto c = [&](int shift) {
    return std::min<uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a);
  };
  return (a << 24) | (c(16) << 16) | (c(8) << 8) | c(0);
}

void SetSource(cairo_t* cr, ARGB color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, (color >> 24) / 255.0);
}

cairo_surface_t* NewSurface(int w, int h) {
  if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension ||
      static_cast<int64_t>(w) * h > (int64_t{1} << 28))
    return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

double EmInPageUnits(const GpGraphics& g, const GpFont& f) {
  if (f.unit == UnitWorld)
    return f.size;
  const double px = f.size * UnitToPixels(f.unit, g.dpi_y);
  return px / g.UnitScale(true);
}

}  // namespace gdiplus::impl

using namespace gdiplus::impl;

namespace {
// One pixel of the caller's scan lines as premultiplied ARGB.
uint32_t ReadScanPixel(const BYTE* in, int x, PixelFormat format) {
  const ptrdiff_t at = x;
  if (format == PixelFormat24bppRGB)
    return 0xFF000000u | (in[3 * at + 2] << 16) | (in[3 * at + 1] << 8) | in[3 * at];
  uint32_t v;
  std::memcpy(&v, in + 4 * at, 4);
  if (format == PixelFormat32bppRGB)
    return v | 0xFF000000u;
  return format == PixelFormat32bppARGB ? Premultiply(v) : v;
}
}  // namespace

void GpBitmap::ReadExternal() {
  if (!external)
    return;
  cairo_surface_t* s = Surface();
  cairo_surface_flush(s);
  uint8_t* base = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
    const BYTE* in = external + static_cast<ptrdiff_t>(y) * external_stride;
    for (int x = 0; x < width; ++x)
      row[x] = ReadScanPixel(in, x, external_format);
  }
  cairo_surface_mark_dirty(s);
}

void GpBitmap::WriteBack() {
  if (!external)
    return;
  cairo_surface_t* s = Surface();
  const uint8_t* base = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * stride);
    BYTE* out = external + static_cast<ptrdiff_t>(y) * external_stride;
    for (ptrdiff_t x = 0; x < width; ++x) {
      uint32_t v = in[x];
      if (external_format == PixelFormat24bppRGB) {
        out[3 * x] = static_cast<BYTE>(v), out[3 * x + 1] = static_cast<BYTE>(v >> 8);
        out[3 * x + 2] = static_cast<BYTE>(v >> 16);
        continue;
      }
      if (external_format == PixelFormat32bppARGB)
        v = Unpremultiply(v);
      else if (external_format == PixelFormat32bppRGB)
        v |= 0xFF000000;
      std::memcpy(out + 4 * x, &v, 4);
    }
  }
}

namespace gdiplus {

void SetCodecProvider(std::shared_ptr<CodecProvider> provider) {
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  g_provider = std::move(provider);
}

GpStatus CreateBitmapFromFrames(std::vector<DecodedFrame> frames,
                                const GUID& dimension,
                                GpBitmap** bitmap) {
  if (!bitmap || frames.empty())
    return InvalidParameter;
  auto* b = new GpBitmap;
  b->dimension = dimension;
  for (DecodedFrame& f : frames) {
    cairo_surface_t* s = nullptr;
    if (f.argb.size() != static_cast<size_t>(f.width) * std::max(f.height, 0) ||
        !(s = NewSurface(f.width, f.height))) {
      delete b;
      return InvalidParameter;
    }
    uint8_t* base = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < f.height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
      for (int x = 0; x < f.width; ++x)
        row[x] = Premultiply(f.argb[static_cast<size_t>(y) * f.width + x]);
    }
    cairo_surface_mark_dirty(s);
    // The surface holds the pixels now: the decoded copy goes before the next frame is made.
    f.argb = {};
    b->frames.push_back({s, f.dpi_x > 0 ? f.dpi_x : 96, f.dpi_y > 0 ? f.dpi_y : 96});
  }
  b->Select(0);
  *bitmap = b;
  return Ok;
}

}  // namespace gdiplus

GpStatus GdiplusStartup(ULONG_PTR* token,
                        const GdiplusStartupInput* input,
                        GdiplusStartupOutput* output) {
  if (!token || !input)
    return InvalidParameter;
  if (input->GdiplusVersion < 1 || input->GdiplusVersion > 3)
    return UnsupportedGdiplusVersion;
  if (input->SuppressBackgroundThread && !output)
    return InvalidParameter;
  if (output)
    *output = {nullptr, nullptr};
  *token = ++g_tokens;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}
