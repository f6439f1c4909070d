// Strips that libtiff's tiffcp wrote (fax modes and LZW, built at test time by
// scripts/make-tiff-core-corpus) decode to the strips of the uncompressed copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/FAXDecoder.h"
#include "imaging/codec/LZWDecoder.h"
#include "tests/imaging/codec/StripReader.h"
#include "tests/support/Testing.h"

namespace {

using namespace tsl::testing;

// Checks the fax and LZW decoders against strips written by an independent encoder. Suite setup
// runs the corpus script once into a shared temporary directory, and the tests only read from it.
// Each test loads the first strip of an uncompressed file and of its coded twin, decodes the
// latter and compares bytes. Fax output is compared with its row padding masked out, LZW output
// byte for byte.
class Corpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const char* source = std::getenv("TSL_SOURCE_DIR");
    // A failed assertion returns from setup at once, so the null pointer never reaches the
    // std::string constructor below. The directory already exists by then and teardown still
    // deletes it.
    ASSERT_NE(source, nullptr);
    const ProgramResult r =
        RunProgram({std::string(source) + "/scripts/make-tiff-core-corpus", dir_->path()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static Strip Load(const std::string& name) { return ReadFirstStrip(ReadFile(dir_->File(name))); }
  static TempDir* dir_;
};

TempDir* Corpus::dir_ = nullptr;

std::vector<uint8_t> MaskRows(std::vector<uint8_t> rows, uint32_t width) {
  const size_t row_bytes = (width + 7) / 8;
  // Whole-byte widths must skip the masking: a shift by 0 would leave 0x00 after the cast and wipe
  // the last byte of each row. For width 11 the mask is 0xFF00 >> 3, cut to 0xE0, which keeps
  // three pixels.
  if (width % 8 != 0) {
    for (size_t i = row_bytes - 1; i < rows.size(); i += row_bytes)
      rows[i] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
  }
  return rows;
}

TEST_F(Corpus, FaxStripsDecodeToTheUncompressedStrips) {
  for (const char* page : {"text", "halftone", "noise"}) {
    const Strip plain = Load(std::string(page) + ".none.tif");
    ASSERT_TRUE(plain.ok) << page;
    for (const char* kind : {"g3", "g3_2d", "g3_2d_fill", "g4"}) {
      Strip coded = Load(std::string(page) + "." + kind + ".tif");
      ASSERT_TRUE(coded.ok) << page << " " << kind;
      uint32_t options = glib::FAXDecoder::kTwoDimensional;
      // Compression 3 covers both T.4 forms, and bit 0 of the T4 options tells whether rows may be
      // coded two-dimensionally. The g4 strips keep the plain two-dimensional option, without
      // EOLs.
      if (coded.compression == 3)
        options = glib::FAXDecoder::kEol | ((coded.t4_options & 1) ? options : 0);
      VMemStream in(coded.data.data(), coded.data.size());
      glib::FAXDecoder decoder;
      ASSERT_TRUE(decoder.Init(options, static_cast<int32_t>(coded.width)));
      decoder.Begin(&in);
      const size_t row_bytes = (coded.width + 7) / 8;
      std::vector<uint8_t> out(row_bytes * coded.height);
      for (uint32_t y = 0; y < coded.height; ++y)
        ASSERT_TRUE(decoder.DecodeRow(out.data() + y * row_bytes)) << page << kind << " row " << y;
      EXPECT_EQ(MaskRows(out, coded.width), MaskRows(plain.data, plain.width))
          << page << " " << kind;
    }
  }
}

TEST_F(Corpus, LzwStripsDecodeToTheUncompressedStrips) {
  for (const char* page : {"text", "halftone", "noise", "gray"}) {
    const Strip plain = Load(std::string(page) + ".none.tif");
    const Strip coded = Load(std::string(page) + ".lzw.tif");
    ASSERT_TRUE(plain.ok && coded.ok) << page;
    // The 16 spare bytes let a decoder that produces too much show up as a size mismatch instead
    // of being cut off at the expected length.
    std::vector<uint8_t> out(plain.data.size() + 16);
    glib::LZWDecoder decoder;
    const uint32_t n = decoder.DecodeToBuffer(coded.data.data(), coded.data.size(), out.data(),
                                              static_cast<uint32_t>(out.size()), false);
    out.resize(n);
    EXPECT_EQ(out, plain.data) << page;
  }
  // With Predictor 2 the decoded bytes are the differences: undo them per row.
  const Strip plain = Load("gray.none.tif");
  const Strip coded = Load("gray.lzw_2.tif");
  ASSERT_EQ(coded.predictor, 2u);
  std::vector<uint8_t> out(plain.data.size());
  glib::LZWDecoder decoder;
  ASSERT_EQ(decoder.DecodeToBuffer(coded.data.data(), coded.data.size(), out.data(),
                                   static_cast<uint32_t>(out.size()), false),
            out.size());
  // Runs left to right in place, because each sum needs the neighbour already restored. The first
  // pixel of a row is stored as it is, hence x starts at 1. Sums wrap at 256: 10, 5, 251 becomes
  // 10, 15, 10.
  for (uint32_t y = 0; y < coded.height; ++y)
    for (uint32_t x = 1; x < coded.width; ++x)
      out[y * coded.width + x] =
          static_cast<uint8_t>(out[y * coded.width + x] + out[y * coded.width + x - 1]);
  EXPECT_EQ(out, plain.data);
}

}  // namespace
