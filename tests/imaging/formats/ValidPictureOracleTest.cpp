// imgtool convert on valid files that came out wrong: the picture written is the input's as
// Pillow decodes it (PDF pages as pdftoppm draws them), for pictures with alpha, two-colour
// pictures and multi-page inputs with a bilevel page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

std::string Valid(const std::string& name) {
  return tsl::testing::TestDataPath("imaging/valid/" + name);
}

// same_picture.py over two files: exit 0 when the pictures agree (`allow` pixels may differ
// by more than `tolerance`).
ProgramResult Compare(const std::string& expected,
                      const std::string& actual,
                      bool over_white,
                      int tolerance,
                      int allow = 0) {
  std::vector<std::string> argv = {
      tsl::testing::OraclePython(),
      std::string(std::getenv("TSL_SOURCE_DIR")) + "/tests/imaging/formats/same_picture.py",
      expected,
      actual,
      "--tolerance",
      std::to_string(tolerance),
      "--allow",
      std::to_string(allow)};
  if (over_white)
    argv.emplace_back("--over-white");
  return RunProgram(argv);
}

class ValidPicture : public ::testing::Test {
 protected:
  // `in` converted to OUT_NAME; the file written (PDF drawn by pdftoppm at W x H as PNG).
  std::string Convert(const std::string& in, const std::string& out_name, int w = 0, int h = 0) {
    std::string out = dir_.File(out_name);
    const ProgramResult r = RunProgram({tsl::testing::BuiltFile("imgtool"), "convert", in, out});
    EXPECT_EQ(r.exit_code, 0) << in << " -> " << out_name << ": " << r.err;
    EXPECT_EQ(r.err, "") << in << " -> " << out_name;
    if (out_name.size() < 4 || out_name.substr(out_name.size() - 4) != ".pdf")
      return out;
    const std::string prefix = dir_.File(out_name + "-page");
    const ProgramResult drawn =
        RunProgram({tsl::testing::OracleTool("pdftoppm"), "-png", "-singlefile", "-scale-to-x",
                    std::to_string(w), "-scale-to-y", std::to_string(h), out, prefix});
    EXPECT_EQ(drawn.exit_code, 0) << out_name << ": " << drawn.err;
    return prefix + ".png";
  }

  // `magick` options applied to `in` by ImageMagick, written as NAME.
  std::string Made(const std::string& in,
                   const std::vector<std::string>& options,
                   const std::string& name) {
    std::vector<std::string> argv = {tsl::testing::OracleTool("convert"), in};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir_.File(name));
    const ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    return dir_.File(name);
  }

  tsl::testing::TempDir dir_;
};

// Alpha is how opaque a pixel is, whether the TIFF calls it associated or unassociated: an
// opaque picture stays opaque (it came out white, or with alpha 0 in BMP). PNG, TIFF and BMP
// keep the alpha.
TEST_F(ValidPicture, UnassociatedAlphaKeepsThePicture) {
  const std::string opaque = Valid("tiff-rgba-unassociated-no-icc.tif");
  // 8 bits per sample, alpha from 0 to 255 across the picture (Pillow writes ExtraSamples 2).
  const std::string ramp = dir_.File("ramp.tif");
  const ProgramResult made =
      RunProgram({tsl::testing::OraclePython(), "-c",
                  "import sys\nfrom PIL import Image\nim = Image.new('RGBA', (16, 16))\n"
                  "im.putdata([(10 * (i % 16), 20, 30, i) for i in range(256)])\n"
                  "im.save(sys.argv[1])\n",
                  ramp});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (const std::string& in : {opaque, ramp})
    for (const char* ext : {"png", "tif", "bmp"}) {
      const std::string out = Convert(in, std::string("alpha.") + ext);
      const ProgramResult same = Compare(in, out, false, 1);
      EXPECT_EQ(same.exit_code, 0) << in << " -> " << ext << ":\n" << same.out << same.err;
    }
}

// Pictures with alpha become PDF pages (they failed with "Bad argument"): the page shows the
// picture over white (pdftoppm's smoothing moves single samples of the noisy picture a little).
TEST_F(ValidPicture, PicturesWithAlphaBecomePdfPages) {
  const std::string png = Valid("png-rgba.png");
  const std::vector<std::string> inputs = {
      png,
      Made(png, {"-define", "bmp:format=bmp4"}, "rgba.bmp"),
      Made(png, {}, "rgba.tga"),
      Made(png, {}, "rgba.tif"),
  };
  for (const std::string& in : inputs) {
    const std::string page = Convert(in, "alpha.pdf", 96, 96);
    const ProgramResult same = Compare(in, page, true, 24);
    EXPECT_EQ(same.exit_code, 0) << in << ":\n" << same.out << same.err;
  }
}

// A 24-bit PCX of exactly two colours (it failed with "Internal error") and the bilevel pages
// of a multi-page input (they failed with "Unsupported destination pixel type") keep their
// pictures.
TEST_F(ValidPicture, TwoColourAndBilevelPagesConvert) {
  const std::string pcx = Valid("pcx24-two-colours.pcx");
  // The drawn page smooths the edge between the two colours: one column of 64 pixels.
  const ProgramResult two = Compare(pcx, Convert(pcx, "two.pdf", 64, 64), false, 8, 64);
  EXPECT_EQ(two.exit_code, 0) << two.out << two.err;
  const std::string g4 = Valid("tiff-multipage-g4.tif");
  const std::string dcx = dir_.File("three.dcx");
  const ProgramResult made =
      RunProgram({tsl::testing::OracleTool("convert"), "-size", "64x48", "gradient:red-blue", "(",
                  g4, "-resize", "64x48!", "-monochrome", ")", "xc:green", dcx});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (const std::string& in : {g4, dcx}) {
    const std::string out = Convert(in, "pages.tif");
    const ProgramResult same = Compare(in, out, false, 0);
    EXPECT_EQ(same.exit_code, 0) << in << ":\n" << same.out << same.err;
  }
}

// Palette pictures keep their colours in every output that holds them as true colour or as a
// palette (red came out blue in PNG and TIFF: the palette was expanded without the swap to
// the output's channel order).
TEST_F(ValidPicture, PalettePicturesKeepTheirColours) {
  const std::string made = dir_.File("made");
  const ProgramResult r =
      RunProgram({tsl::testing::OraclePython(), "-c",
                  "import sys\nfrom PIL import Image\nim = Image.new('P', (16, 8))\n"
                  "im.putpalette([255, 0, 0, 0, 160, 0, 0, 0, 255, 250, 200, 10] + [0] * 756)\n"
                  "im.putdata([(x // 4) for y in range(8) for x in range(16)])\n"
                  "for ext in ('gif', 'png', 'pcx', 'bmp', 'tif'):\n"
                  "    im.save(sys.argv[1] + '.' + ext)\n",
                  made});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* in_ext : {"gif", "png", "pcx", "bmp", "tif"})
    for (const char* out_ext : {"png", "tif", "bmp", "pcx", "tga"}) {
      const std::string in = made + "." + in_ext;
      const std::string out = Convert(in, std::string("colours.") + out_ext);
      const ProgramResult same = Compare(in, out, false, 0);
      EXPECT_EQ(same.exit_code, 0) << in_ext << " -> " << out_ext << ":\n" << same.out << same.err;
    }
}

}  // namespace

namespace {

// Uncompressed YCbCr in rows of subsampled units (2 x 1, 4 x 4, and 2 x 2 over an odd height
// and width) whose last units are partial: converted and saved without a warning (the data,
// sized by units, were called short) to what libtiff's tiff2rgba gives, pixel for pixel. The
// one exception: the 4 x 4 picture's corner unit, partial both ways, whose column 16 libtiff
// gives in colours no unit holds; its luma samples there are all 236 (Cb 102, Cr 140).
TEST_F(ValidPicture, SubsampledYCbCrWithPartialUnitsIsWhole) {
  struct Case {
    const char* name;
    int allow;  // pixels that may differ from libtiff's
  };
  for (const Case& c : {Case{"tiff-ycbcr-21-valid.tif", 0}, Case{"tiff-ycbcr-44-valid.tif", 3},
                        Case{"tiff-ycbcr-22-odd-height.tif", 0}}) {
    const std::string in = Valid(c.name);
    const std::string reference = dir_.File(std::string(c.name) + "-rgba.tif");
    const ProgramResult made =
        RunProgram({tsl::testing::OracleTool("tiff2rgba"), "-c", "none", in, reference});
    ASSERT_EQ(made.exit_code, 0) << c.name << ": " << made.err;
    std::vector<std::string> outs;
    for (const char* ext : {".png", ".bmp"})
      outs.push_back(Convert(in, std::string("ycbcr") + ext));
    // save loads the picture into memory, where convert streams its rows: the same picture.
    outs.push_back(dir_.File("saved.png"));
    const ProgramResult s =
        RunProgram({tsl::testing::BuiltFile("imgtool"), "save", in, outs.back()});
    EXPECT_EQ(s.exit_code, 0) << c.name << ": " << s.err;
    EXPECT_EQ(s.err, "") << c.name;
    for (const std::string& out : outs) {
      const ProgramResult same = Compare(reference, out, false, 0, c.allow);
      EXPECT_EQ(same.exit_code, 0) << c.name << " -> " << out << ":\n" << same.out << same.err;
    }
  }
  // The corner unit as its samples give it, in every row it covers.
  const std::string corner = dir_.File("corner.png");
  ASSERT_EQ(RunProgram({tsl::testing::BuiltFile("imgtool"), "save",
                        Valid("tiff-ycbcr-44-valid.tif"), corner})
                .exit_code,
            0);
  const ProgramResult pixels =
      RunProgram({tsl::testing::OraclePython(), "-c",
                  "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                  "print([im.getpixel((16, y)) for y in (16, 17, 18)])\n",
                  corner});
  EXPECT_EQ(pixels.out, "[(253, 236, 190), (253, 236, 190), (253, 236, 190)]\n") << pixels.err;
}

}  // namespace
