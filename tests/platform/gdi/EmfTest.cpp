// Recording as EMF and playing back gives the pixels of direct drawing; hostile metafiles
// fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/GdiExt.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "tests/platform/gdi/GdiTestUtil.h"
#include "tests/support/Testing.h"

namespace {

constexpr int kSize = 96;  // one inch at 96 dpi, so the .01 mm frame maps exactly

using Drawing = std::function<void(HDC)>;

// The star's corners are visited out of order, so its edges cross and the middle is wound around
// twice. WINDING fills that middle, where the alternate mode would leave a hole. The fill mode
// stays set on the DC afterwards. Other tests depend on this geometry: the header test expects its
// left and bottom bounds, and the GDI+ drawing starts with it.
void Shapes(HDC dc) {
  HBRUSH brush = CreateSolidBrush(RGB(200, 30, 30));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 128));
  HGDIOBJ ob = SelectObject(dc, brush), op = SelectObject(dc, pen);
  Rectangle(dc, 5, 5, 40, 30);
  Ellipse(dc, 45, 5, 90, 40);
  const POINT star[5] = {{20, 50}, {30, 90}, {5, 65}, {35, 65}, {10, 90}};
  SetPolyFillMode(dc, WINDING);
  Polygon(dc, star, 5);
  MoveToEx(dc, 50, 50, nullptr);
  LineTo(dc, 90, 90);
  // The previous brush and pen go back first, because DeleteObject refuses an object that is still
  // selected.
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(brush);
  DeleteObject(pen);
}

// Pairs the caps and joins by index, one path per pen, 25 units apart: round with round, square
// with bevel, flat with mitre. Just the third pen is dashed, so it alone passes a dash count and
// array; the solid ones pass 0 and null.
void GeometricPaths(HDC dc) {
  const DWORD caps[3] = {PS_ENDCAP_ROUND, PS_ENDCAP_SQUARE, PS_ENDCAP_FLAT};
  const DWORD joins[3] = {PS_JOIN_ROUND, PS_JOIN_BEVEL, PS_JOIN_MITER};
  const DWORD dashes[2] = {6, 3};
  for (int i = 0; i < 3; ++i) {
    LOGBRUSH lb{BS_SOLID, RGB(0, 100 * i, 200), 0};
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | caps[i] | joins[i] | (i == 2 ? PS_USERSTYLE : PS_SOLID),
                            5, &lb, i == 2 ? 2 : 0, i == 2 ? dashes : nullptr);
    HGDIOBJ old = SelectObject(dc, pen);
    // The limit matters for the mitred third path. Its corner has an interior angle of about 133
    // degrees, a mitre ratio of about 1.09, so it stays well under 4 and keeps its point.
    SetMiterLimit(dc, 4.0f, nullptr);
    BeginPath(dc);
    MoveToEx(dc, 10, 10 + 25 * i, nullptr);
    // PolylineTo starts from the current position, so these two points make two segments that meet
    // at the first of them.
    const POINT pts[2] = {{40, 25 + 25 * i}, {80, 10 + 25 * i}};
    PolylineTo(dc, pts, 2);
    EndPath(dc);
    StrokePath(dc);
    SelectObject(dc, old);
    DeleteObject(pen);
  }
}

// The clip circle is built before the rotation is set, so it stays in page coordinates: centre
// (45,45), radius 35. The rotated square that follows has the same centre and a half-diagonal of
// about 35.4, so the clip just trims its corners.
void ClipAndTransform(HDC dc) {
  SaveDC(dc);
  BeginPath(dc);
  Ellipse(dc, 10, 10, 80, 80);
  EndPath(dc);
  SelectClipPath(dc, RGN_AND);
  // The advanced mode has to come first, since SetWorldTransform fails in the compatible mode.
  SetGraphicsMode(dc, GM_ADVANCED);
  // A pure rotation (0.8² + 0.6² = 1) plus an offset: x' = 0.8x - 0.6y + 40 and y' = 0.6x + 0.8y +
  // 10. The square's corner (50,0) lands at (80,40).
  XFORM rotate{0.8f, 0.6f, -0.6f, 0.8f, 40, 10};
  SetWorldTransform(dc, &rotate);
  HBRUSH brush = CreateHatchBrush(HS_CROSS, RGB(0, 128, 0));
  HGDIOBJ old = SelectObject(dc, brush);
  Rectangle(dc, 0, 0, 50, 50);
  SelectObject(dc, old);
  DeleteObject(brush);
  // -1 undoes the latest SaveDC, dropping the clip, the mode and the rotation together. The grey
  // bar below starts at y 85, under the circle's lowest point at 80, so it shows up just if the
  // clip is really gone.
  RestoreDC(dc, -1);
  RECT r{0, 85, 96, 96};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
}

// Goes through six bit depths while the raster operation cycles by i % 3 and the stretch mode by i
// % 2. Over six images every operation therefore meets both modes: SRCCOPY, for instance, is
// picked at i = 0 and at i = 3. The blue brush is selected for the two operations that paint with
// it.
void Images(HDC dc) {
  const int bpps[6] = {1, 4, 8, 16, 24, 32};
  const DWORD rops[3] = {SRCCOPY, 0xE20000, 0xB80000};
  HBRUSH brush = CreateSolidBrush(RGB(0, 0, 255));
  HGDIOBJ old = SelectObject(dc, brush);
  for (int i = 0; i < 6; ++i) {
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colors[256];
    } info{};
    // With a colour count of 0 the table has the full size for its depth, 2, 16 or 256 entries for
    // 1, 4 and 8 bits. The struct holds 256, enough for the largest.
    info.h = {sizeof(BITMAPINFOHEADER), 4, 4, 1, static_cast<WORD>(bpps[i]), BI_RGB, 0, 0, 0, 0, 0};
    for (int k = 0; k < 256; ++k)
      info.colors[k] = {static_cast<BYTE>(k * 37), static_cast<BYTE>(k * 91),
                        static_cast<BYTE>(255 - k), 0};
    // Sized for the deepest case: 4 pixels of 4 bytes times 4 rows is 64. Shallower images read a
    // shorter run of the same bytes, with rows padded to 4 bytes.
    uint8_t bits[64];
    for (int k = 0; k < 64; ++k)
      bits[k] = static_cast<uint8_t>(k * 29 + 7);
    SetStretchBltMode(dc, i % 2 ? HALFTONE : COLORONCOLOR);
    StretchDIBits(dc, 4 + 15 * i, 4 + 10 * (i % 3), 13, 20 + i, 0, 0, 4, 4, bits,
                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, rops[i % 3]);
  }
  SelectObject(dc, old);
  DeleteObject(brush);
}

// Escapements are in tenths of a degree, so the three strings run at 0, 45 and 90 degrees. The
// slanted one is antialiased and the other two are not.
void Text(HDC dc) {
  const int escapements[3] = {0, 450, 900};
  for (int i = 0; i < 3; ++i) {
    LOGFONTW lf{};
    lf.lfHeight = -14;
    lf.lfEscapement = escapements[i];
    lf.lfQuality = i == 1 ? ANTIALIASED_QUALITY : NONANTIALIASED_QUALITY;
    std::u16string face = u"Arial";
    // The copy brings no terminator; the zeroed LOGFONTW supplies it.
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutW(dc, 10 + 25 * i, 60, u"Gdi", 3);
    SelectObject(dc, old);
    DeleteObject(font);
  }
}

// Builds a colour gradient in a memory DC and blits it skewed. The largest channel value is 7 * 30
// = 210, so it fits a byte.
void Parallelogram(HDC dc) {
  HDC src = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(src, bitmap);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      SetPixel(src, x, y, RGB(x * 30, y * 30, 128));
  // These are the images of the upper-left, upper-right and lower-left corners. The fourth follows
  // from them as second + third - first: (80 + 15 - 30, 30 + 60 - 10) = (65,80).
  const POINT pts[3] = {{30, 10}, {80, 30}, {15, 60}};
  PlgBlt(dc, pts, src, 0, 0, 8, 8, nullptr, 0, 0);
  SelectObject(src, old);
  DeleteObject(bitmap);
  DeleteDC(src);
}

void Patterns(HDC dc) {
  // A colour pattern and a monochrome one (drawn in the text and background colours).
  HBITMAP colour = CreateBitmap(4, 4, 1, 32, nullptr);
  HDC tile = CreateCompatibleDC(dc);
  HGDIOBJ old_tile = SelectObject(tile, colour);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      SetPixel(tile, x, y, (x + y) % 2 ? RGB(250, 200, 0) : RGB(0, 90, 160));
  SelectObject(tile, old_tile);
  DeleteDC(tile);
  // A monochrome row is padded to 16 bits, so each WORD is one row. Its low byte is first in
  // memory and holds the 8 pixels; the high byte is padding.
  const WORD stripes[8] = {0xFF, 0x00, 0xFF, 0x00, 0xF0, 0x0F, 0xF0, 0x0F};
  HBITMAP mono = CreateBitmap(8, 8, 1, 1, stripes);
  HBRUSH a = CreatePatternBrush(colour), b = CreatePatternBrush(mono);
  HGDIOBJ old = SelectObject(dc, a);
  Rectangle(dc, 5, 5, 60, 45);
  SelectObject(dc, b);
  // Both colours must be set before the Ellipse, because the monochrome brush takes its two
  // colours from the DC.
  SetTextColor(dc, RGB(200, 0, 0));
  SetBkColor(dc, RGB(220, 240, 220));
  Ellipse(dc, 30, 40, 90, 90);
  SelectObject(dc, old);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(colour);
  DeleteObject(mono);
}

// Turns a stroke into an outline and fills that. WidenPath takes its width, caps and joins from
// the selected pen, so the pen can be swapped out just after it. The pen is black and the brush
// blue, so black pixels would mean that the pen itself had drawn.
void Widened(HDC dc) {
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 9, &lb, 0, nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(30, 120, 200));
  HGDIOBJ op = SelectObject(dc, pen), ob = SelectObject(dc, brush);
  BeginPath(dc);
  MoveToEx(dc, 10, 20, nullptr);
  LineTo(dc, 80, 30);
  LineTo(dc, 40, 85);
  EndPath(dc);
  WidenPath(dc);
  SelectObject(dc, GetStockObject(NULL_PEN));
  FillPath(dc);
  SelectObject(dc, op);
  SelectObject(dc, ob);
  DeleteObject(pen);
  DeleteObject(brush);
}

// The name labels failures and also becomes a file name in the reader test, which compares it with
// "shapes" to decide what to render.
struct Scripted {
  const char* name;
  Drawing draw;
};

// GDI+ shapes and text with alpha over GDI drawing, in a DC whose page is shifted.
void GdiplusOnDc(HDC dc) {
  Shapes(dc);
  // Set after the GDI shapes, which therefore stay put, and before the graphics object is created.
  // The GDI+ drawing is meant to land 3 right and 2 down.
  SetViewportOrgEx(dc, 3, 2, nullptr);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(dc, &g), Ok);
  GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
  GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias);
  GpSolidFill* brush = nullptr;
  // Colours are ARGB: this blue has alpha 0x80, about half, and the pen's green below has 0xC0,
  // about three quarters.
  GdipCreateSolidFill(0x800000FF, &brush);
  GpPen* pen = nullptr;
  GdipCreatePen1(0xC0008000, 3, UnitPixel, &pen);
  EXPECT_EQ(GdipFillEllipse(g, reinterpret_cast<GpBrush*>(brush), 20, 10, 60, 40), Ok);
  EXPECT_EQ(GdipDrawLine(g, pen, 5, 90, 90, 60), Ok);
  // Both calls prepend, so points are rotated first and then moved, and the text turns about
  // (48,48). Its origin (-30,-10) becomes about (-31,6.3) after the rotation and (17,54.3) after
  // the move, before the page shift.
  GdipTranslateWorldTransform(g, 48, 48, MatrixOrderPrepend);
  GdipRotateWorldTransform(g, -30, MatrixOrderPrepend);
  GpFontFamily* family = nullptr;
  GdipCreateFontFamilyFromName(u"Arial", nullptr, &family);
  GpFont* font = nullptr;
  GdipCreateFont(family, 18, FontStyleBold, UnitPixel, &font);
  // A layout rectangle of zero width and height sets no limit, so the string is neither wrapped
  // nor cut.
  const GpRectF at{-30, -10, 0, 0};
  EXPECT_EQ(GdipDrawString(g, u"Tsl", 3, font, &at, nullptr, reinterpret_cast<GpBrush*>(brush)),
            Ok);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
  GdipDeletePen(pen);
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  GdipDeleteGraphics(g);
}

// Entries are run both directly and while recording, so a drawing must give the same output on
// every run and must ink something. It must also put back and delete its own objects.
const Scripted kDrawings[] = {
    {"gdiplus", GdiplusOnDc},   {"shapes", Shapes},     {"paths", GeometricPaths},
    {"clip", ClipAndTransform}, {"images", Images},     {"text", Text},
    {"plgblt", Parallelogram},  {"patterns", Patterns}, {"widened", Widened}};

// Records a drawing and returns the metafile as plain bytes, which outlive the handle. The frame
// is in .01 mm: 2540 is 25.4 mm, or 96 pixels on a 96 dpi screen, so callers that need the exact
// mapping set up the screen first.
std::string Record(const Drawing& draw) {
  HDC screen = GetDC(nullptr);
  const RECT frame{0, 0, 2540, 2540};
  HDC rec = CreateEnhMetaFileW(screen, nullptr, &frame, nullptr);
  ReleaseDC(nullptr, screen);
  draw(rec);
  HENHMETAFILE mf = CloseEnhMetaFile(rec);
  // Called without a buffer it returns the size needed; the second call fills the string.
  std::string bytes(GetEnhMetaFileBits(mf, 0, nullptr), '\0');
  GetEnhMetaFileBits(mf, static_cast<UINT>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data()));
  DeleteEnhMetaFile(mf);
  return bytes;
}

TEST(GdiEmf, PlaybackMatchesDirectDrawing) {
  gdi::SetScreenForTesting(1920, 1080, 96);
  for (const Scripted& s : kDrawings) {
    Canvas direct(kSize, kSize);
    s.draw(direct.dc);
    const std::string emf = Record(s.draw);
    HENHMETAFILE mf = SetEnhMetaFileBits(static_cast<UINT>(emf.size()),
                                         reinterpret_cast<const BYTE*>(emf.data()));
    ASSERT_NE(mf, nullptr) << s.name;
    Canvas played(kSize, kSize);
    const RECT rect{0, 0, kSize, kSize};
    EXPECT_TRUE(PlayEnhMetaFile(played.dc, mf, &rect)) << s.name;
    DeleteEnhMetaFile(mf);
    EXPECT_EQ(direct.Pixels(), played.Pixels()) << s.name;
    // Two blank canvases would also be equal, so the match above proves something just when the
    // drawing left ink.
    EXPECT_NE(direct.Pixels(), Canvas(kSize, kSize).Pixels()) << s.name << " drew nothing";
  }
}

// The path, pen width, cap and join must stay the same as in Widened, and the pen here takes the
// colour of that function's brush. FillPath in Widened has used up its path, which is what the
// last check relies on.
TEST(GdiEmf, WidenedPathFillsWhatTheStrokeCovers) {
  Canvas widened(kSize, kSize), stroked(kSize, kSize);
  Widened(widened.dc);
  LOGBRUSH lb{BS_SOLID, RGB(30, 120, 200), 0};
  HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_JOIN_MITER, 9, &lb, 0, nullptr);
  HGDIOBJ old = SelectObject(stroked.dc, pen);
  BeginPath(stroked.dc);
  MoveToEx(stroked.dc, 10, 20, nullptr);
  LineTo(stroked.dc, 80, 30);
  LineTo(stroked.dc, 40, 85);
  EndPath(stroked.dc);
  StrokePath(stroked.dc);
  SelectObject(stroked.dc, old);
  DeleteObject(pen);
  EXPECT_EQ(widened.Pixels(), stroked.Pixels());
  // Without a finished path there is nothing to widen.
  EXPECT_FALSE(WidenPath(widened.dc));
}

TEST(GdiEmf, PrivateFontsTravelInsideTheMetafile) {
  // A copy of a bundled face under a family name no system font has.
  tsl::testing::TempDir dir;
  // Renames the family (IDs 1 and 16), the full name (4) and the PostScript name (6), the last
  // without spaces. Under python -c the two file arguments are argv[1] and argv[2].
  const std::string script =
      "import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
      "for r in f['name'].names:\n"
      "    if r.nameID in (1, 4, 16): r.string = 'Tsl Private Mono'\n"
      "    if r.nameID == 6: r.string = 'TslPrivateMono'\n"
      "f.save(sys.argv[2])\n";
  auto r = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", script,
                                     "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                                     dir.File("private.ttf")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string program = tsl::testing::ReadFile(dir.File("private.ttf"));
  DWORD count = 0;
  HANDLE font =
      AddFontMemResourceEx(program.data(), static_cast<DWORD>(program.size()), nullptr, &count);
  ASSERT_NE(font, nullptr);
  auto draw = [](HDC dc) {
    LOGFONTW lf{};
    lf.lfHeight = -20;
    const std::u16string face = u"Tsl Private Mono";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    SetBkMode(dc, TRANSPARENT);
    // In a monospaced face i and W are equally wide. A proportional substitute would place them
    // differently, so a missing font shows in the pixels.
    TextOutW(dc, 5, 30, u"iiWW", 4);
    SelectObject(dc, old);
    DeleteObject(f);
  };
  Canvas direct(kSize, kSize);
  draw(direct.dc);
  const std::string emf = Record(draw);
  // The font is taken away before playback, so the metafile is the one place left that can supply
  // it.
  EXPECT_TRUE(RemoveFontMemResourceEx(font));
  // Finding the first 64 bytes of the font file unchanged shows that the font data itself was
  // embedded, not just its name.
  EXPECT_NE(emf.find(program.substr(0, 64)), std::string::npos);
  HENHMETAFILE mf =
      SetEnhMetaFileBits(static_cast<UINT>(emf.size()), reinterpret_cast<const BYTE*>(emf.data()));
  Canvas played(kSize, kSize);
  const RECT rect{0, 0, kSize, kSize};
  EXPECT_TRUE(PlayEnhMetaFile(played.dc, mf, &rect));
  DeleteEnhMetaFile(mf);
  EXPECT_EQ(direct.Pixels(), played.Pixels());
  // The font was registered for that playback only.
  Canvas after(kSize, kSize);
  // Asks for the same face after playback. If playback had left the font registered, this would
  // equal the direct drawing.
  draw(after.dc);
  EXPECT_NE(direct.Pixels(), after.Pixels());
}

TEST(GdiEmf, FontRecordsCarryNothingPastTheFaceName) {
  // An application's LOGFONTW with leftovers after the face name's terminator (as a reused
  // stack buffer would have): the recorded font holds the name and zeros, nothing else.
  auto draw = [](HDC dc) {
    LOGFONTW lf;
    // Non-zero filler makes leaked characters visible. It also means that every field has to be
    // set by hand below, the name's terminator included.
    std::memset(&lf, 0xA5, sizeof(lf));
    lf.lfHeight = -20;
    lf.lfWidth = lf.lfEscapement = lf.lfOrientation = 0;
    lf.lfWeight = FW_NORMAL;
    lf.lfItalic = lf.lfUnderline = lf.lfStrikeOut = 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = lf.lfClipPrecision = lf.lfQuality = lf.lfPitchAndFamily = 0;
    const std::u16string face = u"DejaVu Sans";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    lf.lfFaceName[face.size()] = 0;
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    TextOutW(dc, 5, 30, u"Ab", 2);
    SelectObject(dc, old);
    DeleteObject(f);
  };
  const std::string emf = Record(draw);
  int fonts = 0;
  // Walks the records: each starts with a 4-byte type and a 4-byte size that counts the whole
  // record. The minimum of 8 keeps the loop moving, as a size of 0 would never advance, and the
  // upper check keeps reads inside the buffer.
  for (size_t at = 0; at + 8 <= emf.size();) {
    uint32_t type = 0, size = 0;
    std::memcpy(&type, emf.data() + at, 4);
    std::memcpy(&size, emf.data() + at + 4, 4);
    ASSERT_GE(size, 8u);
    ASSERT_LE(at + size, emf.size());
    if (type == 82) {  // EMR_EXTCREATEFONTINDIRECTW: type, size, index, LOGFONTW
      ++fonts;
      ASSERT_GE(size, 12 + sizeof(LOGFONTW));
      LOGFONTW lf;
      std::memcpy(&lf, emf.data() + at + 12, sizeof(lf));
      EXPECT_EQ(lf.lfHeight, -20);
      const std::u16string name(lf.lfFaceName);
      EXPECT_EQ(name, u"DejaVu Sans");
      // Counts from the terminator to the end of the array. The name has 11 characters, so 32 - 11
      // = 21 zeros are expected.
      EXPECT_EQ(std::count(lf.lfFaceName + name.size(), lf.lfFaceName + LF_FACESIZE, 0),
                LF_FACESIZE - static_cast<std::ptrdiff_t>(name.size()))
          << "characters left past the face name";
    }
    at += size;
  }
  // Without this the checks in the loop could pass by never running.
  EXPECT_EQ(fonts, 1);
}

TEST(GdiEmf, CallLogWritesEachCall) {
  Canvas c(20, 20);
  std::vector<std::string> lines;
  ASSERT_TRUE(gdi::SetCallLog(c.dc, [&](const std::string& l) { lines.push_back(l); }));
  SetGraphicsMode(c.dc, GM_ADVANCED);
  const XFORM x{1, 0, 0, 1, 2.5f, 0};
  SetWorldTransform(c.dc, &x);
  const POINT pts[2] = {{1, 2}, {3, 4}};
  Polyline(c.dc, pts, 2);
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  // The DC argument is left out, a handle is written as its kind, and whole numbers have no
  // decimals.
  const std::vector<std::string> want = {"SetGraphicsMode(2)", "SetWorldTransform([1 0 0 1 2.5 0])",
                                         "Polyline([1,2 3,4], 2)", "SelectObject(brush)"};
  EXPECT_EQ(lines, want);
  // The callback refers to lines, which is declared after c and so destroyed before it. Unhooking
  // it here keeps the DC from holding a dangling reference while c is torn down.
  gdi::SetCallLog(c.dc, nullptr);
}

// An independent reader parses every recording of the table without flagging a record, and
// its rendering agrees with our playback (text aside: the fonts differ).
TEST(GdiEmf, IndependentReaderAgrees) {
  gdi::SetScreenForTesting(1920, 1080, 96);
  tsl::testing::TempDir dir;
  for (const Scripted& s : kDrawings) {
    const std::string name = s.name;
    const std::string emf = dir.File(name + ".emf"), svg = dir.File(name + ".svg");
    tsl::testing::WriteFile(emf, Record(s.draw));
    auto parsed = tsl::testing::RunProgram({"emf2svg-conv", "-v", "-i", emf, "-o", svg});
    ASSERT_EQ(parsed.exit_code, 0) << name << parsed.err;
    // The converter's complaints are searched as text in both output streams, lower-cased so that
    // any capitalisation matches.
    std::string log = parsed.out + parsed.err;
    for (char& c : log)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(log.find("corrupt"), std::string::npos) << name;
    // The reader draws shapes as we do; it has other fonts, writes clip paths it cannot
    // read back, closes stroked paths, and ignores raster operations, pattern brushes,
    // dashes, widened paths and parallelogram blits, so only the shapes are compared.
    if (name != "shapes")
      continue;
    const std::string theirs = dir.File(name + "-svg.png"), ours = dir.File(name + ".png");
    auto drawn = tsl::testing::RunProgram({"rsvg-convert", svg, "-o", theirs});
    ASSERT_EQ(drawn.exit_code, 0) << name << drawn.err;
    // The reader's picture covers the header bounds: put it back in place on the frame.
    ENHMETAHEADER h;
    // The header is the first record, so the file's first bytes can be copied straight into the
    // struct.
    std::memcpy(&h, tsl::testing::ReadFile(emf).data(), sizeof(h));
    // Pastes the picture onto a white 96 x 96 page at the top left of the bounds, +5 across for
    // these shapes, and overwrites the input with the result.
    auto placed = tsl::testing::RunProgram(
        {tsl::testing::OracleTool("convert"), "-size", "96x96", "xc:white", theirs, "-geometry",
         "+" + std::to_string(h.rclBounds.left) + "+" + std::to_string(h.rclBounds.top),
         "-composite", theirs});
    ASSERT_EQ(placed.exit_code, 0) << placed.err;
    Canvas played(kSize, kSize);
    const std::string bytes = tsl::testing::ReadFile(emf);
    HENHMETAFILE mf = SetEnhMetaFileBits(static_cast<UINT>(bytes.size()),
                                         reinterpret_cast<const BYTE*>(bytes.data()));
    const RECT rect{0, 0, kSize, kSize};
    PlayEnhMetaFile(played.dc, mf, &rect);
    DeleteEnhMetaFile(mf);
    ASSERT_TRUE(gdi::SnapshotPng(played.dc, ours));
    // compare exits non-zero when images merely differ, so its exit code is not checked. The
    // parenthesis in its output shows instead that it got as far as measuring.
    auto cmp = tsl::testing::RunProgram(
        {tsl::testing::OracleTool("compare"), "-metric", "MAE", theirs, ours, "null:"});
    // "absolute (normalised)": edges differ (the reader antialiases), areas must agree.
    const size_t open = cmp.err.find('(');
    ASSERT_NE(open, std::string::npos) << name << cmp.err;
    // stod stops at the closing parenthesis, so output such as "1310 (0.02)" yields 0.02. The
    // limit allows a mean difference of 4 percent of full scale.
    EXPECT_LT(std::stod(cmp.err.substr(open + 1)), 0.04) << name << ": " << cmp.err;
  }
}

// Playing a page band by band gives the pixels of playing it whole: images drawn into a
// band take only the source rows that land there.
TEST(GdiEmf, BandsAssembleToTheWholePage) {
  // A row is 40 * 3 = 120 bytes, already a multiple of 4, so there is no padding and i / 120 is
  // the row number, which makes neighbouring rows differ. The first image is shrunk by averaging;
  // the second is enlarged and, with a height of -60, drawn upside down from y 90 up to 30. Band
  // edges cut through both.
  auto page = [](HDC dc) {
    std::vector<uint8_t> bits(size_t{40} * 23 * 3);
    for (size_t i = 0; i < bits.size(); ++i)
      bits[i] = static_cast<uint8_t>(i * 37 + i / 120);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 40, 23, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, 5, 7, 30, 17, 0, 0, 40, 23, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 10, 90, 80, -60, 2, 3, 30, 18, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY);
  };
  const std::string emf = Record(page);
  HENHMETAFILE mf =
      SetEnhMetaFileBits(static_cast<UINT>(emf.size()), reinterpret_cast<const BYTE*>(emf.data()));
  const RECT rect{0, 0, kSize, kSize};
  Canvas whole(kSize, kSize);
  ASSERT_TRUE(PlayEnhMetaFile(whole.dc, mf, &rect));
  std::vector<uint32_t> banded(static_cast<size_t>(kSize) * kSize, 0xFFFFFF);
  // 96 rows make seven bands of 13 and a last one of 5, hence the min below.
  for (int top = 0; top < kSize; top += 13) {
    const int rows = std::min(13, kSize - top);
    // The band's memory starts at row top of the page buffer, and the {0, top} origin makes page
    // row top its first row. The same full-page rectangle can then be used for all bands.
    HDC band = gdi::CreateDeviceDc(&banded[static_cast<size_t>(top) * kSize], kSize, rows,
                                   ptrdiff_t{kSize} * 4, 96, 96, {0, top});
    ASSERT_TRUE(PlayEnhMetaFile(band, mf, &rect));
    DeleteDC(band);
  }
  DeleteEnhMetaFile(mf);
  // The top byte holds no colour, so it is cleared before the comparison.
  for (auto& v : banded)
    v &= 0xFFFFFF;
  const std::vector<uint32_t> want = whole.Pixels();
  int differ = 0;
  // The counter goes up on every mismatch, but just the first five are reported one by one.
  for (int i = 0; i < kSize * kSize; ++i)
    if (banded[i] != want[i] && differ++ < 5)
      ADD_FAILURE() << "pixel " << i % kSize << "," << i / kSize << ": " << std::hex << banded[i]
                    << " vs " << want[i];
  EXPECT_EQ(differ, 0);
}

TEST(GdiEmf, HeaderDescribesTheRecording) {
  const std::string emf = Record(Shapes);
  HENHMETAFILE mf =
      SetEnhMetaFileBits(static_cast<UINT>(emf.size()), reinterpret_cast<const BYTE*>(emf.data()));
  ENHMETAHEADER h;
  ASSERT_EQ(GetEnhMetaFileHeader(mf, sizeof(h), &h), sizeof(h));
  EXPECT_EQ(h.dSignature, 0x464D4520u);
  EXPECT_EQ(h.nBytes, emf.size());
  EXPECT_EQ(h.rclFrame.right, 2540);
  // Bounds follow the ink, not the frame: the rectangle and the star start at x 5, and the star
  // reaches down to y 90.
  EXPECT_EQ(h.rclBounds.left, 5);
  EXPECT_EQ(h.rclBounds.bottom, 90);
  // The brush and the pen take two entries, and index 0 is reserved for the metafile itself.
  EXPECT_GE(h.nHandles, 3);
  EXPECT_EQ(h.szlDevice.cx, 1920);
  DeleteEnhMetaFile(mf);
}

// A metafile's path belongs to its playback: a path one metafile leaves finished or open must
// not reach the next one played on the same DC (a fuzzed metafile that only fills "the path"
// filled what thousands of earlier inputs had gathered), nor the DC's own path.
TEST(GdiEmf, PathsDoNotOutliveTheirPlayback) {
  // The playback result is ignored because the damaged sample may fail. A failed ASSERT leaves
  // this lambda but not the test.
  const auto play = [](HDC dc, const std::string& emf) {
    HENHMETAFILE mf = SetEnhMetaFileBits(static_cast<UINT>(emf.size()),
                                         reinterpret_cast<const BYTE*>(emf.data()));
    ASSERT_NE(mf, nullptr);
    const RECT rect{0, 0, kSize, kSize};
    PlayEnhMetaFile(dc, mf, &rect);
    DeleteEnhMetaFile(mf);
  };
  // Leaves the path open on purpose; the caller decides whether EndPath follows.
  const auto triangle = [](HDC dc) {
    BeginPath(dc);
    MoveToEx(dc, 10, 10, nullptr);
    LineTo(dc, 80, 15);
    LineTo(dc, 40, 85);
    CloseFigure(dc);
  };
  const std::string finished = Record([&](HDC dc) {
    triangle(dc);
    EndPath(dc);  // finished, never used
  });
  const std::string open = Record(triangle);
  const std::string fills_path = tsl::testing::ReadFile(
      tsl::testing::TestDataPath("platform/gdi/damaged/emf-playback-hang.emf"));
  ASSERT_FALSE(fills_path.empty());
  const std::string box = Record([](HDC dc) { Rectangle(dc, 20, 20, 60, 60); });

  Canvas canvas(kSize, kSize);
  // The order matters: the finished triangle comes first, so a leaked path would be there for the
  // second metafile to fill and the canvas would no longer be blank.
  play(canvas.dc, finished);
  play(canvas.dc, fills_path);
  EXPECT_EQ(canvas.Pixels(), Canvas(kSize, kSize).Pixels()) << "an earlier path was filled";
  EXPECT_FALSE(FillPath(canvas.dc)) << "the DC kept a metafile's path";

  Canvas after_open(kSize, kSize), alone(kSize, kSize);
  // If the open path leaked, the box's Rectangle would be collected into it instead of drawn, and
  // this canvas would differ from the one that played the box alone.
  play(after_open.dc, open);
  play(after_open.dc, box);
  play(alone.dc, box);
  EXPECT_EQ(after_open.Pixels(), alone.Pixels()) << "drawing went into an open path";
}

// Every prefix tried, from 0 bytes up in steps of 7, must be refused outright. Damaged files of
// full length may be refused or played. All of them play on one canvas, so whatever state one
// leaves behind is there for the next.
TEST(GdiEmf, TruncatedAndCorruptedMetafilesFailCleanly) {
  const std::string emf = Record(Images);
  for (size_t cut = 0; cut < emf.size(); cut += 7)
    EXPECT_EQ(SetEnhMetaFileBits(static_cast<UINT>(cut), reinterpret_cast<const BYTE*>(emf.data())),
              nullptr);
  // Flipping bytes inside records must never crash the player; a metafile may still play.
  Canvas c(kSize, kSize);
  // Starts at 108, the size of ENHMETAHEADER, so the header's fields stay intact and the damage
  // falls in what follows.
  for (size_t at = 108; at < emf.size(); at += 13) {
    std::string bad = emf;
    bad[at] = static_cast<char>(bad[at] ^ 0xA5);
    // Setting the next byte to 0xFF tends to make lengths and offsets huge. At the last byte of
    // the file there is no next one, so the same byte is overwritten.
    bad[at + 1 < bad.size() ? at + 1 : at] = '\xFF';
    HENHMETAFILE mf = SetEnhMetaFileBits(static_cast<UINT>(bad.size()),
                                         reinterpret_cast<const BYTE*>(bad.data()));
    if (!mf)
      continue;
    const RECT rect{0, 0, kSize, kSize};
    PlayEnhMetaFile(c.dc, mf, &rect);
    DeleteEnhMetaFile(mf);
  }
}

}  // namespace
