// The PDF front end through pdftool and imgtool: BMP pages written whole, spooled and into
// memory, judged by qpdf and poppler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/Testing.h"

namespace tsl::testing {
namespace {

std::string Tool(const std::string& name) {
  const char* dir = std::getenv("TSL_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/bin/" + name;
}

// A BMP page made by Pillow: mode "1", "P" or "RGB".
void MakeBmp(const std::string& path, const std::string& mode, int width, int height) {
  ProgramResult r = RunProgram(
      {OraclePython(), "-c",
       "import sys\nfrom PIL import Image\n"
       "m,w,h=sys.argv[2],int(sys.argv[3]),int(sys.argv[4])\n"
       "im=Image.new('RGB',(w,h))\n"
       "im.putdata([((x*7+y)%256,(x*y)%256,(y*5)%256) for y in range(h) for x in range(w)])\n"
       "if m=='1': im=im.convert('1')\n"
       "elif m=='P': im=im.convert('P',palette=Image.ADAPTIVE,colors=256)\n"
       "im.save(sys.argv[1],dpi=(150,150))\n",
       path, mode, std::to_string(width), std::to_string(height)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::string PillowRgb(const std::string& path) {
  return RunProgram({OraclePython(), "-c",
                     "import sys\nfrom PIL import Image\n"
                     "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())",
                     path})
      .out;
}

std::string PdfImageRgb(const TempDir& dir, const std::string& pdf, int page) {
  ProgramResult r = RunProgram({OracleTool("pdfimages"), "-png", "-f", std::to_string(page), "-l",
                                std::to_string(page), pdf, dir.File("x")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return PillowRgb(dir.File("x-000.png"));
}

void ExpectClean(const std::string& pdf) {
  ProgramResult r = RunProgram({OracleTool("qpdf"), "--check", pdf});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
}

TEST(PdfFrontEnd, PdftoolWritesEveryMode) {
  TempDir dir;
  MakeBmp(dir.File("bw.bmp"), "1", 97, 40);
  MakeBmp(dir.File("pal.bmp"), "P", 64, 50);
  MakeBmp(dir.File("rgb.bmp"), "RGB", 80, 33);
  struct Case {
    const char* input;
    std::vector<std::string> options;
  } cases[] = {
      {"bw.bmp", {"--filter", "g4"}},
      {"bw.bmp", {"--filter", "g3"}},
      {"pal.bmp", {"--filter", "lzw", "--predictor", "2"}},
      {"pal.bmp", {"--filter", "flate", "--predictor", "15"}},
      {"rgb.bmp", {"--filter", "flate", "--predictor", "12"}},
      {"rgb.bmp", {"--filter", "lzw", "--early-change", "0"}},
      {"rgb.bmp", {"--filter", "none"}},
  };
  // The writer's own oracle test crosses every filter with every mode; through the tool each
  // case runs in one mode, the modes taking turns, so every option and every mode is seen.
  const char* const modes[] = {"", "--spooled", "--memory"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    {
      const char* mode = modes[i % std::size(modes)];
      SCOPED_TRACE(std::string(c.input) + " " + c.options[1] + " " + mode);
      const std::string out = dir.File("out.pdf");
      std::remove(out.c_str());
      std::vector<std::string> argv = {Tool("pdftool"), "write", out, dir.File(c.input),
                                       dir.File(c.input)};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      if (*mode != 0)
        argv.push_back(mode);
      ProgramResult r = RunProgram(argv);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      ExpectClean(out);
      const std::string info = RunProgram({OracleTool("pdfinfo"), out}).out;
      EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
      EXPECT_NE(info.find("Norvane PDF producer"), std::string::npos);
      const std::string expected = PillowRgb(dir.File(c.input));
      EXPECT_TRUE(PdfImageRgb(dir, out, 1) == expected);
      EXPECT_TRUE(PdfImageRgb(dir, out, 2) == expected);
    }
  }
}

TEST(PdfFrontEnd, OptionsAndFailures) {
  TempDir dir;
  MakeBmp(dir.File("rgb.bmp"), "RGB", 40, 30);
  // PDF/A with protection or LZW is refused.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--pdfa", "--password", "pw"},
                                       std::vector<std::string>{"--pdfa", "--filter", "lzw"}}) {
    std::vector<std::string> argv = {Tool("pdftool"), "write", dir.File("a.pdf"),
                                     dir.File("rgb.bmp")};
    argv.insert(argv.end(), bad.begin(), bad.end());
    ProgramResult r = RunProgram(argv);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("IERR"), std::string::npos) << r.err;
  }
  // A protected file, appended to with the same password; a 0-byte target becomes a new file.
  ASSERT_EQ(
      RunProgram({Tool("pdftool"), "write", dir.File("p.pdf"), dir.File("rgb.bmp"), "--password",
                  "Gr\xc3\xbc\xc3\x9f"
                  "e"})
          .exit_code,
      0);
  ProgramResult appended =
      RunProgram({Tool("pdftool"), "write", dir.File("p.pdf"), dir.File("rgb.bmp"), "--password",
                  "Gr\xc3\xbc\xc3\x9f"
                  "e",
                  "--append"});
  EXPECT_EQ(appended.exit_code, 0) << appended.err;
  EXPECT_EQ(RunProgram({OracleTool("qpdf"),
                        "--password=Gr\xc3\xbc\xc3\x9f"
                        "e",
                        "--check", dir.File("p.pdf")})
                .exit_code,
            0);
  EXPECT_NE(RunProgram({OracleTool("pdfinfo"), "-upw",
                        "Gr\xfc\xdf"
                        "e",
                        dir.File("p.pdf")})
                .out.find("Pages:           2"),
            std::string::npos);
  ProgramResult mismatch =
      RunProgram({Tool("pdftool"), "write", dir.File("p.pdf"), dir.File("rgb.bmp"), "--append"});
  EXPECT_NE(mismatch.err.find("FIPN"), std::string::npos) << mismatch.err;
  std::ofstream(dir.File("empty.pdf")).close();
  EXPECT_EQ(
      RunProgram({Tool("pdftool"), "write", dir.File("empty.pdf"), dir.File("rgb.bmp"), "--append"})
          .exit_code,
      0);
  ExpectClean(dir.File("empty.pdf"));
  // imgtool reaches the PDF saver through the registry.
  ProgramResult converted =
      RunProgram({Tool("imgtool"), "convert", dir.File("rgb.bmp"), dir.File("c.pdf")});
  EXPECT_EQ(converted.exit_code, 0) << converted.err;
  ExpectClean(dir.File("c.pdf"));
  EXPECT_TRUE(PdfImageRgb(dir, dir.File("c.pdf"), 1) == PillowRgb(dir.File("rgb.bmp")));
  EXPECT_NE(RunProgram({Tool("pdftool"), "write", "/dev/full", dir.File("rgb.bmp")}).exit_code, 0);
}

// Only a PDF/A file carries the output intent and its sRGB profile: qpdf's uncompressed view
// shows the profile stream (three components, an ICC header naming the RGB colour space) in
// the PDF/A file and no output intent in the plain one.
TEST(PdfFrontEnd, OnlyPdfaCarriesTheOutputIntentProfile) {
  TempDir dir;
  MakeBmp(dir.File("bw.bmp"), "1", 64, 16);
  for (const bool pdfa : {true, false}) {
    SCOPED_TRACE(pdfa ? "PDF/A" : "plain");
    std::vector<std::string> argv = {Tool("pdftool"),    "write",    dir.File("a.pdf"),
                                     dir.File("bw.bmp"), "--filter", "g4"};
    if (pdfa)
      argv.emplace_back("--pdfa");
    ProgramResult r = RunProgram(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ExpectClean(dir.File("a.pdf"));
    ASSERT_EQ(RunProgram({OracleTool("qpdf"), "--qdf", "--object-streams=disable",
                          dir.File("a.pdf"), dir.File("q.pdf")})
                  .exit_code,
              0);
    const std::string text = ReadFile(dir.File("q.pdf"));
    EXPECT_EQ(text.find("/OutputIntents") != std::string::npos, pdfa);
    EXPECT_EQ(text.find("/DestOutputProfile") != std::string::npos, pdfa);
    // The profile header: device class "mntr", colour space "RGB ", connection space "XYZ ".
    EXPECT_EQ(text.find("mntrRGB XYZ ") != std::string::npos, pdfa);
  }
}

}  // namespace
}  // namespace tsl::testing
