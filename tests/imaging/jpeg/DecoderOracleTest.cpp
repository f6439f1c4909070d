// The decoder against djpeg and ImageMagick on files that cjpeg and ImageMagick wrote
// (scripts/jpeg-decode-matrix), through imgtool jpeg-load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/imaging/jpeg/JpegOracleFixture.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::OraclePython;
using tsl::testing::RunProgram;
using tsl::testing::TempDir;

class JpegDecoderOracle : public jpeg_testing::JpegOracleFixture {
 protected:
  static void SetUpTestSuite() { MakeFixtures({"jpeg-fixtures", "jpeg-decode-matrix"}); }

  // Decodes `name` with the options; returns imgtool's status line.
  static std::string Load(const std::string& name,
                          const std::string& output,
                          const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {imgtool_, "jpeg-load", In(name), In(output)};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunProgram(argv).out;
  }

  static std::string Bytes(const std::string& path) {
    const auto result = RunProgram({"/usr/bin/cmp", path + ".a", path + ".b"});
    return result.exit_code == 0 ? "same" : result.out;
  }
};

// Our inverse DCT is a different integer approximation from djpeg's, and one step in Y and
// in a chroma sample can add up to 3 in a colour sample; the error stays far below the
// quantisation noise (PSNR 45 dB and more).
TEST_F(JpegDecoderOracle, MatrixAgreesWithDjpeg) {
  for (const char* name :
       {"s11", "s21", "s12", "s22", "gray", "prog", "prog22", "rst1", "opt", "scans"}) {
    const std::string base = name;
    EXPECT_EQ(Load(base + ".jpg", base + ".out.a"), "result=RCOK firstBadRow=-1 message=\n");
    EXPECT_EQ(Check({"close", In(base + ".ref.pnm"), In(base + ".out.a"), "3", "45"}), "ok\n")
        << name;
    // Row-stream decoding gives the raster's rows.
    Load(base + ".jpg", base + ".out.b", {"--stream"});
    EXPECT_EQ(Bytes(In(base + ".out")), "same") << name;
  }
}

// cjpeg's progressive script refines every coefficient down to its last bit, so a
// progressive file and a sequential one of the same picture and quality carry the same
// quantised coefficients and must decode to the same pixels. Noise at quality 98 leaves
// non-zero coefficients at every zig-zag position for the refinement scans to update.
TEST_F(JpegDecoderOracle, ProgressiveAndSequentialFilesOfOnePictureDecodeAlike) {
  const std::string ppm = In("noise.ppm");
  {
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n91 45\n255\n";
    uint32_t seed = 99;
    for (int i = 0; i < 91 * 45 * 3; ++i) {
      seed = seed * 1103515245u + 12345u;
      f.put(static_cast<char>(i % 3 == 1 ? (seed >> 16) & 0xFF : (i / 7 + (seed >> 20)) & 0xFF));
    }
  }
  for (const char* sampling : {"1x1", "2x2"}) {
    SCOPED_TRACE(sampling);
    for (const char* kind : {"seq", "prog"}) {
      std::vector<std::string> argv = {"/usr/bin/cjpeg", "-quality", "98", "-sample", sampling};
      if (std::string(kind) == "prog")
        argv.emplace_back("-progressive");
      argv.insert(argv.end(), {"-outfile", In(std::string("noise.") + kind + ".jpg"), ppm});
      ASSERT_EQ(RunProgram(argv).exit_code, 0);
    }
    EXPECT_EQ(Load("noise.seq.jpg", "noise.out.a"), "result=RCOK firstBadRow=-1 message=\n");
    EXPECT_EQ(Load("noise.prog.jpg", "noise.out.b"), "result=RCOK firstBadRow=-1 message=\n");
    EXPECT_EQ(Bytes(In("noise.out")), "same");
  }
}

TEST_F(JpegDecoderOracle, AdobeCmykAgreesWithImageMagick) {
  EXPECT_EQ(Load("cmyk.jpg", "cmyk.out"), "result=RCOK firstBadRow=-1 message=\n");
  EXPECT_EQ(Check({"close", In("cmyk.ref.ppm"), In("cmyk.out"), "4", "45"}), "ok\n");
}

// A page that cannot be written out is a failure, not a success with a cut file.
TEST_F(JpegDecoderOracle, AWriteFailureIsReported) {
  for (const char* name : {"s22.jpg", "cmyk.jpg"}) {
    const auto r = RunProgram({imgtool_, "jpeg-load", In(name), "/dev/full"});
    EXPECT_NE(r.exit_code, 0) << name;
    EXPECT_NE(r.err.find("cannot write /dev/full"), std::string::npos) << name << r.err;
  }
}

TEST_F(JpegDecoderOracle, ArithmeticCodingIsUnsupported) {
  EXPECT_EQ(Load("arith.jpg", "a.out"),
            "result=UNSF firstBadRow=-1 message=Unsupported JPEG SOF201\n");
  EXPECT_EQ(Load("arithp.jpg", "a.out"),
            "result=UNSF firstBadRow=-1 message=Unsupported JPEG SOF202\n");
}

TEST_F(JpegDecoderOracle, TruncatedFilesKeepTheRowsDecoded) {
  // A sequential file cut at two thirds: the rows before the failed MCU row (16 rows each at
  // 2 x 2 sampling) are kept and agree with the whole file's.
  const std::string cut = Load("s22.cut.jpg", "cut.out");
  EXPECT_EQ(cut.rfind("result=RCOK firstBadRow=", 0), 0u) << cut;
  EXPECT_NE(cut.find("message=Premature EOS"), std::string::npos) << cut;
  const int first_bad = std::atoi(cut.c_str() + cut.find('=', 12) + 1);
  EXPECT_GT(first_bad, 0);
  EXPECT_EQ(first_bad % 16, 0);
  EXPECT_EQ(Load("s22.cut.jpg", "cut.strict", {"--strict"}).rfind("result=BADI", 0), 0u);
  // Cut inside the first MCU row: nothing was decoded.
  EXPECT_EQ(Load("s22.head.jpg", "head.out").rfind("result=BADI", 0), 0u);
  // A progressive file keeps what its scans gave and reports no bad row.
  EXPECT_EQ(Load("prog.cut.jpg", "pcut.out"), "result=RCOK firstBadRow=-1 message=Premature EOS\n");
}

// Streams from the DICOM tools (scripts/jpeg-dicom-matrix) against the DICOM toolkit's
// decode of the same stream: 12-bit extended and progressive within 1, every lossless
// predictor exactly. Those encoders follow the standard for difference category 16 (no extra
// bits), which is what --ssss16 selects.
TEST(JpegDicomOracle, TwelveBitAndLosslessAgreeWithTheDicomToolkit) {
  TempDir dir;
  const std::string source = std::getenv("TSL_SOURCE_DIR");
  const auto made = RunProgram({OraclePython(), source + "/scripts/jpeg-dicom-matrix", dir.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const char* names[] = {"e12", "p12", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "w1", "w7"};
  for (const std::string name : names) {
    SCOPED_TRACE(name);
    const std::string out = dir.File(name + ".pgm");
    const auto load =
        RunProgram({imgtool, "jpeg-load", dir.File(name + ".jpg"), out, "--raw", "--ssss16"});
    ASSERT_EQ(load.exit_code, 0) << load.out << load.err;
    EXPECT_NE(load.out.find("firstBadRow=-1"), std::string::npos) << load.out;
    const std::string ours = read(out);
    const std::string ref = read(dir.File(name + ".ref.raw"));
    const std::string header = "P5\n67 45\n65535\n";
    ASSERT_EQ(ours.substr(0, header.size()), header);
    ASSERT_EQ(ours.size() - header.size(), ref.size());
    const int tolerance = name[0] == 'l' || name[0] == 'w' ? 0 : 1;
    int worst = 0;
    for (size_t k = 0; k + 1 < ref.size(); k += 2) {
      const auto* o = reinterpret_cast<const unsigned char*>(ours.data() + header.size() + k);
      const auto* r = reinterpret_cast<const unsigned char*>(ref.data() + k);
      const int a = (o[0] << 8) | o[1];
      const int b = r[0] | (r[1] << 8);
      worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LE(worst, tolerance);
  }
}

// A three-component frame marked G3FAX holds ITU L*a*b* samples and decodes through the TIFF
// codec's L*a*b* converter: a neutral patch (a and b at their zero codes) comes out grey, a
// patch of high a comes out red.
TEST(JpegLabOracle, G3faxFramesDecodeThroughTheLabConverter) {
  TempDir dir;
  const std::string ppm = dir.File("lab.ppm");
  {
    std::ofstream f(ppm, std::ios::binary);
    f << "P6\n32 16\n255\n";
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) {
        const unsigned char neutral[3] = {200, 128, 96};
        const unsigned char red[3] = {140, 220, 150};
        f.write(reinterpret_cast<const char*>(x < 16 ? neutral : red), 3);
      }
  }
  const std::string plain = dir.File("plain.jpg");
  ASSERT_EQ(
      RunProgram({"/usr/bin/cjpeg", "-rgb", "-quality", "100", "-outfile", plain, ppm}).exit_code,
      0);
  std::ifstream in(plain, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  // After SOI: an APP1 "G3FAX" segment (version 1994, 200 dpi).
  const std::string app1("\xFF\xE1\x00\x0CG3FAX\x00\x07\xCA\x00\xC8", 14);
  bytes.insert(2, app1);
  const std::string lab = dir.File("lab.jpg");
  std::ofstream(lab, std::ios::binary) << bytes;
  const std::string out = dir.File("lab.pnm");
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  const auto load = RunProgram({imgtool, "jpeg-load", lab, out});
  ASSERT_EQ(load.exit_code, 0) << load.out << load.err;
  std::ifstream result(out, std::ios::binary);
  std::string pnm(std::istreambuf_iterator<char>(result), {});
  const std::string header = "P6\n32 16\n255\n";
  ASSERT_EQ(pnm.substr(0, header.size()), header);
  auto pixel = [&](int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(pnm.data() + header.size() +
                                                           static_cast<ptrdiff_t>(y * 32 + x) * 3);
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const std::vector<int> grey = pixel(8, 8);
  EXPECT_LE(std::abs(grey[0] - grey[1]), 6);
  EXPECT_LE(std::abs(grey[1] - grey[2]), 6);
  EXPECT_GT(grey[1], 150);
  const std::vector<int> red = pixel(24, 8);
  EXPECT_GT(red[0], red[1] + 60);
}

}  // namespace
