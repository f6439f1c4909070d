#include "imaging/pixmap/CreateFromEMF.h"

#include <algorithm>
#include <memory>
#include <new>

#include "imaging/base/Progress.h"
#include "imaging/base/RowConvert.h"
#include "imaging/pixmap/GdiplusCodecs.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/spool/Pixdata.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

namespace glib {

GdiPlusInit::~GdiPlusInit() {
  if (started_ != 0) {
    GdiplusShutdown(token_);
  }
}

bool GdiPlusInit::Startup() {
  if (started_ != 0) {
    return true;
  }
  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  try {
    if (GdiplusStartup(&token, &input, nullptr) != Ok) {
      return false;
    }
  } catch (...) {
    return false;
  }
  token_ = token;
  started_ = 1;
  // GDI+ images load and save through the formats bound to the registry.
  InstallGdiplusCodecs();
  return true;
}

}  // namespace glib

namespace glib::Pixmap {

namespace {

// The largest side rendered; keeps width x 4 x rows addressable.
constexpr int64_t kMaxSide = 1 << 20;

struct GraphicsHolder {
  GpGraphics* graphics = nullptr;
  GpBitmap* bitmap = nullptr;
  ~GraphicsHolder() {
    if (graphics != nullptr) {
      GdipDeleteGraphics(graphics);
    }
    if (bitmap != nullptr) {
      GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
    }
  }
};

}  // namespace

CreateFromEMF::CreateFromEMF(GpMetafile* metafile_value,
                             int32_t width_value,
                             int32_t height_value,
                             float x_res,
                             float y_res,
                             Color48 background_value)
    : Transaction(kKindInPlace | kKindNewImage),
      metafile(metafile_value),
      width(width_value),
      height(height_value),
      background(background_value),
      x_resolution(x_res),
      y_resolution(y_res) {}

ERetcode CreateFromEMF::Run(Pixdata* image, Pixdata* previous) {
  (void)previous;
  if (image == nullptr || metafile == nullptr) {
    return kBADA;
  }
  if (output != nullptr) {
    Clone clone;
    clone.output = output;
    TSL_RETURN_IF_ERROR(clone.Run(image, nullptr));
  }
  int64_t w = width;
  int64_t h = height;
  if (w < 0 || h < 0) {
    MetafileHeader header{};
    const GpStatus st = GdipGetMetafileHeaderFromMetafile(metafile, &header);
    if (st != Ok) {
      status = st;
      return kIERR;
    }
    // The frame is in hundredths of a millimetre.
    const double xr = x_resolution == 0.0f ? 96.0 : x_resolution;
    const double yr = y_resolution == 0.0f ? 96.0 : y_resolution;
    const RECTL& f = header.EmfHeader.rclFrame;
    if (w < 0) {
      w = static_cast<int64_t>((static_cast<double>(f.right) - f.left) * xr / 2540.0);
    }
    if (h < 0) {
      h = static_cast<int64_t>((static_cast<double>(f.bottom) - f.top) * yr / 2540.0);
    }
  }
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    return kBADA;
  }
  const uint64_t row_bytes = static_cast<uint64_t>(w) * 4;
  TSL_RETURN_IF_ERROR(image->spool.Create(row_bytes * static_cast<uint64_t>(h)));
  VStream& out = image->spool.stream();
  if (!out.SetPos(0)) {
    return kWERR;
  }
  const int64_t band = h <= 1024 ? h : 1;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[row_bytes * band]);
  if (buffer == nullptr) {
    return kOMEM;
  }
  const uint32_t fill = (uint32_t{static_cast<uint8_t>(background.c[2] >> 8)} << 16) |
                        (uint32_t{static_cast<uint8_t>(background.c[1] >> 8)} << 8) |
                        static_cast<uint8_t>(background.c[0] >> 8);
  GraphicsHolder g;
  GpStatus st = GdipCreateBitmapFromScan0(static_cast<INT>(w), static_cast<INT>(band),
                                          static_cast<INT>(row_bytes), PixelFormat32bppARGB,
                                          buffer.get(), &g.bitmap);
  if (st == Ok) {
    st = GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(g.bitmap), &g.graphics);
  }
  GpRectF bounds{};
  GpUnit unit = UnitPixel;
  if (st == Ok) {
    GdipSetInterpolationMode(g.graphics, InterpolationModeHighQualityBicubic);
    GdipSetSmoothingMode(g.graphics, SmoothingModeAntiAlias);
    GdipSetTextRenderingHint(g.graphics, TextRenderingHintAntiAlias);
    st = GdipGetImageBounds(reinterpret_cast<GpImage*>(metafile), &bounds, &unit);
  }
  if (st != Ok) {
    status = st;
    return kIERR;
  }
  auto* picture = reinterpret_cast<GpImage*>(metafile);
  if (band == h) {
    FillDwords(buffer.get(), fill, static_cast<size_t>(w * h));
    st = GdipDrawImageRectRect(g.graphics, picture, 0, 0, static_cast<REAL>(w),
                               static_cast<REAL>(h), bounds.X, bounds.Y, bounds.Width,
                               bounds.Height, unit, nullptr, nullptr, nullptr);
    if (st != Ok) {
      status = st;
      return kIERR;
    }
    if (out.Write(buffer.get(), 1, row_bytes * h) != row_bytes * h) {
      return kWERR;
    }
  } else {
    ProgressCounter counter(static_cast<uint32_t>(w), static_cast<uint32_t>(h), progress,
                            progress_user, "create...");
    const double step = static_cast<double>(bounds.Height) / static_cast<double>(h);
    for (int64_t r = 0; r < h; ++r) {
      if (!counter.Step(static_cast<uint32_t>(r + 1))) {
        return kUSRA;
      }
      FillDwords(buffer.get(), fill, static_cast<size_t>(w));
      st = GdipDrawImageRectRect(g.graphics, picture, 0, 0, static_cast<REAL>(w), 1, bounds.X,
                                 static_cast<REAL>(bounds.Y + r * step), bounds.Width,
                                 static_cast<REAL>(step), unit, nullptr, nullptr, nullptr);
      if (st != Ok) {
        status = st;
        return kIERR;
      }
      if (out.Write(buffer.get(), 1, row_bytes) != row_bytes) {
        return kWERR;
      }
    }
  }
  if (out.Flush() != 0) {
    return kWERR;
  }
  image->pixels = nullptr;
  image->width = static_cast<int32_t>(w);
  image->height = static_cast<int32_t>(h);
  image->bytes_per_line = 0;
  image->format = EFormat::kRgba32;
  return kRCOK;
}

}  // namespace glib::Pixmap
