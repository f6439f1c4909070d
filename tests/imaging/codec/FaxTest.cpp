// The fax coding core: code tables, decoder and encoder on hand-made codes, round trips over
// every mode, and damaged data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/FAXDecoder.h"
#include "imaging/codec/FAXEncoder.h"
#include "imaging/codec/FaxCodes.h"
#include "tests/imaging/codec/FaxTestSupport.h"

namespace {

using glib::FAXDecoder;
using glib::FAXEncoder;
using tsl::testing::Bits;
using tsl::testing::BitString;
using tsl::testing::DecoderOptionsForMode;
using tsl::testing::FaxDecode;
using tsl::testing::FaxEncode;
using tsl::testing::MakeBitmap;
using tsl::testing::Masked;

std::string CodeString(glib::fax::Code c) {
  std::string s;
  for (int i = c.length - 1; i >= 0; --i)
    s += ((c.bits >> i) & 1) ? '1' : '0';
  return s;
}

TEST(FaxCodes, EachColourSetIsPrefixFree) {
  // A transcription slip in a table shows as one code being the prefix of another.
  for (int colour = 0; colour < 2; ++colour) {
    std::vector<std::string> codes;
    codes.reserve(64 + 27);
    for (int i = 0; i < 64; ++i)
      codes.push_back(
          CodeString((colour ? glib::fax::kBlackTerminating : glib::fax::kWhiteTerminating)[i]));
    for (int i = 0; i < 27; ++i)
      codes.push_back(CodeString((colour ? glib::fax::kBlackMakeUp : glib::fax::kWhiteMakeUp)[i]));
    for (int i = 0; i < 13; ++i)
      codes.push_back(CodeString(glib::fax::kExtendedMakeUp[i]));
    codes.push_back(CodeString(glib::fax::kEol));
    for (size_t i = 0; i < codes.size(); ++i) {
      for (size_t j = 0; j < codes.size(); ++j) {
        if (i != j) {
          EXPECT_NE(codes[j].rfind(codes[i], 0), 0u)
              << "colour " << colour << ": " << codes[i] << " prefixes " << codes[j];
        }
      }
    }
  }
}

TEST(FaxDecoder, PaddingTakesTheColourOfTheLastRun) {
  // Rows of 11 pixels, one-dimensional and two-dimensional (H = 001, V0 = 1 against the
  // white reference row).
  struct Case {
    const char* bits;
    uint32_t options;
    std::vector<uint8_t> row;
  };
  const Case cases[] = {
      // White 10 (00111), black 1 (010): the five padding bits are black.
      {"00111 010", 0, {0x00, 0x3F}},
      {"001 00111 010", FAXDecoder::kTwoDimensional, {0x00, 0x3F}},
      // White 3 (1000), black 5 (0011), then white to the end: the padding is white.
      {"001 1000 0011 1", FAXDecoder::kTwoDimensional, {0x1F, 0x00}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FaxDecode(Bits(c.bits), c.options, 11, 1), c.row) << c.bits;
}

TEST(FaxDecoder, OneDimensionalRowEndingAtAnEolKeepsItsRestAndGoesOn) {
  // Row 1: white 4 (1011) then EOL; row 2 after that EOL: white 8 (10011).
  std::vector<uint8_t> data = Bits("000000000001 1011 000000000001 10011 000000000001");
  VMemStream in(data.data(), data.size());
  FAXDecoder decoder;
  ASSERT_TRUE(decoder.Init(FAXDecoder::kEol, 16));
  decoder.Begin(&in);
  uint8_t row[2] = {0x5A, 0x5A};
  EXPECT_TRUE(decoder.DecodeRow(row));
  // 4 white pixels (their byte's padding follows the run's colour), the rest as it was.
  EXPECT_EQ(row[0], 0x00);
  EXPECT_EQ(row[1], 0x5A);
  row[0] = row[1] = 0xFF;
  EXPECT_TRUE(decoder.DecodeRow(row));
  EXPECT_EQ(row[0], 0x00);
  EXPECT_EQ(row[1], 0xFF);
}

TEST(FaxDecoder, DataWithoutEolsIsDecodedAsSuch) {
  const int32_t columns = 100;
  const auto bitmap = MakeBitmap(columns, 20, 1, 3);
  const auto data = FaxEncode(bitmap, columns, 20, FAXEncoder::kModifiedHuffman);
  FAXDecoder decoder;
  ASSERT_TRUE(decoder.Init(FAXDecoder::kEol | FAXDecoder::kByteAlign, columns));
  std::vector<uint8_t> copy = data;
  VMemStream in(copy.data(), copy.size());
  decoder.Begin(&in);
  EXPECT_EQ(decoder.options(), FAXDecoder::kByteAlign);
  EXPECT_EQ(in.Tell(), 0u);  // the probe puts the stream back
  int32_t rows = 0;
  const auto out = FaxDecode(data, FAXDecoder::kEol | FAXDecoder::kByteAlign, columns, 20, &rows);
  EXPECT_EQ(rows, 20);
  EXPECT_EQ(Masked(out, columns), Masked(bitmap, columns));
}

TEST(FaxDecoder, ShortMmrDataFailsAtTheFirstRowWithoutCodes) {
  const int32_t columns = 64;
  const auto bitmap = MakeBitmap(columns, 10, 1, 5);
  auto data = FaxEncode(bitmap, columns, 10, FAXEncoder::kT6);
  data.resize(data.size() / 2);
  int32_t rows = 0;
  FaxDecode(data, FAXDecoder::kTwoDimensional, columns, 10, &rows);
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 10);
}

// A caller that places data after the rows (JBIG2 regions and gray planes) learns how many
// bytes the rows took, and skips the end-of-block code itself.
TEST(FaxDecoder, CountsBytesConsumedAndSkipsTheEndOfBlock) {
  // Three white MMR rows (V0 each), EOFB, then a byte of something else.
  std::vector<uint8_t> data = Bits("1 1 1 000000000001 000000000001");
  data.push_back(0xAB);
  VMemStream in(data.data(), data.size());
  FAXDecoder decoder;
  ASSERT_TRUE(decoder.Init(FAXDecoder::kTwoDimensional, 16));
  decoder.Begin(&in);
  uint8_t row[2];
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(decoder.DecodeRow(row));
  EXPECT_EQ(decoder.BytesConsumed(), 1u);
  decoder.SkipBits(24);
  EXPECT_EQ(decoder.BytesConsumed(), 4u);
  // Skipping past the data's end counts only the bytes there are.
  decoder.SkipBits(64);
  EXPECT_EQ(decoder.BytesConsumed(), data.size());
}

TEST(FaxDecoder, BackwardChangingElementEndsTheRowWhite) {
  // MMR, 16 columns. Row 1 against white: horizontal, white 15 (110101), black 0
  // (0000110111); then VL3 (0000010) would put a1 at 13, left of a0 = 15.
  std::vector<uint8_t> data = Bits("001 110101 0000110111 0000010");
  VMemStream in(data.data(), data.size());
  FAXDecoder decoder;
  ASSERT_TRUE(decoder.Init(FAXDecoder::kTwoDimensional, 16));
  decoder.Begin(&in);
  uint8_t row[2] = {0xFF, 0xFF};
  EXPECT_TRUE(decoder.DecodeRow(row));
  EXPECT_EQ(row[0], 0x00);
  EXPECT_EQ(row[1], 0x00);
  // The next row starts at the refused code against a reference that ends at the row end.
  row[0] = row[1] = 0x55;
  decoder.DecodeRow(row);
}

TEST(FaxDecoder, BackwardCodeAtTheRowStartFails) {
  // Row 1 all black (horizontal white 0, black 16); row 2 VL1 would put a1 at -1.
  std::vector<uint8_t> data = Bits("001 00110101 0000010111 010");
  VMemStream in(data.data(), data.size());
  FAXDecoder decoder;
  ASSERT_TRUE(decoder.Init(FAXDecoder::kTwoDimensional, 16));
  decoder.Begin(&in);
  uint8_t row[2] = {0, 0};
  ASSERT_TRUE(decoder.DecodeRow(row));
  EXPECT_EQ(row[0], 0xFF);
  EXPECT_EQ(row[1], 0xFF);
  row[0] = row[1] = 0x12;
  EXPECT_FALSE(decoder.DecodeRow(row));
  EXPECT_EQ(row[0], 0x12);  // left unchanged
}

TEST(FaxDecoder, EmptyRunsCannotOverflowTheRunList) {
  // One-dimensional white 0 / black 0 pairs while pixels remain; and the same inside
  // two-dimensional horizontal modes.
  std::string one_d;
  std::string two_d;
  for (int i = 0; i < 200; ++i) {
    one_d += "00110101 0000110111 ";
    two_d += "001 00110101 0000110111 ";
  }
  for (uint32_t options : {0u, uint32_t{FAXDecoder::kTwoDimensional}}) {
    std::vector<uint8_t> data = Bits(options == 0 ? one_d : two_d);
    VMemStream in(data.data(), data.size());
    FAXDecoder decoder;
    ASSERT_TRUE(decoder.Init(options, 8));
    decoder.Begin(&in);
    uint8_t row = 0;
    for (int i = 0; i < 300 && decoder.DecodeRow(&row); ++i) {
    }
  }
}

TEST(FaxDecoder, UncompressedMode) {
  // MMR, 16 columns: extension into uncompressed mode, "01" (1 white, 1 black), "1" (black),
  // "000001" (5 white), exit "00000001" with 1 white, T = 1 (black next); then the rest as
  // vertical V0 against the white reference ends... use horizontal: black 4 (011), white 3
  // (1000).
  std::vector<uint8_t> data = Bits("0000001111 01 1 000001 00000001 1 001 011 1000 ");
  VMemStream in(data.data(), data.size());
  FAXDecoder decoder;
  ASSERT_TRUE(decoder.Init(FAXDecoder::kTwoDimensional, 16));
  decoder.Begin(&in);
  uint8_t row[2] = {0xAA, 0xAA};
  EXPECT_TRUE(decoder.DecodeRow(row));
  // 0 1 1 0 0 0 0 0 | 0 1 1 1 1 0 0 0
  EXPECT_EQ(row[0], 0x60);
  EXPECT_EQ(row[1], 0x78);
}

TEST(FaxEncoder, LongRunUsesExtendedMakeUpCodes) {
  const std::vector<uint8_t> row(375, 0);  // 3000 white pixels
  const auto data = FaxEncode(row, 3000, 1, FAXEncoder::kModifiedHuffman);
  // 2560 (000000011111), 384 (00110111), 56 (01011001), padding.
  EXPECT_EQ(BitString(data),
            "000000011111"
            "00110111"
            "01011001"
            "0000");
}

TEST(FaxEncoder, ModeThreeTagBitsFollowK) {
  const int32_t columns = 40;
  const auto bitmap = MakeBitmap(columns, 9, 1, 1);
  for (double dpi : {200.0, 150.0}) {
    const auto data = FaxEncode(bitmap, columns, 9, FAXEncoder::kT4TwoD, true, dpi);
    const std::string bits = BitString(data);
    std::string tags;
    for (size_t p = bits.find("000000000001"); p != std::string::npos;
         p = bits.find("000000000001", p + 12))
      tags += bits[p + 12];
    EXPECT_EQ(tags, dpi > 150 ? "100010001" : "101010101") << dpi;
  }
}

TEST(FaxEncoder, ModeOneRowsStartAtEvenBytes) {
  // One pixel rows: each row is one byte of codes, so a zero byte precedes every other row.
  const std::vector<uint8_t> rows = {0x00, 0x00, 0x00};
  const auto data = FaxEncode(rows, 8, 3, FAXEncoder::kModifiedHuffmanWord);
  // white 8 = 10011, padded: 0x98.
  EXPECT_EQ(data, (std::vector<uint8_t>{0x98, 0x00, 0x98, 0x00, 0x98}));
}

TEST(FaxEncoder, ModeFourEndsWithEofbAndOthersWithout) {
  const std::vector<uint8_t> row = {0x00};
  const std::string mmr = BitString(FaxEncode(row, 8, 1, FAXEncoder::kT6));
  // V0 (1) then EOFB, zero padded.
  EXPECT_EQ(mmr,
            "1"
            "000000000001"
            "000000000001"
            "0000000");
  const std::string t4 = BitString(FaxEncode(row, 8, 1, FAXEncoder::kT4OneD));
  EXPECT_EQ(t4,
            "000000000001"
            "10011"
            "0000000");
}

TEST(FaxEncoder, ReverseBitsReversesEveryByte) {
  const auto bitmap = MakeBitmap(50, 8, 1, 9);
  const auto plain = FaxEncode(bitmap, 50, 8, FAXEncoder::kT4TwoD, true);
  const auto reversed = FaxEncode(bitmap, 50, 8, FAXEncoder::kT4TwoD, true, 200, true);
  ASSERT_EQ(plain.size(), reversed.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b)
      r |= static_cast<uint8_t>(((plain[i] >> b) & 1) << (7 - b));
    ASSERT_EQ(reversed[i], r) << i;
  }
}

// The word scan for changing elements against a pixel-by-pixel scan, at every width up to
// beyond three words, for white, black and random rows with few to many changes.
TEST(FaxEncoder, ChangingElementsMatchAPixelScan) {
  uint32_t state = 99;
  auto next = [&state]() {
    state = state * 1103515245 + 12345;
    return state >> 8;
  };
  for (int32_t columns = 1; columns <= 230; ++columns) {
    const size_t row_bytes = (static_cast<size_t>(columns) + 7) / 8;
    for (int kind = 0; kind < 5; ++kind) {
      // 0 white, 1 black, 2 to 4: the colour changes at a pixel with chance 1/40, 1/5, 1/2.
      const uint32_t chance[] = {0, 0, 40, 5, 2};
      std::vector<uint8_t> row(row_bytes + 8);  // zero bytes after the row for the loads
      std::vector<int32_t> expected;
      bool black = kind == 1;
      bool before = false;
      for (int32_t x = 0; x < columns; ++x) {
        if (kind >= 2 && next() % chance[kind] == 0)
          black = !black;
        if (black)
          row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        if (black != before)
          expected.push_back(x);
        before = black;
      }
      std::vector<int32_t> out(static_cast<size_t>(columns) + 1 + glib::kFaxChangeSentinels, -1);
      const int32_t count = glib::FindFaxChanges(row.data(), columns, out.data());
      ASSERT_EQ(count, static_cast<int32_t>(expected.size())) << columns << " " << kind;
      for (int i = 0; i < glib::kFaxChangeSentinels; ++i)
        expected.push_back(columns);
      out.resize(expected.size());
      EXPECT_EQ(out, expected) << columns << " " << kind;
    }
  }
}

struct RoundTrip {
  int mode;
  bool align_eol;
  int32_t columns;
  int kind;
};

class FaxRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(FaxRoundTrip, DecodesWhatTheEncoderWrote) {
  const RoundTrip c = GetParam();
  const int32_t rows = 37;
  const auto bitmap = MakeBitmap(c.columns, rows, c.kind, c.columns + c.mode);
  const auto data = FaxEncode(bitmap, c.columns, rows, c.mode, c.align_eol);
  ASSERT_FALSE(data.empty());
  int32_t decoded = 0;
  const auto out = FaxDecode(data, DecoderOptionsForMode(c.mode), c.columns, rows, &decoded);
  EXPECT_EQ(decoded, rows);
  EXPECT_EQ(Masked(out, c.columns), Masked(bitmap, c.columns));
}

std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> cases;
  for (int mode = 0; mode <= 4; ++mode)
    for (int32_t columns : {1, 11, 64, 1728, 2611})
      for (int kind = 0; kind <= 4; ++kind)
        cases.push_back({mode, mode >= 2 && kind % 2 == 1, columns, kind});
  // Runs beyond 2623 need repeated 2560 make-up codes.
  for (int mode = 0; mode <= 4; ++mode)
    cases.push_back({mode, false, 6000, 1});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllModes, FaxRoundTrip, ::testing::ValuesIn(RoundTrips()));

// A stream that refuses writes while `fail` is set.
class FlakyStream : public VStream {
 public:
  bool fail = false;
  std::string data;
  uint64_t position = 0;
  size_t Write(const void* buffer, size_t size, size_t count) override {
    if (fail) {
      position += 3;  // a failed write may have moved the position
      return 0;
    }
    const std::string bytes(static_cast<const char*>(buffer), size * count);
    data.replace(position, bytes.size(), bytes);
    position += bytes.size();
    return count;
  }
  uint64_t Tell() override { return position; }
  bool SetPos(uint64_t p) override {
    position = p;
    return true;
  }
};

TEST(FaxEncoder, RetryAfterFailedWritesGivesTheSameBytes) {
  const int32_t columns = 1728;
  const int32_t rows = 400;
  const auto bitmap = MakeBitmap(columns, rows, 0, 77);  // random: over 64 KB of codes
  for (bool reverse : {false, true}) {
    const auto expected = FaxEncode(bitmap, columns, rows, FAXEncoder::kT4TwoD, true, 200, reverse);
    FlakyStream out;
    FAXEncoder encoder(&out);
    ASSERT_TRUE(encoder.Begin(FAXEncoder::kT4TwoD, columns, rows, reverse, true, 200));
    int failures = 0;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* row = bitmap.data() + ptrdiff_t{y} * 216;
      if (y % 50 == 7 || y == rows - 1)
        out.fail = true;
      while (!encoder.EncodeRow(row)) {
        ++failures;
        out.fail = failures % 3 != 0;
      }
    }
    out.fail = true;
    EXPECT_TRUE(encoder.Finish());  // already finished after the declared rows
    EXPECT_GT(failures, 3);
    EXPECT_EQ(out.data, std::string(expected.begin(), expected.end()));
  }
}

TEST(FaxDecoder, RandomDataNeverHangsOrOverruns) {
  uint32_t state = 12345;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> data(64 + round);
    for (auto& b : data) {
      state = state * 1103515245 + 12345;
      b = static_cast<uint8_t>(state >> 16);
    }
    const uint32_t options[] = {0, 1, 2, 3, 8, 0x20, 0x29};
    const int32_t columns = 1 + round * 7 % 300;
    FaxDecode(data, options[round % 7], columns, 50);
  }
}

}  // namespace
