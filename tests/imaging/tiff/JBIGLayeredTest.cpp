// JBIG entities with differential layers: the reference encoder's BIEs over its layer, order,
// option and stripe settings, and the reference package's layered test files, decode to the
// image the reference decoder gives, through the decoder and through a TIFF strip; damaged,
// refused and oversized entities end with result codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/tiff/JBIGDecoder.h"
#include "tests/imaging/tiff/JbigTestUtil.h"
#include "tests/imaging/tiff/read/ReaderTestUtil.h"
#include "tests/support/Testing.h"

namespace {

using jbig_test::DecodeBie;
using jbig_test::Decoded;
using tsl::testing::TempDir;

// The reference decoder's image of a single-plane BIE, with its size.
struct Reference {
  int width = 0, height = 0;
  std::string raster;
};

Reference ReferenceImage(const TempDir& dir, const std::string& bie) {
  const std::string in = dir.File("ref.jbg");
  const std::string out = dir.File("ref.pbm");
  tsl::testing::WriteFile(in, bie);
  const auto r = tsl::testing::RunProgram({"jbgtopbm", in, out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Reference ref;
  int maxval = 0;
  ref.raster = jbig_test::PnmRaster(tsl::testing::ReadFile(out), &ref.width, &ref.height, &maxval);
  return ref;
}

uint8_t ReverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int k = 0; k < 8; ++k) {
    r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
  }
  return r;
}

// The BIE as the only strip of a WhiteIsZero TIFF, loaded by the TIFF reader; the rows of the
// image packed to whole bytes (1 = black, as JBIG codes it). Compression 34661 stores the
// entity as libtiff writes it, every byte's bits reversed under FillOrder 1, or with
// FillOrder 2 as coded; compression 9 stores it as coded.
std::string LoadThroughTiff(const std::string& bie,
                            int width,
                            int height,
                            uint32_t compression,
                            bool fill_order_2 = false) {
  tsl::testing::Page page;
  page.tags = tsl::testing::BaseTags(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1,
                                     1, 0, compression);
  std::vector<uint8_t> strip(bie.begin(), bie.end());
  if (fill_order_2) {
    page.tags.push_back({266, 3, {2}});
  } else if (compression == 34661) {
    for (uint8_t& b : strip) {
      b = ReverseBits(b);
    }
  }
  page.strips = {strip};
  tsl::testing::Decoded d;
  tsl::testing::DecodeInto(&d, tsl::testing::MakeTiff({page}));
  EXPECT_EQ(d.rc, glib::kRCOK) << d.message;
  EXPECT_FALSE(d.truncated) << d.message;
  if (!d.rc.ok() || d.bitmap.header.pixels == nullptr) {
    return {};
  }
  const size_t row = (static_cast<size_t>(width) + 7) / 8;
  const uint64_t stride = d.bitmap.header.GetRowBytes();
  // A palette whose entry 0 is the lighter one keeps JBIG's bits; the other way round they
  // are inverted.
  const bool invert = (d.bitmap.header.palette[0] & 0xFF) < (d.bitmap.header.palette[1] & 0xFF);
  std::string rows;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = d.bitmap.header.pixels + y * stride;
    for (size_t i = 0; i < row; ++i) {
      uint8_t b = invert ? static_cast<uint8_t>(~src[i]) : src[i];
      if (i + 1 == row && (width & 7) != 0) {
        b &= static_cast<uint8_t>(0xFF << (8 - (width & 7)));
      }
      rows.push_back(static_cast<char>(b));
    }
  }
  return rows;
}

// Decodes a single-plane layered BIE both ways and compares with the reference decoder.
void ExpectLikeReference(const TempDir& dir,
                         const std::string& bie,
                         const std::string& name,
                         uint32_t compression = 34661) {
  const Reference ref = ReferenceImage(dir, bie);
  const Decoded d = DecodeBie(bie);
  ASSERT_TRUE(d.result.ok()) << name << ": " << d.message;
  EXPECT_FALSE(d.partial) << name << ": " << d.message;
  ASSERT_EQ(d.planes, 1u) << name;
  EXPECT_EQ(d.width, static_cast<uint32_t>(ref.width)) << name;
  EXPECT_EQ(d.height, static_cast<uint32_t>(ref.height)) << name;
  EXPECT_TRUE(d.plane_bits[0] == ref.raster) << name;
  EXPECT_TRUE(LoadThroughTiff(bie, ref.width, ref.height, compression) == ref.raster) << name;
  if (compression == 34661) {
    EXPECT_TRUE(LoadThroughTiff(bie, ref.width, ref.height, compression, true) == ref.raster)
        << name << " FillOrder 2";
  }
}

class JBIGLayered : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    page_ = jbig_test::MakePage(*dir_, "page.pbm", "203x121");
  }
  static void TearDownTestSuite() { delete dir_; }
  static inline TempDir* dir_ = nullptr;
  static inline std::string page_;
};

TEST_F(JBIGLayered, ReferenceEncoderSettingsDecodeLikeTheReference) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"-d", "1"},
      {"-d", "2"},
      {"-d", "3"},
      {"-d", "3", "-h", "2"},               // fewer layers written: a smaller image
      {"-d", "3", "-l", "0", "-h", "1"},    //
      {"-d", "2", "-o", "0"},               // plane, layer, stripe
      {"-d", "2", "-o", "2"},               // layer, plane, stripe
      {"-d", "2", "-s", "3"},               // many stripes
      {"-d", "2", "-s", "1", "-r"},         // SDRST after every stripe
      {"-d", "3", "-p", "0"},               // no typical or deterministic prediction
      {"-d", "2", "-p", "4"},               // deterministic prediction only
      {"-d", "2", "-p", "16"},              // differential typical prediction only
      {"-d", "2", "-p", "92"},              // two-line template in layer 0
      {"-d", "2", "-p", "30"},              // private DPTABLE
      {"-d", "2", "-m", "0"},               // no adaptive template moves
      {"-d", "2", "-m", "127", "-s", "5"},  // far adaptive template moves
      {"-d", "2", "-c", "-s", "4"},         // moves delayed to stripe starts
      {"-d", "2", "-C", "a comment segment"},
      {"-d", "2", "-Y", "500"},  // VLENGTH with NEWLEN
      {"-d", "3", "-Y", "300", "-s", "2"},
      {"-d", "2", "-Y", "4294967295"},  // the provisional height of a streaming encoder
  };
  for (const auto& options : option_sets) {
    std::string name;
    for (const auto& o : options) {
      name += o + " ";
    }
    ExpectLikeReference(*dir_, jbig_test::Encode(*dir_, page_, options), name);
  }
  // TIFF-FX's compression 9 takes the same entities.
  ExpectLikeReference(*dir_, jbig_test::Encode(*dir_, page_, {"-d", "2"}), "-d 2 as 9", 9);
}

TEST_F(JBIGLayered, ReferenceTestFilesDecodeLikeTheReference) {
  const std::string data = "/usr/share/jbigkit-testdata/";
  for (const char* file : {"ccitt1.jbg", "ccitt2.jbg", "ccitt3.jbg", "ccitt4.jbg", "ccitt5.jbg",
                           "ccitt6.jbg", "ccitt7.jbg", "ccitt8.jbg", "xvlogo.jbg"}) {
    const std::string bie = tsl::testing::ReadFile(data + file);
    ASSERT_GT(bie.size(), 20u) << file;
    ASSERT_GT(bie[1], 0) << file << " has no differential layers";
    ExpectLikeReference(*dir_, bie, file);
  }
}

TEST_F(JBIGLayered, PlanesOfGreyImagesMatchTheReferencePlaneByPlane) {
  const std::string pgm = dir_->File("grey.pgm");
  ASSERT_EQ(tsl::testing::RunProgram({tsl::testing::OracleTool("convert"), "-size", "77x45",
                                      "gradient:black-white", "-swirl", "200", "-depth", "8", pgm})
                .exit_code,
            0);
  const std::vector<std::pair<std::vector<std::string>, uint32_t>> cases = {
      {{"-d", "2"}, 8},
      {{"-d", "2", "-b"}, 8},
      {{"-d", "3", "-b", "-o", "0", "-s", "2"}, 8},
      {{"-d", "1", "-b", "-o", "3", "-p", "30"}, 8},
      {{"-d", "2", "-t", "3"}, 3},  // the three most significant planes
  };
  for (const auto& [options, planes] : cases) {
    const std::string bie = jbig_test::Encode(*dir_, pgm, options);
    const Decoded d = DecodeBie(bie);
    ASSERT_TRUE(d.result.ok()) << options[1] << " " << d.message;
    EXPECT_FALSE(d.partial);
    EXPECT_EQ(d.width, 77u);
    EXPECT_EQ(d.height, 45u);
    ASSERT_EQ(d.planes, planes);
    for (uint32_t k = 0; k < d.planes; ++k) {
      EXPECT_TRUE(d.plane_bits[k] == jbig_test::ReferencePlane(*dir_, bie, static_cast<int>(k)))
          << "plane " << k;
    }
  }
}

TEST_F(JBIGLayered, HeadersRefusedAsForSingleLayers) {
  // The first BIE of a progressive sequence only continues another one.
  EXPECT_EQ(DecodeBie(jbig_test::Encode(*dir_, page_, {"-d", "3", "-l", "1"})).result, glib::kUNSF);
  EXPECT_EQ(DecodeBie(jbig_test::Encode(*dir_, page_, {"-d", "2", "-o", "4"})).result, glib::kUNSF);
  EXPECT_EQ(DecodeBie(jbig_test::Encode(*dir_, page_, {"-d", "2", "-o", "11"})).result,
            glib::kUNSF);
  std::string bie = jbig_test::Encode(*dir_, page_, {"-d", "2"});
  bie[17] = 1;  // MY
  EXPECT_EQ(DecodeBie(bie).result, glib::kUNSF);
}

TEST_F(JBIGLayered, OversizedHeadersAreRefusedBeforeJbigKitAllocates) {
  const uint64_t old_limit = glib::DecoderByteLimit();
  glib::SetDecoderByteLimit(1 << 20);
  const std::string bie = jbig_test::Encode(*dir_, page_, {"-d", "2"});
  std::string huge = bie;
  const char big[] = {'\xFF', '\xFF', '\xFF', '\xF0', '\x7F', '\xFF', '\xFF', '\xFF'};
  huge.replace(4, 8, big, 8);
  EXPECT_EQ(DecodeBie(huge).result, glib::kOMEM);
  // A small image whose 255 planes of 32 layers need an arithmetic decoder each.
  std::string many = bie;
  many[1] = 31;
  many[2] = static_cast<char>(255);
  EXPECT_EQ(DecodeBie(many).result, glib::kOMEM);
  glib::SetDecoderByteLimit(old_limit);
}

TEST_F(JBIGLayered, RefusedStreamsGiveBadImageWithTheLibraryMessage) {
  const std::string bie = jbig_test::Encode(*dir_, page_, {"-d", "2", "-s", "8"});
  // Find the end of the first stripe data entity.
  size_t first_end = 0;
  for (size_t i = 20; i + 1 < bie.size(); ++i) {
    if (static_cast<uint8_t>(bie[i]) == 0xFF && bie[i + 1] == 0x02) {
      first_end = i + 2;
      break;
    }
  }
  ASSERT_NE(first_end, 0u);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"unknown marker", std::string("\xFF\x08", 2)},
      {"ABORT", std::string("\xFF\x04", 2)},
      {"NEWLEN without VLENGTH", std::string("\xFF\x05\0\0\0\x10", 6)},
      {"ATMOVE TY 0 TX -1", std::string("\xFF\x06\0\0\0\0\xFF\0", 8)},
  };
  for (const Case& c : cases) {
    std::string damaged = bie;
    damaged.insert(first_end, c.bytes);
    const Decoded d = DecodeBie(damaged);
    EXPECT_EQ(d.result, glib::kBADI) << c.name;
    EXPECT_FALSE(d.message.empty()) << c.name;
  }
  // More layers than the library takes.
  std::string deep = bie;
  deep[1] = 40;
  const Decoded d = DecodeBie(deep);
  EXPECT_EQ(d.result, glib::kBADI);
  EXPECT_FALSE(d.message.empty());
}

TEST_F(JBIGLayered, TruncatedEntities) {
  // Layer by layer: a cut after the whole of layer 1 delivers layer 1, complete.
  const std::string bie = jbig_test::Encode(*dir_, page_, {"-d", "2", "-o", "2", "-s", "100"});
  int sdes = 0;
  size_t layer1_end = 0;
  for (size_t i = 20; i + 1 < bie.size(); ++i) {
    if (static_cast<uint8_t>(bie[i]) == 0xFF && bie[i + 1] == 0x02 && ++sdes == 2) {
      layer1_end = i + 2;
      break;
    }
  }
  ASSERT_NE(layer1_end, 0u);
  const std::string low = jbig_test::Encode(*dir_, page_, {"-d", "2", "-h", "1", "-s", "100"});
  Decoded d = DecodeBie(bie.substr(0, layer1_end + 3));
  ASSERT_TRUE(d.result.ok()) << d.message;
  EXPECT_TRUE(d.partial);
  EXPECT_FALSE(d.message.empty());
  EXPECT_EQ(d.width, 102u);
  EXPECT_EQ(d.height, 61u);
  EXPECT_EQ(d.layer_height, 121u);
  EXPECT_TRUE(d.plane_bits[0] == ReferenceImage(*dir_, low).raster);

  // Inside layer 0 nothing whole is left; with planes or stripes outermost no layer is known
  // to be whole.
  EXPECT_EQ(DecodeBie(bie.substr(0, 24)).result, glib::kBADI);
  const std::string planes_first = jbig_test::Encode(*dir_, page_, {"-d", "2", "-o", "0"});
  d = DecodeBie(planes_first.substr(0, planes_first.size() - 10));
  EXPECT_EQ(d.result, glib::kBADI);
  EXPECT_FALSE(d.message.empty());

  // Every prefix ends without harm.
  for (size_t n = 0; n < bie.size(); n += 5) {
    (void)DecodeBie(bie.substr(0, n));
  }
}

TEST_F(JBIGLayered, PaletteCommentIsTakenBeforeJbigKitRuns) {
  std::string bie = jbig_test::Encode(*dir_, page_, {"-d", "1"});
  bie.insert(20, std::string("\xFF\x07\0\0\0\x0C\0JBG\x10\x20\x30\x40\x50\x60\x70\x80", 18));
  const Decoded d = DecodeBie(bie);
  ASSERT_TRUE(d.result.ok()) << d.message;
  EXPECT_FALSE(d.partial);
  ASSERT_TRUE(d.has_palette);
  EXPECT_EQ(d.palette[0], 0xFF302010u);
  EXPECT_EQ(d.palette[1], 0xFF706050u);
  EXPECT_TRUE(d.plane_bits[0] == ReferenceImage(*dir_, bie).raster);
}

}  // namespace
