// Forward and inverse DCTs and the downsamplers of the JPEG codec (ITU-T T.81 Annex A.3.3).
// The forward DCT is the Loeffler-Ligtenberg-Moschytz factorisation in 13-bit fixed point;
// the inverse DCT is a variant of the same factorisation with 12-bit constants and halving
// butterflies.
#include "imaging/jpeg/Dct.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imaging/jpeg/ColorTables.h"
#include "imaging/jpeg/DctConstants.h"
#include "imaging/jpeg/SimdChoice.h"

namespace glib::Libjpeg {

namespace {

// One 8-point forward DCT over in[0], in[stride], ...: even outputs shifted left by
// `even_shift` bits and, for the second pass, rounded down by `even_descale` bits; rotated
// outputs descaled by `descale` bits. T is wide enough for the products of the pass.
template <typename T>
inline void Fdct1D(T* out,
                   const T s0,
                   const T s1,
                   const T s2,
                   const T s3,
                   const T s4,
                   const T s5,
                   const T s6,
                   const T s7,
                   ptrdiff_t stride,
                   int even_shift,
                   int even_descale,
                   int descale) {
  const T tmp0 = s0 + s7, tmp7 = s0 - s7;
  const T tmp1 = s1 + s6, tmp6 = s1 - s6;
  const T tmp2 = s2 + s5, tmp5 = s2 - s5;
  const T tmp3 = s3 + s4, tmp4 = s3 - s4;
  const T tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  const T tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  const T round = T{1} << (descale - 1);
  if (even_descale == 0) {
    out[0] = (tmp10 + tmp11) * (T{1} << even_shift);
    out[4 * stride] = (tmp10 - tmp11) * (T{1} << even_shift);
  } else {
    const T even_round = T{1} << (even_descale - 1);
    out[0] = (tmp10 + tmp11 + even_round) >> even_descale;
    out[4 * stride] = (tmp10 - tmp11 + even_round) >> even_descale;
  }
  const T z1 = (tmp12 + tmp13) * kFix0541;
  out[2 * stride] = (z1 + tmp13 * kFix0765 + round) >> descale;
  out[6 * stride] = (z1 - tmp12 * kFix1847 + round) >> descale;

  const T z5 = (tmp4 + tmp5 + tmp6 + tmp7) * kFix1175;
  const T z3 = z5 - (tmp4 + tmp6) * kFix1961;
  const T z4 = z5 - (tmp5 + tmp7) * kFix0390;
  const T za = (tmp4 + tmp7) * -kFix0899;
  const T zb = (tmp5 + tmp6) * -kFix2562;
  out[7 * stride] = (tmp4 * kFix0298 + z3 + za + round) >> descale;
  out[5 * stride] = (tmp5 * kFix2053 + z4 + zb + round) >> descale;
  out[3 * stride] = (tmp6 * kFix3072 + z3 + zb + round) >> descale;
  out[1 * stride] = (tmp7 * kFix1501 + z4 + za + round) >> descale;
}

// pass1_bits: the extra precision kept between the passes (2 for 8-bit samples, 1 for
// 12-bit ones, whose products need 64 bits in the second pass).
template <typename T, int kPass1Bits>
void ForwardDCT(const int32_t* samples, int step, int32_t* coefficients) {
  T work[64];
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const int32_t* s = samples + r * step;
    Fdct1D<T>(work + r * 8, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], 1, kPass1Bits, 0,
              13 - kPass1Bits);
  }
  for (ptrdiff_t c = 0; c < 8; ++c) {
    T* w = work + c;
    Fdct1D<T>(w, w[0], w[8], w[16], w[24], w[32], w[40], w[48], w[56], 8, 0, kPass1Bits,
              13 + kPass1Bits);
  }
  for (int i = 0; i < 64; ++i) {
    coefficients[i] = static_cast<int32_t>(work[i]);
  }
}

// The row pass of the inverse DCT for one row of coefficients and its table row, computed in
// T: 64 bits for any input, 32 bits where the caller has bounded the products.
template <typename T>
TSL_JPEG_INLINE_BODY void IdctRow(const int32_t* cr, const int32_t* m, T* xr) {
  const T a = T{m[1]} * cr[1];
  const T u = T{m[7]} * cr[7];
  const T p2 = T{m[2]} * cr[2];
  const T p6 = T{m[6]} * cr[6];
  const T v = (p2 * 3784 + p6 * 1567 + 128) >> 8;
  const T e = (T{m[4]} * cr[4] + 128) >> 8;
  const T g = (T{m[0]} * cr[0] + 128) >> 8;
  const T w = (e + g + 1) >> 1;
  const T big_a = (v + w + 1) >> 1;
  const T big_b = (u + a + 128) >> 8;
  const T big_c = (T{m[3]} * cr[3]) * 16;
  const T big_d = (big_b + big_c + 1) >> 1;
  const T big_e = (T{m[5]} * cr[5]) * 16;
  const T a1 = (a - u + 128) >> 8;
  const T big_f = (big_e + a1 + 1) >> 1;
  const T big_g = (3406 * big_d + 2276 * big_f + 2048) >> 12;
  const T l = (p2 * 1567 - p6 * 3784 + 128) >> 8;
  const T g1 = (g - e + 1) >> 1;
  const T big_h = (l + g1 + 1) >> 1;
  const T a2 = (a1 - big_e + 1) >> 1;
  const T b1 = (big_b - big_c + 1) >> 1;
  const T big_i = (4017 * a2 + 799 * b1 + 2048) >> 12;
  const T g2 = (g1 - l + 1) >> 1;
  const T b2 = (4017 * b1 - 799 * a2 + 2048) >> 12;
  const T d = (w - v + 1) >> 1;
  const T f1 = (3406 * big_f - 2276 * big_d + 2048) >> 12;
  xr[0] = big_a + big_g;
  xr[1] = big_h + big_i;
  xr[2] = g2 + b2;
  xr[3] = d + f1;
  xr[4] = d - f1;
  xr[5] = g2 - b2;
  xr[6] = big_h - big_i;
  xr[7] = big_a - big_g;
}

// The inverse DCT. Products use 64 bits, as coefficients and tables come from files; the
// range-table index is clamped so that no input reads outside the table.
template <typename Sample, int kCentre, int kMax>
void InverseDCT(const int32_t* table, int32_t* c, const Sample* range, uint16_t* output) {
  auto out = [range](int64_t value) -> uint16_t {
    const int64_t index =
        std::clamp<int64_t>(((value + 8) >> 4) + kCentre, -kCentre - 1, kMax + kCentre + 1);
    return static_cast<uint16_t>(range[index]);
  };
  // A block without AC coefficients, common in smooth areas and in chroma, is one value: the
  // two passes below reduce to these two steps for it.
  int32_t ac = 0;
  for (int i = 1; i < 64; ++i)
    ac |= c[i];
  if (ac == 0) {
    const int64_t dc = (int64_t{table[0]} * c[0] + 512) >> 10;
    std::fill(output, output + 64, out((dc * 5793 + 8192) >> 14));
    return;
  }
  int64_t x[64];
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const int32_t* cr = c + r * 8;
    const int32_t* m = table + r * 8;
    int64_t* xr = x + r * 8;
    if ((cr[1] | cr[2] | cr[3] | cr[4] | cr[5] | cr[6] | cr[7]) == 0) {
      const int64_t dc = (int64_t{m[0]} * cr[0] + 512) >> 10;
      std::fill(xr, xr + 8, dc);
      continue;
    }
    IdctRow(cr, m, xr);
  }
  for (int col = 0; col < 8; ++col) {
    const int64_t* xc = x + col;
    const int64_t x0 = xc[0], x1 = xc[8], x2 = xc[16], x3 = xc[24];
    const int64_t x4 = xc[32], x5 = xc[40], x6 = xc[48], x7 = xc[56];
    uint16_t* o = output + col;
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
      const uint16_t value = out((x0 * 5793 + 8192) >> 14);
      for (ptrdiff_t r = 0; r < 8; ++r) {
        o[r * 8] = value;
      }
      continue;
    }
    const int64_t g = ((x7 + x1) * 2896 + 2048) >> 12;
    const int64_t h = (x3 + g + 1) >> 1;
    const int64_t a = ((x1 - x7) * 2896 + 2048) >> 12;
    const int64_t l = (x5 + a + 1) >> 1;
    const int64_t m = (3406 * h + 2276 * l + 2048) >> 12;
    const int64_t oo = (3784 * x2 + 1567 * x6 + 2048) >> 12;
    const int64_t s0 = (5793 * x0 + 2048) >> 12;
    const int64_t s4 = (5793 * x4 + 2048) >> 12;
    const int64_t t = (s0 + s4 + 1) >> 1;
    const int64_t u = (oo + t + 1) >> 1;
    const int64_t a1 = (a - x5 + 1) >> 1;
    const int64_t g1 = (g - x3 + 1) >> 1;
    const int64_t d = (1567 * x2 - 3784 * x6 + 2048) >> 12;
    const int64_t s1 = (s0 - s4 + 1) >> 1;
    const int64_t v = (d + s1 + 1) >> 1;
    const int64_t w = (4017 * a1 + 799 * g1 + 2048) >> 12;
    const int64_t s2 = (s1 - d + 1) >> 1;
    const int64_t g2 = (4017 * g1 - 799 * a1 + 2048) >> 12;
    const int64_t t1 = (t - oo + 1) >> 1;
    const int64_t l1 = (3406 * l - 2276 * h + 2048) >> 12;
    o[0] = out(m + u);
    o[8] = out(v + w);
    o[16] = out(s2 + g2);
    o[24] = out(t1 + l1);
    o[32] = out(t1 - l1);
    o[40] = out(s2 - g2);
    o[48] = out(v - w);
    o[56] = out(u - m);
  }
}

// Sample value v of the column pass, level-shifted and limited to 0..255: what the 8-bit range
// table gives for it.
TSL_JPEG_INLINE_BODY uint8_t Clamp8(int32_t v) {
  const int32_t s = ((v + 8) >> 4) + 128;
  return static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
}

// The body of InverseDCT8Fast, compiled once for the baseline and once for AVX2.
TSL_JPEG_INLINE_BODY void InverseDCT8FastBody(const int32_t* table,
                                              const int32_t* c,
                                              IdctRows rows,
                                              uint8_t* output,
                                              ptrdiff_t stride) {
  if (rows.any <= 1 && rows.ac == 0) {
    const int32_t dc = (table[0] * c[0] + 512) >> 10;
    const uint8_t value = Clamp8((dc * 5793 + 8192) >> 14);
    for (ptrdiff_t r = 0; r < 8; ++r)
      std::memset(output + r * stride, value, 8);
    return;
  }
  int32_t x[64];
  for (ptrdiff_t r = 0; r < 8; ++r) {
    int32_t* xr = x + r * 8;
    if ((rows.ac >> r & 1) != 0) {
      IdctRow(c + r * 8, table + r * 8, xr);
    } else {
      // (m0 c0 + 512) >> 10 is 0 for a row of zeros.
      const int32_t dc = (rows.any >> r & 1) != 0 ? (table[r * 8] * c[r * 8] + 512) >> 10 : 0;
      for (int i = 0; i < 8; ++i)
        xr[i] = dc;
    }
  }
  if (rows.any <= 1) {
    // Rows 1 to 7 are zero, so every column takes its one-value result.
    uint8_t line[8];
    for (int col = 0; col < 8; ++col)
      line[col] = Clamp8((x[col] * 5793 + 8192) >> 14);
    for (ptrdiff_t r = 0; r < 8; ++r)
      std::memcpy(output + r * stride, line, 8);
    return;
  }
  // The columns side by side, so that the compiler can put them in vector lanes; a column
  // without AC terms takes the one-value result, selected per column.
  int32_t result[64];
  for (int col = 0; col < 8; ++col) {
    const int32_t x0 = x[col], x1 = x[8 + col], x2 = x[16 + col], x3 = x[24 + col];
    const int32_t x4 = x[32 + col], x5 = x[40 + col], x6 = x[48 + col], x7 = x[56 + col];
    const int32_t g = ((x7 + x1) * 2896 + 2048) >> 12;
    const int32_t h = (x3 + g + 1) >> 1;
    const int32_t a = ((x1 - x7) * 2896 + 2048) >> 12;
    const int32_t l = (x5 + a + 1) >> 1;
    const int32_t m = (3406 * h + 2276 * l + 2048) >> 12;
    const int32_t oo = (3784 * x2 + 1567 * x6 + 2048) >> 12;
    const int32_t s0 = (5793 * x0 + 2048) >> 12;
    const int32_t s4 = (5793 * x4 + 2048) >> 12;
    const int32_t t = (s0 + s4 + 1) >> 1;
    const int32_t u = (oo + t + 1) >> 1;
    const int32_t a1 = (a - x5 + 1) >> 1;
    const int32_t g1 = (g - x3 + 1) >> 1;
    const int32_t d = (1567 * x2 - 3784 * x6 + 2048) >> 12;
    const int32_t s1 = (s0 - s4 + 1) >> 1;
    const int32_t v = (d + s1 + 1) >> 1;
    const int32_t w = (4017 * a1 + 799 * g1 + 2048) >> 12;
    const int32_t s2 = (s1 - d + 1) >> 1;
    const int32_t g2 = (4017 * g1 - 799 * a1 + 2048) >> 12;
    const int32_t t1 = (t - oo + 1) >> 1;
    const int32_t l1 = (3406 * l - 2276 * h + 2048) >> 12;
    // All ones when the column has AC terms, else zero.
    const int32_t keep = -static_cast<int32_t>((x1 | x2 | x3 | x4 | x5 | x6 | x7) != 0);
    const int32_t flat = ((x0 * 5793 + 8192) >> 14) & ~keep;
    result[col] = ((m + u) & keep) | flat;
    result[8 + col] = ((v + w) & keep) | flat;
    result[16 + col] = ((s2 + g2) & keep) | flat;
    result[24 + col] = ((t1 + l1) & keep) | flat;
    result[32 + col] = ((t1 - l1) & keep) | flat;
    result[40 + col] = ((s2 - g2) & keep) | flat;
    result[48 + col] = ((v - w) & keep) | flat;
    result[56 + col] = ((u - m) & keep) | flat;
  }
  // Limited and narrowed in flat loops that the compiler vectorises, then copied out.
  // Below kFastIdctLimit the samples fit 16 bits before their limits (19008 at most), and
  // 16-bit lanes limit them natively.
  int16_t narrow[64];
  for (int i = 0; i < 64; ++i)
    narrow[i] = static_cast<int16_t>(((result[i] + 8) >> 4) + 128);
  uint8_t bytes[64];
  for (int i = 0; i < 64; ++i) {
    const int16_t v = narrow[i];
    bytes[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  for (ptrdiff_t r = 0; r < 8; ++r)
    std::memcpy(output + r * stride, bytes + r * 8, 8);
}

void InverseDCT8FastScalar(const int32_t* table,
                           const int32_t* c,
                           IdctRows rows,
                           uint8_t* output,
                           ptrdiff_t stride) {
  InverseDCT8FastBody(table, c, rows, output, stride);
}

#if TSL_JPEG_HAVE_AVX2_CLONES
TSL_JPEG_AVX2 void InverseDCT8FastAvx2(const int32_t* table,
                                       const int32_t* c,
                                       IdctRows rows,
                                       uint8_t* output,
                                       ptrdiff_t stride) {
  InverseDCT8FastBody(table, c, rows, output, stride);
}
#endif

}  // namespace

void InverseDCT8Fast(const int32_t* table,
                     const int32_t* c,
                     IdctRows rows,
                     uint8_t* output,
                     ptrdiff_t stride) {
#if TSL_JPEG_HAVE_AVX2_CLONES
  if (JpegUsesAvx2()) {
    InverseDCT8FastAvx2(table, c, rows, output, stride);
    return;
  }
#endif
  InverseDCT8FastScalar(table, c, rows, output, stride);
}

void ForwardDCT8(const int32_t* samples, int step, int32_t* coefficients) {
  ForwardDCT<int32_t, 2>(samples, step, coefficients);
}

void ForwardDCT12(const int32_t* samples, int step, int32_t* coefficients) {
  ForwardDCT<int64_t, 1>(samples, step, coefficients);
}

void PrepareIDCTTable(int32_t* table) {
  for (ptrdiff_t r = 0; r < 8; ++r) {
    int32_t* row = table + r * 8;
    row[0] *= 5793;  // sqrt(2) in 12-bit fixed point
    row[4] *= 5793;
    row[1] *= 2896;  // half of it
    row[7] *= 2896;
  }
}

void InverseDCT8(const int32_t* table, int32_t* coefficients, uint16_t* output) {
  InverseDCT<uint8_t, 128, 255>(table, coefficients, BuildRangeTables().range8, output);
}

void InverseDCT12(const int32_t* table, int32_t* coefficients, uint16_t* output) {
  InverseDCT<uint16_t, 2048, 4095>(table, coefficients, BuildRangeTables().range12, output);
}

void DownsampleH2(int32_t* block, const int32_t* source, int step) {
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const int32_t* s = source + r * step;
    for (ptrdiff_t c = 0; c < 8; ++c) {
      block[r * 8 + c] = (s[2 * c] + s[2 * c + 1]) >> 1;
    }
  }
}

void DownsampleH4(int32_t* block, const int32_t* source, int step) {
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const int32_t* s = source + r * step;
    for (ptrdiff_t c = 0; c < 8; ++c) {
      block[r * 8 + c] = (s[4 * c] + s[4 * c + 1] + s[4 * c + 2] + s[4 * c + 3]) >> 2;
    }
  }
}

void DownsampleV2(int32_t* block, const int32_t* source, int step) {
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const int32_t* s = source + 2 * r * step;
    for (ptrdiff_t c = 0; c < 8; ++c) {
      block[r * 8 + c] = (s[c] + s[c + step]) >> 1;
    }
  }
}

void DownsampleV4(int32_t* block, const int32_t* source, int step) {
  const ptrdiff_t row = step;
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const int32_t* s = source + 4 * r * row;
    for (ptrdiff_t c = 0; c < 8; ++c) {
      block[r * 8 + c] = (s[c] + s[c + row] + s[c + 2 * row] + s[c + 3 * row]) >> 2;
    }
  }
}

void DownsampleH2V2(int32_t* block, const int32_t* source, int step) {
  for (ptrdiff_t r = 0; r < 8; ++r) {
    const int32_t* s = source + 2 * r * step;
    for (ptrdiff_t c = 0; c < 8; ++c) {
      block[r * 8 + c] = (s[2 * c] + s[2 * c + 1] + s[2 * c + step] + s[2 * c + 1 + step]) >> 2;
    }
  }
}

Downsampler DownsamplerForKey(int key) {
  switch (key) {
    case 0x21:
      return DownsampleH2;
    case 0x41:
      return DownsampleH4;
    case 0x12:
      return DownsampleV2;
    case 0x14:
      return DownsampleV4;
    case 0x22:
      return DownsampleH2V2;
    default:
      return nullptr;
  }
}

}  // namespace glib::Libjpeg
