// Tests of the JPEG kernels and tables: DCTs, downsampling, Huffman tables and codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "imaging/codec/CheckSamplingFactors.h"
#include "imaging/jpeg/Dct.h"
#include "imaging/jpeg/Huffman.h"
#include "imaging/jpeg/HuffmanDecode.h"
#include "imaging/jpeg/JpegTables.h"
#include "imaging/jpeg/SimdChoice.h"

namespace glib::Libjpeg {
namespace {

TEST(JpegTables, FixedHuffmanTablesAreCompletePrefixCodes) {
  struct Case {
    const char* name;
    const HuffmanSpec* spec;
    int count;
  };
  const Case cases[] = {
      {"dc luminance", &kDcLuminance, 12},
      {"dc chrominance", &kDcChrominance, 12},
      {"ac luminance", &kAcLuminance, 162},
      {"ac chrominance", &kAcChrominance, 162},
      {"dc 12-bit", &kDc12, 17},
      {"ac 12-bit", &kAc12, 226},
      {"progressive ac luminance", &kProgressiveAcLuminance, 176},
      {"progressive ac chrominance", &kProgressiveAcChrominance, 176},
      {"progressive ac 12-bit", &kProgressiveAc12, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int total = 0;
    double kraft = 0;
    for (int l = 1; l <= 16; ++l) {
      total += c.spec->bits[l - 1];
      kraft += c.spec->bits[l - 1] / static_cast<double>(1 << l);
    }
    EXPECT_EQ(total, c.count);
    EXPECT_EQ(c.spec->value_count, c.count);
    EXPECT_LT(kraft, 1.0);  // the all-ones code stays free
    std::set<uint8_t> values(c.spec->values, c.spec->values + c.count);
    EXPECT_EQ(values.size(), static_cast<size_t>(c.count));
  }
}

// Every code of the fixed tables, followed by arbitrary bits, decodes to its symbol and
// length; the all-ones pattern, which no table uses, is no code; bad counts are refused.
TEST(JpegTables, DecodeTablesFindEveryCodeOfTheEncodeTables) {
  const HuffmanSpec* specs[] = {&kDcLuminance, &kAcLuminance, &kAc12, &kProgressiveAc12};
  for (const HuffmanSpec* spec : specs) {
    HuffmanEncodeTable encode;
    MakeTable(&encode, 0x10, *spec);
    HuffmanDecodeTable decode;
    ASSERT_TRUE(decode.Build(spec->bits, spec->values));
    for (int i = 0; i < spec->value_count; ++i) {
      const int v = spec->values[i];
      const uint32_t size = encode.size[v];
      ASSERT_GT(size, 0u);
      for (uint32_t tail : {0u, 0xFFFFu, 0x5A5Au}) {
        const uint32_t peek =
            ((encode.code[v] << (16 - size)) | (tail & ((1u << (16 - size)) - 1))) & 0xFFFF;
        int symbol = -1;
        EXPECT_EQ(decode.Lookup(peek, &symbol), static_cast<int>(size)) << i;
        EXPECT_EQ(symbol, v) << i;
      }
    }
    int symbol = -1;
    EXPECT_EQ(decode.Lookup(0xFFFF, &symbol), 0);
  }
  const uint8_t values[256] = {};
  const uint8_t none[16] = {};
  const uint8_t too_many[16] = {1, 3};
  HuffmanDecodeTable table;
  EXPECT_FALSE(table.Build(none, values));
  EXPECT_FALSE(table.Build(too_many, values));
  EXPECT_EQ(table.max_length(), 0);
}

// The one-look-up table of short codes with their values (AC codes, and DC sizes): for every bit
// pattern, an entry exactly when the code and its value bits fit, with the run, the sign-extended
// value and the bits both take; a table that fails to build keeps no entry of the one before.
TEST(JpegTables, ValueTableGivesShortCodesWithTheirValues) {
  constexpr int kBits = HuffmanDecodeTable::kValueBits;
  for (const HuffmanSpec* spec : {&kDcLuminance, &kAcLuminance, &kProgressiveAcLuminance, &kAc12}) {
    HuffmanDecodeTable table;
    ASSERT_TRUE(table.Build(spec->bits, spec->values));
    int entries = 0;
    for (uint32_t i = 0; i < (1u << kBits); ++i) {
      int symbol = -1;
      const int length = table.Lookup(i << (16 - kBits), &symbol);
      const int size = symbol & 15;
      const HuffmanDecodeTable::ValueEntry& e = table.LookupValue(i);
      if (length == 0 || size == 0 || length + size > kBits) {
        EXPECT_EQ(e.total, 0) << "pattern " << i;
        continue;
      }
      ++entries;
      const int bits = static_cast<int>(i >> (kBits - length - size)) & ((1 << size) - 1);
      const int value = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
      EXPECT_EQ(e.total, length + size) << "pattern " << i;
      EXPECT_EQ(e.run, symbol >> 4) << "pattern " << i;
      EXPECT_EQ(e.value, value) << "pattern " << i;
    }
    EXPECT_GT(entries, 0);
    const uint8_t too_many[16] = {1, 3};
    EXPECT_FALSE(table.Build(too_many, spec->values));
    for (uint32_t i = 0; i < (1u << kBits); ++i)
      ASSERT_EQ(table.LookupValue(i).total, 0) << "pattern " << i;
  }
}

TEST(JpegTables, ZigZagIsAPermutation) {
  std::set<int> seen(kZigZag, kZigZag + 64);
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(kZigZag[2], 8);
  EXPECT_EQ(kZigZag[63], 63);
}

TEST(JpegDct, UniformBlockGivesOnlyDc) {
  int32_t samples[64];
  std::fill(samples, samples + 64, 5);
  for (auto fdct : {ForwardDCT8, ForwardDCT12}) {
    int32_t coefficients[64];
    fdct(samples, 8, coefficients);
    EXPECT_EQ(coefficients[0], 320);
    for (int i = 1; i < 64; ++i) {
      EXPECT_EQ(coefficients[i], 0) << i;
    }
  }
}

TEST(JpegDct, ForwardThenInverseRestoresSamples) {
  int32_t samples[64];
  for (int i = 0; i < 64; ++i) {
    samples[i] = ((i * 37) % 200) - 100;
  }
  int32_t coefficients[64];
  ForwardDCT8(samples, 8, coefficients);
  // The forward DCT is 8 times the orthonormal one: a quantiser of 8 takes that back.
  int32_t table[64];
  std::fill(table, table + 64, 1);
  PrepareIDCTTable(table);
  for (int i = 0; i < 64; ++i) {
    coefficients[i] = (coefficients[i] + (coefficients[i] < 0 ? -4 : 4)) / 8;
  }
  uint16_t output[64];
  InverseDCT8(table, coefficients, output);
  for (int i = 0; i < 64; ++i) {
    EXPECT_NEAR(output[i], samples[i] + 128, 2) << i;
  }
}

TEST(JpegDct, InverseDcOnlyBlockAndClamping) {
  int32_t table[64];
  std::fill(table, table + 64, 8);
  PrepareIDCTTable(table);
  int32_t coefficients[64] = {10};
  uint16_t output[64];
  InverseDCT8(table, coefficients, output);
  for (uint16_t v : output) {
    EXPECT_EQ(v, 138);
  }
  // Far out of range, also with values no encoder produces: clamped, never read outside.
  for (int32_t dc : {100000, -100000, INT32_MAX / 1024, INT32_MIN / 1024}) {
    int32_t big[64] = {dc};
    big[9] = dc;
    InverseDCT8(table, big, output);
    for (uint16_t v : output) {
      EXPECT_TRUE(v == 0 || v == 255) << dc;
    }
    int32_t big12[64] = {dc};
    InverseDCT12(table, big12, output);
    EXPECT_TRUE(output[0] == 0 || output[0] == 4095) << dc;
  }
}

// The 32-bit transform must give the 64-bit one's samples for every block it accepts: blocks
// of every shape (DC only, one row, one column, sparse, dense) up to the magnitude bound,
// with tables from 1 to 255.
TEST(JpegDct, FastInverseMatchesTheReferenceBelowItsBound) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int trial = 0; trial < 20000; ++trial) {
    int32_t raw[64];
    const uint32_t top = trial % 3 == 0 ? 255 : 1 + next(16);
    for (int32_t& q : raw)
      q = static_cast<int32_t>(1 + next(top));
    int32_t table[64];
    std::copy(raw, raw + 64, table);
    PrepareIDCTTable(table);
    const int shape = trial % 5;
    int32_t coefficients[64] = {};
    for (int i = 0; i < 64; ++i) {
      const bool used = shape == 0   ? i == 0
                        : shape == 1 ? i < 8
                        : shape == 2 ? i % 8 == 0
                        : shape == 3 ? next(8) == 0
                                     : true;
      if (!used)
        continue;
      // Up to the bound, and often at it.
      const int32_t most = (kFastIdctLimit - 1) / raw[i];
      const int32_t v = next(4) == 0 ? most : static_cast<int32_t>(next(most + 1));
      coefficients[i] = next(2) == 0 ? v : -v;
    }
    IdctRows rows;
    for (int r = 0; r < 8; ++r) {
      const int32_t* row = coefficients + static_cast<ptrdiff_t>(r) * 8;
      const int32_t ac = row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7];
      rows.ac |= static_cast<uint32_t>(ac != 0) << r;
      rows.any |= static_cast<uint32_t>((ac | row[0]) != 0) << r;
    }
    uint16_t reference[64];
    InverseDCT8(table, coefficients, reference);
    // The AVX2 form where the processor has it, and the baseline form.
    for (const bool baseline : {false, true}) {
      SetJpegBaselineOnly(baseline);
      uint8_t fast[8 * 10];
      InverseDCT8Fast(table, coefficients, rows, fast, 10);
      SetJpegBaselineOnly(false);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(fast[(i / 8) * 10 + i % 8], reference[i])
            << "trial " << trial << " sample " << i << (baseline ? " baseline" : "");
    }
  }
}

TEST(JpegDct, DownsamplersAverageTowardsMinusInfinity) {
  int32_t source[16 * 16];
  std::fill(source, source + 256, -2);
  source[0] = -3;
  int32_t block[64];
  DownsampleH2V2(block, source, 16);
  EXPECT_EQ(block[0], -3);  // (-9) >> 2
  EXPECT_EQ(block[1], -2);
  DownsampleH2(block, source, 16);
  EXPECT_EQ(block[0], -3);  // (-5) >> 1
  EXPECT_EQ(DownsamplerForKey(0x11), nullptr);
  EXPECT_EQ(DownsamplerForKey(0x22), &DownsampleH2V2);
  EXPECT_EQ(DownsamplerForKey(0x31), nullptr);
}

TEST(JpegHuffman, OptimalTables) {
  HuffmanStatistics stats;
  ResetStatistics(&stats);
  // One symbol seen: it gets a 1-bit code, the reserved symbol takes the other.
  stats.counts[0][5] = 100;
  HuffmanEncodeTable table;
  ASSERT_EQ(BuildOptimalTable(stats, &table, 0x00, 0), 1);
  EXPECT_EQ(table.size[5], 1u);
  EXPECT_EQ(table.code[5], 0u);
  // Skewed counts over all 256 symbols: lengths are limited to 16, codes stay a prefix code.
  ResetStatistics(&stats);
  for (int s = 0; s < 255; ++s) {  // 256 symbols would not fit a DHT segment
    stats.counts[4][s] = static_cast<uint32_t>(s < 40 ? 1u << (s / 2) : 1000000 + s);
  }
  ASSERT_EQ(BuildOptimalTable(stats, &table, 0x10, 4), 255);
  double kraft = 0;
  for (int s = 0; s < 256; ++s) {
    EXPECT_LE(table.size[s], 16u);
    if (table.size[s] != 0) {
      kraft += 1.0 / (1 << table.size[s]);
    }
  }
  EXPECT_LT(kraft, 1.0);
}

TEST(JpegHuffman, Categories) {
  EXPECT_EQ(Category(0), 0);
  EXPECT_EQ(Category(1), 1);
  EXPECT_EQ(Category(-1), 1);
  EXPECT_EQ(Category(255), 8);
  EXPECT_EQ(Category(-256), 9);
  EXPECT_EQ(Category(40000), 16);
}

TEST(JpegSampling, CheckSamplingFactors) {
  const uint8_t ok[4] = {0x22, 0x11, 0x11, 0x11};
  const uint8_t big[3] = {0x44, 0x11, 0x11};  // 18 blocks
  const uint8_t zero[3] = {0x20, 0x11, 0x11};
  const uint8_t five[1] = {0x51};
  EXPECT_TRUE(CheckSamplingFactors(ok, 4));
  EXPECT_FALSE(CheckSamplingFactors(big, 3));
  EXPECT_FALSE(CheckSamplingFactors(zero, 3));
  EXPECT_FALSE(CheckSamplingFactors(five, 1));
  EXPECT_TRUE(CheckSamplingFactors(nullptr, 0));
}

}  // namespace
}  // namespace glib::Libjpeg
