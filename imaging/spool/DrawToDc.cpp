// Drawing an in-memory image onto a device context, and the row re-layout StretchDIBits needs.
#include <algorithm>
#include <cstring>

#include "imaging/base/system/Memory.h"
#include "imaging/spool/CoreBitmap.h"
#include "imaging/spool/GdiplusPicture.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

namespace glib {

GdiplusPicture::~GdiplusPicture() {
  if (image != nullptr) {
    GdipDisposeImage(image);
  }
}

namespace {

bool RelaidFormat(EFormat format) {
  switch (format) {
    case EFormat::kGray1:
    case EFormat::kIndexed1:
    case EFormat::kIndexed4:
    case EFormat::kIndexed8:
    case EFormat::kRgb24:
      return true;
    default:
      return false;
  }
}

bool DrawPicture(GdiplusPicture& picture,
                 const CoreBitmap& header,
                 HDC dc,
                 const RECT& destination,
                 const RECT& source,
                 uint32_t background) {
  GpRectF bounds{};
  GpUnit unit = UnitPixel;
  const GpStatus st = GdipGetImageBounds(picture.image, &bounds, &unit);
  if (st != Ok) {
    picture.status = st;
  }
  const double sx = header.width > 0 ? bounds.Width / header.width : 1.0;
  const double sy = header.height > 0 ? bounds.Height / header.height : 1.0;
  const auto src_x = static_cast<int32_t>(bounds.X + source.left * sx);
  const auto src_y = static_cast<int32_t>(bounds.Y + source.top * sy);
  const auto src_w = static_cast<int32_t>((source.right - source.left) * sx);
  const auto src_h = static_cast<int32_t>((source.bottom - source.top) * sy);
  GpGraphics* graphics = nullptr;
  if (GdipCreateFromHDC(dc, &graphics) != Ok) {
    return true;
  }
  // 0xAABBGGRR to 0xAARRGGBB.
  const ARGB clear =
      (background & 0xFF00FF00u) | ((background & 0xFF) << 16) | ((background >> 16) & 0xFF);
  GdipGraphicsClear(graphics, clear);
  GdipSetInterpolationMode(graphics, InterpolationModeHighQualityBicubic);
  GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
  GdipSetTextRenderingHint(graphics, TextRenderingHintAntiAlias);
  GdipDrawImageRectRect(
      graphics, picture.image, static_cast<REAL>(destination.left),
      static_cast<REAL>(destination.top), static_cast<REAL>(destination.right - destination.left),
      static_cast<REAL>(destination.bottom - destination.top), static_cast<REAL>(src_x),
      static_cast<REAL>(src_y), static_cast<REAL>(src_w), static_cast<REAL>(src_h), unit, nullptr,
      nullptr, nullptr);
  GdipDeleteGraphics(graphics);
  return true;
}

}  // namespace

bool MemoryBitmap::Draw(HDC dc,
                        const RECT& destination,
                        const RECT& source,
                        uint32_t background,
                        bool halftone,
                        uint32_t rop) {
  if (header.pixels == nullptr && picture == nullptr) {
    return false;
  }
  if (source.left < 0 || source.top < 0 || source.right > header.width ||
      source.bottom > header.height) {
    return false;
  }
  if (auto* gdiplus = dynamic_cast<GdiplusPicture*>(picture)) {
    return DrawPicture(*gdiplus, header, dc, destination, source, background);
  }
  if (header.pixels == nullptr) {
    return false;
  }
  if (!header.IsDwordAligned()) {
    SetRowAlignment(true);
  }
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } info;
  std::memset(&info, 0, sizeof(info));
  const int map_mode = GetMapMode(dc);
  const bool upward = map_mode == MM_LOMETRIC || map_mode == MM_HIMETRIC ||
                      map_mode == MM_LOENGLISH || map_mode == MM_HIENGLISH || map_mode == MM_TWIPS;
  const int32_t rows = source.bottom - source.top;
  const uint32_t bits = header.BitsPerPixel();
  info.h.biSize = sizeof(BITMAPINFOHEADER);
  info.h.biWidth = header.width;
  info.h.biHeight = upward ? rows : -rows;
  info.h.biPlanes = 1;
  info.h.biBitCount = static_cast<WORD>(bits);
  info.h.biCompression = BI_RGB;
  if (bits <= 8) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t entry = header.palette[i] & 0x00FFFFFFu;
      std::memcpy(&info.colors[i], &entry, 4);
    }
  }
  POINT origin{};
  GetBrushOrgEx(dc, &origin);
  const int previous = SetStretchBltMode(dc, halftone ? HALFTONE : COLORONCOLOR);
  SetBrushOrgEx(dc, origin.x, origin.y, nullptr);
  // A bottom-up DIB starts with its last row: the rows are given from the source's top, so
  // the bitmap seen from the bottom shows them upright in an upward map mode.
  const uint8_t* first = header.pixels + static_cast<size_t>(source.top) * header.GetRowBytes();
  StretchDIBits(dc, destination.left, destination.top, destination.right - destination.left,
                destination.bottom - destination.top, source.left, 0, source.right - source.left,
                rows, first, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, rop);
  SetStretchBltMode(dc, previous);
  return true;
}

bool MemoryBitmap::SetRowAlignment(bool aligned) {
  if (header.pixels == nullptr && picture == nullptr) {
    return false;
  }
  if (header.IsDwordAligned() == aligned) {
    return false;
  }
  if (!RelaidFormat(header.format)) {
    header.bytes_per_line = aligned ? -1 : 0;
    return true;
  }
  if (header.pixels == nullptr) {
    return false;
  }
  const uint64_t bits = uint64_t{header.BitsPerPixel()} * static_cast<uint64_t>(header.width);
  const uint64_t packed = (bits + 7) / 8;
  const uint64_t padded = ((bits + 31) / 8) & ~uint64_t{3};
  const uint64_t current = header.GetRowBytes();
  const uint64_t wanted = aligned ? padded : packed;
  const uint64_t total = wanted * static_cast<uint64_t>(header.height);
  if (total > UINT32_MAX) {
    return false;
  }
  auto* memory = static_cast<uint8_t*>(AllocPages(total));
  if (memory == nullptr) {
    return false;
  }
  const uint64_t copy = std::min(current, wanted);
  {
    ProgressCounter counter(static_cast<uint32_t>(header.width),
                            static_cast<uint32_t>(header.height), progress, progress_user,
                            "prepare...");
    for (int32_t y = 0; y < header.height; ++y) {
      if (!counter.Step(static_cast<uint32_t>(y))) {
        FreePages(memory);
        return false;
      }
      std::memcpy(memory + wanted * static_cast<uint64_t>(y),
                  header.pixels + current * static_cast<uint64_t>(y), copy);
    }
  }
  const int32_t width = header.width;
  const int32_t height = header.height;
  const EFormat format = header.format;
  Free();
  header.width = width;
  header.height = height;
  header.format = format;
  header.bytes_per_line = aligned ? -1 : 0;
  for (uint32_t& entry : header.palette) {
    entry |= 0xFF000000u;
  }
  header.pixels = memory;
  owns = 1;
  release = nullptr;
  return true;
}

}  // namespace glib
