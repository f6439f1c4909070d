// PCX and DCX against the oracles: files ImageMagick and netpbm wrote read as their sources
// are, and every save target opens in pcxtoppm, identify and Pillow with our colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/formats/bmp/Bmp.h"
#include "imaging/formats/pcx/Pcx.h"
#include "imaging/options/ImageSave.h"
#include "tests/imaging/formats/FormatsTestUtil.h"

namespace {

using namespace tsl::testing;

// The command goes through /bin/sh because the callers need redirections such as "> file". Only
// the exit code comes back, so a failure shows neither output nor error text. Paths are joined
// into the command unquoted and must hold no spaces or shell characters.
int Shell(const std::string& command) {
  return RunProgram({"/bin/sh", "-c", command}).exit_code;
}

TEST(formats_bmp_tga_pcx_pcx, ReadsFilesOfOtherWriters) {
  const std::string dir = TempDir();
  const std::string convert = OracleTool("convert");
  const std::string ppm = dir + "/pcx_rose.ppm";
  // Colours are reduced before the PCX is made, so that each netpbm layout can hold its source
  // exactly: 256 colours for one byte per pixel, and 16 for four 1-bit planes, whose index runs
  // from 0 to 15.
  const std::string ppm256 = dir + "/pcx_rose256.ppm";
  const std::string ppm16 = dir + "/pcx_rose16.ppm";
  ASSERT_EQ(Shell(convert + " rose: " + ppm), 0);
  ASSERT_EQ(Shell(convert + " rose: -colors 256 " + ppm256), 0);
  ASSERT_EQ(Shell(convert + " rose: -colors 16 " + ppm16), 0);
  // The third field names the PPM that a netpbm command reads. The two ImageMagick commands start
  // from the built-in rose: picture and leave it empty.
  const std::vector<WriterCase> cases = {
      {"im.pcx", convert + " rose: pcx:$OUT", ""},
      {"im_palette.pcx", convert + " rose: -type Palette pcx:$OUT", ""},
      {"nb_8bit.pcx", "ppmtopcx -8bit " + ppm256 + " > $OUT", ppm256},
      {"nb_24bit.pcx", "ppmtopcx -24bit " + ppm + " > $OUT", ppm},
      {"nb_planes4.pcx", "ppmtopcx -planes 4 " + ppm16 + " > $OUT", ppm16},
  };
  ExpectReadsRoseAsOracles(glib::LoadPCXImageData, dir, cases);
}

TEST(formats_bmp_tga_pcx_pcx, ReadsAMultipageDcx) {
  const std::string dir = TempDir();
  const std::string convert = OracleTool("convert");
  std::vector<std::string> pngs;
  // Three different pictures, so that a page returned out of order cannot pass. The "!" forces
  // exactly 64x48 whatever the shape of the source. File names take the vector's size before the
  // push: dcx_0, dcx_1 and dcx_2.
  for (const char* spec : {"rose:", "logo:", "granite:"}) {
    pngs.push_back(dir + "/dcx_" + std::to_string(pngs.size()) + ".png");
    ASSERT_EQ(Shell(convert + " " + spec + " -resize 64x48! " + pngs.back()), 0);
  }
  const std::string dcx = dir + "/abc.dcx";
  ASSERT_EQ(Shell(convert + " " + pngs[0] + " " + pngs[1] + " " + pngs[2] + " dcx:" + dcx), 0);
  glib::ImageDataExchange data;
  // The call hands back the info through this pointer, and the test deletes it.
  glib::ImageInfo* info = nullptr;
  ASSERT_TRUE(glib::GetDCXFileInfo(dcx.c_str(), &data, &info).ok());
  EXPECT_EQ(info->pageCount, 3u);
  EXPECT_EQ(info->formatId, glib::kFormatDCX);
  delete info;
  for (uint32_t p = 0; p < 3; ++p) {
    // Pages are asked for one at a time, counted from 0, each with a fresh ImageLoad so that
    // nothing carries over from the page before.
    glib::ImageLoad one;
    one.firstPage = p;
    one.pageCount = 1;
    const Rgba ours = LoadRgba(glib::LoadDCXImageData, dcx, &one);
    ASSERT_TRUE(ours.rc.ok()) << p;
    EXPECT_EQ(CountDiffering(ours.bytes, MagickRgba(pngs[p]), 0), 0u) << p;
  }
  // The PCX loader takes the first page.
  EXPECT_EQ(LoadRgba(glib::LoadPCXImageData, dcx).bytes, MagickRgba(pngs[0]));
}

TEST(formats_bmp_tga_pcx_pcx, EverySaveTargetOpensInTheOracles) {
  const std::string src = TempDir() + "/pcx_src.bmp";
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "bmp3:" + src}).exit_code, 0);
  struct Target {
    glib::EFormat format;
    bool keeps_colours;
  };
  const Target targets[] = {
      {glib::EFormat::kGray1, false},
      {glib::EFormat::kIndexed4, false},
      {glib::EFormat::kIndexed8, false},
      {glib::EFormat::kRgb24, true},
  };
  for (const Target& t : targets) {
    // The source is loaded again for each target, so every save starts from the BMP's own colours
    // and not from what an earlier save left in memory.
    glib::ImageDataExchange data;
    ASSERT_TRUE(glib::LoadBMPImageData(src.c_str(), &data, nullptr).ok());
    data.pages.At(0)->bitmap.owns = 1;
    glib::PCXSave options;
    options.target = t.format;
    const std::string out =
        TempDir() + "/pcx_out_" + std::to_string(glib::FormatValue(t.format)) + ".pcx";
    ASSERT_TRUE(glib::SavePCXImageData(out.c_str(), &data, &options).ok()) << out;
    const Rgba ours = LoadRgba(glib::LoadPCXImageData, out);
    ASSERT_TRUE(ours.rc.ok()) << out;
    // The rose: picture is 70 pixels wide and 46 high.
    EXPECT_EQ(RunProgram({OracleTool("identify"), "-format", "%w %h", out}).out, "70 46");
    const std::string ppm = out + ".ppm";
    // The redirection needs a shell, hence Shell and not RunProgram. What pcxtoppm says on
    // standard error is dropped, and its exit code alone tells whether it opened the file.
    std::string command = OracleTool("pcxtoppm");
    command.append(" ").append(out).append(" > ").append(ppm).append(" 2>/dev/null");
    ASSERT_EQ(Shell(command), 0) << out;
    // A 1-bit file reads as black and white here and in Pillow; pcxtoppm takes the two
    // colours of the header palette instead.
    if (t.format != glib::EFormat::kGray1) {
      EXPECT_EQ(CountDiffering(ours.bytes, MagickRgba(ppm), 0), 0u) << out;
    }
    // This compares two readers of the same saved file. It holds for the reduced targets as well,
    // where the colours may differ from the source.
    EXPECT_EQ(CountDiffering(ours.bytes, PillowRgba(out), 0), 0u) << out;
    if (t.keeps_colours) {
      // ImageMagick's compare prints its metric on standard error, so the count of differing
      // pixels is read from err; "null:" discards the difference picture. Only the 24-bit target
      // must match the source pixel for pixel.
      const auto ae = RunProgram({OracleTool("compare"), "-metric", "AE", src, out, "null:"});
      EXPECT_EQ(ae.err, "0") << out;
    }
  }
}

// A 1-bit page whose palette starts with white, saved 1-bit with and without the gray option:
// Pillow (black and white by index) and pcxtoppm (the header palette) both see its colours.
TEST(formats_bmp_tga_pcx_pcx, OneBitWhiteFirstPaletteKeepsColours) {
  const std::string src = TempDir() + "/pcx_white_first.bmp";
  WriteFile(src, WhiteFirstOneBitBmp());
  // The reference is taken once from the BMP, before the loop, and all four saved files are held
  // to it.
  const Rgba expected = LoadRgba(glib::LoadBMPImageData, src);
  ASSERT_TRUE(expected.rc.ok());
  ASSERT_EQ(expected.bytes.substr(0, 4), std::string(4, '\xFF'));  // top left white
  // Two targets times two gray settings give four files. Both values are part of the file name, so
  // no run overwrites or reads the result of another.
  for (const glib::EFormat target : {glib::EFormat::kIndexed1, glib::EFormat::kGray1}) {
    for (const uint8_t gray : {uint8_t{0}, uint8_t{1}}) {
      glib::ImageDataExchange data;
      ASSERT_TRUE(glib::LoadBMPImageData(src.c_str(), &data, nullptr).ok());
      data.pages.At(0)->bitmap.owns = 1;
      glib::PCXSave options;
      options.target = target;
      options.gray = gray;
      const std::string out = TempDir() + "/pcx_white_first_" +
                              std::to_string(glib::FormatValue(target)) + "_" +
                              std::to_string(gray) + ".pcx";
      ASSERT_TRUE(glib::SavePCXImageData(out.c_str(), &data, &options).ok()) << out;
      // Neither check suffices alone. With white as colour 0 and the bits left as they were,
      // pcxtoppm would show the right picture through the header palette, while Pillow, which
      // takes index 0 as black, would show it inverted.
      EXPECT_EQ(PillowRgba(out), expected.bytes) << out;
      const std::string ppm = out + ".ppm";
      std::string command = OracleTool("pcxtoppm");
      command.append(" ").append(out).append(" > ").append(ppm).append(" 2>/dev/null");
      ASSERT_EQ(Shell(command), 0);
      EXPECT_EQ(MagickRgba(ppm), expected.bytes) << out;
      EXPECT_EQ(LoadRgba(glib::LoadPCXImageData, out).bytes, expected.bytes) << out;
    }
  }
}

}  // namespace
