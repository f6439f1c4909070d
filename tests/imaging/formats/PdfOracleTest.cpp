// The PDF front end through pdftool and imgtool: BMP pages written whole, spooled and into
// memory, judged by qpdf and poppler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/Testing.h"

namespace tsl::testing {
namespace {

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
      std::vector<std::string> argv = {BuiltFile("pdftool"), "write", out, dir.File(c.input),
                                       dir.File(c.input)};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      if (*mode != 0)
        argv.emplace_back(mode);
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
    std::vector<std::string> argv = {BuiltFile("pdftool"), "write", dir.File("a.pdf"),
                                     dir.File("rgb.bmp")};
    argv.insert(argv.end(), bad.begin(), bad.end());
    ProgramResult r = RunProgram(argv);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("IERR"), std::string::npos) << r.err;
  }
  // A protected file, appended to with the same password; a 0-byte target becomes a new file.
  const std::string password =
      "Gr\xc3\xbc\xc3\x9f"
      "e";  // a non-ASCII password in UTF-8
  ASSERT_EQ(RunProgram({BuiltFile("pdftool"), "write", dir.File("p.pdf"), dir.File("rgb.bmp"),
                        "--password", password})
                .exit_code,
            0);
  ProgramResult appended = RunProgram({BuiltFile("pdftool"), "write", dir.File("p.pdf"),
                                       dir.File("rgb.bmp"), "--password", password, "--append"});
  EXPECT_EQ(appended.exit_code, 0) << appended.err;
  EXPECT_EQ(RunProgram({OracleTool("qpdf"), "--password=" + password, "--check", dir.File("p.pdf")})
                .exit_code,
            0);
  EXPECT_NE(RunProgram({OracleTool("pdfinfo"), "-upw",
                        "Gr\xfc\xdf"
                        "e",
                        dir.File("p.pdf")})
                .out.find("Pages:           2"),
            std::string::npos);
  ProgramResult mismatch = RunProgram(
      {BuiltFile("pdftool"), "write", dir.File("p.pdf"), dir.File("rgb.bmp"), "--append"});
  EXPECT_NE(mismatch.err.find("FIPN"), std::string::npos) << mismatch.err;
  std::ofstream(dir.File("empty.pdf")).close();
  EXPECT_EQ(RunProgram({BuiltFile("pdftool"), "write", dir.File("empty.pdf"), dir.File("rgb.bmp"),
                        "--append"})
                .exit_code,
            0);
  ExpectClean(dir.File("empty.pdf"));
  // imgtool reaches the PDF saver through the registry.
  ProgramResult converted =
      RunProgram({BuiltFile("imgtool"), "convert", dir.File("rgb.bmp"), dir.File("c.pdf")});
  EXPECT_EQ(converted.exit_code, 0) << converted.err;
  ExpectClean(dir.File("c.pdf"));
  EXPECT_TRUE(PdfImageRgb(dir, dir.File("c.pdf"), 1) == PillowRgb(dir.File("rgb.bmp")));
  EXPECT_NE(RunProgram({BuiltFile("pdftool"), "write", "/dev/full", dir.File("rgb.bmp")}).exit_code,
            0);
}

// Only a PDF/A file carries the output intent and its sRGB profile: qpdf's uncompressed view
// shows the profile stream (three components, an ICC header naming the RGB colour space) in
// the PDF/A file and no output intent in the plain one.
TEST(PdfFrontEnd, OnlyPdfaCarriesTheOutputIntentProfile) {
  TempDir dir;
  MakeBmp(dir.File("bw.bmp"), "1", 64, 16);
  for (const bool pdfa : {true, false}) {
    SCOPED_TRACE(pdfa ? "PDF/A" : "plain");
    std::vector<std::string> argv = {BuiltFile("pdftool"), "write",    dir.File("a.pdf"),
                                     dir.File("bw.bmp"),   "--filter", "g4"};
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

// The PDF fixtures of make_pdf_pages.py: pages.pdf (three Letter pages) and thumbs.pdf.
void MakePdfPages(const TempDir& dir) {
  ProgramResult r = RunProgram(
      {OraclePython(),
       std::string(std::getenv("TSL_SOURCE_DIR")) + "/tests/imaging/formats/make_pdf_pages.py",
       dir.File("")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Frame `frame` of our file against a reference image: "W H RW RH MEAN", the sizes and the
// mean absolute difference of the RGB samples over the area both cover.
std::string CompareFrame(const std::string& ours, int frame, const std::string& reference) {
  return RunProgram({OraclePython(), "-c",
                     "import sys\nfrom PIL import Image, ImageChops, ImageStat\n"
                     "a=Image.open(sys.argv[1]); a.seek(int(sys.argv[2])); a=a.convert('RGB')\n"
                     "b=Image.open(sys.argv[3]).convert('RGB')\n"
                     "w,h=min(a.size[0],b.size[0]),min(a.size[1],b.size[1])\n"
                     "d=ImageChops.difference(a.crop((0,0,w,h)),b.crop((0,0,w,h)))\n"
                     "m=sum(ImageStat.Stat(d).mean)/3\n"
                     "print(*a.size,*b.size,'%.3f'%m)",
                     ours, std::to_string(frame), reference})
      .out;
}

// Our page against pdftoppm's at the same resolution: within a pixel of its size (the
// references round the box up) and close in content.
void ExpectLikePdftoppm(const TempDir& dir,
                        const std::string& pdf,
                        int page,
                        const std::string& ours,
                        int frame,
                        int dpi) {
  SCOPED_TRACE("page " + std::to_string(page) + " at " + std::to_string(dpi) + " dpi");
  const std::string prefix = dir.File("ref" + std::to_string(page) + "_" + std::to_string(dpi));
  ProgramResult r =
      RunProgram({OracleTool("pdftoppm"), "-r", std::to_string(dpi), "-f", std::to_string(page),
                  "-l", std::to_string(page), "-png", "-singlefile", pdf, prefix});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int w = 0, h = 0, rw = 0, rh = 0;
  double mean = 1e9;
  const std::string compared = CompareFrame(ours, frame, prefix + ".png");
  ASSERT_EQ(std::sscanf(compared.c_str(), "%d %d %d %d %lf", &w, &h, &rw, &rh, &mean), 5)
      << compared;
  EXPECT_LE(std::abs(w - rw), 1) << compared;
  EXPECT_LE(std::abs(h - rh), 1) << compared;
  // The pages are blocks of flat colour: only their edges may differ.
  EXPECT_LT(mean, 2.0) << compared;
}

TEST(PdfFrontEnd, ImgtoolConvertsEveryPageAtTheChosenResolution) {
  TempDir dir;
  MakePdfPages(dir);
  const std::string pdf = dir.File("pages.pdf");
  // Every page into a TIFF, at the default 96 dpi and at 50 dpi.
  for (const int dpi : {96, 50}) {
    const std::string tif = dir.File("all" + std::to_string(dpi) + ".tif");
    std::vector<std::string> argv = {BuiltFile("imgtool"), "convert", pdf, tif};
    if (dpi != 96)
      argv.insert(argv.end(), {"--dpi", std::to_string(dpi)});
    ProgramResult r = RunProgram(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = RunProgram({OracleTool("tiffinfo"), tif});
    size_t directories = 0;
    for (size_t at = r.out.find("TIFF Directory"); at != std::string::npos;
         at = r.out.find("TIFF Directory", at + 1))
      ++directories;
    EXPECT_EQ(directories, 3u) << r.out;
    for (int page = 1; page <= 3; ++page)
      ExpectLikePdftoppm(dir, pdf, page, tif, page - 1, dpi);
  }
  // A single-page output takes the chosen page and says how many there are.
  ProgramResult r =
      RunProgram({BuiltFile("imgtool"), "convert", pdf, dir.File("two.png"), "--page", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("has 3 pages"), std::string::npos) << r.err;
  ExpectLikePdftoppm(dir, pdf, 2, dir.File("two.png"), 0, 96);
  r = RunProgram({BuiltFile("imgtool"), "convert", pdf, dir.File("four.png"), "--page", "4"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("has 3 pages, no page 4"), std::string::npos) << r.err;
  // PDF and DCX outputs receive every page too.
  r = RunProgram({BuiltFile("imgtool"), "convert", pdf, dir.File("all.pdf"), "--dpi", "30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectClean(dir.File("all.pdf"));
  EXPECT_NE(RunProgram({OracleTool("pdfinfo"), dir.File("all.pdf")}).out.find("Pages:           3"),
            std::string::npos);
  r = RunProgram({BuiltFile("imgtool"), "convert", pdf, dir.File("all.dcx"), "--dpi", "30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (int page = 1; page <= 3; ++page)
    ExpectLikePdftoppm(dir, pdf, page, dir.File("all.dcx"), page - 1, 30);
  // The first page's size in inches.
  r = RunProgram({BuiltFile("imgtool"), "info", pdf});
  EXPECT_NE(r.out.find("pdf.pageSize 8.500 11.000\n"), std::string::npos) << r.out;
}

// Multi-frame raster inputs: every frame of a TIFF and of a GIF into a TIFF, exactly.
TEST(PdfFrontEnd, ImgtoolKeepsEveryFrameOfRasterInputs) {
  TempDir dir;
  ProgramResult r =
      RunProgram({OraclePython(), "-c",
                  "import sys\nfrom PIL import Image\n"
                  "f=[Image.new('RGB',(20,10),(10,200,30)),Image.new('RGB',(30,15),(255,0,0)),"
                  "Image.new('RGB',(8,8),(0,0,255))]\n"
                  "for i,im in enumerate(f): im.save(sys.argv[1]+'/f%d.png'%i)\n"
                  "f[0].save(sys.argv[1]+'/in.tif',save_all=True,append_images=f[1:])\n"
                  "g=[Image.new('RGB',(12,9),c) for c in ((255,0,0),(0,0,255))]\n"
                  "g[0].save(sys.argv[1]+'/in.gif',save_all=True,append_images=g[1:])\n"
                  "g[1].save(sys.argv[1]+'/g1.png')\n",
                  dir.File("")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunProgram({BuiltFile("imgtool"), "convert", dir.File("in.tif"), dir.File("out.tif")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (int i = 0; i < 3; ++i) {
    const std::string frame = dir.File("f" + std::to_string(i) + ".png");
    const std::string compared = CompareFrame(dir.File("out.tif"), i, frame);
    int w = 0, h = 0, rw = 0, rh = 0;
    double mean = 1e9;
    ASSERT_EQ(std::sscanf(compared.c_str(), "%d %d %d %d %lf", &w, &h, &rw, &rh, &mean), 5);
    EXPECT_EQ(w, rw) << i;
    EXPECT_EQ(h, rh) << i;
    EXPECT_EQ(mean, 0) << i;
  }
  r = RunProgram({BuiltFile("imgtool"), "convert", dir.File("in.gif"), dir.File("gif.tif")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CompareFrame(dir.File("gif.tif"), 1, dir.File("g1.png")), "12 9 12 9 0.000\n");
  // A GIF frame chosen for a single-page output.
  r = RunProgram(
      {BuiltFile("imgtool"), "convert", dir.File("in.gif"), dir.File("g.bmp"), "--page", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(CompareFrame(dir.File("g.bmp"), 0, dir.File("g1.png")), "12 9 12 9 0.000\n");
}

// A page's own thumbnail: imgtool thumb gives the 4 x 3 Thumb image, not the drawn page.
TEST(PdfFrontEnd, ThumbnailIsThePagesThumbImage) {
  TempDir dir;
  MakePdfPages(dir);
  ProgramResult r =
      RunProgram({BuiltFile("imgtool"), "thumb", dir.File("thumbs.pdf"), dir.File("thumb.bmp")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "RCOK 4 x 3\n");
  r = RunProgram({OraclePython(), "-c",
                  "import sys\nfrom PIL import Image\n"
                  "print(list(Image.open(sys.argv[1]).convert('RGB').getdata()))",
                  dir.File("thumb.bmp")});
  EXPECT_EQ(r.out,
            "[(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (255, 255, 0), "
            "(0, 255, 255), (255, 0, 255), (0, 0, 0), (32, 32, 32), (96, 96, 96), "
            "(160, 160, 160), (224, 224, 224)]\n")
      << r.err;
  // Without a thumbnail the first page is drawn at 96 dpi.
  r = RunProgram({BuiltFile("imgtool"), "thumb", dir.File("pages.pdf"), dir.File("page.bmp")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectLikePdftoppm(dir, dir.File("pages.pdf"), 1, dir.File("page.bmp"), 0, 96);
}

}  // namespace
}  // namespace tsl::testing
