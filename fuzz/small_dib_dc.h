// The drawing target of the metafile targets: a memory DC with a 64 x 64 24-bit DIB section
// selected, made once per process.
#pragma once

#include "platform/gdi/Gdi.h"

namespace tsl::fuzz {

inline HDC SmallDibDC() {
  static HDC dc = [] {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 64, -64, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC d = CreateCompatibleDC(nullptr);
    SelectObject(d, CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    return d;
  }();
  return dc;
}

}  // namespace tsl::fuzz
