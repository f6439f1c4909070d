// Row helpers: straight loops over bytes that the compiler unrolls and vectorises.
#include "imaging/base/RowConvert.h"

#include <cstring>

namespace glib {
namespace {

inline void Store32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// The index of pixel i of a packed row at 1, 2, 4, 8, 16 or 160 bits.
template <uint32_t kBits>
inline uint32_t PackedIndex(const uint8_t* source, size_t i) {
  if constexpr (kBits == 1) {
    return (source[i >> 3] >> (7 - (i & 7))) & 1;
  } else if constexpr (kBits == 2) {
    return (source[i >> 2] >> (6 - 2 * (i & 3))) & 3;
  } else if constexpr (kBits == 4) {
    return (source[i >> 1] >> ((i & 1) ? 0 : 4)) & 15;
  } else if constexpr (kBits == 8) {
    return source[i];
  } else if constexpr (kBits == 16) {
    return source[2 * i];
  } else {
    return source[i + 1];
  }
}

template <uint32_t kBits, bool k32>
void ExpandWith(uint8_t* destination,
                const uint8_t* source,
                size_t count,
                const uint32_t* palette) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t entry = palette[PackedIndex<kBits>(source, i)];
    if constexpr (k32) {
      Store32(destination + 4 * i, entry);
    } else {
      destination[3 * i] = static_cast<uint8_t>(entry);
      destination[3 * i + 1] = static_cast<uint8_t>(entry >> 8);
      destination[3 * i + 2] = static_cast<uint8_t>(entry >> 16);
    }
  }
}

template <bool k32>
void Expand(uint8_t* destination,
            const uint8_t* source,
            size_t count,
            const uint32_t* palette,
            uint32_t bits) {
  // Without a palette 1-bit rows are black and white; deeper rows need one and are left
  // alone without it rather than read through a null table.
  static constexpr uint32_t kBlackWhite[2] = {0xFF000000u, 0xFFFFFFFFu};
  if (palette == nullptr) {
    if (bits != 1) {
      return;
    }
    palette = kBlackWhite;
  }
  switch (bits) {
    case 1:
      ExpandWith<1, k32>(destination, source, count, palette);
      break;
    case 2:
      ExpandWith<2, k32>(destination, source, count, palette);
      break;
    case 4:
      ExpandWith<4, k32>(destination, source, count, palette);
      break;
    case 8:
      ExpandWith<8, k32>(destination, source, count, palette);
      break;
    case 16:
      ExpandWith<16, k32>(destination, source, count, palette);
      break;
    case 160:
      ExpandWith<160, k32>(destination, source, count, palette);
      break;
    default:
      break;
  }
}

}  // namespace

uint32_t RowPadding(uint32_t width, uint32_t bits_per_pixel, bool aligned) {
  if (!aligned) {
    return 0;
  }
  const uint32_t bits = width * bits_per_pixel;
  return ((bits + 31) / 32) * 4 - (bits + 7) / 8;
}

uint32_t BitLength(uint32_t value) {
  return value == 0 ? 1 : 32 - static_cast<uint32_t>(__builtin_clz(value));
}

void GrayscaleRgb32(uint8_t* row, size_t count) {
  for (size_t i = 0; i < count; ++i, row += 4) {
    const auto g = static_cast<uint8_t>((29 * row[0] + 150 * row[1] + 77 * row[2]) >> 8);
    row[0] = row[1] = row[2] = g;
  }
}

void GrayscaleRgb24(uint8_t* row, size_t count) {
  for (size_t i = 0; i < count; ++i, row += 3) {
    const auto g = static_cast<uint8_t>((29 * row[0] + 150 * row[1] + 77 * row[2]) >> 8);
    row[0] = row[1] = row[2] = g;
  }
}

void MakeGrayPalette(uint32_t* palette, uint32_t count, bool ascending) {
  if (count < 2) {
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t step = ascending ? i : count - 1 - i;
    const uint32_t v = step * 255 / (count - 1);
    palette[i] = v | (v << 8) | (v << 16) | 0xFF000000u;
  }
}

uint32_t NearestPaletteIndex(const uint8_t* color, const uint32_t* palette, uint32_t count) {
  if (count < 2) {
    return 0;
  }
  uint32_t best = 0;
  uint32_t best_distance = UINT32_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    const int d0 = static_cast<int>(palette[i] & 0xFF) - color[0];
    const int d1 = static_cast<int>((palette[i] >> 8) & 0xFF) - color[1];
    const int d2 = static_cast<int>((palette[i] >> 16) & 0xFF) - color[2];
    const auto distance = static_cast<uint32_t>(d0 * d0 + d1 * d1 + d2 * d2);
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
      if (distance == 0) {
        break;
      }
    }
  }
  return best;
}

void SwapRedBlue32(uint8_t* row, size_t count) {
  for (size_t i = 0; i < count; ++i, row += 4) {
    const uint8_t t = row[0];
    row[0] = row[2];
    row[2] = t;
  }
}

void SwapRedBlue24(uint8_t* row, size_t count) {
  for (size_t i = 0; i < count; ++i, row += 3) {
    const uint8_t t = row[0];
    row[0] = row[2];
    row[2] = t;
  }
}

void SwapRedBlue48(uint8_t* row, size_t count) {
  for (size_t i = 0; i < count; ++i, row += 6) {
    uint8_t t[2];
    std::memcpy(t, row, 2);
    std::memcpy(row, row + 4, 2);
    std::memcpy(row + 4, t, 2);
  }
}

void SwapRedBlue64(uint8_t* row, size_t count) {
  for (size_t i = 0; i < count; ++i, row += 8) {
    uint8_t t[2];
    std::memcpy(t, row, 2);
    std::memcpy(row, row + 4, 2);
    std::memcpy(row + 4, t, 2);
  }
}

void SwapRedBlue32Copy(uint8_t* __restrict destination,
                       const uint8_t* __restrict source,
                       size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[4 * i] = source[4 * i + 2];
    destination[4 * i + 1] = source[4 * i + 1];
    destination[4 * i + 2] = source[4 * i];
    destination[4 * i + 3] = source[4 * i + 3];
  }
}

void Rgb32ToRgb24(uint8_t* __restrict destination, const uint8_t* __restrict source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[3 * i] = source[4 * i];
    destination[3 * i + 1] = source[4 * i + 1];
    destination[3 * i + 2] = source[4 * i + 2];
  }
}

void Rgb32ToBgr24(uint8_t* __restrict destination, const uint8_t* __restrict source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[3 * i] = source[4 * i + 2];
    destination[3 * i + 1] = source[4 * i + 1];
    destination[3 * i + 2] = source[4 * i];
  }
}

void Rgb24ToRgb32(uint8_t* __restrict destination,
                  const uint8_t* __restrict source,
                  size_t count,
                  uint8_t alpha) {
  for (size_t i = 0; i < count; ++i) {
    destination[4 * i] = source[3 * i];
    destination[4 * i + 1] = source[3 * i + 1];
    destination[4 * i + 2] = source[3 * i + 2];
    destination[4 * i + 3] = alpha;
  }
}

void CopySetAlpha32(uint8_t* __restrict destination,
                    const uint8_t* __restrict source,
                    size_t count,
                    uint8_t alpha) {
  for (size_t i = 0; i < count; ++i) {
    destination[4 * i] = source[4 * i];
    destination[4 * i + 1] = source[4 * i + 1];
    destination[4 * i + 2] = source[4 * i + 2];
    destination[4 * i + 3] = alpha;
  }
}

void Rgb48ToRgb24(uint8_t* __restrict destination, const uint8_t* __restrict source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[3 * i] = source[6 * i + 1];
    destination[3 * i + 1] = source[6 * i + 3];
    destination[3 * i + 2] = source[6 * i + 5];
  }
}

void Rgb64ToRgb24(uint8_t* __restrict destination, const uint8_t* __restrict source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[3 * i] = source[8 * i + 1];
    destination[3 * i + 1] = source[8 * i + 3];
    destination[3 * i + 2] = source[8 * i + 5];
  }
}

void Rgb64ToBgr24(uint8_t* __restrict destination, const uint8_t* __restrict source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[3 * i] = source[8 * i + 5];
    destination[3 * i + 1] = source[8 * i + 3];
    destination[3 * i + 2] = source[8 * i + 1];
  }
}

void Rgb48ToRgb32(uint8_t* __restrict destination,
                  const uint8_t* __restrict source,
                  size_t count,
                  uint8_t alpha) {
  for (size_t i = 0; i < count; ++i) {
    destination[4 * i] = source[6 * i + 1];
    destination[4 * i + 1] = source[6 * i + 3];
    destination[4 * i + 2] = source[6 * i + 5];
    destination[4 * i + 3] = alpha;
  }
}

void Rgb64ToRgb32(uint8_t* __restrict destination,
                  const uint8_t* __restrict source,
                  size_t count,
                  uint8_t alpha) {
  for (size_t i = 0; i < count; ++i) {
    destination[4 * i] = source[8 * i + 1];
    destination[4 * i + 1] = source[8 * i + 3];
    destination[4 * i + 2] = source[8 * i + 5];
    destination[4 * i + 3] = alpha;
  }
}

void Rgb64ToBgr32(uint8_t* __restrict destination,
                  const uint8_t* __restrict source,
                  size_t count,
                  uint8_t alpha) {
  for (size_t i = 0; i < count; ++i) {
    destination[4 * i] = source[8 * i + 5];
    destination[4 * i + 1] = source[8 * i + 3];
    destination[4 * i + 2] = source[8 * i + 1];
    destination[4 * i + 3] = alpha;
  }
}

void ExpandToRgb32(uint8_t* destination,
                   const uint8_t* source,
                   size_t count,
                   const uint32_t* palette,
                   uint32_t bits) {
  Expand<true>(destination, source, count, palette, bits);
}

void ExpandToRgb24(uint8_t* destination,
                   const uint8_t* source,
                   size_t count,
                   const uint32_t* palette,
                   uint32_t bits) {
  Expand<false>(destination, source, count, palette, bits);
}

void FillDwords(void* destination, uint32_t value, size_t count) {
  auto* p = static_cast<uint8_t*>(destination);
  for (size_t i = 0; i < count; ++i) {
    Store32(p + 4 * i, value);
  }
}

void SetAlpha32(uint8_t* pixels, size_t count, uint8_t alpha) {
  for (size_t i = 0; i < count; ++i) {
    pixels[4 * i + 3] = alpha;
  }
}

void RGBA64ToRGBA32(uint8_t* destination, const uint8_t* source, size_t count) {
  for (size_t i = 0; i < count * 4; ++i) {
    destination[i] = source[2 * i + 1];
  }
}

}  // namespace glib
