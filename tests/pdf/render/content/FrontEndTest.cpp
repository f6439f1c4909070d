// The road from a PDF file to image pages: the format registry's PDF front end (page ranges,
// thumbnails, file information, passwords), pdftool render, and two documents drawn at once.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/ImageData.h"
#include "imaging/formats/ImageFunctions.h"
#include "imaging/formats/pdf/Pdf.h"
#include "pdf/core/api/PdfLibrary.h"
#include "pdf/render/BindRenderServices.h"
#include "tests/pdf/render/content/RenderSupport.h"
#include "tests/support/BoundedRuns.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace {

using rendertest::BuildPdf;
using rendertest::Stream;

// Three pages of different sizes, each with a filled square.
std::string ThreePages() {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"};
  const int sizes[3][2] = {{100, 50}, {144, 72}, {72, 144}};
  for (int i = 0; i < 3; ++i)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(sizes[i][0]) +
                      " " + std::to_string(sizes[i][1]) + "] /Contents " + std::to_string(6 + i) +
                      " 0 R >>");
  for (int i = 0; i < 3; ++i)
    objects.push_back(Stream("", "0 0 1 rg 10 10 30 30 re f"));
  return BuildPdf(objects);
}

class PdfFrontEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    glib::BindImageFormats();
    pdf::BindRenderServices();
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_.File(name);
    tsl::testing::WriteFile(path, bytes);
    return path;
  }
  tsl::testing::TempDir dir_;
};

TEST_F(PdfFrontEnd, PageRangesThumbnailsAndInformation) {
  const std::string path = Write("three.pdf", ThreePages());
  {
    // pageCount -1 takes the pages that remain after firstPage and writes their count back.
    glib::ImageDataExchange data;
    glib::PDFLoad load;
    load.firstPage = 1;
    load.pageCount = -1;
    load.renderXDpi = load.renderYDpi = 72;
    ASSERT_EQ(glib::LoadPDFImageData(path.c_str(), &data, &load), glib::kRCOK);
    EXPECT_EQ(load.pageCount, 2);
    ASSERT_EQ(data.pages.Count(), 2u);
    EXPECT_EQ(data.pages.At(0)->bitmap.header.width, 144);
    EXPECT_EQ(data.pages.At(0)->bitmap.header.height, 72);
    EXPECT_EQ(data.pages.At(1)->bitmap.header.width, 72);
    EXPECT_EQ(data.pages.At(1)->bitmap.header.height, 144);
    EXPECT_EQ(data.pages.At(0)->bitmap.header.format, glib::EFormat::kRgb24);
    EXPECT_FLOAT_EQ(data.pages.At(0)->xDpi, 72.0f);
  }
  {
    // A range past the last page: the pages there are drawn, the missing one fails the call.
    glib::ImageDataExchange data;
    glib::PDFLoad load;
    load.firstPage = 2;
    load.pageCount = 2;
    EXPECT_EQ(glib::LoadPDFImageData(path.c_str(), &data, &load), glib::kIERR);
    EXPECT_EQ(data.pages.Count(), 1u);
  }
  {
    glib::ImageDataExchange data;
    ASSERT_EQ(glib::LoadPDFImageThumbnail(path.c_str(), &data, nullptr), glib::kRCOK);
    ASSERT_EQ(data.pages.Count(), 1u);
    EXPECT_EQ(data.pages.At(0)->bitmap.header.width, 134);  // 100 pt at 96 dpi, rounded up
    const uint8_t* px = data.pages.At(0)->bitmap.header.pixels;
    const int stride = (134 * 3 + 3) & ~3;
    const uint8_t* square =
        px + ptrdiff_t{66 - 30} * stride + ptrdiff_t{30} * 3;  // inside the blue square
    EXPECT_EQ(square[0], 255);
    EXPECT_EQ(square[1], 0);
    EXPECT_EQ(square[2], 0);
  }
  {
    glib::ImageDataExchange data;
    glib::ImageInfo* raw = nullptr;
    ASSERT_EQ(glib::GetPDFFileInfo(path.c_str(), &data, &raw), glib::kRCOK);
    std::unique_ptr<glib::ImageInfo> info(raw);
    EXPECT_STREQ(info->description, "Portable Document Format");
    EXPECT_EQ(info->formatId, 0x90504446u);
    EXPECT_EQ(info->pageCount, 3u);
    ASSERT_EQ(info->pages.Count(), 3u);
    EXPECT_EQ(info->pages.At(2)->index, 2u);
    EXPECT_EQ(info->fileSize, ThreePages().size());
  }
}

// The opening callback is told the page count before any page is drawn and may narrow the
// range, or end the load; a document that does not open is told with the library's words.
TEST_F(PdfFrontEnd, OpeningCallbackSeesThePageCountFirst) {
  struct SSeen {
    glib::PDFLoad* load = nullptr;
    int32_t narrow_to = 0;  // the range's new page count; 0 ends the load
    std::vector<std::string> calls;
  };
  const auto opened = [](void* user, bool ok, int32_t pages, uint32_t error, const char* why) {
    auto* seen = static_cast<SSeen*>(user);
    seen->calls.push_back("open " + std::to_string(ok) + " " + std::to_string(pages) + " " +
                          std::to_string(error != 0) + " " + why);
    if (seen->narrow_to == 0)
      return glib::ERetcode(glib::kUSRA);
    seen->load->pageCount = seen->narrow_to;
    return glib::ERetcode(glib::kRCOK);
  };
  const auto page_done = [](void* user, uint32_t page, glib::ERetcode, const char*) {
    static_cast<SSeen*>(user)->calls.push_back("page " + std::to_string(page));
    return glib::ERetcode(glib::kRCOK);
  };
  const std::string three = Write("three.pdf", ThreePages());
  const std::string broken = Write("broken.pdf", "%PDF-1.4\nnothing else\n");
  const struct {
    const std::string* path;
    int32_t narrow_to;
    glib::ERetcode rc;
    std::vector<std::string> calls;
  } cases[] = {
      {&three, 1, glib::kRCOK, {"open 1 3 0 ", "page 2"}},
      {&three, 2, glib::kRCOK, {"open 1 3 0 ", "page 2", "page 3"}},
      {&three, 0, glib::kUSRA, {"open 1 3 0 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.narrow_to);
    glib::ImageDataExchange data;
    glib::PDFLoad load;
    SSeen seen{&load, c.narrow_to, {}};
    load.firstPage = 1;
    load.pageCount = 0;
    load.opened = opened;
    load.pageDone = page_done;
    load.pageDoneUser = &seen;
    EXPECT_EQ(glib::LoadPDFImageData(c.path->c_str(), &data, &load), c.rc);
    EXPECT_EQ(seen.calls, c.calls);
    glib::OwnLoadedPages(&data);
  }
  glib::ImageDataExchange data;
  glib::PDFLoad load;
  SSeen seen{&load, 1, {}};
  load.opened = opened;
  load.pageDoneUser = &seen;
  EXPECT_EQ(glib::LoadPDFImageData(broken.c_str(), &data, &load), glib::kIERR);
  ASSERT_EQ(seen.calls.size(), 1u);
  EXPECT_EQ(seen.calls[0].rfind("open 0 0 1 ", 0), 0u) << seen.calls[0];
  EXPECT_NE(seen.calls[0].find("startxref"), std::string::npos) << seen.calls[0];
}

TEST_F(PdfFrontEnd, PasswordsAndTheCommandLine) {
  ASSERT_TRUE(tsl::testing::HasOracle("qpdf"));
  const std::string plain = Write("plain.pdf", ThreePages());
  const std::string locked = dir_.File("locked.pdf");
  const auto q = tsl::testing::RunProgram({"qpdf", "--allow-weak-crypto", "--encrypt", "user",
                                           "owner", "128", "--use-aes=n", "--", plain, locked});
  ASSERT_EQ(q.exit_code, 0) << q.err;
  auto load_with = [&](const std::u16string& password) {
    glib::ImageDataExchange data;
    glib::PDFLoad load;
    load.pageCount = 1;
    for (size_t i = 0; i < password.size(); ++i)
      load.password[i] = password[i];
    load.passwordLength = static_cast<uint32_t>(password.size() * 2);
    return glib::LoadPDFImageData(locked.c_str(), &data, &load);
  };
  EXPECT_EQ(load_with(u"wrong"), glib::kIPSW);
  EXPECT_EQ(load_with(u"user"), glib::kRCOK);
  // A password character without a Windows-1252 form.
  EXPECT_EQ(load_with(u"\u4e00"), glib::kIPSW);

  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  const std::string out = dir_.File("page-%d.bmp");
  const auto r = tsl::testing::RunProgram(
      {pdftool, "render", plain, out, "--first", "2", "--count", "2", "--dpi", "36", "--times"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("page 2 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("page 3 "), std::string::npos) << r.out;
  EXPECT_FALSE(tsl::testing::ReadFile(dir_.File("page-2.bmp")).empty());
  EXPECT_FALSE(tsl::testing::ReadFile(dir_.File("page-3.bmp")).empty());
  const auto wrong = tsl::testing::RunProgram(
      {pdftool, "render", locked, dir_.File("x.bmp"), "--password", "nope"});
  EXPECT_NE(wrong.exit_code, 0);
  EXPECT_NE(wrong.err.find("IPSW"), std::string::npos) << wrong.err;
  // A password outside ASCII (UTF-8 on the command line) opens the document it locks.
  const std::string accented = dir_.File("accented.pdf");
  ASSERT_EQ(tsl::testing::RunProgram({"qpdf", "--allow-weak-crypto", "--encrypt", "\u00e9", "owner",
                                      "128", "--use-aes=n", "--", plain, accented})
                .exit_code,
            0);
  const auto right = tsl::testing::RunProgram(
      {pdftool, "render", accented, dir_.File("e.bmp"), "--password", "\u00e9", "--dpi", "36"});
  EXPECT_EQ(right.exit_code, 0) << right.err;
  // The commands that read the document directly take it the same way.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{pdftool, "info", accented, "--password", "\u00e9"},
        std::vector<std::string>{pdftool, "render", accented, dir_.File("f.bmp"), "--password",
                                 "\u00e9", "--dpi", "36", "--fonts"}}) {
    const auto read = tsl::testing::RunProgram(argv);
    EXPECT_EQ(read.exit_code, 0) << argv[1] << ": " << read.err;
  }
}

// A progress callback that answers false stops the drawing; the load answers "USRA".
TEST_F(PdfFrontEnd, CancelledProgressStopsTheLoad) {
  std::string content;
  for (int i = 0; i < 200; ++i)
    content += "0 0 1 rg 10 10 30 30 re f\n";
  const std::string path = Write("long.pdf", rendertest::OnePage(content));
  struct Counter {
    int calls = 0;
  } counter;
  glib::ImageDataExchange data;
  data.progress = [](glib::ProgressInfo* info) {
    auto* c = static_cast<Counter*>(info->user_data);
    return ++c->calls < 5;
  };
  data.progressUser = &counter;
  EXPECT_EQ(glib::LoadPDFImageData(path.c_str(), &data, nullptr), glib::kUSRA);
  EXPECT_GE(counter.calls, 5);
}

// Two threads draw two documents at once and get the bytes of drawing them one by one.
TEST_F(PdfFrontEnd, TwoThreadsDrawLikeOne) {
  const std::string a = rendertest::OnePage(
      "1 0 0 rg 10 10 80 80 re f 0 0 1 RG 5 w 0 0 m 200 200 l S BT /F 20 Tf 20 150 Td (Ab) Tj ET",
      "<< /Font << /F 5 0 R >> >>", "/MediaBox [0 0 200 200]",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  const std::string b = rendertest::OnePage("0 1 0 rg 50 50 m 150 50 l 100 150 l h f");
  auto draw = [](const std::string& pdf, std::vector<uint8_t>* out) {
    pdf::PDFInit();
    int ret = 0, result = 0;
    for (int i = 0; i < 4; ++i)
      *out = rendertest::RenderWithLibrary(pdf, 1, 50, &ret, &result).rgb;
    pdf::PDFTerminate();
  };
  std::vector<uint8_t> alone_a, alone_b, both_a, both_b;
  draw(a, &alone_a);
  draw(b, &alone_b);
  std::thread ta(draw, a, &both_a);
  std::thread tb(draw, b, &both_b);
  ta.join();
  tb.join();
  ASSERT_FALSE(alone_a.empty());
  EXPECT_EQ(both_a, alone_a);
  EXPECT_EQ(both_b, alone_b);
}

}  // namespace

namespace {

// pdftool render: a page whose operators fail is kept with a warning; a count past the last
// page draws the pages there are and says how many; a page past its budget fails clearly.
TEST_F(PdfFrontEnd, RenderWarnsOfSkippedOperatorsAndShortRanges) {
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  const std::string broken = Write(
      "broken.pdf",
      rendertest::OnePage("/Nope Do 1 0 0 rg 0 0 100 100 re f", "<<>>", "/MediaBox [0 0 100 100]"));
  const std::string out = dir_.File("broken.bmp");
  const auto r =
      tsl::testing::RunProgram({pdftool, "render", broken, out, "--count", "3", "--dpi", "72"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Unknown XObject"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("has 1 page(s)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("IERR"), std::string::npos) << r.err;
  // The red square after the failing Do is in the file: its first pixel is red.
  const std::string bmp = tsl::testing::ReadFile(out);
  ASSERT_GT(bmp.size(), 14u);
  const size_t pixels = uint8_t(bmp[10]) | uint8_t(bmp[11]) << 8 | uint8_t(bmp[12]) << 16;
  ASSERT_GT(bmp.size(), pixels + 3);
  EXPECT_EQ(uint8_t(bmp[pixels]), 0);        // blue
  EXPECT_EQ(uint8_t(bmp[pixels + 2]), 255);  // red

  const auto past = tsl::testing::RunProgram({pdftool, "render", broken, out, "--first", "2"});
  EXPECT_NE(past.exit_code, 0);
  EXPECT_NE(past.err.find("has 1 page(s)"), std::string::npos) << past.err;

  const auto budget = tsl::testing::RunProgram({pdftool, "render", broken, out, "--budget", "2"});
  EXPECT_NE(budget.exit_code, 0);
  EXPECT_NE(budget.err.find("budget"), std::string::npos) << budget.err;
}

// pdftool render frees each page's bitmap once the page is written, so ten A4 pages at 150 dpi
// peak where one does; each kept bitmap (6.3 MB of 24-bit pixels) would add to the peak.
TEST_F(PdfFrontEnd, RenderHoldsOnePageAtATime) {
  const int kPages = 10;
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < kPages; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                      std::to_string(3 + kPages + i) + " 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  for (int i = 0; i < kPages; ++i)
    objects.push_back(Stream("", "0 0 1 rg 0 0 300 300 re f"));
  const std::string pages = Write("ten.pdf", BuildPdf(objects));
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  std::vector<tsl::testing::BoundedRun> runs;
  for (const char* count : {"1", "10"})
    runs.push_back({{pdftool, "render", pages, dir_.File(std::string(count) + "-%d.bmp"), "--count",
                     count, "--dpi", "150"},
                    std::string(count) + " page(s)",
                    ""});
  tsl::testing::BoundedLimits limits;
  limits.workers = 1;
  limits.cpu_seconds = tsl::testing::Sanitized() ? 60 : 15;
  limits.wall_seconds = 10 * limits.cpu_seconds;
  long peak_kb[2] = {};
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir_.path(),
      [&](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
            << run.input << ": " << result.log;
        peak_kb[run.input[0] == '1' && run.input[1] == ' ' ? 0 : 1] = result.max_resident_kb;
      });
  ASSERT_EQ(finished, runs.size());
  ASSERT_GT(peak_kb[0], 0);
  EXPECT_LT(peak_kb[1] - peak_kb[0], 12 * 1024)
      << "kB: one page " << peak_kb[0] << ", ten pages " << peak_kb[1];
  // The last page was written: ten rows up and ten pixels in from its bottom-left corner (the
  // file's rows run bottom-up) lies in the blue square.
  const std::string bmp = tsl::testing::ReadFile(dir_.File("10-10.bmp"));
  ASSERT_GT(bmp.size(), 26u);
  const size_t pixels = uint8_t(bmp[10]) | uint8_t(bmp[11]) << 8 | uint8_t(bmp[12]) << 16;
  const size_t width = uint8_t(bmp[18]) | uint8_t(bmp[19]) << 8;
  const size_t at = pixels + 10 * ((width * 3 + 3) & ~size_t{3}) + size_t{30};
  ASSERT_GT(bmp.size(), at + 3);
  EXPECT_EQ(uint8_t(bmp[at]), 255);    // blue
  EXPECT_EQ(uint8_t(bmp[at + 2]), 0);  // red
}

// pdftool render draws a range in one opening of the document and still says each page's
// failure and warning under its own number: a page past its budget between two good pages
// fails alone (no file), the page after it is drawn with its warning, and the run ends 1. A
// page that cannot be saved ends the run there, naming the file.
TEST_F(PdfFrontEnd, RenderSaysEachPagesFailureAndWarningUnderItsNumber) {
  std::string heavy;
  for (int i = 0; i < 100; ++i)
    heavy += "0 0 1 1 re f ";
  const char* contents[] = {"1 0 0 rg 0 0 10 10 re f", heavy.c_str(),
                            "/Nope Do 0 0 1 rg 0 0 10 10 re f"};
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"};
  for (int i = 0; i < 3; ++i)
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 50] /Contents " +
                      std::to_string(6 + i) + " 0 R >>");
  for (const char* content : contents)
    objects.push_back(Stream("", content));
  const std::string pages = Write("three.pdf", BuildPdf(objects));
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  const auto r = tsl::testing::RunProgram(
      {pdftool, "render", pages, dir_.File("p-%d.bmp"), "--dpi", "72", "--budget", "100"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir_.File("p-1.bmp")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("p-2.bmp")));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("p-3.bmp")));
  EXPECT_NE(r.err.find("page 2: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("budget"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("warning: " + pages + " page 3 drawn with 1 error(s)"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("page 1"), std::string::npos) << r.err;

  const std::string missing = dir_.File("no-such-folder/q-%d.bmp");
  const auto unsaved = tsl::testing::RunProgram({pdftool, "render", pages, missing, "--dpi", "72"});
  EXPECT_NE(unsaved.exit_code, 0);
  EXPECT_NE(unsaved.err.find("no-such-folder/q-1.bmp"), std::string::npos) << unsaved.err;
  EXPECT_EQ(unsaved.err.find("q-2.bmp"), std::string::npos) << unsaved.err;
}

}  // namespace

namespace {

// A file of under two kilobytes whose one page fills itself some five million times (seven
// nested forms, each painting the next nine times): the default budget charges each fill by
// the pixels it covers and ends the page within seconds of processor time at any resolution,
// through pdftool and through imgtool's PDF path alike, saying why.
TEST_F(PdfFrontEnd, NestedFullPageFillsEndWithinSecondsAtAnyResolution) {
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  const std::string fills = tsl::testing::TestDataPath("pdf/budget/nested-fills.pdf");
  std::vector<tsl::testing::BoundedRun> runs;
  auto run = [&](const std::string& tool, const char* verb, const std::string& dpi) {
    const std::string out = dir_.File(verb + dpi + ".png");
    runs.push_back(
        {{tool, verb, fills, out, "--dpi", dpi}, fills + " " + verb + " at " + dpi, out});
  };
  run(pdftool, "render", "72");
  run(pdftool, "render", "300");
  run(imgtool, "convert", "300");
  // A few seconds each, several times that under the sanitizers; without the bound a run
  // takes an hour or more.
  tsl::testing::BoundedLimits limits;
  limits.workers = 2;
  limits.cpu_seconds = tsl::testing::Sanitized() ? 60 : 15;
  limits.wall_seconds = 10 * limits.cpu_seconds;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir_.path(),
      [](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1) << run.input;
        EXPECT_NE(result.log.find("page 1: work limit reached after painting"), std::string::npos)
            << run.input << ": " << result.log;
      });
  EXPECT_EQ(finished, runs.size());
}

// A file of under 500 bytes whose page strokes one long diagonal, mostly off the page, with a
// dash pattern of a tenth of a unit: its box covers the page alone, but its dashes number tens
// of millions. The stroke is charged by its dashes, so the page ends at once at any resolution,
// saying why, where drawing them took many seconds and gigabytes.
TEST_F(PdfFrontEnd, TinyDashesOnALongPathEndWithinSecondsAtAnyResolution) {
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  const std::string dashed = tsl::testing::TestDataPath("pdf/budget/dashed-diagonal.pdf");
  std::vector<tsl::testing::BoundedRun> runs;
  for (const char* dpi : {"72", "300"}) {
    const std::string out = dir_.File(std::string("dashed") + dpi + ".png");
    runs.push_back({{pdftool, "render", dashed, out, "--dpi", dpi}, dashed + " at " + dpi, out});
  }
  // Under a second each; drawing the dashes took over ten seconds under the sanitizers.
  tsl::testing::BoundedLimits limits;
  limits.workers = 2;
  limits.cpu_seconds = tsl::testing::Sanitized() ? 8 : 3;
  limits.wall_seconds = 10 * limits.cpu_seconds;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir_.path(),
      [](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 1) << run.input;
        // The message names what was charged: the dashes, not pixels painted.
        EXPECT_NE(result.log.find("page 1: work limit reached on a stroke of "), std::string::npos)
            << run.input << ": " << result.log;
      });
  EXPECT_EQ(finished, runs.size());
}

// Pages whose content is millions of operators, and images whose JBIG2 data declare far more
// than they hold, end within seconds of processor time and a gigabyte (the sanitizer build's
// bound is the mutated corpus's): a million q (the stack is full after 1,024) or Q (it is
// empty) are refused each without an exception, and the page is kept with a warning that
// counts them (seconds of exceptions before); a million one-point fills end at the budget,
// each path painted charged for its set-up (drawn all, tens of seconds before); a generic
// region 64 Mi pixels wide over a page of 80 and a pattern dictionary of 8 Mi patterns stop
// decoding where their data end (tens of seconds, and gigabytes, before).
TEST_F(PdfFrontEnd, HostileContentEndsWithinSecondsAndSaysWhy) {
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  std::string saves, restores, fills;
  for (int i = 0; i < 1000000; ++i) {
    saves += "q ";
    restores += "Q ";
    fills += "0 0 1 1 re f\n";
  }
  const struct {
    const char* name;
    std::string path;
    int exit_code;
    const char* words;
  } cases[] = {
      {"a million q", Write("saves.pdf", rendertest::OnePage(saves)), 0,
       "page 1 drawn with 998976 error(s), the failing operators skipped: operator 'q': "},
      {"a million Q", Write("restores.pdf", rendertest::OnePage(restores)), 0,
       "page 1 drawn with 1000000 error(s), the failing operators skipped: operator 'Q': "},
      {"a million fills", Write("fills.pdf", rendertest::OnePage(fills)), 1,
       "page 1: work limit reached after "},
      {"wide generic region",
       tsl::testing::TestDataPath("imaging/hostile/pdf-jbig2-generic-width-64m.pdf"), 0, ""},
      {"8 Mi patterns",
       tsl::testing::TestDataPath("imaging/hostile/pdf-jbig2-patterns-graymax-8m.pdf"), 0, ""},
  };
  std::vector<tsl::testing::BoundedRun> runs;
  std::map<std::string, size_t> by_input;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string out = dir_.File("hostile" + std::to_string(i) + ".png");
    runs.push_back({{pdftool, "render", cases[i].path, out, "--dpi", "72"}, cases[i].name, out});
    by_input[cases[i].name] = i;
  }
  tsl::testing::BoundedLimits limits;
  limits.workers = 2;
  // Under the sanitizers each of the fills painted before the budget ends costs tens of
  // microseconds, so that build's bound is wider than the mutated corpus's.
  limits.cpu_seconds = tsl::testing::Sanitized() ? 32 : 2;
  limits.wall_seconds = 20 * limits.cpu_seconds;
  size_t judged = 0;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir_.path(),
      [&](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        const auto& c = cases[by_input.at(run.input)];
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == c.exit_code)
            << run.input << ": " << result.log;
        EXPECT_NE(result.log.find(c.words), std::string::npos) << run.input << ": " << result.log;
        ++judged;
      });
  EXPECT_EQ(finished, runs.size());
  EXPECT_EQ(judged, runs.size());
}

// Small files whose content asks for tens of seconds and most of a gigabyte, found by mutation:
// each ends within two seconds of processor time and a gigabyte, keeping its page with a
// warning or failing it with the reason. Ten million numbers without an operator keep only the
// last few (13 s and 870 MB before); a million "<<" and fifty million "[" are charged for each
// recovery, the nesting of content bounded (8-16 s before); ten million q refused, a million
// clips, a stroke of 200,000 sub-paths and ten million TJ are charged by their work (2-19 s
// before); contents that decode to more than the budget can read (160 and 600 MB of lineto
// and moveto) fail before they are decoded in full (19 s and 900 MB before); images declared
// far beyond what may be decoded are refused before their data are decoded, and only their Do
// fails (4 s, 264 MB and the whole page before); a page tree deeper than the reader follows is
// read to that depth and no further (2.7 s and 201 MB before).
TEST_F(PdfFrontEnd, HostileFindingsEndWithinTwoSecondsAndSayWhy) {
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  const struct {
    const char* file;
    int exit_code;
    const char* words;
  } cases[] = {
      {"pdf-ten-million-numbers.pdf", 0,
       "page 1 drawn from damaged data: content: 9999968 operands without an operator dropped"},
      {"pdf-million-syntax-errors.pdf", 1, "page 1: work limit reached after "},
      {"pdf-fifty-million-open-arrays.pdf", 1, "page 1: work limit reached after "},
      {"pdf-ten-million-nested-q.pdf", 1, "page 1: work limit reached after "},
      {"pdf-million-clips.pdf", 1, "page 1: work limit reached after "},
      {"pdf-stroke-200000-subpaths.pdf", 1, "page 1: work limit reached after "},
      {"pdf-ten-million-TJ.pdf.gz", 1, "page 1: work limit reached after "},
      {"pdf-ten-million-lineto-stroke.pdf.gz", 1,
       "page 1: Required decompression buffer is too long"},
      {"pdf-hundred-million-moveto.pdf.gz", 1, "page 1: Required decompression buffer is too long"},
      {"pdf-image-65535-square.pdf", 0,
       "page 1 drawn with 1 error(s), the failing operators skipped: operator 'Do': Required "
       "decompression buffer is too long(image samples declared beyond the decode limit)"},
      {"pdf-page-tree-100000-deep.pdf", 1,
       "Invalid object(the page tree is deeper than 4096 levels and holds no page above that "
       "depth)"},
      {"pdf-image-runlength-bomb.pdf.gz", 0,
       "page 1 drawn with 1 error(s), the failing operators skipped: operator 'Do': Required "
       "decompression buffer is too long(image samples declared beyond the decode limit)"},
  };
  // Findings made here rather than kept: a chain of 100,000 inner nodes over one page.
  std::vector<std::string> chain = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int level = 0; level < 100000; ++level)
    chain.push_back("<< /Type /Pages /Kids [" + std::to_string(3 + level) + " 0 R] /Count 1 >>");
  chain.emplace_back("<< /Type /Page /MediaBox [0 0 10 10] >>");
  const std::map<std::string, std::string> generated = {
      {"pdf-page-tree-100000-deep.pdf", rendertest::BuildPdf(chain)}};
  std::vector<tsl::testing::BoundedRun> runs;
  std::map<std::string, size_t> by_input;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto made = generated.find(cases[i].file);
    std::string path =
        made != generated.end()
            ? Write(cases[i].file, made->second)
            : tsl::testing::TestDataPath(std::string("pdf/hostile/") + cases[i].file);
    if (path.ends_with(".gz")) {
      const std::string plain = dir_.File(std::string(cases[i].file, strlen(cases[i].file) - 3));
      ASSERT_EQ(
          tsl::testing::RunProgram({"sh", "-c", "gzip -dc \"$0\" > \"$1\"", path, plain}).exit_code,
          0)
          << path;
      path = plain;
    }
    const std::string out = dir_.File("finding" + std::to_string(i) + ".png");
    runs.push_back({{pdftool, "render", path, out, "--dpi", "72"}, cases[i].file, out});
    by_input[cases[i].file] = i;
  }
  tsl::testing::BoundedLimits limits;
  limits.workers = 2;
  // A page that spends its whole budget takes tens of seconds under the sanitizers.
  limits.cpu_seconds = tsl::testing::Sanitized() ? 90 : 2;
  limits.wall_seconds = 20 * limits.cpu_seconds;
  size_t judged = 0;
  const size_t finished = tsl::testing::RunBounded(
      runs, limits, dir_.path(),
      [&](const tsl::testing::BoundedRun& run, const tsl::testing::BoundedResult& result) {
        const auto& c = cases[by_input.at(run.input)];
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == c.exit_code)
            << run.input << ": " << result.log;
        EXPECT_NE(result.log.find(c.words), std::string::npos) << run.input << ": " << result.log;
        ++judged;
      });
  EXPECT_EQ(finished, runs.size());
  EXPECT_EQ(judged, runs.size());
}

// A page that clips each of its 2,000 runs to the whole page, as some word processors write
// them: a clip to a rectangle along the device's axes costs its sides, not its area, so the
// page draws at 300 dpi within the default budget (charged by area, its clips would cover
// 17 billion pixels).
TEST_F(PdfFrontEnd, PageSizedRectangleClipsDrawWithinTheBudget) {
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  std::string content;
  for (int i = 0; i < 2000; ++i)
    content += "q 0 0 612 792 re W n 1 0 0 rg 0 782 10 10 re f Q\n";
  const std::string clipped =
      Write("clipped.pdf", rendertest::OnePage(content, "<<>>", "/MediaBox [0 0 612 792]"));
  const std::string out = dir_.File("clipped.bmp");
  const auto r = tsl::testing::RunProgram({pdftool, "render", clipped, out, "--dpi", "300"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("work limit"), std::string::npos) << r.err;
  // The red square in the top left corner is drawn.
  const std::string bmp = tsl::testing::ReadFile(out);
  ASSERT_GT(bmp.size(), 30u);
  const size_t pixels = uint8_t(bmp[10]) | uint8_t(bmp[11]) << 8 | uint8_t(bmp[12]) << 16;
  const int height = int32_t(uint8_t(bmp[22]) | uint8_t(bmp[23]) << 8 | uint8_t(bmp[24]) << 16 |
                             uint32_t(uint8_t(bmp[25])) << 24);
  const int width = int(uint8_t(bmp[18]) | uint8_t(bmp[19]) << 8 | uint8_t(bmp[20]) << 16);
  const size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
  // Bottom-up rows: the top row is the last; its first pixel is red.
  const size_t top = pixels + (height > 0 ? size_t(height - 1) * stride : 0);
  ASSERT_GT(bmp.size(), top + 3);
  EXPECT_EQ(uint8_t(bmp[top]), 0);
  EXPECT_EQ(uint8_t(bmp[top + 2]), 255);
}

// What pdftool and imgtool say of a page they cannot draw, and pdftool of one it draws only in
// part: the page, and the operator or the structure at fault, never the result code alone.
TEST_F(PdfFrontEnd, RefusalsNameThePageAndWhatIsWrong) {
  const std::string pdftool = tsl::testing::BuiltFile("pdftool");
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  const std::string box = "/MediaBox [0 0 100 100]";
  // Seventeen forms, each painting the next.
  std::vector<std::string> forms;
  forms.reserve(18);
  for (int i = 0; i < 17; ++i)
    forms.push_back(rendertest::Stream(
        "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Fm1 " +
            std::to_string(6 + i) + " 0 R >> >>",
        "/Fm1 Do"));
  forms.push_back(
      rendertest::Stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 50 50 re f"));
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  // A page, then a chain of inner nodes one level deeper than the reader follows.
  std::vector<std::string> deep = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] >>",
      "<< /Type /Page " + box + " /Contents 4 0 R >>", rendertest::Stream("", "0 0 50 50 re f")};
  for (int level = 0; level < 4096; ++level)
    deep.push_back("<< /Type /Pages /Kids [" + std::to_string(6 + level) + " 0 R] >>");
  deep.push_back("<< /Type /Page " + box + " >>");
  const struct {
    const char* name;
    std::string pdf;
    bool drawn;  // kept with a warning, else refused
    const char* words;
  } cases[] = {
      {"forms too deep",
       rendertest::OnePage("/Fm1 Do", "<< /XObject << /Fm1 5 0 R >> >>", box, forms), true,
       "page 1 drawn with 1 error(s), the failing operators skipped: operator 'Do': form "
       "XObject /Fm1 nests too deep"},
      {"unknown XObject", rendertest::OnePage("/Fm9 Do", "<<>>", box), true,
       "operator 'Do': Unknown XObject type(/Fm9)"},
      {"bad operand",
       rendertest::OnePage("BT /F1 12 Tf [(x)] Tj ET", "<< /Font << /F1 5 0 R >> >>", box, {font}),
       true, "operator 'Tj': Invalid object type"},
      {"unreadable instruction", rendertest::OnePage("0 0 <4z> 50 re f", "<<>>", box), true,
       "instruction at byte 0: Hexadecimal digit expected"},
      {"last update cut short",
       rendertest::OnePage("0 0 50 50 re f", "<<>>", box) +
           "5 0 obj\n<< /Length 12 >>\nstream\n0 0 10 10 re f\nendstream\nendobj\nxref\n0",
       true,
       "page 1 drawn from damaged data: the file's last update is damaged (cut short before its "
       "startxref): the page is drawn from the revision before it"},
      {"page tree too deep", rendertest::BuildPdf(deep), true,
       "page 1 drawn from damaged data: the page tree is deeper than 4096 levels: 1 branch(es) "
       "below that depth left out"},
      {"contents not a stream",
       rendertest::BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R " + box + " /Contents 4 0 R >>", "7"}),
       false, "page 1: Invalid object type(stream expected)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = Write("damaged.pdf", c.pdf);
    for (const std::string& tool : {pdftool, imgtool}) {
      const std::string out = dir_.File("damaged.png");
      std::remove(out.c_str());
      const auto r = tool == pdftool
                         ? tsl::testing::RunProgram({tool, "render", in, out, "--dpi", "72"})
                         : tsl::testing::RunProgram({tool, "convert", in, out, "--dpi", "72"});
      // A page drawn in part is kept with a warning, a page not drawn refused: both say why.
      EXPECT_NE(r.err.find(c.words), std::string::npos) << tool << ": " << r.err;
      EXPECT_EQ(r.exit_code, c.drawn ? 0 : 1) << tool << ": " << r.err;
      EXPECT_EQ(std::filesystem::exists(out), c.drawn) << tool;
    }
  }
}

}  // namespace
