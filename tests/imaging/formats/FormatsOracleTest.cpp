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

// One row of the reading table. ImageMagick writes its built-in rose picture with these arguments,
// then the loader under test and an oracle decode the same file and their RGBA bytes are compared.
struct OracleCase {
  const char* name;
  std::vector<std::string> convert_args;  // between "rose:" and the output
  // The prefix before the colon picks ImageMagick's writer whatever the file's extension, so
  // "bmp2:%s" and "bmp3:%s" both end in .bmp but give different header versions.
  const char* output;                     // output spec, with %s for the path
  LoadFn load;
  // Slack handed to CountDiffering, needed where two decoders widen narrow channels differently. A
  // 4-bit 15 becomes 255 when its bits are repeated but 240 when shifted, hence the 15 of
  // argb4444.
  int tolerance;
  // Pillow judges instead of ImageMagick (ImageMagick widens 16-bit channels by shifting).
  bool pillow = false;
};

// Puts the path in place of the first %s, so "bmp3:%s" with "/t/a.bmp" gives "bmp3:/t/a.bmp". The
// spec must contain a %s.
std::string Out(const char* spec, const std::string& path) {
  std::string s = spec;
  const size_t at = s.find("%s");
  return s.substr(0, at) + path + s.substr(at + 2);
}

class formats_bmp_tga_pcx : public ::testing::TestWithParam<OracleCase> {};

TEST_P(formats_bmp_tga_pcx, ReadsOracleFile) {
  const OracleCase& c = GetParam();
  const std::string path = TempDir() + "/" + c.name;
  // The case's arguments follow the input and precede the output because ImageMagick works in
  // order: operators act on the picture already read, settings on the write still to come.
  std::vector<std::string> argv = {OracleTool("convert"), "rose:"};
  argv.insert(argv.end(), c.convert_args.begin(), c.convert_args.end());
  argv.push_back(Out(c.output, path));
  ASSERT_EQ(RunProgram(argv).exit_code, 0);
  const Rgba ours = LoadRgba(c.load, path);
  ASSERT_TRUE(ours.rc.ok()) << std::hex << ours.rc.value();
  const std::string theirs = c.pillow ? PillowRgba(path) : MagickRgba(path);
  // The built-in rose is 70 x 46.
  EXPECT_EQ(ours.width, 70);
  EXPECT_EQ(ours.height, 46);
  EXPECT_EQ(CountDiffering(ours.bytes, theirs, c.tolerance), 0u) << c.name;
}

// Each name is both the file written to the temporary directory and the suffix of the test's name,
// so names must stay unique.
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
      // gtest allows only letters, digits and underscores in these names: "bmp3.bmp" becomes
      // "bmp3_bmp".
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == '.')
          ch = '_';
      return n;
    });

// Every save target is written from the rose and read back by the oracles.
struct SaveCase {
  // Used unchanged in the output's file name and as the test's suffix, so it must hold only
  // letters, digits and underscores.
  const char* name;
  glib::EFormat target;
  // True where the saved file must match the source pixel for pixel. The source has partial alpha,
  // so even a 24-bit target, which keeps all three colours, cannot qualify.
  bool keeps_colours;
};

// Separate from the reading fixture because a parameterized fixture has a single parameter type.
class formats_bmp_tga_pcx_save : public ::testing::TestWithParam<SaveCase> {};

// Loads the source and saves it again as the target format. Options must be the save type that
// belongs to the save function, which receives it only as a base pointer. A failed ASSERT leaves
// this helper alone, so the calling test still goes on to its oracle checks.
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
  // The -fx expression is limited to the alpha channel: columns 0 to 35 get 0.2, that is 51 of
  // 255, and columns 36 to 69 are opaque. This makes a target that drops or alters alpha differ
  // from the source.
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "-alpha", "set", "-channel", "A", "-fx",
                        "i>35?1:0.2", "+channel", "bmp:" + src})
                .exit_code,
            0);
  const std::string out = TempDir() + "/save_" + std::string(c.name) + ".bmp";
  SaveRose<glib::BMPSave>(src, out, c.target, glib::LoadBMPImageData, glib::SaveBMPImageData);
  const auto id = RunProgram({OracleTool("identify"), "-format", "%w %h", out});
  EXPECT_EQ(id.out, "70 46") << id.err;
  // Image.open reads little more than the header; load() forces Pillow to decode the pixels too.
  const auto py = RunProgram({OraclePython(), "-c",
                              "import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
                              "im.load(); print(im.size)",
                              out});
  EXPECT_EQ(py.out, "(70, 46)\n") << py.err;
  // A third decoder, from netpbm. The shell is there for the redirection, and only the exit status
  // counts.
  EXPECT_EQ(RunProgram({"/bin/sh", "-c", "bmptopnm " + out + " > /dev/null"}).exit_code, 0)
      << c.name;
  if (c.keeps_colours) {
    // AE counts the pixels that differ, and compare prints it on standard error, so the result is
    // read from err. "null:" discards the difference picture.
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

// A BMP whose pixel data is a JPEG stream (compression 4, bit count 0): decoded by the JPEG
// loader, within rounding of libjpeg's decode of the same stream.
TEST(formats_bmp_tga_pcx_bmp, JpegInsideBmp) {
  const std::string jpg = TempDir() + "/inner.jpg";
  ASSERT_EQ(RunProgram({OracleTool("convert"), "rose:", "-quality", "90", jpg}).exit_code, 0);
  const std::string stream = ReadFile(jpg);
  std::string bmp = "BM";
  // Appends a value in BMP's little-endian order: 70 becomes the bytes 46 00 00 00 in hex.
  const auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bmp.push_back(static_cast<char>(v >> (8 * i)));
  };
  // 54 is the 14-byte file header plus the 40-byte info header. No colour table follows, so it is
  // also the offset of the stream, written two fields later.
  put32(static_cast<uint32_t>(54 + stream.size()));
  put32(0);
  put32(54);
  put32(40);
  put32(70);
  // A positive height means bottom-up rows in an uncompressed BMP, yet the result is compared with
  // the JPEG itself, so the decoded picture must not come out flipped.
  put32(46);
  // The explicit length keeps the zero bytes; built from the bare literal, the string would stop
  // after the first byte.
  bmp += std::string("\x01\x00\x00\x00", 4);  // planes 1, bit count 0
  put32(4);
  // The image size field carries the length of the JPEG stream.
  put32(static_cast<uint32_t>(stream.size()));
  // Both resolutions, the colours used and the important colours, all left at zero.
  for (int i = 0; i < 4; ++i)
    put32(0);
  const std::string path = TempDir() + "/jpeg.bmp";
  WriteFile(path, bmp + stream);
  const Rgba ours = LoadRgba(glib::LoadBMPImageData, path);
  ASSERT_TRUE(ours.rc.ok()) << std::hex << ours.rc.value();
  EXPECT_EQ(ours.width, 70);
  EXPECT_EQ(CountDiffering(ours.bytes, MagickRgba(jpg), 3), 0u);
}

// netpbm's BMP writer at every depth, with Windows and OS/2 headers: the pixels of its source.
TEST(formats_bmp_tga_pcx_bmp, NetpbmDepthsAndHeaders) {
  for (const int bpp : {1, 4, 8, 24}) {
    const std::string ppm = TempDir() + "/nb" + std::to_string(bpp) + ".ppm";
    // Zero stands for no reduction. Otherwise the rose is first cut to what the palette can hold,
    // such as 16 colours at 4 bits, so the BMP can carry its source exactly and the comparison
    // below allows no difference.
    const int colours = bpp == 24 ? 0 : 1 << bpp;
    std::vector<std::string> make = {OracleTool("convert"), "rose:"};
    if (colours != 0) {
      make.insert(make.end(), {"-colors", std::to_string(colours)});
    }
    make.push_back(ppm);
    ASSERT_EQ(RunProgram(make).exit_code, 0);
    for (const char* kind : {"-windows", "-os2"}) {
      const std::string bmp = ppm + kind + ".bmp";
      std::string command = "ppmtobmp -bpp=" + std::to_string(bpp);
      command.append(" ").append(kind).append(" ").append(ppm);
      command.append(" > ").append(bmp).append(" 2>/dev/null");
      ASSERT_EQ(RunProgram({"/bin/sh", "-c", command}).exit_code, 0) << bmp;
      const Rgba ours = LoadRgba(glib::LoadBMPImageData, bmp);
      ASSERT_TRUE(ours.rc.ok()) << bmp;
      EXPECT_EQ(CountDiffering(ours.bytes, MagickRgba(ppm), 0), 0u) << bmp;
      glib::ImageDataExchange data;
      glib::ImageInfo* info = nullptr;
      // The info object comes back through the pointer and is deleted at the end of each round.
      ASSERT_TRUE(glib::GetBMPFileInfo(bmp.c_str(), &data, &info).ok()) << bmp;
      EXPECT_EQ(info->bitsPerPixel, bpp);
      // The second letter of the option tells the kinds apart: "-windows" must report version 3,
      // "-os2" version 1.
      EXPECT_EQ(static_cast<glib::BMPInfo*>(info)->version, kind[1] == 'w' ? 3 : 1) << bmp;
      delete info;
    }
  }
}

// A 1-bit page whose palette starts with white keeps its colours when saved 1-bit, with and
// without the gray option: the written table matches the bits the rows carry.
TEST(formats_bmp_tga_pcx_bmp, OneBitWhiteFirstPaletteKeepsColours) {
  const std::string src = TempDir() + "/white_first.bmp";
  WriteFile(src, WhiteFirstOneBitBmp());
  const Rgba expected = LoadRgba(glib::LoadBMPImageData, src);
  ASSERT_TRUE(expected.rc.ok());
  // Pins our own loader's result to a known colour before it serves as the reference for the saved
  // files.
  ASSERT_EQ(expected.bytes.substr(0, 4), std::string(4, '\xFF'));  // top left white
  for (const uint8_t gray : {uint8_t{0}, uint8_t{1}}) {
    glib::ImageDataExchange data;
    // Loaded afresh for each gray setting, so the second save does not depend on what the first
    // did to the data.
    ASSERT_TRUE(glib::LoadBMPImageData(src.c_str(), &data, nullptr).ok());
    data.pages.At(0)->bitmap.owns = 1;
    glib::BMPSave options;
    options.target = glib::EFormat::kIndexed1;
    options.gray = gray;
    const std::string out = TempDir() + "/white_first_" + std::to_string(gray) + ".bmp";
    ASSERT_TRUE(glib::SaveBMPImageData(out.c_str(), &data, &options).ok());
    EXPECT_EQ(PillowRgba(out), expected.bytes) << "gray " << int{gray};
    EXPECT_EQ(MagickRgba(out), expected.bytes) << "gray " << int{gray};
  }
}

}  // namespace
