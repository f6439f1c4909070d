// Files of the writer judged by independent readers: qpdf, poppler's pdfinfo, pdfimages and
// pdftoppm, and Python (Pillow, pikepdf).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pdf/core/WriterSupport.h"
#include "tests/support/Testing.h"

namespace pdf::testing {
namespace {

using tsl::testing::OraclePython;
using tsl::testing::OracleTool;
using tsl::testing::ProgramResult;
using tsl::testing::ReadFile;
using tsl::testing::RunProgram;
using tsl::testing::TempDir;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// qpdf --check passes without warnings.
void ExpectClean(const std::string& path, const std::string& password = "") {
  std::vector<std::string> argv = {OracleTool("qpdf")};
  if (!password.empty())
    argv.push_back("--password=" + password);
  argv.insert(argv.end(), {"--check", path});
  ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << path << "\n" << r.out << r.err;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
}

std::string Info(const std::string& path, const std::string& password = "") {
  std::vector<std::string> argv = {OracleTool("pdfinfo")};
  if (!password.empty())
    argv.insert(argv.end(), {"-upw", password});
  argv.push_back(path);
  ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Page i of the file's images (pdfimages -png) as RGB bytes.
std::string ImageRgb(const TempDir& dir,
                     const std::string& path,
                     int page,
                     const std::string& password = "") {
  std::vector<std::string> argv = {OracleTool("pdfimages"), "-png", "-f",
                                   std::to_string(page),    "-l",   std::to_string(page)};
  if (!password.empty())
    argv.insert(argv.end(), {"-upw", password});
  argv.insert(argv.end(), {path, dir.File("img")});
  ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ProgramResult rgb =
      RunProgram({OraclePython(), "-c",
                  "import sys\nfrom PIL import Image\n"
                  "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\n",
                  dir.File("img-000.png")});
  EXPECT_EQ(rgb.exit_code, 0) << rgb.err;
  return rgb.out;
}

// The rendered page (pdftoppm at the resolution that gives the image's own size) as RGB.
std::string RenderedRgb(const TempDir& dir,
                        const std::string& path,
                        int page,
                        float dpi,
                        int smaller_side,
                        const std::string& password = "") {
  const double m = smaller_side;
  const double r = dpi * (m - 0.001) / (m + 0.01);
  std::vector<std::string> argv = {OracleTool("pdftoppm"), "-r", std::to_string(r),    "-f",
                                   std::to_string(page),   "-l", std::to_string(page), "-png",
                                   "-singlefile"};
  if (!password.empty())
    argv.insert(argv.end(), {"-upw", password});
  argv.insert(argv.end(), {path, dir.File("render")});
  ProgramResult p = RunProgram(argv);
  EXPECT_EQ(p.exit_code, 0) << p.err;
  ProgramResult rgb =
      RunProgram({OraclePython(), "-c",
                  "import sys\nfrom PIL import Image\n"
                  "i=Image.open(sys.argv[1]).convert('RGB')\n"
                  "sys.stdout.buffer.write(('%d %d\\n'%i.size).encode()+i.tobytes())\n",
                  dir.File("render.png")});
  EXPECT_EQ(rgb.exit_code, 0) << rgb.err;
  return rgb.out;
}

struct Case {
  int bits;
  bool white_first;
  const char* filter;
  int predictor;
  int early_change;
  const char* colour;  // pdfimages -list columns
  const char* enc;
};

TEST(WriterOracle, EveryDepthFilterAndPredictor) {
  const Case cases[] = {
      {1, false, "none", 1, 1, "gray", "image"},   {1, true, "none", 1, 1, "gray", "image"},
      {1, false, "flate", 1, 1, "gray", "image"},  {1, true, "g3", 1, 1, "gray", "ccitt"},
      {1, false, "g4", 1, 1, "gray", "ccitt"},     {1, true, "g4", 1, 1, "gray", "ccitt"},
      {1, false, "lzw", 15, 1, "gray", "image"},   {4, false, "none", 1, 1, "index", "image"},
      {4, false, "flate", 2, 1, "index", "image"}, {4, false, "lzw", 12, 0, "index", "image"},
      {8, false, "flate", 1, 1, "index", "image"}, {8, false, "flate", 15, 1, "index", "image"},
      {8, false, "lzw", 2, 1, "index", "image"},   {8, false, "lzw", 1, 0, "index", "image"},
      {24, false, "none", 1, 1, "rgb", "image"},   {24, false, "flate", 2, 1, "rgb", "image"},
      {24, false, "flate", 12, 1, "rgb", "image"}, {24, false, "flate", 15, 1, "rgb", "image"},
      {24, false, "lzw", 1, 1, "rgb", "image"},    {24, false, "lzw", 15, 0, "rgb", "image"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(std::to_string(c.bits) + " " + c.filter + " p" + std::to_string(c.predictor) +
                   " ec" + std::to_string(c.early_change) + " mode " + std::to_string(mode));
      const TestPage a = MakePage(c.bits, 203, 61, c.white_first);
      const TestPage b = MakePage(c.bits, 64, 77, c.white_first, true);
      SaveOptions o;
      o.bits = c.bits;
      o.filter = c.filter;
      o.predictor = c.predictor;
      o.early_change = c.early_change;
      o.memory = mode == 1;
      o.spooled = mode == 2;
      const std::string path = dir.File("out.pdf");
      std::vector<const TestPage*> pages = {&a};
      if (!o.spooled)
        pages.push_back(&b);
      SaveResult r = SaveNew(path, pages, o);
      ASSERT_EQ(r.err, 0) << r.msg;
      if (o.memory)
        WriteFile(path, r.memory);
      ExpectClean(path);
      const std::string info = Info(path);
      EXPECT_NE(info.find("Producer:        Norvane PDF producer"), std::string::npos) << info;
      EXPECT_NE(info.find("PDF version:     1.5"), std::string::npos) << info;
      EXPECT_NE(info.find("Pages:           " + std::to_string(pages.size())), std::string::npos);
      ProgramResult list = RunProgram({OracleTool("pdfimages"), "-list", path});
      std::istringstream lines(list.out);
      std::string line;
      std::getline(lines, line);
      std::getline(lines, line);
      for (size_t i = 0; i < pages.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream f(line);
        std::string page, num, type, width, height, colour, comp, bpc, enc;
        f >> page >> num >> type >> width >> height >> colour >> comp >> bpc >> enc;
        EXPECT_EQ(width, std::to_string(pages[i]->bitmap.width));
        EXPECT_EQ(height, std::to_string(pages[i]->bitmap.height));
        EXPECT_EQ(colour, c.colour);
        EXPECT_EQ(bpc, c.bits == 24 ? "8" : std::to_string(c.bits));
        EXPECT_EQ(enc, c.enc);
        EXPECT_TRUE(ImageRgb(dir, path, int(i) + 1) == pages[i]->Rgb()) << "page " << i + 1;
      }
      EXPECT_FALSE(std::getline(lines, line)) << line;
    }
  }
}

TEST(WriterOracle, RenderedPagesKeepTheirPixels) {
  TempDir dir;
  for (int bits : {1, 4, 8, 24}) {
    for (bool white_first : {false, true}) {
      if (bits != 1 && white_first)
        continue;
      SCOPED_TRACE(bits);
      const TestPage a = MakePage(bits, 150, 100, white_first);
      SaveOptions o;
      o.bits = bits;
      o.filter = bits == 1 ? "g4" : "flate";
      o.dpi = 150;
      const std::string path = dir.File("r.pdf");
      ASSERT_EQ(SaveNew(path, {&a}, o).err, 0);
      EXPECT_TRUE(RenderedRgb(dir, path, 1, 150, 100) == "150 100\n" + a.Rgb());
    }
  }
}

TEST(WriterOracle, A4PageSize) {
  TempDir dir;
  TestPage a = MakePage(1, 2480, 3508);
  SaveOptions o;
  o.bits = 1;
  o.filter = "g4";
  o.dpi = 300;
  ASSERT_EQ(SaveNew(dir.File("a4.pdf"), {&a}, o).err, 0);
  EXPECT_NE(Info(dir.File("a4.pdf")).find("Page size:       595.202 x 841.922 pts"),
            std::string::npos)
      << Info(dir.File("a4.pdf"));
}

}  // namespace
}  // namespace pdf::testing
