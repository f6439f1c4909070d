// Row unpackers that place samples unusually: interlaced Nikon and Olympus strips, the padded
// E-300 packing with its dark columns, Fujifilm SuperCCD placement and rotation, Nikon packed
// rows, and the entropy-coded layouts' limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/tiff/camera/FujiSuperCcd.h"
#include "imaging/tiff/camera/UnpackEntropy.h"
#include "imaging/tiff/camera/UnpackInterlaced.h"
#include "imaging/tiff/decode/NikonPacked.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

// All-red pattern word: every sample lands in channel 0.
constexpr uint32_t kRed = 0;

struct Raw {
  Raw(int w, int h) {
    EXPECT_EQ(buffer.Allocate(w, h), kRCOK);
    context.raw = &buffer;
    context.filters = kRed;
  }
  uint16_t At(int row, int col) const { return buffer.At(row, col)[0]; }
  RawBuffer buffer;
  RawUnpackContext context;
};

// Packs 12-bit samples 3 bytes for 2, most significant first.
std::vector<uint8_t> P12(const std::vector<uint16_t>& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    const uint16_t a = s[i], b = i + 1 < s.size() ? s[i + 1] : 0;
    out.push_back(static_cast<uint8_t>(a >> 4));
    out.push_back(static_cast<uint8_t>((a & 15) << 4 | b >> 8));
    out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

RowPiece Piece(const std::vector<uint8_t>& data, int y, int width, int height, uint64_t stride) {
  RowPiece p;
  p.source = data.data();
  p.source_stride = stride;
  p.x = 0;
  p.y = y;
  p.width = width;
  p.height = height;
  p.bits = 12;
  return p;
}

// A strip whose row i holds the value 100 + i in both of its two samples.
std::vector<uint8_t> NumberedRows(int rows) {
  std::vector<uint8_t> data;
  for (int i = 0; i < rows; ++i) {
    const auto row = P12({static_cast<uint16_t>(100 + i), static_cast<uint16_t>(100 + i)});
    data.insert(data.end(), row.begin(), row.end());
  }
  return data;
}

TEST(RawPlacementTest, NikonInterlacedStripsStayInTheirSpan) {
  struct Case {
    int rows;
    std::vector<int> raw_row_of_strip_row;
  } cases[] = {
      {4, {0, 2, 1, 3}},
      // Odd count: the unpaired last row is stored in place.
      {5, {0, 2, 1, 3, 4}},
      {1, {0}},
  };
  for (const Case& c : cases) {
    Raw raw(2, 12);
    const auto data = NumberedRows(c.rows);
    UnpackP12NikonInterlaced(Piece(data, 3, 2, c.rows, 3), raw.context);
    for (int row = 0; row < 12; ++row) {
      uint16_t want = 0;
      for (int i = 0; i < c.rows; ++i) {
        if (3 + c.raw_row_of_strip_row[i] == row)
          want = static_cast<uint16_t>(100 + i);
      }
      EXPECT_EQ(raw.At(row, 0), want) << c.rows << " rows, raw row " << row;
      EXPECT_EQ(raw.At(row, 1), want);
    }
  }
}

TEST(RawPlacementTest, OlympusInterlacedStripsFillEvenThenOddRows) {
  Raw raw(2, 6);
  const auto data = NumberedRows(3);
  UnpackP12OlympusInterlaced(Piece(data, 0, 2, 3, 3), raw.context);
  const auto second = NumberedRows(4);  // one row more than fits: dropped
  UnpackP12OlympusInterlaced(Piece(second, 3, 2, 4, 3), raw.context);
  const uint16_t want[6] = {100, 100, 101, 101, 102, 102};
  for (int row = 0; row < 6; ++row)
    EXPECT_EQ(raw.At(row, 1), want[row]) << row;
}

// Packs samples the E-300 way: little-endian 12-bit pairs, a pad byte after every 15 bytes.
std::vector<uint8_t> E300Row(const std::vector<uint16_t>& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < s.size(); i += 2) {
    const uint16_t a = s[i], b = s[i + 1];
    out.push_back(static_cast<uint8_t>(a));
    out.push_back(static_cast<uint8_t>((a >> 8) | (b & 15) << 4));
    out.push_back(static_cast<uint8_t>(b >> 4));
    if (i % 10 == 8)
      out.push_back(0xEE);
  }
  return out;
}

TEST(RawPlacementTest, E300SamplesAndDarkColumnBlack) {
  // 30 samples a row: 20 image columns then 10 dark columns of 100 (raw width not 3360/3280,
  // so every column past the image is dark).
  std::vector<uint16_t> samples(30);
  for (int c = 0; c < 20; ++c)
    samples[c] = static_cast<uint16_t>(c * 200 + 7);
  for (int c = 20; c < 30; ++c)
    samples[c] = 100;
  auto row = E300Row(samples);
  ASSERT_EQ(row.size(), E300RowBytes(30));
  std::vector<uint8_t> data = row;
  data.insert(data.end(), row.begin(), row.end());
  Raw raw(20, 2);
  E300State state{20, 30};
  raw.context.maker = &state;
  raw.context.black = 62;
  UnpackE300(Piece(data, 0, 30, 2, row.size()), raw.context);
  for (int c = 0; c < 20; ++c)
    EXPECT_EQ(raw.At(1, c), samples[c]) << c;
  EXPECT_EQ(raw.context.black, (62 + 2 * 10 * 100) / 20);
}

TEST(RawPlacementTest, FujiSuperCcdPlacementAndRotation) {
  // Layout bit clear, SuperCCD width 2: strip row i holds 4 samples, sample d goes to
  // (fw + i - d/2 - 1, i + (d + 1)/2).
  FujiPlacement place{2, false};
  Raw raw(4, 4);
  raw.context.maker = &place;
  std::vector<uint8_t> data;
  for (int i = 0; i < 2; ++i)
    for (int d = 0; d < 4; ++d) {
      data.push_back(0);
      data.push_back(static_cast<uint8_t>(10 * i + d + 1));
    }
  UnpackFujiSuperCcd(Piece(data, 0, 4, 2, 8), raw.context);
  for (int i = 0; i < 2; ++i)
    for (int d = 0; d < 4; ++d)
      EXPECT_EQ(raw.At(2 + i - d / 2 - 1, i + (d + 1) / 2), 10 * i + d + 1) << i << "," << d;
  // A strip row past the record puts samples outside the buffer: they are dropped.
  std::vector<uint8_t> far(8, 0xFF);
  UnpackFujiSuperCcd(Piece(far, 40, 4, 1, 8), raw.context);

  // Rotation of a flat buffer gives flat output where it samples and 0 elsewhere.
  const int w = 8, h = 9, fw = 4;
  std::vector<uint16_t> flat(size_t(w) * h * 4, 1000);
  int ow, oh;
  FujiRotatedSize(fw, h, &ow, &oh);
  EXPECT_EQ(ow, static_cast<int>(3 / std::sqrt(0.5)));
  EXPECT_EQ(oh, static_cast<int>(6 / std::sqrt(0.5)));
  std::vector<uint16_t> out(size_t(ow) * oh * 4, 7);
  ASSERT_TRUE(FujiRotate(flat.data(), w, h, fw, 3, out.data(), ow, oh));
  int inside = 0;
  for (int i = 0; i < ow * oh; ++i) {
    EXPECT_TRUE(out[static_cast<size_t>(i) * 4] == 0 || out[static_cast<size_t>(i) * 4] >= 999)
        << i;
    EXPECT_EQ(out[i * 4 + 3], 0);  // channels past the colours stay 0
    inside += out[static_cast<size_t>(i) * 4] != 0;
  }
  EXPECT_GT(inside, ow * oh / 2);
}

TEST(RawPlacementTest, NikonPackedRowsWithFillers) {
  const int width = 12;
  std::vector<uint16_t> samples(width);
  for (int c = 0; c < width; ++c)
    samples[c] = static_cast<uint16_t>(0x100 * c + c);
  std::vector<uint8_t> row = P12(samples);
  row.insert(row.begin() + 15, 0);  // filler after 10 pixels
  row.insert(row.end(), 10, 0xAB);  // skipped at the row's end
  ASSERT_EQ(row.size(), NikonPackedRowBytes(width));
  std::vector<uint8_t> data = row;
  data.insert(data.end(), row.begin(), row.end());
  // Pattern 0x94949494: row 0 is R G R G ..., row 1 G B G B ...
  std::vector<uint8_t> out(size_t(width) * 8 * 2);
  EXPECT_EQ(UnpackNikonPacked(data.data(), data.size(), width, 2, 0, 0x94949494, true, out.data(),
                              out.size()),
            2);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < width; ++c) {
      const int channel = CfaColor(0x94949494, r, c);
      const uint8_t* p = out.data() + (size_t(r) * width + c) * 8;
      for (int k = 0; k < 4; ++k) {
        const uint16_t v = static_cast<uint16_t>(p[ptrdiff_t{2} * k] << 8 | p[2 * k + 1]);
        EXPECT_EQ(v, k == channel ? samples[c] : 0) << r << "," << c << "," << k;
      }
    }
  // Cut data: only the complete row counts, and nothing is read past the end.
  EXPECT_EQ(UnpackNikonPacked(data.data(), row.size() + 5, width, 2, 0, 0x94949494, true,
                              out.data(), out.size()),
            1);
  // Compressed or not.
  std::vector<uint8_t> packed(256, 0);
  EXPECT_FALSE(NikonDataCompressed(0xD100, 34713, packed.data(), packed.size()));
  packed[15 + 16 * 7] = 1;
  EXPECT_TRUE(NikonDataCompressed(0xD100, 34713, packed.data(), packed.size()));
  EXPECT_TRUE(NikonDataCompressed(0xD200, 34713, nullptr, 0));
  EXPECT_FALSE(NikonDataCompressed(0xD200, 1, nullptr, 0));
}

TEST(RawPlacementTest, OlympusStripEndsAtTheFirstSampleOverTwelveBits) {
  // First sample: sign 0, low 00, twelve 0 bits (escape), 12 bits of 128 (high 64), 4 bits 0:
  // magnitude 1024, difference << 2 = 4096. The rest of the strip holds 1 bits, which would
  // decode to non-zero samples if the decoder went on.
  std::vector<uint8_t> bits;
  const char* pattern =
      "0"
      "00"
      "000000000000"
      "000010000000"
      "0000";
  uint32_t acc = 0;
  int n = 0;
  for (const char* p = pattern; *p; ++p) {
    acc = acc << 1 | (*p == '1');
    if (++n == 8) {
      bits.push_back(static_cast<uint8_t>(acc));
      acc = 0;
      n = 0;
    }
  }
  while (n != 0) {
    acc = acc << 1 | 1;
    if (++n == 8) {
      bits.push_back(static_cast<uint8_t>(acc));
      n = 0;
    }
  }
  bits.resize(64, 0x5A);
  Raw raw(8, 4);
  UnpackOlympusCompressed(Piece(bits, 0, 8, 4, 16), raw.context);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c)
      EXPECT_EQ(raw.At(r, c), 0) << r << "," << c;
}

TEST(RawPlacementTest, PhaseOneRowsHonourMargins) {
  // Plain rows: 16-bit big-endian, left margin 1 and top margin 1 cut the image out.
  Raw raw(2, 1);
  raw.context.left_margin = 1;
  raw.context.top_margin = 1;
  const std::vector<uint8_t> row = {0, 1, 0, 2, 0, 3, 0, 4};
  UnpackPhaseOnePlain(Piece(row, 0, 4, 1, 8), raw.context);  // raw row 0: above the image
  EXPECT_EQ(raw.At(0, 0), 0);
  UnpackPhaseOnePlain(Piece(row, 1, 4, 1, 8), raw.context);
  EXPECT_EQ(raw.At(0, 0), 2);
  EXPECT_EQ(raw.At(0, 1), 3);
  // Compressed: 12 columns, the last 4 are literals; a short row reads zero bits.
  Raw coded(12, 1);
  std::vector<uint8_t> zeros(4, 0);
  UnpackPhaseOneCompressed(Piece(zeros, 0, 12, 1, 4), coded.context);
  for (int c = 0; c < 12; ++c)
    EXPECT_EQ(coded.At(0, c), 0) << c;
}

}  // namespace
}  // namespace glib::Libtiff
