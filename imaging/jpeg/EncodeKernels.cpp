// The scalar encoder kernels and the choice between them and the AVX2 set.
#include "imaging/jpeg/EncodeKernels.h"

#include "imaging/jpeg/Quantise.h"
#include "imaging/jpeg/SimdChoice.h"

namespace glib::Libjpeg {

namespace {

// The JFIF equations with the colour tables' constants: the tables are these products, so
// both give the same values.
void RgbToYccScalar(const uint8_t* row,
                    int width,
                    int pixel_bytes,
                    int32_t* y,
                    int32_t* cb,
                    int32_t* cr) {
  const uint8_t* s = row;
  // Only the first three bytes of each pixel are read, so a pixel_bytes of 4 skips the fourth.
  for (int x = 0; x < width; ++x, s += pixel_bytes) {
    const int32_t r = s[0], g = s[1], b = s[2];
    // The weights add up to 65536, so white gives 255 - 128 = 127 and black gives -128.
    y[x] = ((19595 * r + 38470 * g + 7471 * b + 32768) >> 16) - 128;
    // The bias is 128 * 65536 + 32767. One more would carry pure blue to 256, but 32768 * 255 +
    // 0x807FFF is 0xFFFFFF, which gives 127.
    cb[x] = ((-11059 * r - 21709 * g + 32768 * b + 0x807FFF) >> 16) - 128;
    cr[x] = ((32768 * r - 27439 * g - 5329 * b + 0x807FFF) >> 16) - 128;
  }
}

void QuantiseScalar(const int32_t* coefficients, const QuantTable& table, int32_t* quantised) {
  for (int k = 0; k < 64; ++k) {
    const int32_t v = coefficients[k];
    // Rounding works on the magnitude, so halves go away from zero for both signs: with divisor 4,
    // -6 becomes (6 + 2) / 4 = 2, then -2.
    const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v) + table.half[k];
    const auto m = static_cast<int32_t>((uint64_t{a} * table.multiplier[k]) >> table.shift[k]);
    quantised[k] = v < 0 ? -m : m;
  }
}

void ForwardDct8PairScalar(const int32_t* samples_a,
                           const int32_t* samples_b,
                           int step,
                           int32_t* coefficients_a,
                           int32_t* coefficients_b) {
  // The first result is written before samples_b is read, so those two buffers must not overlap.
  ForwardDCT8(samples_a, step, coefficients_a);
  ForwardDCT8(samples_b, step, coefficients_b);
}

uint64_t NonZeroScalar(const int32_t* values) {
  uint64_t mask = 0;
  // Bit i stands for values[i] in the array's own order. The operand is widened first because
  // shifts reach 63.
  for (int i = 0; i < 64; ++i)
    mask |= uint64_t{values[i] != 0} << i;
  return mask;
}

}  // namespace

void MakeQuantTable(const int32_t* divisors, QuantTable* table) {
  for (int k = 0; k < 64; ++k) {
    // Divisors below 1 count as 1, which keeps zero away from MakeReciprocal.
    const auto d = static_cast<uint32_t>(divisors[k] < 1 ? 1 : divisors[k]);
    const Reciprocal r = MakeReciprocal(d);
    table->half[k] = d >> 1;
    // Below 2^32 for every divisor up to 2^31 (m < 2^32 / (1 + 2^(1 - l)) for d > 2^(l - 1)).
    table->multiplier[k] = static_cast<uint32_t>(r.multiplier);
    table->shift[k] = r.shift;
  }
}

const EncodeKernels& ScalarEncodeKernels() {
  // Built once on first use; the entries are positional and must follow the member order of
  // EncodeKernels.
  static const EncodeKernels kernels{
      "scalar",       RgbToYccScalar, ForwardDCT8,  ForwardDct8PairScalar,
      QuantiseScalar, DownsampleH2V2, NonZeroScalar};
  return kernels;
}

const EncodeKernels& SelectEncodeKernels() {
  const EncodeKernels* avx2 = Avx2EncodeKernels();
  // The AVX2 set needs both a non-null table and JpegUsesAvx2().
  return avx2 != nullptr && JpegUsesAvx2() ? *avx2 : ScalarEncodeKernels();
}

}  // namespace glib::Libjpeg
