// The GDI+ flat API's images: bitmaps from memory, files, streams and GDI bitmaps, pixel and
// frame access, encoding, and metafiles recorded or read from files.
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/gdi/Blit.h"
#include "platform/gdi/FileBytes.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/gdi/Wmf.h"
#include "platform/gdi/gdiplus/GdiplusInternal.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "platform/win/Stream.h"

namespace gdi {
bool PlayEmf(HDC hdc, const uint8_t* data, size_t size, const RECT* rect);
bool ValidateEmf(const uint8_t* data, size_t size);
}  // namespace gdi

using namespace gdiplus::impl;

namespace {

// Without a codec provider PNG files are still read, through Cairo (the driver's interface
// pictures need nothing more). The header is checked first so that a hostile size cannot make
// Cairo allocate gigabytes.
GpStatus DecodePngThroughCairo(const std::string& bytes, std::vector<gdiplus::DecodedFrame>* out) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The length is tested first, so that the fixed offsets read here and by be32 stay inside the
  // buffer.
  if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return UnknownImageFormat;
  // Reads a big-endian number: the bytes 00 00 01 2C give 300. Going through unsigned char keeps
  // bytes above 7F from being sign-extended.
  auto be32 = [&](size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  };
  const uint32_t width = be32(16), height = be32(20);
  // Besides the limit on each side, the product may not exceed 2^26 pixels: 16384 x 4096 just
  // passes and 16384 x 4097 fails. The product is formed in 64 bits.
  if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
      uint64_t{width} * height > (uint64_t{1} << 26))
    return OutOfMemory;
  // The read position lives in this struct because Cairo's callback is a plain function pointer
  // and its lambda can capture nothing.
  struct Reader {
    const std::string* bytes;
    size_t at;
  } reader{&bytes, 0};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // Since at never passes the size, the subtraction cannot wrap. A truncated file ends as a
        // read error, which shows in the surface's status below.
        if (r->bytes->size() - r->at < length)
          return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  // On failure Cairo returns a surface in an error state, not null, and it still has to be
  // destroyed.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return UnknownImageFormat;
  }
  cairo_surface_flush(surface);
  gdiplus::DecodedFrame frame;
  frame.width = cairo_image_surface_get_width(surface);
  frame.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // A file without transparency is loaded as RGB24, whose top byte is undefined, so the loop below
  // sets it to opaque.
  const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  frame.argb.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < frame.width; ++x) {
      uint32_t p = row[x];
      if (!alpha) {
        // Alpha 0 would divide by zero and 255 needs no change. In between, a premultiplied 64 at
        // alpha 128 becomes 64 * 255 / 128 = 127; min holds a channel larger than its alpha to
        // 255.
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

// The image in `bytes`; `name` is the file's name when they came from one (empty from a
// stream), for formats that only their extension identifies.
GpStatus ImageFromBytes(const std::string& bytes, GpImage** image, const std::string& name = {}) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // Metafiles are tried before the picture decoders. Their bytes are kept whole, because
  // RasteriseFileMetafile plays them again whenever the picture is drawn.
  if (gdi::ValidateEmf(data, bytes.size()) || gdi::ParseWmf(data, bytes.size(), nullptr)) {
    auto* mf = new GpMetafile;
    mf->file_bytes = bytes;
    gdi::WmfInfo info;
    if (gdi::ParseWmf(data, bytes.size(), &info)) {
      mf->wmf = true;
      // The number of metafile units per inch, 1440 if the file gives none. Bounds 2880 units wide
      // then make 2880 * 96 / 1440 = 192 pixels; abs copes with bounds whose corners are swapped.
      const int inch = info.placeable && info.inch ? info.inch : 1440;
      const RECT b = info.bounds;
      mf->frame = {0, 0, static_cast<REAL>(std::abs(b.right - b.left) * 96.0 / inch),
                   static_cast<REAL>(std::abs(b.bottom - b.top) * 96.0 / inch)};
    } else {
      // The header starts as zeros and takes no more bytes than there are. A frame 2540 wide
      // becomes 96 pixels, and the widths are subtracted as doubles so that extreme coordinates
      // cannot overflow a LONG.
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
    // The integer size is the rounded frame. It answers the width and height queries, while
    // drawing goes by the fractional bounds.
    mf->width = static_cast<int>(std::lround(mf->frame.Width));
    mf->height = static_cast<int>(std::lround(mf->frame.Height));
    *image = mf;
    return Ok;
  }
  auto provider = Provider();
  std::vector<gdiplus::DecodedFrame> frames;
  // The dimension handed to the bitmap unless the provider sets another; the PNG path leaves it
  // alone and yields a single frame.
  GUID dimension = FrameDimensionPage;
  const GpStatus st = provider ? provider->DecodeNamed(name, bytes, &frames, &dimension)
                               : DecodePngThroughCairo(bytes, &frames);
  if (st != Ok)
    return st;
  // *image is written even if building the bitmap fails, so callers have to look at the status
  // before using it.
  GpBitmap* bitmap = nullptr;
  const GpStatus made = gdiplus::CreateBitmapFromFrames(std::move(frames), dimension, &bitmap);
  *image = bitmap;
  return made;
}

// Plays a metafile file into a premultiplied ARGB surface of w x h pixels. GDI has no
// alpha, so the picture is played on white and on black: the difference gives coverage.
cairo_surface_t* RasteriseFileMetafile(const GpMetafile& mf, int w, int h) {
  // The result belongs to the caller, who has to destroy it; null means a surface or a DIB could
  // not be made.
  cairo_surface_t* out = NewSurface(w, h);
  if (!out)
    return nullptr;
  std::vector<uint32_t> planes[2];
  for (int pass = 0; pass < 2; ++pass) {
    BITMAPINFO info{};
    // The negative height makes the DIB top-down, so its rows run in the same order as the Cairo
    // surface's.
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
    // The pixels are copied out now because they belong to the DIB and go away with it.
    planes[pass].assign(static_cast<uint32_t*>(bits),
                        static_cast<uint32_t*>(bits) + static_cast<size_t>(w) * h);
    // The old bitmap is selected back first, since GDI does not delete a bitmap that is still
    // selected into a DC.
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
      // A pixel the picture left alone is 255 on white and 0 on black, so alpha is 0; an opaque
      // one is equal on both and gives 255. With 200 on white and 73 on black, alpha is 255 - 127
      // = 128. The largest value of the three channels is taken.
      for (int s = 0; s < 24; s += 8)
        a = std::max(a,
                     255 - static_cast<int>(((on_white >> s) & 0xFF) - ((on_black >> s) & 0xFF)));
      // A channel brighter on black than on white gives a value above 255, which is cut back here.
      a = std::clamp(a, 0, 255);
      uint32_t px = static_cast<uint32_t>(a) << 24;
      // No premultiplied channel may exceed its alpha, so the colour is capped at it.
      for (int s = 0; s < 24; s += 8)
        px |= std::min<uint32_t>((on_black >> s) & 0xFF, static_cast<uint32_t>(a)) << s;
      row[x] = px;
    }
  }
  // Cairo has to be told that the pixels were changed behind its back, or it may go on using older
  // content.
  cairo_surface_mark_dirty(out);
  return out;
}

}  // namespace

// ---- images ----

GpStatus GdipCreateBitmapFromScan0(INT width,
                                   INT height,
                                   INT stride,
                                   PixelFormat format,
                                   BYTE* scan0,
                                   GpBitmap** bitmap) {
  if (!bitmap || width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
    return InvalidParameter;
  // Any format other than 24-bit gets 4 here, which holds because the next test refuses whatever
  // is not one of the four known formats.
  const int bytes = format == PixelFormat24bppRGB ? 3 : 4;
  if (format != PixelFormat24bppRGB && format != PixelFormat32bppRGB &&
      format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB)
    return InvalidParameter;
  // A stride may be negative, so its size is compared: 10 pixels of 24 bits need at least 30
  // bytes. Widening to 64 bits comes first, as abs of the lowest INT would overflow. Without scan0
  // the stride is not checked.
  if (scan0 && std::abs(static_cast<int64_t>(stride)) < static_cast<int64_t>(width) * bytes)
    return InvalidParameter;
  cairo_surface_t* s = NewSurface(width, height);
  if (!s)
    return OutOfMemory;
  auto* b = new GpBitmap;
  b->frames.push_back({s, 96, 96});
  // The frame has to be selected before ReadExternal, which works on the bitmap's current state.
  b->Select(0);
  // The caller's memory is referenced, not taken over. ReadExternal runs again before pixels are
  // fetched or drawn, so the buffer has to outlive the bitmap.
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
  // Image files are held to 256 MiB, as metafiles are.
  // The one path converter: a name's bytes that are not UTF-8 come back as they were.
  const std::string path = win::NativePath(std::u16string_view(file));
  // Whatever makes the read fail is reported as FileNotFound. The converted path is also passed on
  // as the name, for formats known by their extension.
  if (!gdi::ReadFileBytes(path, size_t{256} << 20, &bytes))
    return FileNotFound;
  return ImageFromBytes(bytes, image, path);
}

namespace {
// The stream's bytes from its current position to its end, at most 256 MiB.
bool ReadWholeStream(IStream* stream, std::string* out) {
  char buffer[65536];
  for (;;) {
    ULONG got = 0;
    const HRESULT result = stream->Read(buffer, sizeof(buffer), &got);
    // S_FALSE is accepted because a stream may return it for a read that came up short at the end;
    // got still tells how many bytes arrived.
    if (result != S_OK && result != S_FALSE)
      return false;
    out->append(buffer, got);
    // Checked after the append, so the buffer can pass the limit by up to one chunk before the
    // read is given up.
    if (out->size() > (size_t{256} << 20))
      return false;
    // A short read marks the end. A stream whose length is an exact multiple of the chunk takes
    // one more round, which reads 0 bytes.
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
// Takes over the image: it is either handed on as a bitmap or, if it is a metafile, deleted here.
// On failure *bitmap is left untouched.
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
  // Checked before loading, so that no image is made that could not be handed back.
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
  // GetObjectW fills in the size and returns 0 if it fails, which is treated like a null handle.
  BITMAP bm{};
  if (!handle || !bitmap || !GetObjectW(handle, sizeof(bm), &bm) || bm.bmWidth <= 0 ||
      bm.bmHeight <= 0)
    return InvalidParameter;
  gdiplus::DecodedFrame f;
  f.width = bm.bmWidth;
  f.height = bm.bmHeight;
  // At most 2^28 pixels, such as 16384 x 16384, which already take 1 GiB at 4 bytes each.
  if (static_cast<int64_t>(f.width) * f.height > (int64_t{1} << 28))
    return OutOfMemory;
  f.argb.resize(static_cast<size_t>(f.width) * f.height);
  BITMAPINFO info{};
  // Asking for 32-bit top-down rows lets GetDIBits write straight into argb: rows of that depth
  // need no padding, and the first one is the top.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), f.width, -f.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  const int rows =
      GetDIBits(dc, handle, 0, static_cast<UINT>(f.height), f.argb.data(), &info, DIB_RGB_COLORS);
  // The DC is released before the result is looked at, so both outcomes pass through here.
  DeleteDC(dc);
  if (rows != f.height)
    return GenericError;
  // GetDIBits gives colours only; the alpha bytes of a 32-bit bitmap come from its rows.
  bool has_alpha = false;
  auto object = gdi::LookupAs<gdi::Bitmap>(handle, gdi::Kind::kBitmap);
  // Just the icon path asks for alpha. The stored rows are read directly, with the fourth byte of
  // a pixel as its alpha.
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
  // An alpha that is 0 throughout would make the picture invisible, so it is taken to mean that
  // the bitmap carries none.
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
  return FreeFlatObject(image);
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
  // The resolution is kept in two places, on the image, where GdipDrawImage reads it, and on the
  // active frame. Other frames keep their own.
  bitmap->frames[bitmap->active].dpi_x = bitmap->dpi_x = dpi_x;
  bitmap->frames[bitmap->active].dpi_y = bitmap->dpi_y = dpi_y;
  return Ok;
}

GpStatus GdipGetImageBounds(GpImage* image, GpRectF* bounds, GpUnit* unit) {
  if (!image || !bounds || !unit)
    return InvalidParameter;
  // A metafile's bounds may start away from (0, 0), unlike a bitmap's. GdipDrawImageRect relies on
  // getting both kinds from here.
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
  // One id is written however large count is, matching the single dimension reported by
  // GdipImageGetFrameDimensionsCount.
  if (!image || !ids || image->type != GpImage::Type::kBitmap || count < 1)
    return InvalidParameter;
  ids[0] = static_cast<GpBitmap*>(image)->dimension;
  return Ok;
}

GpStatus GdipImageGetFrameCount(GpImage* image, const GUID* dimension, UINT* count) {
  if (!image || !dimension || !count)
    return InvalidParameter;
  // A metafile counts as one frame whatever dimension is asked for, while a bitmap answers for its
  // own dimension alone.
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
  // Brings in changes the caller made to its own buffer since the last read. The flush then
  // completes pending drawing before the surface's memory is read directly.
  bitmap->ReadExternal();
  cairo_surface_t* s = bitmap->Surface();
  cairo_surface_flush(s);
  uint32_t v;
  std::memcpy(&v,
              cairo_image_surface_get_data(s) +
                  static_cast<size_t>(y) * cairo_image_surface_get_stride(s) +
                  4 * static_cast<size_t>(x),
              4);
  *color = Unpremultiply(v);
  return Ok;
}

namespace {
// Encodes the active frame as straight ARGB. Without a codec provider this fails with
// UnknownImageFormat, even for PNG, which can be loaded without one.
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
  // Going through GdipBitmapGetPixel gives the encoder unpremultiplied colours, at the price of a
  // ReadExternal call and a flush per pixel.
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
  // Encoding comes first, so an image that cannot be encoded leaves an existing file as it was.
  const GpStatus st = Encode(image, encoder, &bytes);
  if (st != Ok)
    return st;
  const std::string path = win::NativePath(std::u16string_view(file));
  return gdi::WriteFileBytes(path, bytes) ? Ok : Win32Error;
}

GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder, const void*) {
  if (!stream)
    return InvalidParameter;
  std::string bytes;
  const GpStatus st = Encode(image, encoder, &bytes);
  if (st != Ok)
    return st;
  ULONG written = 0;
  // S_OK alone is not enough: a stream that took fewer bytes than it was given is reported as an
  // error as well.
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
  // The source size divides the scale further down and so must be positive. The destination may be
  // negative, which mirrors the image through a negative scale factor; a zero size draws nothing
  // and is no error.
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
      // The recording is borrowed, so own stays false. Its content sits at the bounds' origin, and
      // ox and oy shift that corner to image pixel (0, 0).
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
      // A surface 200 wide for bounds of 50 has 4 surface units per image pixel. The tiny minimum
      // avoids a division by zero for empty bounds.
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
      // SRCCOPY carries no alpha, so transparent parts are laid on white first.
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      cairo_scale(cr, px_scale_x, px_scale_y);
      cairo_set_source_surface(cr, source, -sx - ox, -sy - oy);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(flat);
      BITMAPINFO info{};
      // The size is read back from the surface, as it may have been raised to 1. The height is
      // negative for top-down rows, and the sign is turned again for StretchDIBits.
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
      // The corners are rounded, not the size, so that images sharing an edge also meet after
      // rounding: 10.4 and 20.6 become 10 and 21, a width of 11.
      POINT pts[2] = {{static_cast<LONG>(std::lround(x0)), static_cast<LONG>(std::lround(y0))},
                      {static_cast<LONG>(std::lround(x1)), static_cast<LONG>(std::lround(y1))}};
      // StretchDIBits takes logical units, so the DC's own mapping has to be undone first.
      DPtoLP(g->hdc, pts, 2);
      const int ok =
          StretchDIBits(g->hdc, pts[0].x, pts[0].y, pts[1].x - pts[0].x, pts[1].y - pts[0].y, 0, 0,
                        info.bmiHeader.biWidth, -info.bmiHeader.biHeight,
                        cairo_image_surface_get_data(flat), &info, DIB_RGB_COLORS, SRCCOPY);
      cairo_surface_destroy(flat);
      if (own)
        cairo_surface_destroy(source);
      // StretchDIBits returns a count of scan lines, and 0 is its failure.
      return ok ? Ok : GenericError;
    }
  }
  const GpStatus st = Render(g, false, [&](cairo_t* cr) {
    // The clip confines the paint to the destination; without it the padded edges of a bitmap
    // would cover the whole surface.
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    // The steps apply to a point from last to first. With sx = 10, sw = 20, dx = 100 and dw = 40,
    // image pixel 15 becomes 5, then 10, then 110.
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, dw / sw, dh / sh);
    cairo_translate(cr, -sx, -sy);
    cairo_scale(cr, 1 / px_scale_x, 1 / px_scale_y);
    cairo_set_source_surface(cr, source, -ox * px_scale_x, -oy * px_scale_y);
    // Setting a source surface creates a new pattern, so filter and extend have to be set on the
    // one fetched afterwards.
    cairo_pattern_t* pattern = cairo_get_source(cr);
    const bool nearest = g->interpolation == InterpolationModeNearestNeighbor;
    cairo_pattern_set_filter(pattern, nearest ? CAIRO_FILTER_NEAREST
                                      : g->interpolation >= 6 || g->interpolation == 2
                                          ? CAIRO_FILTER_BEST
                                          : CAIRO_FILTER_BILINEAR);
    // Padding repeats a bitmap's edge pixels, so that an enlarged image does not fade out at its
    // border. Around a metafile there is nothing to repeat, and it stays transparent.
    cairo_pattern_set_extend(
        pattern, image->type == GpImage::Type::kBitmap ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    std::lock_guard<std::mutex> lock(gdi::FontMutex());  // recorded text replays here
    cairo_paint(cr);
  });
  // Just a rasterised metafile is owned here; it is released after Render because the lambda
  // paints from it.
  if (own)
    cairo_surface_destroy(source);
  return st;
}

GpStatus GdipDrawImageRect(GpGraphics* g, GpImage* image, REAL x, REAL y, REAL w, REAL h) {
  if (!image)
    return InvalidParameter;
  // The image is dereferenced here and so is checked above, while a null graphics is left to
  // GdipDrawImageRectRect. Empty bounds are refused there too, as the source size must be
  // positive.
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
  // An image 300 pixels wide at 300 dpi takes 300 * 96 / 300 = 96 pixels on a 96 dpi graphics.
  // Dividing by the unit scale of each axis turns that into page units.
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
  // The reference DC supplies resolution, technology and size during this call; its handle is not
  // kept.
  auto dc = gdi::LookupDc(reference);
  if (!dc || !metafile || type < EmfTypeEmfOnly || type > EmfTypeEmfPlusDual)
    return InvalidParameter;
  auto* mf = new GpMetafile;
  mf->dpi_x = dc->dpi_x;
  mf->dpi_y = dc->dpi_y;
  mf->emf_type = type;
  mf->display_reference = dc->technology == DT_RASDISPLAY;
  mf->ref_size = {dc->width, dc->height};
  // Null extents make the recording unbounded, so drawing outside the frame is recorded as well.
  mf->recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  if (frame) {
    // Factors from frame units to pixels. In the Gdi unit of .01 mm a width of 2540 at 96 dpi
    // gives 96; the default case relies on the remaining frame units having the same values as
    // their GpUnit counterparts.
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
    // A frame counts when both sides are positive, though its numbers are stored either way.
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
  // Fields not set below read as 0, among them the whole EmfHeader of a WMF.
  std::memset(h, 0, sizeof(*h));
  const GpRectF b = mf->Bounds();
  h->Type = mf->wmf ? MetafileTypeWmfPlaceable
                    : static_cast<MetafileType>(mf->recording ? mf->emf_type : EmfTypeEmfOnly);
  h->Size = static_cast<UINT>(mf->file_bytes.size());
  h->Version = mf->recording ? 0xDBC01002u : 0x10000u;
  h->EmfPlusFlags = mf->display_reference ? 1 : 0;
  h->DpiX = static_cast<REAL>(mf->dpi_x);
  h->DpiY = static_cast<REAL>(mf->dpi_y);
  // The box is widened to whole pixels: bounds from 0.5 to 10.5 give X = 0 and a width of 11.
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
    // The right and bottom edges of these bounds are inclusive, hence the - 1.
    e.rclBounds = {h->X, h->Y, h->X + h->Width - 1, h->Y + h->Height - 1};
    // Pixels back to .01 mm, the reverse of the conversion in GdipRecordMetafile: 96 pixels at 96
    // dpi give 2540.
    e.rclFrame = {static_cast<LONG>(std::lround(b.X * 2540.0 / mf->dpi_x)),
                  static_cast<LONG>(std::lround(b.Y * 2540.0 / mf->dpi_y)),
                  static_cast<LONG>(std::lround((b.X + b.Width) * 2540.0 / mf->dpi_x)),
                  static_cast<LONG>(std::lround((b.Y + b.Height) * 2540.0 / mf->dpi_y))};
    e.szlDevice = mf->ref_size;
    // A reference 1920 pixels wide at 96 dpi measures 1920 * 25.4 / 96 = 508 mm.
    e.szlMillimeters = {static_cast<LONG>(std::lround(mf->ref_size.cx * 25.4 / mf->dpi_x)),
                        static_cast<LONG>(std::lround(mf->ref_size.cy * 25.4 / mf->dpi_y))};
    // A recorded metafile has no bytes and keeps the header made up above. For a file, its own
    // header is copied over those values, bounded by the file's length.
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
