// Files of the writer judged by independent readers: qpdf, poppler's pdfinfo, pdfimages and
// pdftoppm, and Python (Pillow, pikepdf).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/core/objects/Parser.h"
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

// Runs a poppler program: `argv`, then -upw and the password when one is given, then `files`.
// It must succeed.
ProgramResult Poppler(std::vector<std::string> argv,
                      const std::string& password,
                      const std::vector<std::string>& files) {
  if (!password.empty())
    argv.insert(argv.end(), {"-upw", password});
  argv.insert(argv.end(), files.begin(), files.end());
  ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r;
}

std::string Info(const std::string& path, const std::string& password = "") {
  return Poppler({OracleTool("pdfinfo")}, password, {path}).out;
}

// Page i of the file's images (pdfimages -png) as RGB bytes.
std::string ImageRgb(const TempDir& dir,
                     const std::string& path,
                     int page,
                     const std::string& password = "") {
  Poppler({OracleTool("pdfimages"), "-png", "-f", std::to_string(page), "-l", std::to_string(page)},
          password, {path, dir.File("img")});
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
  Poppler({OracleTool("pdftoppm"), "-r", std::to_string(r), "-f", std::to_string(page), "-l",
           std::to_string(page), "-png", "-singlefile"},
          password, {path, dir.File("render")});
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

// Pages of several hundred kilobytes are converted and coded a band at a time (the last band
// short), and spooled pages reach the coder segment by segment: the pixels come out whole.
TEST(WriterOracle, LargePagesKeepTheirPixels) {
  struct Large {
    int bits;
    bool spooled;
    const char* password;
    const char* filter;
  } cases[] = {{24, false, "", "flate"},   {8, false, "", "flate"},   {24, true, "", "flate"},
               {24, false, "pw", "flate"}, {24, true, "pw", "flate"}, {24, true, "pw", "none"}};
  TempDir dir;
  for (const Large& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.spooled ? " spooled " : " ") + c.filter + " " +
                 c.password);
    const TestPage a = MakePage(c.bits, 700, 433, false, true);
    const TestPage b = MakePage(c.bits, 611, 500);
    SaveOptions o;
    o.bits = c.bits;
    o.filter = c.filter;
    o.spooled = c.spooled;
    o.password = c.password;
    std::vector<const TestPage*> pages = {&a};
    if (!c.spooled)
      pages.push_back(&b);
    const std::string path = dir.File("large.pdf");
    SaveResult r = SaveNew(path, pages, o);
    ASSERT_EQ(r.err, 0) << r.msg;
    ExpectClean(path, c.password);
    for (size_t i = 0; i < pages.size(); ++i)
      EXPECT_TRUE(ImageRgb(dir, path, int(i) + 1, c.password) == pages[i]->Rgb())
          << "page " << i + 1;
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

namespace pdf::testing {
namespace {

std::string Sha(const std::string& path) {
  return RunProgram({OracleTool("sha256sum"), path}).out.substr(0, 64);
}

// Page 1 rendered at 72 dpi.
std::string Render(const std::string& path, int page, const std::string& password = "") {
  std::vector<std::string> argv = {
      OracleTool("pdftoppm"), "-r", "36", "-f", std::to_string(page), "-l", std::to_string(page)};
  if (!password.empty())
    argv.insert(argv.end(), {"-upw", password});
  argv.push_back(path);
  ProgramResult r = RunProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

int PageCount(const std::string& path, const std::string& password = "") {
  const std::string info = Info(path, password);
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

void ExpectEndsWithEof(const std::string& path) {
  const std::string bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 7u);
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "%%EOF\r\n");
}

TEST(WriterOracle, ProtectionAndPdfA) {
  TempDir dir;
  const TestPage a = MakePage(24, 120, 80);
  for (bool no_print : {false, true}) {
    SaveOptions o;
    o.filter = "flate";
    o.password = "pw";
    o.no_print = no_print;
    const std::string path = dir.File("p.pdf");
    ASSERT_EQ(SaveNew(path, {&a}, o).err, 0);
    ProgramResult shown =
        RunProgram({OracleTool("qpdf"), "--show-encryption", "--password=pw", path});
    EXPECT_NE(shown.out.find("R = 2"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(no_print ? "P = -8" : "P = -4"), std::string::npos) << shown.out;
    ExpectClean(path, "pw");
    EXPECT_NE(RunProgram({OracleTool("qpdf"), "--check", path}).exit_code, 0);
    EXPECT_EQ(Info(path, "pw").find("print:no") != std::string::npos, no_print);
    EXPECT_TRUE(ImageRgb(dir, path, 1, "pw") == a.Rgb());
  }
  // A password outside ASCII: its Windows-1252 bytes, which other readers accept as well.
  SaveOptions o;
  o.password =
      "Gr\xfc\xdf"
      "e";
  ASSERT_EQ(SaveNew(dir.File("g.pdf"), {&a}, o).err, 0);
  ExpectClean(dir.File("g.pdf"),
              "Gr\xc3\xbc\xc3\x9f"
              "e");
  EXPECT_EQ(PageCount(dir.File("g.pdf"),
                      "Gr\xfc\xdf"
                      "e"),
            1);

  SaveOptions pdfa;
  pdfa.pdf_a = true;
  pdfa.filter = "flate";
  ASSERT_EQ(SaveNew(dir.File("a.pdf"), {&a}, pdfa).err, 0);
  ExpectClean(dir.File("a.pdf"));
  WriteFile(dir.File("profile.icc"), ProfileBytes());
  ProgramResult check =
      RunProgram({OraclePython(), "-c",
                  "import sys,io,pikepdf\nfrom PIL import ImageCms\n"
                  "p=pikepdf.open(sys.argv[1])\n"
                  "oi=p.Root.OutputIntents[0]\n"
                  "assert oi.S=='/GTS_PDFA1',oi.S\n"
                  "prof=oi.DestOutputProfile\n"
                  "assert int(prof.N)==3\n"
                  "data=prof.read_bytes()\n"
                  "assert data==open(sys.argv[2],'rb').read()\n"
                  "ImageCms.ImageCmsProfile(io.BytesIO(data))\n"
                  "m=p.open_metadata()\n"
                  "assert m.pdfa_status=='1B',m.pdfa_status\n"
                  "cd=str(p.docinfo.CreationDate)\n"
                  "x=m['xmp:CreateDate']\n"
                  "assert x[0:4]==cd[2:6] and x[5:7]==cd[6:8] and x[8:10]==cd[8:10] and "
                  "x[11:13]==cd[10:12] and x[14:16]==cd[12:14] and x[17:19]==cd[14:16],(x,cd)\n"
                  "assert len(p.trailer.ID)==2 and all(len(bytes(i))==16 for i in p.trailer.ID)\n"
                  "assert '/Encrypt' not in p.trailer\n",
                  dir.File("a.pdf"), dir.File("profile.icc")});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  // PDF/A-1 forbids encryption and LZW.
  SaveOptions bad = pdfa;
  bad.password = "pw";
  EXPECT_EQ(SaveNew(dir.File("b.pdf"), {&a}, bad).err, 139);
  bad = pdfa;
  bad.filter = "lzw";
  EXPECT_EQ(SaveNew(dir.File("b.pdf"), {&a}, bad).err, 139);
}

// Sources of an update: our own files, other producers' files and hand-made fixtures.
TEST(WriterOracle, AppendsToExistingFiles) {
  TempDir dir;
  const TestPage a = MakePage(24, 120, 80);
  const TestPage b = MakePage(8, 90, 70);
  // Our own files: plain, protected, PDF/A.
  struct Own {
    const char* name;
    SaveOptions options;
  };
  std::vector<Own> own(3);
  own[0].name = "plain.pdf";
  own[1].name = "protected.pdf";
  own[1].options.password = "pw";
  own[2].name = "pdfa.pdf";
  own[2].options.pdf_a = true;
  for (Own& o : own) {
    o.options.filter = "flate";
    ASSERT_EQ(SaveNew(dir.File(o.name), {&a}, o.options).err, 0);
  }
  // img2pdf, ghostscript and qpdf --qdf copies.
  WriteFile(dir.File("page.ppm"), "P6 40 30 255\n" + std::string(size_t{40} * 30 * 3, '\x80'));
  // img2pdf's own engine writes a classic table (its pikepdf engine a stream: refused below).
  ASSERT_EQ(RunProgram({OracleTool("img2pdf"), "--engine", "internal", "-o",
                        dir.File("img2pdf.pdf"), dir.File("page.ppm")})
                .exit_code,
            0);
  ASSERT_EQ(RunProgram({OracleTool("gs"), "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o",
                        dir.File("gs.pdf"), "-c", "72 72 moveto 200 200 lineto stroke showpage"})
                .exit_code,
            0);
  ASSERT_EQ(RunProgram({OracleTool("qpdf"), "--qdf", "--object-streams=disable", dir.File("gs.pdf"),
                        dir.File("qdf.pdf")})
                .exit_code,
            0);
  // A table with a free entry in the middle.
  {
    std::string f = "%PDF-1.4\n";
    std::vector<size_t> at(5);
    at[1] = f.size();
    f += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    at[2] = f.size();
    f += "2 0 obj\n<< /Type /Pages /Kids [4 0 R] /Count 1 >>\nendobj\n";
    at[4] = f.size();
    f += "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>\nendobj\n";
    const size_t xref = f.size();
    char line[32];
    f += "xref\n0 5\n0000000003 65535 f\r\n";
    for (int i = 1; i <= 4; ++i) {
      std::snprintf(line, sizeof(line), "%010zu %05d %c\r\n", i == 3 ? size_t(0) : at[i],
                    i == 3 ? 1 : 0, i == 3 ? 'f' : 'n');
      f += line;
    }
    f += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    WriteFile(dir.File("free.pdf"), f);
  }
  struct Source {
    std::string name;
    SaveOptions options;
    int pages;
  };
  std::vector<Source> sources = {
      {"plain.pdf", own[0].options, 1}, {"protected.pdf", own[1].options, 1},
      {"pdfa.pdf", own[2].options, 1},  {"img2pdf.pdf", SaveOptions(), 1},
      {"gs.pdf", SaveOptions(), 1},     {"qdf.pdf", SaveOptions(), 1},
      {"free.pdf", SaveOptions(), 1}};
  for (Source& s : sources) {
    SCOPED_TRACE(s.name);
    const std::string path = dir.File(s.name);
    const std::string password = s.options.password;
    const std::string before = Render(path, 1, password);
    ExpectClean(path, password);
    SaveOptions o = s.options;
    o.bits = 8;
    SaveResult r = Append(path, {&b}, o);
    ASSERT_EQ(r.err, 0) << r.msg;
    ExpectClean(path, password);
    EXPECT_EQ(PageCount(path, password), s.pages + 1);
    EXPECT_TRUE(Render(path, 1, password) == before);
    EXPECT_TRUE(ImageRgb(dir, path, s.pages + 1, password) == b.Rgb());
    ExpectEndsWithEof(path);
    // A second append goes through the file the first one wrote.
    o.bits = 24;
    r = Append(path, {&a}, o);
    ASSERT_EQ(r.err, 0) << r.msg;
    ExpectClean(path, password);
    EXPECT_EQ(PageCount(path, password), s.pages + 2);
  }
  ProgramResult pdfa = RunProgram({OraclePython(), "-c",
                                   "import sys,pikepdf\np=pikepdf.open(sys.argv[1])\n"
                                   "assert len(p.Root.OutputIntents)==1\n"
                                   "m=p.open_metadata()\nassert m.pdfa_status=='1B'\n"
                                   "md=str(p.docinfo.ModDate);x=m['xmp:ModifyDate']\n"
                                   "assert x[0:4]==md[2:6] and x[17:19]==md[14:16],(x,md)\n",
                                   dir.File("pdfa.pdf")});
  EXPECT_EQ(pdfa.exit_code, 0) << pdfa.err;
}

// The numbers after a key in a dictionary's text ("/Root 3 0 R" gives "3 0 R").
std::string ValueAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key + " ");
  if (at == std::string::npos)
    return "";
  const size_t start = at + key.size() + 1;
  return text.substr(start, text.find(" R", start) + 2 - start);
}

// Sources listed by cross-reference streams, their objects in object streams: qpdf's own
// outputs, a hybrid file (a table naming the stream with XRefStm) and a classic update whose
// Prev reaches a stream.
TEST(WriterOracle, AppendsToCrossReferenceStreamSources) {
  TempDir dir;
  const TestPage a = MakePage(24, 60, 40);
  const TestPage b = MakePage(8, 50, 30);
  SaveOptions flate;
  flate.filter = "flate";
  ASSERT_EQ(SaveNew(dir.File("base.pdf"), {&a}, flate).err, 0);
  const std::string qpdf = OracleTool("qpdf");
  ASSERT_EQ(
      RunProgram({qpdf, "--object-streams=generate", dir.File("base.pdf"), dir.File("streams.pdf")})
          .exit_code,
      0);
  ASSERT_EQ(RunProgram({qpdf, "--qdf", "--object-streams=generate", dir.File("base.pdf"),
                        dir.File("qdf.pdf")})
                .exit_code,
            0);
  ASSERT_EQ(RunProgram({qpdf, "--allow-weak-crypto", "--object-streams=generate", "--encrypt", "pw",
                        "pw", "40", "--", dir.File("base.pdf"), dir.File("protected.pdf")})
                .exit_code,
            0);
  WriteFile(dir.File("page.ppm"), "P6 40 30 255\n" + std::string(size_t{40} * 30 * 3, '\x80'));
  ASSERT_EQ(RunProgram({OracleTool("img2pdf"), "--engine", "pikepdf", "-o", dir.File("pike.pdf"),
                        dir.File("page.ppm")})
                .exit_code,
            0);
  const std::string streams = ReadFile(dir.File("streams.pdf"));
  const std::string trailer =
      RunProgram({qpdf, "--show-object=trailer", dir.File("streams.pdf")}).out;
  const size_t startxref = streams.rfind("startxref");
  ASSERT_NE(startxref, std::string::npos);
  const std::string stream_at = std::to_string(std::atoll(streams.c_str() + startxref + 9));
  const int size = std::atoi(trailer.c_str() + trailer.find("/Size ") + 6);
  char line[64];
  {
    // Hybrid: a table listing the objects at file offsets (one subsection each), XRefStm
    // naming the stream that lists the others.
    std::string f = streams;
    const size_t xref = f.size();
    f += "xref\n0 1\n0000000000 65535 f\r\n";
    const std::string shown = "\n" + RunProgram({qpdf, "--show-xref", dir.File("streams.pdf")}).out;
    for (int i = 1; i < size; ++i) {
      const size_t at = shown.find("\n" + std::to_string(i) + "/0: uncompressed; offset = ");
      if (at == std::string::npos)
        continue;
      std::snprintf(line, sizeof(line), "%d 1\n%010lld 00000 n\r\n", i,
                    std::atoll(shown.c_str() + shown.find("= ", at) + 2));
      f += line;
    }
    f += "trailer\n<< /Size " + std::to_string(size) + " /Root " + ValueAfter(trailer, "/Root") +
         " /Info " + ValueAfter(trailer, "/Info") + " /XRefStm " + stream_at + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
    WriteFile(dir.File("hybrid.pdf"), f);
  }
  {
    // A classic update on top of the stream: one new object, Prev to the stream.
    std::string f = streams;
    const size_t object = f.size();
    f += std::to_string(size) + " 0 obj\n<< /Producer (update) >>\nendobj\n";
    const size_t xref = f.size();
    std::snprintf(line, sizeof(line), "%010zu 00000 n\r\n", object);
    f += "xref\n0 1\n0000000000 65535 f\r\n" + std::to_string(size) + " 1\n" + line +
         "trailer\n<< /Size " + std::to_string(size + 1) + " /Root " +
         ValueAfter(trailer, "/Root") + " /Info " + std::to_string(size) + " 0 R /Prev " +
         stream_at + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    WriteFile(dir.File("prev.pdf"), f);
  }
  for (const char* name :
       {"streams.pdf", "qdf.pdf", "protected.pdf", "pike.pdf", "hybrid.pdf", "prev.pdf"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    SaveOptions o;
    if (std::string(name) == "protected.pdf")
      o.password = "pw";
    ExpectClean(path, o.password);
    const std::string before = Render(path, 1, o.password);
    o.bits = 8;
    o.filter = "flate";
    SaveResult r = Append(path, {&b}, o);
    ASSERT_EQ(r.err, 0) << r.msg;
    ExpectClean(path, o.password);
    EXPECT_EQ(PageCount(path, o.password), 2);
    EXPECT_TRUE(Render(path, 1, o.password) == before);
    EXPECT_TRUE(ImageRgb(dir, path, 2, o.password) == b.Rgb());
    ExpectEndsWithEof(path);
    // Our own cross-reference stream is read back by the next update.
    o.bits = 24;
    r = Append(path, {&a}, o);
    ASSERT_EQ(r.err, 0) << r.msg;
    ExpectClean(path, o.password);
    EXPECT_EQ(PageCount(path, o.password), 3);
    EXPECT_TRUE(Render(path, 1, o.password) == before);
  }
}

TEST(WriterOracle, RefusedUpdatesLeaveTheFileAlone) {
  TempDir dir;
  TempDir temp;
  tsl::testing::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  const TestPage a = MakePage(24, 60, 40);
  ASSERT_EQ(SaveNew(dir.File("base.pdf"), {&a}, SaveOptions()).err, 0);
  // A header further in would not match the offsets the update writes.
  WriteFile(dir.File("shifted.pdf"), "junk\n" + ReadFile(dir.File("base.pdf")));
  {
    const std::string before = Sha(dir.File("shifted.pdf"));
    EXPECT_EQ(Append(dir.File("shifted.pdf"), {&a}, SaveOptions()).err, 30);
    EXPECT_EQ(Sha(dir.File("shifted.pdf")), before);
  }
  // A write that fails half-way leaves the file as it was, with no copy left behind.
  for (int64_t after : {0, 100, 3000}) {
    SCOPED_TRACE(after);
    const std::string before = Sha(dir.File("base.pdf"));
    TParser::FailDiskWritesAfterForTesting(after);
    EXPECT_EQ(Append(dir.File("base.pdf"), {&a, &a}, SaveOptions()).err, 106);
    TParser::FailDiskWritesAfterForTesting(-1);
    EXPECT_EQ(Sha(dir.File("base.pdf")), before);
    EXPECT_EQ(RunProgram({"ls", "-A", temp.path()}).out, "");
  }
  // Encryption that does not match the file.
  EXPECT_EQ(Append(dir.File("base.pdf"), {&a}, SaveOptions{.password = "pw"}).err, 145);
  SaveOptions p;
  p.password = "pw";
  ASSERT_EQ(SaveNew(dir.File("p.pdf"), {&a}, p).err, 0);
  EXPECT_EQ(Append(dir.File("p.pdf"), {&a}, SaveOptions()).err, 146);
  EXPECT_EQ(Append(dir.File("p.pdf"), {&a}, SaveOptions{.password = "no"}).err, 144);
  EXPECT_EQ(Append(dir.File("p.pdf"), {&a}, SaveOptions{.password = "pw", .no_print = true}).err,
            149);
}

TEST(WriterOracle, FailuresAreReported) {
  const TestPage a = MakePage(24, 60, 40);
  EXPECT_EQ(SaveNew("/dev/full", {&a}, SaveOptions()).err, 106);
  SaveOptions o;
  o.spooled = true;
  o.progress = [](glib::ProgressInfo*) { return false; };
  TempDir dir;
  const TestPage tall = MakePage(24, 60, 400);
  EXPECT_EQ(SaveNew(dir.File("c.pdf"), {&tall}, o).err, 107);
  // Noise under LZW and CCITT fits the estimate of a memory save.
  for (const char* filter : {"lzw", "g4", "g3"}) {
    SCOPED_TRACE(filter);
    const TestPage noise = MakePage(std::string(filter) == "lzw" ? 8 : 1, 2480, 3508, false, true);
    SaveOptions m;
    m.bits = std::string(filter) == "lzw" ? 8 : 1;
    m.filter = filter;
    m.memory = true;
    m.dpi = 300;
    SaveResult r = SaveNew("", {&noise}, m);
    EXPECT_EQ(r.err, 0) << r.msg;
    WriteFile(dir.File("n.pdf"), r.memory);
    ExpectClean(dir.File("n.pdf"));
  }
}

}  // namespace
}  // namespace pdf::testing
