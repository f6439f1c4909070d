// The checksum the dummy driver logs for each band and the tests recompute from a direct
// rendering: FNV-1a over the low 24 bits of each 32-bit pixel, in four interleaved lanes (a
// pixel's lane is its column modulo four) folded together at the end, so that checksumming
// an A4 band at 300 dpi does not cost as much as rendering it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tsl::testing {

inline uint32_t BandChecksum(const uint8_t* scan0, ptrdiff_t stride, int width, int rows) {
  constexpr uint32_t kBasis = 2166136261u, kPrime = 16777619u;
  uint32_t lane[4] = {kBasis, kBasis, kBasis, kBasis};
  for (int y = 0; y < rows; ++y) {
    const uint8_t* row = scan0 + y * stride;
    for (int x = 0; x < width; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, row + 4 * static_cast<size_t>(x), 4);
      lane[x & 3] = (lane[x & 3] ^ (pixel & 0xFFFFFF)) * kPrime;
    }
  }
  uint32_t hash = kBasis;
  for (uint32_t h : lane)
    hash = (hash ^ h) * kPrime;
  return hash;
}

}  // namespace tsl::testing
