// The bitmap conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "imaging/base/system/Memory.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/formats/bitmap/Picture.h"

namespace {

// Checks bitmap conversion, quantizing, mirroring and picture rendering on images small enough to
// work out by hand. Make sets size, format and row layout first, because the pixel allocation is
// sized from that header; the tests then write samples and compare exact bytes where the result is
// fixed. A row setting of 0 gives packed rows and -1 gives padded ones. The last two tests start
// from GDI+ images instead, where the pixels have to be rendered.
void Make(glib::MemoryBitmap& bm, int32_t w, int32_t h, glib::EFormat f, bool aligned) {
  bm.header.width = w;
  bm.header.height = h;
  bm.header.format = f;
  bm.header.bytes_per_line = aligned ? -1 : 0;
  bm.header.pixels = static_cast<uint8_t*>(glib::AllocPages(bm.header.GetImageBytes()));
}

TEST(BitmapOps, ConvertToRgb24RealignsPackedRows) {
  glib::MemoryBitmap bm;
  Make(bm, 3, 2, glib::EFormat::kRgb24, false);
  for (int i = 0; i < 18; ++i)
    bm.header.pixels[i] = static_cast<uint8_t>(i + 1);
  // The format stays the same and only the row layout changes. A packed row is 9 bytes, so the
  // value 10 moves from offset 9 to offset 12 once rows are padded to a multiple of four.
  ASSERT_TRUE(glib::ConvertTo(bm, glib::EFormat::kRgb24, true, 0, 0, {}, false).ok());
  EXPECT_EQ(bm.header.bytes_per_line, -1);
  EXPECT_EQ(bm.header.pixels[12], 10);  // row 1 starts at 12
}

TEST(BitmapOps, GrayQuantizeUsesTheWeights) {
  glib::MemoryBitmap bm;
  Make(bm, 1, 1, glib::EFormat::kRgb24, false);
  // With these as blue, green and red, 0.299 * 200 + 0.587 * 150 + 0.114 * 100 = 159.25, hence
  // 159. Swapping red and blue would give about 141, so the test catches a wrong channel order.
  bm.header.pixels[0] = 100;
  bm.header.pixels[1] = 150;
  bm.header.pixels[2] = 200;
  bm.gray = 1;
  ASSERT_EQ(glib::Quantize(bm, 256, nullptr, false, false, 1), 256);
  // The samples are stored blue, green, red: luma weighs the last one as red.
  EXPECT_EQ(bm.header.pixels[0], 159);
  EXPECT_EQ(bm.header.format, glib::EFormat::kIndexed8);
}

TEST(BitmapOps, ConvertToGray1PicksTwoColours) {
  glib::MemoryBitmap bm;
  Make(bm, 8, 1, glib::EFormat::kRgb24, false);
  for (int x = 0; x < 8; ++x)
    bm.header.pixels[3 * x + 2] = x < 4 ? 255 : 0;  // red then black
  bm.dither = 0;
  ASSERT_TRUE(glib::ConvertTo(bm, glib::EFormat::kGray1, false, 0, 0, {}, false).ok());
  EXPECT_EQ(bm.header.format, glib::EFormat::kGray1);
  // Eight one-bit pixels fill one byte. Both patterns pass because the test does not fix which
  // palette index red receives, only that the two halves differ.
  const uint8_t bits = bm.header.pixels[0];
  EXPECT_TRUE(bits == 0xF0 || bits == 0x0F) << int(bits);
}

TEST(BitmapOps, MirrorBothWaysIsHalfTurnAnd16BitIsLeftAlone) {
  glib::MemoryBitmap bm;
  Make(bm, 3, 3, glib::EFormat::kRgb24, false);
  for (int i = 0; i < 27; ++i)
    bm.header.pixels[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(glib::MirrorBitmap(bm, true, true, nullptr, nullptr, nullptr).ok());
  // The last pixel holds bytes 24, 25, 26 and moves to the front with its channel order kept.
  // Reversing single bytes instead would put 26 here and 0 at the end.
  EXPECT_EQ(bm.header.pixels[0], 24);
  EXPECT_EQ(bm.header.pixels[26], 2);
  uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(glib::MirrorRaster(px, 4, 1, glib::EFormat::kRgb565, false, false, true, nullptr,
                                 nullptr, nullptr)
                  .ok());
  // Four 16-bit pixels in one row: swapping them would bring 7 to the front, so 1 shows the row
  // was left as it was while the call still reports success.
  EXPECT_EQ(px[0], 1);
}

TEST(BitmapOps, UnsupportedTargetAndNoPixels) {
  glib::MemoryBitmap bm;
  // Must run before Make: a bitmap with neither pixels nor a picture converts successfully as a
  // no-op.
  EXPECT_TRUE(glib::ConvertTo(bm, glib::EFormat::kRgb24, true, 0, 0, {}, false).ok());
  Make(bm, 1, 1, glib::EFormat::kRgb24, false);
  EXPECT_EQ(glib::ConvertTo(bm, glib::EFormat::kCmyk32, true, 0, 0, {}, false), glib::kUNSF);
}

// A bitmap that holds only a picture: drawn at the bitmap's size over the fill; the deep
// targets get 32-bit pixels, since no deeper rendering exists.
TEST(BitmapOps, PicturesAreDrawnOverTheFill) {
  // Static because GDI+ keeps using the caller's memory for a bitmap created from a scan pointer,
  // so the pixels must outlive the image.
  static uint32_t red[4] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
  struct Case {
    glib::EFormat target;
    glib::EFormat result;
    uint32_t bytes;
  };
  const Case cases[] = {
      {glib::EFormat::kRgba64, glib::EFormat::kRgba32, 4},
      {glib::EFormat::kRgb24, glib::EFormat::kRgb24, 3},
  };
  for (const Case& c : cases) {
    GpBitmap* image = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 8, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(red),
                                        &image),
              Ok);
    glib::MemoryBitmap bm;
    // Only the size is set; `pixels` stays unset so that the picture is the sole source.
    bm.header.width = 8;
    bm.header.height = 6;
    bm.picture = new glib::Picture(reinterpret_cast<GpImage*>(image));
    ASSERT_TRUE(
        glib::ConvertTo(bm, c.target, true, 96, 96, Color64::FromRGBA8(0, 0, 255, 255), false)
            .ok());
    ASSERT_NE(bm.header.pixels, nullptr);
    EXPECT_EQ(bm.header.format, c.result);
    // Row 3, column 4 of the 8 by 6 result, well inside the picture. The blue fill alone would
    // read 255 in byte 0 and 0 in byte 2, so the two loose limits tell red from fill while
    // allowing for blending during scaling.
    const uint8_t* centre = bm.header.pixels + bm.header.GetRowBytes() * 3 + size_t{4} * c.bytes;
    EXPECT_GT(centre[2], 200);  // red, in blue-green-red order
    EXPECT_LT(centre[0], 50);
  }
}

// A metafile's size comes from its frame times the resolution asked for: a product that does
// not fit an int32 (or is not a number) fails with a status instead of a wrapped size.
TEST(BitmapOps, PictureSizeFromTheFrameIsCheckedBeforeTheCast) {
  struct Case {
    float dpi;
    GpStatus status;
    int32_t width;
  };
  // The expected width is 100 * dpi / 96, so 192 gives 200. At 1e12 the product is about 1.04e12,
  // far above the int32 limit of 2147483647. The -1 widths of failing cases are not compared.
  const Case cases[] = {
      {0, Ok, 100},  // 0 means 96 dpi: the frame's own pixels
      {192, Ok, 200},
      {1e12f, ValueOverflow, -1},
      {std::numeric_limits<float>::infinity(), ValueOverflow, -1},
      {std::numeric_limits<float>::quiet_NaN(), InvalidParameter, -1},
      {-96, InvalidParameter, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    GpMetafile* mf = nullptr;
    const GpRectF frame{0, 0, 100, 50};
    HDC screen = GetDC(nullptr);
    ASSERT_EQ(GdipRecordMetafile(screen, EmfTypeEmfPlusDual, &frame, MetafileFrameUnitPixel,
                                 nullptr, &mf),
              Ok);
    ReleaseDC(nullptr, screen);
    glib::Picture picture(reinterpret_cast<GpImage*>(mf));
    // A width of -1 asks for the size to be derived from the frame, while the height is given.
    int32_t width = -1;
    int32_t height = 50;
    uint8_t* pixels = glib::RenderPicture(&picture, 96, c.dpi, &width, &height, 0);
    EXPECT_EQ(picture.status, c.status);
    // Pixels must come back exactly when the status is Ok, so a failure may not return a buffer.
    EXPECT_EQ(pixels != nullptr, c.status == Ok);
    if (c.status == Ok) {
      EXPECT_NEAR(width, c.width, 1);
    }
    // The rendered buffer belongs to the caller and goes back through FreePages.
    if (pixels != nullptr)
      glib::FreePages(pixels);
  }
}

}  // namespace
