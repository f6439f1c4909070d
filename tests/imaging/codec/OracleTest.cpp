// Our encoders' output judged by libtiff: wrapped in a one-directory TIFF it must pass
// `tiffinfo -D` and come back through `tiffcp -c none` as the source bits; raw fax output
// must pass `fax2tiff` without bad lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/FAXEncoder.h"
#include "imaging/codec/LZWWriter.h"
#include "tests/imaging/codec/FaxTestSupport.h"
#include "tests/imaging/codec/StripReader.h"
#include "tests/imaging/codec/TiffBuilder.h"
#include "tests/support/Testing.h"

namespace {

using namespace tsl::testing;
using glib::FAXEncoder;

// Checks the wrapped file with tiffinfo -D and returns the uncompressed strip of tiffcp.
std::vector<uint8_t> LibtiffRoundTrip(const std::vector<uint8_t>& tiff, const TempDir& dir) {
  const std::string in = dir.File("in.tif");
  const std::string out = dir.File("out.tif");
  WriteFile(in, std::string(tiff.begin(), tiff.end()));
  // The exit code alone is not enough, so the error output is searched as well. Leaving off the
  // first letter matches both "Error" and "error".
  const ProgramResult info = RunProgram({"tiffinfo", "-D", in});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(info.err.find("rror"), std::string::npos) << info.err;
  EXPECT_EQ(info.err.find("arning"), std::string::npos) << info.err;
  const ProgramResult copy = RunProgram({"tiffcp", "-c", "none", in, out});
  EXPECT_EQ(copy.exit_code, 0) << copy.err;
  // Only the first strip is read, so a comparison with a whole image needs tiffcp to write that
  // image as a single strip.
  const Strip strip = ReadFirstStrip(ReadFile(out));
  EXPECT_TRUE(strip.ok);
  return strip.data;
}

// Mode 1 (Compression 32771) is left out: libtiff's reader of it aligns rows by the bits it
// happens to hold rather than by byte offset, and rejects rows that start at even offsets.
TEST(FaxOracle, LibtiffReadsEveryMode) {
  // A missing tool fails the test instead of letting it pass without having checked anything.
  ASSERT_TRUE(HasOracle("tiffcp"));
  TempDir dir;
  struct Case {
    int mode;
    bool align;
    uint16_t compression;
    // In TIFF's T4Options, bit 0 marks two-dimensional coding and bit 2 byte-aligned end-of-line
    // codes, so aligned two-dimensional data has 1 + 4 = 5. The value must agree with mode and
    // align, because the reader learns the layout from the tags.
    uint32_t t4_options;
  };
  const Case cases[] = {
      {FAXEncoder::kModifiedHuffman, false, 2, 0}, {FAXEncoder::kT4OneD, false, 3, 0},
      {FAXEncoder::kT4OneD, true, 3, 4},           {FAXEncoder::kT4TwoD, false, 3, 1},
      {FAXEncoder::kT4TwoD, true, 3, 5},           {FAXEncoder::kT6, false, 4, 0},
  };
  for (const Case& c : cases) {
    for (int kind : {0, 1, 2}) {
      // Neither width is a multiple of 8: 203 pixels fill 25 bytes and 3 bits, 1733 fill 216 bytes
      // and 5 bits. The last byte of a row thus has spare bits that are not pixels, and both sides
      // of the comparison go through Masked with this width.
      const int32_t width = kind == 0 ? 203 : 1733;
      const int32_t height = 61;
      const auto bitmap = MakeBitmap(width, height, kind, 17 + kind);
      const auto coded = FaxEncode(bitmap, width, height, c.mode, c.align, 200);
      ASSERT_FALSE(coded.empty());
      const auto tiff = WrapStrip(coded, width, height, 1, 1, c.compression, 0, c.t4_options);
      EXPECT_EQ(Masked(LibtiffRoundTrip(tiff, dir), width), Masked(bitmap, width))
          << "mode " << c.mode << " align " << c.align << " kind " << kind;
    }
  }
}

TEST(FaxOracle, Fax2tiffCountsNoBadLines) {
  ASSERT_TRUE(HasOracle("fax2tiff"));
  TempDir dir;
  const int32_t width = 1728;
  const int32_t height = 80;
  const auto bitmap = MakeBitmap(width, height, 1, 5);
  struct Case {
    int mode;
    bool align;
    const char* flag;
  };
  for (const Case c :
       {Case{FAXEncoder::kT4OneD, false, "-1"}, Case{FAXEncoder::kT4OneD, true, "-1"},
        Case{FAXEncoder::kT4TwoD, false, "-2"}, Case{FAXEncoder::kT4TwoD, true, "-2"},
        Case{FAXEncoder::kT6, false, "-4"}}) {
    const auto coded = FaxEncode(bitmap, width, height, c.mode, c.align, 200);
    const std::string raw = dir.File("in.fax");
    WriteFile(raw, std::string(coded.begin(), coded.end()));
    // Raw fax data has no header, so the width and the coding have to be given as arguments.
    std::vector<std::string> argv = {"fax2tiff", "-M", "-X", std::to_string(width), "-v"};
    argv.emplace_back(c.mode == FAXEncoder::kT6 ? "-4" : "-3");
    // For T.6 the "-4" is already in the list, so the flag of the case is added only for the T.4
    // modes, where it tells one-dimensional from two-dimensional coding.
    if (c.mode != FAXEncoder::kT6)
      argv.emplace_back(c.flag);
    if (c.align)
      argv.emplace_back("-A");
    argv.insert(argv.end(), {"-o", dir.File("out.tif"), raw});
    const ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Both outputs are joined, so it does not matter which of them the tool writes its counts to.
    const std::string text = r.out + r.err;
    // fax2tiff counts the rows it found and the bad ones (T.6 counts EOFB as one more row).
    const size_t rows_at = text.find(" rows in input");
    ASSERT_NE(rows_at, std::string::npos) << text;
    // The count stands at the start of the line that holds the phrase. The search goes back to the
    // newline before it, or to the start of the text if there is none, and stoi stops at the first
    // character after the digits.
    const size_t line = text.rfind('\n', rows_at);
    const int rows = std::stoi(text.substr(line == std::string::npos ? 0 : line + 1));
    EXPECT_GE(rows, height) << text;
    EXPECT_LE(rows, height + 1) << text;
    // The leading newline ties the zero to the start of its line; without it "10 total bad rows"
    // would match too.
    EXPECT_NE(text.find("\n0 total bad rows"), std::string::npos) << c.mode << c.align << text;
  }
}

TEST(LzwOracle, LibtiffReadsOurLzwWithAndWithoutPredictor) {
  ASSERT_TRUE(HasOracle("tiffcp"));
  TempDir dir;
  const uint32_t width = 157;
  const uint32_t height = 93;
  for (uint16_t samples : {1, 3}) {
    std::vector<uint8_t> image(size_t{width} * height * samples);
    for (size_t i = 0; i < image.size(); ++i)
      image[i] = static_cast<uint8_t>((i * 7 / samples) ^ (i / (size_t{width} * samples) * 3));
    for (uint16_t predictor : {1, 2}) {
      // Differencing overwrites its input, so it works on a copy and image stays intact as the
      // expected result.
      std::vector<uint8_t> rows = image;
      VMemStream out(nullptr, nullptr, nullptr, 0, 0);
      glib::LZWWriter writer(&out);
      bool error = false;
      for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + size_t{y} * width * samples;
        // Called once per row, so the differences start afresh at each row, as TIFF's predictor 2
        // requires. The last argument is the distance to the same channel of the previous pixel:
        // with 3 samples, 10 20 30 11 22 33 becomes 10 20 30 1 2 3.
        if (predictor == 2)
          glib::HorizontalDifference8(row, width * samples, samples);
        writer.Encode(row, size_t{width} * samples, &error);
      }
      // The rows form one LZW stream, so Finish comes once, after the last row, and before the
      // output is copied.
      writer.Finish(&error);
      ASSERT_FALSE(error);
      const std::vector<uint8_t> coded(out.GetBuffer(), out.GetBuffer() + out.GetSize());
      // Compression 5 is TIFF's code for LZW, and photometric 1 or 2 marks grey or RGB. The
      // predictor is recorded as well, so libtiff undoes the differencing and both predictors must
      // give back the same image.
      const auto tiff =
          WrapStrip(coded, width, height, 8, samples, 5, samples == 1 ? 1 : 2, 0, predictor);
      EXPECT_EQ(LibtiffRoundTrip(tiff, dir), image) << samples << " " << predictor;
    }
  }
}

}  // namespace
