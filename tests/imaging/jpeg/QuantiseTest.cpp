#include "imaging/jpeg/Quantise.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace glib::Libjpeg {
namespace {

// Every quantiser the encoder can make (8 x 1 .. 8 x 32767) and a few more, against numerators
// where a quotient changes (multiples of d and their neighbours) and the top of the range.
TEST(QuantiseTest, ReciprocalGivesTheQuotientOfADivide) {
  for (uint32_t d = 1; d <= 8u * 32767u + 16; ++d) {
    const Reciprocal r = MakeReciprocal(d);
    const uint32_t top = (uint32_t{1} << 31) - 1;
    const uint32_t numerators[] = {0,
                                   1,
                                   d - 1,
                                   d,
                                   d + 1,
                                   3 * d - 1,
                                   3 * d,
                                   (d >> 1) + 2047 * d,
                                   top - top % d - 1,
                                   top - top % d,
                                   top};
    for (const uint32_t a : numerators) {
      if (a > top) {
        continue;
      }
      ASSERT_EQ(DivideBy(a, r), a / d) << a << " / " << d;
    }
  }
}

}  // namespace
}  // namespace glib::Libjpeg
