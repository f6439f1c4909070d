// The frame of the exported functions: memory sources and targets, missing files, and the
// downscaling of added pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/formats/ImageData.h"
#include "imaging/formats/bmp/Bmp.h"
#include "imaging/options/ImageSave.h"
#include "tests/imaging/formats/FormatsTestUtil.h"

namespace {

// Builds a 24-bit test page over malloc memory, with rows padded to four bytes: width 5 gives (15
// + 3) & ~3 = 16 bytes a row, width 50 gives 152.
glib::IDEPage* Page(int32_t w, int32_t h) {
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  auto* pixels = static_cast<uint8_t*>(std::malloc(stride * static_cast<size_t>(h)));
  for (size_t i = 0; i < stride * static_cast<size_t>(h); ++i)
    pixels[i] = static_cast<uint8_t>(i * 7);
  auto* page = new glib::IDEPage(w, h, pixels, nullptr, glib::EFormat::kRgb24, 96, 96, true);
  // Memory from malloc has to go back through free, so the page carries a callback for it; without
  // a capture the lambda converts to a plain function pointer.
  page->bitmap.release = [](glib::MemoryBitmap* b, void*) { std::free(b->header.pixels); };
  page->bitmap.owns = 1;
  return page;
}

TEST(ImageDataFrame, SaveToMemoryAndLoadFromIt) {
  glib::ImageDataExchange out;
  out.pages.Push(Page(5, 3));
  out.memSize = 1;  // any non-zero value: a growing memory target, the path is ignored
  glib::BMPSave options;
  // The folder does not exist, so success here shows that the path was not used.
  ASSERT_TRUE(glib::SaveBMPImageData("/nonexistent/dir/x.bmp", &out, &options).ok());
  ASSERT_NE(out.memData, nullptr);
  // 14 bytes of file header, 40 of info header and three rows of 16 make 102.
  EXPECT_EQ(out.memSize, 54u + 16 * 3);

  glib::ImageDataExchange in;
  // Both exchanges share one block, so it is freed once, after the last comparison.
  in.memData = out.memData;
  in.memSize = out.memSize;
  ASSERT_TRUE(glib::LoadBMPImageData(nullptr, &in, nullptr).ok());
  ASSERT_EQ(in.pages.Count(), 1u);
  glib::MemoryBitmap& a = out.pages.At(0)->bitmap;
  glib::MemoryBitmap& b = in.pages.At(0)->bitmap;
  b.owns = 1;
  // Five pixels fill 15 bytes of a row; the sixteenth is padding and stays out of the comparison.
  for (int32_t y = 0; y < 3; ++y)
    EXPECT_EQ(
        std::memcmp(a.header.pixels + ptrdiff_t{16} * y, b.header.pixels + ptrdiff_t{16} * y, 15),
        0)
        << y;
  std::free(out.memData);
}

TEST(ImageDataFrame, MissingSourcesAndBadOptions) {
  glib::ImageDataExchange data;
  EXPECT_EQ(glib::LoadBMPImageData("/nonexistent.bmp", &data, nullptr), glib::kMISS);
  glib::ImageInfo* info = nullptr;
  EXPECT_EQ(glib::GetBMPFileInfo("/nonexistent.bmp", &data, &info), glib::kMISS);
  EXPECT_NE(info, nullptr);  // handed out before the source was opened
  delete info;
  data.pages.Push(Page(2, 2));
  glib::TGASave wrong;
  EXPECT_EQ(glib::SaveBMPImageData("/tmp/x.bmp", &data, &wrong), glib::kBADA);
  gen::basic_string<char> text;
  data.errorText = &text;
  glib::BMPSave deep;
  deep.target = glib::EFormat::kRgb48;
  EXPECT_EQ(glib::SaveBMPImageData("/tmp/x.bmp", &data, &deep), glib::kUNSF);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test that leaves the type name open.
  EXPECT_EQ(std::string(text.c_str()).rfind("Unsupported destination pixel type: '", 0), 0u);
}

TEST(ImageDataFrame, AddPageDownscalesOnlyWhenBothSidesExceed) {
  struct Case {
    int32_t max_w, max_h, target_w, target_h;
    int32_t want_w, want_h;
  };
  // The page is 50 by 40. A zero target is derived from the other side: 40 * 10 / 50 = 8 and 50 *
  // 16 / 40 = 20.
  const Case cases[] = {
      {40, 40, 0, 0, 50, 40},   // height 40 is not above 40
      {40, 30, 10, 0, 10, 8},   // width target, height derived
      {40, 30, 0, 16, 20, 16},  // height target, width derived
      {0, 10, 10, 10, 50, 40},  // no threshold
  };
  for (const Case& c : cases) {
    glib::ImageDataExchange data;
    glib::ImageLoad load;
    load.maxWidth = c.max_w;
    load.maxHeight = c.max_h;
    load.targetWidth = c.target_w;
    load.targetHeight = c.target_h;
    data.AddPage(Page(50, 40), &load);
    glib::MemoryBitmap& bm = data.pages.At(0)->bitmap;
    EXPECT_EQ(bm.header.width, c.want_w) << c.max_w << "x" << c.max_h;
    EXPECT_EQ(bm.header.height, c.want_h) << c.max_w << "x" << c.max_h;
    // A page left at its size still carries the callback set by Page, so a null one marks pixels
    // made by the resampling.
    if (bm.release == nullptr)
      bm.owns = 1;  // resampled pixels are page memory
  }
  double w = 1000;
  double h = 800;
  // The box is five times as large, and the size stays as it is: fitting does not enlarge.
  EXPECT_TRUE(glib::FitToBox(&w, &h, 5000, 4000));
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 800);
  EXPECT_FALSE(glib::FitToBox(&w, &h, 0, 4000));
}

}  // namespace
