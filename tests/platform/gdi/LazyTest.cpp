// A program linked to GDI through the lazy entry stubs: the library is not mapped until the
// first call, and first calls pass every kind of argument through the binder intact (floats
// in vector registers, arguments on the stack), so they draw what a direct call draws.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

extern "C" {
extern const uint32_t tsl_lazy_count;
void* tsl_lazy_bind(uint32_t index);
}

namespace {

bool GdiMapped() {
  void* h = dlopen(TSL_GDI_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr)
    dlclose(h);
  return h != nullptr;
}

// One test: the first calls happen here, in this order, so that each goes through the binder.
TEST(GdiLazy, LoadsOnFirstCallAndPassesArgumentsThrough) {
  ASSERT_FALSE(GdiMapped()) << "the library was loaded at start-up";

  // Six integer arguments and a pointer out: the first GDI+ call opens the library.
  std::vector<uint32_t> pixels(size_t{8} * 8, 0);
  GdiplusStartupInput input;
  ULONG_PTR token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &input, nullptr), Ok);
  EXPECT_TRUE(GdiMapped());
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromScan0(8, 8, 32, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(pixels.data()), &bitmap),
            Ok);
  GpGraphics* graphics = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(bitmap), &graphics), Ok);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(GdipCreateSolidFill(0xFF0000FF, &brush), Ok);
  // Four floats in xmm0-3 on the first call: a lost register would move or drop the square.
  ASSERT_EQ(GdipFillRectangle(graphics, reinterpret_cast<GpBrush*>(brush), 2.0f, 3.0f, 4.0f, 2.0f),
            Ok);
  GdipDeleteGraphics(graphics);
  ARGB inside = 0, outside = 0;
  ASSERT_EQ(GdipBitmapGetPixel(bitmap, 2, 3, &inside), Ok);
  ASSERT_EQ(GdipBitmapGetPixel(bitmap, 6, 3, &outside), Ok);
  EXPECT_EQ(inside, 0xFF0000FFu);
  EXPECT_EQ(outside & 0xFF000000u, 0u);
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  GdiplusShutdown(token);

  // Thirteen arguments, seven of them on the stack, on the first call of StretchDIBits.
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 4;
  info.bmiHeader.biHeight = -4;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(target, nullptr);
  std::memset(bits, 0, size_t{4} * 4 * 4);
  HGDIOBJ old = SelectObject(dc, target);
  const uint32_t source[4] = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC};
  BITMAPINFO source_info = info;
  source_info.bmiHeader.biWidth = 2;
  source_info.bmiHeader.biHeight = -2;
  EXPECT_EQ(
      StretchDIBits(dc, 1, 1, 2, 2, 0, 0, 2, 2, source, &source_info, DIB_RGB_COLORS, SRCCOPY), 2);
  const auto* out = static_cast<const uint32_t*>(bits);
  EXPECT_EQ(out[0] & 0xFFFFFFu, 0u);
  EXPECT_EQ(out[1 * 4 + 1] & 0xFFFFFFu, 0x112233u);
  EXPECT_EQ(out[1 * 4 + 2] & 0xFFFFFFu, 0x445566u);
  EXPECT_EQ(out[2 * 4 + 1] & 0xFFFFFFu, 0x778899u);
  EXPECT_EQ(out[2 * 4 + 2] & 0xFFFFFFu, 0xAABBCCu);
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteDC(dc);
}

// Every stub's name is a function of the library as built: none fails at its first call.
TEST(GdiLazy, EveryStubBinds) {
  ASSERT_GT(tsl_lazy_count, 100u);
  for (uint32_t i = 0; i < tsl_lazy_count; ++i)
    EXPECT_NE(tsl_lazy_bind(i), nullptr) << i;
}

}  // namespace
