// Division by a quantiser as a multiply and a shift. Dividing every DCT coefficient by its
// quantiser with a hardware divide cost the encoder more than the transform itself; the
// reciprocal below gives exactly the same quotient, floor(a / d), for every a < 2^31:
// with l = ceil(log2 d) and m = ceil(2^(31 + l) / d), m * d lies in [2^(31+l), 2^(31+l) + 2^l),
// which makes floor(m * a / 2^(31 + l)) equal floor(a / d) for all such a, and m * a stays
// below 2^64.
#pragma once

#include <cstdint>

namespace glib::Libjpeg {

struct Reciprocal {
  uint64_t multiplier = 1;
  uint32_t shift = 0;
};

// d is 1 .. 2^31.
inline Reciprocal MakeReciprocal(uint32_t d) {
  uint32_t l = 0;
  while ((uint64_t{1} << l) < d) {
    ++l;
  }
  const uint32_t shift = 31 + l;
  return {((uint64_t{1} << shift) + d - 1) / d, shift};
}

// floor(a / d) for a < 2^31.
inline uint32_t DivideBy(uint32_t a, const Reciprocal& r) {
  return static_cast<uint32_t>((a * r.multiplier) >> r.shift);
}

}  // namespace glib::Libjpeg
