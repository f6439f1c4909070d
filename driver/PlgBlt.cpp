// Parallelogram blits. GDI's own blit computes products of the extents in 32 bits; when one
// would overflow, the work is done in a temporary bitmap scaled down by a whole factor.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "driver/DriverPDev.h"

namespace {

// Finds a whole divisor `t` that brings the products of the extents within the limit. When it is 1
// the call goes straight to EngPlgBlt. Otherwise the target area is shrunk into a temporary
// bitmap, the blit runs there on divided corner points, and the result is stretched back over the
// target.
constexpr int64_t kLimit = 0x7FFFFFFF;

}  // namespace

BOOL DrvPlgBlt(SURFOBJ* target,
               SURFOBJ* source,
               SURFOBJ* mask,
               CLIPOBJ* clip,
               XLATEOBJ* xlate,
               COLORADJUSTMENT* adjust,
               POINTL* brush_origin,
               POINTFIX* points,
               RECTL* source_rect,
               POINTL* mask_point,
               ULONG mode) {
  POINTFIX a = points[0], b = points[1], c = points[2];
  POINTFIX d = {b.x + c.x - a.x, b.y + c.y - a.y};
  // The two edges from `a`, then the two diagonals of the parallelogram.
  const POINTFIX vectors[4] = {{b.x - a.x, b.y - a.y},
                               {c.x - a.x, c.y - a.y},
                               {d.x - a.x, d.y - a.y},
                               {c.x - b.x, c.y - b.y}};
  int64_t t = 1;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (i != j) {
        // Rounds the quotient up. An upright square of 4096 pixels has edges of 65536 in 28.4
        // fixed point; their product is 4294967296, which gives t = 3.
        int64_t product = std::llabs(int64_t{vectors[i].x}) * std::llabs(int64_t{vectors[j].y});
        t = std::max(t, (product + kLimit - 1) / kLimit);
      }
  if (t < 2)
    return EngPlgBlt(target, source, mask, clip, xlate, adjust, brush_origin, points, source_rect,
                     mask_point, mode);

  LONG min_x = INT32_MAX, min_y = INT32_MAX, max_x = 0, max_y = 0;
  for (const POINTFIX& p : {a, b, c, d}) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  // From 28.4 fixed point to pixels, the near edges rounding down and the far ones up: 33 becomes
  // 2 as a minimum and 3 as a maximum.
  RECTL dest = {min_x >> 4, min_y >> 4, (max_x + 15) >> 4, (max_y + 15) >> 4};
  RECTL temp_rect = {0, 0, static_cast<LONG>(((int64_t{max_x} - min_x) / t + 15) >> 4),
                     static_cast<LONG>(((int64_t{max_y} - min_y) / t + 15) >> 4)};
  POINTFIX moved[3];
  for (int i = 0; i < 3; ++i)
    moved[i] = {static_cast<FIX>((int64_t{points[i].x} - min_x) / t),
                static_cast<FIX>((int64_t{points[i].y} - min_y) / t)};

  // The engine allocates the bitmap and lays out its rows itself: no scan-line length.
  HBITMAP bitmap = EngCreateBitmap(SIZEL{temp_rect.right, temp_rect.bottom}, 0,
                                   target->iBitmapFormat, BMF_TOPDOWN | BMF_NOZEROINIT, nullptr);
  if (!bitmap)
    return FALSE;
  SURFOBJ* temp = EngLockSurface(reinterpret_cast<HSURF>(bitmap));
  BOOL ok = temp != nullptr;
  // The bitmap starts uninitialised and the parallelogram need not fill its box, so the present
  // target pixels go in first; otherwise the final stretch would paint garbage around the shape.
  ok = ok && EngStretchBlt(temp, target, nullptr, nullptr, nullptr, nullptr, nullptr, &temp_rect,
                           &dest, nullptr, HALFTONE);
  ok = ok && EngPlgBlt(temp, source, mask, nullptr, xlate, adjust, brush_origin, moved, source_rect,
                       mask_point, mode);
  // The clip is in target coordinates, so it applies here and not to the blit into the temporary
  // bitmap.
  ok = ok && EngStretchBlt(target, temp, nullptr, clip, nullptr, nullptr, nullptr, &dest,
                           &temp_rect, nullptr, HALFTONE);
  if (temp)
    EngUnlockSurface(temp);
  EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));
  return ok;
}
