// Crop to size: cropping, padding with the fill colour, packed pixels, hand-over and errors.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/pixmap/Cropsizeto.h"
#include "imaging/pixmap/FillBitmap.h"
#include "tests/imaging/ImageTestUtil.h"

namespace glib {
namespace {

using Pixmap::Cropsizeto;
using Pixmap::Pixdata;
using testing::MakeImage;
using testing::Rows;

// A w x h RGB24 image whose pixel (x, y) is (x, y, x ^ y).
std::vector<uint8_t> Pattern24(int w, int h) {
  std::vector<uint8_t> rows;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Coordinates wrap at 256 in the 400 x 400 image below; up to 100 x 100 each byte is the
      // exact coordinate.
      rows.insert(rows.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
    }
  }
  return rows;
}

TEST(Crop, CutsAndPadsRgb) {
  struct Case {
    int32_t x, y, w, h;
  };
  // One rectangle inside the image, one that pads all four sides (10 columns left and right, 5
  // rows top and bottom), and one that overlaps only the last 10 columns and 5 rows.
  for (const Case c : {Case{10, 20, 50, 30}, Case{-10, -5, 120, 110}, Case{90, 95, 30, 30}}) {
    // Built anew for each case, because without an output the crop replaces the image it is given.
    Pixdata image;
    ASSERT_TRUE(MakeImage(&image, 100, 100, EFormat::kRgb24, Pattern24(100, 100)).ok());
    Pixdata previous;
    Cropsizeto crop(c.x, c.y, c.w, c.h);
    ASSERT_EQ(crop.Run(&image, &previous), kRCOK);
    ASSERT_EQ(image.width, c.w);
    ASSERT_EQ(image.height, c.h);
    EXPECT_EQ(previous.width, 100);
    const std::vector<uint8_t> out = Rows(&image);
    // Rows come without padding, 150 bytes for 50 pixels, which the index below relies on; a wrong
    // size stops the test before it reads past the end.
    ASSERT_EQ(out.size(), size_t(c.w) * c.h * 3);
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const int sx = c.x + x;
        const int sy = c.y + y;
        const uint8_t* p = &out[(size_t(y) * c.w + x) * 3];
        if (sx >= 0 && sx < 100 && sy >= 0 && sy < 100) {
          ASSERT_EQ(p[0], sx);
          ASSERT_EQ(p[1], sy);
          ASSERT_EQ(p[2], sx ^ sy);
        } else {
          // The AND is 255 only when all three bytes are. Source bytes stay below 128 here, so a
          // copied pixel can't pass for the white padding.
          ASSERT_EQ(p[0] & p[1] & p[2], 255) << x << "," << y;
        }
      }
    }
  }
}

TEST(Crop, RgbaPaddingIsTransparentFill) {
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 2, 1, EFormat::kRgba32, {1, 2, 3, 4, 5, 6, 7, 8}).ok());
  Cropsizeto crop(-1, 0, 3, 1);
  // Three different values, so swapped channels would show.
  crop.fill_color = Color48::FromRGB8(0x10, 0x20, 0x30);
  ASSERT_EQ(crop.Run(&image, nullptr), kRCOK);
  // Blue, green, red, alpha 0.
  EXPECT_EQ(Rows(&image), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Crop, OneBitKeepsEveryPixelAndFillsTheTail) {
  // 24 x 2, alternating bytes so a shifted copy shows.
  const std::vector<uint8_t> rows = {0xA5, 0x3C, 0x0F, 0x96, 0xF0, 0x81};
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 24, 2, EFormat::kGray1, rows).ok());
  image.palette[0] = 0xFF000000;
  image.palette[1] = 0xFFFFFFFF;  // white: the fill index is 1
  // Columns 3 to 15 start inside a byte, so the bits must be shifted, not just copied.
  Cropsizeto crop(3, 0, 13, 2);
  ASSERT_EQ(crop.Run(&image, nullptr), kRCOK);
  const std::vector<uint8_t> out = Rows(&image);
  // 13 bits take 2 bytes a row, which leaves 3 tail bits to check.
  ASSERT_EQ(out.size(), 4u);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint32_t expect = x < 13 ? GetRowIndex(&rows[static_cast<size_t>(y) * 3], 1, 3 + x) : 1;
      EXPECT_EQ(GetRowIndex(&out[static_cast<size_t>(y) * 2], 1, x), expect) << x << "," << y;
    }
  }
}

TEST(Crop, FourBitPaddedLeftStartsWithTheNearestEntry) {
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 3, 1, EFormat::kIndexed4, {0x12, 0x30}).ok());
  image.palette[0] = 0xFF000000;
  image.palette[5] = 0xFF102030;  // nearest to the fill colour red 0x10, green 0x20, blue 0x30
  Cropsizeto crop(-1, 0, 4, 1);
  // One off entry 5 in each channel, so an exact match would miss it. Index 5 goes before pixels
  // 1, 2, 3, which gives 0x51, 0x23.
  crop.fill_color = Color48::FromRGB8(0x11, 0x21, 0x31);
  ASSERT_EQ(crop.Run(&image, nullptr), kRCOK);
  EXPECT_EQ(Rows(&image), (std::vector<uint8_t>{0x51, 0x23}));
}

// Returns false, which stops the run, as soon as the progress is zero or more.
bool CancelFirst(ProgressInfo* info) {
  return info->current < 0;
}

TEST(Crop, ErrorsLeaveTheImage) {
  Pixdata empty;
  EXPECT_EQ(Cropsizeto(0, 0, 1, 1).Run(&empty, nullptr), kIDMI);
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 400, 400, EFormat::kRgb24, Pattern24(400, 400)).ok());
  // Starts just past the last column, 399; the next rectangle ends just before column 0. Neither
  // overlaps the image.
  EXPECT_EQ(Cropsizeto(400, 0, 10, 10).Run(&image, nullptr), kBADA);
  EXPECT_EQ(Cropsizeto(-10, 0, 10, 10).Run(&image, nullptr), kBADA);
  EXPECT_EQ(Cropsizeto(0, 0, 0, 10).Run(&image, nullptr), kBADA);
  EXPECT_EQ(Cropsizeto(0, 0, 400, 400).Run(&image, nullptr), kRCOK);
  // One pixel larger on each side, so this is not the whole-image case above and has work to
  // cancel.
  Cropsizeto cancelled(-1, -1, 402, 402);
  cancelled.SetProgress(CancelFirst, nullptr);
  EXPECT_EQ(cancelled.Run(&image, nullptr), kUSRA);
  EXPECT_EQ(image.width, 400);
  EXPECT_EQ(Rows(&image), Pattern24(400, 400));
}

TEST(Crop, WholeRectangleClonesIntoTheOutput) {
  Pixdata image;
  ASSERT_TRUE(MakeImage(&image, 4, 3, EFormat::kRgb24, Pattern24(4, 3)).ok());
  Pixdata out;
  Cropsizeto crop(0, 0, 4, 3);
  crop.output = &out;
  ASSERT_EQ(crop.Run(&image, nullptr), kRCOK);
  EXPECT_EQ(Rows(&out), Pattern24(4, 3));
  // Reuses the output that holds the 4 x 3 clone, so its size and pixels must be replaced.
  Cropsizeto part(1, 1, 2, 2);
  part.output = &out;
  ASSERT_EQ(part.Run(&image, nullptr), kRCOK);
  EXPECT_EQ(out.width, 2);
  // With an output set, the source keeps its size.
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(Rows(&out), (std::vector<uint8_t>{1, 1, 0, 2, 1, 3, 1, 2, 3, 2, 2, 0}));
}

}  // namespace
}  // namespace glib
