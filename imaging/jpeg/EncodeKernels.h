// The per-block and per-row kernels of the 8-bit lossy encoder, in a scalar form and an AVX2
// form with exactly the same integer results. The encoder takes the set SelectEncodeKernels
// gives once per picture, so the output does not depend on which set ran.
#pragma once

#include <cstdint>

#include "imaging/jpeg/Dct.h"

namespace glib::Libjpeg {

// Quantisation of one block: q = sign(v) * floor((|v| + half) / d), the division done as
// (a * multiplier) >> shift (exact for a < 2^31; see Quantise.h). Natural order.
struct QuantTable {
  uint32_t half[64];
  uint32_t multiplier[64];
  uint32_t shift[64];
};

// Fills table from 64 divisors (each 1 .. 2^24).
void MakeQuantTable(const int32_t* divisors, QuantTable* table);

// One row of 8-bit RGB pixels, `pixel_bytes` (3 or 4) apart, to level-shifted Y, Cb and Cr
// planes with the JFIF equations in 16-bit fixed point.
using RgbToYccRow =
    void (*)(const uint8_t* row, int width, int pixel_bytes, int32_t* y, int32_t* cb, int32_t* cr);
using ForwardDct = void (*)(const int32_t* samples, int step, int32_t* coefficients);
// Two blocks at once (rows of both `step` values apart), with ForwardDct's results for each.
using ForwardDctPair = void (*)(const int32_t* samples_a,
                                const int32_t* samples_b,
                                int step,
                                int32_t* coefficients_a,
                                int32_t* coefficients_b);
using QuantiseBlock = void (*)(const int32_t* coefficients,
                               const QuantTable& table,
                               int32_t* quantised);

// Bit i set where values[i] is not zero, for a block of 64.
using NonZeroMask = uint64_t (*)(const int32_t* values);

struct EncodeKernels {
  const char* name;
  RgbToYccRow rgb_to_ycc;
  ForwardDct fdct8;
  ForwardDctPair fdct8_pair;
  QuantiseBlock quantise;
  Downsampler h2v2;
  NonZeroMask nonzero;
};

const EncodeKernels& ScalarEncodeKernels();
// The AVX2 set, or null when this processor (or this build) has none.
const EncodeKernels* Avx2EncodeKernels();
// The AVX2 set where the processor has AVX2 and the imaging library's CPU level (with its
// registry override) allows SIMD at all; the scalar set otherwise.
const EncodeKernels& SelectEncodeKernels();

}  // namespace glib::Libjpeg
