// Whether the JPEG codec's AVX2 kernels run: the processor has AVX2 and the imaging library's
// CPU level (lowered by its registry override) allows SIMD at all. Decided once per process.
#pragma once

namespace glib::Libjpeg {

bool JpegUsesAvx2();
// Keeps the codec to its baseline kernels (true) or lets it use AVX2 again (false), so that
// tests can compare the two on the same pictures.
void SetJpegBaselineOnly(bool baseline_only);

// Marks the one function that is compiled a second time for AVX2 from the same body.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TSL_JPEG_HAVE_AVX2_CLONES 1
#define TSL_JPEG_AVX2 __attribute__((target("avx2")))
#define TSL_JPEG_INLINE_BODY __attribute__((always_inline)) inline
#else
#define TSL_JPEG_HAVE_AVX2_CLONES 0
#define TSL_JPEG_AVX2
#define TSL_JPEG_INLINE_BODY inline
#endif

}  // namespace glib::Libjpeg
