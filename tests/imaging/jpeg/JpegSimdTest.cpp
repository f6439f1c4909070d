#include "imaging/jpeg/EncodeKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/jpeg/ColorTables.h"
#include "imaging/jpeg/DecodeKernels.h"
#include "imaging/jpeg/JpegTables.h"
#include "imaging/jpeg/Loader.h"
#include "imaging/jpeg/SampleConvert.h"
#include "imaging/jpeg/Saver.h"
#include "imaging/jpeg/SimdChoice.h"

namespace glib::Libjpeg {
namespace {

// The SIMD set, which must exist wherever the processor has AVX2.
const EncodeKernels* Simd() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_NE(Avx2EncodeKernels(), nullptr) << "AVX2 processor without the AVX2 kernels";
  }
#endif
  return Avx2EncodeKernels();
}

// Sample blocks: random, the extremes, and patterns that drive single coefficients hard.
std::vector<std::vector<int32_t>> SampleBlocks() {
  std::mt19937 rng(7);
  std::vector<std::vector<int32_t>> blocks;
  auto make = [&](auto value) {
    std::vector<int32_t> b(64);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        b[size_t(r) * 8 + c] = value(r, c);
    blocks.push_back(b);
  };
  make([](int, int) { return -128; });
  make([](int, int) { return 127; });
  make([](int r, int c) { return ((r + c) & 1) != 0 ? 127 : -128; });
  make([](int r, int) { return r < 4 ? 127 : -128; });
  make([](int, int c) { return (c & 1) != 0 ? -128 : 127; });
  // The sign patterns of every DCT basis function (either polarity) drive one coefficient,
  // and the intermediate sums of the 16-bit transform, to their largest magnitudes.
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      for (const bool flip : {false, true}) {
        make([&](int r, int c) {
          const double basis =
              std::cos((2 * r + 1) * u * M_PI / 16) * std::cos((2 * c + 1) * v * M_PI / 16);
          return (basis >= 0) != flip ? 127 : -128;
        });
      }
    }
  }
  for (int i = 0; i < 300; ++i)
    make([&](int, int) { return static_cast<int32_t>(rng() % 256) - 128; });
  return blocks;
}

TEST(JpegSimd, SimdAndScalarGiveTheSameBlocks) {
  const EncodeKernels* simd = Simd();
  if (simd == nullptr)
    GTEST_SKIP() << "no SIMD kernels on this processor";
  const EncodeKernels& scalar = ScalarEncodeKernels();
  std::mt19937 rng(11);
  const std::vector<std::vector<int32_t>> blocks = SampleBlocks();
  for (const int step : {8, 24, 2488}) {
    std::vector<int32_t> strided(size_t(8) * step);
    std::vector<int32_t> previous(strided.size(), 0);
    int32_t previous_coefficients[64] = {};
    for (const std::vector<int32_t>& block : blocks) {
      for (int r = 0; r < 8; ++r)
        std::copy_n(&block[size_t(r) * 8], 8, &strided[size_t(r) * step]);
      int32_t a[64], b[64];
      scalar.fdct8(strided.data(), step, a);
      simd->fdct8(strided.data(), step, b);
      ASSERT_TRUE(std::equal(a, a + 64, b)) << "forward DCT, step " << step;
      // The pair form, with this block beside the previous one and beside itself.
      int32_t pair_a[64], pair_b[64];
      simd->fdct8_pair(previous.data(), strided.data(), step, pair_a, pair_b);
      ASSERT_TRUE(std::equal(a, a + 64, pair_b)) << "forward DCT of a pair, step " << step;
      ASSERT_TRUE(std::equal(previous_coefficients, previous_coefficients + 64, pair_a));
      scalar.fdct8_pair(strided.data(), strided.data(), step, pair_a, pair_b);
      ASSERT_TRUE(std::equal(a, a + 64, pair_a) && std::equal(a, a + 64, pair_b));
      previous = strided;
      std::copy_n(a, 64, previous_coefficients);

      // Quantised with tables from the encoder's range: 8 x 1 .. 8 x 32767.
      int32_t divisors[64];
      for (int32_t& d : divisors)
        d = 8 * static_cast<int32_t>(1 + rng() % (rng() % 2 != 0 ? 255 : 32767));
      QuantTable table;
      MakeQuantTable(divisors, &table);
      int32_t qa[64], qb[64];
      scalar.quantise(a, table, qa);
      simd->quantise(a, table, qb);
      ASSERT_TRUE(std::equal(qa, qa + 64, qb)) << "quantisation";
      uint64_t expected = 0;
      for (int i = 0; i < 64; ++i)
        expected |= uint64_t{qa[i] != 0} << i;
      ASSERT_EQ(scalar.nonzero(qa), expected);
      ASSERT_EQ(simd->nonzero(qa), expected);
    }
    // The 2 x 2 downsampler reads 16 x 16 samples.
    std::vector<int32_t> plane(size_t(16) * (step + 8));
    for (int32_t& v : plane)
      v = static_cast<int32_t>(rng() % 256) - 128;
    int32_t a[64], b[64];
    scalar.h2v2(a, plane.data(), step + 8);
    simd->h2v2(b, plane.data(), step + 8);
    ASSERT_TRUE(std::equal(a, a + 64, b)) << "downsampling";
  }
}

// Whole rows, so that every tail length after the 8-pixel steps is met, against the colour
// tables that the other colour models use.
TEST(JpegSimd, RowConversionMatchesTheColourTables) {
  const ColorTable& t = BuildColorTables8();
  std::mt19937 rng(5);
  std::vector<const EncodeKernels*> sets = {&ScalarEncodeKernels()};
  if (Simd() != nullptr)
    sets.push_back(Simd());
  for (const int pixel_bytes : {3, 4}) {
    for (int width = 1; width <= 41; ++width) {
      std::vector<uint8_t> row(size_t(width) * pixel_bytes);
      for (size_t i = 0; i < row.size(); ++i)
        row[i] = width % 3 == 0 ? static_cast<uint8_t>(i % 2 != 0 ? 255 : 0)
                                : static_cast<uint8_t>(rng());
      for (const EncodeKernels* k : sets) {
        std::vector<int32_t> y(width), cb(width), cr(width);
        k->rgb_to_ycc(row.data(), width, pixel_bytes, y.data(), cb.data(), cr.data());
        for (int x = 0; x < width; ++x) {
          const uint8_t* s = &row[size_t(x) * pixel_bytes];
          ASSERT_EQ(y[x], ((t.r_y[s[0]] + t.g_y[s[1]] + t.b_y[s[2]]) >> 16) - 128) << k->name;
          ASSERT_EQ(cb[x], ((t.r_cb[s[0]] + t.g_cb[s[1]] + t.b_cb[s[2]]) >> 16) - 128) << k->name;
          ASSERT_EQ(cr[x], ((t.b_cb[s[0]] + t.g_cr[s[1]] + t.b_cr[s[2]]) >> 16) - 128) << k->name;
        }
      }
    }
  }
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& pixels,
                            int width,
                            int height,
                            uint8_t sampling,
                            int quality,
                            int frame = kFrameBaseline) {
  SourceImage source;
  source.pixels = pixels.data();
  source.width = width;
  source.height = height;
  source.row_bytes = static_cast<int64_t>(width) * 3;
  source.format = EFormat::kRgb24;
  Saver saver;
  saver.frame_kind = frame;
  saver.sampling[0] = sampling;
  saver.quality = quality;
  saver.swap_channels = false;
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(saver.Save(source, nullptr, &out, EFormat::kYCbCr24, false), kRCOK);
  return {out.GetBuffer(), out.GetBuffer() + out.GetSize()};
}

std::vector<uint8_t> Decode(std::vector<uint8_t> file) {
  VMemStream in(file.data(), file.size());
  Loader loader(&in, AllocateZeroedHeapRaster, ReleaseHeapRaster);
  CoreBitmap header;
  header.bytes_per_line = -1;
  EXPECT_EQ(loader.DecodeImage(&header), kRCOK);
  std::vector<uint8_t> pixels;
  if (header.pixels != nullptr) {
    pixels.assign(header.pixels, header.pixels + header.GetImageBytes());
    ReleaseHeapRaster(header.pixels);
  }
  return pixels;
}

// Whole pictures through the encoder and the decoder with the AVX2 kernels and with the
// baseline ones: the files are the same bytes and the decoded pixels the same values. The size
// leaves partial blocks and MCUs on both edges.
TEST(JpegSimd, PicturesAreTheSameWithAndWithoutAvx2) {
  if (!JpegUsesAvx2())
    GTEST_SKIP() << "no AVX2 on this processor";
  const int width = 203, height = 77;
  std::vector<uint8_t> pixels(size_t(width) * height * 3);
  std::mt19937 rng(3);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>((i % 3 == 0 ? i / 7 : i % 3 == 1 ? i / 401 : 0) + rng() % 24);
  for (const int frame : {kFrameBaseline, kFrameProgressive}) {
    // Every downsampler: the transform takes blocks in pairs, from the planes and from
    // downsampled blocks alike.
    for (const uint8_t sampling : {0x11, 0x21, 0x12, 0x22, 0x41, 0x14}) {
      for (const int quality : {30, 75, 100}) {
        const std::vector<uint8_t> simd = Encode(pixels, width, height, sampling, quality, frame);
        const std::vector<uint8_t> simd_pixels = Decode(simd);
        SetJpegBaselineOnly(true);
        const std::vector<uint8_t> baseline =
            Encode(pixels, width, height, sampling, quality, frame);
        const std::vector<uint8_t> baseline_pixels = Decode(simd);  // the same file
        SetJpegBaselineOnly(false);
        EXPECT_EQ(simd, baseline) << "frame " << frame << " sampling " << int(sampling)
                                  << " quality " << quality;
        ASSERT_FALSE(simd_pixels.empty());
        EXPECT_EQ(simd_pixels, baseline_pixels)
            << "frame " << frame << " sampling " << int(sampling);
      }
    }
  }
}

// Stored 16-bit blocks as the multi-scan decoder reads them back: the widened values, the
// cleared block and the shape agree between the two forms, for sparse rows, the 16-bit
// extremes and products that need all 32 bits.
TEST(JpegSimd, StoredBlocksTakeTheSameShapeWithAvx2) {
  if (!JpegUsesAvx2())
    GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937 rng(9);
  for (int trial = 0; trial < 400; ++trial) {
    int16_t block[64] = {};
    int32_t table[64];
    for (int i = 0; i < 64; ++i) {
      table[i] = static_cast<int32_t>(1 + rng() % (trial % 2 != 0 ? 255 : 65535));
      const uint32_t pick = rng() % 16;
      if (pick == 0)
        block[i] = trial % 3 == 0 ? INT16_MIN : INT16_MAX;
      else if (pick < 4)
        block[i] = static_cast<int16_t>(rng());
    }
    if (trial % 5 == 0) {  // one row only, or only first columns
      for (int i = 0; i < 64; ++i) {
        if ((trial % 10 == 0) ? (i / 8 != trial % 8) : (i % 8 != 0))
          block[i] = 0;
      }
    }
    int16_t a[64], b[64];
    std::copy(block, block + 64, a);
    std::copy(block, block + 64, b);
    int32_t wide_a[64], wide_b[64];
    const StoredBlockShape expected = TakeStoredBlock(a, table, wide_a);
    StoredBlockShape shape;
    ASSERT_TRUE(TakeStoredBlockAvx2(b, table, wide_b, &shape));
    EXPECT_EQ(shape.magnitude, expected.magnitude) << trial;
    EXPECT_EQ(shape.any_rows, expected.any_rows) << trial;
    EXPECT_EQ(shape.ac_rows, expected.ac_rows) << trial;
    EXPECT_TRUE(std::equal(wide_a, wide_a + 64, wide_b)) << trial;
    EXPECT_TRUE(std::all_of(b, b + 64, [](int16_t v) { return v == 0; })) << trial;
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(wide_a[i], block[i]);
  }
}

// The YCbCr row conversion of the decoder, AVX2 against the portable form: every output
// layout, full and half-width chroma, widths that leave every tail length, and a row that
// holds every pair of chroma values with luma over the whole byte range.
// The zig-zag masks of stored blocks that the progressive refinement walks: the portable
// and the AVX2 form against the bits counted one by one, for sparse blocks, single values at
// every position and the 16-bit extremes.
TEST(JpegSimd, ZigZagMasksOfStoredBlocks) {
  std::mt19937 rng(17);
  std::vector<std::vector<int16_t>> blocks;
  for (int i = 0; i < 64; ++i) {
    blocks.emplace_back(64, 0);
    blocks.back()[size_t(i)] = i % 2 != 0 ? -32768 : 1;
  }
  for (int i = 0; i < 200; ++i) {
    blocks.emplace_back(64, 0);
    for (int16_t& v : blocks.back())
      v = rng() % 4 == 0 ? static_cast<int16_t>(rng()) : 0;
  }
  for (const std::vector<int16_t>& block : blocks) {
    uint64_t expected = 0;
    for (int k = 0; k < 64; ++k)
      expected |= uint64_t{block[kZigZag[k]] != 0} << k;
    ASSERT_EQ(NonZeroZigZag(block.data()), expected);
    uint64_t simd = 0;
    if (JpegUsesAvx2()) {
      ASSERT_TRUE(NonZeroZigZagAvx2(block.data(), &simd));
      ASSERT_EQ(simd, expected);
    }
  }
}

TEST(JpegSimd, YccRowsAreTheSameWithAndWithoutAvx2) {
  if (!JpegUsesAvx2())
    GTEST_SKIP() << "no AVX2 on this processor";
  constexpr int kAll = 65536;
  std::mt19937 rng(5);
  std::vector<uint8_t> lines[3];
  for (std::vector<uint8_t>& line : lines)
    line.resize(kAll);
  for (int i = 0; i < kAll; ++i) {
    lines[0][i] = static_cast<uint8_t>(rng());
    lines[1][i] = static_cast<uint8_t>(i);
    lines[2][i] = static_cast<uint8_t>(i >> 8);
  }
  std::vector<int> widths;
  for (int width = 1; width <= 40; ++width)
    widths.push_back(width);
  widths.push_back(203);
  widths.push_back(kAll);
  for (const Cnv routine : {Cnv::kYcc8ToRgb24, Cnv::kYcc8ToRgba32, Cnv::kYcc8ToRgb}) {
    SampleConverter converter;
    converter.routine = routine;
    converter.components = 3;
    for (const int ratio : {1, 2}) {
      PlanarRow row;
      row.components = 3;
      for (int c = 0; c < 3; ++c)
        row.narrow[c] = lines[c].data();
      row.rx[1] = row.rx[2] = ratio;
      for (const int width : widths) {
        // A line, then a line of other luma that repeats its chroma and takes the kept
        // terms, with each form keeping and each form taking them back.
        auto two_lines = [&](bool first_baseline, bool second_baseline) {
          std::vector<uint16_t> scratch(size_t(width) * 4, 0x5A5A);
          std::vector<uint8_t> out(size_t(width) * 8 + 2, 0xA5);
          PlanarRow first = row;
          SetJpegBaselineOnly(first_baseline);
          converter.RunPlanar(first, scratch.data(), out.data(), width);
          PlanarRow second = row;
          second.narrow[0] = lines[2].data();
          second.chroma_repeats = true;
          SetJpegBaselineOnly(second_baseline);
          converter.RunPlanar(second, scratch.data(), out.data() + size_t(width) * 4 + 1, width);
          SetJpegBaselineOnly(false);
          return out;
        };
        const std::vector<uint8_t> portable = two_lines(true, true);
        for (const auto& [first, second] : {std::pair{false, false}, {false, true}, {true, false}})
          ASSERT_EQ(two_lines(first, second), portable)
              << "routine " << int(routine) << " ratio " << ratio << " width " << width
              << " baseline " << first << second;
      }
    }
  }
}

}  // namespace
}  // namespace glib::Libjpeg
