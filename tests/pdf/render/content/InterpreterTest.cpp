// The page interpreter and output device at the level of pixels and GDI calls: page set-up,
// rectangles, limits, singular matrices, dashes, rendering intents, colour space names,
// out-of-range numbers, the fallback coordinate mode and the font cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/WorkBudget.h"
#include "pdf/render/BindRenderServices.h"
#include "pdf/render/content/GraphicsState.h"
#include "pdf/render/text/FontCache.h"
#include "tests/pdf/render/content/LibraryTest.h"
#include "tests/pdf/render/content/RenderSupport.h"

namespace {

using rendertest::Image;
using rendertest::OnePage;
using rendertest::RenderOptions;

constexpr int kRCOK = 0x52434F4B;
constexpr int kOMEM = 0x4F4D454D;
constexpr int kPERR = 0x50455252;  // drawn, failing operators skipped
constexpr int kPWRB = 0x50575242;  // stopped past the work budget

class PageInterpreter : public rendertest::LibraryTest {
 protected:
  // Draws a 100 x 100 page at 72 dpi.
  static Image Draw(const std::string& content,
                    const RenderOptions& options = {},
                    const std::string& resources = "<<>>",
                    int expected = kRCOK) {
    int ret = 0, result = 0;
    Image image = rendertest::RenderWithLibrary(
        OnePage(content, resources, "/MediaBox [0 0 100 100]"), 1, 72, &ret, &result, options);
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(result, expected);
    return image;
  }
  // The pixel covering user space (x, y) to (x + 1, y + 1) of a 100 x 100 page at 72 dpi.
  static const uint8_t* At(const Image& im, int x, int y) { return im.At(x, 99 - y); }
  static bool IsWhite(const Image& im, int x, int y) {
    const uint8_t* p = At(im, x, y);
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
  }
  static bool IsRed(const Image& im, int x, int y) {
    const uint8_t* p = At(im, x, y);
    return p[0] == 255 && p[1] == 0 && p[2] == 0;
  }
  static bool IsBlue(const Image& im, int x, int y) {
    const uint8_t* p = At(im, x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 255;
  }
};

TEST_F(PageInterpreter, PageBitmapIsTheBoxRoundedUp) {
  int ret = 0, result = 0;
  const Image letter = rendertest::RenderWithLibrary(OnePage("", "<<>>", "/MediaBox [0 0 612 792]"),
                                                     1, 72, &ret, &result);
  EXPECT_EQ(ret, -2);
  EXPECT_EQ(letter.width, 612);
  EXPECT_EQ(letter.height, 792);
  // A page too large for the 1 GiB bitmap cap is refused as out of memory.
  const Image huge = rendertest::RenderWithLibrary(
      OnePage("", "<<>>", "/MediaBox [0 0 14400 14400]"), 1, 600, &ret, &result);
  EXPECT_EQ(ret, -2);
  EXPECT_EQ(result, kOMEM);
  EXPECT_EQ(huge.width, 0);
}

TEST_F(PageInterpreter, FilledRectanglesCoverTheirAreaWhateverTheLineWidth) {
  std::vector<std::string> fill_log, stroke_log;
  Draw("10 w 20 20 40 40 re f", {3, &fill_log});
  Draw("10 w 20 20 40 40 re S", {3, &stroke_log});
  auto polyline = [](const std::vector<std::string>& log) {
    for (const std::string& line : log)
      if (line.rfind("PolylineTo", 0) == 0)
        return line;
    return std::string();
  };
  // Twentieths: x2 = 1200 for the fill and the stroke; the line width (200) adds nothing to a
  // fill, which the references paint exactly over the rectangle.
  for (const std::string& line : {polyline(fill_log), polyline(stroke_log)}) {
    EXPECT_EQ(line.find("1400"), std::string::npos) << line;
    EXPECT_NE(line.find("1200"), std::string::npos) << line;
  }
}

TEST_F(PageInterpreter, SavedStatesAreLimited) {
  std::string deep, limit;
  for (int i = 0; i < 1024; ++i)
    limit += "q ";
  deep = limit + "q ";
  const std::string paint = "1 0 0 rg 0 0 50 50 re f";
  EXPECT_TRUE(IsRed(Draw(limit + paint), 25, 25));
  // The 1025th q fails and is skipped, as Q on an empty stack is; the page goes on and is
  // reported as drawn with errors.
  EXPECT_TRUE(IsRed(Draw(deep + paint, {}, "<<>>", kPERR), 25, 25));
  const Image q = Draw("1 0 0 rg 0 0 50 50 re f Q 0 0 1 rg 0 0 100 100 re f", {}, "<<>>", kPERR);
  EXPECT_TRUE(IsBlue(q, 25, 25));
  EXPECT_TRUE(IsBlue(q, 75, 75));
  // q, a translation and Q leave the matrix and the clip as they were.
  const Image restored = Draw("q 1 0 0 1 10 10 cm 0 0 30 30 re W n Q 1 0 0 rg 50 50 40 40 re f");
  EXPECT_TRUE(IsRed(restored, 70, 70));
}

// W marks the clip and the painting operator that ends the path applies it, after painting:
// a W written before the path it clips still clips by that path, and the stroke of the
// clipping path itself is not cut by it.
TEST_F(PageInterpreter, ClipTakesThePathItsPaintingOperatorEnds) {
  const Image before = Draw("q W 0 0 50 50 re n 1 0 0 rg 0 0 100 100 re f Q");
  EXPECT_TRUE(IsRed(before, 25, 25));
  EXPECT_TRUE(IsWhite(before, 75, 75));
  const Image even_odd = Draw("W* 0 0 100 100 re 25 25 50 50 re n 1 0 0 rg 0 0 100 100 re f");
  EXPECT_TRUE(IsRed(even_odd, 10, 10));
  EXPECT_TRUE(IsWhite(even_odd, 50, 50));
  const Image stroked = Draw("1 0 0 RG 10 w 30 30 40 40 re W S 0 0 1 rg 0 0 100 100 re f");
  EXPECT_TRUE(IsRed(stroked, 26, 50));  // the outer half of the stroke
  EXPECT_TRUE(IsBlue(stroked, 50, 50));
  EXPECT_TRUE(IsWhite(stroked, 10, 10));
}

// An error in the page, in a form or in a Type 3 glyph procedure skips its operator: what
// follows is drawn, and the page is reported as drawn with errors. A glyph drawn as an inline
// image mask draws.
TEST_F(PageInterpreter, ErrorsSkipTheirOperatorAndAreReported) {
  const std::string glyph_image = rendertest::Stream(
      "", "1000 0 0 0 1000 1000 d1 q 1000 0 0 1000 0 0 cm BI /W 8 /H 8 /IM true /BPC 1 ID " +
              std::string(8, '\0') + "\nEI Q");
  const std::string glyph_error =
      rendertest::Stream("", "1000 0 0 0 1000 1000 d1 /Nope Do 0 0 1000 1000 re f");
  const std::string font =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 "
      "0] /CharProcs << /a 5 0 R /b 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /a "
      "/b] >> /FirstChar 97 /LastChar 98 /Widths [1000 1000] >>";
  const std::string form = rendertest::Stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                                              "/Nope Do 0 0 1 rg 60 60 30 30 re f");
  const std::string resources = "<< /Font << /T 7 0 R >> /XObject << /F 8 0 R >> >>";
  struct Case {
    const char* name;
    std::string content;
    int expected;
  };
  const Case cases[] = {
      {"inline image glyph", "BT /T 20 Tf 10 10 Td (a) Tj ET 1 0 0 rg 60 60 30 30 re f", kRCOK},
      {"page", "/Nope Do 0 0 20 20 re f 1 0 0 rg 60 60 30 30 re f", kPERR},
      {"glyph", "BT /T 20 Tf 10 10 Td (b) Tj ET 1 0 0 rg 60 60 30 30 re f", kPERR},
      {"form", "/F Do q 0 0 20 20 re W n 0 g 0 0 100 100 re f Q 1 0 0 rg 70 10 20 20 re f", kPERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ret = 0, result = 0;
    const Image image =
        rendertest::RenderWithLibrary(OnePage(c.content, resources, "/MediaBox [0 0 100 100]",
                                              {glyph_image, glyph_error, font, form}),
                                      1, 72, &ret, &result);
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(result, c.expected);
    // The mark before or at the error, then what follows it.
    EXPECT_FALSE(IsWhite(image, 15, 15));
    if (std::string(c.name) == "form") {
      EXPECT_TRUE(IsBlue(image, 75, 75));
      EXPECT_TRUE(IsRed(image, 80, 15));
    } else {
      EXPECT_TRUE(IsRed(image, 75, 75));
    }
  }
}

// Every operator counts one step against the page's budget, every form entered more, and
// painting one step per kPixelsPerStep device pixels: a page past it stops with its own result,
// however small the file. The paint that would go past the budget is not drawn.
TEST_F(PageInterpreter, WorkBudgetStopsThePage) {
  struct Restore {
    ~Restore() { pdf::SetPageWorkBudget(0); }
  } restore;
  // The red square's box, with its pen margin, is well under 8000 pixels at 72 dpi; the whole
  // page's 10000 more.
  pdf::SetPageWorkBudget(3 + 8000 / pdf::kPixelsPerStep);
  int ret = 0, result = 0;
  const std::string red = "1 0 0 rg 0 0 50 50 re f", box = "/MediaBox [0 0 100 100]";
  Image image = rendertest::RenderWithLibrary(OnePage(red, "<<>>", box), 1, 72, &ret, &result);
  EXPECT_EQ(result, kRCOK);
  EXPECT_TRUE(IsRed(image, 25, 25));
  std::string message;
  RenderOptions options;
  options.message = &message;
  image = rendertest::RenderWithLibrary(OnePage(red + " 0 g 0 0 100 100 re f", "<<>>", box), 1, 72,
                                        &ret, &result, options);
  EXPECT_EQ(result, kPWRB);
  EXPECT_TRUE(IsRed(image, 25, 25));    // drawn up to the budget
  EXPECT_TRUE(IsWhite(image, 75, 75));  // the fill past it is not
  EXPECT_NE(message.find("work limit reached after painting"), std::string::npos) << message;
  pdf::SetPageWorkBudget(0);
  EXPECT_EQ(pdf::PageWorkBudget(), pdf::kDefaultPageWorkBudget);

  // Twelve nested forms, each drawing the next sixteen times: 16^12 paints. The default
  // budget ends it in about three seconds (far longer under the sanitizers); a tenth of it
  // keeps the test quick and still stands for hours of drawing.
  pdf::SetPageWorkBudget(pdf::kDefaultPageWorkBudget / 10);
  std::vector<std::string> forms;
  for (int i = 0; i < 12; ++i) {
    std::string body;
    for (int k = 0; k < 16; ++k)
      body += "/X Do ";
    const bool last = i == 11;
    forms.push_back(rendertest::Stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 100 100]" +
            (last ? std::string()
                  : " /Resources << /XObject << /X " + std::to_string(6 + i) + " 0 R >> >>"),
        last ? "0 0 1 1 re f" : body));
  }
  const auto start = std::chrono::steady_clock::now();
  rendertest::RenderWithLibrary(
      OnePage("/X Do", "<< /XObject << /X 5 0 R >> >>", "/MediaBox [0 0 100 100]", forms), 1, 72,
      &ret, &result);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(ret, -2);
  EXPECT_EQ(result, kPWRB);
  EXPECT_LT(seconds, 120.0);
}

// Each kind of painting is charged by the device pixels it covers: the same few operators fit
// a budget at 72 dpi and go past it at 300 dpi, where they cover seventeen times the pixels.
// Clipping rasterises its path as painting does; translucency reads and blends its box again.
TEST_F(PageInterpreter, PaintingIsChargedByTheDevicePixelsItCovers) {
  struct Restore {
    ~Restore() { pdf::SetPageWorkBudget(0); }
  } restore;
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string image = rendertest::Stream(
      "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8",
      "\x10\x80\x80\x10");
  const std::string resources =
      "<< /Font << /F 5 0 R >> /XObject << /I 6 0 R >> /ExtGState << /GS << /ca 0.5 >> >> >>";
  const struct {
    const char* name;
    const char* content;
  } cases[] = {
      {"fill", "0 0 90 90 re f"},
      {"stroke", "20 w 10 10 80 80 re S"},
      {"image", "90 0 0 90 0 0 cm /I Do"},
      {"inline image", "90 0 0 90 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI"},
      {"glyph", "BT /F 90 Tf 5 10 Td (W) Tj ET"},
      // A clip of any other shape than a rectangle along the device's axes is rasterised over
      // its box (such a rectangle costs its sides: tested below).
      {"clip", "0 0 m 90 0 l 90 90 l 0 90 l 45 45 l h W n"},
      // Small glyphs, but the whole clip (the page) is read back for the blend.
      {"translucent text", "/GS gs BT /F 9 Tf 5 10 Td (x) Tj ET"},
  };
  // 90 x 90 points: some 8100 pixels at 72 dpi, 140000 at 300.
  pdf::SetPageWorkBudget(20 + 30000 / pdf::kPixelsPerStep);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [dpi, expected] : {std::pair{72.0f, kRCOK}, std::pair{300.0f, kPWRB}}) {
      int ret = 0, result = 0;
      rendertest::RenderWithLibrary(
          OnePage(c.content, resources, "/MediaBox [0 0 100 100]", {font, image}), 1, dpi, &ret,
          &result);
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(result, expected) << dpi << " dpi";
    }
  }
  // The rectangle clip of the same box goes within the budget at both resolutions.
  for (const float dpi : {72.0f, 300.0f}) {
    int ret = 0, result = 0;
    rendertest::RenderWithLibrary(
        OnePage("0 0 90 90 re W n", resources, "/MediaBox [0 0 100 100]", {font, image}), 1, dpi,
        &ret, &result);
    EXPECT_EQ(result, kRCOK) << "rectangle clip at " << dpi << " dpi";
  }
}

TEST_F(PageInterpreter, PostScriptXObjectsDrawNothing) {
  // Do on a PostScript XObject goes on with the page; an unknown name is an error that skips
  // the operator.
  const std::string ps = rendertest::Stream("/Type /XObject /Subtype /PS", "0 0 moveto");
  const std::string resources = "<< /XObject << /P 5 0 R >> >>";
  for (const auto& [name, expected] : {std::pair{"/P", kRCOK}, std::pair{"/Q", kPERR}}) {
    SCOPED_TRACE(name);
    int ret = 0, result = 0;
    const Image image =
        rendertest::RenderWithLibrary(OnePage(std::string(name) + " Do 1 0 0 rg 0 0 50 50 re f",
                                              resources, "/MediaBox [0 0 100 100]", {ps}),
                                      1, 72, &ret, &result);
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(result, expected);
    EXPECT_TRUE(IsRed(image, 25, 25));
  }
}

TEST_F(PageInterpreter, SingularMatricesDrawNothing) {
  const Image image = Draw(
      "q 0 0 0 0 10 10 cm 1 0 0 rg 0 0 100 100 re f Q "
      "q 1 2 2 4 0 0 cm 1 0 0 rg 0 0 100 100 re f Q "
      "q 0 0 0 0 0 0 cm 0 0 100 100 re W n Q 0 0 1 rg 0 0 20 20 re f "
      "q 1 0 0 0 0 0 cm 0 0 50 50 re W n 1 0 0 1 0 0 cm 0 1 0 rg 60 60 30 30 re f Q");
  EXPECT_TRUE(IsWhite(image, 50, 50));
  EXPECT_FALSE(IsWhite(image, 10, 10));  // the clip of a singular matrix ended with its Q
  EXPECT_TRUE(IsWhite(image, 75, 75));   // inside, nothing stays visible
}

TEST_F(PageInterpreter, UnusableDashesDrawSolidLines) {
  for (const char* dash : {"[-4 2] 0 d", "[0 0] 0 d", "[0 0 0] 0 d", "[] 0 d"}) {
    SCOPED_TRACE(dash);
    const Image image = Draw(std::string(dash) + " 6 w 0 J 5 50 m 95 50 l S");
    for (int x = 10; x < 90; ++x)
      EXPECT_FALSE(IsWhite(image, x, 50)) << x;
  }
  const Image dashed = Draw("[10 10] 0 d 6 w 0 J 5 50 m 95 50 l S");
  int white = 0;
  for (int x = 10; x < 90; ++x)
    white += IsWhite(dashed, x, 50);
  EXPECT_GT(white, 20);
  // Without advanced mode a dash draws solid. That mode maps twentieths at the device's own
  // resolution (96 dpi): the line lies at 50 x 4/3 device pixels above the bottom.
  const Image plain = Draw("[10 10] 0 d 6 w 0 J 5 50 m 95 50 l S", {0});
  for (int x = 10; x < 95; ++x)
    EXPECT_FALSE(IsWhite(plain, x, 67)) << x;
}

TEST_F(PageInterpreter, RenderingIntentsByName) {
  const std::pair<const char*, int> cases[] = {
      {"/Perceptual", 1},           {"/Saturation", 3}, {"/AbsoluteColorimetric", 4},
      {"/RelativeColorimetric", 2}, {"/Xyz", 2},        {"/Zebra", 2}};
  for (const auto& [name, intent] : cases) {
    int got = -1;
    Draw(std::string(name) + " ri", {3, nullptr, &got});
    EXPECT_EQ(got, intent) << name;
  }
}

TEST_F(PageInterpreter, ColourSpaceNamesAreComparedWhole) {
  const std::string name(1500, 'C');
  const std::string resources = "<< /ColorSpace << /" + name + " /DeviceRGB >> >>";
  const Image found = Draw("/" + name + " cs 1 0 0 sc 0 0 100 100 re f", {}, resources);
  EXPECT_TRUE(IsRed(found, 50, 50));
  // A name that only shares the first 1023 characters is unknown: error 64 skips cs, so sc
  // sets a colour of the space before.
  const std::string other = std::string(1023, 'C') + "D";
  const Image unknown = Draw("0 0 1 rg 0 0 20 20 re f /" + other + " cs 1 0 0 sc 0 0 100 100 re f",
                             {}, resources, kPERR);
  EXPECT_TRUE(IsRed(unknown, 50, 50));
}

// Colour operands: numbers are read, a trailing name is skipped; a sixteenth operand is
// error 81, which skips the operator.
TEST_F(PageInterpreter, ColourOperandsAndTheirLimit) {
  const Image named = Draw(
      "/DeviceRGB cs 1 0 0 /Name scn 0 0 50 50 re f 0 1 0 0 K 1 0 0 0 SC "
      "8 w 0 80 m 100 80 l S");
  EXPECT_TRUE(IsRed(named, 25, 25));
  const uint8_t* cyan = At(named, 50, 80);
  EXPECT_EQ(cyan[0], 0);
  EXPECT_EQ(cyan[2], 255);
  const Image sixteen = Draw(
      "0 0 1 rg 0 0 20 20 re f /DeviceRGB cs 1 0 0 1 1 1 1 1 1 1 1 1 1 1 1 1 sc "
      "0 0 100 100 re f",
      {}, "<<>>", kPERR);
  EXPECT_FALSE(IsWhite(sixteen, 50, 50));  // cs set black; the sc with 16 was skipped
}

// Patterns are not drawn: a fill or stroke with a Pattern colour space paints nothing, until
// another colour is set.
TEST_F(PageInterpreter, PatternColoursPaintNothing) {
  const Image image = Draw(
      "1 0 0 rg /Pattern cs /P0 scn 0 0 50 50 re f q 0 0 1 rg Q 5 w 0 60 m 50 60 l S "
      "/Pattern CS /P0 SCN 0 80 m 100 80 l S 0 0 1 rg 60 0 40 40 re f",
      {}, "<<>>", kPERR);  // the undrawn pattern paint is reported
  EXPECT_TRUE(IsWhite(image, 25, 25));
  EXPECT_FALSE(IsWhite(image, 25, 60));  // the stroke colour was black, not a pattern
  EXPECT_TRUE(IsWhite(image, 50, 80));
  EXPECT_FALSE(IsWhite(image, 80, 20));
}

TEST_F(PageInterpreter, NumbersOutOfRangeAreHeld) {
  // Each of these would overflow an int at 20 times its value; they draw without fault.
  // (Numbers have no exponent form in content: they are written out.)
  const std::string E = "1" + std::string(30, '0'), H = "5" + std::string(29, '0'),
                    T = "3" + std::string(38, '0');
  std::string content =
      "X X m -X -X l Y 0 X 7 -Z 9 c S X 0 0 X 0 0 cm 0 0 1 1 re f "
      "q Z 0 0 Z 0 0 cm 1 0 0 rg 0 0 1 1 re f Q "
      "X w 1 1 m 5 5 l S [X X] 0 d 1 1 m 5 5 l S BT /F X Tf X X Td (x) Tj ET";
  for (const auto& [letter, number] : {std::pair{'X', E}, std::pair{'Y', H}, std::pair{'Z', T}})
    for (size_t at = content.find(letter); at != std::string::npos;
         at = content.find(letter, at + number.size()))
      content.replace(at, 1, number);
  Draw(content, {}, "<< /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
}

TEST_F(PageInterpreter, FallbackModeTransformsPointsItself) {
  std::vector<std::string> log;
  Draw("1 0 0 1 10 10 cm 2 0 0 2 0 0 cm 0 0 m 10 0 l S", {0, &log});
  const bool world = std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.rfind("SetWorldTransform", 0) == 0;
  });
  EXPECT_FALSE(world);
  // x := x a + 20 e with a = 2, e = 10 (twentieths).
  EXPECT_NE(std::find(log.begin(), log.end(), "MoveToEx(200, 200)"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "LineTo(600, 200)"), log.end());
}

// A Type0 font with Identity-H and a ToUnicode map draws its characters like the simple font
// of the same face and widths.
TEST_F(PageInterpreter, CompositeFontsDrawThroughTheirToUnicodeMap) {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange "
      "<0000> <FFFF> endcodespacerange 4 beginbfchar <0001> <0048> <0002> <0065> <0003> <006C> "
      "<0004> <006F> endbfchar endcmap end end";
  const std::string type0 =
      "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H "
      "/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>";
  const std::string descendant =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << /Registry "
      "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /W [1 [722 556 222 556]] >>";
  int ret = 0, result = 0;
  const Image composite = rendertest::RenderWithLibrary(
      OnePage("BT /C 24 Tf 5 40 Td <000100020003000300040004> Tj ET", "<< /Font << /C 5 0 R >> >>",
              "/MediaBox [0 0 100 100]", {type0, descendant, rendertest::Stream("", cmap)}),
      1, 72, &ret, &result);
  const Image simple = Draw("BT /F 24 Tf 5 40 Td (Helloo) Tj ET", {},
                            "<< /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                            ">> >> >>");
  ASSERT_EQ(composite.width, simple.width);
  int ink = 0;
  for (size_t i = 0; i < simple.rgb.size(); ++i)
    ink += simple.rgb[i] < 128;
  EXPECT_GT(ink, 100);
  EXPECT_EQ(composite.rgb, simple.rgb);
}

// The fallback mode places each glyph itself: the origin and the advance through the text
// matrix and the CTM's scale and translation, in twentieths.
TEST_F(PageInterpreter, FallbackModePlacesGlyphsItself) {
  std::vector<std::string> log;
  Draw("BT /F 12 Tf 10 20 Td (Hi) Tj ET", {0, &log},
       "<< /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
  std::vector<std::string> text;
  for (const std::string& line : log)
    if (line.rfind("ExtTextOutW", 0) == 0)
      text.push_back(line);
  ASSERT_EQ(text.size(), 2u);
  // H at (200, 400); i after H's width 722/1000 of 12 units: 200 + 173.28.
  EXPECT_EQ(text[0].rfind("ExtTextOutW(200, 400", 0), 0u) << text[0];
  EXPECT_EQ(text[1].rfind("ExtTextOutW(373, 400", 0), 0u) << text[1];
}

TEST(FontCache, KeepsFiveMostRecentlyUsed) {
  pdf::TFontCache cache;
  auto record = [](int size) {
    pdf::SFontRec r;
    r.size = size;
    return r;
  };
  for (int i = 1; i <= 5; ++i)
    cache.Add(record(i));
  ASSERT_NE(cache.Find(record(1)), nullptr);  // 1 moves to the front
  cache.Add(record(6));                       // drops 2, the least recently used
  EXPECT_EQ(cache.size(), 5u);
  EXPECT_EQ(cache.Find(record(2)), nullptr);
  EXPECT_NE(cache.Find(record(1)), nullptr);
  pdf::SFontRec other = record(1);
  other.escapement = 900;
  EXPECT_EQ(pdf::CompareFontResEntries(record(1), other), -2);
  other = record(1);
  other.fsize = 99;  // not part of the match
  EXPECT_EQ(pdf::CompareFontResEntries(record(1), other), 0);
}

}  // namespace
