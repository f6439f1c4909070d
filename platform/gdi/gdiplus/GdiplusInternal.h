// Internal to the GDI+ flat API: the objects behind its handles and the drawing helpers its
// graphics, text and image functions share.
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/Blit.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

using gdi::Matrix;

class GpImage {
 public:
  enum class Type { kBitmap, kMetafile };
  explicit GpImage(Type t) : type(t) {}
  virtual ~GpImage() = default;
  Type type;
  int width = 0, height = 0;
  double dpi_x = 96, dpi_y = 96;
};

class GpBitmap : public GpImage {
 public:
  GpBitmap() : GpImage(Type::kBitmap) {}
  ~GpBitmap() override {
    for (auto& f : frames)
      cairo_surface_destroy(f.surface);
  }
  struct Frame {
    cairo_surface_t* surface;  // ARGB32, premultiplied
    double dpi_x, dpi_y;
  };
  std::vector<Frame> frames;
  size_t active = 0;
  GUID dimension = FrameDimensionPage;
  // A bitmap over the caller's scan lines: drawing is written back there.
  BYTE* external = nullptr;
  INT external_stride = 0;
  PixelFormat external_format = 0;

  cairo_surface_t* Surface() const { return frames[active].surface; }
  void Select(size_t index) {
    active = index;
    width = cairo_image_surface_get_width(Surface());
    height = cairo_image_surface_get_height(Surface());
    dpi_x = frames[index].dpi_x;
    dpi_y = frames[index].dpi_y;
  }
  void WriteBack();
  // Takes the caller's scan lines again: they may have changed since the last drawing.
  void ReadExternal();
};

class GpMetafile : public GpImage {
 public:
  GpMetafile() : GpImage(Type::kMetafile) {}
  ~GpMetafile() override {
    if (recording)
      cairo_surface_destroy(recording);
  }
  cairo_surface_t* recording = nullptr;  // recorded metafiles
  std::string file_bytes;                // metafiles from files
  bool wmf = false;
  bool has_frame = false;
  GpRectF frame{0, 0, 0, 0};  // reference pixels
  SIZE ref_size{0, 0};
  bool display_reference = true;
  EmfType emf_type = EmfTypeEmfPlusDual;

  GpRectF Bounds() const {
    if (has_frame || !recording)
      return frame;
    double x, y, w, h;
    cairo_recording_surface_ink_extents(recording, &x, &y, &w, &h);
    return {static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h)};
  }
};

class GpPen {
 public:
  ARGB color;
  REAL width;
  GpUnit unit;
};
class GpBrush {
 public:
  virtual ~GpBrush() = default;
  ARGB color = 0xFF000000;
};
class GpSolidFill : public GpBrush {};
class GpFontFamily {
 public:
  std::u16string name;
};
class GpFont {
 public:
  std::u16string family;
  REAL size;
  INT style;
  GpUnit unit;
};
class GpStringFormat {
 public:
  INT flags = 0;
  INT align = StringAlignmentNear;
  INT line_align = StringAlignmentNear;
};
class GpFontCollection {};
class GpImageAttributes {};

class GpGraphics {
 public:
  enum class Kind { kImage, kDc, kRecord };
  Kind kind = Kind::kImage;
  GpBitmap* bitmap = nullptr;
  GpMetafile* metafile = nullptr;
  HDC hdc = nullptr;
  Matrix world;
  GpUnit unit = UnitDisplay;
  REAL page_scale = 1;
  double dpi_x = 96, dpi_y = 96;
  INT interpolation = 0, smoothing = 0, hint = 0;
  struct Saved {
    Matrix world;
    GpUnit unit;
    REAL page_scale;
  };
  std::vector<Saved> saved;

  // Device pixels per page unit.
  double UnitScale(bool vertical) const {
    const double dpi = vertical ? dpi_y : dpi_x;
    double s = 1;
    switch (unit) {
      case UnitPoint:
        s = dpi / 72.0;
        break;
      case UnitInch:
        s = dpi;
        break;
      case UnitDocument:
        s = dpi / 300.0;
        break;
      case UnitMillimeter:
        s = dpi / 25.4;
        break;
      default:
        break;
    }
    return s * page_scale;
  }
  Matrix ToDevice() const {
    Matrix page;
    page.a = UnitScale(false);
    page.d = UnitScale(true);
    return world.Then(page);
  }
};

namespace gdiplus::impl {

constexpr int kMaxDimension = 1 << 15;

std::shared_ptr<gdiplus::CodecProvider> Provider();
double UnitToPixels(GpUnit unit, double dpi);
uint32_t Premultiply(uint32_t argb);
uint32_t Unpremultiply(uint32_t p);
void SetSource(cairo_t* cr, ARGB color);
cairo_surface_t* NewSurface(int w, int h);
// The em size of a font in page units of the graphics.
double EmInPageUnits(const GpGraphics& g, const GpFont& f);

// Frees an object that a flat call handed out; a null object is InvalidParameter.
template <typename Object>
GpStatus FreeFlatObject(Object* object) {
  if (!object)
    return InvalidParameter;
  delete object;
  return Ok;
}

// Drawing on a DC: the drawing is rasterised in the DC's device pixels over the area it
// covers, and that tile is blended over the DC at its position. A DC without pixels (a
// metafile or printer page being recorded) records the tile as one premultiplied alpha blend,
// so that playback at the recorded size puts back the very pixels a raster DC shows.
template <typename Draw>
GpStatus RenderThroughTile(GpGraphics& g, gdi::Dc& dc, Draw draw) {
  // The device's own size bounds the tile, unless the DC maps its device elsewhere (a band).
  const Matrix& o = dc.outer;
  const bool plain = o.a == 1 && o.b == 0 && o.c == 0 && o.d == 1 && o.e == 0 && o.f == 0;
  gdi::Bitmap* target = dc.Target();
  const int dw = target ? target->width() : dc.width, dh = target ? target->height() : dc.height;
  const bool bounded = plain && dw > 0 && dh > 0;
  const cairo_rectangle_t device{0, 0, static_cast<double>(dw), static_cast<double>(dh)};
  cairo_surface_t* recording =
      cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, bounded ? &device : nullptr);
  cairo_t* cr = cairo_create(recording);
  draw(cr);
  cairo_destroy(cr);
  double x, y, w, h;
  {
    std::lock_guard<std::mutex> lock(gdi::FontMutex());
    cairo_recording_surface_ink_extents(recording, &x, &y, &w, &h);
  }
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const int x1 = static_cast<int>(std::ceil(x + w)), y1 = static_cast<int>(std::ceil(y + h));
  if (w <= 0 || h <= 0 || x1 <= x0 || y1 <= y0) {
    cairo_surface_destroy(recording);
    return Ok;  // nothing visible was drawn
  }
  cairo_surface_t* tile = NewSurface(x1 - x0, y1 - y0);
  if (!tile) {
    cairo_surface_destroy(recording);
    return OutOfMemory;
  }
  cr = cairo_create(tile);
  cairo_set_source_surface(cr, recording, -x0, -y0);
  {
    std::lock_guard<std::mutex> lock(gdi::FontMutex());
    cairo_paint(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(recording);
  cairo_surface_flush(tile);
  gdi::SourcePixels pixels;
  pixels.width = x1 - x0;
  pixels.height = y1 - y0;
  pixels.pixels.resize(static_cast<size_t>(pixels.width) * pixels.height);
  const uint8_t* base = cairo_image_surface_get_data(tile);
  const int stride = cairo_image_surface_get_stride(tile);
  for (int row = 0; row < pixels.height; ++row)
    std::memcpy(&pixels.pixels[static_cast<size_t>(row) * pixels.width],
                base + static_cast<size_t>(row) * stride, static_cast<size_t>(pixels.width) * 4);
  cairo_surface_destroy(tile);
  // Device coordinates: the page's mapping is set aside around the blend.
  HDC hdc = g.hdc;
  const int saved = SaveDC(hdc);
  SetGraphicsMode(hdc, GM_ADVANCED);
  ModifyWorldTransform(hdc, nullptr, MWT_IDENTITY);
  SetMapMode(hdc, MM_TEXT);
  SetWindowOrgEx(hdc, 0, 0, nullptr);
  SetViewportOrgEx(hdc, 0, 0, nullptr);
  const bool ok = gdi::AlphaBlendPixels(dc, x0, y0, pixels.width, pixels.height, pixels, 255);
  RestoreDC(hdc, saved);
  return ok ? Ok : GenericError;
}

// Runs `draw` with a Cairo context in the graphics' page space.
template <typename Draw>
GpStatus Render(GpGraphics* g, bool text, Draw draw) {
  if (!g)
    return InvalidParameter;
  const Matrix m = g->ToDevice();
  auto setup = [&](cairo_t* cr, const Matrix& outer) {
    const cairo_matrix_t cm = m.Then(outer).ToCairo();
    cairo_set_matrix(cr, &cm);
    const bool smooth = text ? (g->hint == TextRenderingHintSystemDefault || g->hint >= 3)
                             : g->smoothing == SmoothingModeAntiAlias || g->smoothing == 2;
    cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  };
  switch (g->kind) {
    case GpGraphics::Kind::kImage: {
      g->bitmap->ReadExternal();
      cairo_t* cr = cairo_create(g->bitmap->Surface());
      setup(cr, Matrix());
      draw(cr);
      cairo_destroy(cr);
      cairo_surface_flush(g->bitmap->Surface());
      g->bitmap->WriteBack();
      return Ok;
    }
    case GpGraphics::Kind::kRecord: {
      cairo_t* cr = cairo_create(g->metafile->recording);
      setup(cr, Matrix());
      draw(cr);
      cairo_destroy(cr);
      return Ok;
    }
    case GpGraphics::Kind::kDc: {
      auto dc = gdi::LookupDc(g->hdc);
      if (!dc)
        return InvalidParameter;
      return RenderThroughTile(*g, *dc, [&](cairo_t* cr) {
        setup(cr, Matrix());
        draw(cr);
      });
    }
  }
  return GenericError;
}

}  // namespace gdiplus::impl
