// MemoryBitmap::Draw and SetRowAlignment on memory and recording device contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/base/system/Memory.h"
#include "imaging/pixmap/CreateFromEMF.h"
#include "imaging/spool/CoreBitmap.h"
#include "imaging/spool/GdiplusPicture.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

namespace glib {
namespace {

// A memory DC over a top-down 32-bit DIB section, white.
struct Device {
  Device(int w, int h) : width(w), height(h) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    std::fill_n(bits, static_cast<size_t>(w) * h, 0xFFFFFFu);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~Device() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  uint32_t At(int x, int y) const { return bits[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
  int width, height;
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ old;
  uint32_t* bits = nullptr;
};

// A 24-bit image (aligned rows) whose row y has every byte equal to y * 6.
void MakeRows(MemoryBitmap* image, int w, int h) {
  image->header.width = w;
  image->header.height = h;
  image->header.format = EFormat::kRgb24;
  image->header.bytes_per_line = -1;
  image->header.pixels = static_cast<uint8_t*>(AllocPages(image->header.GetImageBytes()));
  for (int y = 0; y < h; ++y)
    std::memset(image->header.pixels + y * image->header.GetRowBytes(), y * 6,
                image->header.GetRowBytes());
}

TEST(DrawToDcTest, PackedOneBitRowsAreReLaidBeforeDrawing) {
  MemoryBitmap image;
  image.header.width = 33;
  image.header.height = 2;
  image.header.format = EFormat::kGray1;
  image.header.bytes_per_line = 0;
  image.header.pixels = static_cast<uint8_t*>(AllocPages(10));
  std::memset(image.header.pixels, 0xFF, 5);      // row 0 white
  std::memset(image.header.pixels + 5, 0x00, 5);  // row 1 black
  image.header.palette[0] = 0x000000;
  image.header.palette[1] = 0xFFFFFF;
  HDC recording = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(recording, nullptr);
  EXPECT_TRUE(image.Draw(recording, {0, 0, 33, 2}, {0, 0, 33, 2}, 0, false, SRCCOPY));
  EXPECT_EQ(image.header.bytes_per_line, -1);
  EXPECT_EQ(image.header.GetRowBytes(), 8u);
  EXPECT_EQ(image.header.palette[0] >> 24, 0xFFu);
  EXPECT_EQ(image.header.palette[1], 0xFFFFFFFFu);
  EXPECT_EQ(image.header.pixels[8], 0x00);  // row 1 starts at byte 8
  EXPECT_EQ(image.header.pixels[0], 0xFF);
  // A source rectangle beyond the image draws nothing.
  EXPECT_FALSE(image.Draw(recording, {0, 0, 33, 2}, {0, 0, 34, 2}, 0, false, SRCCOPY));
  EXPECT_FALSE(image.Draw(recording, {0, 0, 33, 2}, {0, -1, 33, 2}, 0, false, SRCCOPY));
  DeleteEnhMetaFile(CloseEnhMetaFile(recording));

  // Already aligned: nothing to do; back to packed rows.
  EXPECT_FALSE(image.SetRowAlignment(true));
  EXPECT_TRUE(image.SetRowAlignment(false));
  EXPECT_EQ(image.header.GetRowBytes(), 5u);
  EXPECT_EQ(image.header.pixels[5], 0x00);
  MemoryBitmap empty;
  EXPECT_FALSE(empty.SetRowAlignment(true));
  EXPECT_FALSE(empty.Draw(recording, {0, 0, 1, 1}, {0, 0, 0, 0}, 0, false, SRCCOPY));
}

TEST(DrawToDcTest, SourceRowsAndUpwardMapModes) {
  MemoryBitmap image;
  MakeRows(&image, 8, 40);
  {
    // Rows 10 to 19, one to one.
    Device device(8, 10);
    ASSERT_TRUE(image.Draw(device.dc, {0, 0, 8, 10}, {0, 10, 8, 20}, 0, false, SRCCOPY));
    for (int y = 0; y < 10; ++y)
      EXPECT_EQ(device.At(3, y), 0x010101u * ((10 + y) * 6)) << y;
  }
  {
    // In MM_HIMETRIC (y up) the destination from -h to 0 covers the device; the image still
    // stands upright: its first row on top.
    Device device(8, 40);
    SetMapMode(device.dc, MM_HIMETRIC);
    const LONG w = 8 * 2540 / 96, h = 40 * 2540 / 96;
    ASSERT_TRUE(image.Draw(device.dc, {0, -h, w, 0}, {0, 0, 8, 40}, 0, false, SRCCOPY));
    EXPECT_EQ(device.At(3, 0), 0u);
    EXPECT_EQ(device.At(3, 39), 0x010101u * (39 * 6));
  }
}

TEST(DrawToDcTest, GdiplusPicturesClearTheDeviceFirst) {
  GdiPlusInit gdiplus;
  ASSERT_TRUE(gdiplus.Startup());
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat32bppARGB, nullptr, &bitmap), Ok);
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(bitmap), &g);
  GdipGraphicsClear(g, 0xFF0000FF);  // blue
  GdipDeleteGraphics(g);
  MemoryBitmap image;
  image.header.width = 4;
  image.header.height = 4;
  image.picture = new GdiplusPicture(reinterpret_cast<GpImage*>(bitmap));
  Device device(20, 20);
  ASSERT_TRUE(image.Draw(device.dc, {0, 0, 10, 10}, {0, 0, 4, 4}, 0xFF00FF00u, false, SRCCOPY));
  EXPECT_EQ(device.At(15, 15), 0x00FF00u);  // cleared to the background (green)
  EXPECT_EQ(device.At(5, 5), 0x0000FFu);    // the picture
}

}  // namespace
}  // namespace glib
