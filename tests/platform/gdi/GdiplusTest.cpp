// The GDI+ flat API: text measuring, recorded metafiles with alpha, physical image sizes
// in millimetres on raster and printer DCs, frames, scan-line write-back and transforms.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/GdiExt.h"
#include "platform/gdi/gdiplus/GdiplusFlat.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "platform/win/Stream.h"
#include "tests/platform/gdi/GdiTestUtil.h"
#include "tests/support/Testing.h"

namespace {

// Drives the flat API and checks its results through status codes, measured boxes and raw pixels.
// The fixtures start GDI+ on a simulated 96 dpi screen before each of their tests and shut it down
// afterwards; the text fixture adds a font and a screen graphics on top. Tests that draw mostly
// use a bitmap laid over a caller-owned vector, so they can read the outcome from that vector
// without another API call. Objects are released by hand, and the vector has to live as long as
// its bitmap. The global memory stream that feeds the decoder is also tested alone, without GDI+.
class Gdiplus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected sizes below rest on this 96 dpi, for example 24 points becoming 32 pixels and
    // 10 mm becoming 37.8.
    gdi::SetScreenForTesting(1920, 1080, 96);
    GdiplusStartupInput input;
    ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
  }
  void TearDown() override { GdiplusShutdown(token_); }

  // A transparent 32bppARGB bitmap over `pixels`.
  GpBitmap* Bitmap(int w, int h, std::vector<uint32_t>* pixels) {
    // The bitmap works on this memory directly, so the vector must not be resized or destroyed
    // before the bitmap is disposed.
    pixels->assign(static_cast<size_t>(w) * h, 0);
    GpBitmap* b = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(w, h, w * 4, PixelFormat32bppARGB,
                                        reinterpret_cast<BYTE*>(pixels->data()), &b),
              Ok);
    return b;
  }

  ULONG_PTR token_ = 0;
};

TEST_F(Gdiplus, StartupChecksTheVersion) {
  GdiplusStartupInput input;
  // The default input carries a version that is accepted, as SetUp shows; only this field is
  // changed, so the failure must come from it. The token is not used afterwards, since no session
  // was started for it.
  input.GdiplusVersion = 9;
  ULONG_PTR token;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), UnsupportedGdiplusVersion);
}

TEST_F(Gdiplus, TrailingSpacesAreMeasuredOnlyWhenAsked) {
  GpFontFamily* family = nullptr;
  ASSERT_EQ(GdipCreateFontFamilyFromName(u"Arial", nullptr, &family), Ok);
  GpFontFamily* missing = nullptr;
  // An unknown name has to be reported, not silently replaced by some default family.
  EXPECT_EQ(GdipCreateFontFamilyFromName(u"No Such Family", nullptr, &missing), FontFamilyNotFound);
  GpFont* font = nullptr;
  ASSERT_EQ(GdipCreateFont(family, 24, FontStyleBold, UnitPixel, &font), Ok);
  HDC screen = GetDC(nullptr);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(screen, &g), Ok);
  GpStringFormat *plain = nullptr, *trailing = nullptr;
  GdipCreateStringFormat(0, 0, &plain);
  GdipCreateStringFormat(StringFormatFlagsMeasureTrailingSpaces, 0, &trailing);
  // At 1000 pixels wide the layout never forces a wrap, so width differences come from the spaces
  // alone.
  const GpRectF layout{0, 0, 1000, 100};
  GpRectF a{}, b{}, c{};
  ASSERT_EQ(GdipMeasureString(g, u"DRAFT  ", 7, font, &layout, plain, &a, nullptr, nullptr), Ok);
  ASSERT_EQ(GdipMeasureString(g, u"DRAFT  ", 7, font, &layout, trailing, &b, nullptr, nullptr), Ok);
  ASSERT_EQ(GdipMeasureString(g, u"DRAFT", 5, font, &layout, trailing, &c, nullptr, nullptr), Ok);
  // Both strings have two trailing spaces; with the flag they must add more than 5 pixels, and
  // without it the width must equal that of the bare word.
  EXPECT_GT(b.Width, a.Width + 5);
  EXPECT_FLOAT_EQ(a.Width, c.Width);
  // The box is as high as the line spacing, which is more than the 24 pixel em size.
  EXPECT_GT(a.Height, 24);
  // A font in points is larger on a 96 dpi device than the same number of pixels.
  GpFont* points = nullptr;
  GdipCreateFont(family, 24, FontStyleBold, UnitPoint, &points);
  GpRectF d{};
  GdipMeasureString(g, u"DRAFT", 5, points, &layout, plain, &d, nullptr, nullptr);
  // 24 points are 24 * 96 / 72 = 32 pixels, so the same word comes out 4/3 as wide as with the 24
  // pixel font.
  EXPECT_NEAR(d.Width, c.Width * 96 / 72, 0.01);
  GdipDeleteFont(points);
  GdipDeleteStringFormat(plain);
  GdipDeleteStringFormat(trailing);
  GdipDeleteGraphics(g);
  ReleaseDC(nullptr, screen);
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
}

TEST_F(Gdiplus, TextAtHalfAlphaSurvivesARecordedMetafile) {
  HDC screen = GetDC(nullptr);
  const GpRectF frame{0, 0, 200, 60};
  GpMetafile* mf = nullptr;
  ASSERT_EQ(
      GdipRecordMetafile(screen, EmfTypeEmfPlusDual, &frame, MetafileFrameUnitPixel, u"test", &mf),
      Ok);
  // The DC serves only as the reference for the recording, so it can go before anything is drawn.
  ReleaseDC(nullptr, screen);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(mf), &g), Ok);
  GdipSetTextRenderingHint(g, TextRenderingHintAntiAlias);
  GpFontFamily* family = nullptr;
  GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr, &family);
  GpFont* font = nullptr;
  GdipCreateFont(family, 40, FontStyleBold, UnitPixel, &font);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0x80FF0000, &brush);
  // Zero width and height mean no limit: the text is only anchored at (20, 5) and neither wraps
  // nor gets cut.
  const GpRectF at{20, 5, 0, 0};
  GpRectF measured{};
  // Measured with the same font, origin and null format as the drawing, so this box can be
  // compared with the ink found later.
  GdipMeasureString(g, u"DRAFT", 5, font, &at, nullptr, &measured, nullptr, nullptr);
  ASSERT_EQ(GdipDrawString(g, u"DRAFT", 5, font, &at, nullptr, reinterpret_cast<GpBrush*>(brush)),
            Ok);
  // Deleting the graphics ends the recording; the header and the playback below need the finished
  // metafile.
  GdipDeleteGraphics(g);

  MetafileHeader header;
  ASSERT_EQ(GdipGetMetafileHeaderFromMetafile(mf, &header), Ok);
  EXPECT_EQ(header.Type, MetafileTypeEmfPlusDual);
  EXPECT_EQ(header.Width, 200);
  EXPECT_EQ(header.Height, 60);
  EXPECT_FLOAT_EQ(header.DpiX, 96);
  EXPECT_EQ(header.EmfHeader.dSignature, 0x464D4520u);
  EXPECT_EQ(header.EmfHeader.rclFrame.right, 5292);  // 200 px at 96 dpi in .01 mm
  GpRectF bounds;
  GpUnit unit;
  GdipGetImageBounds(reinterpret_cast<GpImage*>(mf), &bounds, &unit);
  EXPECT_EQ(unit, UnitPixel);
  EXPECT_FLOAT_EQ(bounds.Width, 200);

  std::vector<uint32_t> pixels;
  GpBitmap* bitmap = Bitmap(200, 60, &pixels);
  GpGraphics* out = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(bitmap), &out), Ok);
  ASSERT_EQ(GdipDrawImageRectRect(out, reinterpret_cast<GpImage*>(mf), 0, 0, 200, 60, 0, 0, 200, 60,
                                  UnitPixel, nullptr, nullptr, nullptr),
            Ok);
  GdipDeleteGraphics(out);
  // The limits start inverted, so a blank picture fails: right - left would be -200 and max_alpha
  // 0.
  int max_alpha = 0, left = 200, right = 0, top = 60, bottom = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const uint32_t p = pixels[y * 200 + x];
      const int a = static_cast<int>(p >> 24);
      if (!a)
        continue;
      max_alpha = std::max(max_alpha, a);
      // Colour is checked only where the ink is fairly solid. The scan lines hold straight colour,
      // so red stays 0xFF; a premultiplied result would show about 0x80 at half alpha.
      if (a > 100) {
        EXPECT_EQ((p >> 16) & 0xFF, 0xFFu) << x << "," << y;
      }
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  // The brush alpha 0x80 is 128. A dual metafile carries the drawing twice, as EMF+ and as EMF
  // records; playing both would stack the ink to about 128 + 128 * 127 / 255 = 192.
  EXPECT_NEAR(max_alpha, 128, 1);
  // The ink lies inside the measured box and fills most of its width.
  EXPECT_GE(left, static_cast<int>(measured.X));
  // The extra pixel allows for the cast, which cuts off the fraction of the box edge.
  EXPECT_LE(right, static_cast<int>(measured.X + measured.Width) + 1);
  EXPECT_GT(right - left, measured.Width * 0.85);
  EXPECT_GE(top, static_cast<int>(measured.Y));
  EXPECT_LE(bottom, static_cast<int>(measured.Y + measured.Height));
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  GdipDisposeImage(reinterpret_cast<GpImage*>(mf));
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  GdipDeleteFont(font);
  GdipDeleteFontFamily(family);
}

// A red 600 x 300 image at 300 dpi: two inches by one.
GpBitmap* RedImage() {
  // The scan lines must outlive the bitmap.
  static std::vector<uint32_t> red(size_t{600} * 300, 0xFFFF0000);
  GpBitmap* b = nullptr;
  EXPECT_EQ(GdipCreateBitmapFromScan0(600, 300, 600 * 4, PixelFormat32bppARGB,
                                      reinterpret_cast<BYTE*>(red.data()), &b),
            Ok);
  // The resolution gives the image its physical size: 600 / 300 = 2 inches, or 50.8 mm, by 1 inch,
  // or 25.4 mm. Drawing calls without a target size depend on it.
  EXPECT_EQ(GdipBitmapSetResolution(b, 300, 300), Ok);
  return b;
}

TEST_F(Gdiplus, ImagesDrawAtTheirPhysicalSizeInMillimetres) {
  GpBitmap* image = RedImage();
  // Large enough for the whole image: 38 + 192 = 230 columns and 38 + 96 = 134 rows.
  Canvas c(260, 140);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipCreateFromHDC(c.dc, &g), Ok);
  // From here the position 10, 10 is in millimetres, while the image size still follows from its
  // own resolution.
  ASSERT_EQ(GdipSetPageUnit(g, UnitMillimeter), Ok);
  ASSERT_EQ(GdipDrawImage(g, reinterpret_cast<GpImage*>(image), 10, 10), Ok);
  GdipDeleteGraphics(g);
  // 50.8 x 25.4 mm at 96 dpi is 192 x 96 pixels, from 10 mm (37.8 px).
  int left = 999, right = -1, top = 999, bottom = -1;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (c.At(x, y) == 0xFF0000) {
        // Only pure red counts, so edge pixels blended with the white canvas are left out; the
        // tolerance of 1 below covers them. If nothing was drawn, left stays 999 and the checks
        // fail.
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  EXPECT_NEAR(left, 38, 1);
  EXPECT_NEAR(right - left + 1, 192, 1);
  EXPECT_NEAR(top, 38, 1);
  EXPECT_NEAR(bottom - top + 1, 96, 1);

  // On a printer page at 300 dpi the image is recorded 600 x 300 device pixels large.
  struct Sink : gdi::PageSink {
    bool StartDoc(const std::u16string&) override { return true; }
    // Receives a page as the bytes of an EMF and keeps a copy for the checks after printing.
    bool Page(const std::string& emf) override {
      pages.push_back(emf);
      return true;
    }
    bool EndDoc() override { return true; }
    void Abort() override {}
    std::vector<std::string> pages;
  };
  // Shared with the printer DC, so the pages can still be read once that DC is deleted.
  auto sink = std::make_shared<Sink>();
  // 2480 x 3508 pixels at 300 dpi is an A4 page: 210 / 25.4 * 300 is about 2480.
  HDC printer = gdi::CreatePrinterDc(sink, 2480, 3508, 300, 300, false);
  DOCINFOW doc{sizeof(DOCINFOW), u"doc", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(printer, &doc), 0);
  StartPage(printer);
  ASSERT_EQ(GdipCreateFromHDC(printer, &g), Ok);
  GdipSetPageUnit(g, UnitMillimeter);
  ASSERT_EQ(GdipDrawImage(g, reinterpret_cast<GpImage*>(image), 0, 0), Ok);
  // The graphics must be gone before EndPage, so that its drawing belongs to the page being
  // closed.
  GdipDeleteGraphics(g);
  EndPage(printer);
  EndDoc(printer);
  DeleteDC(printer);
  ASSERT_EQ(sink->pages.size(), 1u);
  ENHMETAHEADER h;
  // The EMF begins with its header; copying it out avoids reading a struct through a char buffer
  // that may not be aligned for it.
  std::memcpy(&h, sink->pages[0].data(), sizeof(h));
  // Bounds in an EMF header are inclusive, so 600 columns from 0 end at 599.
  EXPECT_EQ(h.rclBounds.left, 0);
  // The recorder's bounds may include the pixel past the right and bottom edges.
  EXPECT_NEAR(h.rclBounds.right, 599, 1);
  EXPECT_NEAR(h.rclBounds.bottom, 299, 1);
  GdipDisposeImage(reinterpret_cast<GpImage*>(image));
}

TEST_F(Gdiplus, FramesAndResolutions) {
  std::vector<gdiplus::DecodedFrame> frames(2);
  frames[0].width = 16, frames[0].height = 16, frames[0].argb.assign(256, 0xFF0000FF);
  frames[1].width = 32, frames[1].height = 32, frames[1].argb.assign(1024, 0x80FFFFFF);
  // Only the second frame gets its own resolution, which lets the check below tell the frames
  // apart by dpi as well as by width.
  frames[1].dpi_x = frames[1].dpi_y = 192;
  GpBitmap* b = nullptr;
  ASSERT_EQ(gdiplus::CreateBitmapFromFrames(frames, FrameDimensionResolution, &b), Ok);
  auto* image = reinterpret_cast<GpImage*>(b);
  UINT count = 0, width = 0;
  ASSERT_EQ(GdipImageGetFrameDimensionsCount(image, &count), Ok);
  ASSERT_EQ(count, 1u);
  GUID dim;
  // The list has room for one GUID, which matches the count asserted just above.
  GdipImageGetFrameDimensionsList(image, &dim, 1);
  EXPECT_TRUE(dim == FrameDimensionResolution);
  EXPECT_EQ(GdipImageGetFrameCount(image, &dim, &count), Ok);
  EXPECT_EQ(count, 2u);
  // Both refusals leave a way to go wrong covered: a dimension the bitmap does not have, and index
  // 2 where two frames allow only 0 and 1.
  EXPECT_EQ(GdipImageSelectActiveFrame(image, &FrameDimensionPage, 1), InvalidParameter);
  EXPECT_EQ(GdipImageSelectActiveFrame(image, &dim, 2), InvalidParameter);
  ASSERT_EQ(GdipImageSelectActiveFrame(image, &dim, 1), Ok);
  // Width, resolution and pixels are answered for the active frame: 32 here, not the 16 of frame
  // 0.
  GdipGetImageWidth(image, &width);
  EXPECT_EQ(width, 32u);
  REAL dpi;
  GdipGetImageHorizontalResolution(image, &dpi);
  EXPECT_FLOAT_EQ(dpi, 192);
  ARGB px;
  GdipBitmapGetPixel(b, 3, 3, &px);
  EXPECT_NEAR(static_cast<int>(px >> 24), 0x80, 1);
  EXPECT_EQ(px & 0xFFFFFF, 0xFFFFFFu);
  GdipDisposeImage(image);
  // Without a codec provider only metafiles load from files.
  tsl::testing::TempDir dir;
  // The file is just the eight-byte PNG signature with no chunk behind it, so it holds no picture
  // to decode.
  tsl::testing::WriteFile(dir.File("x.png"), std::string("\x89PNG\r\n\x1a\n", 8));
  GpImage* png = nullptr;
  EXPECT_EQ(GdipLoadImageFromFile(win::Utf8ToUtf16(dir.File("x.png")).c_str(), &png),
            UnknownImageFormat);
}

TEST_F(Gdiplus, TransformsAndScanLineWriteBack) {
  std::vector<uint32_t> pixels;
  GpBitmap* b = Bitmap(80, 60, &pixels);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(b), &g), Ok);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0x8000FF00, &brush);
  // Rotate by 90 degrees, then move by (50, 10): (x, y) lands at (50 - y, 10 + x).
  GdipTranslateWorldTransform(g, 50, 10, MatrixOrderPrepend);
  // Prepending makes the rotation act on the points before the translation set earlier. Appended
  // instead, it would turn the moved rectangle to negative x, outside the bitmap.
  GdipRotateWorldTransform(g, 90, MatrixOrderPrepend);
  // The rectangle of 20 x 10 lands on x 40 to 50 and y 10 to 30.
  ASSERT_EQ(GdipFillRectangle(g, reinterpret_cast<GpBrush*>(brush), 0, 0, 20, 10), Ok);
  GdipDeleteGraphics(g);
  // (45, 20) lies inside that area. Premultiplied, the green would read 0x80 instead of 0xFF.
  EXPECT_EQ(pixels[20 * 80 + 45], 0x8000FF00u);  // written back unpremultiplied
  // (55, 15) is to the right of the area and (45, 35) below it; an unrotated 20 x 10 rectangle at
  // (50, 10) would have covered the first.
  EXPECT_EQ(pixels[15 * 80 + 55], 0u);
  EXPECT_EQ(pixels[35 * 80 + 45], 0u);
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  GdipDisposeImage(reinterpret_cast<GpImage*>(b));
}

TEST_F(Gdiplus, MetafileFilesDrawWithTransparentBackground) {
  // An EMF with one blue rectangle, loaded from a file and drawn into an ARGB bitmap.
  tsl::testing::TempDir dir;
  const std::string path = dir.File("pic.emf");
  HDC screen = GetDC(nullptr);
  // The frame is in units of 0.01 mm: 25.40 mm is one inch, hence 96 pixels, and 12.70 mm is 48.
  const RECT frame{0, 0, 2540, 1270};  // 96 x 48 px
  HDC rec = CreateEnhMetaFileA(screen, path.c_str(), &frame, nullptr);
  ReleaseDC(nullptr, screen);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT r{24, 12, 72, 36};
  FillRect(rec, &r, blue);
  // Closing ends the recording and yields a handle; deleting that handle frees the memory object
  // but leaves the file on disk for the load below.
  DeleteEnhMetaFile(CloseEnhMetaFile(rec));
  DeleteObject(blue);
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(win::Utf8ToUtf16(path).c_str(), &image), Ok);
  GpRectF bounds;
  GpUnit unit;
  GdipGetImageBounds(image, &bounds, &unit);
  EXPECT_NEAR(bounds.Width, 96, 0.5);
  EXPECT_NEAR(bounds.Height, 48, 0.5);
  std::vector<uint32_t> pixels;
  GpBitmap* b = Bitmap(96, 48, &pixels);
  GpGraphics* g = nullptr;
  GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(b), &g);
  // Target and metafile have the same size, so the recorded coordinates map one to one onto the
  // pixels.
  ASSERT_EQ(GdipDrawImageRect(g, image, 0, 0, 96, 48), Ok);
  GdipDeleteGraphics(g);
  // (48, 24) is the middle of the blue rectangle. GDI colours carry no alpha, so playback has to
  // make the covered pixels opaque itself.
  EXPECT_EQ(pixels[24 * 96 + 48], 0xFF0000FFu);
  // (2, 2) is outside the rectangle, which starts at (24, 12), and must keep the zero alpha the
  // bitmap began with.
  EXPECT_EQ(pixels[2 * 96 + 2] >> 24, 0u);
  GdipDisposeImage(image);
  GdipDisposeImage(reinterpret_cast<GpImage*>(b));
}

}  // namespace

namespace {

struct TextCase {
  const char16_t* text;
  // A zero width or height puts no limit on that direction.
  GpRectF layout;
  INT flags;
  StringAlignment align, line_align;
  // The expected line count, compared by the line-breaking test; Measure does not read it.
  int lines;
};

// Adds a 20 pixel font and a screen graphics to the base fixture. The base SetUp runs first and
// the base TearDown last, because these objects may exist only while GDI+ is started.
class GdiplusText : public Gdiplus {
 protected:
  void SetUp() override {
    Gdiplus::SetUp();
    ASSERT_EQ(GdipCreateFontFamilyFromName(u"Arial", nullptr, &family_), Ok);
    ASSERT_EQ(GdipCreateFont(family_, 20, FontStyleRegular, UnitPixel, &font_), Ok);
    screen_ = GetDC(nullptr);
    ASSERT_EQ(GdipCreateFromHDC(screen_, &g_), Ok);
  }
  void TearDown() override {
    // The graphics goes before the screen DC it was made from.
    GdipDeleteGraphics(g_);
    ReleaseDC(nullptr, screen_);
    GdipDeleteFont(font_);
    GdipDeleteFontFamily(family_);
    Gdiplus::TearDown();
  }
  // Builds a format from the flags and alignments of the case, measures the text with it and
  // returns the box. The optional pointers receive the number of characters that fitted and the
  // number of lines.
  GpRectF Measure(const TextCase& c, INT* fitted = nullptr, INT* lines = nullptr) {
    GpStringFormat* format = nullptr;
    GdipCreateStringFormat(c.flags, 0, &format);
    EXPECT_EQ(GdipSetStringFormatAlign(format, c.align), Ok);
    EXPECT_EQ(GdipSetStringFormatLineAlign(format, c.line_align), Ok);
    GpRectF box{};
    // A length of -1 means the text runs to its terminating zero.
    EXPECT_EQ(GdipMeasureString(g_, c.text, -1, font_, &c.layout, format, &box, fitted, lines), Ok);
    GdipDeleteStringFormat(format);
    return box;
  }
  GpFontFamily* family_ = nullptr;
  GpFont* font_ = nullptr;
  HDC screen_ = nullptr;
  GpGraphics* g_ = nullptr;
};

TEST_F(GdiplusText, LinesBreakAtNewlinesAndBetweenWords) {
  const GpRectF one_line =
      Measure({u"DRAFT", {0, 0, 0, 0}, 0, StringAlignmentNear, StringAlignmentNear, 1});
  // The height of one line is the unit for the table, so no font metrics are written into the
  // expectations.
  const double line = one_line.Height;
  const TextCase cases[] = {
      {u"DRAFT", {0, 0, 0, 0}, 0, StringAlignmentNear, StringAlignmentNear, 1},
      {u"DRAFT\nCOPY", {0, 0, 0, 0}, 0, StringAlignmentNear, StringAlignmentNear, 2},
      {u"DRAFT\r\nCOPY\nX", {0, 0, 0, 0}, 0, StringAlignmentNear, StringAlignmentNear, 3},
      // Wraps between words inside a narrow rectangle, not without wrapping.
      {u"one two three four", {0, 0, 60, 0}, 0, StringAlignmentNear, StringAlignmentNear, 4},
      {u"one two three four",
       {0, 0, 60, 0},
       StringFormatFlagsNoWrap,
       StringAlignmentNear,
       StringAlignmentNear,
       1},
      // A layout height of one and a half lines keeps two.
      {u"a\nb\nc\nd", {0, 0, 0, 30}, 0, StringAlignmentNear, StringAlignmentNear, 2},
  };
  for (const TextCase& c : cases) {
    INT fitted = 0, lines = 0;
    const GpRectF box = Measure(c, &fitted, &lines);
    EXPECT_EQ(lines, c.lines) << win::Utf16ToUtf8(c.text);
    // Height grows by whole lines, so a cut text may be taller than its layout; that is why only
    // the width is checked against the layout.
    EXPECT_NEAR(box.Height, line * c.lines, 0.01) << win::Utf16ToUtf8(c.text);
    // Without wrapping the single line may run past the 60 pixels, so the limit holds only for the
    // wrapped case.
    if (c.layout.Width > 0 && !(c.flags & StringFormatFlagsNoWrap)) {
      EXPECT_LE(box.Width, c.layout.Width);
    }
    // With no height limit every character must be counted, line breaks included: 13 for the case
    // with \r\n. The case limited to 30 pixels drops its last lines, so its count is not checked.
    if (c.layout.Height == 0) {
      EXPECT_EQ(fitted, static_cast<INT>(std::u16string(c.text).size()));
    }
  }
}

TEST_F(GdiplusText, AlignmentPlacesTheBoxInTheLayout) {
  const GpRectF layout{10, 20, 400, 200};
  const GpRectF near = Measure({u"DRAFT", layout, 0, StringAlignmentNear, StringAlignmentNear, 1});
  const GpRectF centre =
      Measure({u"DRAFT", layout, 0, StringAlignmentCenter, StringAlignmentCenter, 1});
  const GpRectF far = Measure({u"DRAFT", layout, 0, StringAlignmentFar, StringAlignmentFar, 1});
  EXPECT_FLOAT_EQ(near.X, 10);
  EXPECT_FLOAT_EQ(near.Y, 20);
  // The layout spans x 10 to 410 and y 20 to 220, so its centre is (210, 120). Comparing centres
  // and far edges avoids depending on the text size.
  EXPECT_NEAR(centre.X + centre.Width / 2, 210, 0.01);
  EXPECT_NEAR(centre.Y + centre.Height / 2, 120, 0.01);
  EXPECT_NEAR(far.X + far.Width, 410, 0.01);
  EXPECT_NEAR(far.Y + far.Height, 220, 0.01);
  // Drawn right-aligned: the ink ends near the right edge of the layout.
  std::vector<uint32_t> pixels;
  // Slightly larger than the layout, so ink running past x 410 would still be seen and not clipped
  // away.
  GpBitmap* bitmap = Bitmap(420, 240, &pixels);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(bitmap), &g), Ok);
  GpStringFormat* format = nullptr;
  GdipCreateStringFormat(0, 0, &format);
  GdipSetStringFormatAlign(format, StringAlignmentFar);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFF000000, &brush);
  ASSERT_EQ(
      GdipDrawString(g, u"DRAFT", 5, font_, &layout, format, reinterpret_cast<GpBrush*>(brush)),
      Ok);
  int min_x = 420, max_x = -1;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 420; ++x)
      if (pixels[static_cast<size_t>(y) * 420 + x] >> 24)
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
  // The word is far narrower than the 400 pixel layout, so ink starting beyond 300 shows it was
  // moved right. The end may fall up to 10 pixels short of the edge at 410.
  EXPECT_GT(min_x, 300);
  EXPECT_GE(max_x, 400);
  EXPECT_LE(max_x, 410);
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  GdipDeleteStringFormat(format);
  GdipDeleteGraphics(g);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
}

}  // namespace

TEST_F(Gdiplus, ScanLinesChangedBetweenDrawingsAreKept) {
  // The caller fills its scan lines after making the bitmap; drawing must start from them.
  std::vector<uint32_t> pixels;
  GpBitmap* b = Bitmap(8, 2, &pixels);
  GpGraphics* g = nullptr;
  ASSERT_EQ(GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(b), &g), Ok);
  // Written after the graphics was created, so a copy of the pixels taken at creation would
  // already be out of date.
  std::fill(pixels.begin(), pixels.end(), 0xFF00FF00u);
  GpSolidFill* brush = nullptr;
  GdipCreateSolidFill(0xFFFF0000, &brush);
  ASSERT_EQ(GdipFillRectangle(g, reinterpret_cast<GpBrush*>(brush), 0, 0, 4, 2), Ok);
  EXPECT_EQ(pixels[0], 0xFFFF0000u);
  // Pixel 7 is (7, 0), right of the filled columns 0 to 3. Drawing from an outdated copy would
  // write the old transparent value back over the green.
  EXPECT_EQ(pixels[7], 0xFF00FF00u);
  // Index 15 is 1 * 8 + 7, the pixel (7, 1). It changes after a drawing while the graphics still
  // exists, and GdipBitmapGetPixel must see the new value.
  pixels[15] = 0xFF0000FFu;
  ARGB px = 0;
  ASSERT_EQ(GdipBitmapGetPixel(b, 7, 1, &px), Ok);
  EXPECT_EQ(px, 0xFF0000FFu);
  GdipDeleteBrush(reinterpret_cast<GpBrush*>(brush));
  GdipDeleteGraphics(g);
  GdipDisposeImage(reinterpret_cast<GpImage*>(b));
}

TEST_F(Gdiplus, IconsAndBitmapsBecomeGdiplusBitmaps) {
  // A 32-bit icon image keeps its alpha; a bitmap without alpha bytes is opaque.
  BITMAPINFO info{};
  // The negative height makes the rows top-down: entries 0 to 3 are row 0 and 4 to 7 are row 1.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP with_alpha = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(with_alpha, nullptr);
  auto* p = static_cast<uint32_t*>(bits);
  for (int i = 0; i < 8; ++i)
    p[i] = i < 4 ? 0x80400000u : 0x00000000u;  // half-transparent dark red, then transparent
  // This reuses `bits` for the second section; `p` still points into the first.
  HBITMAP opaque = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::fill_n(static_cast<uint32_t*>(bits), 8, 0x00123456u);

  GpBitmap* icon = nullptr;
  // The 32-bit bitmap handle itself is passed as the icon; this API accepts it in that role.
  ASSERT_EQ(GdipCreateBitmapFromHICON(reinterpret_cast<HICON>(with_alpha), &icon), Ok);
  ARGB px = 0;
  GdipBitmapGetPixel(icon, 1, 0, &px);
  EXPECT_EQ(px >> 24, 0x80u);
  // Red stays 0x40, so the source is taken as straight colour. Treated as premultiplied, it would
  // have been scaled up to about 0x80.
  EXPECT_EQ((px >> 16) & 0xFF, 0x40u);
  GdipBitmapGetPixel(icon, 1, 1, &px);
  EXPECT_EQ(px >> 24, 0u);
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(GdipCreateBitmapFromHBITMAP(opaque, nullptr, &bitmap), Ok);
  GdipBitmapGetPixel(bitmap, 3, 1, &px);
  // Each source pixel has a zero top byte. Taken as alpha that would make the image invisible, so
  // the conversion fills in 0xFF.
  EXPECT_EQ(px, 0xFF123456u);
  GpBitmap* none = nullptr;
  // A non-null value that does not come from any handle made here must be refused like null, not
  // dereferenced.
  EXPECT_EQ(GdipCreateBitmapFromHICON(reinterpret_cast<HICON>(uintptr_t{0x10020}), &none),
            InvalidParameter);
  EXPECT_EQ(GdipCreateBitmapFromHICON(nullptr, &none), InvalidParameter);
  GdipDisposeImage(reinterpret_cast<GpImage*>(icon));
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  DeleteObject(with_alpha);
  DeleteObject(opaque);
}

// PNG files decode through Cairo when no codec provider is installed, read from a stream over
// global memory; straight (not premultiplied) colours come back, and hostile or cut headers
// fail cleanly.
namespace {

const unsigned char kTwoPixelPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xF4,
    0x22, 0x7F, 0x8A, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
    0xCF, 0xC0, 0xF0, 0x9F, 0x81, 0xE1, 0x7F, 0x03, 0x00, 0x0F, 0x7A, 0x03, 0x7E, 0x0B, 0xCB,
    0x2E, 0xB1, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Wraps the bytes in a global memory stream and returns the status of the decoder, so callers can
// test both good and broken input.
GpStatus BitmapFromBytes(std::string bytes, GpBitmap** bitmap) {
  // Moveable memory is reached through a handle, so it has to be locked to get a pointer and
  // unlocked again after the copy.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  // TRUE hands the memory to the stream, which frees it on its last release; freeing it here as
  // well would be a double free.
  EXPECT_EQ(CreateStreamOnHGlobal(memory, TRUE, &stream), S_OK);
  const GpStatus status = GdipCreateBitmapFromStream(stream, bitmap);
  // Only this function's reference is dropped. Callers read pixels afterwards, so the bitmap must
  // not depend on it.
  stream->Release();
  return status;
}

}  // namespace

TEST_F(Gdiplus, PngFromAStreamWithoutACodecProvider) {
  // The provider is global to the process, so it is cleared here in case something installed one
  // earlier.
  gdiplus::SetCodecProvider(nullptr);
  const std::string png(reinterpret_cast<const char*>(kTwoPixelPng), sizeof(kTwoPixelPng));
  GpBitmap* bitmap = nullptr;
  ASSERT_EQ(BitmapFromBytes(png, &bitmap), Ok);
  ARGB pixel = 0;
  EXPECT_EQ(GdipBitmapGetPixel(bitmap, 0, 0, &pixel), Ok);
  EXPECT_EQ(pixel, 0xFFFF0000u);
  EXPECT_EQ(GdipBitmapGetPixel(bitmap, 1, 0, &pixel), Ok);
  // Half-transparent blue keeps its full 0xFF; premultiplied it would read 0x80000080.
  EXPECT_EQ(pixel, 0x800000FFu);
  GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));

  std::string huge = png;
  // The width follows the 8-byte signature, the 4-byte chunk length and the 4-byte chunk type, so
  // byte 16 is its highest byte.
  huge[16] = 0x7F;  // width 0x7F000002: refused before any pixel memory
  // The pointer still names the disposed bitmap; clearing it lets the check below prove that a
  // failed call leaves it null.
  bitmap = nullptr;
  EXPECT_NE(BitmapFromBytes(huge, &bitmap), Ok);
  EXPECT_EQ(bitmap, nullptr);
  // 50 bytes keep the signature and the 25-byte header chunk, 33 together, so the failure has to
  // come from the image data that breaks off.
  EXPECT_NE(BitmapFromBytes(png.substr(0, 50), &bitmap), Ok);
  EXPECT_NE(BitmapFromBytes("not a picture at all, not even close", &bitmap), Ok);
}

TEST(HGlobalStream, ReadsWritesSeeksAndGrows) {
  IStream* stream = nullptr;
  // A null handle makes the stream allocate its own block, which starts empty.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG done = 0;
  EXPECT_EQ(stream->Write("abcdef", 6, &done), S_OK);
  EXPECT_EQ(done, 6u);
  LARGE_INTEGER move{};
  move.QuadPart = -2;
  ULARGE_INTEGER at{};
  // Two back from the end of six bytes is position 4, returned through `at`.
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 4u);
  char buffer[8] = {};
  EXPECT_EQ(stream->Read(buffer, 8, &done), S_FALSE);  // only two bytes were left
  // `done` is valid after the short read too, and limits the string to the bytes delivered.
  EXPECT_EQ(std::string(buffer, done), "ef");
  move.QuadPart = -1;
  // A position before the start is refused, whereas the seek to 10, beyond the six bytes, is
  // allowed and does not fail.
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, &at), E_INVALIDARG);
  move.QuadPart = 10;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(stream->Write("z", 1, &done), S_OK);  // past the end: the block grows
  HGLOBAL memory = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &memory), S_OK);
  // One byte at offset 10 needs 11 bytes; the block may be rounded up, so the size is only checked
  // from below.
  EXPECT_GE(GlobalSize(memory), 11u);
  EXPECT_EQ(static_cast<const char*>(GlobalLock(memory))[10], 'z');
  GlobalUnlock(memory);
  void* other = nullptr;
  // The query returns the same object and adds a reference, making two. The releases therefore
  // report 1 and then 0, and the last one also frees the block because of the TRUE at creation.
  EXPECT_EQ(stream->QueryInterface(IID_IStream, &other), S_OK);
  EXPECT_EQ(other, stream);
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(stream->Release(), 0u);
}
