// Row kernels of the 8-bit lossy decoder written with AVX2 intrinsics. Each gives exactly the
// integer results of its portable form in SampleConvert.cpp; the caller picks one through
// JpegUsesAvx2().
#pragma once

#include <cstdint>

namespace glib::Libjpeg {

// 8-bit YCbCr lines to pixels: blue, green, red in memory (red first with rgb_order), then
// an opaque alpha byte with alpha. Each chroma sample covers chroma_ratio (1 or 2) pixels.
// False when this build has no AVX2 form; the caller then runs the portable one.
bool Ycc8LinesAvx2(const uint8_t* y,
                   const uint8_t* cb,
                   const uint8_t* cr,
                   uint8_t* out,
                   int32_t width,
                   int chroma_ratio,
                   bool rgb_order,
                   bool alpha);

}  // namespace glib::Libjpeg
