// The transfer routine behind every blit, shared by GDI, the metafile player and the
// graphics-engine services. Internal to platform/gdi.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gdi/GdiObjects.h"

namespace gdi {

// Leaves new elements uninitialised: page-sized pixel buffers are written in full right
// after they are made, so zeroing them first would only cost time.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

// Source pixels of a blit, top-down xRGB. `pixels` may hold only the rows from `first_row`
// on (a band needs only the rows that land in it); rows outside read as the nearest held.
struct SourcePixels {
  int width = 0, height = 0;
  int first_row = 0;
  std::vector<uint32_t, UninitializedAllocator<uint32_t>> pixels;
  // Instead of `pixels`: the rectangle at (view_x, view_y) of a 24-bit or blue-green-red
  // 32-bit DIB, read in place by the halftone reduction (Transfer converts it otherwise).
  const DibView* view = nullptr;
  int view_x = 0, view_y = 0;

  const uint32_t* Row(int y) const {
    const int held = width > 0 ? static_cast<int>(pixels.size() / static_cast<size_t>(width)) : 0;
    const int r = held > 0 ? std::clamp(y - first_row, 0, held - 1) : 0;
    return pixels.data() + static_cast<size_t>(r) * width;
  }
};

// The result of ternary raster operation `rop` (bits 16-23 of a ROP code) on pattern,
// source and destination pixels.
uint32_t Rop3(uint8_t rop, uint32_t p, uint32_t s, uint32_t d);

// Transfers `src` onto the parallelogram whose corners dest[0] (source top-left), dest[1]
// (top-right) and dest[2] (bottom-left) are device coordinates, through the DC's clip.
// HALFTONE averages the covered source area when shrinking an axis-aligned image; otherwise
// the nearest source pixel is taken. With `four_channels` the pixels are four 8-bit channels
// (CMYK surfaces) and all four are transferred; otherwise the top byte is ignored.
bool Transfer(Dc& dc,
              const double dest[3][2],
              const SourcePixels* src,
              DWORD rop,
              bool halftone,
              bool four_channels = false);

// Copies a rectangle (top-down row numbers) out of a DIB; pixels outside read as black.
bool SourceFromView(const DibView& view, int sx, int sy, int sw, int sh, SourcePixels* out);

// Plays a parallelogram blit: through the driver's hook on hooked surfaces, else here.
bool PlayPlgBlt(Dc& dc, const POINT* pts, const SourcePixels& src);

void DestCorners(Dc& dc, double x, double y, double w, double h, double out[3][2]);

// Composites premultiplied 32-bit pixels (alpha in the top byte) over the parallelogram
// (device coordinates, as for Transfer) through the DC's clip, scaled by constant_alpha.
bool BlendOver(Dc& dc, const double dest[3][2], const SourcePixels& src, uint8_t constant_alpha);
// Draws or records premultiplied pixels at the logical rectangle (x, y, w, h).
bool AlphaBlendPixels(Dc& dc,
                      int x,
                      int y,
                      int w,
                      int h,
                      const SourcePixels& src,
                      uint8_t constant_alpha);

}  // namespace gdi
