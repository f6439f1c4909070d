/*
 * Converts 8-bit YCbCr data units to blue-first 24-bit pixels through integer tables, so that a
 * pixel costs only lookups, additions and one shift. Init has to run before ConvertPiece or Pixel,
 * since the tables are all zero until then, and the key it stores also tells ConvertPiece the
 * shape of a unit. The two free functions work from the tag values alone: they set the key of a
 * temporary table object and ask SupportedKey, so the list of accepted subsamplings stands in one
 * place.
 */
#include "imaging/tiff/photometric/YCbCr.h"

#include <cmath>
#include <cstdio>

namespace glib::Libtiff {

void YCbCrTables::Init(float luma_red, float luma_green, float luma_blue, uint32_t h, uint32_t v) {
  luma[0] = luma_red;
  luma[1] = luma_green;
  luma[2] = luma_blue;
  key = static_cast<uint8_t>(((h << 4) | v) & 0xFF);
  for (int i = 0; i < 1024; ++i) {
    const int value = i - kClampBias;
    clamp[i] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
  }
  // Single precision throughout, as the factors are defined.
  const float d1 = 2.0f - 2.0f * luma_red;
  const float d2 = 2.0f - 2.0f * luma_blue;
  const float d3 = luma_green != 0.0f ? d1 * luma_red / luma_green : 0.0f;
  const float d4 = luma_green != 0.0f ? d2 * luma_blue / luma_green : 0.0f;
  const float d[4] = {d1, d2, d3, d4};
  for (int i = 0; i < 4; ++i) {
    // Factors are held in units of 1/65536: a red weight of 0.299 gives 1.402, stored as 91881.
    factors[i] = static_cast<int32_t>(std::lround(d[i] * 65536.0f));
  }
  for (int i = 0; i < 256; ++i) {
    const int64_t c = i - 128;
    // With that factor, Cr 255 adds (91881 x 127 + 32768) >> 16 = 178 to the luma.
    cr_to_red[i] = static_cast<int32_t>((factors[0] * c + 32768) >> 16);
    cb_to_blue[i] = static_cast<int32_t>((factors[1] * c + 32768) >> 16);
    // The green parts stay unshifted and only the Cb part carries the rounding half, because Pixel
    // adds the two before its single shift.
    cr_to_green[i] = static_cast<int32_t>(-factors[2] * c);
    cb_to_green[i] = static_cast<int32_t>(-factors[3] * c + 32768);
  }
}

bool YCbCrTables::SupportedKey() const {
  switch (key) {
    case 0x11:
    case 0x21:
    case 0x22:
    case 0x41:
    case 0x42:
    case 0x44:
      return true;
    default:
      return false;
  }
}

void YCbCrTables::Pixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr) const {
  const uint8_t* c = clamp + kClampBias;
  bgr[0] = c[y + cb_to_blue[cb]];
  bgr[1] = c[y + ((cb_to_green[cb] + cr_to_green[cr]) >> 16)];
  bgr[2] = c[y + cr_to_red[cr]];
}

bool YCbCrTables::ConvertPiece(const uint8_t* source,
                               size_t source_size,
                               uint32_t width,
                               uint32_t height,
                               uint8_t* out,
                               size_t stride) const {
  // Comes first because a key with a zero half would make the divisions below divide by zero.
  if (!SupportedKey()) {
    return false;
  }
  const uint32_t h = key >> 4;
  const uint32_t v = key & 0x0F;
  const size_t unit = size_t{h} * v + 2;
  const size_t units_across = (size_t{width} + h - 1) / h;
  const size_t unit_rows = (size_t{height} + v - 1) / v;
  // Dividing the size avoids a product that could overflow. A 5 x 3 piece at 2 x 2 needs 3 units
  // across and 2 down at 6 bytes each, so 36 bytes pass and 35 do not.
  if (units_across != 0 && unit_rows > source_size / unit / units_across) {
    return false;
  }
  const uint8_t* p = source;
  for (size_t ur = 0; ur < unit_rows; ++ur) {
    const uint32_t row0 = static_cast<uint32_t>(ur * v);
    for (size_t ux = 0; ux < units_across; ++ux, p += unit) {
      const uint32_t col0 = static_cast<uint32_t>(ux * h);
      const uint8_t cb = p[size_t{h} * v];
      const uint8_t cr = p[size_t{h} * v + 1];
      // Luma samples outside the piece are consumed with the unit but not written.
      for (uint32_t dy = 0; dy < v && row0 + dy < height; ++dy) {
        uint8_t* line = out + (row0 + dy) * stride;
        for (uint32_t dx = 0; dx < h && col0 + dx < width; ++dx) {
          Pixel(p[dy * h + dx], cb, cr, line + size_t{col0 + dx} * 3);
        }
      }
    }
  }
  return true;
}

bool SubsampledUnits(uint32_t h, uint32_t v) {
  // The bounds come before the packing, as the one-byte key would turn 18 x 1 into 0x21. A 1 x 1
  // unit is convertible but holds one pixel, so it does not count as subsampled.
  if (h > 4 || v > 4 || h * v == 1)
    return false;
  YCbCrTables probe;
  probe.key = static_cast<uint8_t>((h << 4) | v);
  return probe.SupportedKey();
}

ERetcode CheckYCbCrLayout(uint32_t bits_per_sample,
                          uint32_t planar,
                          uint32_t h,
                          uint32_t v,
                          char* message,
                          size_t message_size) {
  if (bits_per_sample != 8 || planar == 2) {
    // Only 8-bit contiguous data units are laid out as the row routines read them; other
    // layouts would be read past the decoded piece.
    if (message != nullptr && message_size != 0) {
      std::snprintf(message, message_size, "YCbCr: bitsPerSample=%u, planarConfig=%u",
                    bits_per_sample, planar);
    }
    return kUNSF;
  }
  YCbCrTables probe;
  probe.key = static_cast<uint8_t>(((h << 4) | v) & 0xFF);
  if (!probe.SupportedKey()) {
    if (message != nullptr && message_size != 0) {
      std::snprintf(message, message_size, "YCbCr: subsampling=%X", probe.key);
    }
    return kUNSF;
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
