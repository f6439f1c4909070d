// Pages of Japanese, Chinese, pointed Hebrew and Devanagari text as TeX writes them
// (tests/data/pdf/scripts, remade by scripts/make-pdf-script-fixtures) drawn by the library
// against pdftoppm. Text that is missing or drawn as empty boxes costs little PSNR on a page of
// white, so each text line's ink and extent is held to the reference's as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/pdf/render/content/LibraryTest.h"
#include "tests/pdf/render/content/RenderSupport.h"
#include "tests/support/Testing.h"

namespace {

using rendertest::Image;

// One text line: its rows, its ink (the sum of darkness) and its leftmost and rightmost inked
// columns.
struct SLine {
  int top = 0, bottom = 0;
  double ink = 0;
  int left = -1, right = -1;
};

double Ink(const Image& image, int x, int y) {
  const uint8_t* p = image.At(x, y);
  return 255.0 - (p[0] + p[1] + p[2]) / 3.0;
}

// The reference's text lines: runs of rows with ink, runs closer than `gap` rows joined (the
// points under Hebrew letters, the vowel signs above Devanagari ones).
std::vector<SLine> LinesOf(const Image& reference, int gap) {
  std::vector<SLine> lines;
  for (int y = 0; y < reference.height; ++y) {
    bool inked = false;
    for (int x = 0; x < reference.width && !inked; ++x)
      inked = Ink(reference, x, y) > 64;
    if (!inked)
      continue;
    if (!lines.empty() && y - lines.back().bottom <= gap)
      lines.back().bottom = y + 1;
    else
      lines.push_back({y, y + 1});
  }
  return lines;
}

// The ink and extent of `image` within a line's rows.
SLine Measure(const Image& image, const SLine& rows) {
  SLine out = rows;
  for (int y = rows.top; y < rows.bottom && y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const double ink = Ink(image, x, y);
      out.ink += ink;
      if (ink > 64) {
        out.left = out.left < 0 ? x : std::min(out.left, x);
        out.right = std::max(out.right, x);
      }
    }
  return out;
}

class ScriptsOracle : public rendertest::LibraryTest {
 protected:
  // Draws page 1 of a fixture at 100 dpi through the library and pdftoppm; `message` receives
  // what the library said of the page.
  void Render(const std::string& file, Image* ours, Image* theirs, std::string* message) {
    ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
    const std::string path = tsl::testing::TestDataPath("pdf/scripts/" + file);
    const std::string pdf = tsl::testing::ReadFile(path);
    ASSERT_FALSE(pdf.empty()) << path;
    int ret = 0, result = 0;
    rendertest::RenderOptions options;
    options.message = message;
    *ours = rendertest::RenderWithLibrary(pdf, 1, 100, &ret, &result, options);
    EXPECT_EQ(result, 0x52434F4B) << "RCOK: " << *message;
    *theirs = rendertest::RenderWithPoppler(path, 1, 100);
    ASSERT_GT(theirs->width, 0);
    ASSERT_EQ(ours->width, theirs->width);
    ASSERT_EQ(ours->height, theirs->height);
    rendertest::DumpPair(file, *ours, *theirs);
  }

  // Every reference line has ink in ours within `ratio` of its own and the same extent within
  // `slack` pixels each side.
  static void ExpectLinesAgree(const Image& ours,
                               const Image& theirs,
                               size_t lines_expected,
                               double ratio,
                               int slack) {
    const std::vector<SLine> lines = LinesOf(theirs, 4);
    ASSERT_EQ(lines.size(), lines_expected);
    for (const SLine& rows : lines) {
      SCOPED_TRACE(testing::Message() << "line at rows " << rows.top << ".." << rows.bottom);
      const SLine want = Measure(theirs, rows);
      const SLine got = Measure(ours, rows);
      EXPECT_GT(got.ink, want.ink / ratio);
      EXPECT_LT(got.ink, want.ink * ratio);
      EXPECT_NEAR(got.left, want.left, slack);
      EXPECT_NEAR(got.right, want.right, slack);
    }
  }
};

// Japanese and Chinese lines in embedded CID-keyed CFF subsets (Identity-H, glyphs reached
// through the charset, FDSelect and each Font DICT's Private DICT), with and without ToUnicode
// maps: every glyph drawn, none an empty box.
TEST_F(ScriptsOracle, EmbeddedCIDKeyedCFFDrawsItsGlyphs) {
  for (const char* file : {"cjk.pdf", "cjk-bare.pdf"}) {
    SCOPED_TRACE(file);
    Image ours, theirs;
    std::string message;
    ASSERT_NO_FATAL_FAILURE(Render(file, &ours, &theirs, &message));
    ExpectLinesAgree(ours, theirs, 4, 1.15, 2);
    EXPECT_GT(rendertest::Compare(ours, theirs).coarse_psnr, 30.0);
  }
}

// CID fonts that the file does not embed (Ryumin-Light, GothicBBB-Medium of Adobe-Japan1,
// STSong-Light of Adobe-GB1): drawn in an installed face of their collection, glyph by glyph
// through the collection's Unicode values. The faces may differ from the ones pdftoppm picks,
// so the ink per line is held loosely; a line drawn in a face of another script is empty.
TEST_F(ScriptsOracle, FontsWithoutProgramsDrawInAFaceOfTheirCollection) {
  Image ours, theirs;
  std::string message;
  ASSERT_NO_FATAL_FAILURE(Render("collection.pdf", &ours, &theirs, &message));
  ExpectLinesAgree(ours, theirs, 3, 1.6, 3);
}

// Hebrew vowel points and Devanagari vowel signs that the W array gives width 0 advance by
// nothing: the words keep their length and the marks sit on their letters.
TEST_F(ScriptsOracle, CombiningMarksAdvanceByTheirWidthsOfZero) {
  Image ours, theirs;
  std::string message;
  ASSERT_NO_FATAL_FAILURE(Render("marks.pdf", &ours, &theirs, &message));
  ExpectLinesAgree(ours, theirs, 3, 1.15, 2);
  EXPECT_GT(rendertest::Compare(ours, theirs).coarse_psnr, 28.0);
}

// A CID font of a collection that no installed face covers (the packages install no Korean
// face): its text cannot be drawn, and the page says so instead of passing as drawn whole.
TEST_F(ScriptsOracle, CollectionWithoutAFaceIsReported) {
  const std::string pdf = rendertest::OnePage(
      "BT /K 24 Tf 10 20 Td <03E803E9> Tj ET", "<< /Font << /K 5 0 R >> >>",
      "/MediaBox [0 0 100 60]",
      {"<< /Type /Font /Subtype /Type0 /BaseFont /HYSMyeongJo-Medium /Encoding /Identity-H "
       "/DescendantFonts [6 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HYSMyeongJo-Medium /CIDSystemInfo "
       "<< /Registry (Adobe) /Ordering (Korea1) /Supplement 1 >> /FontDescriptor 7 0 R >>",
       "<< /Type /FontDescriptor /FontName /HYSMyeongJo-Medium /Flags 6 /FontBBox [0 -148 1001 "
       "880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 60 >>"});
  int ret = 0, result = 0;
  std::string message;
  rendertest::RenderOptions options;
  options.message = &message;
  const Image image = rendertest::RenderWithLibrary(pdf, 1, 72, &ret, &result, options);
  ASSERT_EQ(image.width, 100);
  double ink = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      ink += Ink(image, x, y);
  if (ink > 0) {
    // A machine with a Korean face draws the two syllables.
    EXPECT_EQ(result, 0x52434F4B) << "RCOK: " << message;
    return;
  }
  EXPECT_NE(result, 0x52434F4B) << "RCOK";
  EXPECT_NE(message.find("no installed font covers Adobe-Korea1"), std::string::npos) << message;
}

}  // namespace
