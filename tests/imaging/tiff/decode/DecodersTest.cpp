// The lossless strip decoders: LZW in both code orders, PackBits, Deflate, CCITT and JBIG
// round trips through our encoders, and the hand-coded NeXT, ThunderScan and SGI Log schemes
// with their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/base/ZlibDeflate.h"
#include "imaging/codec/FAXEncoder.h"
#include "imaging/codec/LZWWriter.h"
#include "imaging/tiff/JBIGRequest.h"
#include "imaging/tiff/decode/DecoderFactory.h"
#include "imaging/tiff/decode/FAXCodec.h"
#include "imaging/tiff/decode/FlateCodec.h"
#include "imaging/tiff/decode/JBIGCodec.h"
#include "imaging/tiff/decode/LOGxCodec.h"
#include "imaging/tiff/decode/LZWCodec.h"
#include "imaging/tiff/decode/Next2BitCodec.h"
#include "imaging/tiff/decode/RLECodec.h"
#include "imaging/tiff/decode/ThunderScanCodec.h"
#include "tests/imaging/codec/TiffBuilder.h"
#include "tests/imaging/tiff/decode/DecoderTestUtil.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::DecodeResult;
using tsl::testing::DecodeToBuffer;
using tsl::testing::DecodeToStream;
using tsl::testing::FakeOwner;
using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>((i * 7) / 5);
  return bytes;
}

Bytes Drain(VMemStream& stream) {
  return Bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

Bytes LzwEncode(const Bytes& data) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  LZWWriter writer(&out);
  bool error = false;
  writer.Encode(data.data(), data.size(), &error);
  writer.Finish(&error);
  return Drain(out);
}

// Codes of 9 bits packed least significant bit first: the old LZW order.
Bytes PackOldStyle(const std::vector<uint32_t>& codes) {
  Bytes out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint32_t code : codes) {
    buffer |= code << bits;
    bits += 9;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(buffer));
      buffer >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0)
    out.push_back(static_cast<uint8_t>(buffer));
  return out;
}

// One-sample 8-bit image of the given width, for the byte-stream decoders.
FakeOwner& Gray8(FakeOwner& owner, int32_t width, uint32_t compression) {
  owner.tags.image_width = width;
  owner.tags.bits_per_sample = 8;
  owner.tags.compression = compression;
  return owner;
}

TEST(LZWCodecTest, DecodesBothCodeOrdersInBothPaths) {
  const Bytes data = Pattern(3000);
  const Bytes modern = LzwEncode(data);
  ASSERT_GE(modern[0], 0x80);  // a clear code first
  const Bytes old = PackOldStyle({256, 'A', 'B', 258, 257});
  ASSERT_EQ(old[0], 0x00);
  ASSERT_EQ(old[1] & 1, 1);
  for (bool stream : {false, true}) {
    FakeOwner owner;
    LZWCodec decoder(Gray8(owner, 100, 5));
    DecodeResult r = stream ? DecodeToStream(decoder, owner, modern, 3000)
                            : DecodeToBuffer(decoder, owner, modern, 3000);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, data);
    r = stream ? DecodeToStream(decoder, owner, old, 4) : DecodeToBuffer(decoder, owner, old, 4);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, (Bytes{'A', 'B', 'A', 'B'}));
    EXPECT_FALSE(owner.truncated);
  }
}

TEST(LZWCodecTest, ShortOrDamagedDataIsZeroFilled) {
  const Bytes data = Pattern(3000);
  Bytes coded = LzwEncode(data);
  coded.resize(coded.size() / 2);
  FakeOwner owner;
  LZWCodec decoder(Gray8(owner, 100, 5));
  DecodeResult r = DecodeToBuffer(decoder, owner, coded, 3000);
  EXPECT_EQ(r.code, kRCOK);
  EXPECT_TRUE(owner.truncated);
  EXPECT_EQ(r.bytes.back(), 0);
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.begin() + 100, data.begin()));
  owner.strict_flag = true;
  EXPECT_EQ(DecodeToBuffer(decoder, owner, coded, 3000).code, kBADI);
}

TEST(RLECodecTest, DecodesRunsAndLiteralsAndClipsAtTheStrip) {
  // TIFF 6.0's PackBits example.
  const Bytes packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA,
                        0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
  const Bytes unpacked = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                          0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  for (bool stream : {false, true}) {
    FakeOwner owner;
    RLECodec decoder(Gray8(owner, 24, 32773));
    DecodeResult r = stream ? DecodeToStream(decoder, owner, packed, 24)
                            : DecodeToBuffer(decoder, owner, packed, 24);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, unpacked);
    // A run of 128 bytes into a 10-byte strip stops at its end.
    r = stream ? DecodeToStream(decoder, owner, {0x81, 0x11}, 10)
               : DecodeToBuffer(decoder, owner, {0x81, 0x11}, 10);
    EXPECT_EQ(r.bytes, Bytes(10, 0x11));
    // A cut literal: the rest is zero.
    r = stream ? DecodeToStream(decoder, owner, {0x05, 1, 2}, 6)
               : DecodeToBuffer(decoder, owner, {0x05, 1, 2}, 6);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, (Bytes{1, 2, 0, 0, 0, 0}));
    EXPECT_TRUE(owner.truncated);
  }
  // In a buffer data that fills less than a quarter of the strip is padded to four times its
  // length, to the end of that row: the rest is not written, and produced() says how far.
  FakeOwner owner;
  RLECodec decoder(Gray8(owner, 3, 32773));
  DecodeResult r = DecodeToBuffer(decoder, owner, {0x00, 1}, 12);
  EXPECT_EQ(r.code, kRCOK);
  EXPECT_EQ(r.bytes, (Bytes{1, 0, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(decoder.produced(), 6u);
}

TEST(FlateCodecTest, InflatesAndZeroPadsShortAndDamagedStrips) {
  const Bytes data = Pattern(5000);
  VMemStream packed(nullptr, nullptr, nullptr, 0, 0);
  ZlibDeflate deflate;
  ASSERT_TRUE(deflate.Begin(&packed, 6));
  ASSERT_TRUE(deflate.Write(data.data(), data.size()));
  ASSERT_TRUE(deflate.Finish());
  const Bytes coded = Drain(packed);
  for (bool stream : {false, true}) {
    FakeOwner owner;
    FlateCodec decoder(Gray8(owner, 100, 8));
    DecodeResult r = stream ? DecodeToStream(decoder, owner, coded, 5000)
                            : DecodeToBuffer(decoder, owner, coded, 5000);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, data);
    EXPECT_FALSE(owner.truncated);
    // A strip expecting less takes only that much.
    r = stream ? DecodeToStream(decoder, owner, coded, 100)
               : DecodeToBuffer(decoder, owner, coded, 100);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, Bytes(data.begin(), data.begin() + 100));
    // Cut data: what was inflated stays, the rest is zero, the damage is reported.
    const Bytes cut(coded.begin(), coded.begin() + coded.size() / 2);
    r = stream ? DecodeToStream(decoder, owner, cut, 5000)
               : DecodeToBuffer(decoder, owner, cut, 5000);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes.size(), 5000u);
    // In a buffer zero bytes pad the data only to produced() (see PadEnd), to a row's end.
    const size_t end = stream ? 5000 : decoder.produced();
    ASSERT_GT(end, 0u);
    ASSERT_LE(end, 5000u);
    EXPECT_EQ(end % 100, 0u);
    EXPECT_EQ(r.bytes[end - 1], 0);
    EXPECT_TRUE(owner.truncated);
    owner.strict_flag = true;
    EXPECT_EQ(DecodeToBuffer(decoder, owner, cut, 5000).code, kBADI);
    EXPECT_EQ(DecodeToBuffer(decoder, owner, {1, 2, 3}, 10).code, kBADI);
  }
}

// A 1-bit test page: 40 x 12 with a box and a diagonal.
Bytes FaxPage() {
  Bytes page(size_t{5} * 12, 0);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (x == y * 3 || (y > 3 && y < 8 && x > 10 && x < 30))
        page[y * 5 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return page;
}

Bytes FaxEncode(int mode, const Bytes& page) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  FAXEncoder encoder(&out);
  EXPECT_TRUE(encoder.Begin(mode, 40, 12, false, false, 200));
  for (int y = 0; y < 12; ++y)
    EXPECT_TRUE(encoder.EncodeRow(page.data() + static_cast<ptrdiff_t>(y) * 5));
  EXPECT_TRUE(encoder.Finish());
  return Drain(out);
}

TEST(FAXCodecTest, DecodesEveryFaxCompression) {
  const Bytes page = FaxPage();
  struct Case {
    uint32_t compression;
    int mode;
    uint32_t t4_options;
  };
  for (const Case& c :
       {Case{2, FAXEncoder::kModifiedHuffman, 0}, Case{32771, FAXEncoder::kModifiedHuffmanWord, 0},
        Case{3, FAXEncoder::kT4OneD, 0}, Case{3, FAXEncoder::kT4TwoD, 1},
        Case{4, FAXEncoder::kT6, 0}}) {
    tsl::testing::TiffBuilder builder(false, false);
    builder.SetFirst(builder.AddIfd({{292, 4, 1, builder.U32({c.t4_options})}}));
    FakeOwner owner(builder.bytes);
    owner.tags.image_width = 40;
    owner.tags.compression = c.compression;
    FAXCodec decoder(owner);
    const Bytes coded = FaxEncode(c.mode, page);
    for (bool stream : {false, true}) {
      DecodeResult r = stream ? DecodeToStream(decoder, owner, coded, page.size())
                              : DecodeToBuffer(decoder, owner, coded, page.size());
      EXPECT_EQ(r.code, kRCOK) << c.compression << " " << c.mode;
      EXPECT_EQ(r.bytes, page) << c.compression << " " << c.mode;
    }
    EXPECT_FALSE(owner.truncated);
    decoder.ReleaseBuffers();
  }
}

TEST(FAXCodecTest, T6StopsAtTheFirstBadRow) {
  const Bytes page = FaxPage();
  FakeOwner owner;
  owner.tags.image_width = 40;
  owner.tags.compression = 4;
  FAXCodec decoder(owner);
  Bytes coded = FaxEncode(FAXEncoder::kT6, page);
  coded.resize(coded.size() / 2);
  DecodeResult r = DecodeToBuffer(decoder, owner, coded, page.size());
  EXPECT_EQ(r.code, kRCOK);
  EXPECT_TRUE(owner.truncated);
  EXPECT_EQ(r.bytes.size(), page.size());
  EXPECT_TRUE(std::equal(page.begin(), page.begin() + 5, r.bytes.begin()));
  EXPECT_EQ(Bytes(r.bytes.end() - 5, r.bytes.end()), Bytes(5, 0));
  owner.strict_flag = true;
  EXPECT_EQ(DecodeToBuffer(decoder, owner, coded, page.size()).code, kBADI);
}

// A strip declared 12,000 rows tall that holds the 12 rows of the page: in a buffer the rows
// after the data are padded only a few times as far as the data went, whatever the coding,
// instead of each one being decoded (and failing) in turn.
TEST(FAXCodecTest, StripFarTallerThanItsDataStopsAtTheData) {
  const Bytes page = FaxPage();
  const size_t expected = page.size() * 1000;
  struct Case {
    uint32_t compression;
    int mode;
    uint32_t t4_options;
  };
  for (const Case& c : {Case{2, FAXEncoder::kModifiedHuffman, 0}, Case{3, FAXEncoder::kT4OneD, 0},
                        Case{3, FAXEncoder::kT4TwoD, 1}, Case{4, FAXEncoder::kT6, 0}}) {
    tsl::testing::TiffBuilder builder(false, false);
    builder.SetFirst(builder.AddIfd({{292, 4, 1, builder.U32({c.t4_options})}}));
    FakeOwner owner(builder.bytes);
    owner.tags.image_width = 40;
    owner.tags.compression = c.compression;
    FAXCodec decoder(owner);
    const DecodeResult r = DecodeToBuffer(decoder, owner, FaxEncode(c.mode, page), expected);
    EXPECT_EQ(r.code, kRCOK) << c.compression << " " << c.mode;
    EXPECT_TRUE(owner.truncated) << c.compression << " " << c.mode;
    // The page and the blank rows of the end-of-page codes, padded four times as far.
    const uint64_t end = decoder.produced();
    EXPECT_GE(end, page.size()) << c.compression << " " << c.mode;
    EXPECT_LE(end, 4 * (page.size() + size_t{6} * 5)) << c.compression << " " << c.mode;
    EXPECT_EQ(end % 5, 0u) << c.compression << " " << c.mode;
    ASSERT_EQ(r.bytes.size(), expected);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), r.bytes.begin()))
        << c.compression << " " << c.mode;
    const size_t stop = std::min<uint64_t>(end, expected);
    EXPECT_EQ(std::count(r.bytes.begin() + stop, r.bytes.end(), 0xAA), expected - stop)
        << c.compression << " " << c.mode;
    decoder.ReleaseBuffers();
  }
}

Bytes JbigEncode(const Bytes& page, uint32_t width, uint32_t height) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  JBIGEncodeRequest request;
  request.SetStream(&out);
  const uint32_t palette[2] = {0xFF000000, 0xFFFFFFFF};  // 0 black, 1 white
  EXPECT_TRUE(request.JBIGEncodeImage(width, height, page.data(), 1, palette, false));
  return Drain(out);
}

TEST(JBIGCodecTest, DecodesWithThePolarityOfThePhotometric) {
  const Bytes page = FaxPage();  // 1 = black in memory, as JBIG codes it
  Bytes inverted = page;
  for (uint8_t& b : inverted)
    b = static_cast<uint8_t>(~b);
  // Our encoder codes the darker palette entry as JBIG 1: pass the page with 0 = black.
  const Bytes coded = JbigEncode(inverted, 40, 12);
  for (uint32_t photometric : {0u, 1u}) {
    for (bool stream : {false, true}) {
      FakeOwner owner;
      owner.tags.image_width = 40;
      owner.tags.compression = 34661;
      owner.tags.photometric = photometric;
      JBIGCodec decoder(owner);
      DecodeResult r = stream ? DecodeToStream(decoder, owner, coded, page.size())
                              : DecodeToBuffer(decoder, owner, coded, page.size());
      EXPECT_EQ(r.code, kRCOK);
      EXPECT_EQ(r.bytes, photometric == 1 ? inverted : page);
    }
  }
}

TEST(JBIGCodecTest, ReadsStripsStoredLeastSignificantBitFirst) {
  const Bytes page = FaxPage();
  Bytes coded = JbigEncode(page, 40, 12);
  for (uint8_t& b : coded) {
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
      r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
    b = r;
  }
  FakeOwner owner;
  owner.tags.image_width = 40;
  owner.tags.compression = 34661;
  JBIGCodec decoder(owner);
  DecodeResult r = DecodeToBuffer(decoder, owner, coded, page.size());
  EXPECT_EQ(r.code, kRCOK);
  Bytes inverted = page;
  for (uint8_t& b : inverted)
    b = static_cast<uint8_t>(~b);
  EXPECT_EQ(r.bytes, inverted);
}

TEST(JBIGCodecTest, ReadsNothingPastTheStrip) {
  const Bytes page = FaxPage();
  Bytes coded = JbigEncode(page, 40, 12);
  const size_t strip = coded.size();
  coded.resize(strip / 2);
  coded.resize(strip + 64, 0xFF);  // the next strip's bytes must not complete this one
  FakeOwner owner;
  owner.tags.image_width = 40;
  owner.tags.compression = 34661;
  JBIGCodec decoder(owner);
  ASSERT_EQ(decoder.Setup(), kRCOK);
  owner.byte_count = strip / 2;
  VMemStream input(coded.data(), coded.size());
  Bytes out(page.size(), 0xAA);
  const ERetcode code = decoder.DecodeStripToBuffer(&input, out.data(), out.size());
  EXPECT_TRUE(code == kRCOK || code == kBADI) << code.value();
  if (code == kRCOK) {
    EXPECT_TRUE(owner.truncated);
  }
  EXPECT_LE(input.Tell(), strip / 2);
}

TEST(Next2BitCodecTest, RequiresGrayPhotometric) {
  FakeOwner owner;
  owner.tags.image_width = 8;
  owner.tags.bits_per_sample = 2;
  owner.tags.photometric = 2;
  Next2BitCodec decoder(owner);
  EXPECT_EQ(decoder.Setup(), kUNSF);
  EXPECT_EQ(owner.message(), "NeXT 2BIT RLE: photometricInterpretation=2");
}

class Next2BitCodecRows : public ::testing::Test {
 protected:
  Next2BitCodecRows() {
    owner_.tags.image_width = 8;  // two bytes a row
    owner_.tags.bits_per_sample = 2;
    owner_.tags.photometric = 1;
  }
  FakeOwner owner_;
  Next2BitCodec decoder_{owner_};
};

TEST_F(Next2BitCodecRows, DecodesLiteralsSpansAndRuns) {
  const Bytes strip = {
      0x00, 0x12, 0x34,              // literal row
      0x40, 0x00, 0x01, 0x00, 0x01,  // span: one byte at offset 1
      0x56,                          //   (the span's byte)
      0x03, 0x85,                    // runs: 3 pixels of 0, 5 of 2
  };
  for (bool stream : {false, true}) {
    DecodeResult r = stream ? DecodeToStream(decoder_, owner_, strip, 6)
                            : DecodeToBuffer(decoder_, owner_, strip, 6);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, (Bytes{0x12, 0x34, 0xFF, 0x56, 0x02, 0xAA}));
    EXPECT_FALSE(owner_.truncated);
  }
}

TEST_F(Next2BitCodecRows, SpansAndRunsStayInsideTheRow) {
  struct Case {
    Bytes strip;
    Bytes want;
  };
  const Case cases[] = {
      // A span at offset 1 of length 0xFFFF.
      {{0x40, 0x00, 0x01, 0xFF, 0xFF, 1, 2, 3}, {0xFF, 0xFF, 0xFF, 0xFF}},
      // A span starting past the row.
      {{0x40, 0x01, 0x00, 0x00, 0x01, 1}, {0xFF, 0xFF, 0xFF, 0xFF}},
      // A run of 63 pixels into an 8-pixel row, after a good row.
      {{0x00, 0x11, 0x22, 0x3F}, {0x11, 0x22, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    owner_.truncated = false;
    DecodeResult r = DecodeToBuffer(decoder_, owner_, c.strip, 4);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, c.want);
    EXPECT_TRUE(owner_.truncated);
  }
  owner_.strict_flag = true;
  EXPECT_EQ(DecodeToBuffer(decoder_, owner_, cases[0].strip, 4).code, kBADI);
  owner_.strict_flag = false;
  EXPECT_EQ(DecodeToBuffer(decoder_, owner_, {}, 4).code, kBADI);
}

TEST(ThunderScanCodecTest, DecodesEachCodeKind) {
  FakeOwner owner;
  owner.tags.image_width = 8;
  owner.tags.bits_per_sample = 4;
  ThunderScanCodec decoder(owner);
  const Bytes strip = {
      0xC5,  // raw 5
      0x02,  // run: two more 5s
      0x79,  // 2-bit deltas 3 (-1), 2 (none), 1 (+1): 4, 5
      0x8C,  // 3-bit deltas 1 (+1), 4 (none): 6
      0xB7,  // 3-bit deltas 6 (-2), 7 (-1): 4, 3
  };
  for (bool stream : {false, true}) {
    DecodeResult r = stream ? DecodeToStream(decoder, owner, strip, 4)
                            : DecodeToBuffer(decoder, owner, strip, 4);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_EQ(r.bytes, (Bytes{0x55, 0x54, 0x56, 0x43}));
  }
  EXPECT_FALSE(owner.truncated);
  // A run of 63 into 8 pixels is clipped and reported; data ending early is bad.
  DecodeResult r = DecodeToBuffer(decoder, owner, {0xC1, 0x3F}, 4);
  EXPECT_EQ(r.code, kRCOK);
  EXPECT_EQ(r.bytes, Bytes(4, 0x11));
  EXPECT_TRUE(owner.truncated);
  EXPECT_EQ(DecodeToBuffer(decoder, owner, {0xC1, 0x02}, 4).code, kBADI);
}

class LOGxCodecTest : public ::testing::Test {
 protected:
  void Use(uint32_t compression, uint32_t photometric, uint32_t samples) {
    owner_.tags.image_width = 4;
    owner_.tags.bits_per_sample = 16;
    owner_.tags.samples_per_pixel = samples;
    owner_.tags.compression = compression;
    owner_.tags.photometric = photometric;
  }
  FakeOwner owner_;  // a little-endian file
  LOGxCodec decoder_{owner_};
};

TEST_F(LOGxCodecTest, DecodesRunLengthPlanes) {
  Use(34676, 32844, 1);
  // High plane: a run of 4 x 0x12; low plane: 4 literal bytes.
  const Bytes strip = {0x82, 0x12, 0x04, 1, 2, 3, 4};
  DecodeResult r = DecodeToBuffer(decoder_, owner_, strip, 8);
  EXPECT_EQ(r.code, kRCOK);
  EXPECT_EQ(r.bytes, (Bytes{1, 0x12, 2, 0x12, 3, 0x12, 4, 0x12}));
}

TEST_F(LOGxCodecTest, Decodes24BitPixels) {
  Use(34677, 32845, 3);
  const Bytes strip = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (bool stream : {false, true}) {
    DecodeResult r = stream ? DecodeToStream(decoder_, owner_, strip, 24)
                            : DecodeToBuffer(decoder_, owner_, strip, 24);
    EXPECT_EQ(r.code, kRCOK);
    // One 4-pixel row of 32-bit words; the stream path pads the row to 24 bytes.
    const Bytes row = {3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 0};
    EXPECT_TRUE(std::equal(row.begin(), row.end(), r.bytes.begin()));
    EXPECT_EQ(r.bytes.size(), 24u);
  }
}

TEST_F(LOGxCodecTest, RunsStayInsideTheirPlane) {
  Use(34676, 32845, 3);
  // Row 0 is good; row 1's first plane has a run of 129 into a 4-byte plane, then a literal
  // of 100 bytes.
  Bytes strip = {0x82, 1, 0x82, 2, 0x82, 3, 0x82, 4, 0xFF, 9};
  for (const Bytes& bad : {Bytes{0xFF, 9}, Bytes{0x64, 1, 2, 3, 4, 5}}) {
    owner_.truncated = false;
    Bytes data = {0x82, 1, 0x82, 2, 0x82, 3, 0x82, 4};
    for (uint8_t b : bad)
      data.push_back(b);
    DecodeResult r = DecodeToBuffer(decoder_, owner_, data, 48);
    EXPECT_EQ(r.code, kRCOK);
    EXPECT_TRUE(owner_.truncated);
    EXPECT_EQ(r.bytes[0], 4);
    EXPECT_EQ(r.bytes[3], 1);
    EXPECT_EQ(Bytes(r.bytes.begin() + 16, r.bytes.end()), Bytes(32, 0));
  }
  owner_.strict_flag = true;
  EXPECT_EQ(DecodeToBuffer(decoder_, owner_, strip, 48).code, kBADI);
  owner_.strict_flag = false;
  EXPECT_EQ(DecodeToBuffer(decoder_, owner_, {0xFF, 9}, 48).code, kBADI);
}

TEST(DecoderFactoryTest, MakesADecoderForEveryBuiltCompression) {
  for (uint32_t compression : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 10u, 32766u, 32771u, 32773u, 32809u,
                               32946u, 34661u, 34676u, 34677u}) {
    FakeOwner owner;
    std::unique_ptr<BaseDecoder> decoder;
    EXPECT_EQ(NewDecoder(compression, owner, &decoder), kRCOK) << compression;
    EXPECT_NE(decoder, nullptr);
  }
}

}  // namespace
}  // namespace glib::Libtiff
