// The 32-bit inverse DCT of 8-bit pictures in AVX2 lanes. This file is compiled with -mavx2
// and its function runs only after the CPU check, so it includes no header with inline code
// that another file could share with it.
//
// Both passes give exactly the portable form's integers: the row pass runs the eight rows
// side by side (the block's products transposed, one row per lane), the column pass the
// eight columns side by side, with the same constants, roundings and arithmetic shifts.
#include "imaging/jpeg/Dct.h"

#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace glib::Libjpeg {

#if defined(__AVX2__)

namespace {

inline __m256i Add(__m256i a, __m256i b) {
  return _mm256_add_epi32(a, b);
}
inline __m256i Sub(__m256i a, __m256i b) {
  return _mm256_sub_epi32(a, b);
}
inline __m256i Mul(__m256i a, int k) {
  return _mm256_mullo_epi32(a, _mm256_set1_epi32(k));
}
// (a + bias) >> shift, arithmetic.
template <int kShift>
inline __m256i Round(__m256i a, int bias) {
  return _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(bias)), kShift);
}
// (a + b + 1) >> 1, the halving butterfly.
inline __m256i Half(__m256i a, __m256i b) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_set1_epi32(1)), 1);
}

// Rows r[0..7] become columns: r[i] lane j takes r[j] lane i.
inline void Transpose(__m256i r[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The row pass on p[k] = table[8 r + k] * c[8 r + k], row r in lane r; x[i] lane r is the
// row's output i. Rows whose bit in `ac` is clear take (p[0] + 512) >> 10 in every place.
inline void RowPass(const __m256i p[8], __m256i ac_lanes, __m256i x[8]) {
  const __m256i a = p[1];
  const __m256i u = p[7];
  const __m256i v = Round<8>(Add(Mul(p[2], 3784), Mul(p[6], 1567)), 128);
  const __m256i e = Round<8>(p[4], 128);
  const __m256i g = Round<8>(p[0], 128);
  const __m256i w = Half(e, g);
  const __m256i big_a = Half(v, w);
  const __m256i big_b = Round<8>(Add(u, a), 128);
  const __m256i big_c = _mm256_slli_epi32(p[3], 4);
  const __m256i big_d = Half(big_b, big_c);
  const __m256i big_e = _mm256_slli_epi32(p[5], 4);
  const __m256i a1 = Round<8>(Sub(a, u), 128);
  const __m256i big_f = Half(big_e, a1);
  const __m256i big_g = Round<12>(Add(Mul(big_d, 3406), Mul(big_f, 2276)), 2048);
  const __m256i l = Round<8>(Sub(Mul(p[2], 1567), Mul(p[6], 3784)), 128);
  const __m256i g1 = Half(g, Sub(_mm256_setzero_si256(), e));
  const __m256i big_h = Half(l, g1);
  const __m256i a2 = Half(a1, Sub(_mm256_setzero_si256(), big_e));
  const __m256i b1 = Half(big_b, Sub(_mm256_setzero_si256(), big_c));
  const __m256i big_i = Round<12>(Add(Mul(a2, 4017), Mul(b1, 799)), 2048);
  const __m256i g2 = Half(g1, Sub(_mm256_setzero_si256(), l));
  const __m256i b2 = Round<12>(Sub(Mul(b1, 4017), Mul(a2, 799)), 2048);
  const __m256i d = Half(w, Sub(_mm256_setzero_si256(), v));
  const __m256i f1 = Round<12>(Sub(Mul(big_f, 3406), Mul(big_d, 2276)), 2048);
  const __m256i dc = Round<10>(p[0], 512);
  x[0] = _mm256_blendv_epi8(dc, Add(big_a, big_g), ac_lanes);
  x[1] = _mm256_blendv_epi8(dc, Add(big_h, big_i), ac_lanes);
  x[2] = _mm256_blendv_epi8(dc, Add(g2, b2), ac_lanes);
  x[3] = _mm256_blendv_epi8(dc, Add(d, f1), ac_lanes);
  x[4] = _mm256_blendv_epi8(dc, Sub(d, f1), ac_lanes);
  x[5] = _mm256_blendv_epi8(dc, Sub(g2, b2), ac_lanes);
  x[6] = _mm256_blendv_epi8(dc, Sub(big_h, big_i), ac_lanes);
  x[7] = _mm256_blendv_epi8(dc, Sub(big_a, big_g), ac_lanes);
}

// The column pass on rows x[0..7] of the row pass's output, column j in lane j; out[r] is
// output row r before the level shift. A column without AC terms takes its one-value result.
inline void ColumnPass(const __m256i x[8], __m256i out[8]) {
  const __m256i g = Round<12>(Mul(Add(x[7], x[1]), 2896), 2048);
  const __m256i h = Half(x[3], g);
  const __m256i a = Round<12>(Mul(Sub(x[1], x[7]), 2896), 2048);
  const __m256i l = Half(x[5], a);
  const __m256i m = Round<12>(Add(Mul(h, 3406), Mul(l, 2276)), 2048);
  const __m256i oo = Round<12>(Add(Mul(x[2], 3784), Mul(x[6], 1567)), 2048);
  const __m256i s0 = Round<12>(Mul(x[0], 5793), 2048);
  const __m256i s4 = Round<12>(Mul(x[4], 5793), 2048);
  const __m256i t = Half(s0, s4);
  const __m256i u = Half(oo, t);
  const __m256i a1 = Half(a, Sub(_mm256_setzero_si256(), x[5]));
  const __m256i g1 = Half(g, Sub(_mm256_setzero_si256(), x[3]));
  const __m256i d = Round<12>(Sub(Mul(x[2], 1567), Mul(x[6], 3784)), 2048);
  const __m256i s1 = Half(s0, Sub(_mm256_setzero_si256(), s4));
  const __m256i v = Half(d, s1);
  const __m256i w = Round<12>(Add(Mul(a1, 4017), Mul(g1, 799)), 2048);
  const __m256i s2 = Half(s1, Sub(_mm256_setzero_si256(), d));
  const __m256i g2 = Round<12>(Sub(Mul(g1, 4017), Mul(a1, 799)), 2048);
  const __m256i t1 = Half(t, Sub(_mm256_setzero_si256(), oo));
  const __m256i l1 = Round<12>(Sub(Mul(l, 3406), Mul(h, 2276)), 2048);
  __m256i any = _mm256_or_si256(_mm256_or_si256(x[1], x[2]), _mm256_or_si256(x[3], x[4]));
  any = _mm256_or_si256(any, _mm256_or_si256(_mm256_or_si256(x[5], x[6]), x[7]));
  const __m256i flat_lanes = _mm256_cmpeq_epi32(any, _mm256_setzero_si256());
  const __m256i flat = Round<14>(Mul(x[0], 5793), 8192);
  out[0] = _mm256_blendv_epi8(Add(m, u), flat, flat_lanes);
  out[1] = _mm256_blendv_epi8(Add(v, w), flat, flat_lanes);
  out[2] = _mm256_blendv_epi8(Add(s2, g2), flat, flat_lanes);
  out[3] = _mm256_blendv_epi8(Add(t1, l1), flat, flat_lanes);
  out[4] = _mm256_blendv_epi8(Sub(t1, l1), flat, flat_lanes);
  out[5] = _mm256_blendv_epi8(Sub(s2, g2), flat, flat_lanes);
  out[6] = _mm256_blendv_epi8(Sub(v, w), flat, flat_lanes);
  out[7] = _mm256_blendv_epi8(Sub(u, m), flat, flat_lanes);
}

// ((v + 8) >> 4) + 128, limited to 0..255. Below the magnitude bound the values fit 16 bits,
// so the saturating packs change nothing before the byte limit.
inline __m256i Shifted(__m256i v) {
  return _mm256_add_epi32(Round<4>(v, 8), _mm256_set1_epi32(128));
}

inline void Store(const __m256i out[8], uint8_t* output, ptrdiff_t stride) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int half = 0; half < 2; ++half) {
    const __m256i* o = out + 4 * half;
    const __m256i w01 = _mm256_packs_epi32(Shifted(o[0]), Shifted(o[1]));
    const __m256i w23 = _mm256_packs_epi32(Shifted(o[2]), Shifted(o[3]));
    // Per 128-bit lane: rows 0..3's first four samples, then their last four.
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w01, w23), order);
    uint8_t* row = output + 4 * half * stride;
    const __m128i low = _mm256_castsi256_si128(bytes);
    const __m128i high = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_unpackhi_epi64(low, low));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 2 * stride), high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + 3 * stride), _mm_unpackhi_epi64(high, high));
  }
}

}  // namespace

bool InverseDCT8FastAvx2(const int32_t* table,
                         const int32_t* c,
                         IdctRows rows,
                         uint8_t* output,
                         ptrdiff_t stride) {
  if (rows.any <= 1 && rows.ac == 0) {  // DC only: one value
    const int32_t dc = (table[0] * c[0] + 512) >> 10;
    const int32_t s = ((((dc * 5793 + 8192) >> 14) + 8) >> 4) + 128;
    const int value = s < 0 ? 0 : s > 255 ? 255 : s;
    for (int r = 0; r < 8; ++r)
      std::memset(output + r * stride, value, 8);
    return true;
  }
  __m256i p[8];
  for (int r = 0; r < 8; ++r) {
    p[r] = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 8 * r)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8 * r)));
  }
  Transpose(p);
  const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i ac_lanes = _mm256_cmpeq_epi32(
      _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(rows.ac)), bits), bits);
  __m256i x[8];
  RowPass(p, ac_lanes, x);
  Transpose(x);
  __m256i out[8];
  ColumnPass(x, out);
  Store(out, output, stride);
  return true;
}

#else

bool InverseDCT8FastAvx2(const int32_t*, const int32_t*, IdctRows, uint8_t*, ptrdiff_t) {
  return false;
}

#endif

}  // namespace glib::Libjpeg
