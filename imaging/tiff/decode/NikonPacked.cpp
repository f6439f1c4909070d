// Nikon packed raw rows.
#include "imaging/tiff/decode/NikonPacked.h"

#include <cstring>

namespace glib::Libtiff {

bool NikonDataCompressed(int32_t model,
                         uint32_t compression,
                         const uint8_t* first_strip,
                         uint64_t size) {
  if (compression != 34713)
    return false;
  if (model != 0xD100)
    return true;
  // Only bytes that were really read are tested: with 40 bytes these are 15 and 31, and with fewer
  // than 16 none, which counts as packed.
  for (uint64_t i = 15; i < 256 && i < size; i += 16) {
    if (first_strip[i] != 0)
      return true;
  }
  return false;
}

uint64_t NikonPackedRowBytes(int width) {
  if (width <= 0)
    return 10;
  // For width 10 this is 15 + 1 + 10 = 26 bytes; for width 3 it is 6 + 0 + 10 = 16, as the odd
  // last pixel still takes a whole 3-byte pair.
  const uint64_t w = static_cast<uint64_t>(width);
  // Pairs take 3 bytes; every complete group of 10 pixels is followed by a filler byte.
  return (w + 1) / 2 * 3 + w / 10 + 10;
}

int UnpackNikonPacked(const uint8_t* data,
                      uint64_t size,
                      int width,
                      int rows,
                      int first_row,
                      uint32_t filters,
                      bool big_endian,
                      uint8_t* out,
                      uint64_t out_size) {
  if (width <= 0 || rows <= 0)
    return 0;
  const uint64_t row_bytes = NikonPackedRowBytes(width);
  const uint64_t out_row = static_cast<uint64_t>(width) * 8;
  int complete = 0;
  uint64_t at = 0;
  for (int r = 0; r < rows; ++r) {
    const uint64_t out_at = static_cast<uint64_t>(r) * out_row;
    if (out_at + out_row > out_size)
      break;
    uint8_t* pixels = out + out_at;
    std::memset(pixels, 0, out_row);
    // The row is counted from the top of the image, so the colour pattern runs on across strips.
    const int row = first_row + r;
    uint64_t pos = at;
    bool whole = true;
    for (int c = 0; c < width; c += 2) {
      // Only the pixel bytes are required, so the last row counts as complete even without its 10
      // trailing bytes.
      if (pos + 3 > size) {
        whole = false;
        break;
      }
      const uint8_t* b = data + pos;
      // Two 12-bit samples share three bytes, high bits first: 12 34 56 (hex) gives 0x123 and
      // 0x456.
      const uint16_t s[2] = {static_cast<uint16_t>(b[0] << 4 | b[1] >> 4),
                             static_cast<uint16_t>((b[1] & 0x0F) << 8 | b[2])};
      pos += 3;
      for (int k = 0; k < 2 && c + k < width; ++k) {
        const int col = c + k;
        // `filters` holds 2 bits per position in a pattern of 8 rows by 2 columns. Row 3, column 1
        // gives index 7, so bits 14 and 15 name the channel.
        const int channel = static_cast<int>(filters >> ((((row << 1) & 14) | (col & 1)) << 1) & 3);
        uint8_t* p = pixels + static_cast<uint64_t>(col) * 8 + static_cast<size_t>(channel) * 2;
        p[big_endian ? 0 : 1] = static_cast<uint8_t>(s[k] >> 8);
        p[big_endian ? 1 : 0] = static_cast<uint8_t>(s[k]);
      }
      // The second test keeps this in step with w / 10 in NikonPackedRowBytes: at width 9 the last
      // pair is incomplete and no filler follows.
      if ((c + 2) % 10 == 0 && c + 1 < width)
        ++pos;  // the filler byte after every 10 pixels
    }
    if (!whole)
      break;
    ++complete;
    // Rows start at fixed distances, so this also steps over the trailing bytes that `pos` never
    // reached.
    at += row_bytes;
  }
  return complete;
}

}  // namespace glib::Libtiff
