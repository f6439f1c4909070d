// The graphics-engine services: surface layout, halftone stretching against Pillow, the
// affine formula of EngPlgBlt, CMYK surfaces, clip enumeration, and a driver hooking PlgBlt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/Eng.h"
#include "platform/gdi/GdiExt.h"
#include "tests/platform/gdi/GdiTestUtil.h"
#include "tests/support/Testing.h"

namespace {

// Exercises the engine's surface calls and checks the results by reading surface memory directly.
// Each test creates bitmaps, locks them to get a SURFOBJ, draws, and then compares pixels with a
// value worked out separately: by hand, by Pillow, or by solving the affine equations. Later tests
// register a device with a driver function table and associate surfaces with it, which brings in
// the device's palette and, where a hook flag is given, routes the drawing call to the driver.
// Surfaces made for a device are deleted first, then the device, then its palette.
SURFOBJ* Lock(HBITMAP b) {
  return EngLockSurface(reinterpret_cast<HSURF>(b));
}

// Relies on lDelta being signed: pvScan0 is the top row, and a bottom-up surface steps to lower
// addresses as y grows. On the 10 x 4 bottom-up surface below, (3, 2) at 3 bytes is pvBits + 96 -
// 64 + 9. Nothing checks the range, and pixels smaller than a byte cannot be addressed this way.
uint8_t* Pixel(SURFOBJ* so, int x, int y, int bytes) {
  return static_cast<uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta +
         static_cast<ptrdiff_t>(x) * bytes;
}

TEST(GdiEng, SurfacesDescribeTheirMemory) {
  HBITMAP up = EngCreateBitmap({10, 4}, 0, BMF_24BPP, 0, nullptr);
  HBITMAP down = EngCreateBitmap({10, 4}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  ASSERT_TRUE(up && down);
  SURFOBJ* a = Lock(up);
  SURFOBJ* b = Lock(down);
  EXPECT_EQ(a->sizlBitmap.cx, 10);
  EXPECT_EQ(a->lDelta, -32);  // 30 bytes padded to 32
  // The bottom-up surface stores its top row last, so scan 0 starts after the three other 32-byte
  // rows, at offset 96.
  EXPECT_EQ(static_cast<uint8_t*>(a->pvScan0),
            static_cast<uint8_t*>(a->pvBits) + ptrdiff_t{3} * 32);
  EXPECT_EQ(b->lDelta, 32);
  EXPECT_EQ(b->pvScan0, b->pvBits);
  EXPECT_EQ(a->iBitmapFormat, BMF_24BPP);
  EXPECT_EQ(a->cjBits, 128u);
  RECTL r{2, 1, 4, 3};
  // The right and bottom edges are exclusive, so this fills columns 2 and 3 of rows 1 and 2. The
  // colour is stored low byte first: 0x30, 0x20, 0x10.
  EXPECT_TRUE(EngEraseSurface(a, &r, 0x102030));
  EXPECT_EQ(Pixel(a, 2, 1, 3)[0], 0x30);
  EXPECT_EQ(Pixel(a, 3, 2, 3)[2], 0x10);
  EXPECT_EQ(Pixel(a, 4, 2, 3)[2], 0);
  // Only the rectangle: not the pixel left of it, nor the rows above and below.
  EXPECT_EQ(Pixel(a, 1, 2, 3)[2], 0);
  EXPECT_EQ(Pixel(a, 2, 0, 3)[0], 0);
  EXPECT_EQ(Pixel(a, 3, 3, 3)[1], 0);
  EXPECT_EQ(Pixel(a, 3, 2, 3)[1], 0x20);
  EngUnlockSurface(a);
  EngUnlockSurface(b);
  EXPECT_TRUE(EngDeleteSurface(reinterpret_cast<HSURF>(up)));
  // The first call destroyed the surface, so a second delete of the same handle has to report
  // failure.
  EXPECT_FALSE(EngDeleteSurface(reinterpret_cast<HSURF>(up)));
  EXPECT_TRUE(EngDeleteSurface(reinterpret_cast<HSURF>(down)));
  // Bad formats, sizes and caller strides are refused.
  EXPECT_EQ(EngCreateBitmap({10, 4}, 0, 99, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap({0, 4}, 0, BMF_8BPP, 0, nullptr), nullptr);
  uint8_t small[8];
  // Ten 8-bit pixels need 10 bytes, more than the 8-byte stride given for the caller's buffer.
  EXPECT_EQ(EngCreateBitmap({10, 1}, 8, BMF_8BPP, 0, small), nullptr);
  // This would take 2^20 rows of 2^22 bytes, or 2^42 bytes in all, far beyond what a 32-bit byte
  // count can hold.
  EXPECT_EQ(EngCreateBitmap({1 << 20, 1 << 20}, 0, BMF_32BPP, 0, nullptr), nullptr);
}

// Erasing writes the colour's low bits into exactly the rectangle, at every pixel size.
TEST(GdiEng, EraseFillsOnlyTheRectangleAtEveryDepth) {
  struct Case {
    ULONG format;
    int bpp;
    ULONG color;
  };
  const Case cases[] = {{BMF_1BPP, 1, 1},          {BMF_4BPP, 4, 0xA},
                        {BMF_8BPP, 8, 0x5C},       {BMF_16BPP, 16, 0xBEEF},
                        {BMF_24BPP, 24, 0x123456}, {BMF_32BPP, 32, 0x89ABCDEF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpp);
    HBITMAP bitmap = EngCreateBitmap({9, 4}, 0, c.format, BMF_TOPDOWN, nullptr);
    ASSERT_NE(bitmap, nullptr);
    SURFOBJ* so = Lock(bitmap);
    // The edges are chosen to split bytes at the small depths: at 1 bit per pixel both ends fall
    // inside byte 0, and at 4 bits the right edge falls in the middle of byte 3. Neighbouring
    // pixels in those bytes must survive.
    RECTL r{2, 1, 7, 3};
    EXPECT_TRUE(EngEraseSurface(so, &r, c.color));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) {
        const uint8_t* row =
            static_cast<const uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
        uint32_t value = 0;
        if (c.bpp < 8) {
          // Small pixels are packed from the high bits down. At 4 bits per pixel, x = 3 starts at
          // bit 12, which is byte 1 with a shift of 8 - 4 - 4 = 0, the low nibble.
          value = (row[x * c.bpp / 8] >> (8 - c.bpp - (x * c.bpp) % 8)) & ((1u << c.bpp) - 1);
        } else {
          for (int i = 0; i < c.bpp / 8; ++i)
            value |= uint32_t(row[x * (c.bpp / 8) + i]) << (8 * i);
        }
        const bool inside = x >= 2 && x < 7 && y >= 1 && y < 3;
        // Shifting a 32-bit one by 32 is undefined, so the full mask is written out for that
        // depth.
        const uint32_t mask = c.bpp == 32 ? 0xFFFFFFFFu : (1u << c.bpp) - 1;
        // Expecting zero outside the rectangle also relies on a new surface starting out cleared.
        EXPECT_EQ(value, inside ? (c.color & mask) : 0u) << x << "," << y;
      }
    EngUnlockSurface(so);
    EngDeleteSurface(reinterpret_cast<HSURF>(bitmap));
  }
}

// Pillow's box filter weighs whole source pixels by their centres, so it equals an area
// average at whole reduction ratios: 300 to 150 dpi, and 3 to 1.
class GdiEngHalftone : public ::testing::TestWithParam<int> {};

TEST_P(GdiEngHalftone, AgreesWithPillowBox) {
  // Both ratios divide 96 and 60 exactly, giving 48 x 30 and 32 x 20, so each target pixel covers
  // a whole block of source pixels.
  const int sw = 96, sh = 60, dw = sw / GetParam(), dh = sh / GetParam();
  // The source is bottom-up and the target top-down, so a mistake in the row direction shows up as
  // a flipped image.
  HBITMAP src = EngCreateBitmap({sw, sh}, 0, BMF_24BPP, 0, nullptr);
  HBITMAP dst = EngCreateBitmap({dw, dh}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* s = Lock(src);
  SURFOBJ* d = Lock(dst);
  std::string ppm = "P6\n" + std::to_string(sw) + " " + std::to_string(sh) + "\n255\n";
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      // Each channel follows its own pattern in x and y, so swapped channels or axes cannot match
      // by accident.
      const uint8_t rgb[3] = {static_cast<uint8_t>((x * 37 + y * 11) & 0xFF),
                              static_cast<uint8_t>((x * x + y * 5) & 0xFF),
                              static_cast<uint8_t>(((x ^ y) * 9) & 0xFF)};
      uint8_t* p = Pixel(s, x, y, 3);
      // The surface keeps blue first while the PPM wants red first. Both receive the same pixel in
      // the same pass, so the two inputs cannot drift apart.
      p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
      ppm.append(reinterpret_cast<const char*>(rgb), 3);
    }
  RECTL dr{0, 0, dw, dh}, sr{0, 0, sw, sh};
  ASSERT_TRUE(EngStretchBlt(d, s, nullptr, nullptr, nullptr, nullptr, nullptr, &dr, &sr, nullptr,
                            HALFTONE));
  tsl::testing::TempDir dir;
  tsl::testing::WriteFile(dir.File("in.ppm"), ppm);
  const std::string script =
      "import sys\nfrom PIL import Image\n"
      "im = Image.open(sys.argv[1]).resize((" +
      std::to_string(dw) + "," + std::to_string(dh) +
      "), Image.BOX)\nsys.stdout.buffer.write(im.tobytes())\n";
  auto r =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script, dir.File("in.ppm")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Pillow returns tightly packed RGB rows without padding, 4320 bytes for 48 x 30. The indexing
  // below depends on that.
  ASSERT_EQ(r.out.size(), static_cast<size_t>(dw * dh * 3));
  int worst = 0;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < 3; ++c) {
        // Index 2 - c turns Pillow's red-first channel number into the surface's blue-first byte.
        const int ours = Pixel(d, x, y, 3)[2 - c];
        const int theirs = static_cast<uint8_t>(r.out[(y * dw + x) * 3 + c]);
        worst = std::max(worst, std::abs(ours - theirs));
      }
  // One level of difference is allowed for rounding the averages.
  EXPECT_LE(worst, 1);

  // Through a clip object only the clip rectangles change.
  EngEraseSurface(d, nullptr, 0);
  const RECTL rects[2] = {{0, 0, 5, 5}, {20, 10, 30, 12}};
  CLIPOBJ* clip = gdi::CreateClipObj(rects, 2);
  ASSERT_TRUE(
      EngStretchBlt(d, s, nullptr, clip, nullptr, nullptr, nullptr, &dr, &sr, nullptr, HALFTONE));
  int changed = 0;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const uint8_t* p = Pixel(d, x, y, 3);
      const bool inside = (x < 5 && y < 5) || (x >= 20 && x < 30 && y >= 10 && y < 12);
      if (p[0] | p[1] | p[2]) {
        ++changed;
        EXPECT_TRUE(inside) << x << "," << y;
      }
    }
  // The two rectangles cover 25 + 20 = 45 pixels. The lower bound proves that something was drawn
  // while leaving room for pixels that average to black.
  EXPECT_GT(changed, 30);
  // Enumeration hands out the rectangles in the order asked for, in as many calls as needed.
  EXPECT_EQ(CLIPOBJ_cEnumStart(clip, TRUE, CT_RECTANGLES, CD_LEFTUP, 0), 2u);
  // Room for a single rectangle after the count forces the enumeration to take one call per
  // rectangle.
  struct {
    ULONG c;
    RECTL r[1];
  } one;
  EXPECT_TRUE(CLIPOBJ_bEnum(clip, sizeof(one), reinterpret_cast<ULONG*>(&one)));
  EXPECT_EQ(one.c, 1u);
  EXPECT_EQ(one.r[0].left, 20);
  // FALSE means nothing remains after this call, not that it came back empty: the last rectangle
  // is still delivered, as the next check shows.
  EXPECT_FALSE(CLIPOBJ_bEnum(clip, sizeof(one), reinterpret_cast<ULONG*>(&one)));
  EXPECT_EQ(one.r[0].left, 0);
  // With a limit of 1, below the two rectangles present, the count is reported as all ones
  // instead.
  EXPECT_EQ(CLIPOBJ_cEnumStart(clip, TRUE, CT_RECTANGLES, CD_ANY, 1), 0xFFFFFFFFu);
  gdi::DeleteClipObj(clip);
  // A source rectangle outside the surface is refused, not read.
  RECTL outside{90, 50, 200, 70};
  EXPECT_FALSE(EngStretchBlt(d, s, nullptr, nullptr, nullptr, nullptr, nullptr, &dr, &outside,
                             nullptr, HALFTONE));
  EngDeleteSurface(reinterpret_cast<HSURF>(src));
  EngDeleteSurface(reinterpret_cast<HSURF>(dst));
}

INSTANTIATE_TEST_SUITE_P(Ratios, GdiEngHalftone, ::testing::Values(2, 3));

TEST(GdiEng, PlgBltFollowsTheAffineFormula) {
  const int sw = 20, sh = 10, size = 64;
  HBITMAP src = EngCreateBitmap({sw, sh}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
  HBITMAP dst = EngCreateBitmap({size, size}, 0, BMF_32BPP, BMF_TOPDOWN, nullptr);
  SURFOBJ* s = Lock(src);
  SURFOBJ* d = Lock(dst);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      // Each source pixel encodes its own position: column + 1 in the third byte and row + 1 in
      // the second. Pixel (0, 0) is 0x010142, so a drawn pixel never equals the untouched zero
      // background.
      const uint32_t v = 0x010000 * (x + 1) + 0x000100 * (y + 1) + 0x42;
      std::memcpy(Pixel(s, x, y, 4), &v, 4);
    }
  // A 30-degree rotation scaled by two, placed at (20, 8).
  const double c = std::cos(M_PI / 6) * 2, n = std::sin(M_PI / 6) * 2;
  const double o[2] = {20, 8}, u[2] = {sw * c, sw * n}, v[2] = {-sh * n, sh * c};
  // The corners are the images of the source's top left, top right and bottom left, in 28.4 fixed
  // point. The second x, about 54.641, becomes 874 sixteenths, or 54.625.
  POINTFIX pts[3] = {
      {static_cast<FIX>(std::lround(o[0] * 16)), static_cast<FIX>(std::lround(o[1] * 16))},
      {static_cast<FIX>(std::lround((o[0] + u[0]) * 16)),
       static_cast<FIX>(std::lround((o[1] + u[1]) * 16))},
      {static_cast<FIX>(std::lround((o[0] + v[0]) * 16)),
       static_cast<FIX>(std::lround((o[1] + v[1]) * 16))}};
  RECTL sr{0, 0, sw, sh};
  ASSERT_TRUE(EngPlgBlt(d, s, nullptr, nullptr, nullptr, nullptr, nullptr, pts, &sr, nullptr,
                        COLORONCOLOR));
  // The expected mapping is rebuilt from the rounded points, since those are what the engine was
  // given.
  const double ox = pts[0].x / 16.0, oy = pts[0].y / 16.0;
  const double ux = pts[1].x / 16.0 - ox, uy = pts[1].y / 16.0 - oy;
  const double vx = pts[2].x / 16.0 - ox, vy = pts[2].y / 16.0 - oy;
  const double det = ux * vy - uy * vx;
  int checked = 0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double px = x + 0.5 - ox, py = y + 0.5 - oy;
      // Cramer's rule expresses the pixel centre as fractions along the two edges, scaled to
      // source columns and rows.
      const double fu = (px * vy - py * vx) / det * sw, fv = (ux * py - uy * px) / det * sh;
      uint32_t got;
      std::memcpy(&got, Pixel(d, x, y, 4), 4);
      got &= 0xFFFFFF;
      // Pixel centres close to a source pixel's edge may fall either way.
      if (std::abs(fu - std::round(fu)) < 0.02 || std::abs(fv - std::round(fv)) < 0.02)
        continue;
      if (fu < 0 || fu >= sw || fv < 0 || fv >= sh) {
        EXPECT_EQ(got, 0u) << x << "," << y;
        continue;
      }
      // Truncation acts as floor here because negative coordinates were already handled above.
      const uint32_t want =
          0x010000 * (static_cast<int>(fu) + 1) + 0x000100 * (static_cast<int>(fv) + 1) + 0x42;
      EXPECT_EQ(got, want) << x << "," << y;
      ++checked;
    }
  // The parallelogram covers about 800 pixels, so this keeps the test from passing when nearly all
  // of them were skipped.
  EXPECT_GT(checked, 500);
  EngDeleteSurface(reinterpret_cast<HSURF>(src));
  EngDeleteSurface(reinterpret_cast<HSURF>(dst));
}

BOOL NoFunction() {
  return FALSE;
}

TEST(GdiEng, CmykSurfacesKeepTheFourthChannel) {
  HPALETTE cmyk = EngCreatePalette(PAL_CMYK, 0, nullptr, 0, 0, 0);
  ASSERT_NE(cmyk, nullptr);
  DRVFN fns[1] = {{INDEX_DrvStretchBlt, reinterpret_cast<PFN>(&NoFunction)}};
  DRVENABLEDATA data{0x00030100, 1, fns};
  HDEV dev = gdi::RegisterDevice(nullptr, data, cmyk);
  ASSERT_NE(dev, nullptr);
  HBITMAP a = EngCreateBitmap({8, 8}, 0, BMF_32BPP, 0, nullptr);
  HBITMAP b = EngCreateBitmap({4, 4}, 0, BMF_32BPP, 0, nullptr);
  // The hook flags are 0, so the association supplies the device's CMYK palette without asking for
  // calls to be routed to the driver.
  ASSERT_TRUE(EngAssociateSurface(reinterpret_cast<HSURF>(a), dev, 0));
  ASSERT_TRUE(EngAssociateSurface(reinterpret_cast<HSURF>(b), dev, 0));
  SURFOBJ* sa = Lock(a);
  SURFOBJ* sb = Lock(b);
  // All four bytes differ and the source is uniform, so stretching must reproduce the value
  // exactly; a dropped or swapped channel would show.
  EngEraseSurface(sb, nullptr, 0x80402010);
  RECTL dr{0, 0, 8, 8}, sr{0, 0, 4, 4};
  ASSERT_TRUE(EngStretchBlt(sa, sb, nullptr, nullptr, nullptr, nullptr, nullptr, &dr, &sr, nullptr,
                            HALFTONE));
  uint32_t v;
  std::memcpy(&v, Pixel(sa, 7, 7, 4), 4);
  EXPECT_EQ(v, 0x80402010u);
  EngDeleteSurface(reinterpret_cast<HSURF>(a));
  EngDeleteSurface(reinterpret_cast<HSURF>(b));
  gdi::UnregisterDevice(dev);
  EXPECT_TRUE(EngDeletePalette(cmyk));
  EXPECT_FALSE(EngDeletePalette(cmyk));
}

// A driver that hooks PlgBlt: it records the call and draws through the engine.
struct MockDriver {
  // Static because a driver entry point is a plain function pointer with no object to carry state.
  // The test clears it before playing.
  static inline std::vector<std::vector<POINTFIX>> calls;
  static BOOL PlgBlt(SURFOBJ* target,
                     SURFOBJ* source,
                     SURFOBJ* mask,
                     CLIPOBJ* clip,
                     XLATEOBJ* xlate,
                     COLORADJUSTMENT* ca,
                     POINTL* org,
                     POINTFIX* pts,
                     RECTL* rect,
                     POINTL* mpt,
                     ULONG mode) {
    // The points are copied, since the array belongs to the caller and is inspected only after
    // playback.
    calls.push_back({pts[0], pts[1], pts[2]});
    return EngPlgBlt(target, source, mask, clip, xlate, ca, org, pts, rect, mpt, mode);
  }
};

TEST(GdiEng, HookedSurfaceReceivesPlgBltOfAPlayedMetafile) {
  gdi::SetScreenForTesting(1920, 1080, 96);
  // Record a page with one parallelogram blit of a 4 x 4 red bitmap.
  Canvas source(4, 4);
  for (int i = 0; i < 16; ++i)
    source.bits[i] = 0xFF0000;
  HDC screen = GetDC(nullptr);
  // The frame is in hundredths of a millimetre: 25.4 mm is one inch, or 96 pixels at 96 dpi.
  // Playing into a 96 x 96 rectangle therefore keeps the recorded coordinates unscaled.
  const RECT frame{0, 0, 2540, 2540};
  HDC rec = CreateEnhMetaFileW(screen, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, screen);
  const POINT pts[3] = {{40, 30}, {60, 40}, {30, 50}};
  ASSERT_TRUE(PlgBlt(rec, pts, source.dc, 0, 0, 4, 4, nullptr, 0, 0));
  HENHMETAFILE mf = CloseEnhMetaFile(rec);

  DRVFN fns[1] = {{INDEX_DrvPlgBlt, reinterpret_cast<PFN>(&MockDriver::PlgBlt)}};
  DRVENABLEDATA data{0x00030100, 1, fns};
  HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  HDEV dev = gdi::RegisterDevice(nullptr, data, bgr);
  HBITMAP band = EngCreateBitmap({96, 32}, 0, BMF_24BPP, BMF_TOPDOWN, nullptr);
  HSURF surface = reinterpret_cast<HSURF>(band);
  // The hook flag is what sends PlgBlt on this surface to the driver's table entry.
  ASSERT_TRUE(EngAssociateSurface(surface, dev, HOOK_PLGBLT));
  ASSERT_TRUE(EngMarkBandingSurface(surface));
  SURFOBJ* so = EngLockSurface(surface);
  EngEraseSurface(so, nullptr, 0xFFFFFF);
  std::vector<std::string> log;
  gdi::SetEngCallLog([&](const std::string& line) { log.push_back(line); });
  // The second band of the page: rows 32 to 63.
  HDC dc = gdi::CreateSurfaceDc(surface, 96, 96, {0, 32});
  ASSERT_NE(dc, nullptr);
  MockDriver::calls.clear();
  const RECT rect{0, 0, 96, 96};
  EXPECT_TRUE(PlayEnhMetaFile(dc, mf, &rect));
  // The callback holds a reference to the local log, so it is removed before that vector goes
  // away.
  gdi::SetEngCallLog(nullptr);
  ASSERT_EQ(MockDriver::calls.size(), 1u);
  // Band coordinates in 28.4: the page's (40, 30) is (40, -2) in the band.
  EXPECT_EQ(MockDriver::calls[0][0].x, 40 * 16);
  EXPECT_EQ(MockDriver::calls[0][0].y, -2 * 16);
  // The third corner, (30, 50) on the page, lies 18 rows into the band: 50 - 32.
  EXPECT_EQ(MockDriver::calls[0][2].y, 18 * 16);
  ASSERT_GE(log.size(), 2u);
  // Finding the prefix at position 0 means the driver was entered first; the engine call it makes
  // in turn is searched for below.
  EXPECT_EQ(log[0].rfind("DrvPlgBlt", 0), 0u);
  bool plg_logged = false;
  for (const auto& line : log)
    plg_logged |= line.rfind("EngPlgBlt", 0) == 0;
  EXPECT_TRUE(plg_logged);
  // The driver's engine call drew red into the band where the parallelogram crosses it.
  const uint8_t* p = Pixel(so, 40, 10, 3);
  // Band pixel (40, 10) is (40, 42) on the page, inside the parallelogram. The white background
  // also has 0xFF here, so it is the zero blue byte that proves red was drawn.
  EXPECT_EQ(p[2], 0xFF);
  EXPECT_EQ(p[0], 0);
  DeleteDC(dc);
  DeleteEnhMetaFile(mf);
  EngDeleteSurface(surface);
  gdi::UnregisterDevice(dev);
  EngDeletePalette(bgr);
}

}  // namespace
