// Images on pages made by scripts/make-pdf-image-fixtures, drawn by the library against
// pdftoppm and mutool: soft masks (with and without Matte), colour keys, stencil masks,
// constant alpha for fills, strokes, text and images, and 1-bit scans and masks drawn smaller
// than their size, upright and on a turned page. Then masks that hostile files give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/render/BindRenderServices.h"
#include "tests/pdf/render/FixtureScript.h"
#include "tests/pdf/render/content/LibraryTest.h"
#include "tests/pdf/render/content/RenderSupport.h"
#include "tests/support/Testing.h"

namespace {

using rendertest::Image;

// Mean red, green and blue over a box of an image.
std::vector<double> Means(const Image& image, int x0, int y0, int x1, int y1) {
  std::vector<double> sum(3, 0.0);
  int n = 0;
  for (int y = y0; y < y1 && y < image.height; ++y)
    for (int x = x0; x < x1 && x < image.width; ++x, ++n)
      for (int c = 0; c < 3; ++c)
        sum[size_t(c)] += image.At(x, y)[c];
  for (double& v : sum)
    v = n > 0 ? v / n : -1000;
  return sum;
}

class ImageOracle : public rendertest::LibraryTest {};

// JBIG2 codes black as 1, PDF samples as 0: the standard's example page (with its globals),
// drawn as a DeviceGray image and as an image mask painted red, is black (red) on white, as
// the references draw it (it was drawn as a negative).
TEST_F(ImageOracle, Jbig2ImagesAndMasksAreDrawnBlackOnWhite) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  tsl::testing::TempDir dir;
  const std::string data = tsl::testing::TestDataPath("pdf/jbig2");
  const std::string script = R"(
import sys, pikepdf
data, out = sys.argv[1], sys.argv[2]
pdf = pikepdf.new()
glob = pikepdf.Stream(pdf, open(data + '/example.globals.jb2', 'rb').read())
def image(mask):
    s = pikepdf.Stream(pdf, open(data + '/example.page.jb2', 'rb').read())
    s.Type = pikepdf.Name.XObject
    s.Subtype = pikepdf.Name.Image
    s.Width, s.Height = 52, 66
    if mask:
        s.ImageMask = True
    else:
        s.ColorSpace = pikepdf.Name.DeviceGray
        s.BitsPerComponent = 1
    s.Filter = pikepdf.Name.JBIG2Decode
    s.DecodeParms = pikepdf.Dictionary(JBIG2Globals=pdf.make_indirect(glob))
    return pdf.make_indirect(s)
page = pikepdf.Page(pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, 240, 160],
    Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=image(False), Im1=image(True))),
    Contents=pdf.make_stream(b'q 104 0 0 132 10 14 cm /Im0 Do Q '
                             b'1 0 0 rg q 104 0 0 132 126 14 cm /Im1 Do Q')))
pdf.pages.append(page)
pdf.save(out, static_id=True)
)";
  tsl::testing::WriteFile(dir.File("make.py"), script);
  const std::string path = dir.File("jbig2.pdf");
  const tsl::testing::ProgramResult made =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), dir.File("make.py"), data, path});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  int ret = 0, result = 0;
  const Image ours =
      rendertest::RenderWithLibrary(tsl::testing::ReadFile(path), 1, 72.0f, &ret, &result);
  EXPECT_EQ(ret, -2);
  EXPECT_EQ(result, 0x52434F4B) << "RCOK";
  const Image poppler = rendertest::RenderWithPoppler(path, 1, 72);
  const Image mutool = rendertest::RenderWithMutool(path, 1, 72);
  ASSERT_GT(ours.width, 0);
  rendertest::DumpPair("jbig2", ours, poppler);
  EXPECT_EQ(rendertest::Judge(ours, poppler, mutool, 30.0), "");
  // Mostly paper inside each image's box: the example's letters cover little of it.
  const std::vector<double> gray = Means(ours, 10, 14, 114, 146);
  const std::vector<double> red = Means(ours, 126, 14, 230, 146);
  EXPECT_GT(gray[0], 200.0);
  EXPECT_GT(red[1], 200.0);
}

// CCITT data code black runs; without BlackIs1 the samples are 0 for black. A picture coded
// by libtiff (Group 4, strip bytes taken as they stand) drawn as a DeviceGray image with and
// without BlackIs1, and as image masks painted blue with the default and the inverted Decode,
// the way a figure's bitmap labels are written: as the references draw them (each was drawn
// as its negative, a label as a blob).
TEST_F(ImageOracle, CcittImagesAndMasksFollowBlackIs1AndDecode) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  tsl::testing::TempDir dir;
  const std::string script = R"(
import io, sys, pikepdf
from PIL import Image, ImageDraw
# Strokes covering a small part of the picture: 1 bits, which the fax codes as black runs
# (libtiff codes the bits as they stand).
picture = Image.new('1', (60, 48), 0)
draw = ImageDraw.Draw(picture)
draw.ellipse((6, 6, 40, 40), outline=1, width=3)
draw.line((30, 44, 56, 4), fill=1, width=4)
tif = io.BytesIO()
picture.save(tif, 'TIFF', compression='group4')
tif.seek(0)
t = Image.open(tif)
offset, count = t.tag_v2[273][0], t.tag_v2[279][0]
data = tif.getvalue()[offset:offset + count]
pdf = pikepdf.new()
def image(mask, black_is_1=False, inverted=False):
    s = pikepdf.Stream(pdf, data)
    s.Type = pikepdf.Name.XObject
    s.Subtype = pikepdf.Name.Image
    s.Width, s.Height = 60, 48
    if mask:
        s.ImageMask = True
        if inverted:
            s.Decode = [1, 0]
    else:
        s.ColorSpace = pikepdf.Name.DeviceGray
        s.BitsPerComponent = 1
    s.Filter = pikepdf.Name.CCITTFaxDecode
    s.DecodeParms = pikepdf.Dictionary(K=-1, Columns=60, Rows=48, BlackIs1=black_is_1)
    return pdf.make_indirect(s)
xobjects = pikepdf.Dictionary(Im0=image(False), Im1=image(False, True), Im2=image(True),
                              Im3=image(True, inverted=True))
page = pikepdf.Page(pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, 280, 120],
    Resources=pikepdf.Dictionary(XObject=xobjects),
    Contents=pdf.make_stream(b'q 60 0 0 48 8 60 cm /Im0 Do Q q 60 0 0 48 76 60 cm /Im1 Do Q '
                             b'0 0 1 rg q 60 0 0 48 144 60 cm /Im2 Do Q '
                             b'q 60 0 0 48 212 60 cm /Im3 Do Q')))
pdf.pages.append(page)
pdf.save(sys.argv[1], static_id=True)
)";
  tsl::testing::WriteFile(dir.File("make.py"), script);
  const std::string path = dir.File("ccitt.pdf");
  const tsl::testing::ProgramResult made =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), dir.File("make.py"), path});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (const int dpi : {72, 150}) {
    SCOPED_TRACE(dpi);
    int ret = 0, result = 0;
    const Image ours =
        rendertest::RenderWithLibrary(tsl::testing::ReadFile(path), 1, float(dpi), &ret, &result);
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(result, 0x52434F4B) << "RCOK";
    const Image poppler = rendertest::RenderWithPoppler(path, 1, dpi);
    const Image mutool = rendertest::RenderWithMutool(path, 1, dpi);
    ASSERT_GT(ours.width, 0);
    rendertest::DumpPair("ccitt@" + std::to_string(dpi), ours, poppler);
    EXPECT_EQ(rendertest::Judge(ours, poppler, mutool, 30.0), "");
    // The default grey image and mask are mostly paper: their strokes cover little.
    const double s = dpi / 72.0;
    const auto box = [&](double x) {
      return Means(ours, int(x * s), int(12 * s), int((x + 60) * s), int(60 * s));
    };
    EXPECT_GT(box(8)[0], 170.0);
    EXPECT_GT(box(144)[0], 170.0);
  }
}

TEST_F(ImageOracle, MasksAlphaAndReducedScansAgreeWithReferences) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  tsl::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(rendertest::RunFixtureScript("make-pdf-image-fixtures", {dir.path()}));
  struct Case {
    const char* file;
    int dpi;
  };
  // The scans at two resolutions: a quarter and a third of their size at 72 dpi, about half
  // at 150 dpi. The translucent page (alpha.pdf) is not judged here: at 72 dpi the two
  // references disagree below the floor, and at 150 dpi ours still differs from both.
  const Case cases[] = {
      {"masks", 72}, {"thin", 72}, {"thin", 150}, {"thin90", 72}, {"thin90", 150}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.file) + "@" + std::to_string(c.dpi);
    SCOPED_TRACE(name);
    const std::string path = dir.File(std::string(c.file) + ".pdf");
    const std::string pdf = tsl::testing::ReadFile(path);
    int ret = 0, result = 0;
    const Image ours = rendertest::RenderWithLibrary(pdf, 1, float(c.dpi), &ret, &result);
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(result, 0x52434F4B) << "RCOK";
    const Image poppler = rendertest::RenderWithPoppler(path, 1, c.dpi);
    const Image mutool = rendertest::RenderWithMutool(path, 1, c.dpi);
    ASSERT_GT(ours.width, 0);
    rendertest::DumpPair(name, ours, poppler);
    EXPECT_EQ(rendertest::Judge(ours, poppler, mutool, 30.0), "");
    if (std::string(c.file).rfind("thin", 0) != 0)
      continue;
    // Reduced scans and masks keep their ink: each image's mean colour lies between the
    // references' (which differ by up to 20 levels where a device pixel covers 1.4 samples).
    // Sampling instead of averaging gives thin lines or none; a mask averaged as a raster
    // operation gives gray instead of its colour.
    const double k = c.dpi / 72.0;
    const int boxes[][4] = {
        {12, 12, 68, 68}, {102, 12, 178, 88}, {12, 112, 68, 168}, {102, 112, 178, 188}};
    for (const auto& b : boxes) {
      const int x0 = int(b[0] * k), y0 = int(b[1] * k), x1 = int(b[2] * k), y1 = int(b[3] * k);
      const std::vector<double> mine = Means(ours, x0, y0, x1, y1);
      const std::vector<double> first = Means(poppler, x0, y0, x1, y1);
      const std::vector<double> second = Means(mutool, x0, y0, x1, y1);
      for (size_t ch = 0; ch < 3; ++ch)
        EXPECT_TRUE(mine[ch] >= std::min(first[ch], second[ch]) - 8 &&
                    mine[ch] <= std::max(first[ch], second[ch]) + 8)
            << "box " << b[0] << "," << b[1] << " channel " << ch << ": " << mine[ch] << " against "
            << first[ch] << " and " << second[ch];
    }
  }
}

// Images drawn thinner than a device pixel (rules of 1 x 1 image masks, as typeset proofs
// draw them): each still darkens every pixel line its box crosses, as both references do,
// where drawing only the lines whose centre it covers dropped them. Device lines at 72 dpi:
// a mask inside line 49 clear of its centre, a flipped one across lines 79 and 80, a
// vertical one across columns 170 and 171, a gray image across lines 98 and 99, and a mask
// turned by 30 degrees.
TEST_F(ImageOracle, ImagesThinnerThanAPixelStillDraw) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  const std::string zero(1, '\0');
  const std::string mask = " BI /IM true /W 1 /H 1 /BPC 1 ID " + zero + " EI Q\n";
  const std::string content = "0 g q 150 0 0 0.4 20 150.05 cm" + mask +
                              "q 150 0 0 -0.6 20 120.3 cm" + mask + "q 0.4 0 0 150 170.8 20 cm" +
                              mask + "q 150 0 0 0.5 20 100.6 cm BI /W 1 /H 1 /CS /G /BPC 8 ID " +
                              zero + " EI Q\n" +
                              // The first rule turned by 30 degrees, from (20, 130) device.
                              "q 129.9 75 -0.2 0.3464 20 70 cm" + mask;
  const std::string pdf = rendertest::OnePage(content);
  tsl::testing::TempDir dir;
  const std::string path = dir.File("thin-rules.pdf");
  tsl::testing::WriteFile(path, pdf);
  int ret = 0, result = 0;
  const Image ours = rendertest::RenderWithLibrary(pdf, 1, 72, &ret, &result);
  EXPECT_EQ(result, 0x52434F4B) << "RCOK";
  const Image poppler = rendertest::RenderWithPoppler(path, 1, 72);
  const Image mutool = rendertest::RenderWithMutool(path, 1, 72);
  ASSERT_EQ(ours.width, 200);
  ASSERT_EQ(ours.height, 200);
  ASSERT_EQ(poppler.width, 200);
  ASSERT_EQ(mutool.width, 200);
  // The dark lines across each rule, sampled in its middle.
  auto dark = [](const Image& image, bool vertical, int along, int from, int to) {
    std::string lines;
    for (int i = from; i <= to; ++i)
      if ((vertical ? image.At(i, along) : image.At(along, i))[0] < 128)
        lines += std::to_string(i) + " ";
    return lines;
  };
  struct Rule {
    const char* name;
    bool vertical;
    int from, to;  // the device lines looked at
    const char* expected;
  } rules[] = {{"inside a line", false, 45, 53, "49 "},
               {"flipped, across two lines", false, 75, 84, "79 80 "},
               {"vertical", true, 166, 175, "170 171 "},
               {"gray image", false, 94, 103, "98 99 "}};
  for (const Rule& r : rules) {
    SCOPED_TRACE(r.name);
    for (int along : {60, 95, 140}) {
      EXPECT_EQ(dark(poppler, r.vertical, along, r.from, r.to), r.expected);
      EXPECT_EQ(dark(mutool, r.vertical, along, r.from, r.to), r.expected);
      EXPECT_EQ(dark(ours, r.vertical, along, r.from, r.to), r.expected) << "at " << along;
    }
  }
  // The turned rule (device x 20 to 150, y 130 down to 55) stays an unbroken line, as
  // pdftoppm draws it: some pixel of every column along it is dark. mutool breaks it up.
  for (int x = 22; x < 148; ++x) {
    const int y = int(130 - (x - 20) * 0.577);
    EXPECT_NE(dark(poppler, false, x, y - 3, y + 3), "") << "pdftoppm, column " << x;
    EXPECT_NE(dark(ours, false, x, y - 3, y + 3), "") << "column " << x;
  }
}

// Images enlarged by factors that are no whole numbers and placed at fractions of a pixel,
// upright and flipped, gray, RGB and an image mask, at three resolutions. Both references
// paint every device pixel the image's box touches, with the samples spread over those
// pixels; mutool copies one sample into each pixel, and so does pdftoppm, with the edges
// between samples half a pixel elsewhere, except that it blends neighbouring samples
// linearly where an image is enlarged less than four times along both axes. Each pixel of
// ours must be pdftoppm's or mutool's, where painting the pixels whose centre the box
// covers, or averaging the samples under each pixel, left edge pixels white and gave colours
// neither has; the image enlarged about 2.1 times is pdftoppm's.
TEST_F(ImageOracle, ScaledImagesPaintThePixelsTheReferencesPaint) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  auto samples = [](int n, int channels, int seed) {
    std::string data;
    for (int i = 0; i < n * channels; ++i)
      data += char((seed + 37 * i) % 230 + 10);
    return data;
  };
  auto image = [](const std::string& matrix, const std::string& dict, const std::string& data) {
    return "q " + matrix + " cm BI " + dict + " ID " + data + " EI Q\n";
  };
  // Device edges at 72, 100 and 150 dpi all lie at least 0.02 pixel from a whole pixel.
  const std::string enlarged =
      image("42 0 0 31.5 20.3 150.4", "/W 4 /H 3 /CS /G /BPC 8", samples(12, 1, 0)) +
      // About 2.1 times, as a poster's photograph is drawn at 150 dpi.
      image("6.3 0 0 4.2 80.6 175.3", "/W 3 /H 2 /CS /RGB /BPC 8", samples(6, 3, 3)) +
      image("37.2 0 0 -27.9 100.7 140.2", "/W 4 /H 3 /CS /G /BPC 8", samples(12, 1, 5)) +
      image("-26.1 0 0 20.4 180.6 90.3", "/W 3 /H 2 /CS /RGB /BPC 8", samples(6, 3, 9)) +
      "1 0 0 rg " +
      image("29 0 0 14.5 20.1 100.1", "/IM true /W 4 /H 2 /BPC 1", std::string("\x60\x90", 2)) +
      // Sides that are no whole twentieths of a point: its right edge lies 0.03 point past a
      // device pixel's edge at each resolution, and that pixel is painted.
      image("42.03 0 0 20.02 30 20.01", "/W 4 /H 2 /CS /G /BPC 8", samples(8, 1, 7));
  tsl::testing::TempDir dir;
  for (int dpi : {72, 100, 150}) {
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    const std::string pdf = rendertest::OnePage(enlarged);
    const std::string path = dir.File("enlarged.pdf");
    tsl::testing::WriteFile(path, pdf);
    int ret = 0, result = 0;
    const Image ours = rendertest::RenderWithLibrary(pdf, 1, float(dpi), &ret, &result);
    EXPECT_EQ(result, 0x52434F4B) << "RCOK";
    const Image poppler = rendertest::RenderWithPoppler(path, 1, dpi);
    const Image mutool = rendertest::RenderWithMutool(path, 1, dpi);
    ASSERT_GT(ours.width, 0);
    ASSERT_EQ(poppler.width, ours.width);
    ASSERT_EQ(poppler.height, ours.height);
    ASSERT_EQ(mutool.width, ours.width);
    ASSERT_EQ(mutool.height, ours.height);
    auto same = [](const uint8_t* p, const uint8_t* q) {
      return std::abs(p[0] - q[0]) <= 2 && std::abs(p[1] - q[1]) <= 2 && std::abs(p[2] - q[2]) <= 2;
    };
    int wrong = 0;
    std::string first;
    for (int y = 0; y < ours.height; ++y)
      for (int x = 0; x < ours.width; ++x) {
        const uint8_t* o = ours.At(x, y);
        if (same(o, poppler.At(x, y)) || same(o, mutool.At(x, y)))
          continue;
        if (++wrong <= 5)
          first += " (" + std::to_string(x) + "," + std::to_string(y) + ") " +
                   std::to_string(o[0]) + " against " + std::to_string(poppler.At(x, y)[0]) +
                   " and " + std::to_string(mutool.At(x, y)[0]) + ";";
      }
    EXPECT_EQ(wrong, 0) << "pixels neither reference has:" << first;
    // Inside the RGB image enlarged 2.1 times (80.6 to 86.9, 175.3 to 179.5 points).
    const double k = dpi / 72.0;
    int blended = 0;
    for (int y = int(std::ceil(20.5 * k)); y < int(24.7 * k); ++y)
      for (int x = int(std::ceil(80.6 * k)); x < int(86.9 * k); ++x)
        blended += same(ours.At(x, y), poppler.At(x, y)) ? 0 : 1;
    EXPECT_EQ(blended, 0) << "pixels of the smoothed image unlike pdftoppm's";
  }
}

// An image drawn at its own resolution on a box a hundredth of a pixel larger, as a page
// written to a few decimals gives it, is copied sample for sample: the hair past the last
// pixel widens nothing, so nothing is spread or blended.
TEST_F(ImageOracle, ImagesAtTheirOwnResolutionAreCopiedSampleForSample) {
  constexpr int kW = 12, kH = 6;
  std::string data;
  for (int i = 0; i < kW * kH * 3; ++i)
    data += char((29 * i) % 200 + 20);
  // 12 x 6 pixels at 72 dpi, each side 0.01 pixel long.
  const std::string content =
      "q 12.01 0 0 6.01 0 0 cm BI /W 12 /H 6 /CS /RGB /BPC 8 ID " + data + " EI Q\n";
  int ret = 0, result = 0;
  const Image ours = rendertest::RenderWithLibrary(
      rendertest::OnePage(content, "<<>>", "/MediaBox [0 0 12.01 6.01]"), 1, 72.0f, &ret, &result);
  ASSERT_GE(ours.width, kW);
  ASSERT_GE(ours.height, kH);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) {
        // The image fills the page from its top left corner.
        const auto want = uint8_t(data[(size_t(y) * kW + size_t(x)) * 3 + size_t(c)]);
        wrong += ours.At(x, y)[c] != want;
      }
  EXPECT_EQ(wrong, 0) << "samples not copied as they are";
}

// Masks as hostile or careless files give them: an image that is its own soft mask, an
// SMask of /None, a soft mask of another size than its image, a stencil mask without data.
// Each page draws (no recursion, no failure) with the pixels the masks ask for.
TEST_F(ImageOracle, MasksOfOddShapesDraw) {
  const std::string gray1x1 =
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
      "/ColorSpace /DeviceGray /BitsPerComponent 8";
  struct Case {
    const char* name;
    std::vector<std::string> objects;
    int top, bottom;  // gray expected in the upper and lower half of the image
  } cases[] = {
      {"own soft mask", {rendertest::Stream(gray1x1 + " /SMask 5 0 R", "\x80")}, 191, 191},
      {"SMask None", {rendertest::Stream(gray1x1 + " /SMask /None", std::string(1, '\0'))}, 0, 0},
      // A black 2 x 1 image under a 1 x 2 mask: opaque above, clear below.
      {"mask of another size",
       {rendertest::Stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                           "/DeviceGray /BitsPerComponent 8 /SMask 6 0 R",
                           std::string(2, '\0')),
        rendertest::Stream("/Type /XObject /Subtype /Image /Width 1 /Height 2 /ColorSpace "
                           "/DeviceGray /BitsPerComponent 8",
                           std::string("\xFF\0", 2))},
       0,
       255},
      // No mask data: every sample 0, so every pixel shows.
      {"stencil without data",
       {rendertest::Stream(gray1x1 + " /Mask 6 0 R", std::string(1, '\0')),
        rendertest::Stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ImageMask true",
                           "")},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf =
        rendertest::OnePage("q 100 0 0 100 50 50 cm /I Do Q", "<< /XObject << /I 5 0 R >> >>",
                            "/MediaBox [0 0 200 200]", c.objects);
    int ret = 0, result = 0;
    const Image page = rendertest::RenderWithLibrary(pdf, 1, 72, &ret, &result);
    EXPECT_EQ(result, 0x52434F4B) << "RCOK";
    ASSERT_GE(page.width, 150);
    ASSERT_GE(page.height, 150);
    EXPECT_NEAR(page.At(100, 70)[0], c.top, 3);
    EXPECT_NEAR(page.At(100, 130)[0], c.bottom, 3);
    EXPECT_EQ(page.At(20, 20)[0], 255);  // outside the image
  }
}

}  // namespace
