// The scale operation: the road each size takes, fitting, nearest pixel of packed pixels,
// hand-over and errors.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/pixmap/Scale.h"
#include "tests/imaging/ImageTestUtil.h"

namespace glib {
namespace {

using Pixmap::Pixdata;
using Pixmap::Scale;
using testing::MakeImage;
using testing::Rows;

// Multiplying by 31 alone repeats after 256 bytes, since 256 * 31 is 0 modulo 256. Adding i >> 8
// shifts each further block by one: with seed 1, byte 0 is 1 and byte 256 is 2, so rows swapped or
// read from a wrong offset do show.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
  }
  return v;
}

TEST(Scale, SmoothModeChoosesItsRoad) {
  struct Case {
    int32_t w, h, tw, th;
    EFormat format;
    Scale::Road road;
  };
  const Case cases[] = {
      {100, 50, 200, 100, EFormat::kRgb24, Scale::Road::kBilinear},
      {100, 50, 200, 50, EFormat::kRgb24, Scale::Road::kSmooth},
      {10000, 200, 5000, 100, EFormat::kIndexed8, Scale::Road::kBilinear},
      {5000, 5000, 1000, 1000, EFormat::kIndexed8, Scale::Road::kSmoothReduced},
      {6, 4, 3, 2, EFormat::kRgba64, Scale::Road::kSmooth},
  };
  for (const Case& c : cases) {
    Pixdata image;
    // The cast comes first so that the product is computed in size_t. Widths and formats here give
    // whole bytes per row, so no padding has to be counted.
    ASSERT_TRUE(MakeImage(&image, c.w, c.h, c.format,
                          Bytes(size_t(c.w) * c.h * BitsPerPixel(c.format) / 8, 1))
                    .ok());
    Scale scale(c.tw, c.th, 1, false);
    ASSERT_EQ(scale.Run(&image, nullptr), kRCOK);
    EXPECT_EQ(scale.road, c.road) << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th;
    EXPECT_EQ(image.width, c.tw);
    EXPECT_EQ(image.height, c.th);
    // Indexed pixels come out as 24-bit colour, because a mixed colour need not exist in the
    // palette. The other formats stay as they are.
    const EFormat expected = c.format == EFormat::kIndexed8 ? EFormat::kRgb24 : c.format;
    EXPECT_EQ(image.format, expected);
    // The spool must hold exactly the new rows and no leftover of the old ones: 200 x 100 at 24
    // bits is 60000 bytes.
    EXPECT_EQ(image.spool.Size(), uint64_t(c.tw) * c.th * BitsPerPixel(expected) / 8);
  }
}

TEST(Scale, BilinearInterpolatesBetweenPaletteColours) {
  // 1-bit black and white columns enlarged: 24-bit pixels that mix the two colours.
  Pixdata image;
  // The leftmost pixel is the highest bit, so 0x40 is index 0 followed by index 1, in both rows.
  ASSERT_TRUE(MakeImage(&image, 2, 2, EFormat::kGray1, {0x40, 0x40}).ok());
  image.palette[0] = 0xFF000000;
  image.palette[1] = 0xFFFFFFFF;
  Scale scale(8, 4, 1, false);
  ASSERT_EQ(scale.Run(&image, nullptr), kRCOK);
  ASSERT_EQ(image.format, EFormat::kRgb24);
  const std::vector<uint8_t> out = Rows(&image);
  // sx = 0.25: columns 0 and 1 at u <= 0 are black, column 3 at u = 0.375 mixes, the last at
  // the right edge is white; every row alike.
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(out[y * 24 + 0], 0);
    // Byte 9 is column 3 at three bytes a pixel. 255 * 0.375 is 95.625, and the cast cuts it to
    // 95.
    EXPECT_EQ(out[y * 24 + 9], static_cast<uint8_t>(255.0f * 0.375f));
    EXPECT_EQ(out[y * 24 + 21], 255);
  }
}

TEST(Scale, FitKeepsTheAspectRatio) {
  struct Case {
    int32_t w, h, box_w, box_h, fw, fh;
  };
  // 256 * 2000 / 3000 is 170.67 and rounds to 171. 256 * 5 / 3000 is 0.43, which is held at 1 so
  // that a row remains. The third image already touches its box and keeps its size, yet a road
  // must still be reported.
  for (const Case c : {Case{3000, 2000, 256, 256, 256, 171}, Case{3000, 5, 256, 256, 256, 1},
                       Case{1000, 500, 1000, 1000, 1000, 500}}) {
    Pixdata image;
    // One-bit rows are padded to whole bytes: 3000 pixels take 375.
    ASSERT_TRUE(MakeImage(&image, c.w, c.h, EFormat::kGray1,
                          std::vector<uint8_t>(size_t((c.w + 7) / 8) * c.h, 0x5A))
                    .ok());
    Scale scale(c.box_w, c.box_h, 1, true);
    ASSERT_EQ(scale.Run(&image, nullptr), kRCOK);
    EXPECT_EQ(image.width, c.fw);
    EXPECT_EQ(image.height, c.fh);
    EXPECT_NE(scale.road, Scale::Road::kNone);
  }
}

TEST(Scale, NearestKeepsPackedFormats) {
  // 4-bit indices 0..7 of a row, halved to an odd width: the last low nibble is 0.
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 8, 1, EFormat::kIndexed4, {0x01, 0x23, 0x45, 0x67}).ok());
  Scale scale(3, 1, 0, false);
  ASSERT_EQ(scale.Run(&image, nullptr), kRCOK);
  EXPECT_EQ(image.format, EFormat::kIndexed4);
  // sx = 8/3: columns 1, 4, 6.
  EXPECT_EQ(Rows(&image), (std::vector<uint8_t>{0x14, 0x60}));
  Pixdata bits;
  ASSERT_TRUE(MakeImage(&bits, 16, 1, EFormat::kGray1, {0xF0, 0x0F}).ok());
  // 0xF0 0x0F sets columns 0..3 and 12..15. Of the sampled columns, 3 and 12 are set while 6 and 9
  // are clear, which packs to 1001 in the high nibble, 0x90.
  Scale sub(4, 1, 0, false, 2, 0, 12, 1);  // columns 2..13 -> 3, 6, 9, 12
  ASSERT_EQ(sub.Run(&bits, nullptr), kRCOK);
  EXPECT_EQ(Rows(&bits), (std::vector<uint8_t>{0x90}));
}

// Returning true makes the running operation stop with kUSRA. Reports with current at zero or
// above are let through, so the refusal rests on a negative one.
bool Refuse(ProgressInfo* info) {
  return info->current < 0;
}

TEST(Scale, SameSizeFailuresAndOutput) {
  Pixdata image;
  const std::vector<uint8_t> rows = Bytes(size_t{400} * 300 * 3, 2);
  ASSERT_TRUE(MakeImage(&image, 400, 300, EFormat::kRgb24, rows).ok());
  image.x_resolution = 300.0f;
  EXPECT_EQ(Scale(400, 300, 1, false).Run(&image, nullptr), kRCOK);
  Pixdata copy;
  Scale same(400, 300, 1, false);
  // With output set, the result goes there and the source keeps its pixels, which the later check
  // of previous relies on.
  same.output = &copy;
  ASSERT_EQ(same.Run(&image, nullptr), kRCOK);
  EXPECT_EQ(Rows(&copy), rows);
  EXPECT_EQ(copy.x_resolution, 300.0f);

  Pixdata previous;
  Scale half(200, 150, 1, false);
  // The second argument receives the image as it was before scaling, while image itself becomes
  // 200 x 150.
  ASSERT_EQ(half.Run(&image, &previous), kRCOK);
  EXPECT_EQ(previous.width, 400);
  EXPECT_EQ(Rows(&previous), rows);

  EXPECT_EQ(Scale(10, 10, 2, false).Run(&image, nullptr), kUNSF);
  EXPECT_EQ(Scale(0, 10, 1, false).Run(&image, nullptr), kBADA);
  // The region starts at column 200, one past the last column of the halved image. Before the
  // halving above this start would have been inside, so the order of the steps matters.
  EXPECT_EQ(Scale(10, 10, 1, false, 200, 0, -1, -1).Run(&image, nullptr), kBADA);
  Pixdata empty;
  EXPECT_EQ(Scale(10, 10, 1, false).Run(&empty, nullptr), kIDMI);
  Pixdata gray16;
  ASSERT_TRUE(MakeImage(&gray16, 2, 2, EFormat::kGray16, Bytes(8, 3)).ok());
  EXPECT_EQ(Scale(4, 4, 0, false).Run(&gray16, nullptr), kUNSF);
  EXPECT_EQ(Scale(4, 4, 1, false).Run(&gray16, nullptr), kUNSF);

  Pixdata big;
  ASSERT_TRUE(MakeImage(&big, 400, 300, EFormat::kRgb24, rows).ok());
  // Both passes use the same image, so the second also depends on the first refusal having left
  // size and rows untouched.
  for (const int32_t mode : {0, 1}) {
    Scale refused(800, 600, mode, false);
    refused.SetProgress(Refuse, nullptr);
    EXPECT_EQ(refused.Run(&big, nullptr), kUSRA);
    EXPECT_EQ(big.width, 400);
    EXPECT_EQ(Rows(&big), rows);
  }
}

}  // namespace
}  // namespace glib
