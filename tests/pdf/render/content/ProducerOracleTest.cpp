// Pages of producers' habits (tests/data/pdf/producers, made by
// scripts/make-pdf-producer-fixtures with Debian's tools) drawn by the library against pdftoppm
// and mutool: CMYK images whose Decode inverts them, a ToUnicode map with comments and a
// damaged entry, many small fills under a clip, and files whose startxref is a few bytes off.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "pdf/core/content/WorkBudget.h"
#include "tests/pdf/render/content/LibraryTest.h"
#include "tests/pdf/render/content/RenderSupport.h"
#include "tests/support/Testing.h"

namespace {

using rendertest::Image;

constexpr int kRCOK = 0x52434F4B;
constexpr int kPERR = 0x50455252;

class ProducerOracle : public rendertest::LibraryTest {
 protected:
  // A copy of the fixture in the test's folder: the references write their pages beside it.
  std::string Fixture(const std::string& name) const {
    std::string copy = dir_.File(name);
    tsl::testing::WriteFile(
        copy, tsl::testing::ReadFile(tsl::testing::TestDataPath("pdf/producers/" + name)));
    return copy;
  }

  tsl::testing::TempDir dir_;
};

// Decode applies to every colour space and depth: an img2pdf page of an Adobe CMYK JPEG
// (Decode [1 0 1 0 1 0 1 0]) and inverted Flate CMYK, RGB and 4-bit CMYK samples with
// inverting Decode arrays are drawn as the references draw them (they were black or negative).
// Indexed images of every depth whose Decode inverts their indices take the palette's entries
// from the far end, and the default Decode written out leaves the palette's colours as they
// stand (the inversion was ignored, and [0 255] saturated each entry's red).
// The ToUnicode map with comments inside its sections and a damaged entry draws its line (the
// page failed with "Hexadecimal digit expected").
TEST_F(ProducerOracle, PagesAgreeWithReferences) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  for (const char* file :
       {"cmyk-jpeg.pdf", "cmyk-flate.pdf", "indexed-decode.pdf", "cmap-comments.pdf"}) {
    SCOPED_TRACE(file);
    const std::string path = Fixture(file);
    int ret = 0, result = 0;
    std::string message;
    rendertest::RenderOptions options;
    options.message = &message;
    const Image ours = rendertest::RenderWithLibrary(tsl::testing::ReadFile(path), 1, 72.0f, &ret,
                                                     &result, options);
    EXPECT_EQ(result, kRCOK) << message;
    ASSERT_GT(ours.width, 0);
    const Image poppler = rendertest::RenderWithPoppler(path, 1, 72);
    const Image mutool = rendertest::RenderWithMutool(path, 1, 72);
    rendertest::DumpPair(file, ours, poppler);
    if (std::string(file) != "cmyk-jpeg.pdf") {
      EXPECT_EQ(rendertest::Judge(ours, poppler, mutool, 30.0), "");
      continue;
    }
    // The references turn the JPEG's CMYK into RGB each its own way (17 dB apart): ours is
    // judged against mutool's, and kept near pdftoppm's (a black or negative page is below
    // 8 dB against both).
    EXPECT_EQ(rendertest::Judge(ours, mutool, mutool, 30.0), "");
    EXPECT_GT(rendertest::Compare(ours, poppler).coarse_psnr, 14.0);
  }
}

// A startxref 2 bytes too far or 7 too near: the section nearest to it is read and the page
// drawn, with a warning (the file was refused with "Compressed XRef expected"). One past the
// file's end: the table is rebuilt from the file's objects and object streams. pdftoppm does
// not read the cross-reference stream files; mutool reads them all.
TEST_F(ProducerOracle, StartxrefOffFindsItsSectionOrRebuildsTheTable) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  for (const char* file :
       {"startxref-plus2.pdf", "startxref-minus7.pdf", "startxref-stream-minus7.pdf",
        "startxref-lost.pdf", "startxref-stream-lost.pdf"}) {
    SCOPED_TRACE(file);
    const std::string path = Fixture(file);
    int ret = 0, result = 0;
    std::string message;
    rendertest::RenderOptions options;
    options.message = &message;
    const Image ours = rendertest::RenderWithLibrary(tsl::testing::ReadFile(path), 1, 72.0f, &ret,
                                                     &result, options);
    ASSERT_GT(ours.width, 0) << message;
    EXPECT_EQ(result, kPERR);
    EXPECT_NE(message.find("no cross-reference section begins"), std::string::npos) << message;
    const Image mutool = rendertest::RenderWithMutool(path, 1, 72);
    const Image poppler = std::string(file).find("stream") == std::string::npos
                              ? rendertest::RenderWithPoppler(path, 1, 72)
                              : mutool;
    EXPECT_EQ(rendertest::Judge(ours, poppler, mutool, 30.0), "");
  }
}

// Processor seconds this process has used.
double ProcessorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// 20,000 one-point squares under a circle's clip (a clip of one rectangle per device row) and
// as many under a text clip: each fill takes the clip where it lies, so the two pages at
// 200 dpi cost seconds, not the minutes that cutting the whole clip to the page for every
// fill took (13.6 s for the first page at 100 dpi in the release build, growing with the
// square of the resolution). The clipped page is drawn as the references draw it.
TEST_F(ProducerOracle, SmallFillsUnderAClipCostTheirOwnArea) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  const std::string path = Fixture("clip-fills.pdf");
  const std::string pdf = tsl::testing::ReadFile(path);
  const double start = ProcessorSeconds();
  for (int page = 1; page <= 2; ++page) {
    int ret = 0, result = 0;
    const Image drawn = rendertest::RenderWithLibrary(pdf, page, 200.0f, &ret, &result);
    EXPECT_EQ(drawn.width, 1700) << "page " << page;
  }
  // The sanitizer build takes about 6 s on an idle machine.
  EXPECT_LT(ProcessorSeconds() - start, 20.0);
  int ret = 0, result = 0;
  const Image ours = rendertest::RenderWithLibrary(pdf, 1, 72.0f, &ret, &result);
  EXPECT_EQ(result, kRCOK);
  const Image poppler = rendertest::RenderWithPoppler(path, 1, 72);
  const Image mutool = rendertest::RenderWithMutool(path, 1, 72);
  rendertest::DumpPair("clip-fills", ours, poppler);
  EXPECT_EQ(rendertest::Judge(ours, poppler, mutool, 30.0), "");
}

// Rows of half-point squares of changing colour under a curved clip, Flate-compressed as
// producers store a diagram drawn point by point: each square a little off its grid place, as
// computed coordinates are, so that the content compresses as real ones do (about 6 bytes a
// square), not as a repeated line would.
std::string PackedSquares(int rows) {
  std::string content =
      "q 50 100 m 350 100 l 350 250 350 400 200 400 c 50 400 50 250 50 100 c "
      "h W n\n";
  char line[80];
  uint32_t seed = 11;
  for (int row = 0; row < rows; ++row) {
    std::snprintf(line, sizeof(line), "%.3f %.3f %.3f rg\n", row / 500.0, 0.5, 1 - row / 500.0);
    content += line;
    for (int column = 0; column < 600; ++column) {
      seed = seed * 1103515245u + 12345u;
      const double jitter = double((seed >> 16) % 100) / 1000.0;
      std::snprintf(line, sizeof(line), "%.3f %.3f 0.5 0.5 re f\n", 50 + column * 0.5 + jitter,
                    100 + row * 0.6 + jitter);
      content += line;
    }
  }
  content += "Q\n";
  std::string packed(compressBound(uLong(content.size())), '\0');
  uLongf packed_size = uLongf(packed.size());
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(content.data()), uLong(content.size()), 9) != Z_OK)
    return {};
  packed.resize(packed_size);
  return packed;
}

// A diagram drawn point by point, as PSTricks pages are: 300,000 squares in the page's content
// take more steps to read and paint than the default budget holds, which the content's own
// size in the file justifies: the page is drawn whole, as the references draw it (it ended with
// "work limit reached"). Each square is charged by its own pixels, not by a pen's margin. The
// same drawing placed as a form (an included figure) is justified by the form's size: 30,000
// squares under a budget of a million steps.
TEST_F(ProducerOracle, PageOfManySmallFillsFitsTheBudgetItsContentJustifies) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdftoppm"));
  ASSERT_TRUE(tsl::testing::HasOracle("mutool"));
  struct Restore {
    ~Restore() { pdf::SetPageWorkBudget(0); }
  } restore;
  const struct {
    const char* name;
    int rows;
    bool form;
    uint64_t budget;  // 0: the default
  } cases[] = {{"in the page", 500, false, 0}, {"in a form", 50, true, 1000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packed = PackedSquares(c.rows);
    ASSERT_FALSE(packed.empty());
    const std::string drawing = rendertest::Stream("/Filter /FlateDecode", packed);
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 500] ";
    const std::string pdf =
        c.form
            ? rendertest::BuildPdf(
                  {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   page + "/Resources << /XObject << /Fm 5 0 R >> >> /Contents 4 0 R >>",
                   rendertest::Stream("", "/Fm Do"),
                   rendertest::Stream("/Type /XObject /Subtype /Form /BBox [0 0 400 500] "
                                      "/Filter /FlateDecode",
                                      packed)})
            : rendertest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    page + "/Contents 4 0 R >>", drawing});
    const std::string path = dir_.File(std::string(c.form ? "form" : "page") + "-fills.pdf");
    tsl::testing::WriteFile(path, pdf);
    pdf::SetPageWorkBudget(c.budget);
    int ret = 0, result = 0;
    std::string message;
    rendertest::RenderOptions options;
    options.message = &message;
    const Image ours = rendertest::RenderWithLibrary(pdf, 1, 72.0f, &ret, &result, options);
    EXPECT_EQ(result, kRCOK) << message;
    const Image poppler = rendertest::RenderWithPoppler(path, 1, 72);
    const Image mutool = rendertest::RenderWithMutool(path, 1, 72);
    rendertest::DumpPair(std::string("many-fills-") + (c.form ? "form" : "page"), ours, poppler);
    EXPECT_EQ(rendertest::Judge(ours, poppler, mutool, 30.0), "");
  }
}

}  // namespace
