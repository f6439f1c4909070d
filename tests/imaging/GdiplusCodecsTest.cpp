// GDI+ images loaded and saved through the format registry once GdiPlusInit has started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/formats/ImageFunctions.h"
#include "imaging/pixmap/CreateFromEMF.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

TEST(GdiplusCodecsTest, ImagesRoundTripThroughTheRegistry) {
  glib::BindImageFormats();
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  tsl::testing::TempDir dir;
  // A 3 x 2 opaque bitmap saved with the BMP encoder, then loaded back.
  std::vector<uint32_t> pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                  0xFF102030, 0xFFFFFFFF, 0xFF000000};
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(3, 2, 12, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(pixels.data()), &bitmap),
            Ok);
  const std::u16string path = win::Utf8ToUtf16(dir.File("a.bmp"));
  ASSERT_EQ(GdipSaveImageToFile(reinterpret_cast<GpImage*>(bitmap), path.c_str(), &kBmpEncoderClsid,
                                nullptr),
            Ok);
  GpBitmap* loaded = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromFile(path.c_str(), &loaded), Ok);
  UINT w = 0, h = 0;
  GdipGetImageWidth(reinterpret_cast<GpImage*>(loaded), &w);
  GdipGetImageHeight(reinterpret_cast<GpImage*>(loaded), &h);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  for (int i = 0; i < 6; ++i) {
    ARGB px = 0;
    GdipBitmapGetPixel(loaded, i % 3, i / 3, &px);
    EXPECT_EQ(px, pixels[i]) << i;
  }
  // A file no format reads, and an encoder no format serves.
  tsl::testing::WriteFile(dir.File("junk.bin"), "neither image nor metafile");
  GpBitmap* junk = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromFile(win::Utf8ToUtf16(dir.File("junk.bin")).c_str(), &junk),
            UnknownImageFormat);
  const CLSID unknown{};
  EXPECT_EQ(
      GdipSaveImageToFile(reinterpret_cast<GpImage*>(bitmap), path.c_str(), &unknown, nullptr),
      UnknownImageFormat);
  GdipDisposeImage(reinterpret_cast<GpImage*>(loaded));
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
}

}  // namespace
}  // namespace glib
