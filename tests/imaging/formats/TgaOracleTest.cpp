// TGA against the oracles: files ImageMagick and netpbm wrote are read as Pillow reads them
// (ImageMagick's own reader turns bottom-up files over), and every save target opens in
// Pillow, tgatoppm and identify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/formats/bmp/Bmp.h"
#include "imaging/formats/tga/Tga.h"
#include "imaging/options/ImageSave.h"
#include "tests/imaging/formats/FormatsTestUtil.h"

namespace {

using namespace tsl::testing;

std::string Shell(const std::string& command) {
  return RunProgram({"/bin/sh", "-c", command}).err;
}

TEST(formats_bmp_tga_pcx_tga, ReadsFilesOfOtherWriters) {
  const std::string dir = TempDir();
  const std::string ppm = dir + "/tga_rose.ppm";
  const std::string pgm = dir + "/tga_rose.pgm";
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", ppm}).exit_code, 0);
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "-colorspace", "gray", pgm}).exit_code, 0);
  const std::string convert = OracleTool("convert");
  const std::vector<WriterCase> cases = {
      {"im_raw.tga", convert + " rose: tga:$OUT", ""},
      {"im_rle.tga", convert + " rose: -compress RLE tga:$OUT", ""},
      {"im_alpha.tga", convert + " rose: -alpha set -channel A -fx j/h +channel tga:$OUT", ""},
      {"pam_rgb.tga", "pamtotga -rgb " + ppm + " > $OUT", ppm},
      {"pam_rgb_raw.tga", "pamtotga -rgb -norle " + ppm + " > $OUT", ppm},
      // A colour map of one-byte (gray) entries, which neither Pillow nor tgatoppm reads.
      {"pam_cmap.tga", "pamtotga -cmap " + pgm + " > $OUT", pgm},
      {"pam_cmap_raw.tga", "pamtotga -cmap -norle " + pgm + " > $OUT", pgm},
      {"pam_mono.tga", "pamtotga -mono " + pgm + " > $OUT", pgm},
      {"pam_mono_raw.tga", "pamtotga -mono -norle " + pgm + " > $OUT", pgm},
  };
  ExpectReadsRoseAsOracles(glib::LoadTGAImageData, dir, cases);
}

TEST(formats_bmp_tga_pcx_tga, EverySaveTargetOpensInTheOracles) {
  const std::string src = TempDir() + "/tga_src.bmp";
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "bmp3:" + src}).exit_code, 0);
  const Rgba source = LoadRgba(glib::LoadBMPImageData, src);
  ASSERT_TRUE(source.rc.ok());
  struct Target {
    glib::EFormat format;
    const char* type;  // as identify names it
    bool keeps_colours;
  };
  const Target targets[] = {
      {glib::EFormat::kRgb24, "TrueColor", true},
      {glib::EFormat::kRgba32, "TrueColorAlpha", true},
      {glib::EFormat::kIndexed8, "Palette", false},
      {glib::EFormat::kRgb555, "TrueColor", false},
      {glib::EFormat::kRgba5551, "TrueColor", false},
  };
  for (const Target& t : targets) {
    for (const uint8_t rle : {0, 1}) {
      glib::ImageDataExchange data;
      ASSERT_TRUE(glib::LoadBMPImageData(src.c_str(), &data, nullptr).ok());
      data.pages.At(0)->bitmap.owns = 1;
      glib::TGASave options;
      options.target = t.format;
      options.run_length = rle;
      options.write_footer = rle;
      const std::string out = TempDir() + "/tga_out" + std::to_string(rle) + "_" +
                              std::to_string(glib::FormatValue(t.format)) + ".tga";
      ASSERT_TRUE(glib::SaveTGAImageData(out.c_str(), &data, &options).ok());
      const Rgba ours = LoadRgba(glib::LoadTGAImageData, out);
      ASSERT_TRUE(ours.rc.ok()) << out;
      EXPECT_EQ(RunProgram({OracleTool("identify"), "-format", "%w %h", out}).out, "70 46") << out;
      const std::string ppm = out + ".ppm";
      std::string command = OracleTool("tgatoppm");
      command.append(" ").append(out).append(" > ").append(ppm);
      EXPECT_EQ(Shell(command), "") << out;
      // Pillow reads no 15-bit files, and netpbm widens 5-bit channels its own way and keeps
      // no alpha: the 16-bit layouts are compared by colour within a step of 5 bits.
      if (glib::BitsPerPixel(t.format) != 16) {
        EXPECT_EQ(CountDiffering(ours.bytes, PillowRgba(out), 0), 0u) << out;
      } else {
        EXPECT_EQ(CountDiffering(ours.bytes, MagickRgba(ppm), 8, false), 0u) << out;
      }
      if (t.keeps_colours) {
        EXPECT_EQ(CountDiffering(ours.bytes, source.bytes, 0), 0u) << out;
      }
    }
  }
}

}  // namespace
