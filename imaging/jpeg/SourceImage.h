// The image header that the JPEG saver reads its rows from.
#pragma once

#include <cstdint>

#include "imaging/base/PixelFormat.h"

namespace glib::Libjpeg {

// Bits that one pixel of the format takes in memory: samples of 9 to 16 bits (12-bit
// formats among them) are kept in 16-bit words.
inline uint32_t StoredBitsPerPixel(EFormat format) {
  const uint32_t bits = BitsPerSample(format);
  return SamplesPerPixel(format) * (bits > 8 && bits < 16 ? 16 : bits);
}

// The fields of an image the saver reads. They are glib::CoreBitmap's (imaging/spool), which
// the saver should take directly.
struct SourceImage {
  const uint8_t* pixels = nullptr;  // null when the rows come from a stream
  int32_t width = 0;
  int32_t height = 0;
  int64_t row_bytes = 0;  // above 0 explicit, 0 packed rows, -1 rows padded to 4 bytes
  EFormat format = EFormat::kUnknown;
  uint32_t palette[256] = {};  // 0xAARRGGBB

  // Bytes per row as the header describes it; 0 when the header is unusable.
  uint64_t RowBytes() const;
};

}  // namespace glib::Libjpeg
