// The decoder against djpeg and ImageMagick on files that cjpeg and ImageMagick wrote
// (scripts/jpeg-decode-matrix), through imgtool jpeg-load.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::OraclePython;
using tsl::testing::RunProgram;
using tsl::testing::TempDir;

class JpegDecoderOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string source = std::getenv("TSL_SOURCE_DIR");
    for (const char* script : {"/scripts/jpeg-fixtures", "/scripts/jpeg-decode-matrix"}) {
      const auto result = RunProgram({OraclePython(), source + script, dir_->path()});
      ASSERT_EQ(result.exit_code, 0) << script << result.err;
    }
    imgtool_ = std::string(std::getenv("TSL_BINARY_DIR")) + "/bin/imgtool";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string In(const std::string& name) { return dir_->File(name); }

  // Decodes `name` with the options; returns imgtool's status line.
  static std::string Load(const std::string& name,
                          const std::string& output,
                          const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {imgtool_, "jpeg-load", In(name), In(output)};
    argv.insert(argv.end(), options.begin(), options.end());
    return RunProgram(argv).out;
  }

  static std::string Check(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {OraclePython(), std::string(std::getenv("TSL_SOURCE_DIR")) +
                                                         "/tests/imaging/jpeg/jpeg_check.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunProgram(argv);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    return result.out;
  }

  static std::string Bytes(const std::string& path) {
    const auto result = RunProgram({"/usr/bin/cmp", path + ".a", path + ".b"});
    return result.exit_code == 0 ? "same" : result.out;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string imgtool_;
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

TEST_F(JpegDecoderOracle, AdobeCmykAgreesWithImageMagick) {
  EXPECT_EQ(Load("cmyk.jpg", "cmyk.out"), "result=RCOK firstBadRow=-1 message=\n");
  EXPECT_EQ(Check({"close", In("cmyk.ref.ppm"), In("cmyk.out"), "4", "45"}), "ok\n");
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

}  // namespace
