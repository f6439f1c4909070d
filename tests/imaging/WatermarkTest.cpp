/*
 * Checks a hash table and the colour counter built for palettes, the kernels that blend one row of
 * pixels, and whole watermark runs. The table and kernel tests work directly on memory. The
 * watermark tests build a page and a layer, hand the layer to the operation by pointer, run it on
 * the page and read the page's rows back, so the expected bytes describe the page after the
 * change. Options such as keep_format and the progress callback are set between construction and
 * Run.
 */
#include "imaging/pixmap/Watermark.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/base/HashTable.h"
#include "imaging/base/system/CpuLevel.h"
#include "tests/imaging/ImageTestUtil.h"

namespace glib {
namespace {

using Pixmap::Pixdata;
using Pixmap::Watermark;
using testing::MakeImage;
using testing::Rows;

TEST(HashTableTest, CountsKeysAcrossGrowthAndRefusesDuplicates) {
  // The hash has only seven values, so 1000 keys share seven hashes, about 143 each, however many
  // buckets there are. Finding a key therefore depends on the comparison function as well as on
  // the hash.
  HashTable table(
      2, 3, [](uintptr_t k) { return static_cast<uint32_t>(k % 7); },
      [](uintptr_t a, uintptr_t b) { return a < b   ? -1
                                            : a > b ? 1
                                                    : 0; });
  for (uintptr_t k = 0; k < 1000; ++k) {
    ASSERT_TRUE(table.Insert(k, k * 2));
  }
  // Key 500 already holds 1000. The refused insert must not overwrite it with 0, which the loop
  // below confirms.
  EXPECT_FALSE(table.Insert(500, 0));
  EXPECT_EQ(table.Count(), 1000u);
  EXPECT_GE(table.BucketCount(), 1000u);
  for (uintptr_t k = 0; k < 1000; ++k) {
    const HashCell* c = table.Find(k);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->value, k * 2);
  }
  // 1000 % 7 is 6, a hash shared with stored keys such as 6 and 13, so the search has to reject
  // real candidates before it returns null.
  EXPECT_EQ(table.Find(1000), nullptr);
}

TEST(HashTableTest, CountDistinctColorsIgnoresTheFourthByte) {
  const uint32_t palette[] = {0xFF000000, 0x00000000, 0xFFFFFFFF, 0x00FFFFFF, 0x12345678};
  // Only the low three bytes count: the first two entries are both black, the next two both white,
  // and the last is a third colour.
  EXPECT_EQ(CountDistinctColors(palette, 5), 3u);
  EXPECT_EQ(CountDistinctColors(palette, 0), 0u);
  std::vector<uint32_t> many(256);
  for (uint32_t i = 0; i < 256; ++i) {
    // Multiplying by 0x010101 copies i into all three colour bytes, giving 256 different greys,
    // the full size of an 8-bit palette.
    many[i] = i * 0x010101u;
  }
  EXPECT_EQ(CountDistinctColors(many.data(), 256), 256u);
}

TEST(WatermarkKernelTest, Sse2BlendEqualsIntegerKernel) {
  // A fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
  std::mt19937 rng(7);
  std::vector<uint8_t> image(size_t{4} * 4096), layer(size_t{4} * 4096);
  for (auto& b : image)
    b = static_cast<uint8_t>(rng());
  for (auto& b : layer)
    b = static_cast<uint8_t>(rng());
  // Corner values of alpha.
  image[3] = 0, layer[3] = 255, image[7] = 255, layer[7] = 0, image[11] = 255, layer[11] = 255;
  // Both kernels write their result over the first argument, so each gets its own copy of the same
  // image.
  std::vector<uint8_t> a = image, b = image;
  BlendRgba32Row(a.data(), layer.data(), 4096);
  BlendRgba32RowSse2(b.data(), layer.data(), 4096);
  EXPECT_EQ(a, b);
}

TEST(WatermarkKernelTest, RgbaHalfAlphaOverOpaque) {
  // Layer alpha 128 over image alpha 255: c = 128, d = 127, e = 128.
  uint8_t s[4] = {200, 100, 0, 255};
  const uint8_t l[4] = {0, 50, 255, 128};
  BlendRgba32Row(s, l, 1);
  // Integer division cuts the fraction: 25400 / 255 gives 99, the next channel 19100 / 255 gives
  // 74, and the third exactly 128.
  EXPECT_EQ(s[0], 200 * 127 / 255);
  EXPECT_EQ(s[1], (100 * 127 + 50 * 128) / 255);
  EXPECT_EQ(s[2], 255 * 128 / 255);
  EXPECT_EQ(s[3], 255);
}

// A page of width x height in format with the given rows, and a layer of the same size.
struct Fixture {
  Pixdata page;
  Pixdata layer;
};

TEST(WatermarkTest, InvertTogglesBilevelPixelsUnderDarkLayer) {
  Fixture f;
  // 16 x 2 black-and-white page; layer 16 x 2 gray with values around 128.
  ASSERT_TRUE(MakeImage(&f.page, 16, 2, EFormat::kIndexed1, {0xF0, 0x0F, 0x00, 0xFF}).ok());
  f.page.palette[0] = 0xFF000000;
  f.page.palette[1] = 0xFFFFFFFF;
  // 127 and 128 lie on either side of the threshold, so a limit that is off by one would toggle
  // all columns or none.
  std::vector<uint8_t> gray(32);
  for (int i = 0; i < 32; ++i)
    gray[i] = static_cast<uint8_t>(i % 2 == 0 ? 127 : 128);
  ASSERT_TRUE(MakeImage(&f.layer, 16, 2, EFormat::kGray8, gray).ok());
  // The eighth argument permits clipping and the ninth is the mode, here 2 for inverting.
  Watermark op(&f.layer, 0, 0, 0, 0, 0, false, true, 2, 0xFFFFFFFF, 0xFFFF);
  // Keeps the page in its own format, so the result can be compared as packed one-bit rows.
  op.keep_format = 1;
  ASSERT_TRUE(op.Run(&f.page, nullptr).ok());
  // Even columns (values 0..127) toggle: mask 0xAA per byte.
  EXPECT_EQ(Rows(&f.page), (std::vector<uint8_t>{0xF0 ^ 0xAA, 0x0F ^ 0xAA, 0xAA, 0xFF ^ 0xAA}));
  EXPECT_EQ(f.page.format, EFormat::kIndexed1);
}

TEST(WatermarkTest, InvertSwapsTwoColourPaletteIndices) {
  Fixture f;
  ASSERT_TRUE(MakeImage(&f.page, 4, 1, EFormat::kIndexed4, {0x01, 0x23}).ok());
  // Indices 0 and 2 share one colour, 1 and 3 the other. The toggle goes by colour and not by
  // index, so 0, 1, 2, 3 become 3, 15, 3, 15.
  f.page.palette[0] = 0xFF102030;
  f.page.palette[1] = 0xFFA0B0C0;
  f.page.palette[2] = 0xFF102030;
  f.page.palette[3] = 0xFFA0B0C0;
  // The unused entries repeat the first colour, so the palette has just two colours and the last
  // index of the first one is 15.
  for (int i = 4; i < 16; ++i)
    f.page.palette[i] = 0xFF102030;
  ASSERT_TRUE(MakeImage(&f.layer, 4, 1, EFormat::kGray8, {0, 0, 0, 0}).ok());
  Watermark op(&f.layer, 0, 0, 0, 0, 0, false, true, 2, 0xFFFFFFFF, 0xFFFF);
  op.keep_format = 1;
  ASSERT_TRUE(op.Run(&f.page, nullptr).ok());
  // Entries of the first colour go to the last index of the other (3), the others to 15.
  EXPECT_EQ(Rows(&f.page), (std::vector<uint8_t>{0x3F, 0x3F}));
}

TEST(WatermarkTest, KeyReplaceChangesOnlyKeyPixels) {
  Fixture f;
  ASSERT_TRUE(
      MakeImage(&f.page, 3, 1, EFormat::kRgb24, {255, 255, 255, 254, 255, 255, 255, 255, 255})
          .ok());
  ASSERT_TRUE(MakeImage(&f.layer, 3, 1, EFormat::kRgb24, {1, 2, 3, 4, 5, 6, 7, 8, 9}).ok());
  // Mode 4 lets the layer through only where the page equals the white key. The middle pixel
  // misses it by one in a single byte and stays, so the match is exact.
  Watermark op(&f.layer, 0, 0, 0, 0, 0, false, true, 4, 0xFFFFFFFF, 0xFFFF);
  op.keep_format = 1;
  ASSERT_TRUE(op.Run(&f.page, nullptr).ok());
  EXPECT_EQ(Rows(&f.page), (std::vector<uint8_t>{1, 2, 3, 254, 255, 255, 7, 8, 9}));
}

TEST(WatermarkTest, OpaqueLayerInBlendModeReplaces) {
  Fixture f;
  ASSERT_TRUE(MakeImage(&f.page, 2, 1, EFormat::kRgb24, {9, 9, 9, 9, 9, 9}).ok());
  ASSERT_TRUE(MakeImage(&f.layer, 1, 1, EFormat::kRgb24, {1, 2, 3}).ok());
  Watermark op(&f.layer, 1, 0, 0, 0, 0, false, true, 0, 0xFFFFFFFF, 0xFFFF);
  ASSERT_TRUE(op.Run(&f.page, nullptr).ok());
  // A 24-bit layer has no alpha to blend with, so Run switches mode 0 to 1, plain replacement, and
  // leaves the new value in the field.
  EXPECT_EQ(op.mode, 1);
  EXPECT_EQ(Rows(&f.page), (std::vector<uint8_t>{9, 9, 9, 1, 2, 3}));
}

TEST(WatermarkTest, WideLayerNeedsClipAndSparesMargins) {
  // Page 8 x 3 with margins 2 x 1; layer 10 x 3 of distinct pixels.
  std::vector<uint8_t> page(size_t{8} * 3 * 3, 50), layer(size_t{10} * 3 * 3);
  for (size_t i = 0; i < layer.size(); ++i)
    layer[i] = static_cast<uint8_t>(100 + i / 3);
  {
    Fixture f;
    ASSERT_TRUE(MakeImage(&f.page, 8, 3, EFormat::kRgb24, page).ok());
    ASSERT_TRUE(MakeImage(&f.layer, 10, 3, EFormat::kRgb24, layer).ok());
    Watermark op(&f.layer, 0, 0, 2, 1, 0, false, false, 1, 0, 0);
    // Without permission to clip, a layer wider than the room is an error, and the page must be
    // left unchanged.
    EXPECT_EQ(op.Run(&f.page, nullptr), kBADA);
    EXPECT_EQ(Rows(&f.page), page);
  }
  Fixture f;
  ASSERT_TRUE(MakeImage(&f.page, 8, 3, EFormat::kRgb24, page).ok());
  ASSERT_TRUE(MakeImage(&f.layer, 10, 3, EFormat::kRgb24, layer).ok());
  Watermark op(&f.layer, 0, 0, 2, 1, 0, false, true, 1, 0, 0);
  op.keep_format = 1;
  ASSERT_TRUE(op.Run(&f.page, nullptr).ok());
  // Centred: x = -1 -> cut 3 columns, x = 2; the visible part is 4 columns of row 0 (layer
  // row cut 0 since y = 0 < 1 -> cut 1 row).
  EXPECT_EQ(op.left_cut, 3);
  EXPECT_EQ(op.top_cut, 1);
  const std::vector<uint8_t> rows = Rows(&f.page);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 8; ++c) {
      const uint8_t v = rows[static_cast<size_t>(r * 8 + c) * 3];
      const bool inside = r == 1 && c >= 2 && c < 6;
      // Row 1 of the layer starts at pixel 10 and three columns are cut, so column 2 shows 113 and
      // column 5 shows 116. The margins keep 50.
      EXPECT_EQ(v, inside ? 100 + (1 * 10 + (c - 2 + 3)) : 50) << r << "," << c;
    }
  }
}

TEST(WatermarkTest, CancelInCopyFormLeavesImage) {
  Fixture f;
  std::vector<uint8_t> page(size_t{400} * 400);
  ASSERT_TRUE(MakeImage(&f.page, 400, 400, EFormat::kIndexed8, page).ok());
  f.page.palette[0] = 0xFF808080;
  ASSERT_TRUE(MakeImage(&f.layer, 1, 1, EFormat::kRgb24, {1, 2, 3}).ok());
  // keep_format is not set, so this run may change the page's format. After the cancel both the
  // indexed format and the old rows must still be there.
  Watermark op(&f.layer, 0, 0, 0, 0, 0, false, true, 1, 0, 0);
  op.SetProgress([](ProgressInfo* info) { return info->current < 0; }, nullptr);
  EXPECT_EQ(op.Run(&f.page, nullptr), kUSRA);
  EXPECT_EQ(f.page.format, EFormat::kIndexed8);
  EXPECT_EQ(Rows(&f.page), page);
}

TEST(WatermarkTest, MarginsWithoutRoomAndEmptyInputs) {
  Fixture f;
  ASSERT_TRUE(MakeImage(&f.page, 4, 4, EFormat::kRgb24, std::vector<uint8_t>(48)).ok());
  // The layer has no pixels yet, which gives kIDMI. It is filled only after this run, so the next
  // error comes from the margins alone.
  Watermark empty(&f.layer, 0, 0, 0, 0, 0, false, true, 1, 0, 0);
  EXPECT_EQ(empty.Run(&f.page, nullptr), kIDMI);
  ASSERT_TRUE(MakeImage(&f.layer, 1, 1, EFormat::kRgb24, {1, 2, 3}).ok());
  // A margin of 2 on both sides of a page 4 wide leaves 4 - 2 * 2 = 0 columns. Clipping cannot
  // help when nothing would remain visible, so this is kBADA.
  Watermark wide(&f.layer, 0, 0, 2, 0, 0, false, true, 1, 0, 0);
  EXPECT_EQ(wide.Run(&f.page, nullptr), kBADA);
}

}  // namespace
}  // namespace glib
