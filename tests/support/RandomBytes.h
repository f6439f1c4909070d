// Reproducible pseudo-random bytes for tests that feed kernels arbitrary pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tsl::testing {

// n bytes from a Mersenne Twister seeded with `seed`: the same bytes on every run.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes)
    b = static_cast<uint8_t>(random());
  return bytes;
}

}  // namespace tsl::testing
