// The AVX2 forms of the decoder's row kernels. This file is compiled with -mavx2 and its
// functions run only after the CPU check, so it includes no header with inline code that
// another file could share with it.
#include "imaging/jpeg/DecodeKernels.h"
#include "imaging/jpeg/JpegTables.h"

#include <cstddef>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace glib::Libjpeg {

#if defined(__AVX2__)

namespace {

// The chroma terms of one pixel, as the portable form computes them: 16-bit fixed point,
// with the factors above 2^15 split into multiples of 65536 and 16-bit rests (91881 =
// 65536 + 26345, 116130 = 131072 - 14942, -46802 = -65536 + 18734).
struct Terms {
  int16_t r, g, b;
};

inline Terms ChromaTerms(int cb, int cr) {
  const auto vb = static_cast<int16_t>(cb - 128);
  const auto vr = static_cast<int16_t>(cr - 128);
  return {static_cast<int16_t>(vr + ((int32_t{vr} * 26345 + 32768) >> 16)),
          static_cast<int16_t>(-vr + ((int32_t{vb} * -22553 + int32_t{vr} * 18734 + 32768) >> 16)),
          static_cast<int16_t>(2 * vb + ((int32_t{vb} * -14942 + 32768) >> 16))};
}

inline uint8_t Limit255(int v) {
  const auto s = static_cast<int16_t>(v);
  return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

// Byte shuffles that interleave three 16-byte planes into 48 bytes of pixels: entry
// [k][p] builds output block k from plane p (0x80 leaves a zero for the OR).
struct InterleaveMasks {
  uint8_t bytes[3][3][16];
};
constexpr InterleaveMasks MakeInterleave() {
  InterleaveMasks masks{};
  for (int k = 0; k < 3; ++k) {
    for (int p = 0; p < 3; ++p) {
      for (int i = 0; i < 16; ++i) {
        const int j = 16 * k + i;
        masks.bytes[k][p][i] = static_cast<uint8_t>(j % 3 == p ? j / 3 : 0x80);
      }
    }
  }
  return masks;
}
constexpr auto kInterleave = MakeInterleave();

inline __m128i Mask(int k, int p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kInterleave.bytes[k][p]));
}

// Output block k (16 bytes) of the pixels of three 16-byte planes.
template <int kBlock>
inline __m128i Interleaved(__m128i first, __m128i second, __m128i third) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(first, Mask(kBlock, 0)),
                                   _mm_shuffle_epi8(second, Mask(kBlock, 1))),
                      _mm_shuffle_epi8(third, Mask(kBlock, 2)));
}

// Eight level-shifted chroma samples (32-bit lanes) to their three terms, 32-bit lanes.
inline void TermsOf8(__m256i vb, __m256i vr, __m256i* rt, __m256i* gt, __m256i* bt) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  // Pairs of 16-bit values whose multiply-add is the product plus the rounding 32768
  // (2 x 16384, as 32768 has no 16-bit form).
  const __m256i two_high = _mm256_set1_epi32(2 << 16);
  const __m256i r_pair = _mm256_or_si256(_mm256_and_si256(vr, low16), two_high);
  const __m256i b_pair = _mm256_or_si256(_mm256_and_si256(vb, low16), two_high);
  const __m256i g_pair = _mm256_or_si256(_mm256_and_si256(vb, low16), _mm256_slli_epi32(vr, 16));
  const __m256i r_f = _mm256_set1_epi32((16384 << 16) | 26345);
  const __m256i b_f = _mm256_set1_epi32((16384 << 16) | (-14942 & 0xFFFF));
  const __m256i g_f = _mm256_set1_epi32((18734 << 16) | (-22553 & 0xFFFF));
  *rt = _mm256_add_epi32(vr, _mm256_srai_epi32(_mm256_madd_epi16(r_pair, r_f), 16));
  *bt = _mm256_add_epi32(_mm256_add_epi32(vb, vb),
                         _mm256_srai_epi32(_mm256_madd_epi16(b_pair, b_f), 16));
  *gt = _mm256_sub_epi32(
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(g_pair, g_f), _mm256_set1_epi32(32768)),
                        16),
      vr);
}

// Eight chroma samples from `at`, level-shifted, 32-bit lanes.
inline __m256i Chroma8(const uint8_t* at) {
  return _mm256_sub_epi32(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))),
      _mm256_set1_epi32(128));
}

// Each of eight 32-bit values (which fit 16 bits) twice, as sixteen 16-bit values in order.
inline __m256i Twice16(__m256i v) {
  return _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(v, 16));
}

// Sixteen 32-bit values (which fit 16 bits) in two vectors as sixteen 16-bit values in order.
inline __m256i Narrow16(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}

// Sixteen 16-bit values to sixteen bytes in order, limited to 0 .. 255.
inline __m128i Bytes16(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <int kRatio, bool kRgbOrder, bool kAlpha>
void Lines(const uint8_t* y,
           const uint8_t* cb,
           const uint8_t* cr,
           uint8_t* out,
           int32_t width,
           int16_t* terms,
           bool reuse) {
  int16_t* r_terms = terms;
  int16_t* g_terms = terms + width;
  int16_t* b_terms = terms + 2 * static_cast<size_t>(width);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    // The chroma terms of the sixteen pixels in 16-bit lanes: with a ratio of 2 each of eight
    // chroma samples serves two pixels and its terms are computed once for both. The sums
    // with luma then fit 16 bits as they did in 32. A line that repeats the previous one's
    // chroma reads them back.
    __m256i rt, gt, bt;
    if (reuse) {
      rt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r_terms + x));
      gt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g_terms + x));
      bt = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b_terms + x));
    } else if constexpr (kRatio == 2) {
      TermsOf8(Chroma8(cb + x / 2), Chroma8(cr + x / 2), &rt, &gt, &bt);
      rt = Twice16(rt);
      gt = Twice16(gt);
      bt = Twice16(bt);
    } else {
      __m256i r2[2], g2[2], b2[2];
      for (std::ptrdiff_t h = 0; h < 2; ++h)
        TermsOf8(Chroma8(cb + x + 8 * h), Chroma8(cr + x + 8 * h), &r2[h], &g2[h], &b2[h]);
      rt = Narrow16(r2[0], r2[1]);
      gt = Narrow16(g2[0], g2[1]);
      bt = Narrow16(b2[0], b2[1]);
    }
    if (!reuse) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(r_terms + x), rt);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(g_terms + x), gt);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(b_terms + x), bt);
    }
    const __m256i l =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    const __m128i rb = Bytes16(_mm256_add_epi16(l, rt));
    const __m128i gb = Bytes16(_mm256_add_epi16(l, gt));
    const __m128i bb = Bytes16(_mm256_add_epi16(l, bt));
    const __m128i c0 = kRgbOrder ? rb : bb;
    const __m128i c2 = kRgbOrder ? bb : rb;
    if constexpr (kAlpha) {
      const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
      const __m128i lo01 = _mm_unpacklo_epi8(c0, gb);
      const __m128i hi01 = _mm_unpackhi_epi8(c0, gb);
      const __m128i lo2a = _mm_unpacklo_epi8(c2, ones);
      const __m128i hi2a = _mm_unpackhi_epi8(c2, ones);
      auto* o = reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 4);
      _mm_storeu_si128(o, _mm_unpacklo_epi16(lo01, lo2a));
      _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo01, lo2a));
      _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi01, hi2a));
      _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi01, hi2a));
    } else {
      auto* o = reinterpret_cast<__m128i*>(out + static_cast<size_t>(x) * 3);
      _mm_storeu_si128(o, Interleaved<0>(c0, gb, c2));
      _mm_storeu_si128(o + 1, Interleaved<1>(c0, gb, c2));
      _mm_storeu_si128(o + 2, Interleaved<2>(c0, gb, c2));
    }
  }
  for (; x < width; ++x) {
    Terms t;
    if (reuse) {
      t = {r_terms[x], g_terms[x], b_terms[x]};
    } else {
      t = ChromaTerms(cb[x / kRatio], cr[x / kRatio]);
      r_terms[x] = t.r;
      g_terms[x] = t.g;
      b_terms[x] = t.b;
    }
    const int l = y[x];
    const uint8_t rv = Limit255(l + t.r);
    const uint8_t gv = Limit255(l + t.g);
    const uint8_t bv = Limit255(l + t.b);
    uint8_t* o = out + static_cast<size_t>(x) * (kAlpha ? 4 : 3);
    o[0] = kRgbOrder ? rv : bv;
    o[1] = gv;
    o[2] = kRgbOrder ? bv : rv;
    if constexpr (kAlpha)
      o[3] = 255;
  }
}

template <int kRatio>
void LinesFor(const uint8_t* y,
              const uint8_t* cb,
              const uint8_t* cr,
              uint8_t* out,
              int32_t width,
              bool rgb_order,
              bool alpha,
              int16_t* terms,
              bool reuse) {
  if (alpha)
    rgb_order ? Lines<kRatio, true, true>(y, cb, cr, out, width, terms, reuse)
              : Lines<kRatio, false, true>(y, cb, cr, out, width, terms, reuse);
  else
    rgb_order ? Lines<kRatio, true, false>(y, cb, cr, out, width, terms, reuse)
              : Lines<kRatio, false, false>(y, cb, cr, out, width, terms, reuse);
}

}  // namespace

bool NonZeroZigZagAvx2(const int16_t* stored, uint64_t* mask) {
  // Two 32-bit byte masks (two bits per value) of the zero values, squeezed to one bit per
  // value in natural order, then mapped to zig-zag order.
  uint64_t natural = 0;
  for (std::ptrdiff_t half = 0; half < 2; ++half) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stored + 32 * half));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(stored + 32 * half + 16));
    const __m256i zero = _mm256_setzero_si256();
    // packs keeps lane order per 128 bits: a0-7 b0-7 | a8-15 b8-15; the permute restores it.
    const __m256i bytes = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero)), 0xD8);
    const auto zeros = static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
    natural |= uint64_t{~zeros} << (32 * half);
  }
  *mask = ZigZagMaskOf(natural);
  return true;
}

bool TakeStoredBlockAvx2(int16_t* stored,
                         const int32_t* table,
                         int32_t* coefficients,
                         StoredBlockShape* shape) {
  __m256i magnitude = _mm256_setzero_si256();
  uint32_t any_rows = 1;
  uint32_t ac_rows = 0;
  for (std::ptrdiff_t pair = 0; pair < 4; ++pair) {
    auto* at = reinterpret_cast<__m256i*>(stored + 16 * pair);
    const __m256i two_rows = _mm256_loadu_si256(at);
    _mm256_storeu_si256(at, _mm256_setzero_si256());
    // Two bits per value, set where the value is not zero.
    const auto nonzero = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi16(two_rows, _mm256_setzero_si256())));
    for (std::ptrdiff_t half = 0; half < 2; ++half) {
      const std::ptrdiff_t r = 2 * pair + half;
      const __m256i wide = _mm256_cvtepi16_epi32(half == 0 ? _mm256_castsi256_si128(two_rows)
                                                           : _mm256_extracti128_si256(two_rows, 1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 8 * r), wide);
      const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8 * r));
      magnitude = _mm256_or_si256(magnitude, _mm256_mullo_epi32(_mm256_abs_epi32(wide), q));
      const uint32_t row_bits = (nonzero >> (16 * half)) & 0xFFFF;
      any_rows |= static_cast<uint32_t>(row_bits != 0) << r;
      ac_rows |= static_cast<uint32_t>((row_bits & 0xFFFC) != 0) << r;
    }
  }
  const __m128i folded =
      _mm_or_si128(_mm256_castsi256_si128(magnitude), _mm256_extracti128_si256(magnitude, 1));
  const __m128i two = _mm_or_si128(folded, _mm_unpackhi_epi64(folded, folded));
  const __m128i one = _mm_or_si128(two, _mm_srli_epi64(two, 32));
  shape->magnitude = static_cast<uint32_t>(_mm_cvtsi128_si32(one));
  shape->any_rows = any_rows;
  shape->ac_rows = ac_rows;
  return true;
}

bool Ycc8LinesAvx2(const uint8_t* y,
                   const uint8_t* cb,
                   const uint8_t* cr,
                   uint8_t* out,
                   int32_t width,
                   int chroma_ratio,
                   bool rgb_order,
                   bool alpha,
                   int16_t* terms,
                   bool reuse) {
  if (chroma_ratio == 1)
    LinesFor<1>(y, cb, cr, out, width, rgb_order, alpha, terms, reuse);
  else if (chroma_ratio == 2)
    LinesFor<2>(y, cb, cr, out, width, rgb_order, alpha, terms, reuse);
  else
    return false;
  return true;
}

#else

bool NonZeroZigZagAvx2(const int16_t*, uint64_t*) {
  return false;
}

bool TakeStoredBlockAvx2(int16_t*, const int32_t*, int32_t*, StoredBlockShape*) {
  return false;
}

bool Ycc8LinesAvx2(const uint8_t*,
                   const uint8_t*,
                   const uint8_t*,
                   uint8_t*,
                   int32_t,
                   int,
                   bool,
                   bool,
                   int16_t*,
                   bool) {
  return false;
}

#endif

}  // namespace glib::Libjpeg
