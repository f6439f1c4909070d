// JBIG decoder: BIEs of the reference encoder over its option sets decoded plane by plane
// against the reference decoder, header refusals, markers, truncation and damaged input.
#include "imaging/tiff/JBIGDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/GenError.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/VStdioFileStream.h"
#include "imaging/codec/JBIGNextSegment.h"
#include "tests/imaging/tiff/JbigTestUtil.h"
#include "tests/support/Testing.h"

namespace {

using jbig_test::DecodeBie;
using jbig_test::Decoded;
using tsl::testing::TempDir;

// The byte offsets of the marker segments and data runs that follow the header.
std::vector<size_t> SegmentStarts(const std::string& bie, size_t first) {
  std::vector<size_t> starts;
  const auto* base = reinterpret_cast<const uint8_t*>(bie.data());
  const uint8_t* p = base + first;
  const uint8_t* end = base + bie.size();
  while (p != nullptr && p < end) {
    starts.push_back(static_cast<size_t>(p - base));
    p = glib::JBIGNextSegment(p, static_cast<uint32_t>(end - p));
  }
  return starts;
}

// Offset just past the n-th SDNORM or SDRST marker.
size_t AfterStripeEnd(const std::string& bie, int n) {
  for (size_t start : SegmentStarts(bie, 20)) {
    if (static_cast<uint8_t>(bie[start]) == 0xFF &&
        (bie[start + 1] == 0x02 || bie[start + 1] == 0x03) && --n == 0) {
      return start + 2;
    }
  }
  ADD_FAILURE() << "stripe end not found";
  return bie.size();
}

TEST(JBIGDecoderOracle, SequentialOptionSets) {
  TempDir dir;
  const std::string page = jbig_test::MakePage(dir, "page.pbm");
  int w = 0, h = 0, maxval = 0;
  const std::string raster = jbig_test::PnmRaster(tsl::testing::ReadFile(page), &w, &h, &maxval);
  const std::vector<std::vector<std::string>> option_sets = {
      {"-q"},
      {"-q", "-o", "0"},
      {"-q", "-o", "2"},
      {"-q", "-o", "4"},
      {"-q", "-o", "5"},
      {"-q", "-o", "6"},
      {"-q", "-p", "0"},                  // no typical prediction
      {"-q", "-p", "64"},                 // two-line template
      {"-q", "-p", "72"},                 // two-line template with TPBON
      {"-q", "-s", "7"},                  // many stripes
      {"-q", "-s", "1", "-r"},            // SDRST after every stripe
      {"-q", "-m", "0"},                  // no adaptive template moves
      {"-q", "-m", "127", "-s", "50"},    // far adaptive template moves
      {"-q", "-C", "a comment segment"},  // COMMENT before the data
      {"-q", "-Y", "1000"},               // VLENGTH with NEWLEN
      {"-q", "-c", "-s", "20"},           // adaptive template changes at stripe starts
  };
  for (const auto& options : option_sets) {
    std::string name;
    for (const auto& o : options) {
      name += o + " ";
    }
    const std::string bie = jbig_test::Encode(dir, page, options);
    const Decoded d = DecodeBie(bie);
    ASSERT_TRUE(d.result.ok()) << name;
    EXPECT_FALSE(d.partial) << name << d.message;
    EXPECT_EQ(d.width, static_cast<uint32_t>(w)) << name;
    EXPECT_EQ(d.height, static_cast<uint32_t>(h)) << name;
    ASSERT_EQ(d.planes, 1u) << name;
    EXPECT_TRUE(d.plane_bits[0] == raster) << name;
  }
}

TEST(JBIGDecoderOracle, MultiplePlanesMatchTheReferencePlaneByPlane) {
  TempDir dir;
  const std::string pgm = dir.File("grey.pgm");
  ASSERT_EQ(tsl::testing::RunProgram({tsl::testing::OracleTool("convert"), "-size", "157x93",
                                      "gradient:black-white", "-swirl", "200", "-depth", "8", pgm})
                .exit_code,
            0);
  const std::string pgm16 = dir.File("grey16.pgm");
  ASSERT_EQ(
      tsl::testing::RunProgram({tsl::testing::OracleTool("convert"), "-size", "61x37",
                                "plasma:fractal", "-colorspace", "gray", "-depth", "16", pgm16})
          .exit_code,
      0);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {pgm, {"-q"}},
      {pgm, {"-q", "-b"}},
      {pgm, {"-q", "-o", "0", "-s", "9"}},
      {pgm16, {"-q", "-b"}}};
  for (const auto& [input, options] : cases) {
    const std::string bie = jbig_test::Encode(dir, input, options);
    const Decoded d = DecodeBie(bie);
    ASSERT_TRUE(d.result.ok());
    EXPECT_FALSE(d.partial);
    for (uint32_t k = 0; k < d.planes; ++k) {
      EXPECT_TRUE(d.plane_bits[k] == jbig_test::ReferencePlane(dir, bie, static_cast<int>(k)))
          << input << " plane " << k;
    }
  }
}

TEST(JBIGDecoderOracle, ReferenceTestData) {
  // The sequential test entity of the reference package decodes exactly (its layered ones are
  // in JBIGLayeredTest).
  TempDir dir;
  const std::string data = "/usr/share/jbigkit-testdata/";
  const std::string mx = tsl::testing::ReadFile(data + "mx.jbg");
  const Decoded d = DecodeBie(mx);
  ASSERT_TRUE(d.result.ok());
  EXPECT_FALSE(d.partial);
  EXPECT_TRUE(d.plane_bits[0] == jbig_test::ReferencePlane(dir, mx, 0));
}

TEST(JBIGDecoderOracle, SeqAndHitoloWithoutLayersAreFine) {
  TempDir dir;
  const std::string page = jbig_test::MakePage(dir, "page.pbm");
  EXPECT_TRUE(DecodeBie(jbig_test::Encode(dir, page, {"-q", "-o", "12"})).result.ok());
}

class JBIGDecoderTest : public ::testing::Test {
 protected:
  // One page for the suite: making it takes ImageMagick a second.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    page_ = jbig_test::MakePage(*dir_, "page.pbm", "101x40");
    int w, h, maxval;
    raster_ = jbig_test::PnmRaster(tsl::testing::ReadFile(page_), &w, &h, &maxval);
    // Two stripes of 20 lines.
    bie_ = jbig_test::Encode(*dir_, page_, {"-q", "-s", "20"});
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline TempDir* dir_ = nullptr;
  static inline std::string page_;
  static inline std::string raster_;
  static inline std::string bie_;
};

TEST_F(JBIGDecoderTest, TwoStripesDecodeCompletely) {
  const Decoded d = DecodeBie(bie_);
  ASSERT_TRUE(d.result.ok());
  EXPECT_FALSE(d.partial);
  EXPECT_EQ(d.width, 101u);
  EXPECT_EQ(d.height, 40u);
  EXPECT_TRUE(d.plane_bits[0] == raster_);
}

TEST_F(JBIGDecoderTest, HeaderRefusals) {
  struct Mutation {
    const char* name;
    size_t offset;
    uint8_t value;
    glib::ERetcode expected;
  };
  const Mutation mutations[] = {
      {"DL 1 and D 1", 0, 1, glib::kUNSF},
      {"P 0", 2, 0, glib::kBADI},
      {"fill 1", 3, 1, glib::kBADI},
      {"XD 0", 7, 0, glib::kBADI},  // bytes 4-6 are 0 for width 101
      {"YD 0", 11, 0, glib::kBADI},
      {"YD 2^31", 8, 0x80, glib::kBADI},
      {"L0 0", 15, 0, glib::kBADI},
      {"MX 128", 16, 128, glib::kBADI},
      {"MY 1", 17, 1, glib::kUNSF},
      {"order SMID", 18, 0x01, glib::kBADI},
      {"order 7", 18, 0x07, glib::kBADI},
      {"order reserved bit", 18, 0x13, glib::kBADI},
      {"option bit 7", 19, 0x9C, glib::kBADI},
  };
  for (const Mutation& m : mutations) {
    std::string bie = bie_;
    bie[m.offset] = static_cast<char>(m.value);
    if (m.offset == 0) {
      bie[1] = 1;
    }
    EXPECT_EQ(DecodeBie(bie).result, m.expected) << m.name;
  }
  EXPECT_EQ(DecodeBie(bie_.substr(0, 19)).result, glib::kBADI);
  // A private DPTABLE that is cut short.
  std::string dp = bie_.substr(0, 100);
  dp[19] = 0x1E;
  EXPECT_EQ(DecodeBie(dp).result, glib::kBADI);
}

TEST_F(JBIGDecoderTest, HugeHeadersAreRefusedBeforeAllocating) {
  const uint64_t old_limit = glib::DecoderByteLimit();
  glib::SetDecoderByteLimit(1 << 20);
  std::string bie = bie_;
  // XD 0xFFFFFFF0, YD 0x7FFFFFFF, then 200 planes.
  const char big[] = {'\xFF', '\xFF', '\xFF', '\xF0', '\x7F', '\xFF', '\xFF', '\xFF'};
  bie.replace(4, 8, big, 8);
  EXPECT_EQ(DecodeBie(bie).result, glib::kOMEM);
  bie = bie_;
  bie[2] = static_cast<char>(200);
  bie[8] = 0x00;
  bie[9] = 0x01;  // YD 65,576 lines of 13 bytes, 200 planes
  EXPECT_EQ(DecodeBie(bie).result, glib::kOMEM);
  glib::SetDecoderByteLimit(old_limit);
}

TEST_F(JBIGDecoderTest, TruncationEndsIncomplete) {
  // Cut after the first stripe's marker: incomplete without a message, 20 lines done.
  const size_t first_end = AfterStripeEnd(bie_, 1);
  Decoded d = DecodeBie(bie_.substr(0, first_end));
  ASSERT_TRUE(d.result.ok());
  EXPECT_TRUE(d.partial);
  EXPECT_EQ(d.message, "");
  EXPECT_EQ(d.column, 0u);
  EXPECT_EQ(d.lines, 20u);
  EXPECT_EQ(d.layer_height, 40u);
  EXPECT_TRUE(d.plane_bits[0].substr(0, size_t{20} * 13) == raster_.substr(0, size_t{20} * 13));
  EXPECT_EQ(d.plane_bits[0].substr(size_t{20} * 13), std::string(size_t{20} * 13, '\0'));

  // Cut inside the second stripe's data, from memory and from a file alike.
  const std::string cut = bie_.substr(0, first_end + 3);
  d = DecodeBie(cut);
  ASSERT_TRUE(d.result.ok());
  EXPECT_TRUE(d.partial);
  EXPECT_EQ(d.message, "SDNORM/SDRST missing");

  const std::string path = dir_->File("cut.jbg");
  tsl::testing::WriteFile(path, cut);
  VStdioFileStream file;
  ASSERT_TRUE(file.Open(path.c_str(), "rb"));
  gen::basic_string<char> text;
  glib::JBIGDecoder decoder(&file, &text);
  uint32_t w, h, p;
  ASSERT_TRUE(decoder.Decode(&w, &h, &p).ok());
  uint32_t c, l, lh;
  EXPECT_TRUE(decoder.GetPartialInfo(&c, &l, &lh));
  EXPECT_STREQ(text.c_str(), "SDNORM/SDRST missing");

  // Every prefix decodes without harm.
  for (size_t n = 0; n < bie_.size(); n += 3) {
    (void)DecodeBie(bie_.substr(0, n));
  }
}

TEST_F(JBIGDecoderTest, MarkersBetweenStripes) {
  const size_t first_end = AfterStripeEnd(bie_, 1);
  auto insert = [&](const std::string& bytes) {
    std::string bie = bie_;
    bie.insert(first_end, bytes);
    return DecodeBie(bie);
  };
  struct Case {
    const char* name;
    std::string bytes;
    bool partial;
    const char* message;
  };
  const Case cases[] = {
      {"PRO", std::string("\xFF\x01", 2), true, "Unknown marker 01"},
      {"code 08", std::string("\xFF\x08", 2), true, "Unknown marker 08"},
      {"NEWLEN without VLENGTH", std::string("\xFF\x05\0\0\0\x10", 6), true, ""},
      {"comment", std::string("\xFF\x07\0\0\0\x03xyz", 9), false, ""},
      {"comment past the end", std::string("\xFF\x07\x7F\0\0\0", 6), true, ""},
      {"ATMOVE TY 0 TX -1", std::string("\xFF\x06\0\0\0\0\xFF\0", 8), true, ""},
      {"ATMOVE TX MX+1", std::string("\xFF\x06\0\0\0\0\x09\0", 8), true, ""},
      {"ATMOVE onto the template", std::string("\xFF\x06\0\0\0\0\x02\0", 8), true, ""},
      {"ATMOVE TY above MY", std::string("\xFF\x06\0\0\0\0\x05\x01", 8), true, ""},
  };
  for (const Case& c : cases) {
    const Decoded d = insert(c.bytes);
    ASSERT_TRUE(d.result.ok()) << c.name;
    EXPECT_EQ(d.partial, c.partial) << c.name;
    EXPECT_EQ(d.message, c.message) << c.name;
    if (!c.partial) {
      EXPECT_TRUE(d.plane_bits[0] == raster_) << c.name;
    }
  }
  std::string moves;
  for (int i = 0; i < 65; ++i) {
    moves += std::string("\xFF\x06\0\0\0\0\x05\0", 8);
  }
  EXPECT_TRUE(insert(moves).partial);

  // ABORT after the first stripe: complete, the rest 0.
  std::string aborted = bie_.substr(0, first_end) + std::string("\xFF\x04", 2);
  const Decoded d = DecodeBie(aborted);
  ASSERT_TRUE(d.result.ok());
  EXPECT_FALSE(d.partial);
  EXPECT_EQ(d.plane_bits[0].substr(size_t{20} * 13), std::string(size_t{20} * 13, '\0'));
}

TEST_F(JBIGDecoderTest, EarlyMarkerPadsTheStripeWithZeroBits) {
  // An all-white page codes to a short PSCD; an SDNORM right after the header is an empty
  // PSCD that decodes as if padded with zero bits.
  std::string bie = bie_.substr(0, 20) + std::string("\xFF\x02\xFF\x02", 4);
  const Decoded d = DecodeBie(bie);
  ASSERT_TRUE(d.result.ok());
  EXPECT_FALSE(d.partial);
}

TEST_F(JBIGDecoderTest, PaletteComment) {
  // The palette comment right after the header is taken; another COMMENT is skipped.
  std::string palette("\xFF\x07\0\0\0\x0C\0JBG\x10\x20\x30\x40\x50\x60\x70\x80", 18);
  std::string bie = bie_;
  bie.insert(20, palette);
  std::string copy = bie;
  VMemStream stream(copy.data(), copy.size());
  glib::JBIGDecoder decoder(&stream, nullptr);
  uint32_t w, h, p;
  ASSERT_TRUE(decoder.Decode(&w, &h, &p).ok());
  uint32_t entries[256];
  ASSERT_TRUE(decoder.GetPalette(entries));
  EXPECT_EQ(entries[0], 0xFF302010u);
  EXPECT_EQ(entries[1], 0xFF706050u);
  EXPECT_THROW(decoder.GetPlane(1), gen::genlib_out_of_range);

  std::string other = bie_;
  other.insert(20, std::string("\xFF\x07\0\0\0\x0D\0JBG\x10\x20\x30\x40\x50\x60\x70\x80\x90", 19));
  const Decoded d = DecodeBie(other);
  ASSERT_TRUE(d.result.ok());
  EXPECT_FALSE(d.partial);
  EXPECT_TRUE(d.plane_bits[0] == raster_);
}

TEST_F(JBIGDecoderTest, VariableLengthOnlyReadsTheEntity) {
  std::string bie = jbig_test::Encode(*dir_, page_, {"-q", "-s", "20", "-Y", "100"});
  // Without a NEWLEN segment the header height stays.
  std::string no_newlen = bie;
  for (size_t start : SegmentStarts(bie, 20)) {
    if (static_cast<uint8_t>(bie[start]) == 0xFF && bie[start + 1] == 0x05) {
      no_newlen.erase(start, 6);
      break;
    }
  }
  Decoded d = DecodeBie(bie);
  ASSERT_TRUE(d.result.ok());
  EXPECT_EQ(d.height, 40u);
  EXPECT_TRUE(d.plane_bits[0] == raster_);
  d = DecodeBie(no_newlen);
  ASSERT_TRUE(d.result.ok());
  EXPECT_EQ(d.height, 100u);
}

}  // namespace
