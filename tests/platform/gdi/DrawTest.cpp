// Objects, DCs, blits, clipping and transforms on memory DCs.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/GdiExt.h"
#include "platform/win/Status.h"
#include "tests/platform/gdi/GdiTestUtil.h"

namespace {

TEST(GdiObjects, SelectReturnsPreviousAndSelectedObjectsCannotBeDeleted) {
  Canvas c(8, 8);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(c.dc, pen);
  EXPECT_EQ(old, GetStockObject(BLACK_PEN));
  EXPECT_FALSE(DeleteObject(pen));
  EXPECT_EQ(SelectObject(c.dc, old), pen);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(pen));  // stale handle
  EXPECT_EQ(GetObjectType(pen), 0u);
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), OBJ_BRUSH);
}

TEST(GdiDc, ScreenAndMemoryDeviceCaps) {
  gdi::SetScreenForTesting(1920, 1080, 96);
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1920);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(screen, TECHNOLOGY), DT_RASDISPLAY);
  SetMapMode(screen, MM_TWIPS);
  SIZE window, viewport;
  GetWindowExtEx(screen, &window);
  GetViewportExtEx(screen, &viewport);
  EXPECT_EQ(window.cx, 1440);
  EXPECT_EQ(viewport.cx, 96);
  EXPECT_EQ(viewport.cy, -96);
  POINT p{1440, -720};
  LPtoDP(screen, &p, 1);
  EXPECT_EQ(p.x, 96);
  EXPECT_EQ(p.y, 48);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(CreateDCW(nullptr, u"Some Printer", nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
}

TEST(GdiDraw, FillRectExcludesRightAndBottomAndHonoursClip) {
  Canvas c(10, 10);
  RECT r{2, 2, 6, 6};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  IntersectClipRect(c.dc, 0, 0, 4, 10);
  FillRect(c.dc, &r, red);
  EXPECT_EQ(c.At(2, 2), 0xFF0000u);
  EXPECT_EQ(c.At(3, 5), 0xFF0000u);
  EXPECT_EQ(c.At(4, 2), 0xFFFFFFu);  // clipped
  EXPECT_EQ(c.At(2, 6), 0xFFFFFFu);  // bottom edge excluded
  SelectClipRgn(c.dc, nullptr);
  FillRect(c.dc, &r, red);
  EXPECT_EQ(c.At(5, 5), 0xFF0000u);
  EXPECT_EQ(c.At(6, 5), 0xFFFFFFu);
  DeleteObject(red);
}

TEST(GdiDraw, WorldTransformRefusedInCompatibleMode) {
  Canvas c(4, 4);
  XFORM x{2, 0, 0, 2, 0, 0};
  EXPECT_FALSE(SetWorldTransform(c.dc, &x));
  SetGraphicsMode(c.dc, GM_ADVANCED);
  EXPECT_TRUE(SetWorldTransform(c.dc, &x));
  XFORM singular{0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetWorldTransform(c.dc, &singular));
  POINT p{1, 1};
  LPtoDP(c.dc, &p, 1);
  EXPECT_EQ(p.x, 2);
}

TEST(GdiDraw, SaveDcRestoresClipAndObjects) {
  Canvas c(10, 10);
  const int saved = SaveDC(c.dc);
  IntersectClipRect(c.dc, 0, 0, 2, 2);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  SelectObject(c.dc, blue);
  RestoreDC(c.dc, saved);
  EXPECT_TRUE(DeleteObject(blue));  // no longer selected
  HRGN rgn = CreateRectRgn(0, 0, 1, 1);
  EXPECT_EQ(GetClipRgn(c.dc, rgn), 0);
  DeleteObject(rgn);
}

TEST(GdiBlit, RopTableOnOneBitMask) {
  // A 1-bit mask drawn through 0xE20000 paints the brush where the mask is set; 0xB80000
  // paints it where the mask is clear; SRCCOPY copies the palette colours.
  struct Case {
    DWORD rop;
    uint32_t set_pixel, clear_pixel;
  } cases[] = {{0xE20000, 0x00FF00, 0xFFFFFF},
               {0xB80000, 0xFFFFFF, 0x00FF00},
               {SRCCOPY, 0xFFFFFF, 0x000000}};
  for (const Case& k : cases) {
    Canvas c(4, 1);
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colors[2];
    } info{};
    info.h = {sizeof(BITMAPINFOHEADER), 2, 1, 1, 1, BI_RGB, 0, 0, 0, 2, 0};
    info.colors[1] = {255, 255, 255, 0};
    const uint8_t bits[4] = {0x80, 0, 0, 0};  // first pixel set
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    SelectObject(c.dc, green);
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 4, 1, 0, 0, 2, 1, bits,
                            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, k.rop),
              1);
    EXPECT_EQ(c.At(0, 0), k.set_pixel) << std::hex << k.rop;
    EXPECT_EQ(c.At(3, 0), k.clear_pixel) << std::hex << k.rop;
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(green);
  }
}

TEST(GdiBlit, HalftoneAveragesAndColorOnColorPicks) {
  Canvas c(1, 1);
  struct {
    BITMAPINFOHEADER h;
  } info{{sizeof(BITMAPINFOHEADER), 2, -1, 1, 24, BI_RGB, 0, 0, 0, 0, 0}};
  const uint8_t bits[8] = {0, 0, 0, 200, 100, 50, 0, 0};
  SetStretchBltMode(c.dc, HALFTONE);
  StretchDIBits(c.dc, 0, 0, 1, 1, 0, 0, 2, 1, bits, reinterpret_cast<BITMAPINFO*>(&info),
                DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(c.At(0, 0), 0x193264u);  // (0+50)/2, (0+100)/2, (0+200)/2 rounded
  SetStretchBltMode(c.dc, COLORONCOLOR);
  StretchDIBits(c.dc, 0, 0, 1, 1, 0, 0, 2, 1, bits, reinterpret_cast<BITMAPINFO*>(&info),
                DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(c.At(0, 0), 0x3264C8u);  // the pixel under the centre: the second one
}

// A DIB drawn at its own size is copied row by row into the target's bits; the result must
// be what the general transfer (a blit from a memory DC) gives, clip and edges included.
TEST(GdiBlit, UnscaledDibCopyMatchesTheGeneralTransfer) {
  constexpr int kW = 13, kH = 9, kX = 2, kY = 1, kCw = 10, kCh = 7;  // source and its part
  // A page played into a band maps a hair off 1:1; that is still a copy.
  const XFORM nudged{1.00002f, 0, 0, 0.99998f, 0.1f, -0.05f};
  for (int source_bpp : {24, 32})
    for (bool top_down : {true, false})
      for (int target_bpp : {24, 32})
        for (bool nudge : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << source_bpp << " " << top_down << " " << target_bpp << " " << nudge);
          const int bytes = source_bpp / 8;
          const int stride = (kW * bytes + 3) & ~3;
          // The picture as seen, row 0 at the top; a 32-bit source carries junk in its top byte.
          std::vector<uint8_t> seen(size_t(stride) * kH, 0xAB);
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
              for (int c = 0; c < 3; ++c)
                seen[size_t(y) * stride + size_t(x) * bytes + c] =
                    uint8_t(x * 17 + y * 29 + c * 71);
          std::vector<uint8_t> dib(seen.size());
          for (int y = 0; y < kH; ++y)
            std::memcpy(&dib[size_t(top_down ? y : kH - 1 - y) * stride], &seen[size_t(y) * stride],
                        stride);
          BITMAPINFO info{};
          info.bmiHeader = {sizeof(BITMAPINFOHEADER),
                            kW,
                            top_down ? -kH : kH,
                            1,
                            WORD(source_bpp),
                            BI_RGB,
                            0,
                            0,
                            0,
                            0,
                            0};
          auto clip = [&](HDC dc) {
            IntersectClipRect(dc, 1, 1, 17, 14);
            ExcludeClipRect(dc, 5, 4, 8, 6);
            if (nudge) {
              SetGraphicsMode(dc, GM_ADVANCED);
              SetWorldTransform(dc, &nudged);
            }
          };
          // Partly off the surface at the left, partly clipped elsewhere.
          Canvas fast(16, 12, target_bpp);
          clip(fast.dc);
          const int sy = top_down ? kY : kH - kY - kCh;  // bottom-up rows count from the bottom
          EXPECT_EQ(StretchDIBits(fast.dc, -3, 2, kCw, kCh, kX, sy, kCw, kCh, dib.data(), &info,
                                  DIB_RGB_COLORS, SRCCOPY),
                    kCh);
          Canvas source(kW, kH, source_bpp);
          std::memcpy(source.bits, seen.data(), seen.size());
          Canvas general(16, 12, target_bpp);
          clip(general.dc);
          EXPECT_TRUE(BitBlt(general.dc, -3, 2, kCw, kCh, source.dc, kX, kY, SRCCOPY));
          const size_t size = size_t((16 * target_bpp / 8 + 3) & ~3) * 12;
          EXPECT_EQ(0, std::memcmp(fast.bits, general.bits, size));
        }
}

TEST(GdiBlit, TwentyFourBitSectionSeesCallerWritesAndDrawing) {
  Canvas c(4, 2, 24);
  auto* bytes = reinterpret_cast<uint8_t*>(c.bits);
  bytes[0] = 10, bytes[1] = 20, bytes[2] = 30;  // the caller writes pixel (0,0)
  RECT r{1, 0, 2, 1};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(c.dc, &r, red);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[5], 255);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(30, 20, 10));
  DeleteObject(red);
}

// Page-sized 24-bit sections drawn one after another, as a renderer draws pages: the second
// bitmap's drawing shows none of the first's pixels, and the first, selected again, keeps its
// own and takes new drawing.
TEST(GdiBlit, LargeSectionsDrawnInTurnKeepTheirOwnPixels) {
  constexpr int kSide = 640;  // 1.2 MB of 24-bit rows: bits and shadow are large blocks
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  Canvas a(kSide, kSide, 24), b(kSide, kSide, 24);
  auto pixel = [](const Canvas& c, int x, int y) {
    const auto* p =
        reinterpret_cast<const uint8_t*>(c.bits) + size_t(y) * kSide * 3 + 3 * size_t(x);
    return uint32_t(p[2] << 16 | p[1] << 8 | p[0]);
  };
  const RECT all{0, 0, kSide, kSide}, small{10, 10, 20, 20};
  FillRect(a.dc, &all, red);
  SelectObject(a.dc, a.old);  // a leaves its DC
  FillRect(b.dc, &small, blue);
  EXPECT_EQ(pixel(b, 15, 15), 0x0000FFu);
  EXPECT_EQ(pixel(b, 300, 300), 0xFFFFFFu);
  EXPECT_EQ(pixel(b, 25, 15), 0xFFFFFFu);
  SelectObject(b.dc, b.old);
  SelectObject(a.dc, a.bitmap);
  FillRect(a.dc, &small, blue);
  EXPECT_EQ(pixel(a, 15, 15), 0x0000FFu);
  EXPECT_EQ(pixel(a, 25, 15), 0xFF0000u);
  EXPECT_EQ(pixel(a, kSide - 1, kSide - 1), 0xFF0000u);
  EXPECT_EQ(GetPixel(a.dc, 300, 300), RGB(255, 0, 0));
  SelectObject(b.dc, b.bitmap);
  DeleteObject(red);
  DeleteObject(blue);
}

// A large section made after one of its size was freed starts as asked, zeroed or all the
// fill byte, never with the freed one's pixels (its block may be reused).
TEST(GdiBlit, LargeSectionAfterAFreedOneStartsAsAsked) {
  constexpr int kSide = 640;  // 1.2 MB of 24-bit rows: a large block
  constexpr size_t kBytes = size_t{kSide} * 3 * kSide;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kSide;
  info.bmiHeader.biHeight = -kSide;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  for (const int fill : {-1, 0, 0xFF, 0x5A}) {
    SCOPED_TRACE(fill);
    void* bits = nullptr;
    HBITMAP freed = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bits, nullptr);
    std::memset(bits, 0x33, kBytes);
    DeleteObject(freed);
    HBITMAP next = fill < 0
                       ? CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0)
                       : gdi::CreateFilledDIBSection(&info, DIB_RGB_COLORS, &bits, uint8_t(fill));
    ASSERT_NE(bits, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(bits);
    const uint8_t want = fill < 0 ? 0 : uint8_t(fill);
    EXPECT_EQ(std::count(bytes, bytes + kBytes, want), std::ptrdiff_t{kBytes});
    DeleteObject(next);
  }
}

// Premultiplied pixels blended one to one at device pixels, on 24- and 32-bit targets:
// through the clip, scaled by the constant alpha; the device transform, clip box and pixel
// read-back they are used with.
TEST(GdiBlit, DeviceBlendHonoursClipAndAlpha) {
  for (int bpp : {24, 32}) {
    SCOPED_TRACE(bpp);
    Canvas c(4, 2, bpp);
    IntersectClipRect(c.dc, 0, 0, 3, 2);
    RECT box{};
    ASSERT_TRUE(gdi::GetDeviceClipBox(c.dc, &box));
    EXPECT_EQ(box.right, 3);
    EXPECT_EQ(box.bottom, 2);
    // Opaque red, half-covered black, clear, opaque blue (clipped away).
    const uint32_t row0[4] = {0xFFFF0000u, 0x80000000u, 0, 0xFF0000FFu};
    ASSERT_TRUE(gdi::BlendDeviceImage(c.dc, 0, 0, 4, 1, row0, 255));
    // Opaque green at half the constant alpha.
    const uint32_t green = 0xFF00FF00u;
    ASSERT_TRUE(gdi::BlendDeviceImage(c.dc, 1, 1, 1, 1, &green, 128));
    uint32_t read[8] = {};
    ASSERT_TRUE(gdi::ReadDevicePixels(c.dc, 0, 0, 4, 2, read));
    EXPECT_EQ(read[0], 0xFFFF0000u);
    EXPECT_EQ(read[1], 0xFF7F7F7Fu);
    EXPECT_EQ(read[2], 0xFFFFFFFFu);
    EXPECT_EQ(read[3], 0xFFFFFFFFu);
    EXPECT_EQ(read[5], 0xFF7FFF7Fu);
    uint32_t outside = 1;
    ASSERT_TRUE(gdi::ReadDevicePixels(c.dc, 4, 0, 1, 1, &outside));
    EXPECT_EQ(outside, 0u);
  }
  Canvas c(4, 4);
  SetGraphicsMode(c.dc, GM_ADVANCED);
  const XFORM scale{2, 0, 0, 3, 1, 0};
  SetWorldTransform(c.dc, &scale);
  double m[6] = {};
  ASSERT_TRUE(gdi::GetDeviceTransform(c.dc, m));
  EXPECT_EQ(m[0], 2);
  EXPECT_EQ(m[3], 3);
  EXPECT_EQ(m[4], 1);
}

TEST(GdiRegion, CombineAndPathClip) {
  HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15),
       d = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(d, a, b, RGN_AND), SIMPLEREGION);
  RECT box;
  GetRgnBox(d, &box);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(CombineRgn(d, a, b, RGN_XOR), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(d, 7, 7));
  EXPECT_TRUE(PtInRegion(d, 12, 12));
  for (HRGN r : {a, b, d})
    DeleteObject(r);

  Canvas c(20, 20);
  BeginPath(c.dc);
  Rectangle(c.dc, 5, 5, 10, 10);
  EndPath(c.dc);
  EXPECT_TRUE(SelectClipPath(c.dc, RGN_AND));
  RECT all{0, 0, 20, 20};
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  FillRect(c.dc, &all, black);
  EXPECT_EQ(c.At(7, 7), 0u);
  EXPECT_EQ(c.At(2, 2), 0xFFFFFFu);
  EXPECT_EQ(c.At(12, 7), 0xFFFFFFu);
}

TEST(GdiRegion, TwoRectanglesOverlapInOneRectangleOrNone) {
  struct Case {
    RECT a, b;
    int type;
    RECT box;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, SIMPLEREGION, {5, 5, 10, 10}},  // overlapping corners
      {{0, 0, 20, 20}, {5, 6, 7, 8}, SIMPLEREGION, {5, 6, 7, 8}},      // one inside the other
      {{3, 4, 9, 9}, {3, 4, 9, 9}, SIMPLEREGION, {3, 4, 9, 9}},        // the same
      {{0, 0, 10, 10}, {10, 0, 20, 10}, NULLREGION, {0, 0, 0, 0}},     // touching edges
      {{0, 0, 10, 10}, {30, 30, 40, 40}, NULLREGION, {0, 0, 0, 0}},    // apart
      {{0, 5, 10, 5}, {0, 0, 20, 20}, NULLREGION, {0, 0, 0, 0}},       // no height
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << k.b.left << "," << k.b.top << "," << k.b.right << "," << k.b.bottom);
    HRGN a = CreateRectRgnIndirect(&k.a), b = CreateRectRgnIndirect(&k.b),
         d = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(d, a, b, RGN_AND), k.type);
    RECT box{-1, -1, -1, -1};
    GetRgnBox(d, &box);
    EXPECT_EQ(box.left, k.box.left);
    EXPECT_EQ(box.top, k.box.top);
    EXPECT_EQ(box.right, k.box.right);
    EXPECT_EQ(box.bottom, k.box.bottom);
    for (HRGN r : {a, b, d})
      DeleteObject(r);
  }
}

// A rectangle's region is made from its two spans, not its area: it covers exactly the pixels
// the area raster covers, whichever way it is traced, and a huge one costs no memory of its size.
TEST(GdiRegion, ARectanglePathCoversWhatItsAreaCovers) {
  Canvas c(4, 4);
  SetGraphicsMode(c.dc, GM_ADVANCED);
  // Fractional device corners: 1/64 of a unit in device pixels of 0.37 x 0.53, offset.
  XFORM x{0.37f / 64, 0, 0, 0.53f / 64, 0.25f, -0.4f};
  ASSERT_TRUE(SetWorldTransform(c.dc, &x));
  // Three ways to trace it: closed, back to the start, and as a polyline that starts where
  // the move ends (as a rectangle of the PDF renderer is drawn).
  auto trace = [&](int x0, int y0, int x1, int y1, int way) {
    BeginPath(c.dc);
    MoveToEx(c.dc, x0, y0, nullptr);
    if (way == 0) {
      LineTo(c.dc, x1, y0);
      LineTo(c.dc, x1, y1);
      LineTo(c.dc, x0, y1);
      CloseFigure(c.dc);
    } else if (way == 1) {
      LineTo(c.dc, x0, y1);
      LineTo(c.dc, x1, y1);
      LineTo(c.dc, x1, y0);
      LineTo(c.dc, x0, y0);
    } else {
      const POINT corners[5] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
      PolylineTo(c.dc, corners, 5);
    }
    EndPath(c.dc);
  };
  uint32_t seed = 12345;
  auto next = [&] { return int((seed = seed * 1103515245u + 12345u) >> 16) % 3000; };
  for (int i = 0; i < 300; ++i) {
    // Some thinner than a pixel.
    const int x0 = next() - 1000, y0 = next() - 1000;
    const int x1 = x0 + next() / (i % 4 == 0 ? 100 : 3), y1 = y0 + next() / (i % 5 == 0 ? 100 : 3);
    for (const int way : {0, 1, 2}) {
      trace(x0, y0, x1, y1, way);
      HRGN spanned = PathToRegion(c.dc);
      trace(x0, y0, x1, y1, way);
      HRGN area = gdi::PathToRegionByAreaForTesting(c.dc);
      ASSERT_NE(spanned, nullptr);
      ASSERT_NE(area, nullptr);
      EXPECT_TRUE(EqualRgn(spanned, area)) << x0 << "," << y0 << " " << x1 << "," << y1;
      DeleteObject(spanned);
      DeleteObject(area);
    }
  }
  // 30000 x 30000 device pixels: an area mask would take 900 MB.
  ModifyWorldTransform(c.dc, nullptr, MWT_IDENTITY);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  trace(-5000, -5000, 25000, 25000, 2);
  HRGN huge = PathToRegion(c.dc);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  RECT box{};
  EXPECT_EQ(GetRgnBox(huge, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, -5000);
  EXPECT_EQ(box.bottom, 25000);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kB";
  DeleteObject(huge);
}

// Rectangles longer than a pixel strip may be, from a clip that excludes "everything" and a
// path to the edge of the plane, still give their region; a point the transform takes past any
// surface is outside the clip. Each of these failed on a null strip or an out-of-range cast.
TEST(GdiRegion, SpansLongerThanAStripAndFarPointsStayInRange) {
  Canvas c(10, 10);
  EXPECT_NE(ExcludeClipRect(c.dc, -100000, -100000, 100000, 100000), ERROR);
  RECT box{};
  EXPECT_EQ(GetClipBox(c.dc, &box), NULLREGION);
  SelectClipRgn(c.dc, nullptr);
  // Corners a fraction past whole pixels at both ends of a 40000-pixel span.
  SetGraphicsMode(c.dc, GM_ADVANCED);
  XFORM half{0.5f, 0, 0, 0.5f, 0.3f, 0.3f};
  ASSERT_TRUE(SetWorldTransform(c.dc, &half));
  BeginPath(c.dc);
  const POINT corners[5] = {{-40001, 3}, {40001, 3}, {40001, 9}, {-40001, 9}, {-40001, 3}};
  Polyline(c.dc, corners, 5);
  EndPath(c.dc);
  HRGN long_rgn = PathToRegion(c.dc);
  ASSERT_NE(long_rgn, nullptr);
  EXPECT_EQ(GetRgnBox(long_rgn, &box), SIMPLEREGION);
  // x from -20000.2 to 20000.8 and y from 1.8 to 4.8: the pixels whose centres lie inside.
  EXPECT_EQ(box.left, -20000);
  EXPECT_EQ(box.right, 20001);
  EXPECT_EQ(box.top, 2);
  EXPECT_EQ(box.bottom, 5);
  DeleteObject(long_rgn);
  XFORM far{1e20f, 0, 0, 1e20f, 0, 0};
  ASSERT_TRUE(SetWorldTransform(c.dc, &far));
  EXPECT_EQ(SetPixel(c.dc, 3, 3, RGB(255, 0, 0)), CLR_INVALID);
}

}  // namespace

// A geometric pen that the transform makes thinner than a pixel still draws an unbroken line
// one pixel wide, as GDI does.
TEST(GdiDraw, ThinGeometricPensDrawWholePixels) {
  Canvas c(60, 60);
  SetGraphicsMode(c.dc, GM_ADVANCED);
  const XFORM shrink{0.1f, 0, 0, 0.1f, 0, 0};
  ASSERT_TRUE(SetWorldTransform(c.dc, &shrink));
  const LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT, 3, &lb, 0, nullptr);
  ASSERT_NE(pen, nullptr);
  HGDIOBJ old = SelectObject(c.dc, pen);
  // A circle of radius 20 pixels and a slanted line, 0.3 pixels wide under the transform.
  BeginPath(c.dc);
  const POINT curve[] = {{500, 80}, {390, 80}, {300, 170}, {300, 300}};
  MoveToEx(c.dc, curve[0].x, curve[0].y, nullptr);
  PolyBezierTo(c.dc, curve + 1, 3);
  MoveToEx(c.dc, 50, 550, nullptr);
  LineTo(c.dc, 550, 430);
  EndPath(c.dc);
  StrokePath(c.dc);
  SelectObject(c.dc, old);
  DeleteObject(pen);
  // Every column the line crosses has an inked pixel near it, and so has every row of the
  // curve's steep part.
  for (int x = 6; x < 54; ++x) {
    bool inked = false;
    for (int y = 40; y < 58; ++y)
      inked = inked || c.At(x, y) != 0xFFFFFF;
    EXPECT_TRUE(inked) << "column " << x;
  }
  for (int y = 12; y < 29; ++y) {
    bool inked = false;
    for (int x = 28; x < 50; ++x)
      inked = inked || c.At(x, y) != 0xFFFFFF;
    EXPECT_TRUE(inked) << "row " << y;
  }
}
