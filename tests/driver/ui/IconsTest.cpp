// The image strips: each of the 13 loads from the module's PNG resources through a stream and
// GDI+, and an icon draws its own part of its strip.
#include "driver/ui/Icons.h"

#include <gtest/gtest.h>

#include "platform/gdi/UserDraw.h"
#include "tests/driver/ui/UiTesting.h"

namespace {

class IconsTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_testing::TestModule(); }
  void TearDown() override { ui::ShutdownGdiplus(); }
};

TEST_F(IconsTest, EveryStripLoads) {
  for (uint32_t strip = 0; strip < ui::kStripCount; ++strip) {
    const ui::CachedImage image = ui::GetImage(ui::IconDescriptor(strip, 16, 0));
    ASSERT_NE(image.image, nullptr) << "strip " << strip;
    UINT width = 0, height = 0;
    GdipGetImageWidth(reinterpret_cast<GpImage*>(image.image), &width);
    GdipGetImageHeight(reinterpret_cast<GpImage*>(image.image), &height);
    EXPECT_GT(width, 0u);
    EXPECT_GT(height, 0u);
  }
  EXPECT_EQ(ui::GetImage(ui::IconDescriptor(13, 16, 0)).image, nullptr);
}

TEST_F(IconsTest, IconsDrawTheirOwnPart) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -22, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 64, 22};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Page list icons 0 and 4 (a page, a folder) side by side; a past-the-end index draws nothing.
  ui::DrawIcon(ui::IconDescriptor(1, 22, 0), dc, 0, 0, false);
  ui::DrawIcon(ui::IconDescriptor(1, 22, 4), dc, 22, 0, false);
  ui::DrawIcon(ui::IconDescriptor(1, 22, 40), dc, 44, 0, false);
  int changed[3] = {};
  bool yellow = false;
  for (int y = 0; y < 22; ++y) {
    for (int x = 0; x < 64; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      if (c != RGB(255, 255, 255))
        ++changed[x / 22];
      yellow = yellow || (x >= 22 && x < 44 && GetRValue(c) > 200 && GetBValue(c) < 100);
    }
  }
  EXPECT_GT(changed[0], 20);
  EXPECT_GT(changed[1], 40);
  EXPECT_TRUE(yellow) << "the folder is not drawn from its own part of the strip";
  EXPECT_EQ(changed[2], 0);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
