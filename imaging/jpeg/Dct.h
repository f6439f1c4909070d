// The arithmetic kernels of the JPEG codec: forward DCTs for 8- and 12-bit samples, inverse
// DCTs with the dequantisation folded in, and the downsamplers that reduce a subsampled
// component to 8 x 8 blocks. All blocks are 64 values in natural (row-major) order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glib::Libjpeg {

// 8 x 8 level-shifted samples, rows `step` values apart, into 64 coefficients that are
// 8 times the orthonormal DCT (a uniform block of value s gives DC 64 s).
void ForwardDCT8(const int32_t* samples, int step, int32_t* coefficients);
void ForwardDCT12(const int32_t* samples, int step, int32_t* coefficients);

// Scales a natural-order quantisation table in place for the inverse DCTs.
void PrepareIDCTTable(int32_t* table);

// Dequantises with a prepared table and inverse-transforms one block into 64 samples (row
// step 8), level-shifted and clamped to 0..255 or 0..4095. The coefficients are overwritten.
void InverseDCT8(const int32_t* table, int32_t* coefficients, uint16_t* output);
void InverseDCT12(const int32_t* table, int32_t* coefficients, uint16_t* output);

// The bound on dequantised magnitudes (|q c| with the raw table value q) below which the
// 8-bit inverse DCT's arithmetic fits 32 bits at every step and its results 16 bits.
// Coefficients of 8-bit pictures stay below 1024 + q / 2.
constexpr int32_t kFastIdctLimit = 2048;

// Which rows of a coefficient block hold non-zero values: bit r of `any` for row r, bit r of
// `ac` when one of its coefficients 1 to 7 is non-zero. Both must be exact.
struct IdctRows {
  uint32_t any = 0;
  uint32_t ac = 0;
};

// The arithmetic of InverseDCT8, with the same results, in 32 bits, written as byte rows
// `stride` apart. Every |q c| of the block must be below kFastIdctLimit.
// Runs the AVX2 build of the same code where JpegUsesAvx2 allows, else the baseline build.
void InverseDCT8Fast(const int32_t* table,
                     const int32_t* coefficients,
                     IdctRows rows,
                     uint8_t* output,
                     ptrdiff_t stride);

// One 8 x 8 block from the samples at `source` (rows `step` values apart), averaging 2 or 4
// columns, rows or 2 x 2 squares; the sums are shifted right (rounded towards minus infinity).
using Downsampler = void (*)(int32_t* block, const int32_t* source, int step);
void DownsampleH2(int32_t* block, const int32_t* source, int step);
void DownsampleH4(int32_t* block, const int32_t* source, int step);
void DownsampleV2(int32_t* block, const int32_t* source, int step);
void DownsampleV4(int32_t* block, const int32_t* source, int step);
void DownsampleH2V2(int32_t* block, const int32_t* source, int step);

// The downsampler for the key (horizontal ratio << 4) | vertical ratio, or null for none.
Downsampler DownsamplerForKey(int key);

}  // namespace glib::Libjpeg
