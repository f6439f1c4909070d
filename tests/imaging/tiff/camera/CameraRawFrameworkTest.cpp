// The camera-raw dispatch and the shared steps: unknown makers, makers without a converter,
// the raw buffer's bounds and the plain unpackers.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/tiff/camera/RawBuffer.h"
#include "imaging/tiff/read/Reader.h"
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::CameraDecoded;
using tsl::testing::DecodeCamera;
using tsl::testing::RawFile;
using tsl::testing::RawPage;

// Makes a little-endian one-page file of 4 x 2 samples at 8 bits, so its single strip is 8 bytes.
// Photometric 32803 (CFA) is what makes DecodeCamera choose this page when no page number is
// given.
std::vector<uint8_t> CfaFile(const char* make, const char* model) {
  RawFile f;
  RawPage page;
  page.tags = f.Base(4, 2, 8, 1, 32803);
  page.tags.push_back(f.Ascii(271, make));
  page.tags.push_back(f.Ascii(272, model));
  page.strips.emplace_back(8, 0x40);
  return f.Build({page});
}

TEST(CameraRawDispatch, UnknownMakerOrModelAnswersUnsupported) {
  struct Case {
    const char* make;
    const char* model;
  } cases[] = {{"Acme", "Box"}, {"Canon", "Canon Unlisted"}};
  for (const Case& c : cases) {
    CameraDecoded d;
    DecodeCamera(&d, CfaFile(c.make, c.model));
    EXPECT_EQ(d.rc, kUNSF) << c.make;
    EXPECT_EQ(d.message, "CFA: Unsupported camera maker & model") << c.make;
    // The capture callback was not reached, so the maker was turned down before the raw buffer was
    // handed over.
    EXPECT_FALSE(d.raw.called);
  }
}

TEST(CameraRawDispatch, PentaxWithoutMakerNoteKeepsBlackZeroAndDaylightMultipliers) {
  RawFile f;
  RawPage page;
  // At 12 bits a row of 4 samples takes 6 bytes, so the 2 rows need the 12 bytes of the strip
  // below.
  page.tags = f.Base(4, 2, 12, 1, 32803);
  page.tags.push_back(f.Ascii(271, "PENTAX"));
  page.tags.push_back(f.Ascii(272, "PENTAX *ist DS "));
  page.strips.emplace_back(12, 0x40);
  CameraDecoded d;
  DecodeCamera(&d, f.Build({page}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  EXPECT_EQ(d.raw.black, 0);
  for (float m : d.raw.multipliers)
    EXPECT_EQ(m, 1.0f);
  EXPECT_EQ(d.raw.filters, 0x94949494u);
}

TEST(CameraRawBuffer, StoresOutsideTheBufferAreDropped) {
  RawBuffer raw;
  ASSERT_EQ(raw.Allocate(3, 2), kRCOK);
  raw.Put(-1, 0, 0, 7);
  // Column 3 of row 0 has the same linear index as column 0 of row 1, so a check on the total
  // index alone would let this store through.
  raw.Put(0, 3, 0, 7);
  raw.Put(2, 0, 0, 7);
  raw.Put(1, 2, 1, 9);
  int nonzero = 0;
  for (int i = 0; i < 3 * 2 * 4; ++i)
    nonzero += raw.data()[i] != 0;
  EXPECT_EQ(nonzero, 1);
  EXPECT_EQ(raw.At(1, 2)[1], 9);
  EXPECT_EQ(raw.Allocate(0, 5), kBADI);
  // The request is for 2^60 pixels; a size worked out in 32 bits would wrap to a small number and
  // seem to succeed.
  EXPECT_EQ(raw.Allocate(1 << 30, 1 << 30), kOMEM);
}

TEST(CameraRawUnpackers, PlainLayoutsPlaceSamplesByPattern) {
  // 4 x 2 samples, pattern 0x94949494: row 0 R G R G, row 1 G B G B.
  const std::vector<uint16_t> samples = {0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x010, 0x202, 0x303};
  const std::vector<uint8_t> b16 = tsl::testing::PackB16(samples);
  const std::vector<uint8_t> p12 = tsl::testing::PackP12(samples, 4, 2);
  std::vector<uint8_t> n16 = b16;
  // N16 takes the low byte first: 0x0123 is 01 23 in the B16 data and 23 01 here.
  for (size_t i = 0; i + 1 < n16.size(); i += 2)
    std::swap(n16[i], n16[i + 1]);
  struct Case {
    RawUnpacker unpack;
    const std::vector<uint8_t>* data;
    uint64_t stride;
  } cases[] = {{UnpackB16, &b16, 8}, {UnpackN16, &n16, 8}, {UnpackP12, &p12, 6}};
  for (const Case& c : cases) {
    RawBuffer raw;
    ASSERT_EQ(raw.Allocate(4, 2), kRCOK);
    RawUnpackContext context;
    context.filters = 0x94949494;
    context.raw = &raw;
    RowPiece piece;
    piece.source = c.data->data();
    piece.source_stride = c.stride;
    piece.width = 4;
    piece.height = 2;
    c.unpack(piece, context);
    for (int r = 0; r < 2; ++r) {
      for (int col = 0; col < 4; ++col) {
        // Each sample goes into the channel of its filter colour, so the channel is worked out
        // from the same pattern before comparing.
        const int color = CfaColor(0x94949494, r, col);
        EXPECT_EQ(raw.At(r, col)[color], samples[r * 4 + col]) << r << "," << col;
      }
    }
  }
}

}  // namespace
}  // namespace glib::Libtiff
