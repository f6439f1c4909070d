// Independent decoders judge the files that imgtool jpeg-save writes from the fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/imaging/jpeg/JpegOracleFixture.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::OraclePython;
using tsl::testing::OracleTool;
using tsl::testing::RunProgram;
using tsl::testing::TempDir;

// Each test saves a picture through imgtool and then lets outside programs read the result. The
// static helpers depend on the folder and the imgtool path that SetUpTestSuite fills in, so they
// work only once that has run. The folder lives for the whole suite and is shared by its tests, so
// output names are kept distinct from test to test.
class JpegOracle : public jpeg_testing::JpegOracleFixture {
 protected:
  // GoogleTest finds this hook by its exact name and calls it once, before the suite's first test;
  // the base fixture's TearDownTestSuite deletes the folder again.
  static void SetUpTestSuite() { MakeFixtures({"jpeg-fixtures"}); }

  // Saves `input` with the options and returns the output path.
  static std::string Save(const std::string& input,
                          const std::string& output,
                          const std::vector<std::string>& options) {
    // Both names are taken relative to the suite's folder. File names inside the options are
    // passed on unchanged, so a caller wraps those in In() itself.
    std::vector<std::string> argv = {imgtool_, "jpeg-save", In(input), In(output)};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto result = RunProgram(argv);
    // ASSERT_ macros need a function returning void, so a failed save is recorded here and the
    // path is still returned; the checks that follow then run on it too.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return In(output);
  }

  // Decodes the JPEG with djpeg to a file beside it, then has ImageMagick's compare measure the
  // distance to the reference in decibels.
  static double Psnr(const std::string& reference, const std::string& jpeg) {
    const std::string decoded = jpeg + ".ppm";
    auto djpeg = RunProgram({OracleTool("djpeg"), "-pnm", "-outfile", decoded, jpeg});
    EXPECT_EQ(djpeg.exit_code, 0) << djpeg.err;
    // compare exits with 1 when the pictures merely differ, as lossy ones do, so its exit code is
    // not a criterion here.
    auto compare =
        RunProgram({OracleTool("compare"), "-metric", "PSNR", reference, decoded, "null:"});
    // compare prints the metric on stderr. Text without a leading number becomes 0, which is below
    // every limit used in this suite.
    return std::atof(compare.err.c_str());
  }
};

TEST_F(JpegOracle, EightBitFilesDecodeEverywhere) {
  struct Case {
    const char* input;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"photo.ppm", {}},
      {"photo.ppm", {"--optimize"}},
      {"photo.ppm", {"--restart", "2", "--sampling", "22111100"}},
      {"photo.ppm", {"--sampling", "21111100", "--no-interleave", "--optimize"}},
      {"photo.ppm", {"--model", "rgb"}},
      {"photo.ppm", {"--frame", "progressive"}},
      {"photo.ppm",
       {"--frame", "progressive", "--optimize", "--sampling", "22111100", "--restart", "1"}},
      {"gradient.pgm", {"--model", "gray", "--frame", "extended"}},
      {"text.pgm", {"--model", "gray", "--optimize", "--restart", "1"}},
      {"text.pgm", {"--model", "gray", "--frame", "progressive", "--optimize"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives each case its own file, e0.jpg to e9.jpg, so no case reads what another
    // one wrote.
    const std::string out = Save(c.input, "e" + std::to_string(n++) + ".jpg", c.options);
    const auto info = RunProgram({OracleTool("jpeginfo"), "-c", out});
    // The verdict is taken from jpeginfo's printed text, not from its exit code.
    EXPECT_NE(info.out.find("OK"), std::string::npos) << info.out;
    auto djpeg = RunProgram({OracleTool("djpeg"), "-ppm", "-outfile", out + ".ppm", out});
    EXPECT_EQ(djpeg.exit_code, 0) << djpeg.err;
    EXPECT_EQ(Check({"pillow", out}), "ok\n");
    // jpegtran rewrites the coefficients without going through pixels, so this exercises the
    // entropy-coded data, and "-copy all" makes it carry the extra markers across as well.
    auto jpegtran =
        RunProgram({OracleTool("jpegtran"), "-copy", "all", "-outfile", out + ".t.jpg", out});
    EXPECT_EQ(jpegtran.exit_code, 0) << jpegtran.err;
  }
}

// For 8-bit samples, 35 dB is a root-mean-square error of about 4.5 levels (255 / 10^(35/20)) and
// 45 dB one of about 1.4. The lower limit goes with quality 75 and subsampled chroma.
TEST_F(JpegOracle, QualityMeetsPsnr) {
  EXPECT_GE(Psnr(In("photo.ppm"),
                 Save("photo.ppm", "q75.jpg", {"--quality", "75", "--sampling", "22111100"})),
            35.0);
  EXPECT_GE(Psnr(In("photo.ppm"), Save("photo.ppm", "q100.jpg", {"--quality", "100"})), 45.0);
  EXPECT_GE(Psnr(In("photo.ppm"),
                 Save("photo.ppm", "q100p.jpg", {"--quality", "100", "--frame", "progressive"})),
            45.0);
}

TEST_F(JpegOracle, SegmentsShowInExiftool) {
  const std::string out = Save("photo.ppm", "meta.jpg",
                               {"--exif", In("exif.tif"), "--iptc", In("iptc.bin"), "--thumb", "40",
                                "30", "--model", "ycck"});
  // "-G1" prefixes each tag with its specific group, hence [IFD0] and not [EXIF] below; "-a" keeps
  // tags that occur more than once.
  const auto tool = RunProgram({OracleTool("exiftool"), "-a", "-G1", out});
  for (const char* group : {"[JFIF]", "[JFXX]", "[IFD0]", "[IPTC]", "[Adobe]", "[File]"}) {
    EXPECT_NE(tool.out.find(group), std::string::npos) << group << "\n" << tool.out;
  }
  EXPECT_NE(tool.out.find("Created by Norvane Lumicraft"), std::string::npos);
  EXPECT_NE(tool.out.find("Thumbnail"), std::string::npos);
}

// Interleaving and progressive scans change only the order in which coefficients are stored, so
// files of one colour model must decode to the same pixels. The CMYK and YCCK files are not
// compared with each other, because the colour conversion rounds.
TEST_F(JpegOracle, CmykScanOrdersDecodeAlike) {
  const std::string a = Save("cmyk.pam", "ci.jpg", {"--model", "cmyk"});
  const std::string b = Save("cmyk.pam", "cn.jpg", {"--model", "cmyk", "--no-interleave"});
  const std::string c = Save("cmyk.pam", "cp.jpg", {"--model", "cmyk", "--frame", "progressive"});
  const std::string d = Save("cmyk.pam", "yp.jpg", {"--model", "ycck", "--frame", "progressive"});
  const std::string e = Save("cmyk.pam", "yi.jpg", {"--model", "ycck"});
  EXPECT_EQ(Check({"same", a, b, c}), "ok\n");
  EXPECT_EQ(Check({"same", d, e}), "ok\n");
  // One comparison with the source is enough for all three CMYK files, since they have just been
  // found equal. It asks for closeness only, because quantisation loses detail.
  EXPECT_EQ(Check({"cmyk-close", In("cmyk.pam"), a}), "ok\n");
}

// Colour inputs use the rgb model because a conversion to YCbCr would round and break exactness.
// The cases take each of the standard's predictors 1 to 7 once, and also the value -1.
TEST_F(JpegOracle, LosslessMatchesSourceExactly) {
  struct Case {
    const char* input;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"photo.ppm", {"--model", "rgb", "--predictor", "1"}},
      {"photo.ppm", {"--model", "rgb", "--predictor", "7", "--no-interleave"}},
      {"gray12.pgm", {"--model", "gray", "--bits", "12", "--predictor", "4", "--restart", "3"}},
      {"gray16.pgm", {"--model", "gray", "--bits", "16", "--predictor", "6"}},
      {"rgb16.ppm", {"--model", "rgb", "--bits", "16", "--predictor", "5"}},
      {"gradient.pgm", {"--model", "gray", "--predictor", "-1", "--restart", "2"}},
      {"text.pgm", {"--model", "gray", "--predictor", "2", "--optimize"}},
      {"text.pgm", {"--model", "gray", "--predictor", "3"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The frame option is put in front of every case's own options, so the table lists only what
    // varies.
    std::vector<std::string> options = {"--frame", "lossless"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const std::string out = Save(c.input, "l" + std::to_string(n++) + ".jpg", options);
    EXPECT_EQ(Check({"gdcm-exact", In(c.input), out}), "ok\n") << c.input;
  }
}

// Baseline JPEG allows 8-bit samples only, so 12-bit pictures are tried in extended and
// progressive frames. The last argument of each check is the limit, lower for the colour file with
// its subsampled chroma.
TEST_F(JpegOracle, TwelveBitFilesDecodeWithDicomTools) {
  for (const char* frame : {"extended", "progressive"}) {
    const std::string out =
        Save("gray12.pgm", std::string("t") + frame + ".jpg",
             {"--frame", frame, "--model", "gray", "--bits", "12", "--quality", "90"});
    EXPECT_EQ(Check({"gdcm-psnr", In("gray12.pgm"), out, "40"}), "ok\n") << frame;
    EXPECT_EQ(Check({"dcmtk-psnr", In("gray12.pgm"), out, "40"}), "ok\n") << frame;
  }
  const std::string rgb = Save("rgb12.ppm", "t12c.jpg",
                               {"--frame", "extended", "--model", "ycbcr", "--bits", "12",
                                "--quality", "95", "--sampling", "22111100"});
  EXPECT_EQ(Check({"gdcm-psnr", In("rgb12.ppm"), rgb, "35"}), "ok\n");
}

}  // namespace

// The raster is read in rows from a regular file, and whole from a pipe or behind a header
// longer than the first read: all three give the same file. A header that ends with the file
// and a short raster are refused.
TEST_F(JpegOracle, RasterFromFilePipeAndLongHeaderAlike) {
  const int width = 37, height = 23;
  std::string raster(size_t{width} * height * 3, '\0');
  uint32_t noise = 9;
  for (char& c : raster) {
    // Unsigned arithmetic wraps, so every run gives the same 2553 bytes (37 x 23 x 3). The top
    // byte is used because the low bits of such a generator repeat after short periods.
    noise = noise * 1103515245u + 12345u;
    c = static_cast<char>(noise >> 24);
  }
  const std::string header = "P6\n37 23\n255\n";
  // The comment line holds 71680 characters before the size. PNM comments end at the newline, so
  // both headers describe the same picture.
  const std::string comment = "P6\n# " + std::string(size_t{70} * 1024, 'c') + "\n37 23\n255\n";
  auto write = [](const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failure here leaves only the lambda; the test itself carries on.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  auto read = [](const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reads as empty, which the caller has to tell apart from real
    // content.
    if (f == nullptr)
      return bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
  };
  write(In("rows.ppm"), header + raster);
  write(In("long.ppm"), comment + raster);
  const std::vector<std::string> options = {"--sampling", "22111100", "--frame", "progressive"};
  const std::string from_file = read(Save("rows.ppm", "rows.jpg", options));
  // Without this check, outputs that are all missing would compare as equal empty strings.
  ASSERT_FALSE(from_file.empty());
  EXPECT_EQ(read(Save("long.ppm", "long.jpg", options)), from_file);
  // The options are spelled out again for the shell and must stay the same as the list above, or
  // the bytes will differ. A pipeline's exit code is that of its last command, here imgtool.
  const auto piped =
      RunProgram({"/bin/sh", "-c",
                  "cat '" + In("rows.ppm") + "' | '" + imgtool_ + "' jpeg-save /dev/stdin '" +
                      In("pipe.jpg") + "' --sampling 22111100 --frame progressive"});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(read(In("pipe.jpg")), from_file);
  // Equality alone would also hold for three equally broken files, so djpeg has to decode the
  // common result.
  auto djpeg = RunProgram({OracleTool("djpeg"), "-outfile", In("rows.jpg.ppm"), In("rows.jpg")});
  EXPECT_EQ(djpeg.exit_code, 0) << djpeg.err;

  // PNM requires one whitespace byte between the maximum value and the raster; this file stops
  // before it.
  write(In("ends.ppm"), "P6\n1 1\n255");
  // Dropping one byte leaves 2552 of the 2553 that the header calls for.
  write(In("short.ppm"), header + raster.substr(1));
  for (const char* bad : {"ends.ppm", "short.ppm"}) {
    // Runs imgtool directly, because Save would count the expected non-zero exit code as a
    // failure.
    const auto result = RunProgram({imgtool_, "jpeg-save", In(bad), In("bad.jpg")});
    EXPECT_NE(result.exit_code, 0) << bad;
  }
}
