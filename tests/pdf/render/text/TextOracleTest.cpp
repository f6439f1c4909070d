// Text of real and made documents drawn by the library against pdftoppm and mutool: fonts
// whose glyphs only their embedded programs hold, so that a glyph drawn from the wrong
// place (an empty box, a mapped face, a code shifted by one) falls far below the floor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/render/BindRenderServices.h"
#include "tests/pdf/render/content/RenderSupport.h"
#include "tests/support/Testing.h"

namespace {

using rendertest::Image;

class TextOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pdf::BindRenderServices(); }
  void SetUp() override { pdf::PDFInit(); }
  void TearDown() override { pdf::PDFTerminate(); }

  // Makes the fixtures of `mode` (scripts/make-pdf-font-fixtures) and judges page 1 of each
  // named file at 100 dpi.
  void JudgeFixtures(const std::string& mode, const std::vector<std::string>& files) {
    ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
    ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
    const char* source = std::getenv("TSL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    tsl::testing::TempDir dir;
    const tsl::testing::ProgramResult made = tsl::testing::RunProgram(
        {tsl::testing::OraclePython(), std::string(source) + "/scripts/make-pdf-font-fixtures",
         dir.path(), "--" + mode});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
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

}  // namespace
