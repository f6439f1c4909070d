// The colour-space conversion operation and the row quantiser behind its gray road.
#include "imaging/pixmap/ConvertColorspace.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "imaging/base/RowConvert.h"
#include "imaging/color/PaletteDither.h"
#include "tests/imaging/ImageTestUtil.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

using Pixmap::ConvertColorspace;
using Pixmap::Pixdata;
using testing::MakeImage;
using testing::Rows;

using tsl::testing::RandomBytes;

std::vector<uint8_t> Gray24(std::initializer_list<uint8_t> levels) {
  std::vector<uint8_t> rows;
  for (uint8_t v : levels) {
    rows.insert(rows.end(), 3, v);
  }
  return rows;
}

TEST(ConvertColorspace, SameFormatIsNothingToDo) {
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 2, 1, EFormat::kRgb24, Gray24({1, 2})).ok());
  const std::u16string path(image.spool.path().c_str());
  ConvertColorspace convert(EFormat::kRgb24);
  ASSERT_TRUE(image.Apply(&convert, nullptr).ok());
  EXPECT_EQ(std::u16string(image.spool.path().c_str()), path);
  Pixdata out;
  convert.output = &out;
  ASSERT_TRUE(convert.Run(&image, nullptr).ok());
  EXPECT_EQ(Rows(&out), Gray24({1, 2}));
  Pixdata empty;
  EXPECT_EQ(convert.Run(&empty, nullptr), kIDMI);
}

TEST(ConvertColorspace, AdaptivePaletteKeepsToTheColourCount) {
  struct Case {
    EFormat source;
    EFormat target;
    int32_t colors;
    size_t max_colors;
  };
  const Case cases[] = {{EFormat::kRgb24, EFormat::kIndexed8, 16, 16},
                        {EFormat::kRgb24, EFormat::kIndexed4, 256, 16},
                        {EFormat::kRgb48, EFormat::kIndexed8, 100, 100},
                        {EFormat::kRgba32, EFormat::kIndexed1, 256, 2}};
  for (const Case& c : cases) {
    const int w = 37;
    const int h = 11;
    Pixdata image;
    ASSERT_TRUE(MakeImage(&image, w, h, c.source,
                          RandomBytes(size_t(w) * h * BitsPerPixel(c.source) / 8, 3))
                    .ok());
    ConvertColorspace convert(c.target);
    convert.colors = c.colors;
    ASSERT_TRUE(image.Apply(&convert, nullptr).ok());
    EXPECT_EQ(image.format, c.target);
    const uint32_t bits = BitsPerPixel(c.target);
    const std::vector<uint8_t> rows = Rows(&image);
    ASSERT_EQ(rows.size(), (size_t(w) * bits + 7) / 8 * h);
    std::set<uint32_t> used;
    const size_t row = (size_t(w) * bits + 7) / 8;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t bit = size_t(x) * bits;
        used.insert((rows[y * row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
      }
    }
    EXPECT_LE(used.size(), c.max_colors);
    EXPECT_LT(*used.rbegin(), c.max_colors);
  }
}

TEST(ConvertColorspace, IndexedToIndexedOfTheSameDepthIsNotReduced) {
  Pixdata image;
  std::vector<uint8_t> indices(40);
  for (size_t i = 0; i < indices.size(); ++i) {
    indices[i] = static_cast<uint8_t>(i * 5);
  }
  ASSERT_TRUE(MakeImage(&image, 8, 5, EFormat::kIndexed8, indices).ok());
  ConvertColorspace convert(EFormat::kIndexed8);
  convert.colors = 16;
  ASSERT_TRUE(image.Apply(&convert, nullptr).ok());
  EXPECT_EQ(Rows(&image), indices);
}

TEST(ConvertColorspace, GrayLevelsWithoutDither) {
  struct Case {
    uint8_t black_first;
    std::vector<uint8_t> expected;  // levels of gray 0, 8, 128, 255 at 4 bits
  };
  const Case cases[] = {{1, {0x00, 0x8F}}, {0, {0xFF, 0x70}}};
  for (const Case& c : cases) {
    Pixdata image;
    ASSERT_TRUE(MakeImage(&image, 4, 1, EFormat::kRgb24, Gray24({0, 8, 128, 255})).ok());
    ConvertColorspace convert(EFormat::kGray4);
    convert.dither = 0;
    convert.black_first = c.black_first;
    ASSERT_TRUE(image.Apply(&convert, nullptr).ok());
    EXPECT_EQ(Rows(&image), c.expected);
    EXPECT_EQ(image.format, EFormat::kGray4);
    EXPECT_EQ(image.palette[c.black_first != 0 ? 15 : 0], 0xFFFFFFFFu);
  }
}

TEST(ConvertColorspace, OneBitWithoutDitherIsTheBayerPattern) {
  const int w = 29;
  const int h = 9;
  const std::vector<uint8_t> rgb = RandomBytes(size_t(w) * h * 3, 11);
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, w, h, EFormat::kRgb24, rgb).ok());
  ConvertColorspace convert(EFormat::kGray1);
  convert.dither = 0;
  ASSERT_TRUE(image.Apply(&convert, nullptr).ok());
  const char* model = R"(
import sys
w, h = 29, 9
data = sys.stdin.buffer.read()
bayer = [[0, 576, 144, 720], [384, 192, 528, 336], [96, 672, 48, 624], [480, 288, 432, 240]]
out = bytearray()
for y in range(h):
    row = bytearray((w + 7) // 8)
    for x in range(w):
        p = data[(y * w + x) * 3:(y * w + x) * 3 + 3]
        dark = bayer[y % 4][x % 4] >= sum(p)
        if not dark:  # black first: the dark pixels take index 0
            row[x // 8] |= 0x80 >> (x % 8)
    out += row
sys.stdout.write(out.hex())
)";
  const auto r = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", model},
                                          std::string(rgb.begin(), rgb.end()));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string ours;
  for (uint8_t b : Rows(&image)) {
    static const char* digits = "0123456789abcdef";
    ours += digits[b >> 4];
    ours += digits[b & 15];
  }
  EXPECT_EQ(ours, r.out);
  EXPECT_EQ(image.palette[0], 0xFF000000u);
  EXPECT_EQ(image.palette[1], 0xFFFFFFFFu);
}

TEST(ConvertColorspace, GeneralRoadForDeeperTargetsAndGray8) {
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 2, 1, EFormat::kRgb24, {10, 20, 30, 200, 100, 50}).ok());
  ConvertColorspace convert(EFormat::kGray8);
  convert.gray = 1;
  ASSERT_TRUE(image.Apply(&convert, nullptr).ok());
  EXPECT_EQ(image.format, EFormat::kGray8);
  EXPECT_EQ(Rows(&image).size(), 2u);

  Pixdata rgba;
  ASSERT_TRUE(MakeImage(&rgba, 1, 1, EFormat::kRgb24, {1, 2, 3}).ok());
  ConvertColorspace widen(EFormat::kRgba32);
  widen.swap_red_blue = 1;
  ASSERT_TRUE(rgba.Apply(&widen, nullptr).ok());
  EXPECT_EQ(Rows(&rgba), (std::vector<uint8_t>{3, 2, 1, 255}));
}

TEST(ConvertColorspace, ShortReadLeavesTheImage) {
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 4, 2, EFormat::kRgb24, RandomBytes(24, 1)).ok());
  image.height = 3;
  for (EFormat target : {EFormat::kGray1, EFormat::kIndexed4, EFormat::kRgba32}) {
    ConvertColorspace convert(target);
    EXPECT_EQ(image.Apply(&convert, nullptr), kRERR);
    EXPECT_EQ(image.format, EFormat::kRgb24);
    EXPECT_EQ(Rows(&image), RandomBytes(24, 1));
  }
}

// ---- the row quantiser ----------------------------------------------------------------------

TEST(PaletteDither, SetupChecksTheColourCount) {
  PaletteDither dither;
  uint32_t ramp[16];
  MakeGrayPalette(ramp, 16, true);
  EXPECT_EQ(dither.Setup(EFormat::kRgb24, EFormat::kGray4, 8, nullptr, ramp, 8, 0), kBADA);
  EXPECT_EQ(dither.Setup(EFormat::kIndexed8, EFormat::kGray4, 8, nullptr, ramp, 16, 0), kBADA);
  EXPECT_TRUE(dither.Setup(EFormat::kRgb24, EFormat::kGray4, 8, nullptr, ramp, 16, 0).ok());
  EXPECT_TRUE(dither.polarity());
}

TEST(PaletteDither, DiffusionKeepsTheMeanLevel) {
  // Mid-gray at 1 bit comes out about half white; flat palette colours map exactly.
  const uint32_t w = 64;
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3, 128);
  uint32_t bw[2] = {0xFF000000u, 0xFFFFFFFFu};
  PaletteDither dither;
  ASSERT_TRUE(dither.Setup(EFormat::kRgb24, EFormat::kGray1, w, nullptr, bw, 2, 0).ok());
  int ones = 0;
  for (int y = 0; y < 16; ++y) {
    uint8_t out[8];
    dither.DitherRow(row.data(), out);
    for (uint8_t b : out) {
      ones += __builtin_popcount(b);
    }
  }
  EXPECT_NEAR(ones, 16 * 64 / 2.0, 16 * 64 / 10.0);

  uint32_t colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF000000u};
  const uint8_t pixels[12] = {0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0};
  ASSERT_TRUE(dither.Setup(EFormat::kRgb24, EFormat::kIndexed2, 4, nullptr, colours, 4, 0).ok());
  uint8_t out = 0;
  dither.DitherRow(pixels, &out);
  EXPECT_EQ(out, 0x4B);  // entries 1, 0, 2, 3
}

TEST(PaletteDither, LevelTableFollowsEachSetup) {
  // A second set-up of the same width with fewer levels must not keep the first table.
  uint32_t ramp16[16];
  uint32_t ramp4[4];
  MakeGrayPalette(ramp16, 16, true);
  MakeGrayPalette(ramp4, 4, true);
  const std::vector<uint8_t> row = Gray24({255, 255, 255, 255});
  PaletteDither dither;
  ASSERT_TRUE(dither.Setup(EFormat::kRgb24, EFormat::kGray4, 4, nullptr, ramp16, 16, 0).ok());
  uint8_t out[2];
  dither.DitherRow(row.data(), out);
  EXPECT_EQ(out[0], 0xFF);
  ASSERT_TRUE(dither.Setup(EFormat::kRgb24, EFormat::kGray2, 4, nullptr, ramp4, 4, 0).ok());
  out[0] = out[1] = 0xAA;
  dither.DitherRow(row.data(), out);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xAA) << "a 4-pixel 2-bit row is one byte";
}

}  // namespace
}  // namespace glib
