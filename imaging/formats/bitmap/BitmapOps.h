// Operations on in-memory bitmaps (glib::MemoryBitmap): conversion in place to a requested
// pixel format (with colour reduction where the target has a palette), reduction to a
// palette, red/blue exchange, rotation and mirroring. Savers use them to bring a page to the
// format they write; the PDF library uses ConvertTo and the release of MemoryBitmap.
#pragma once

#include <cstdint>

#include "imaging/base/Color.h"
#include "imaging/base/PixelFormat.h"
#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/spool/CoreBitmap.h"

namespace glib {

// Converts the bitmap in place to target (Gray_1, Indexed_4, Indexed_8, RGB_24, RGBA_32,
// RGB_48, RGBA_64; else UNSF). dword_aligned chooses the new rows' padding. swap exchanges the
// first and third colour sample (palette bytes 0 and 2 for indexed targets). The dpi pair and
// fill serve bitmaps that hold a picture instead of pixels. The bitmap is unchanged on failure.
ERetcode ConvertTo(MemoryBitmap& bitmap,
                   EFormat target,
                   bool dword_aligned,
                   float first_dpi,
                   float second_dpi,
                   Color64 fill,
                   bool swap);

// Reduces the bitmap to at most colors (<= 256) palette entries, one byte per pixel
// (Indexed_8, rows aligned by dword_aligned); returns the colour count or -1. With the bitmap's
// gray flag and 256 colours the result is the gray ramp. option: 1 dithers.
int32_t Quantize(MemoryBitmap& bitmap,
                 int32_t colors,
                 const char* caption,
                 bool swap,
                 bool dword_aligned,
                 int32_t option);

// Exchanges red and blue (the palette for indexed formats); false without pixels.
bool SwapRedBlue(MemoryBitmap& bitmap);

// Rotates by angle degrees (fill: four bytes, each widened to 16 bits), replacing pixels.
ERetcode RotateBitmap(MemoryBitmap& bitmap,
                      double angle,
                      uint32_t flags,
                      const uint8_t fill[4],
                      const char* caption);

// Mirrors pixels in place (rows padded to 4 bytes when dword_aligned, else packed).
ERetcode MirrorRaster(uint8_t* pixels,
                      int32_t width,
                      int32_t height,
                      EFormat format,
                      bool dword_aligned,
                      bool vertical,
                      bool horizontal,
                      ProgressCallback progress,
                      void* progress_user,
                      const char* caption);
ERetcode MirrorBitmap(const MemoryBitmap& bitmap,
                      bool vertical,
                      bool horizontal,
                      ProgressCallback progress,
                      void* progress_user,
                      const char* caption);

// Row converters of the conversions.
// 1-, 4- or 8-bit indices to 4-byte palette entries with bytes 0 and 2 exchanged (black and
// white without a palette).
void ExpandToRgba32Swapped(uint8_t* destination,
                           const uint8_t* source,
                           size_t count,
                           const uint32_t* palette,
                           uint32_t bits);
void ExpandToRgb24Swapped(uint8_t* destination,
                          const uint8_t* source,
                          size_t count,
                          const uint32_t* palette,
                          uint32_t bits);
void RGB24ToBGRA32(uint8_t* destination, const uint8_t* source, size_t count, uint8_t alpha);
void RGB48ToBGRA32(uint8_t* destination, const uint8_t* source, size_t count, uint8_t alpha);
void SwapCopy24(uint8_t* destination, const uint8_t* source, size_t count);
void Rgb48ToBgr24(uint8_t* destination, const uint8_t* source, size_t count);

}  // namespace glib
