// Row kernels of the 8-bit lossy decoder written with AVX2 intrinsics. Each gives exactly the
// integer results of its portable form in SampleConvert.cpp; the caller picks one through
// JpegUsesAvx2().
#pragma once

#include <cstdint>

namespace glib::Libjpeg {

// 8-bit YCbCr lines to pixels: blue, green, red in memory (red first with rgb_order), then
// an opaque alpha byte with alpha. Each chroma sample covers chroma_ratio (1 or 2) pixels.
// `terms` (3 x width values) keeps each pixel's red, green and blue chroma terms, in the
// layout the portable form keeps them: with reuse set, the line's chroma is the previous
// call's and its terms are read back instead of computed. False when this build has no AVX2
// form; the caller then runs the portable one.
bool Ycc8LinesAvx2(const uint8_t* y,
                   const uint8_t* cb,
                   const uint8_t* cr,
                   uint8_t* out,
                   int32_t width,
                   int chroma_ratio,
                   bool rgb_order,
                   bool alpha,
                   int16_t* terms,
                   bool reuse);

// What the inverse DCT needs of a block stored as 16-bit coefficients: the OR of every
// |stored[i]| * table[i] (32-bit products, at least their maximum), bit r of any_rows for a
// row with a non-zero value (bit 0 always) and of ac_rows for one with a non-zero value past
// its first.
struct StoredBlockShape {
  uint32_t magnitude = 0;
  uint32_t any_rows = 0;
  uint32_t ac_rows = 0;
};

// Widens the 64 stored coefficients into `coefficients`, clears the stored block (so that the
// buffer holding it goes back zeroed) and gives its shape. TakeStoredBlockAvx2 returns false
// when this build has no AVX2 form.
StoredBlockShape TakeStoredBlock(int16_t* stored, const int32_t* table, int32_t* coefficients);
bool TakeStoredBlockAvx2(int16_t* stored,
                         const int32_t* table,
                         int32_t* coefficients,
                         StoredBlockShape* shape);

// Bit k set where the coefficient at zig-zag position k of a stored block is not zero.
// NonZeroZigZagAvx2 returns false when this build has no AVX2 form.
uint64_t NonZeroZigZag(const int16_t* stored);
bool NonZeroZigZagAvx2(const int16_t* stored, uint64_t* mask);

}  // namespace glib::Libjpeg
