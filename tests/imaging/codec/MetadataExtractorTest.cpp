// The JPEG marker map and metadata extractor on hand-made marker streams: fill bytes, frame
// and scan headers, densities, Adobe and Exif segments, ICC chunks, truncation.
#include "imaging/codec/MetadataExtractor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"

namespace {

using glib::Libjpeg::MetadataExtractor;

// The length field is big-endian and counts its own two bytes but not the marker: a payload of 3
// bytes is stored as 0, 5. It has 16 bits, so a payload over 65533 bytes would get a wrong length.
std::string Segment(uint8_t marker, const std::string& payload) {
  const size_t n = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8),
                     static_cast<char>(n & 0xFF)} +
         payload;
}

// SOF0 of 64 x 48 with the given components (id, sampling) and an SOS over all of them.
std::string Frame(const std::vector<std::pair<uint8_t, uint8_t>>& components) {
  // Sample precision, then height and width as big-endian pairs, then the component count. The
  // brace list keeps the zero bytes, which a plain C string literal would end at.
  std::string sof = {8, 0, 48, 0, 64, static_cast<char>(components.size())};
  std::string sos = {static_cast<char>(components.size())};
  for (const auto& [id, sampling] : components) {
    sof += {static_cast<char>(id), static_cast<char>(sampling), 0};
    sos += {static_cast<char>(id), 0};
  }
  // The scan covers coefficients 0 to 63; the 63 is what the tests expect back as scanEnd.
  sos += {0, 63, 0};
  // The entropy-coded bytes hold a stuffed 0xFF 0x00, which is not a marker, before the closing
  // EOI. The explicit length 6 keeps the embedded zero.
  return Segment(0xC0, sof) + Segment(0xDA, sos) + std::string("\x12\x34\xFF\x00\xFF\xD9", 6);
}

// Units 1 means dots per inch and 2 dots per centimetre. The two trailing zeros declare an empty
// thumbnail.
std::string Jfif(uint16_t x, uint16_t y, uint8_t units) {
  return Segment(0xE0, std::string("JFIF\0\x01\x02", 7) + static_cast<char>(units) +
                           static_cast<char>(x >> 8) + static_cast<char>(x) +
                           static_cast<char>(y >> 8) + static_cast<char>(y) + std::string(2, 0));
}

std::string Adobe(uint8_t transform) {
  return Segment(0xEE, std::string("Adobe\0\x64\0\0\0\0", 11) + static_cast<char>(transform));
}

// A little-endian Exif block with X/YResolution 300/1.
std::string Exif() {
  // Offsets in this block count from its own first byte, not from the segment. Header 8, entry
  // count 2, two entries of 12 and the next-directory offset 4 make 38, so the first fraction lies
  // at 0x26 and the second 8 bytes on at 0x2E. 0x012C is 300.
  std::string t = std::string("II*\0\x08\0\0\0", 8);
  t += std::string("\x02\0", 2);
  t += std::string("\x1A\x01\x05\0\x01\0\0\0\x26\0\0\0", 12);
  t += std::string("\x1B\x01\x05\0\x01\0\0\0\x2E\0\0\0", 12);
  t += std::string(4, 0);
  t += std::string("\x2C\x01\0\0\x01\0\0\0\x2C\x01\0\0\x01\0\0\0", 16);
  return Segment(0xE1, std::string("Exif\0\0", 6) + t);
}

// Runs the extractor once and keeps its results for the test to read. The stream lives only inside
// the constructor, so tests look at ex and not at the stream.
struct Parsed {
  std::string bytes;
  MetadataExtractor ex;
  bool ok = false;
  explicit Parsed(std::string b, bool icc = false, bool exif = false) : bytes(std::move(b)) {
    // The collect flags must be set before Extract, which decides by them what to read on its way
    // to the SOS marker 0xDA.
    ex.collectIcc = icc;
    ex.collectExif = exif;
    VMemStream s(bytes.data(), bytes.size());
    ok = ex.Extract(&s, 0xDA);
  }
};

const std::string kSoi = "\xFF\xD8";

TEST(MetadataExtractor, ColourModelsAndSampling) {
  struct Case {
    std::string head;
    std::vector<std::pair<uint8_t, uint8_t>> components;
    // The model depends on more than the component count. Ids 1, 2, 3 give 6 with Adobe transform
    // 1 but 3 with transform 0, and without any application segment the ids R, G, B give 3 while
    // 7, 8, 9 give 6.
    int model;
    // One byte per component with the first in the lowest byte, and 0x11 in the places left over:
    // 0x22, 0x11, 0x11 reads as 0x11111122.
    uint32_t sampling;
  } cases[] = {
      {Jfif(72, 72, 1), {{1, 0x22}, {2, 0x11}, {3, 0x11}}, 6, 0x11111122},
      {"", {{'R', 0x11}, {'G', 0x11}, {'B', 0x11}}, 3, 0x11111111},
      {"", {{7, 0x11}, {8, 0x11}, {9, 0x11}}, 6, 0x11111111},
      {Adobe(0), {{1, 0x11}, {2, 0x11}, {3, 0x11}, {4, 0x11}}, 5, 0x11111111},
      {Adobe(2), {{1, 0x11}, {2, 0x11}, {3, 0x11}, {4, 0x11}}, 7, 0x11111111},
      {Adobe(1), {{1, 0x21}, {2, 0x11}, {3, 0x11}}, 6, 0x11111121},
      {Adobe(0), {{1, 0x11}, {2, 0x11}, {3, 0x11}}, 3, 0x11111111},
      {"", {{'C', 0x11}, {'M', 0x11}, {'Y', 0x11}, {'K', 0x11}}, 5, 0x11111111},
      {"", {{1, 0x11}}, 1, 0x11111111},
      {"", {{1, 0x11}, {2, 0x11}}, 63, 0x11111111},
  };
  for (const Case& c : cases) {
    Parsed r(kSoi + c.head + Frame(c.components));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.ex.colorModel, c.model) << c.components.size();
    EXPECT_EQ(r.ex.samplingWord, c.sampling);
    EXPECT_EQ(r.ex.width, 64);
    EXPECT_EQ(r.ex.height, 48);
    EXPECT_TRUE(r.ex.allComponentsInScan);
    EXPECT_EQ(r.ex.scanEnd, 63);
  }
}

TEST(MetadataExtractor, DensitiesFromJfifAndExif) {
  Parsed cm(kSoi + Jfif(118, 118, 2) + Frame({{1, 0x11}}));
  // 118 dots per centimetre times 2.54 is 299.72 per inch.
  EXPECT_NEAR(cm.ex.xDpi, 299.72f, 0.001f);
  EXPECT_NEAR(cm.ex.yDpi, 299.72f, 0.001f);
  // The JFIF segment says 72, so 300 shows that the Exif values replace it.
  Parsed exif(kSoi + Jfif(72, 72, 1) + Exif() + Frame({{1, 0x11}}), false, true);
  EXPECT_EQ(exif.ex.xDpi, 300.0f);
  EXPECT_EQ(exif.ex.yDpi, 300.0f);
  // Without the collect request the Exif block is not read.
  Parsed skipped(kSoi + Jfif(72, 72, 1) + Exif() + Frame({{1, 0x11}}));
  EXPECT_EQ(skipped.ex.xDpi, 72.0f);
  // The last two payload bytes, 0x00 0xC8, are the 200 expected as the resolution.
  Parsed fax(kSoi + Segment(0xE1, std::string("G3FAX\0\x07\xCA\0\xC8", 10)) +
             Frame({{1, 0x11}, {2, 0x11}, {3, 0x11}}));
  EXPECT_EQ(fax.ex.colorModel, 11);
  EXPECT_EQ(fax.ex.xDpi, 200.0f);
}

TEST(MetadataExtractor, IccChunksJoinAndCommentsAppend) {
  const std::string a(150, 'a');
  const std::string b(200, 'b');
  // After the 12-byte tag come the chunk number and the chunk count. The joined profile must hold
  // neither, only the 150 and 200 bytes of data in order.
  const std::string icc = Segment(0xE2, std::string("ICC_PROFILE\0\x01\x02", 14) + a) +
                          Segment(0xE2, std::string("ICC_PROFILE\0\x02\x02", 14) + b);
  Parsed r(kSoi + icc + Segment(0xFE, "one") + Segment(0xFE, "two") + Frame({{1, 0x11}}), true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(r.ex.iccData.GetBuffer()), r.ex.iccData.GetSize()),
      a + b);
  EXPECT_STREQ(r.ex.comment.c_str(), "onetwo");
}

TEST(MetadataExtractor, MarkerMapAndDamage) {
  // Fill bytes before SOI give one SOI entry.
  std::string fill = "\xFF\xFF\xD8";
  VMemStream s(fill.data(), fill.size());
  glib::Libjpeg::CodestreamParser parser;
  EXPECT_TRUE(parser.Parse(&s, 0xD8));
  ASSERT_EQ(parser.map.Count(), 1u);
  EXPECT_EQ(parser.map[0].marker, 0xD8);
  // The recorded position is the one just past the marker: two 0xFF bytes and 0xD8 take offsets 0
  // to 2.
  EXPECT_EQ(parser.map[0].position, 3u);

  // Stops short: no frame or scan header.
  Parsed truncated(kSoi + Jfif(72, 72, 1) + std::string("\xFF\xC0\x00\x11\x08", 5));
  EXPECT_FALSE(truncated.ok);
  // A length past the end, a frame header with more components than bytes, no SOI.
  Parsed overlong(kSoi + std::string("\xFF\xE1\xFF\xFF", 4) + "Exif");
  EXPECT_FALSE(overlong.ok);
  // The header declares nine components but has room for one, so trusting the count would read the
  // following segment as components.
  Parsed short_sof(kSoi + Segment(0xC0, std::string("\x08\0\x10\0\x10\x09\x01\x11\0", 9)) +
                   Frame({{1, 0x11}}));
  EXPECT_EQ(short_sof.ex.componentInfo.Count(), 1u);  // stops at the segment's end
  Parsed no_soi(Frame({{1, 0x11}}));
  EXPECT_FALSE(no_soi.ok);
}

}  // namespace
