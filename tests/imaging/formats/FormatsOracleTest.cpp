// The readers against files the oracles wrote, and the writers' files opened by the oracles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/formats/ImageFunctions.h"
#include "imaging/formats/bmp/Bmp.h"
#include "imaging/formats/tga/Tga.h"
#include "imaging/options/ImageSave.h"
#include "tests/imaging/formats/FormatsTestUtil.h"

namespace {

using namespace tsl::testing;

struct OracleCase {
  const char* name;
  std::vector<std::string> convert_args;  // between "rose:" and the output
  const char* output;                     // output spec, with %s for the path
  LoadFn load;
  int tolerance;
  // Pillow judges instead of ImageMagick (ImageMagick widens 16-bit channels by shifting).
  bool pillow = false;
};

std::string PillowRgba(const std::string& path) {
  return RunProgram({OraclePython(), "-c",
                     "import sys; from PIL import Image; "
                     "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
                     path})
      .out;
}

std::string Out(const char* spec, const std::string& path) {
  std::string s = spec;
  const size_t at = s.find("%s");
  return s.substr(0, at) + path + s.substr(at + 2);
}

class formats_bmp_tga_pcx : public ::testing::TestWithParam<OracleCase> {};

TEST_P(formats_bmp_tga_pcx, ReadsOracleFile) {
  const OracleCase& c = GetParam();
  const std::string path = TempDir() + "/" + c.name;
  std::vector<std::string> argv = {OracleTool("convert"), "rose:"};
  argv.insert(argv.end(), c.convert_args.begin(), c.convert_args.end());
  argv.push_back(Out(c.output, path));
  ASSERT_EQ(RunProgram(argv).exit_code, 0);
  const Rgba ours = LoadRgba(c.load, path);
  ASSERT_TRUE(ours.rc.ok()) << std::hex << ours.rc.value();
  const std::string theirs = c.pillow ? PillowRgba(path) : MagickRgba(path);
  EXPECT_EQ(ours.width, 70);
  EXPECT_EQ(ours.height, 46);
  EXPECT_EQ(CountDiffering(ours.bytes, theirs, c.tolerance), 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Oracle,
    formats_bmp_tga_pcx,
    ::testing::Values(OracleCase{"bmp3.bmp", {}, "bmp3:%s", glib::LoadBMPImageData, 0},
                      OracleCase{"bmp2.bmp", {}, "bmp2:%s", glib::LoadBMPImageData, 0},
                      OracleCase{"rle8.bmp",
                                 {"-type", "Palette", "-compress", "RLE"},
                                 "bmp3:%s",
                                 glib::LoadBMPImageData,
                                 0},
                      OracleCase{"rgb565.bmp",
                                 {"-define", "bmp:subtype=RGB565"},
                                 "bmp:%s",
                                 glib::LoadBMPImageData,
                                 1},
                      OracleCase{"rgb555.bmp",
                                 {"-define", "bmp:subtype=RGB555"},
                                 "bmp:%s",
                                 glib::LoadBMPImageData,
                                 1},
                      OracleCase{"argb1555.bmp",
                                 {"-alpha", "set", "-define", "bmp:subtype=ARGB1555"},
                                 "bmp:%s",
                                 glib::LoadBMPImageData,
                                 1,
                                 true},
                      // No oracle widens 4-bit channels by repeating bits (ImageMagick shifts them,
                      // Pillow refuses the layout): within 15 of ImageMagick's values.
                      OracleCase{"argb4444.bmp",
                                 {"-alpha", "set", "-define", "bmp:subtype=ARGB4444"},
                                 "bmp:%s",
                                 glib::LoadBMPImageData,
                                 15},
                      OracleCase{"alpha32.bmp",
                                 {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"},
                                 "bmp:%s",
                                 glib::LoadBMPImageData,
                                 0}),

    [](const ::testing::TestParamInfo<OracleCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == '.')
          ch = '_';
      return n;
    });

// Every save target is written from the rose and read back by the oracles.
struct SaveCase {
  const char* name;
  glib::EFormat target;
  bool keeps_colours;
};

class formats_bmp_tga_pcx_save : public ::testing::TestWithParam<SaveCase> {};

template <typename Options>
void SaveRose(const std::string& src,
              const std::string& out,
              glib::EFormat target,
              LoadFn load,
              glib::ERetcode (*save)(const void*, glib::ImageDataExchange*, glib::ImageSave*)) {
  glib::ImageDataExchange data;
  ASSERT_TRUE(load(src.c_str(), &data, nullptr).ok());
  data.pages.At(0)->bitmap.owns = 1;
  Options options;
  options.target = target;
  ASSERT_TRUE(save(out.c_str(), &data, &options).ok());
}

TEST_P(formats_bmp_tga_pcx_save, BmpTargetOpensInOracles) {
  const SaveCase& c = GetParam();
  const std::string src = TempDir() + "/save_src.bmp";
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "-alpha", "set", "-channel", "A", "-fx",
                        "i>35?1:0.2", "+channel", "bmp:" + src})
                .exit_code,
            0);
  const std::string out = TempDir() + "/save_" + std::string(c.name) + ".bmp";
  SaveRose<glib::BMPSave>(src, out, c.target, glib::LoadBMPImageData, glib::SaveBMPImageData);
  const auto id = RunProgram({OracleTool("identify"), "-format", "%w %h", out});
  EXPECT_EQ(id.out, "70 46") << id.err;
  const auto py = RunProgram({OraclePython(), "-c",
                              "import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
                              "im.load(); print(im.size)",
                              out});
  EXPECT_EQ(py.out, "(70, 46)\n") << py.err;
  if (c.keeps_colours) {
    const auto ae = RunProgram({OracleTool("compare"), "-metric", "AE", src, out, "null:"});
    EXPECT_EQ(ae.err, "0") << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets,
                         formats_bmp_tga_pcx_save,
                         ::testing::Values(SaveCase{"i1", glib::EFormat::kIndexed1, false},
                                           SaveCase{"i4", glib::EFormat::kIndexed4, false},
                                           SaveCase{"i8", glib::EFormat::kIndexed8, false},
                                           SaveCase{"rgb565", glib::EFormat::kRgb565, false},
                                           SaveCase{"rgb555", glib::EFormat::kRgb555, false},
                                           SaveCase{"rgba5551", glib::EFormat::kRgba5551, false},
                                           SaveCase{"rgb24", glib::EFormat::kRgb24, false},
                                           SaveCase{"rgbx32", glib::EFormat::kRgbx32, false},
                                           SaveCase{"rgba32", glib::EFormat::kRgba32, true}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
