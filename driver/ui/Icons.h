// Interface icons by descriptor (image strip << 16 | icon width << 8 | icon index). The 13
// strips are PNG resources (type "PNG") of the module that shows the sheet, decoded through
// GDI+ on first use and kept until ShutdownGdiplus.
#pragma once

#include <cstdint>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"

namespace ui {

inline constexpr int kStripCount = 13;
// The resource id of each strip.
inline constexpr WORD kStripIds[kStripCount] = {143, 200, 147, 164, 156, 162, 166,
                                                160, 158, 203, 168, 145, 171};

constexpr uint32_t IconDescriptor(uint32_t strip, uint32_t width, uint32_t index) {
  return (strip << 16) | (width << 8) | index;
}
inline int IconWidth(uint32_t descriptor) {
  return static_cast<int>((descriptor >> 8) & 0xFF);
}

struct CachedImage {
  GpBitmap* image = nullptr;  // the whole strip; null when it cannot be loaded
  int width = 0;              // of one icon
  int index = 0;
};
// Starts GDI+ on first use and loads the descriptor's strip on first use, under a lock.
CachedImage GetImage(uint32_t descriptor);
// Draws the icon's part of its strip at (x, y). Disabled icons are drawn faded (the strips
// that have a disabled picture of their own give it its own descriptor).
void DrawIcon(uint32_t descriptor, HDC dc, int x, int y, bool disabled);
// Releases the strips and shuts GDI+ down; the next GetImage starts again.
void ShutdownGdiplus();

}  // namespace ui
