// Auto-crop: the border search per pixel type, thresholds, palette pre-check and read errors.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/pixmap/AutoCrop.h"
#include "tests/imaging/ImageTestUtil.h"

namespace glib {
namespace {

using Pixmap::AutoCrop;
using Pixmap::Pixdata;
using testing::MakeImage;
using testing::Rows;

const Color64 kWhite{{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};

// A white RGB24 page with black pixels at the given points.
std::vector<uint8_t> Page(int w, int h, const std::vector<std::pair<int, int>>& black) {
  std::vector<uint8_t> rows(size_t(w) * h * 3, 0xFF);
  for (const auto& [x, y] : black) {
    rows[(size_t(y) * w + x) * 3] = rows[(size_t(y) * w + x) * 3 + 1] =
        rows[(size_t(y) * w + x) * 3 + 2] = 0;
  }
  return rows;
}

TEST(AutoCrop, CutsTheWhiteMargins) {
  // Text inside 20-pixel margins of a 300 x 400 page, touching each margin's edge.
  std::vector<std::pair<int, int>> text = {{20, 200}, {279, 100}, {150, 20}, {60, 379}};
  for (int x = 40; x < 260; x += 7) {
    text.emplace_back(x, 50 + x % 300);
  }
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 300, 400, EFormat::kRgb24, Page(300, 400, text)).ok());
  Pixdata previous;
  AutoCrop crop(kWhite, 0.0f);
  ASSERT_EQ(crop.Run(&image, &previous), kRCOK);
  EXPECT_EQ(image.width, 260);
  EXPECT_EQ(image.height, 360);
  EXPECT_EQ(previous.width, 300);
  const std::vector<uint8_t> out = Rows(&image);
  EXPECT_EQ(out[static_cast<size_t>(180 * 260 + 0) * 3], 0);  // (20, 200) is now (0, 180)
  EXPECT_EQ(out[static_cast<size_t>(0 * 260 + 130) * 3], 0);
}

TEST(AutoCrop, ResultsThatLeaveTheImage) {
  struct Case {
    std::vector<std::pair<int, int>> black;
    ERetcode result;
  };
  const Case cases[] = {
      {{{0, 5}, {9, 3}, {4, 0}, {2, 7}}, kBRNF},  // content on every edge
      {{}, kSBRC},                                // all border
      {{{3, 7}}, kSBRC},                          // content only in the last row
  };
  for (const Case& c : cases) {
    Pixdata image;
    const std::vector<uint8_t> rows = Page(10, 8, c.black);
    ASSERT_TRUE(MakeImage(&image, 10, 8, EFormat::kRgb24, rows).ok());
    EXPECT_EQ(AutoCrop(kWhite, 0.0f).Run(&image, nullptr), c.result);
    EXPECT_EQ(Rows(&image), rows);
  }
  Pixdata top_left;
  ASSERT_TRUE(
      MakeImage(&top_left, 10, 8, EFormat::kRgb24, Page(10, 8, {{0, 2}, {3, 0}, {5, 4}})).ok());
  ASSERT_EQ(AutoCrop(kWhite, 0.0f).Run(&top_left, nullptr), kRCOK);
  EXPECT_EQ(top_left.width, 6);
  EXPECT_EQ(top_left.height, 5);
}

TEST(AutoCrop, ToleranceOneHundredAndItsSinglePrecisionThreshold) {
  // Black on white at tolerance 100: RGB24's threshold 195074.984375 keeps black as content.
  Pixdata rgb;
  ASSERT_TRUE(MakeImage(&rgb, 4, 4, EFormat::kRgb24, Page(4, 4, {{1, 1}})).ok());
  ASSERT_EQ(AutoCrop(kWhite, 100.0f).Run(&rgb, nullptr), kRCOK);
  EXPECT_EQ(rgb.width, 1);
  // RGBA32, RGB48 and RGBA64 are all border at tolerance 100.
  struct Case {
    EFormat format;
    size_t bytes;
  };
  for (const Case c :
       {Case{EFormat::kRgba32, 4}, Case{EFormat::kRgb48, 6}, Case{EFormat::kRgba64, 8}}) {
    std::vector<uint8_t> rows(size_t{4} * 4 * c.bytes, 0xFF);
    std::fill(rows.begin() + 5 * c.bytes, rows.begin() + 6 * c.bytes, 0);
    Pixdata image;
    ASSERT_TRUE(MakeImage(&image, 4, 4, c.format, rows).ok());
    EXPECT_EQ(AutoCrop(kWhite, 100.0f).Run(&image, nullptr), kSBRC);
    EXPECT_EQ(AutoCrop(kWhite, 0.0f).Run(&image, nullptr), kRCOK);
    EXPECT_EQ(image.width, 1);
  }
  // A transparent white RGBA pixel differs on alpha only.
  Pixdata alpha;
  std::vector<uint8_t> rows(size_t{4} * 4 * 4, 0xFF);
  rows[5 * 4 + 3] = 0;
  ASSERT_TRUE(MakeImage(&alpha, 4, 4, EFormat::kRgba32, rows).ok());
  EXPECT_EQ(AutoCrop(kWhite, 0.0f).Run(&alpha, nullptr), kRCOK);
}

TEST(AutoCrop, PaletteTypes) {
  Pixdata indexed;
  ASSERT_TRUE(MakeImage(&indexed, 4, 2, EFormat::kIndexed8, std::vector<uint8_t>(8, 0)).ok());
  for (auto& e : indexed.palette) {
    e = 0xFF000000;
  }
  EXPECT_EQ(AutoCrop(kWhite, 0.0f).Run(&indexed, nullptr), kBRNF);
  for (auto& e : indexed.palette) {
    e = 0xFFFFFFFF;
  }
  EXPECT_EQ(AutoCrop(kWhite, 0.0f).Run(&indexed, nullptr), kSBRC);
  Pixdata gray;
  ASSERT_TRUE(MakeImage(&gray, 4, 2, EFormat::kGray8, std::vector<uint8_t>(8, 0)).ok());
  gray.palette[0] = 0xFFFFFFFF;
  EXPECT_EQ(AutoCrop(kWhite, 0.0f).Run(&gray, nullptr), kUNSF);
  // 4-bit content starting in an odd column.
  Pixdata nibbles;
  ASSERT_TRUE(MakeImage(&nibbles, 6, 3, EFormat::kIndexed4,
                        {0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00})
                  .ok());
  nibbles.palette[1] = 0xFF000000;
  nibbles.palette[0] = 0xFFFFFFFF;
  for (int i = 2; i < 16; ++i) {
    nibbles.palette[i] = 0xFF000000;
  }
  ASSERT_EQ(AutoCrop(kWhite, 0.0f).Run(&nibbles, nullptr), kRCOK);
  EXPECT_EQ(nibbles.width, 2);
  EXPECT_EQ(nibbles.height, 1);
  EXPECT_EQ(Rows(&nibbles), (std::vector<uint8_t>{0x11}));
}

TEST(AutoCrop, ShortReadStopsTheSearch) {
  Pixdata image;
  const std::vector<uint8_t> rows = Page(10, 8, {{4, 4}});
  ASSERT_TRUE(MakeImage(&image, 10, 8, EFormat::kRgb24, rows).ok());
  // The spool file loses its last rows.
  ASSERT_TRUE(image.spool.Reserve(uint64_t{30} * 5).ok());
  Pixdata previous;
  EXPECT_EQ(AutoCrop(kWhite, 0.0f).Run(&image, &previous), kRERR);
  EXPECT_EQ(image.width, 10);
  EXPECT_EQ(image.spool.Size(), 150u);
  EXPECT_TRUE(previous.IsEmpty());
}

}  // namespace
}  // namespace glib
