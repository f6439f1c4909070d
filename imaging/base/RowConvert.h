// Allocation-free helpers on raw pixel rows: padding and bit length, gray conversions and
// palettes, the nearest palette entry, and converters between the common 8- and 16-bit RGB
// layouts and from packed palette or gray rows to 24- and 32-bit rows. Samples follow the
// storage order of the pixel formats (byte 0 is blue); the high byte of a 16-bit sample is
// byte 1 of the little-endian sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glib {

// Bytes an aligned row has beyond the packed one: ((w x bits + 31) / 32) x 4 - (w x bits + 7)
// / 8; 0 without the flag.
uint32_t RowPadding(uint32_t width, uint32_t bits_per_pixel, bool aligned);
// Position 1..32 of the highest set bit; 1 for 0.
uint32_t BitLength(uint32_t value);

// (byte 0 + byte 1 + byte 2) / 3.
inline uint8_t GrayOfRgb(const uint8_t* pixel) {
  return static_cast<uint8_t>((pixel[0] + pixel[1] + pixel[2]) / 3);
}
// In place: bytes 0, 1, 2 (blue, green, red) become their luma, (29 x byte 0 + 150 x byte 1 +
// 77 x byte 2) >> 8; the fourth byte of 4-byte pixels stays.
void GrayscaleRgb32(uint8_t* row, size_t count);
void GrayscaleRgb24(uint8_t* row, size_t count);
// count entries (byte 3 = 255) from black to white (ascending) or white to black; nothing for
// count 1 (or 0).
void MakeGrayPalette(uint32_t* palette, uint32_t count, bool ascending);

// The entry whose bytes 0, 1, 2 are nearest (squared distance) to the colour's three bytes;
// the first of equally near entries wins; 0 for a count below 2.
uint32_t NearestPaletteIndex(const uint8_t* color, const uint32_t* palette, uint32_t count);

// In place: bytes (or 16-bit samples) 0 and 2 of each pixel exchanged.
void SwapRedBlue32(uint8_t* row, size_t count);
void SwapRedBlue24(uint8_t* row, size_t count);
void SwapRedBlue48(uint8_t* row, size_t count);
void SwapRedBlue64(uint8_t* row, size_t count);

// Converters from source to destination (which must not overlap), count pixels each.
void SwapRedBlue32Copy(uint8_t* destination, const uint8_t* source, size_t count);  // 2,1,0,3
void Rgb32ToRgb24(uint8_t* destination, const uint8_t* source, size_t count);       // 0,1,2
void Rgb32ToBgr24(uint8_t* destination, const uint8_t* source, size_t count);       // 2,1,0
void Rgb24ToRgb32(uint8_t* destination, const uint8_t* source, size_t count, uint8_t alpha);
void CopySetAlpha32(uint8_t* destination, const uint8_t* source, size_t count, uint8_t alpha);
void Rgb48ToRgb24(uint8_t* destination, const uint8_t* source, size_t count);
void Rgb64ToRgb24(uint8_t* destination, const uint8_t* source, size_t count);
void Rgb64ToBgr24(uint8_t* destination, const uint8_t* source, size_t count);
void Rgb48ToRgb32(uint8_t* destination, const uint8_t* source, size_t count, uint8_t alpha);
void Rgb64ToRgb32(uint8_t* destination, const uint8_t* source, size_t count, uint8_t alpha);
void Rgb64ToBgr32(uint8_t* destination, const uint8_t* source, size_t count, uint8_t alpha);

// Expand a packed palette row to 4-byte palette entries (ExpandToRgb32) or their bytes 0, 1, 2
// (ExpandToRgb24). bits: 1 (first pixel in bit 7; without a palette black and white), 2, 4
// (high part first), 8, 16 (the first byte of each 2-byte pixel) or 160 (one byte per pixel
// from the row's second byte); any other value does nothing. From 2 bits on a palette is
// required.
void ExpandToRgb32(uint8_t* destination,
                   const uint8_t* source,
                   size_t count,
                   const uint32_t* palette,
                   uint32_t bits);
void ExpandToRgb24(uint8_t* destination,
                   const uint8_t* source,
                   size_t count,
                   const uint32_t* palette,
                   uint32_t bits);

// Byte 3 of count 4-byte pixels set to alpha.
void SetAlpha32(uint8_t* pixels, size_t count, uint8_t alpha);
// Four 16-bit samples per pixel to their four high bytes, in the same order.
void RGBA64ToRGBA32(uint8_t* destination, const uint8_t* source, size_t count);
// 3-byte pixels to 4-byte pixels in the same byte order, the fourth byte 0.
inline void RGB24ToRGB32(uint8_t* destination, const uint8_t* source, size_t count) {
  Rgb24ToRgb32(destination, source, count, 0);
}
// count 32-bit words set to value.
void FillDwords(void* destination, uint32_t value, size_t count);

}  // namespace glib
