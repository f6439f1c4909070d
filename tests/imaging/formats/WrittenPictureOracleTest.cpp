// imgtool convert into each of the formats it writes, from pictures of each kind (colour, grey,
// 8-bit and 4-bit palette, bilevel, with alpha): the file opens in the reference reader of its
// format without a word, and Pillow (pdftoppm for PDF pages) sees the source's picture in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::OraclePython;
using tsl::testing::OracleTool;
using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

// The sources, 40 x 30, drawn by Pillow: colour bands and a gradient, its grey, an 8-bit and a
// 4-bit palette of it, a bilevel checkerboard, and the colour with alpha from 0 to 255.
const char kMakeSources[] = R"(
import sys
from PIL import Image
d = sys.argv[1]
rgb = Image.new('RGB', (40, 30))
rgb.putdata([((x * 6) % 256, (y * 8) % 256, 255 - x * 6 if x < 20 else 40)
             for y in range(30) for x in range(40)])
rgb.save(d + '/rgb.png')
rgb.convert('L').save(d + '/gray.png')
rgb.quantize(200).save(d + '/pal8.png')
rgb.quantize(16).save(d + '/pal4.bmp')
bw = Image.new('1', (40, 30))
bw.putdata([255 if (x // 5 + y // 5) % 2 else 0 for y in range(30) for x in range(40)])
bw.save(d + '/bw.png')
rgba = rgb.copy()
rgba.putalpha(Image.linear_gradient('L').resize((40, 30)))
rgba.save(d + '/rgba.png')
)";

class WrittenPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProgramResult made = RunProgram({OraclePython(), "-c", kMakeSources, dir_.path()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // The reference reader's complaints about `file` (empty when it has none) and the path of a
  // picture Pillow can open: for a PDF the image the page holds (pdfimages), and in `drawn`
  // the page pdftoppm draws at 96 dpi.
  std::string Reopen(const std::string& file, std::string* picture, std::string* drawn) {
    const std::string ext = file.substr(file.rfind('.') + 1);
    *picture = file;
    const auto said = [](const ProgramResult& r) {
      return r.exit_code == 0 ? r.err : "exit " + std::to_string(r.exit_code) + ": " + r.err;
    };
    if (ext == "png") {
      const ProgramResult r = RunProgram({OracleTool("pngcheck"), "-q", file});
      return r.exit_code == 0 ? "" : r.out + r.err;
    }
    if (ext == "tif")
      return said(RunProgram({OracleTool("tiffinfo"), "-D", file}));
    if (ext == "jpg")
      return said(RunProgram({OracleTool("djpeg"), "-outfile", "/dev/null", file}));
    if (ext == "pdf") {
      *drawn = file + "-page";
      const std::string page = said(
          RunProgram({OracleTool("pdftoppm"), "-r", "96", "-png", "-singlefile", file, *drawn}));
      *drawn += ".png";
      *picture = file + "-image";
      const std::string image = said(RunProgram({OracleTool("pdfimages"), "-png", file, *picture}));
      *picture += "-000.png";
      return page + image;
    }
    // BMP, GIF, PCX, DCX: Pillow itself, warnings made errors.
    return said(RunProgram(
        {OraclePython(), "-W", "error", "-c",
         "import sys\nfrom PIL import Image\nwith Image.open(sys.argv[1]) as im: im.load()",
         file}));
  }

  // same_picture.py over two files with its options; its words when they differ.
  std::string Differ(const std::string& expected,
                     const std::string& actual,
                     int tolerance,
                     int allow,
                     bool over_white) {
    std::vector<std::string> argv = {
        OraclePython(),
        std::string(std::getenv("TSL_SOURCE_DIR")) + "/tests/imaging/formats/same_picture.py",
        expected,
        actual,
        "--tolerance",
        std::to_string(tolerance),
        "--allow",
        std::to_string(allow)};
    if (over_white)
      argv.emplace_back("--over-white");
    const ProgramResult r = RunProgram(argv);
    return r.exit_code == 0 ? "" : r.out + r.err;
  }

  tsl::testing::TempDir dir_;
};

TEST_F(WrittenPicture, EveryOutputFormatHoldsTheSourcesPicture) {
  struct Case {
    const char* source;
    const char* out;
    int tolerance;  // per sample
    int allow;      // pixels past it
  };
  // JPEG is lossy (colour edges smear); a GIF of a colour picture has at most 256 colours; a
  // picture with alpha is judged over white where the format keeps no alpha (BMP, PNG and TIFF
  // keep it).
  const Case cases[] = {
      {"rgb.png", "bmp", 0, 0},   {"rgb.png", "tif", 0, 0},   {"rgb.png", "png", 0, 0},
      {"rgb.png", "pcx", 0, 0},   {"rgb.png", "dcx", 0, 0},   {"rgb.png", "pdf", 0, 0},
      {"rgb.png", "jpg", 16, 0},  {"rgb.png", "gif", 16, 0},  {"gray.png", "bmp", 0, 0},
      {"gray.png", "tif", 0, 0},  {"gray.png", "png", 0, 0},  {"gray.png", "pcx", 0, 0},
      {"gray.png", "dcx", 0, 0},  {"gray.png", "pdf", 0, 0},  {"gray.png", "jpg", 8, 0},
      {"gray.png", "gif", 0, 0},  {"pal8.png", "bmp", 0, 0},  {"pal8.png", "tif", 0, 0},
      {"pal8.png", "png", 0, 0},  {"pal8.png", "pcx", 0, 0},  {"pal8.png", "dcx", 0, 0},
      {"pal8.png", "pdf", 0, 0},  {"pal8.png", "jpg", 32, 0}, {"pal8.png", "gif", 0, 0},
      {"pal4.bmp", "bmp", 0, 0},  {"pal4.bmp", "tif", 0, 0},  {"pal4.bmp", "png", 0, 0},
      {"pal4.bmp", "pcx", 0, 0},  {"pal4.bmp", "dcx", 0, 0},  {"pal4.bmp", "pdf", 0, 0},
      {"pal4.bmp", "jpg", 48, 0}, {"pal4.bmp", "gif", 0, 0},  {"bw.png", "bmp", 0, 0},
      {"bw.png", "tif", 0, 0},    {"bw.png", "png", 0, 0},    {"bw.png", "pcx", 0, 0},
      {"bw.png", "dcx", 0, 0},    {"bw.png", "pdf", 0, 0},    {"bw.png", "jpg", 32, 0},
      {"bw.png", "gif", 0, 0},    {"rgba.png", "bmp", 0, 0},  {"rgba.png", "pcx", 1, 0},
      {"rgba.png", "dcx", 1, 0},  {"rgba.png", "pdf", 1, 0},  {"rgba.png", "jpg", 24, 0},
      {"rgba.png", "gif", 24, 0}, {"rgba.png", "png", 0, 0},  {"rgba.png", "tif", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string in = dir_.File(c.source);
    const std::string out = dir_.File(std::string(c.source) + "." + c.out);
    SCOPED_TRACE(std::string(c.source) + " -> " + c.out);
    const ProgramResult written =
        RunProgram({tsl::testing::BuiltFile("imgtool"), "convert", in, out});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    EXPECT_EQ(written.err, "");
    std::string picture;
    std::string drawn;
    EXPECT_EQ(Reopen(out, &picture, &drawn), "");
    // Where the format keeps no alpha, the source is judged over white.
    const std::string out_ext = c.out;
    const bool over_white = std::string(c.source) == "rgba.png" && out_ext != "bmp" &&
                            out_ext != "png" && out_ext != "tif";
    EXPECT_EQ(Differ(in, picture, c.tolerance, c.allow, over_white), "");
    // A PDF page is the picture's size: drawn at the picture's resolution, it has its pixels
    // (their values smoothed by the drawing, so only the size is judged).
    if (!drawn.empty()) {
      EXPECT_EQ(Differ(in, drawn, 255, 0, over_white), "");
    }
  }
}

// save --gray grays a palette picture as it grays the same colours in true colour, in every
// format, to the colours' luma (0.299 red, 0.587 green, 0.114 blue) whatever order the format
// stores its samples in.
TEST_F(WrittenPicture, PaletteGraysAsItsColours) {
  const ProgramResult made =
      RunProgram({OraclePython(), "-c",
                  "import sys\nfrom PIL import Image\nim = Image.new('P', (4, 1))\n"
                  "im.putpalette([255, 0, 0, 0, 0, 255, 0, 255, 0, 200, 100, 50] + [0] * 756)\n"
                  "im.putdata([0, 1, 2, 3])\nim.save(sys.argv[1] + '/four.png')\n"
                  "im.convert('RGB').save(sys.argv[1] + '/four-rgb.png')\n",
                  dir_.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto levels = [&](const std::string& file) {
    return RunProgram({OraclePython(), "-c",
                       "import sys\nfrom PIL import Image\nwith Image.open(sys.argv[1]) as im:\n"
                       "  print([p[0] for p in im.convert('RGB').getdata()])",
                       file})
        .out;
  };
  for (const char* ext : {"bmp", "png", "pcx", "tga"}) {
    SCOPED_TRACE(ext);
    std::string got[2];
    for (int k = 0; k < 2; ++k) {
      const std::string source = dir_.File(k == 0 ? "four.png" : "four-rgb.png");
      const std::string out = source + "-gray." + ext;
      const ProgramResult r =
          RunProgram({tsl::testing::BuiltFile("imgtool"), "save", source, out, "--gray"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      got[k] = levels(out);
    }
    EXPECT_EQ(got[0], got[1]) << "palette against true colour";
    EXPECT_EQ(got[0], "[76, 28, 149, 124]\n");
  }
}

// --bpp 1 --gray writes a bilevel page from any source: a 1-bit BMP whose pixels are the
// source's grey (its luma) at a threshold of half intensity, and a 1-bit PCX in the common form
// (bit 1 white, palette black then white) that Pillow shows as we do, not as a negative.
TEST_F(WrittenPicture, BilevelPagesFromEverySource) {
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  for (const char* source : {"rgb.png", "gray.png", "pal4.bmp", "bw.png"}) {
    SCOPED_TRACE(source);
    const std::string in = dir_.File(source);
    const std::string bmp = dir_.File(std::string(source) + "-1.bmp");
    const ProgramResult r = RunProgram({imgtool, "save", in, bmp, "--bpp", "1", "--gray"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const ProgramResult judged = RunProgram(
        {OraclePython(), "-c",
         "import sys\nfrom PIL import Image\n"
         "src = Image.open(sys.argv[1]).convert('RGB')\nout = Image.open(sys.argv[2])\n"
         "assert out.mode in ('1', 'P') and open(sys.argv[2], 'rb').read()[28] == 1, out.mode\n"
         "want = [255 if (77 * r + 150 * g + 29 * b) >> 8 >= 128 else 0 for r, g, b in "
         "src.getdata()]\n"
         "got = list(out.convert('L').getdata())\n"
         "print(sum(1 for a, b in zip(want, got) if a != b))",
         in, bmp});
    EXPECT_EQ(judged.out, "0\n") << judged.err;

    const std::string pcx = dir_.File(std::string(source) + "-1.pcx");
    ASSERT_EQ(RunProgram({imgtool, "save", in, pcx, "--bpp", "1", "--gray"}).exit_code, 0);
    const std::string ours = dir_.File(std::string(source) + "-1-ours.png");
    ASSERT_EQ(RunProgram({imgtool, "convert", pcx, ours}).exit_code, 0);
    EXPECT_EQ(Differ(ours, pcx, 0, 0, false), "");
    EXPECT_EQ(tsl::testing::ReadFile(pcx).substr(16, 6), std::string("\0\0\0\xff\xff\xff", 6));
  }
}

// imgtool save over a table of sources, targets and options (save_table.py), each output
// judged by Pillow or libtiff's tiff2rgba: pictures with alpha laid on white where the target
// keeps none, grey as luma in every format, tiled TIFF files others decode, 1- and 4-bit pages
// in PDF, PCX lines of even length; and convert with --page lays alpha as without it.
TEST_F(WrittenPicture, SaveTableAsOtherDecodersSeeIt) {
  const ProgramResult r = RunProgram(
      {OraclePython(),
       std::string(std::getenv("TSL_SOURCE_DIR")) + "/tests/imaging/formats/save_table.py",
       tsl::testing::BuiltFile("imgtool")});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A resolution without a unit is the pixels' aspect ratio, not a density: the lower density
// is 96 dpi and the other keeps the ratio, for the units tifffile, exiftool and a PNG pHYs
// chunk of unit 0 leave. A 160 x 120 picture is a 120 x 90 pt page at 1:1, half as wide or
// half as high at 2:1 or 1:2, by convert (whole file and --page) and save alike.
TEST_F(WrittenPicture, UnitlessResolutionIsAnAspectRatioAt96Dpi) {
  const ProgramResult made = RunProgram(
      {OraclePython(), "-c",
       "import struct, subprocess, sys, zlib\nimport numpy, tifffile\nfrom PIL import Image\n"
       "d = sys.argv[1]\n"
       "rgb = Image.open(d + '/rgb.png').resize((160, 120))\n"
       "tifffile.imwrite(d + '/tifffile.tif', numpy.array(rgb), photometric='rgb')\n"
       "tifffile.imwrite(d + '/tifffile-2x1.tif', numpy.array(rgb), photometric='rgb',\n"
       "                 resolution=(2, 1), resolutionunit=1)\n"
       "for name, y in (('exif.jpg', 1), ('exif-1x2.jpg', 2)):\n"
       "    rgb.save(d + '/' + name)\n"
       "    subprocess.run(['exiftool', '-q', '-overwrite_original', '-EXIF:ResolutionUnit=None',\n"
       "                    '-EXIF:XResolution=1', '-EXIF:YResolution=%d' % y, d + '/' + name],\n"
       "                   check=True)\n"
       "rgb.save(d + '/phys.png')\n"
       "b = open(d + '/phys.png', 'rb').read()\n"
       "phys = b'pHYs' + struct.pack('>IIB', 1, 2, 0)\n"
       "chunk = struct.pack('>I', 9) + phys + struct.pack('>I', zlib.crc32(phys))\n"
       "at = b.index(b'IDAT') - 4\n"
       "open(d + '/phys-1x2.png', 'wb').write(b[:at] + chunk + b[at:])\n",
       dir_.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const struct {
    const char* name;
    const char* page;
  } cases[] = {{"tifffile.tif", "120 x 90"},
               {"tifffile-2x1.tif", "60 x 90"},
               {"exif.jpg", "120 x 90"},
               {"exif-1x2.jpg", "120 x 45"},
               {"phys-1x2.png", "120 x 45"}};
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  for (const auto& c : cases) {
    const std::string in = dir_.File(c.name);
    const std::vector<std::vector<std::string>> roads = {
        {imgtool, "convert", in, in + "-convert.pdf"},
        {imgtool, "convert", in, in + "-page.pdf", "--page", "1"},
        {imgtool, "save", in, in + "-save.pdf"}};
    for (const std::vector<std::string>& road : roads) {
      SCOPED_TRACE(road[3]);
      const ProgramResult r = RunProgram(road);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const ProgramResult info = RunProgram({OracleTool("pdfinfo"), road[3]});
      EXPECT_NE(info.out.find(std::string(" ") + c.page + " pts"), std::string::npos) << info.out;
    }
  }
}

// A JPEG file's Exif orientation turns and mirrors the picture as Pillow's exif_transpose does
// (and as the same tag does in a TIFF file), through convert and save alike.
TEST_F(WrittenPicture, JpegOrientationIsFollowed) {
  const ProgramResult made =
      RunProgram({OraclePython(), "-c",
                  "import sys\nfrom PIL import Image, ImageOps\nd = sys.argv[1]\n"
                  "src = Image.open(d + '/rgb.png')\n"
                  "for o in range(1, 9):\n"
                  "  ex = Image.Exif()\n  ex[274] = o\n"
                  "  src.save('%s/o%d.jpg' % (d, o), exif=ex.tobytes(), quality=95)\n"
                  "  ImageOps.exif_transpose(Image.open('%s/o%d.jpg' % (d, "
                  "o))).save('%s/o%d-upright.png' % (d, o))\n",
                  dir_.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (int o = 1; o <= 8; ++o) {
    const std::string jpg = dir_.File("o" + std::to_string(o) + ".jpg");
    const std::string upright = dir_.File("o" + std::to_string(o) + "-upright.png");
    for (const char* command : {"convert", "save"}) {
      SCOPED_TRACE(std::string(command) + " orientation " + std::to_string(o));
      const std::string out = dir_.File("o" + std::to_string(o) + "-" + command + ".png");
      const ProgramResult r = RunProgram({tsl::testing::BuiltFile("imgtool"), command, jpg, out});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      // Our decoder and libjpeg differ by a few levels at colour edges; a wrong turn differs
      // by far more.
      EXPECT_EQ(Differ(upright, out, 40, 0, false), "");
    }
  }
}

}  // namespace
