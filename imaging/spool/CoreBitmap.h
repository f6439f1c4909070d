// glib::CoreBitmap, the header of every image (size, row layout, pixel format, palette), and
// glib::MemoryBitmap, the image whose pixels lie in memory.
#pragma once

#include <cstdint>

#include "imaging/base/PixelFormat.h"
#include "imaging/base/Progress.h"
#include "platform/win/Types.h"

struct HDC__;

namespace glib {

// Plain record, copied as a whole.
struct CoreBitmap {
  // First row in memory; null in a spooled image, whose rows are in its spool file.
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // > 0: distance between rows in bytes; 0: packed rows; -1: rows padded to 4 bytes (any
  // other value below 1 counts as packed).
  int32_t bytes_per_line = 0;
  EFormat format = EFormat::kUnknown;
  // 0xAARRGGBB entries (blue in the low byte).
  uint32_t palette[256] = {};

  // Copies the five header words and the palette.
  void Assign(const CoreBitmap& other);
  // Bytes per row from bytes_per_line, width and format (64-bit; a negative width counts as 0).
  uint64_t GetRowBytes() const;
  uint64_t GetImageBytes() const;
  // True for -1, false for 0, else whether bytes_per_line equals the 4-byte-aligned length.
  bool IsDwordAligned() const;
  uint32_t BitsPerPixel() const { return glib::BitsPerPixel(format); }
};

// An image in memory: the header with its pixels, how they are released and the options of
// conversions of this image.
struct MemoryBitmap {
  // Owned helper objects released with the pixels (the rendered picture among them).
  class Extra {
   public:
    virtual ~Extra() = default;
  };
  using ReleaseFn = void (*)(MemoryBitmap* bitmap, void* user_data);

  MemoryBitmap() { Reset(); }
  MemoryBitmap(const MemoryBitmap&) = delete;
  MemoryBitmap& operator=(const MemoryBitmap&) = delete;
  ~MemoryBitmap() { Free(); }

  // The defaults: no pixels, 0 x 0, aligned rows, unknown format, 256 palette entries, owns
  // its pixels, dither on.
  void Reset();
  // Releases what the image owns (through the release callback, else as page memory) and
  // clears the pixel pointer, size and objects; bytes per line and palette stay.
  void Free();
  // True when the image has pixels (or a picture) and the gray or indexed format of 1 to 8
  // bits has fewer bits per pixel than the image: a save to it must reduce colours first.
  bool IsDeeperThan(EFormat format) const;

  // Stretches the source rectangle of the image into the destination rectangle of the device
  // context (left, top, right, bottom; right and bottom exclusive; the destination in logical
  // units). An image holding a GDI+ picture (GdiplusPicture) is drawn through GDI+ after the
  // device is cleared with background (red in the low byte, alpha in the top byte); an image
  // with pixels through StretchDIBits with HALFTONE or COLORONCOLOR and the raster operation,
  // bottom-up in the map modes whose y axis points up. False for an empty image or a source
  // rectangle outside the image.
  bool Draw(HDC__* dc,
            const RECT& destination,
            const RECT& source,
            uint32_t background,
            bool halftone,
            uint32_t rop);
  // Re-lays the rows of 1-bit, 8-bit gray or indexed and 24-bit images to 4-byte alignment
  // (aligned) or packed rows, with progress "prepare..."; other formats only change the
  // bytes-per-line mode. True when rows or mode changed; false when nothing was to be done,
  // the image is empty, memory was short or the progress callback cancelled (the image then
  // stays as it was).
  bool SetRowAlignment(bool aligned);

  CoreBitmap header;
  ReleaseFn release = nullptr;
  void* release_user = nullptr;
  Extra* extra = nullptr;
  Extra* picture = nullptr;
  int32_t tree_depth = 0;
  int32_t palette_entries = 256;
  ProgressCallback progress = nullptr;
  void* progress_user = nullptr;
  uint8_t owns = 1;
  uint8_t dither = 1;
  uint8_t gray = 0;
  uint8_t further = 0;
  uint8_t alpha_aware = 0;
};

}  // namespace glib
