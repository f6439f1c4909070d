// Pixel access on packed or aligned rows, alpha setting and blending over a solid colour.
#include <cstring>

#include "imaging/base/RowConvert.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/convert/PixelKernels.h"

namespace glib {

// ---- pixel access --------------------------------------------------------------------------

uint64_t GetPixel(const uint8_t* data,
                  uint32_t width,
                  uint32_t height,
                  uint32_t bits,
                  bool aligned,
                  int64_t x,
                  int64_t y) {
  if (data == nullptr || x < 0 || y < 0 || x >= int64_t{width} || y >= int64_t{height}) {
    return 0;
  }
  const uint8_t* row = data + static_cast<uint64_t>(y) * RowBytes64(width, bits, aligned);
  const auto ux = static_cast<uint64_t>(x);
  switch (bits) {
    case 1:
      return (row[ux >> 3] >> (7 - (ux & 7))) & 1;
    case 2:
      return (row[ux >> 2] >> (6 - 2 * (ux & 3))) & 3;
    case 4:
      return (row[ux >> 1] >> ((ux & 1) ? 0 : 4)) & 15;
    case 8:
    case 16:
    case 24:
    case 32:
    case 48:
    case 64: {
      uint64_t v = 0;
      const uint32_t n = bits / 8;
      const uint8_t* p = row + ux * n;
      for (uint32_t i = 0; i < n; ++i) {
        v |= uint64_t{p[i]} << (8 * i);
      }
      return v;
    }
    default:
      return 0;
  }
}

void SetPixel(uint8_t* data,
              uint32_t width,
              uint32_t height,
              uint32_t bits,
              bool aligned,
              int64_t x,
              int64_t y,
              uint64_t value) {
  if (data == nullptr || x < 0 || y < 0 || x >= int64_t{width} || y >= int64_t{height}) {
    return;
  }
  uint8_t* row = data + static_cast<uint64_t>(y) * RowBytes64(width, bits, aligned);
  const auto ux = static_cast<uint64_t>(x);
  switch (bits) {
    case 1:
    case 2:
    case 4: {
      const uint32_t per_byte = 8 / bits;
      const uint32_t mask = (1u << bits) - 1;
      const auto shift = static_cast<uint32_t>(bits * (per_byte - 1 - ux % per_byte));
      uint8_t& b = row[ux / per_byte];
      b = static_cast<uint8_t>((b & ~(mask << shift)) | ((value & mask) << shift));
      return;
    }
    case 8:
    case 16:
    case 24:
    case 32:
    case 48:
    case 64: {
      const uint32_t n = bits / 8;
      uint8_t* p = row + ux * n;
      for (uint32_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
      }
      return;
    }
    default:
      return;
  }
}

void GetPixelRgba(uint8_t result[4],
                  const uint8_t* data,
                  uint32_t width,
                  uint32_t height,
                  uint64_t row_bytes,
                  uint32_t bits,
                  const uint32_t* palette,
                  int64_t x,
                  int64_t y) {
  std::memset(result, 0, 4);
  if (data == nullptr || width == 0 || height == 0) {
    return;
  }
  x = x < 0 ? 0 : (x >= int64_t{width} ? width - 1 : x);
  y = y < 0 ? 0 : (y >= int64_t{height} ? height - 1 : y);
  if (row_bytes == 0) {
    row_bytes = RowBytes64(width, bits, false);
  }
  const uint8_t* row = data + static_cast<uint64_t>(y) * row_bytes;
  const auto ux = static_cast<uint64_t>(x);
  uint32_t index;
  switch (bits) {
    case 1:
      index = (row[ux >> 3] >> (7 - (ux & 7))) & 1;
      break;
    case 4:
      index = (row[ux >> 1] >> ((ux & 1) ? 0 : 4)) & 15;
      break;
    case 8:
      index = row[ux];
      break;
    case 24:
      std::memcpy(result, row + 3 * ux, 3);
      result[3] = 255;
      return;
    case 32:
      std::memcpy(result, row + 4 * ux, 4);
      return;
    case 48:
      for (size_t i = 0; i < 3; ++i) {
        result[i] = row[6 * ux + 2 * i + 1];
      }
      result[3] = 255;
      return;
    case 64:
      for (size_t i = 0; i < 4; ++i) {
        result[i] = row[8 * ux + 2 * i + 1];
      }
      return;
    default:
      return;
  }
  if (palette != nullptr) {
    std::memcpy(result, &palette[index], 4);
  }
}

void SetAlpha64(uint8_t* pixels, size_t count, uint16_t value) {
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(pixels + 8 * i + 6, &value, 2);
  }
}

void BlendOverColor32(uint8_t* row, size_t count, uint32_t color) {
  const int c[3] = {static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                    static_cast<int>((color >> 16) & 0xFF)};
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = row + 4 * i;
    const int a = p[3];
    if (a == 255) {
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      p[k] = static_cast<uint8_t>(c[k] + (p[k] - c[k]) * a / 255);
    }
  }
}

void BlendOverColor64(uint8_t* row, size_t count, uint32_t color01, uint32_t color2) {
  const int64_t c[3] = {color01 & 0xFFFF, color01 >> 16, color2 & 0xFFFF};
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = row + 8 * i;
    const int64_t a = Load16(p + 6);
    if (a == 65535) {
      continue;
    }
    for (size_t k = 0; k < 3; ++k) {
      const int64_t s = Load16(p + 2 * k);
      Store16(p + 2 * k, static_cast<uint32_t>(c[k] + (s - c[k]) * a / 65535));
    }
  }
}

}  // namespace glib
