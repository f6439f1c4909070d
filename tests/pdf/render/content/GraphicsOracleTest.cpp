// Line and fill state on small pages, drawn by the library against pdftoppm and mutool: the
// line attributes and dash a parameter dictionary (gs) sets, each beside the same stroke drawn
// with the operators so that a dictionary value left unused shows as a thin or solid line; and
// dash phases that start the pattern inside a dash, inside a gap, and in an odd array; dotted
// lines (zero-length dashes) under each cap; and a picture drawn in small units under a large
// scaling matrix, whose widths, dash lengths and points are fractions of a twentieth of a unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/render/BindRenderServices.h"
#include "tests/pdf/render/content/LibraryTest.h"
#include "tests/pdf/render/content/RenderSupport.h"
#include "tests/support/Testing.h"

namespace {

using rendertest::Image;
using rendertest::OnePage;

class GraphicsOracle : public rendertest::LibraryTest {};

struct Case {
  const char* name;
  std::string pdf;
};

// A picture as TeX draws one: `cm` scales by 35.566 and every length is a fraction of a unit.
// Lines 0.71 pt wide at spacings that no whole twentieth gives, a curve, a dashed line, a
// thin rule and a zero-width (thinnest) line. The lines stand upright: thin level lines are
// placed on the pixel grid differently by the two references.
std::string ScaledPicture() {
  std::string c = "q 35.566 0 0 35.566 8 8 cm 0.02 w\n";
  char line[160];
  for (int k = 0; k < 24; ++k) {
    const double x = 0.0917 * k + 0.1;
    std::snprintf(line, sizeof line, "%.4f 0.1 m %.4f 2.3 l S %.4f 2.55 m %.4f 4.9 l S\n", x, x,
                  x + 2.35, x + 2.35);
    c += line;
  }
  c += "0.1 2.6 m 0.9 4.9 1.7 2.4 2.3 4.85 c S\n";
  c += "[0.06 0.035] 0.01 d 2.45 0.1 m 4.9 1.3 l S [] 0 d\n";
  c += "2.5 1.6 2.3 0.011 re f 0 w 2.5 2.05 m 4.8 2.3 l S Q\n";
  return c;
}

std::vector<Case> Cases() {
  // Open paths with a sharp corner show cap, join and miter limit.
  const std::string corner = "20 150 m 60 180 l 100 150 l S\n";
  return {
      {"gs_line_width", OnePage("/Thick gs 0 0 1 RG 20 100 m 180 100 l S\n"
                                "q /Thin gs 1 0 0 RG 20 60 m 180 60 l S Q 20 30 m 180 30 l S\n",
                                "<< /ExtGState << /Thick << /LW 9 >> /Thin << /LW 0.5 >> >> >>")},
      {"gs_caps_joins",
       OnePage("12 w /Round gs 0 0 1 RG " + corner + "q /Square gs 0 0.5 0 RG 1 0 0 1 80 -60 cm " +
                   corner + "Q q /Bevel gs 1 0 0 RG 1 0 0 1 0 -100 cm " + corner + "Q\n",
               "<< /ExtGState << /Round << /LC 1 /LJ 1 >> /Square << /LC 2 /LJ 0 /ML 10 >> "
               "/Bevel << /LJ 0 /ML 1 >> >> >>")},
      {"gs_dash", OnePage("4 w /Dash gs 20 170 m 180 170 l S /Solid gs 20 130 m 180 130 l S\n"
                          "/Dash gs q /Phase gs 20 90 m 180 90 l S Q 20 50 m 180 50 l S\n"
                          "/Gap gs 20 30 m 180 30 l S [5 3 7] 4 d 20 12 m 180 12 l S\n",
                          "<< /ExtGState << /Dash << /D [[12 6] 0] >> /Solid << /D [[] 0] >> "
                          "/Phase << /D [[20 4 2 4] 9] >> /Gap << /D [[6 10] 8] >> >> >>")},
  };
}

// The case drawn at each resolution by the library, pdftoppm and mutool, judged against both.
void ExpectLikeReferences(const Case& c, std::initializer_list<int> dpis) {
  SCOPED_TRACE(c.name);
  tsl::testing::TempDir dir;
  const std::string path = dir.File(std::string(c.name) + ".pdf");
  tsl::testing::WriteFile(path, c.pdf);
  for (int dpi : dpis) {
    SCOPED_TRACE(dpi);
    int ret = 0, result = 0;
    const Image ours = rendertest::RenderWithLibrary(c.pdf, 1, float(dpi), &ret, &result);
    EXPECT_EQ(ret, -2);
    EXPECT_EQ(result, 0x52434F4B) << "RCOK";
    const Image poppler = rendertest::RenderWithPoppler(path, 1, dpi);
    const Image mutool = rendertest::RenderWithMutool(path, 1, dpi);
    ASSERT_GT(ours.width, 0);
    ASSERT_GT(poppler.width, 0);
    rendertest::DumpPair(std::string(c.name) + "@" + std::to_string(dpi), ours, poppler);
    EXPECT_EQ(rendertest::Judge(ours, poppler, mutool, 30.0), "");
  }
}

TEST_F(GraphicsOracle, ParameterDictionariesSetLineAttributesAndDash) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  for (const Case& c : Cases())
    ExpectLikeReferences(c, {72, 150});
}

// Zero-length dashes ([0 12], how dotted lines are written): dots under round caps along a line
// and a curve and between longer dashes, nothing under butt caps, as both references draw them.
// Under square caps mutool draws squares turned along the path and pdftoppm leaves them out: the
// drawing follows mutool there.
TEST_F(GraphicsOracle, ZeroLengthDashesAreDrawnByTheirCaps) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  const std::string lines =
      "4 w [0 12] 0 d 20 170 m 180 170 l S 20 110 m 70 150 130 150 180 110 c S\n"
      "[0 9 10 9] 0 d 20 60 m 180 60 l S 20 20 m 180 35 l S\n";
  ExpectLikeReferences({"dots_round", OnePage("1 J " + lines)}, {72, 150});
  ExpectLikeReferences({"dots_butt", OnePage("0 J " + lines)}, {72, 150});
  const std::string squares = OnePage("2 J " + lines);
  tsl::testing::TempDir dir;
  const std::string path = dir.File("squares.pdf");
  tsl::testing::WriteFile(path, squares);
  for (const int dpi : {72, 150}) {
    SCOPED_TRACE(dpi);
    int ret = 0, result = 0;
    const Image ours = rendertest::RenderWithLibrary(squares, 1, float(dpi), &ret, &result);
    const Image mutool = rendertest::RenderWithMutool(path, 1, dpi);
    ASSERT_GT(ours.width, 0);
    ASSERT_GT(mutool.width, 0);
    rendertest::DumpPair("dots_square@" + std::to_string(dpi), ours, mutool);
    const rendertest::Comparison c = rendertest::Compare(ours, mutool);
    EXPECT_LT(c.masked, 0.005);
    EXPECT_GT(c.coarse_psnr, 30.0);
  }
}

// A phase moves the pattern along the path, whether it falls in a dash or in a gap and whichever
// its sign: dots of zero-length dashes under round caps, dashes under round and butt caps, on
// lines and a curve.
TEST_F(GraphicsOracle, DashPhaseShiftsThePatternFromADashOrAGap) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  std::string lines = "4 w 1 J\n";
  const char* dashes[] = {"[0 12] 6",  "[0 12] -6", "[0 12] 3",     "[2 10] 6",
                          "[2 10] -3", "[2 10] 1",  "0 J [2 10] 7", "[3 5 1] 6"};
  int y = 185;
  for (const char* dash : dashes) {
    lines +=
        std::string(dash) + " d 20 " + std::to_string(y) + " m 180 " + std::to_string(y) + " l S\n";
    y -= 18;
  }
  lines += "1 J [0 12] 6 d 20 10 m 70 50 130 50 180 10 c S\n";
  ExpectLikeReferences({"dash_phase", OnePage(lines)}, {72, 150});
}

// Widths, dash lengths and points finer than a twentieth of a unit keep their size on the page:
// too heavy at a low resolution and too light at a high one when rounded to hairlines.
TEST_F(GraphicsOracle, ThinStrokesKeepTheirWidthUnderAScalingMatrix) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  ExpectLikeReferences({"scaled_thin_strokes", OnePage(ScaledPicture())}, {60, 200});
}

}  // namespace
