// The GDI+ flat API over Cairo. Bitmaps are premultiplied ARGB image surfaces (one per
// frame); recorded metafiles are Cairo recording surfaces, a display list in the reference
// DC's pixels; metafile files play through this library's EMF and WMF players.
#include "platform/gdi/gdiplus/GdiplusFlat.h"

#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/gdi/Blit.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/gdi/Wmf.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "platform/win/Stream.h"

namespace gdi {
bool PlayEmf(HDC hdc, const uint8_t* data, size_t size, const RECT* rect);
bool ValidateEmf(const uint8_t* data, size_t size);
}  // namespace gdi

using gdi::Matrix;

const GUID FrameDimensionTime = {0x6aedbd6d,
                                 0x3fb5,
                                 0x418a,
                                 {0x83, 0xa6, 0x7f, 0x45, 0x22, 0x9d, 0xc8, 0x72}};
const GUID FrameDimensionResolution = {0x84236f7b,
                                       0x3bd3,
                                       0x428f,
                                       {0x8d, 0xab, 0x4e, 0xa1, 0x43, 0x9c, 0xa3, 0x15}};
const GUID FrameDimensionPage = {0x7462dc86,
                                 0x6180,
                                 0x4c7e,
                                 {0x8e, 0xe3, 0xf3, 0x33, 0xa7, 0xa4, 0x83, 0x8a}};
const CLSID kBmpEncoderClsid = {0x557cf400,
                                0x1a04,
                                0x11d3,
                                {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
const CLSID kPngEncoderClsid = {0x557cf406,
                                0x1a04,
                                0x11d3,
                                {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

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

namespace {

std::atomic<ULONG_PTR> g_tokens{0};
std::mutex g_provider_mutex;
std::shared_ptr<gdiplus::CodecProvider> g_provider;

std::shared_ptr<gdiplus::CodecProvider> Provider() {
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  return g_provider;
}

constexpr int kMaxDimension = 1 << 15;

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

// The em size of a font in page units of the graphics.
double EmInPageUnits(const GpGraphics& g, const GpFont& f) {
  if (f.unit == UnitWorld)
    return f.size;
  const double px = f.size * UnitToPixels(f.unit, g.dpi_y);
  return px / g.UnitScale(true);
}

bool ReadFile(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  out->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0)
      break;
    out->append(buffer, static_cast<size_t>(n));
    if (out->size() > (size_t{256} << 20)) {
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

// Without a codec provider PNG files are still read, through Cairo (the driver's interface
// pictures need nothing more). The header is checked first so that a hostile size cannot make
// Cairo allocate gigabytes.
GpStatus DecodePngThroughCairo(const std::string& bytes, std::vector<gdiplus::DecodedFrame>* out) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return UnknownImageFormat;
  auto be32 = [&](size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  };
  const uint32_t width = be32(16), height = be32(20);
  if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
      uint64_t{width} * height > (uint64_t{1} << 26))
    return OutOfMemory;
  struct Reader {
    const std::string* bytes;
    size_t at;
  } reader{&bytes, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->bytes->size() - r->at < length)
          return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return UnknownImageFormat;
  }
  cairo_surface_flush(surface);
  gdiplus::DecodedFrame frame;
  frame.width = cairo_image_surface_get_width(surface);
  frame.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  frame.argb.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < frame.width; ++x) {
      uint32_t p = row[x];
      if (!alpha) {
        p |= 0xFF000000u;
      } else if (const uint32_t a = p >> 24; a != 0 && a != 255) {
        // Cairo keeps premultiplied colours; GDI+ bitmaps keep straight ones.
        auto channel = [&](int shift) { return std::min(255u, ((p >> shift) & 0xFF) * 255 / a); };
        p = (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
      }
      frame.argb[static_cast<size_t>(y) * frame.width + x] = p;
    }
  }
  cairo_surface_destroy(surface);
  out->push_back(std::move(frame));
  return Ok;
}

GpStatus ImageFromBytes(const std::string& bytes, GpImage** image) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (gdi::ValidateEmf(data, bytes.size()) || gdi::ParseWmf(data, bytes.size(), nullptr)) {
    auto* mf = new GpMetafile;
    mf->file_bytes = bytes;
    gdi::WmfInfo info;
    if (gdi::ParseWmf(data, bytes.size(), &info)) {
      mf->wmf = true;
      const int inch = info.placeable && info.inch ? info.inch : 1440;
      const RECT b = info.bounds;
      mf->frame = {0, 0, static_cast<REAL>(std::abs(b.right - b.left) * 96.0 / inch),
                   static_cast<REAL>(std::abs(b.bottom - b.top) * 96.0 / inch)};
    } else {
      ENHMETAHEADER h{};
      std::memcpy(&h, data, std::min<size_t>(sizeof(h), bytes.size()));
      // The frame (.01 mm) at 96 dpi.
      mf->frame = {static_cast<REAL>(h.rclFrame.left * 96.0 / 2540),
                   static_cast<REAL>(h.rclFrame.top * 96.0 / 2540),
                   static_cast<REAL>((h.rclFrame.right - static_cast<double>(h.rclFrame.left)) *
                                     96.0 / 2540),
                   static_cast<REAL>((h.rclFrame.bottom - static_cast<double>(h.rclFrame.top)) *
                                     96.0 / 2540)};
      mf->emf_type = EmfTypeEmfOnly;
    }
    mf->has_frame = true;
    mf->width = static_cast<int>(std::lround(mf->frame.Width));
    mf->height = static_cast<int>(std::lround(mf->frame.Height));
    *image = mf;
    return Ok;
  }
  auto provider = Provider();
  std::vector<gdiplus::DecodedFrame> frames;
  GUID dimension = FrameDimensionPage;
  const GpStatus st = provider ? provider->Decode(bytes, &frames, &dimension)
                               : DecodePngThroughCairo(bytes, &frames);
  if (st != Ok)
    return st;
  GpBitmap* bitmap = nullptr;
  const GpStatus made = gdiplus::CreateBitmapFromFrames(std::move(frames), dimension, &bitmap);
  *image = bitmap;
  return made;
}

// Plays a metafile file into a premultiplied ARGB surface of w x h pixels. GDI has no
// alpha, so the picture is played on white and on black: the difference gives coverage.
cairo_surface_t* RasteriseFileMetafile(const GpMetafile& mf, int w, int h) {
  cairo_surface_t* out = NewSurface(w, h);
  if (!out)
    return nullptr;
  std::vector<uint32_t> planes[2];
  for (int pass = 0; pass < 2; ++pass) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bm) {
      cairo_surface_destroy(out);
      return nullptr;
    }
    std::memset(bits, pass == 0 ? 0xFF : 0x00, static_cast<size_t>(w) * h * 4);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    const RECT rect{0, 0, w, h};
    const auto* data = reinterpret_cast<const uint8_t*>(mf.file_bytes.data());
    if (mf.wmf)
      gdi::PlayWmf(dc, data, mf.file_bytes.size(), &rect);
    else
      gdi::PlayEmf(dc, data, mf.file_bytes.size(), &rect);
    planes[pass].assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + w * h);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
  }
  cairo_surface_flush(out);
  uint8_t* base = cairo_image_surface_get_data(out);
  const int stride = cairo_image_surface_get_stride(out);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t on_white = planes[0][y * w + x], on_black = planes[1][y * w + x];
      // alpha = 255 - (white - black), per channel; the black render is the premultiplied
      // colour.
      int a = 0;
      for (int s = 0; s < 24; s += 8)
        a = std::max(a,
                     255 - static_cast<int>(((on_white >> s) & 0xFF) - ((on_black >> s) & 0xFF)));
      a = std::clamp(a, 0, 255);
      uint32_t px = static_cast<uint32_t>(a) << 24;
      for (int s = 0; s < 24; s += 8)
        px |= std::min<uint32_t>((on_black >> s) & 0xFF, static_cast<uint32_t>(a)) << s;
      row[x] = px;
    }
  }
  cairo_surface_mark_dirty(out);
  return out;
}

}  // namespace

namespace {
// One pixel of the caller's scan lines as premultiplied ARGB.
uint32_t ReadScanPixel(const BYTE* in, int x, PixelFormat format) {
  if (format == PixelFormat24bppRGB)
    return 0xFF000000u | (in[3 * x + 2] << 16) | (in[3 * x + 1] << 8) | in[3 * x];
  uint32_t v;
  std::memcpy(&v, in + 4 * x, 4);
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
    for (int x = 0; x < width; ++x) {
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
  for (const DecodedFrame& f : frames) {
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

// ---- graphics ----

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
  auto dc = gdi::LookupDc(hdc);
  if (!dc || !graphics)
    return InvalidParameter;
  auto* g = new GpGraphics;
  g->kind = GpGraphics::Kind::kDc;
  g->hdc = hdc;
  g->dpi_x = dc->dpi_x;
  g->dpi_y = dc->dpi_y;
  *graphics = g;
  return Ok;
}

GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
  if (!image || !graphics)
    return InvalidParameter;
  auto* g = new GpGraphics;
  if (image->type == GpImage::Type::kBitmap) {
    g->kind = GpGraphics::Kind::kImage;
    g->bitmap = static_cast<GpBitmap*>(image);
  } else {
    auto* mf = static_cast<GpMetafile*>(image);
    if (!mf->recording) {
      delete g;
      return WrongState;  // metafiles from files are not drawn into
    }
    g->kind = GpGraphics::Kind::kRecord;
    g->metafile = mf;
  }
  g->dpi_x = image->dpi_x;
  g->dpi_y = image->dpi_y;
  *graphics = g;
  return Ok;
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
  if (!graphics)
    return InvalidParameter;
  delete graphics;
  return Ok;
}

GpStatus GdipGraphicsClear(GpGraphics* g, ARGB color) {
  return Render(g, false, [&](cairo_t* cr) {
    cairo_identity_matrix(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetSource(cr, color);
    cairo_paint(cr);
  });
}

GpStatus GdipSetInterpolationMode(GpGraphics* g, INT mode) {
  if (!g || mode < 0 || mode > 7)
    return InvalidParameter;
  g->interpolation = mode;
  return Ok;
}

GpStatus GdipSetSmoothingMode(GpGraphics* g, INT mode) {
  if (!g || mode < 0 || mode > 5)
    return InvalidParameter;
  g->smoothing = mode;
  return Ok;
}

GpStatus GdipSetTextRenderingHint(GpGraphics* g, INT hint) {
  if (!g || hint < 0 || hint > 5)
    return InvalidParameter;
  g->hint = hint;
  return Ok;
}

GpStatus GdipSetPageUnit(GpGraphics* g, GpUnit unit) {
  if (!g || unit < UnitWorld || unit > UnitMillimeter || unit == UnitWorld)
    return InvalidParameter;
  g->unit = unit;
  return Ok;
}

GpStatus GdipGetPageUnit(GpGraphics* g, GpUnit* unit) {
  if (!g || !unit)
    return InvalidParameter;
  *unit = g->unit;
  return Ok;
}

GpStatus GdipSetPageScale(GpGraphics* g, REAL scale) {
  if (!g || !(scale > 0) || !std::isfinite(scale))
    return InvalidParameter;
  g->page_scale = scale;
  return Ok;
}

GpStatus GdipGetDpiX(GpGraphics* g, REAL* dpi) {
  if (!g || !dpi)
    return InvalidParameter;
  *dpi = static_cast<REAL>(g->dpi_x);
  return Ok;
}

GpStatus GdipGetDpiY(GpGraphics* g, REAL* dpi) {
  if (!g || !dpi)
    return InvalidParameter;
  *dpi = static_cast<REAL>(g->dpi_y);
  return Ok;
}

namespace {
GpStatus Compose(GpGraphics* g, const Matrix& m, GpMatrixOrder order) {
  if (!g || (order != MatrixOrderPrepend && order != MatrixOrderAppend))
    return InvalidParameter;
  // Prepend: the new transform applies to points first.
  g->world = order == MatrixOrderPrepend ? m.Then(g->world) : g->world.Then(m);
  return Ok;
}
}  // namespace

GpStatus GdipTranslateWorldTransform(GpGraphics* g, REAL dx, REAL dy, GpMatrixOrder order) {
  Matrix m;
  m.e = dx;
  m.f = dy;
  return Compose(g, m, order);
}

GpStatus GdipRotateWorldTransform(GpGraphics* g, REAL angle, GpMatrixOrder order) {
  const double r = angle * M_PI / 180.0;
  Matrix m;
  m.a = std::cos(r);
  m.b = std::sin(r);
  m.c = -std::sin(r);
  m.d = std::cos(r);
  return Compose(g, m, order);
}

GpStatus GdipScaleWorldTransform(GpGraphics* g, REAL sx, REAL sy, GpMatrixOrder order) {
  Matrix m;
  m.a = sx;
  m.d = sy;
  return Compose(g, m, order);
}

GpStatus GdipResetWorldTransform(GpGraphics* g) {
  if (!g)
    return InvalidParameter;
  g->world = Matrix();
  return Ok;
}

GpStatus GdipSaveGraphics(GpGraphics* g, GraphicsState* state) {
  if (!g || !state)
    return InvalidParameter;
  g->saved.push_back({g->world, g->unit, g->page_scale});
  *state = static_cast<GraphicsState>(g->saved.size());
  return Ok;
}

GpStatus GdipRestoreGraphics(GpGraphics* g, GraphicsState state) {
  if (!g || state == 0 || state > g->saved.size())
    return InvalidParameter;
  const GpGraphics::Saved s = g->saved[state - 1];
  g->saved.resize(state - 1);
  g->world = s.world;
  g->unit = s.unit;
  g->page_scale = s.page_scale;
  return Ok;
}

// ---- pens, brushes, shapes ----

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
  if (!pen || !(width >= 0) || !std::isfinite(width))
    return InvalidParameter;
  *pen = new GpPen{color, width, unit};
  return Ok;
}

GpStatus GdipDeletePen(GpPen* pen) {
  if (!pen)
    return InvalidParameter;
  delete pen;
  return Ok;
}

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
  if (!brush)
    return InvalidParameter;
  *brush = new GpSolidFill;
  (*brush)->color = color;
  return Ok;
}

GpStatus GdipDeleteBrush(GpBrush* brush) {
  if (!brush)
    return InvalidParameter;
  delete brush;
  return Ok;
}

namespace {
void Stroke(cairo_t* cr, const GpGraphics& g, const GpPen& pen) {
  double w = pen.width;
  if (pen.unit != UnitWorld && pen.unit != UnitDisplay)
    w = pen.width * UnitToPixels(pen.unit, g.dpi_x) / g.UnitScale(false);
  if (w <= 0) {
    // Width 0 draws one device pixel wide.
    double dx = 1, dy = 0;
    cairo_device_to_user_distance(cr, &dx, &dy);
    w = std::hypot(dx, dy);
  }
  cairo_set_line_width(cr, w);
  SetSource(cr, pen.color);
  cairo_stroke(cr);
}
}  // namespace

GpStatus GdipDrawLine(GpGraphics* g, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!pen)
    return InvalidParameter;
  return Render(g, false, [&](cairo_t* cr) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    Stroke(cr, *g, *pen);
  });
}

GpStatus GdipDrawRectangle(GpGraphics* g, GpPen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!pen)
    return InvalidParameter;
  return Render(g, false, [&](cairo_t* cr) {
    cairo_rectangle(cr, x, y, w, h);
    Stroke(cr, *g, *pen);
  });
}

GpStatus GdipFillRectangle(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!brush)
    return InvalidParameter;
  return Render(g, false, [&](cairo_t* cr) {
    cairo_rectangle(cr, x, y, w, h);
    SetSource(cr, brush->color);
    cairo_fill(cr);
  });
}

GpStatus GdipFillEllipse(GpGraphics* g, GpBrush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!brush || !(w > 0) || !(h > 0))
    return InvalidParameter;
  return Render(g, false, [&](cairo_t* cr) {
    cairo_save(cr);
    cairo_translate(cr, x + w / 2, y + h / 2);
    cairo_scale(cr, w / 2, h / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
    SetSource(cr, brush->color);
    cairo_fill(cr);
  });
}

// ---- fonts and text ----

GpStatus GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection*, GpFontFamily** family) {
  if (!name || !family)
    return InvalidParameter;
  std::u16string n(name);
  if (!gdi::FamilyExists(n))
    return FontFamilyNotFound;
  *family = new GpFontFamily{n};
  return Ok;
}

GpStatus GdipDeleteFontFamily(GpFontFamily* family) {
  if (!family)
    return InvalidParameter;
  delete family;
  return Ok;
}

GpStatus GdipCreateFont(const GpFontFamily* family,
                        REAL size,
                        INT style,
                        GpUnit unit,
                        GpFont** font) {
  if (!family || !font || !(size > 0) || !std::isfinite(size) || unit == UnitDisplay ||
      unit < UnitWorld || unit > UnitMillimeter)
    return InvalidParameter;
  *font = new GpFont{family->name, size, style, unit};
  return Ok;
}

GpStatus GdipDeleteFont(GpFont* font) {
  if (!font)
    return InvalidParameter;
  delete font;
  return Ok;
}

GpStatus GdipGetFontSize(GpFont* font, REAL* size) {
  if (!font || !size)
    return InvalidParameter;
  *size = font->size;
  return Ok;
}

GpStatus GdipCreateStringFormat(INT flags, WORD, GpStringFormat** format) {
  if (!format)
    return InvalidParameter;
  *format = new GpStringFormat;
  (*format)->flags = flags;
  return Ok;
}

GpStatus GdipDeleteStringFormat(GpStringFormat* format) {
  if (!format)
    return InvalidParameter;
  delete format;
  return Ok;
}

GpStatus GdipSetStringFormatFlags(GpStringFormat* format, INT flags) {
  if (!format)
    return InvalidParameter;
  format->flags = flags;
  return Ok;
}

GpStatus GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align) {
  if (!format || align < StringAlignmentNear || align > StringAlignmentFar)
    return InvalidParameter;
  format->align = align;
  return Ok;
}

GpStatus GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align) {
  if (!format || align < StringAlignmentNear || align > StringAlignmentFar)
    return InvalidParameter;
  format->line_align = align;
  return Ok;
}

namespace {

// A string laid out in lines inside a layout rectangle, in page units.
struct Layout {
  gdi::FaceInfo face;  // glyphs and advances of the whole text
  double em = 0;
  double line_height = 0, ascent = 0;
  struct Line {
    size_t first = 0, count = 0;  // characters of the text drawn on this line
    double x = 0, y = 0, width = 0;
  };
  std::vector<Line> lines;
  size_t fitted = 0;  // characters laid out (up to the last line that fits)
  double width = 0, height = 0;
  double top = 0, left = 0;  // the box of all lines
};

bool IsBreak(char16_t c) {
  return c == u'\n' || c == u'\r';
}

// Lines end at line breaks and, unless the format forbids wrapping, at the last space before
// the layout width is exceeded (a word longer than the width is cut between characters).
// Trailing spaces take no room unless the format says they do; the lines are aligned inside the
// layout rectangle by the format's alignment and line alignment.
bool LayOut(const GpGraphics& g,
            const WCHAR* text,
            INT length,
            const GpFont& font,
            const GpStringFormat* format,
            const GpRectF& rect,
            Layout* out) {
  const std::u16string s(text, static_cast<size_t>(length));
  out->face.text = s;
  if (!gdi::ResolveFace(font.family, font.style & FontStyleBold, font.style & FontStyleItalic,
                        &out->face))
    return false;
  out->em = EmInPageUnits(g, font);
  const double k = out->em / out->face.upem;
  out->line_height = out->face.line_spacing_u * k;
  out->ascent = out->face.ascent_u * k;
  const INT flags = format ? format->flags : 0;
  const bool trailing = flags & StringFormatFlagsMeasureTrailingSpaces;
  const bool wrap = !(flags & StringFormatFlagsNoWrap) && rect.Width > 0;
  auto advance = [&](size_t i) {
    return IsBreak(s[i]) || i >= out->face.advances_u.size() ? 0.0 : out->face.advances_u[i] * k;
  };
  auto measure = [&](size_t first, size_t count) {
    size_t end = first + count;
    if (!trailing)
      while (end > first && s[end - 1] == u' ')
        --end;
    double w = 0;
    for (size_t i = first; i < end; ++i)
      w += advance(i);
    return w;
  };
  size_t i = 0;
  while (i < s.size()) {
    size_t end = i;
    double w = 0;
    size_t last_space = std::u16string::npos;
    while (end < s.size() && !IsBreak(s[end])) {
      const double a = advance(end);
      if (wrap && w + a > rect.Width + 1e-6 && s[end] != u' ' && end > i) {
        if (last_space != std::u16string::npos)
          end = last_space + 1;
        break;
      }
      if (s[end] == u' ')
        last_space = end;
      w += a;
      ++end;
    }
    // Spaces where the line wrapped belong to it.
    while (end < s.size() && s[end] == u' ')
      ++end;
    out->lines.push_back({i, end - i, 0, 0, measure(i, end - i)});
    if (end < s.size() && s[end] == u'\r')
      ++end;
    if (end < s.size() && s[end] == u'\n')
      ++end;
    i = end;
  }
  // Lines below the layout rectangle's bottom are dropped (a partly visible one is kept).
  size_t kept = out->lines.size();
  if (rect.Height > 0) {
    kept = std::max<size_t>(
        1, std::min<size_t>(kept,
                            static_cast<size_t>(std::ceil(rect.Height / out->line_height - 1e-6))));
    out->lines.resize(std::min(kept, out->lines.size()));
  }
  out->fitted = out->lines.empty() ? 0 : out->lines.back().first + out->lines.back().count;
  if (out->fitted < s.size() && kept == out->lines.size() && out->lines.size() &&
      out->fitted + 1 == s.size() && IsBreak(s.back()))
    out->fitted = s.size();
  out->height = out->line_height * static_cast<double>(out->lines.size());
  const int align = format ? format->align : StringAlignmentNear;
  const int line_align = format ? format->line_align : StringAlignmentNear;
  auto offset = [](int how, double room, double used) {
    return how == StringAlignmentCenter ? (room - used) / 2
           : how == StringAlignmentFar  ? room - used
                                        : 0.0;
  };
  out->top = rect.Y + (rect.Height > 0 ? offset(line_align, rect.Height, out->height) : 0);
  out->left = std::numeric_limits<double>::max();
  double right = std::numeric_limits<double>::lowest();
  for (size_t n = 0; n < out->lines.size(); ++n) {
    Layout::Line& line = out->lines[n];
    line.x = rect.X;
    if (rect.Width > 0)
      line.x += offset(align, rect.Width, line.width);
    else if (align != StringAlignmentNear)
      line.x -= align == StringAlignmentCenter ? line.width / 2 : line.width;
    line.y = out->top + out->line_height * static_cast<double>(n);
    out->left = std::min(out->left, line.x);
    right = std::max(right, line.x + line.width);
  }
  if (out->lines.empty())
    out->left = right = rect.X;
  out->width = right - out->left;
  return true;
}

}  // namespace

GpStatus GdipMeasureString(GpGraphics* g,
                           const WCHAR* text,
                           INT length,
                           const GpFont* font,
                           const GpRectF* layout,
                           const GpStringFormat* format,
                           GpRectF* bounds,
                           INT* fitted,
                           INT* lines) {
  if (!g || !text || !font || !layout || !bounds)
    return InvalidParameter;
  if (length < 0)
    length = static_cast<INT>(std::u16string(text).size());
  Layout l;
  if (!LayOut(*g, text, length, *font, format, *layout, &l))
    return FontFamilyNotFound;
  *bounds = {static_cast<REAL>(l.left), static_cast<REAL>(l.top), static_cast<REAL>(l.width),
             static_cast<REAL>(l.height)};
  if (fitted)
    *fitted = static_cast<INT>(l.fitted);
  if (lines)
    *lines = static_cast<INT>(l.lines.size());
  return Ok;
}

GpStatus GdipDrawString(GpGraphics* g,
                        const WCHAR* text,
                        INT length,
                        const GpFont* font,
                        const GpRectF* layout,
                        const GpStringFormat* format,
                        const GpBrush* brush) {
  if (!g || !text || !font || !layout || !brush)
    return InvalidParameter;
  if (length < 0)
    length = static_cast<INT>(std::u16string(text).size());
  Layout l;
  if (!LayOut(*g, text, length, *font, format, *layout, &l))
    return FontFamilyNotFound;
  std::vector<cairo_glyph_t> glyphs;
  const double k = l.em / l.face.upem;
  for (const Layout::Line& line : l.lines) {
    double pen = line.x;
    for (size_t i = line.first; i < line.first + line.count && i < l.face.glyphs.size(); ++i) {
      if (IsBreak(l.face.text[i]))
        continue;
      glyphs.push_back({l.face.glyphs[i], pen, line.y + l.ascent});
      pen += l.face.advances_u[i] * k;
    }
  }
  // Underline and strikeout as bars of one fourteenth of the em.
  const double bar = std::max(l.em / 14.0, 0.0);
  return Render(g, true, [&](cairo_t* cr) {
    cairo_set_font_face(cr, l.face.cairo_face);
    cairo_set_font_size(cr, l.em);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(fo, cairo_get_antialias(cr));
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    SetSource(cr, brush->color);
    {
      std::lock_guard<std::mutex> lock(gdi::FontMutex());
      cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
      // Recording surfaces keep the glyphs: replay happens under the same lock below.
    }
    if (font->style & (FontStyleUnderline | FontStyleStrikeout)) {
      for (const Layout::Line& line : l.lines) {
        const double base = line.y + l.ascent;
        if (font->style & FontStyleUnderline)
          cairo_rectangle(cr, line.x, base + l.em * 0.1, line.width, bar);
        if (font->style & FontStyleStrikeout)
          cairo_rectangle(cr, line.x, base - l.em * 0.3, line.width, bar);
      }
      cairo_fill(cr);
    }
  });
}

// ---- images ----

GpStatus GdipCreateBitmapFromScan0(INT width,
                                   INT height,
                                   INT stride,
                                   PixelFormat format,
                                   BYTE* scan0,
                                   GpBitmap** bitmap) {
  if (!bitmap || width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
    return InvalidParameter;
  const int bytes = format == PixelFormat24bppRGB ? 3 : 4;
  if (format != PixelFormat24bppRGB && format != PixelFormat32bppRGB &&
      format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB)
    return InvalidParameter;
  if (scan0 && std::abs(static_cast<int64_t>(stride)) < static_cast<int64_t>(width) * bytes)
    return InvalidParameter;
  cairo_surface_t* s = NewSurface(width, height);
  if (!s)
    return OutOfMemory;
  auto* b = new GpBitmap;
  b->frames.push_back({s, 96, 96});
  b->Select(0);
  b->external = scan0;
  b->external_stride = stride;
  b->external_format = format;
  b->ReadExternal();
  *bitmap = b;
  return Ok;
}

GpStatus GdipLoadImageFromFile(const WCHAR* file, GpImage** image) {
  if (!file || !image)
    return InvalidParameter;
  std::string bytes;
  if (!ReadFile(win::Utf16ToUtf8(file), &bytes))
    return FileNotFound;
  return ImageFromBytes(bytes, image);
}

namespace {
// The stream's bytes from its current position to its end, at most 256 MiB.
bool ReadWholeStream(IStream* stream, std::string* out) {
  char buffer[65536];
  for (;;) {
    ULONG got = 0;
    const HRESULT result = stream->Read(buffer, sizeof(buffer), &got);
    if (result != S_OK && result != S_FALSE)
      return false;
    out->append(buffer, got);
    if (out->size() > (size_t{256} << 20))
      return false;
    if (got < sizeof(buffer))
      return true;
  }
}
}  // namespace

GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image) {
  if (!stream || !image)
    return InvalidParameter;
  std::string bytes;
  if (!ReadWholeStream(stream, &bytes))
    return Win32Error;
  return ImageFromBytes(bytes, image);
}

namespace {
GpStatus BitmapFrom(GpStatus st, GpImage* image, GpBitmap** bitmap) {
  if (st != Ok)
    return st;
  if (!image)
    return GenericError;
  if (image->type != GpImage::Type::kBitmap) {
    delete image;
    return UnknownImageFormat;
  }
  *bitmap = static_cast<GpBitmap*>(image);
  return Ok;
}
}  // namespace

GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
  GpImage* image = nullptr;
  if (!bitmap)
    return InvalidParameter;
  // The image is read only after the load has run (argument order is unspecified).
  const GpStatus st = GdipLoadImageFromStream(stream, &image);
  return BitmapFrom(st, image, bitmap);
}

GpStatus GdipCreateBitmapFromFile(const WCHAR* file, GpBitmap** bitmap) {
  GpImage* image = nullptr;
  if (!bitmap)
    return InvalidParameter;
  const GpStatus st = GdipLoadImageFromFile(file, &image);
  return BitmapFrom(st, image, bitmap);
}

namespace {
// The pixels of a GDI bitmap as 32-bit ARGB. A 32-bit bitmap whose alpha bytes are not all 0
// keeps them; every other bitmap is opaque.
GpStatus BitmapFromGdi(HBITMAP handle, bool keep_alpha, GpBitmap** bitmap) {
  BITMAP bm{};
  if (!handle || !bitmap || !GetObjectW(handle, sizeof(bm), &bm) || bm.bmWidth <= 0 ||
      bm.bmHeight <= 0)
    return InvalidParameter;
  gdiplus::DecodedFrame f;
  f.width = bm.bmWidth;
  f.height = bm.bmHeight;
  if (static_cast<int64_t>(f.width) * f.height > (int64_t{1} << 28))
    return OutOfMemory;
  f.argb.resize(static_cast<size_t>(f.width) * f.height);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), f.width, -f.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  const int rows =
      GetDIBits(dc, handle, 0, static_cast<UINT>(f.height), f.argb.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  if (rows != f.height)
    return GenericError;
  // GetDIBits gives colours only; the alpha bytes of a 32-bit bitmap come from its rows.
  bool has_alpha = false;
  auto object = gdi::LookupAs<gdi::Bitmap>(handle, gdi::Kind::kBitmap);
  if (keep_alpha && object && object->view.bpp == 32 && object->data) {
    for (int y = 0; y < f.height; ++y) {
      const uint8_t* row = object->Row(y);
      for (int x = 0; x < f.width; ++x) {
        uint32_t& v = f.argb[static_cast<size_t>(y) * f.width + x];
        v = (v & 0xFFFFFFu) | (uint32_t{row[4 * x + 3]} << 24);
        has_alpha |= row[4 * x + 3] != 0;
      }
    }
  }
  if (!has_alpha)
    for (uint32_t& v : f.argb)
      v |= 0xFF000000u;
  std::vector<gdiplus::DecodedFrame> frames;
  frames.push_back(std::move(f));
  return gdiplus::CreateBitmapFromFrames(std::move(frames), FrameDimensionPage, bitmap);
}
}  // namespace

GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP handle, HPALETTE, GpBitmap** bitmap) {
  return BitmapFromGdi(handle, false, bitmap);
}

GpStatus GdipCreateBitmapFromHICON(HICON icon, GpBitmap** bitmap) {
  // An icon of this system is a GDI bitmap (its colour image); a 32-bit one carries its
  // transparency in the alpha bytes. System icon tokens have no pixels.
  return BitmapFromGdi(reinterpret_cast<HBITMAP>(icon), true, bitmap);
}

GpStatus GdipDisposeImage(GpImage* image) {
  if (!image)
    return InvalidParameter;
  delete image;
  return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
  if (!image || !width)
    return InvalidParameter;
  *width = static_cast<UINT>(image->width);
  return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
  if (!image || !height)
    return InvalidParameter;
  *height = static_cast<UINT>(image->height);
  return Ok;
}

GpStatus GdipGetImageHorizontalResolution(GpImage* image, REAL* dpi) {
  if (!image || !dpi)
    return InvalidParameter;
  *dpi = static_cast<REAL>(image->dpi_x);
  return Ok;
}

GpStatus GdipGetImageVerticalResolution(GpImage* image, REAL* dpi) {
  if (!image || !dpi)
    return InvalidParameter;
  *dpi = static_cast<REAL>(image->dpi_y);
  return Ok;
}

GpStatus GdipBitmapSetResolution(GpBitmap* bitmap, REAL dpi_x, REAL dpi_y) {
  if (!bitmap || !(dpi_x > 0) || !(dpi_y > 0) || !std::isfinite(dpi_x) || !std::isfinite(dpi_y))
    return InvalidParameter;
  bitmap->frames[bitmap->active].dpi_x = bitmap->dpi_x = dpi_x;
  bitmap->frames[bitmap->active].dpi_y = bitmap->dpi_y = dpi_y;
  return Ok;
}

GpStatus GdipGetImageBounds(GpImage* image, GpRectF* bounds, GpUnit* unit) {
  if (!image || !bounds || !unit)
    return InvalidParameter;
  if (image->type == GpImage::Type::kMetafile)
    *bounds = static_cast<GpMetafile*>(image)->Bounds();
  else
    *bounds = {0, 0, static_cast<REAL>(image->width), static_cast<REAL>(image->height)};
  *unit = UnitPixel;
  return Ok;
}

GpStatus GdipImageGetFrameDimensionsCount(GpImage* image, UINT* count) {
  if (!image || !count)
    return InvalidParameter;
  *count = image->type == GpImage::Type::kBitmap ? 1 : 0;
  return Ok;
}

GpStatus GdipImageGetFrameDimensionsList(GpImage* image, GUID* ids, UINT count) {
  if (!image || !ids || image->type != GpImage::Type::kBitmap || count < 1)
    return InvalidParameter;
  ids[0] = static_cast<GpBitmap*>(image)->dimension;
  return Ok;
}

GpStatus GdipImageGetFrameCount(GpImage* image, const GUID* dimension, UINT* count) {
  if (!image || !dimension || !count)
    return InvalidParameter;
  if (image->type != GpImage::Type::kBitmap) {
    *count = 1;
    return Ok;
  }
  auto* b = static_cast<GpBitmap*>(image);
  if (*dimension != b->dimension)
    return InvalidParameter;
  *count = static_cast<UINT>(b->frames.size());
  return Ok;
}

GpStatus GdipImageSelectActiveFrame(GpImage* image, const GUID* dimension, UINT index) {
  if (!image || !dimension || image->type != GpImage::Type::kBitmap)
    return InvalidParameter;
  auto* b = static_cast<GpBitmap*>(image);
  if (*dimension != b->dimension || index >= b->frames.size())
    return InvalidParameter;
  b->Select(index);
  return Ok;
}

GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, INT x, INT y, ARGB* color) {
  if (!bitmap || !color || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
    return InvalidParameter;
  bitmap->ReadExternal();
  cairo_surface_t* s = bitmap->Surface();
  cairo_surface_flush(s);
  uint32_t v;
  std::memcpy(&v,
              cairo_image_surface_get_data(s) +
                  static_cast<size_t>(y) * cairo_image_surface_get_stride(s) + 4 * x,
              4);
  *color = Unpremultiply(v);
  return Ok;
}

namespace {
GpStatus Encode(GpImage* image, const CLSID* encoder, std::string* out) {
  auto provider = Provider();
  if (!image || !encoder)
    return InvalidParameter;
  if (!provider || image->type != GpImage::Type::kBitmap)
    return UnknownImageFormat;
  auto* b = static_cast<GpBitmap*>(image);
  gdiplus::DecodedFrame f;
  f.width = b->width;
  f.height = b->height;
  f.dpi_x = b->dpi_x;
  f.dpi_y = b->dpi_y;
  f.argb.resize(static_cast<size_t>(f.width) * f.height);
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x)
      GdipBitmapGetPixel(b, x, y, &f.argb[static_cast<size_t>(y) * f.width + x]);
  return provider->Encode(f, *encoder, out);
}
}  // namespace

GpStatus GdipSaveImageToFile(GpImage* image, const WCHAR* file, const CLSID* encoder, const void*) {
  if (!file)
    return InvalidParameter;
  std::string bytes;
  const GpStatus st = Encode(image, encoder, &bytes);
  if (st != Ok)
    return st;
  const std::string path = win::Utf16ToUtf8(file);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return Win32Error;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      return Win32Error;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 ? Ok : Win32Error;
}

GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder, const void*) {
  if (!stream)
    return InvalidParameter;
  std::string bytes;
  const GpStatus st = Encode(image, encoder, &bytes);
  if (st != Ok)
    return st;
  ULONG written = 0;
  return stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written) == S_OK &&
                 written == bytes.size()
             ? Ok
             : Win32Error;
}

GpStatus GdipDrawImageRectRect(GpGraphics* g,
                               GpImage* image,
                               REAL dx,
                               REAL dy,
                               REAL dw,
                               REAL dh,
                               REAL sx,
                               REAL sy,
                               REAL sw,
                               REAL sh,
                               GpUnit source_unit,
                               const GpImageAttributes*,
                               DrawImageAbort,
                               void*) {
  if (!g || !image || !(sw > 0) || !(sh > 0) || source_unit != UnitPixel)
    return InvalidParameter;
  if (dw == 0 || dh == 0)
    return Ok;
  // The source as a Cairo surface in image pixels.
  cairo_surface_t* source = nullptr;
  double ox = 0, oy = 0;                  // image pixel (0, 0) in the source surface
  double px_scale_x = 1, px_scale_y = 1;  // source surface units per image pixel
  bool own = false;
  if (image->type == GpImage::Type::kBitmap) {
    static_cast<GpBitmap*>(image)->ReadExternal();
    source = static_cast<GpBitmap*>(image)->Surface();
  } else {
    auto* mf = static_cast<GpMetafile*>(image);
    const GpRectF b = mf->Bounds();
    if (mf->recording) {
      source = mf->recording;
      ox = b.X, oy = b.Y;
    } else {
      // Played at the size it takes on the device, so that it stays sharp.
      const Matrix m = g->ToDevice();
      const int w =
          std::clamp(static_cast<int>(std::ceil(std::abs(dw) * std::hypot(m.a, m.b))), 1, 8192);
      const int h =
          std::clamp(static_cast<int>(std::ceil(std::abs(dh) * std::hypot(m.c, m.d))), 1, 8192);
      source = RasteriseFileMetafile(*mf, w, h);
      if (!source)
        return OutOfMemory;
      own = true;
      px_scale_x = w / std::max<double>(1e-9, b.Width);
      px_scale_y = h / std::max<double>(1e-9, b.Height);
    }
  }
  // Images with frames or metafiles drawn onto a DC without pixels (a printer page being
  // recorded) travel as a 32-bit DIB.
  if (g->kind == GpGraphics::Kind::kDc) {
    auto dc = gdi::LookupDc(g->hdc);
    if (dc && !dc->Target()) {
      const int w = static_cast<int>(std::lround(sw * px_scale_x));
      const int h = static_cast<int>(std::lround(sh * px_scale_y));
      cairo_surface_t* flat = NewSurface(std::max(w, 1), std::max(h, 1));
      if (!flat) {
        if (own)
          cairo_surface_destroy(source);
        return OutOfMemory;
      }
      cairo_t* cr = cairo_create(flat);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_scale(cr, px_scale_x, px_scale_y);
      cairo_set_source_surface(cr, source, -sx - ox, -sy - oy);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(flat);
      BITMAPINFO info{};
      info.bmiHeader = {sizeof(BITMAPINFOHEADER),
                        cairo_image_surface_get_width(flat),
                        -cairo_image_surface_get_height(flat),
                        1,
                        32,
                        BI_RGB,
                        0,
                        0,
                        0,
                        0,
                        0};
      // Destination corners in device pixels, then in the DC's logical units.
      const Matrix m = g->ToDevice();
      double x0 = dx, y0 = dy, x1 = dx + dw, y1 = dy + dh;
      m.Apply(x0, y0);
      m.Apply(x1, y1);
      POINT pts[2] = {{static_cast<LONG>(std::lround(x0)), static_cast<LONG>(std::lround(y0))},
                      {static_cast<LONG>(std::lround(x1)), static_cast<LONG>(std::lround(y1))}};
      DPtoLP(g->hdc, pts, 2);
      const int ok =
          StretchDIBits(g->hdc, pts[0].x, pts[0].y, pts[1].x - pts[0].x, pts[1].y - pts[0].y, 0, 0,
                        info.bmiHeader.biWidth, -info.bmiHeader.biHeight,
                        cairo_image_surface_get_data(flat), &info, DIB_RGB_COLORS, SRCCOPY);
      cairo_surface_destroy(flat);
      if (own)
        cairo_surface_destroy(source);
      return ok ? Ok : GenericError;
    }
  }
  const GpStatus st = Render(g, false, [&](cairo_t* cr) {
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, dw / sw, dh / sh);
    cairo_translate(cr, -sx, -sy);
    cairo_scale(cr, 1 / px_scale_x, 1 / px_scale_y);
    cairo_set_source_surface(cr, source, -ox * px_scale_x, -oy * px_scale_y);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    const bool nearest = g->interpolation == InterpolationModeNearestNeighbor;
    cairo_pattern_set_filter(pattern, nearest ? CAIRO_FILTER_NEAREST
                                      : g->interpolation >= 6 || g->interpolation == 2
                                          ? CAIRO_FILTER_BEST
                                          : CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(
        pattern, image->type == GpImage::Type::kBitmap ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    std::lock_guard<std::mutex> lock(gdi::FontMutex());  // recorded text replays here
    cairo_paint(cr);
  });
  if (own)
    cairo_surface_destroy(source);
  return st;
}

GpStatus GdipDrawImageRect(GpGraphics* g, GpImage* image, REAL x, REAL y, REAL w, REAL h) {
  if (!image)
    return InvalidParameter;
  GpRectF b;
  GpUnit unit;
  GdipGetImageBounds(image, &b, &unit);
  if (image->type == GpImage::Type::kMetafile)
    b.X = b.Y = 0;  // the source rectangle is relative to the metafile's bounds
  return GdipDrawImageRectRect(g, image, x, y, w, h, b.X, b.Y, b.Width, b.Height, UnitPixel,
                               nullptr, nullptr, nullptr);
}

GpStatus GdipDrawImage(GpGraphics* g, GpImage* image, REAL x, REAL y) {
  if (!g || !image)
    return InvalidParameter;
  // The image's physical size (pixels at its resolution) in the graphics' page units.
  const double w_px = image->width * g->dpi_x / image->dpi_x;
  const double h_px = image->height * g->dpi_y / image->dpi_y;
  return GdipDrawImageRect(g, image, x, y, static_cast<REAL>(w_px / g->UnitScale(false)),
                           static_cast<REAL>(h_px / g->UnitScale(true)));
}

// ---- metafiles ----

GpStatus GdipRecordMetafile(HDC reference,
                            EmfType type,
                            const GpRectF* frame,
                            MetafileFrameUnit frame_unit,
                            const WCHAR*,
                            GpMetafile** metafile) {
  auto dc = gdi::LookupDc(reference);
  if (!dc || !metafile || type < EmfTypeEmfOnly || type > EmfTypeEmfPlusDual)
    return InvalidParameter;
  auto* mf = new GpMetafile;
  mf->dpi_x = dc->dpi_x;
  mf->dpi_y = dc->dpi_y;
  mf->emf_type = type;
  mf->display_reference = dc->technology == DT_RASDISPLAY;
  mf->ref_size = {dc->width, dc->height};
  mf->recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  if (frame) {
    double kx = 1, ky = 1;
    switch (frame_unit) {
      case MetafileFrameUnitPixel:
        break;
      case MetafileFrameUnitGdi:
        kx = dc->dpi_x / 2540.0, ky = dc->dpi_y / 2540.0;
        break;
      default:
        kx = UnitToPixels(static_cast<GpUnit>(frame_unit), dc->dpi_x);
        ky = UnitToPixels(static_cast<GpUnit>(frame_unit), dc->dpi_y);
        break;
    }
    mf->has_frame = frame->Width > 0 && frame->Height > 0;
    mf->frame = {static_cast<REAL>(frame->X * kx), static_cast<REAL>(frame->Y * ky),
                 static_cast<REAL>(frame->Width * kx), static_cast<REAL>(frame->Height * ky)};
  }
  mf->width = static_cast<int>(std::lround(mf->frame.Width));
  mf->height = static_cast<int>(std::lround(mf->frame.Height));
  *metafile = mf;
  return Ok;
}

GpStatus GdipGetMetafileHeaderFromMetafile(GpMetafile* mf, MetafileHeader* h) {
  if (!mf || !h)
    return InvalidParameter;
  std::memset(h, 0, sizeof(*h));
  const GpRectF b = mf->Bounds();
  h->Type = mf->wmf ? MetafileTypeWmfPlaceable
                    : static_cast<MetafileType>(mf->recording ? mf->emf_type : EmfTypeEmfOnly);
  h->Size = static_cast<UINT>(mf->file_bytes.size());
  h->Version = mf->recording ? 0xDBC01002u : 0x10000u;
  h->EmfPlusFlags = mf->display_reference ? 1 : 0;
  h->DpiX = static_cast<REAL>(mf->dpi_x);
  h->DpiY = static_cast<REAL>(mf->dpi_y);
  h->X = static_cast<INT>(std::floor(b.X));
  h->Y = static_cast<INT>(std::floor(b.Y));
  h->Width = static_cast<INT>(std::ceil(b.X + b.Width)) - h->X;
  h->Height = static_cast<INT>(std::ceil(b.Y + b.Height)) - h->Y;
  ENHMETAHEADER3& e = h->EmfHeader;
  if (!mf->wmf) {
    e.iType = 1;
    e.nSize = 108;
    e.dSignature = 0x464D4520;
    e.nVersion = 0x10000;
    e.rclBounds = {h->X, h->Y, h->X + h->Width - 1, h->Y + h->Height - 1};
    e.rclFrame = {static_cast<LONG>(std::lround(b.X * 2540.0 / mf->dpi_x)),
                  static_cast<LONG>(std::lround(b.Y * 2540.0 / mf->dpi_y)),
                  static_cast<LONG>(std::lround((b.X + b.Width) * 2540.0 / mf->dpi_x)),
                  static_cast<LONG>(std::lround((b.Y + b.Height) * 2540.0 / mf->dpi_y))};
    e.szlDevice = mf->ref_size;
    e.szlMillimeters = {static_cast<LONG>(std::lround(mf->ref_size.cx * 25.4 / mf->dpi_x)),
                        static_cast<LONG>(std::lround(mf->ref_size.cy * 25.4 / mf->dpi_y))};
    if (!mf->file_bytes.size())
      e.nBytes = 0;
    else
      std::memcpy(&e, mf->file_bytes.data(), std::min<size_t>(88, mf->file_bytes.size()));
  }
  h->EmfPlusHeaderSize = mf->recording ? 28 : 0;
  h->LogicalDpiX = static_cast<INT>(mf->dpi_x);
  h->LogicalDpiY = static_cast<INT>(mf->dpi_y);
  return Ok;
}
