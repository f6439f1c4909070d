// The row kernels of the pixel-type converter, chosen by format pair. Internal to
// imaging/convert.
#pragma once

#include <cstdint>
#include <cstring>

#include "imaging/convert/PixelConverter.h"

namespace glib {

inline uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint32_t v) {
  const auto w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}
// The gray level (luma: 0.299 red + 0.587 green + 0.114 blue) of a colour's three samples in
// storage order: blue, green, red.
inline uint32_t Gray(uint32_t blue, uint32_t green, uint32_t red) {
  return (29 * blue + 150 * green + 77 * red) >> 8;
}

// Bits per sample as the converter counts them: 1, 2 and 4 stay for gray and palette formats,
// everything else is rounded up to 8, 16 or 32.
uint32_t EffectiveBits(EFormat f);

// The kernel that converts rows of `source` into rows of `dest`; `flags` tells that the swap or
// gray option is in use. A pair no kernel converts is copied when both have the same bits per
// pixel (`same_bpp`). With `alpha_fill` and a four-sample destination with alpha, the kernel is
// wrapped so that it fills the alpha, and *inner receives the wrapped kernel. Null for a pair
// the converter does not support.
PixelConverter::Kernel ChooseKernel(EFormat source,
                                    EFormat dest,
                                    bool flags,
                                    bool same_bpp,
                                    bool alpha_fill,
                                    PixelConverter::Kernel* inner);

// True for the kernel that copies 1-bit rows unchanged (its palette may need swapping).
bool CopiesBits1(PixelConverter::Kernel kernel);

}  // namespace glib
