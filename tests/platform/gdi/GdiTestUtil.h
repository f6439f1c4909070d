// Helpers of the GDI tests: a memory DC over a 32-bit top-down DIB section.
#pragma once

#include <cstring>
#include <vector>

#include "platform/gdi/Gdi.h"

// Keeps a memory DC with a DIB section selected into it, filled with 0xFF so that drawing starts
// on white, and reads results straight from the section's memory. The destructor selects the old
// bitmap back first, because a bitmap should not be deleted while a DC holds it.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  uint32_t* bits = nullptr;
  int width, height;

  Canvas(int w, int h, int bpp = 32) : width(w), height(h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint32_t*>(p);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
    std::memset(p, 0xFF, static_cast<size_t>(w) * h * (bpp / 8));
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // Indexes whole 32-bit pixels, so it needs bpp 32; the mask drops the top byte, leaving
  // 0xRRGGBB.
  uint32_t At(int x, int y) const { return bits[y * width + x] & 0xFFFFFF; }
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> v(bits, bits + static_cast<size_t>(width) * height);
    for (auto& p : v)
      p &= 0xFFFFFF;
    return v;
  }
};
