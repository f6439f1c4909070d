// Text of real and made documents drawn by the library against pdftoppm and mutool: fonts
// whose glyphs only their embedded programs hold, so that a glyph drawn from the wrong
// place (an empty box, a mapped face, a code shifted by one) falls far below the floor.
#include <gtest/gtest.h>

#include <algorithm>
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

class TextOracle : public rendertest::LibraryTest {
 protected:
  // Makes the fixtures of `mode` (scripts/make-pdf-font-fixtures) and judges page 1 of each
  // named file at 100 dpi.
  void JudgeFixtures(const std::string& mode, const std::vector<std::string>& files) {
    ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
    ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
    tsl::testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(
        rendertest::RunFixtureScript("make-pdf-font-fixtures", {dir.path(), "--" + mode}));
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const std::string path = dir.File(file);
      const std::string pdf = tsl::testing::ReadFile(path);
      ASSERT_FALSE(pdf.empty());
      int ret = 0, result = 0;
      const Image ours = rendertest::RenderWithLibrary(pdf, 1, 100, &ret, &result);
      EXPECT_EQ(ret, -2);
      EXPECT_EQ(result, 0x52434F4B) << "RCOK";
      const Image theirs = rendertest::RenderWithPoppler(path, 1, 100);
      const Image mutool = rendertest::RenderWithMutool(path, 1, 100);
      ASSERT_GT(ours.width, 0);
      ASSERT_GT(theirs.width, 0);
      rendertest::DumpPair(file, ours, theirs);
      EXPECT_EQ(rendertest::Judge(ours, theirs, mutool, 30.0), "");
    }
  }
};

// A text document and a spreadsheet converted by LibreOffice: TrueType subsets whose only
// cmap is a (1,0) table keyed by the codes, flagged symbolic, with ToUnicode maps.
TEST_F(TextOracle, LibreOfficeDocumentsDrawTheirSubsetGlyphs) {
  JudgeFixtures("libreoffice", {"writer.pdf", "calc.pdf"});
}

// Type 1 programs that keep StandardEncoding (as TeX's fonts come), embedded under names
// no installed face carries: serif, bold (re-encoded by Differences to codes 1..) and
// monospace lines drawn by the programs' own glyphs at the PDF's widths.
TEST_F(TextOracle, EmbeddedType1ProgramsDrawTheirOwnGlyphs) {
  JudgeFixtures("type1", {"type1.pdf"});
}

// Code 0 named by a Differences array, and code 0 of a program's own encoding: neither
// shifts the other codes nor is dropped.
TEST_F(TextOracle, CodeZeroDrawsItsOwnGlyph) {
  JudgeFixtures("code-zero", {"code-zero.pdf"});
}

// A Type 3 font whose Widths, Encoding and FontMatrix are references, as TeX's bitmap fonts
// write them: the glyphs draw and advance by those widths.
TEST_F(TextOracle, Type3EntriesGivenByReference) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  const std::string square = rendertest::Stream("", "800 0 0 0 800 800 d1 0 0 800 800 re f");
  const std::string triangle =
      rendertest::Stream("", "900 0 0 0 900 900 d1 0 0 m 900 0 l 450 900 l h f");
  const std::string pdf = rendertest::OnePage(
      "BT /T3 40 Tf 10 80 Td (ABBA) Tj 0 -60 Td (BAAB) Tj ET", "<< /Font << /T3 5 0 R >> >>",
      "/MediaBox [0 0 200 150]",
      {std::string("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix 9 0 R "
                   "/CharProcs << /sq 6 0 R /tr 7 0 R >> /Encoding 8 0 R /FirstChar 65 "
                   "/LastChar 66 /Widths 10 0 R >>"),
       square, triangle, "<< /Type /Encoding /Differences [65 /sq /tr] >>", "[0.001 0 0 0.001 0 0]",
       "[1000 1300]"});
  tsl::testing::TempDir dir;
  const std::string path = dir.File("type3-refs.pdf");
  tsl::testing::WriteFile(path, pdf);
  int ret = 0, result = 0;
  const Image ours = rendertest::RenderWithLibrary(pdf, 1, 100, &ret, &result);
  EXPECT_EQ(result, 0x52434F4B) << "RCOK";
  const Image theirs = rendertest::RenderWithPoppler(path, 1, 100);
  const Image mutool = rendertest::RenderWithMutool(path, 1, 100);
  ASSERT_GT(ours.width, 0);
  ASSERT_GT(theirs.width, 0);
  EXPECT_EQ(rendertest::Judge(ours, theirs, mutool, 30.0), "");
}

// Type 3 fonts whose glyph procedure shows text in the font itself: through the page's
// resources (the same font object: its procedure's guard refuses the nested draw) and through
// the font's own Resources naming the font again (the nesting of font resources ends it). The
// outer glyph draws, the string and what follows go on, and the page reports the error.
TEST_F(TextOracle, Type3FontDrawingItselfStopsWithAPageError) {
  const std::string square =
      rendertest::Stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f BT /T 1 Tf (aa) Tj ET");
  const std::string own =
      rendertest::Stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f BT /U 1 Tf (cc) Tj ET");
  const std::string type3 =
      "/Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/FirstChar 97 /LastChar 99 /Widths [1000 1000 1000] /Encoding << /Differences [97 /a /b "
      "/c] >>";
  const std::string fonts = "<< /Font << /T 5 0 R /U 6 0 R >> >>";
  const std::vector<std::string> objects = {
      "<< " + type3 + " /CharProcs << /a 7 0 R >> >>",
      "<< " + type3 + " /CharProcs << /c 8 0 R >> /Resources << /Font << /U 6 0 R >> >> >>", square,
      own};
  for (const char* shown : {"/T 20 Tf 10 10 Td (a) Tj", "/U 20 Tf 10 10 Td (c) Tj"}) {
    SCOPED_TRACE(shown);
    const std::string content = std::string("BT ") + shown + " ET 1 0 0 rg 60 60 30 30 re f";
    int ret = 0, result = 0;
    const Image image = rendertest::RenderWithLibrary(
        rendertest::OnePage(content, fonts, "/MediaBox [0 0 100 100]", objects), 1, 72, &ret,
        &result);
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(result, 0x50455252) << "PERR";
    ASSERT_EQ(image.width, 100);
    ASSERT_EQ(image.height, 100);
    // The glyph's square (user space 10..30) is black, the rectangle after it red.
    const uint8_t* glyph = image.At(20, 99 - 20);
    EXPECT_EQ(glyph[0] + glyph[1] + glyph[2], 0);
    const uint8_t* after = image.At(75, 99 - 75);
    EXPECT_TRUE(after[0] == 255 && after[1] == 0 && after[2] == 0);
  }
}

// Widths of codes 32..126 of the installed bold sans face that an unknown sans name maps to, so
// that every renderer places the glyphs alike.
std::string MappedWidths() {
  return "[348 456 521 838 696 1002 872 306 457 457 523 838 380 415 380 365 696 696 696 696 696 "
         "696 696 696 696 696 400 400 838 838 838 580 1000 774 762 734 830 683 683 821 837 372 "
         "372 775 637 995 837 850 733 850 770 720 682 812 774 1103 771 724 725 457 365 457 838 "
         "500 500 675 716 593 716 678 435 716 712 343 343 665 343 1042 712 687 716 716 493 595 "
         "478 712 652 924 645 652 582 712 365 712 838]";
}

// A TrueType font without a program whose name no standard font carries: the font mapper
// finds the installed face its name stands for and the bold its name asks for, as pdftoppm
// draws it (a guess from keywords in the name gives a face of other shapes).
TEST_F(TextOracle, FontWithoutProgramDrawsInTheMappedFace) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  const std::string pdf = rendertest::OnePage(
      "BT /F 40 Tf 10 40 Td (Mapped Glyphs) Tj 0 -34 Td (agents ?&%) Tj ET",
      "<< /Font << /F 5 0 R >> >>", "/MediaBox [0 0 360 100]",
      {"<< /Type /Font /Subtype /TrueType /BaseFont /Tahoma,Bold /FirstChar 32 /LastChar 126 "
       "/Widths " +
           MappedWidths() + " /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
       "<< /Type /FontDescriptor /FontName /Tahoma,Bold /Flags 32 /FontBBox [-600 -300 2000 "
       "1100] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 150 >>"});
  tsl::testing::TempDir dir;
  const std::string path = dir.File("mapped.pdf");
  tsl::testing::WriteFile(path, pdf);
  int ret = 0, result = 0;
  const Image ours = rendertest::RenderWithLibrary(pdf, 1, 100, &ret, &result);
  EXPECT_EQ(result, 0x52434F4B) << "RCOK";
  const Image theirs = rendertest::RenderWithPoppler(path, 1, 100);
  ASSERT_GT(ours.width, 0);
  ASSERT_GT(theirs.width, 0);
  rendertest::DumpPair("mapped", ours, theirs);
  const rendertest::Comparison c = rendertest::Compare(ours, theirs);
  // The same face's glyphs at 40 points still differ from pdftoppm's in rasterising and
  // placement within a pixel (about 27 dB); the sans face a keyword guess gives scores near
  // 18 dB.
  EXPECT_LT(c.masked, 0.005);
  EXPECT_GT(c.coarse_psnr, 23.0);
}

// The ink's horizontal centroid, in pixels, of each band of rows that holds ink in `bands_of`.
std::vector<double> BandCentroids(const Image& image, const Image& bands_of) {
  std::vector<double> out;
  auto ink = [](const Image& i, int x, int y) { return 255.0 - i.At(x, y)[1]; };
  int y = 0;
  while (y < bands_of.height) {
    auto row_has_ink = [&](int r) {
      for (int x = 0; x < bands_of.width; ++x)
        if (ink(bands_of, x, r) > 0)
          return true;
      return false;
    };
    if (!row_has_ink(y)) {
      ++y;
      continue;
    }
    const int top = y;
    while (y < bands_of.height && row_has_ink(y))
      ++y;
    double sum = 0, moment = 0;
    for (int r = std::max(0, top - 2); r < std::min(image.height, y + 2); ++r)
      for (int x = 0; x < image.width; ++x) {
        sum += ink(image, x, r);
        moment += ink(image, x, r) * x;
      }
    out.push_back(sum > 0 ? moment / sum : -1);
  }
  return out;
}

// One glyph per line, each line a quarter pixel further right: the glyphs move by quarter
// pixels as pdftoppm's do, instead of staying put and then jumping a whole pixel.
TEST_F(TextOracle, GlyphsKeepTheirFractionalPlaces) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  tsl::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(
      rendertest::RunFixtureScript("make-pdf-font-fixtures", {dir.path(), "--fractional"}));
  const std::string path = dir.File("fractional.pdf");
  const std::string pdf = tsl::testing::ReadFile(path);
  ASSERT_FALSE(pdf.empty());
  int ret = 0, result = 0;
  const Image ours = rendertest::RenderWithLibrary(pdf, 1, 100, &ret, &result);
  EXPECT_EQ(result, 0x52434F4B) << "RCOK";
  const Image theirs = rendertest::RenderWithPoppler(path, 1, 100);
  ASSERT_GT(theirs.width, 0);
  ASSERT_EQ(ours.width, theirs.width);
  ASSERT_EQ(ours.height, theirs.height);
  rendertest::DumpPair("fractional", ours, theirs);
  const std::vector<double> mine = BandCentroids(ours, theirs);
  const std::vector<double> reference = BandCentroids(theirs, theirs);
  ASSERT_EQ(reference.size(), 8u);
  ASSERT_EQ(mine.size(), 8u);
  for (size_t k = 1; k < reference.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "line " << k);
    // The fixture's steps, as pdftoppm draws them.
    EXPECT_NEAR(reference[k] - reference[0], 0.25 * double(k), 0.1);
    EXPECT_NEAR(mine[k] - mine[0], reference[k] - reference[0], 0.1);
  }
}

// Text under the eight turns and flips of the square (pages 1-8), under text matrices that
// turn and flip it (page 9) and on pages turned by Rotate 90, 180 and 270 (pages 10-12), each
// page in an embedded Type 1, TrueType and OpenType-CFF program and a standard font: every
// page as pdftoppm and mutool draw it. A page whose lines are drawn mirrored, or upright where
// they should stand on their heads, scores 15-20 dB of coarse PSNR against a floor of 27-30.
TEST_F(TextOracle, TurnedAndFlippedTextReadsAsTheReferencesDrawIt) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  tsl::testing::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(
      rendertest::RunFixtureScript("make-pdf-font-fixtures", {dir.path(), "--turned"}));
  const std::string path = dir.File("turned.pdf");
  const std::string pdf = tsl::testing::ReadFile(path);
  ASSERT_FALSE(pdf.empty());
  for (int page = 1; page <= 12; ++page) {
    SCOPED_TRACE(testing::Message() << "page " << page);
    int ret = 0, result = 0;
    const Image ours = rendertest::RenderWithLibrary(pdf, page, 100, &ret, &result);
    EXPECT_EQ(result, 0x52434F4B) << "RCOK";
    const Image theirs = rendertest::RenderWithPoppler(path, page, 100);
    const Image mutool = rendertest::RenderWithMutool(path, page, 100);
    ASSERT_GT(ours.width, 0);
    ASSERT_GT(theirs.width, 0);
    rendertest::DumpPair("turned-" + std::to_string(page), ours, theirs);
    EXPECT_EQ(rendertest::Judge(ours, theirs, mutool, 30.0), "");
  }
}

}  // namespace
