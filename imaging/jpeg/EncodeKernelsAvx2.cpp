// The AVX2 encoder kernels. This file alone is compiled for AVX2, and it is reached only
// through Avx2EncodeKernels after the processor has been checked, so it includes no header
// with inline code that another file could share with it.
#include "imaging/jpeg/DctConstants.h"
#include "imaging/jpeg/EncodeKernels.h"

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
inline __m256i Mul(__m256i a, int c) {
  return _mm256_mullo_epi32(a, _mm256_set1_epi32(c));
}

// v[j][i] = v[i][j] for eight vectors of eight 32-bit values.
inline void Transpose8(__m256i* v) {
  const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(v[0], v[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(v[2], v[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(v[4], v[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(v[6], v[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  v[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  v[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  v[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  v[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  v[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  v[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  v[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  v[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The scalar Fdct1D of Dct.cpp on eight lines at once: s[i] holds input i of every line.
template <int kEvenShift, int kEvenDescale, int kDescale>
inline void Fdct1D(const __m256i* s, __m256i* out) {
  const __m256i tmp0 = Add(s[0], s[7]), tmp7 = Sub(s[0], s[7]);
  const __m256i tmp1 = Add(s[1], s[6]), tmp6 = Sub(s[1], s[6]);
  const __m256i tmp2 = Add(s[2], s[5]), tmp5 = Sub(s[2], s[5]);
  const __m256i tmp3 = Add(s[3], s[4]), tmp4 = Sub(s[3], s[4]);
  const __m256i tmp10 = Add(tmp0, tmp3), tmp13 = Sub(tmp0, tmp3);
  const __m256i tmp11 = Add(tmp1, tmp2), tmp12 = Sub(tmp1, tmp2);
  const __m256i round = _mm256_set1_epi32(1 << (kDescale - 1));
  if constexpr (kEvenDescale == 0) {
    out[0] = _mm256_slli_epi32(Add(tmp10, tmp11), kEvenShift);
    out[4] = _mm256_slli_epi32(Sub(tmp10, tmp11), kEvenShift);
  } else {
    const __m256i even_round = _mm256_set1_epi32(1 << (kEvenDescale - 1));
    out[0] = _mm256_srai_epi32(Add(Add(tmp10, tmp11), even_round), kEvenDescale);
    out[4] = _mm256_srai_epi32(Add(Sub(tmp10, tmp11), even_round), kEvenDescale);
  }
  const __m256i z1 = Mul(Add(tmp12, tmp13), kFix0541);
  out[2] = _mm256_srai_epi32(Add(Add(z1, Mul(tmp13, kFix0765)), round), kDescale);
  out[6] = _mm256_srai_epi32(Add(Sub(z1, Mul(tmp12, kFix1847)), round), kDescale);

  const __m256i z5 = Mul(Add(Add(tmp4, tmp5), Add(tmp6, tmp7)), kFix1175);
  const __m256i z3 = Sub(z5, Mul(Add(tmp4, tmp6), kFix1961));
  const __m256i z4 = Sub(z5, Mul(Add(tmp5, tmp7), kFix0390));
  const __m256i za = Mul(Add(tmp4, tmp7), -kFix0899);
  const __m256i zb = Mul(Add(tmp5, tmp6), -kFix2562);
  out[7] = _mm256_srai_epi32(Add(Add(Mul(tmp4, kFix0298), z3), Add(za, round)), kDescale);
  out[5] = _mm256_srai_epi32(Add(Add(Mul(tmp5, kFix2053), z4), Add(zb, round)), kDescale);
  out[3] = _mm256_srai_epi32(Add(Add(Mul(tmp6, kFix3072), z3), Add(zb, round)), kDescale);
  out[1] = _mm256_srai_epi32(Add(Add(Mul(tmp7, kFix1501), z4), Add(za, round)), kDescale);
}

void ForwardDct8Avx2(const int32_t* samples, int step, int32_t* coefficients) {
  __m256i v[8];
  for (ptrdiff_t r = 0; r < 8; ++r) {
    v[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + r * step));
  }
  // Columns into lanes: the row pass works on all eight rows at once.
  Transpose8(v);
  __m256i w[8];
  Fdct1D<2, 0, 11>(v, w);
  Transpose8(w);
  Fdct1D<0, 2, 15>(w, v);
  for (ptrdiff_t k = 0; k < 8; ++k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 8 * k), v[k]);
  }
}

// v[j] = column j of the rows in v, separately in each 128-bit lane (eight 16-bit values).
inline void Transpose8x16(__m256i* v) {
  const __m256i t0 = _mm256_unpacklo_epi16(v[0], v[1]);
  const __m256i t1 = _mm256_unpackhi_epi16(v[0], v[1]);
  const __m256i t2 = _mm256_unpacklo_epi16(v[2], v[3]);
  const __m256i t3 = _mm256_unpackhi_epi16(v[2], v[3]);
  const __m256i t4 = _mm256_unpacklo_epi16(v[4], v[5]);
  const __m256i t5 = _mm256_unpackhi_epi16(v[4], v[5]);
  const __m256i t6 = _mm256_unpacklo_epi16(v[6], v[7]);
  const __m256i t7 = _mm256_unpackhi_epi16(v[6], v[7]);
  const __m256i u0 = _mm256_unpacklo_epi32(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi32(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi32(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi32(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi32(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi32(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi32(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi32(t5, t7);
  v[0] = _mm256_unpacklo_epi64(u0, u4);
  v[1] = _mm256_unpackhi_epi64(u0, u4);
  v[2] = _mm256_unpacklo_epi64(u1, u5);
  v[3] = _mm256_unpackhi_epi64(u1, u5);
  v[4] = _mm256_unpacklo_epi64(u2, u6);
  v[5] = _mm256_unpackhi_epi64(u2, u6);
  v[6] = _mm256_unpacklo_epi64(u3, u7);
  v[7] = _mm256_unpackhi_epi64(u3, u7);
}

inline __m256i Pair16(int16_t low, int16_t high) {
  return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(low)) |
                           (static_cast<int32_t>(high) * 65536));
}

// a * ca + b * cb in 32 bits for every 16-bit lane pair, rounded and shifted right by
// kDescale, narrowed back to 16 bits in lane order.
template <int kDescale>
inline __m256i Combine(__m256i a, __m256i b, __m256i constants) {
  const __m256i round = _mm256_set1_epi32(1 << (kDescale - 1));
  const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), constants);
  const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), constants);
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(low, round), kDescale),
                            _mm256_srai_epi32(_mm256_add_epi32(high, round), kDescale));
}

// The sum of two such products for the odd outputs: (a, b) and (c, d) pairs.
template <int kDescale>
inline __m256i Combine2(__m256i ab_low,
                        __m256i ab_high,
                        __m256i cd_low,
                        __m256i cd_high,
                        __m256i ab_constants,
                        __m256i cd_constants) {
  const __m256i round = _mm256_set1_epi32(1 << (kDescale - 1));
  const __m256i low = _mm256_add_epi32(_mm256_madd_epi16(ab_low, ab_constants),
                                       _mm256_madd_epi16(cd_low, cd_constants));
  const __m256i high = _mm256_add_epi32(_mm256_madd_epi16(ab_high, ab_constants),
                                        _mm256_madd_epi16(cd_high, cd_constants));
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(low, round), kDescale),
                            _mm256_srai_epi32(_mm256_add_epi32(high, round), kDescale));
}

// The forward DCT's 1-D pass in 16-bit lanes: s[i] holds input i of sixteen lines. The
// products are the same integer sums as Fdct1D's, regrouped so that each pmaddwd takes two
// terms; for 8-bit samples every input, sum and result fits 16 bits (pass-one results stay
// within 4096 in magnitude, their column sums within 32768).
template <int kEvenShift, int kEvenDescale, int kDescale>
inline void Fdct1D16(const __m256i* s, __m256i* out) {
  const __m256i tmp0 = _mm256_add_epi16(s[0], s[7]), tmp7 = _mm256_sub_epi16(s[0], s[7]);
  const __m256i tmp1 = _mm256_add_epi16(s[1], s[6]), tmp6 = _mm256_sub_epi16(s[1], s[6]);
  const __m256i tmp2 = _mm256_add_epi16(s[2], s[5]), tmp5 = _mm256_sub_epi16(s[2], s[5]);
  const __m256i tmp3 = _mm256_add_epi16(s[3], s[4]), tmp4 = _mm256_sub_epi16(s[3], s[4]);
  const __m256i tmp10 = _mm256_add_epi16(tmp0, tmp3), tmp13 = _mm256_sub_epi16(tmp0, tmp3);
  const __m256i tmp11 = _mm256_add_epi16(tmp1, tmp2), tmp12 = _mm256_sub_epi16(tmp1, tmp2);
  if constexpr (kEvenDescale == 0) {
    out[0] = _mm256_slli_epi16(_mm256_add_epi16(tmp10, tmp11), kEvenShift);
    out[4] = _mm256_slli_epi16(_mm256_sub_epi16(tmp10, tmp11), kEvenShift);
  } else {
    const __m256i even_round = _mm256_set1_epi16(1 << (kEvenDescale - 1));
    out[0] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(tmp10, tmp11), even_round),
                               kEvenDescale);
    out[4] = _mm256_srai_epi16(_mm256_add_epi16(_mm256_sub_epi16(tmp10, tmp11), even_round),
                               kEvenDescale);
  }
  // out2 = tmp13 (c0541 + c0765) + tmp12 c0541; out6 = tmp13 c0541 + tmp12 (c0541 - c1847).
  out[2] = Combine<kDescale>(tmp13, tmp12, Pair16(kFix0541 + kFix0765, kFix0541));
  out[6] = Combine<kDescale>(tmp13, tmp12, Pair16(kFix0541, kFix0541 - kFix1847));

  // With p = tmp4 + tmp6 and q = tmp5 + tmp7:
  //   z3 = p (c1175 - c1961) + q c1175, z4 = p c1175 + q (c1175 - c0390),
  //   out7 = tmp4 (c0298 - c0899) - tmp7 c0899 + z3, out1 = -tmp4 c0899 + tmp7 (c1501 - c0899) +
  //   z4, out5 = tmp5 (c2053 - c2562) - tmp6 c2562 + z4, out3 = -tmp5 c2562 + tmp6 (c3072 - c2562)
  //   + z3.
  const __m256i p = _mm256_add_epi16(tmp4, tmp6), q = _mm256_add_epi16(tmp5, tmp7);
  const __m256i pq_low = _mm256_unpacklo_epi16(p, q), pq_high = _mm256_unpackhi_epi16(p, q);
  const __m256i t47_low = _mm256_unpacklo_epi16(tmp4, tmp7);
  const __m256i t47_high = _mm256_unpackhi_epi16(tmp4, tmp7);
  const __m256i t56_low = _mm256_unpacklo_epi16(tmp5, tmp6);
  const __m256i t56_high = _mm256_unpackhi_epi16(tmp5, tmp6);
  const __m256i z3 = Pair16(kFix1175 - kFix1961, kFix1175);
  const __m256i z4 = Pair16(kFix1175, kFix1175 - kFix0390);
  out[7] = Combine2<kDescale>(t47_low, t47_high, pq_low, pq_high,
                              Pair16(kFix0298 - kFix0899, -kFix0899), z3);
  out[1] = Combine2<kDescale>(t47_low, t47_high, pq_low, pq_high,
                              Pair16(-kFix0899, kFix1501 - kFix0899), z4);
  out[5] = Combine2<kDescale>(t56_low, t56_high, pq_low, pq_high,
                              Pair16(kFix2053 - kFix2562, -kFix2562), z4);
  out[3] = Combine2<kDescale>(t56_low, t56_high, pq_low, pq_high,
                              Pair16(-kFix2562, kFix3072 - kFix2562), z3);
}

// Two blocks side by side in 16-bit lanes: block a in the low 128-bit lane, block b in the
// high one, so that every shuffle of the transposes stays within its lane.
void ForwardDct8PairAvx2(const int32_t* samples_a,
                         const int32_t* samples_b,
                         int step,
                         int32_t* coefficients_a,
                         int32_t* coefficients_b) {
  __m256i v[8];
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples_a + r * step));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples_b + r * step));
    // packs gives a0-3 b0-3 | a4-7 b4-7; the permute puts a's row low and b's high.
    v[r] = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  }
  Transpose8x16(v);
  __m256i w[8];
  Fdct1D16<2, 0, 11>(v, w);
  Transpose8x16(w);
  Fdct1D16<0, 2, 15>(w, v);
  for (ptrdiff_t k = 0; k < 8; ++k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients_a + 8 * k),
                        _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v[k])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients_b + 8 * k),
                        _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v[k], 1)));
  }
}

void QuantiseAvx2(const int32_t* coefficients, const QuantTable& table, int32_t* quantised) {
  const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
  for (int k = 0; k < 64; k += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + k));
    const __m256i half = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.half + k));
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.multiplier + k));
    const __m256i sh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.shift + k));
    const __m256i a = _mm256_add_epi32(_mm256_abs_epi32(v), half);
    // 32 x 32 -> 64-bit products of the even and the odd lanes, each shifted by its own count.
    const __m256i even = _mm256_srlv_epi64(_mm256_mul_epu32(a, m), _mm256_and_si256(sh, low));
    const __m256i odd =
        _mm256_srlv_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(m, 32)),
                          _mm256_srli_epi64(sh, 32));
    const __m256i q = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    // sign_epi32 gives -q, q or 0 for negative, positive and zero v; q is 0 when v is.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(quantised + k), _mm256_sign_epi32(q, v));
  }
}

// rg holds red | green << 16 and gb green | blue << 16 in each 32-bit lane. The JFIF sums
// as pmaddwd pairs: 38470 g is split 19235 + 19235 over the two pairs, and the terms of
// 32768 are shifts.
inline void YccFromPairs(__m256i rg, __m256i gb, int32_t* y, int32_t* cb, int32_t* cr) {
  const __m256i shift = _mm256_set1_epi32(128);
  const __m256i y_sum = Add(
      Add(_mm256_madd_epi16(rg, Pair16(19595, 19235)), _mm256_madd_epi16(gb, Pair16(19235, 7471))),
      _mm256_set1_epi32(32768));
  const __m256i c_round = _mm256_set1_epi32(0x807FFF);
  const __m256i high16 = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  const __m256i b15 = _mm256_srli_epi32(_mm256_and_si256(gb, high16), 1);
  const __m256i r15 = _mm256_srli_epi32(_mm256_slli_epi32(rg, 16), 1);
  const __m256i cb_sum = Add(Add(_mm256_madd_epi16(rg, Pair16(-11059, -21709)), b15), c_round);
  const __m256i cr_sum = Add(Add(_mm256_madd_epi16(gb, Pair16(-27439, -5329)), r15), c_round);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), Sub(_mm256_srai_epi32(y_sum, 16), shift));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb), Sub(_mm256_srai_epi32(cb_sum, 16), shift));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr), Sub(_mm256_srai_epi32(cr_sum, 16), shift));
}

void RgbToYccAvx2(const uint8_t* row,
                  int width,
                  int pixel_bytes,
                  int32_t* y,
                  int32_t* cb,
                  int32_t* cr) {
  int x = 0;
  if (pixel_bytes == 3 || pixel_bytes == 4) {
    // Byte picks of red | green << 16 and green | blue << 16 for the four pixels of a lane,
    // pixel i at byte n i.
    const int n = pixel_bytes;
    auto picks = [n](int first) {
      alignas(32) int8_t bytes[32];
      for (ptrdiff_t lane = 0; lane < 2; ++lane) {
        for (ptrdiff_t i = 0; i < 4; ++i) {
          int8_t* b = bytes + 16 * lane + 4 * i;
          b[0] = static_cast<int8_t>(n * i + first);
          b[1] = -1;
          b[2] = static_cast<int8_t>(n * i + first + 1);
          b[3] = -1;
        }
      }
      return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
    };
    const __m256i pick_rg = picks(0);
    const __m256i pick_gb = picks(1);
    if (pixel_bytes == 3) {
      // Eight pixels from a 32-byte load (so while 3 x + 32 stays inside the row): bytes 0-11
      // to the low lane and 12-23 to the high lane.
      const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
      for (; 3 * x + 32 <= 3 * width; x += 8) {
        const __m256i v = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(row + 3 * static_cast<ptrdiff_t>(x))),
            lanes);
        YccFromPairs(_mm256_shuffle_epi8(v, pick_rg), _mm256_shuffle_epi8(v, pick_gb), y + x,
                     cb + x, cr + x);
      }
    } else {
      for (; x + 8 <= width; x += 8) {
        const __m256i v = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(row + 4 * static_cast<ptrdiff_t>(x)));
        YccFromPairs(_mm256_shuffle_epi8(v, pick_rg), _mm256_shuffle_epi8(v, pick_gb), y + x,
                     cb + x, cr + x);
      }
    }
  }
  if (x < width) {
    ScalarEncodeKernels().rgb_to_ycc(row + static_cast<ptrdiff_t>(x) * pixel_bytes, width - x,
                                     pixel_bytes, y + x, cb + x, cr + x);
  }
}

void DownsampleH2V2Avx2(int32_t* block, const int32_t* source, int step) {
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const int32_t* s = source + 2 * r * step;
    const __m256i left = Add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + step)));
    const __m256i right = Add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8)),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8 + step)));
    // hadd pairs within lanes: P0 P1 P4 P5 | P2 P3 P6 P7, put back in order.
    const __m256i pairs = _mm256_permute4x64_epi64(_mm256_hadd_epi32(left, right), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * r), _mm256_srai_epi32(pairs, 2));
  }
}

uint64_t NonZeroAvx2(const int32_t* values) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; k += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k));
    const __m256i zero = _mm256_cmpeq_epi32(v, _mm256_setzero_si256());
    const auto bits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(zero)));
    mask |= uint64_t{~bits & 0xFF} << k;
  }
  return mask;
}

}  // namespace

const EncodeKernels* Avx2EncodeKernels() {
  static const EncodeKernels kernels{
      "avx2",       RgbToYccAvx2,       ForwardDct8Avx2, ForwardDct8PairAvx2,
      QuantiseAvx2, DownsampleH2V2Avx2, NonZeroAvx2};
  static const bool usable = [] {
    __builtin_cpu_init();  // in case the first call comes from a static constructor
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return usable ? &kernels : nullptr;
}

#else

const EncodeKernels* Avx2EncodeKernels() {
  return nullptr;
}

#endif

}  // namespace glib::Libjpeg
