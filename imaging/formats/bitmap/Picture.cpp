// Drawing of pictures through GDI+: high-quality bicubic interpolation, anti-aliased lines
// and text, in bands of 1024 rows for tall pictures.
#include "imaging/formats/bitmap/Picture.h"

#include <algorithm>
#include <cstdint>

#include "imaging/base/RowConvert.h"
#include "imaging/base/system/Memory.h"

namespace glib {

Picture::~Picture() {
  if (image != nullptr)
    GdipDisposeImage(image);
}

namespace {

constexpr int32_t kBand = 1024;

// Draws source rows [sy, sy + sh) of the picture into rows rows of 32-bit pixels at out.
GpStatus DrawBand(Picture* picture,
                  uint8_t* out,
                  int32_t width,
                  int32_t rows,
                  const GpRectF& b,
                  GpUnit unit,
                  REAL sy,
                  REAL sh) {
  GpBitmap* bitmap = nullptr;
  GpGraphics* graphics = nullptr;
  GpStatus st =
      GdipCreateBitmapFromScan0(width, rows, width * 4, PixelFormat32bppARGB, out, &bitmap);
  if (st == Ok)
    st = GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(bitmap), &graphics);
  if (st == Ok) {
    GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);
    GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
    GdipSetTextRenderingHint(graphics, TextRenderingHintAntiAlias);
    st = GdipDrawImageRectRect(graphics, picture->image, 0, 0, static_cast<REAL>(width),
                               static_cast<REAL>(rows), b.X, sy, b.Width, sh, unit, nullptr,
                               nullptr, nullptr);
  }
  if (graphics != nullptr)
    GdipDeleteGraphics(graphics);
  if (bitmap != nullptr)
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  return st;
}

// Pixels for extent hundredths of a millimetre at dpi. The resolution comes from the caller's
// settings and the extent from the file, so the product is checked before it becomes an int.
GpStatus FrameToPixels(double dpi, double extent, int32_t* pixels) {
  const double value = dpi * extent / 2540.0;
  if (!(value >= 0))  // negative or NaN
    return InvalidParameter;
  if (value > INT32_MAX)
    return ValueOverflow;
  *pixels = static_cast<int32_t>(value);
  return Ok;
}

}  // namespace

uint8_t* RenderPicture(Picture* picture,
                       float first_dpi,
                       float second_dpi,
                       int32_t* width,
                       int32_t* height,
                       uint32_t background) {
  if (picture == nullptr || picture->image == nullptr)
    return nullptr;
  if (*width < 0 || *height < 0) {
    MetafileHeader header{};
    const GpStatus st =
        GdipGetMetafileHeaderFromMetafile(reinterpret_cast<GpMetafile*>(picture->image), &header);
    if (st != Ok) {
      picture->status = st;
      return nullptr;
    }
    const RECTL& frame = header.EmfHeader.rclFrame;  // hundredths of a millimetre
    const double x_dpi = second_dpi != 0 ? second_dpi : 96.0;
    const double y_dpi = first_dpi != 0 ? first_dpi : 96.0;
    GpStatus size_st = Ok;
    if (*width < 0)
      size_st = FrameToPixels(x_dpi, double(frame.right) - frame.left, width);
    if (*height < 0 && size_st == Ok)
      size_st = FrameToPixels(y_dpi, double(frame.bottom) - frame.top, height);
    if (size_st != Ok) {
      picture->status = size_st;
      return nullptr;
    }
  }
  const int32_t w = *width;
  const int32_t h = *height;
  const uint64_t size = uint64_t(w > 0 ? w : 0) * uint64_t(h > 0 ? h : 0) * 4;
  if (size == 0 || size > UINT32_MAX)
    return nullptr;
  auto* pixels = static_cast<uint8_t*>(AllocPages(size));
  if (pixels == nullptr)
    return nullptr;
  FillDwords(pixels, background & 0x00FFFFFFu, size / 4);
  GpRectF bounds{};
  GpUnit unit = UnitPixel;
  GpStatus st = GdipGetImageBounds(picture->image, &bounds, &unit);
  if (st == Ok && h <= kBand) {
    st = DrawBand(picture, pixels, w, h, bounds, unit, bounds.Y, bounds.Height);
  } else if (st == Ok) {
    const double step = static_cast<double>(bounds.Height) / h;
    for (int32_t y = 0; y < h && st == Ok; y += kBand) {
      const int32_t rows = std::min(kBand, h - y);
      st = DrawBand(picture, pixels + uint64_t(y) * uint64_t(w) * 4, w, rows, bounds, unit,
                    static_cast<REAL>(bounds.Y + y * step), static_cast<REAL>(rows * step));
    }
  }
  if (st != Ok) {
    picture->status = st;
    FreePages(pixels);
    return nullptr;
  }
  return pixels;
}

}  // namespace glib
