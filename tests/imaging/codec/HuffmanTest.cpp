// The bit reader and canonical Huffman lookup.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/HuffmanLookup.h"

namespace {

using glib::HuffmanLookup;

// Checks that Huffman tables are built from a count per code length plus a symbol list, and that
// bits are read and written most significant first. Build makes the table alone, while Init also
// attaches the stream that Decode and ReadBits consume.
TEST(HuffmanLookup, TwoOneBitCodes) {
  const uint8_t counts[16] = {2};
  const uint8_t symbols[] = {5, 9};
  uint8_t data[] = {0x40};  // bits 0 1 0 ...
  VMemStream in(data, 1);
  HuffmanLookup h;
  ASSERT_TRUE(h.Init(&in, counts, symbols));
  EXPECT_EQ(h.max_length(), 1u);
  EXPECT_EQ(h.Decode(), 5);
  EXPECT_EQ(h.Decode(), 9);
  EXPECT_EQ(h.Decode(), 5);
}

TEST(HuffmanLookup, JpegLuminanceDcTable) {
  // ITU-T T.81 Table K.3.
  const uint8_t counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  // Codes count upward and gain a zero bit at each longer length: 00 is symbol 0, 010 to 110 are
  // symbols 1 to 5, then (6 + 1) << 1 = 1110 is symbol 6.
  const uint8_t symbols[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  HuffmanLookup h;
  ASSERT_TRUE(h.Build(counts, symbols));
  EXPECT_EQ(h.max_length(), 9u);
  EXPECT_EQ(h.table()[0].length, 2u);
  EXPECT_EQ(h.table()[0].symbol, 0u);
  // Code 111111110 (9 bits) is symbol 11; 111111111 is no code.
  EXPECT_EQ(h.table()[0x1FE].symbol, 11u);
  EXPECT_EQ(h.table()[0x1FE].length, 9u);
  // Length 0 marks an entry that no code reaches.
  EXPECT_EQ(h.table()[0x1FF].length, 0u);
  // 010 (symbol 1), 1110 (symbol 6), 00 (symbol 0).
  uint8_t data[] = {0x5C, 0x00};
  // The final 00 takes one bit from each byte, so this also covers a code crossing a byte
  // boundary.
  VMemStream in(data, 2);
  ASSERT_TRUE(h.Init(&in, counts, symbols));
  EXPECT_EQ(h.Decode(), 1);
  EXPECT_EQ(h.Decode(), 6);
  EXPECT_EQ(h.Decode(), 0);
}

TEST(HuffmanLookup, RefusesEmptyAndOverSubscribedCounts) {
  const uint8_t symbols[300] = {};
  const uint8_t none[16] = {};
  const uint8_t three_of_one[16] = {3};
  const uint8_t too_many[16] = {1, 3};
  // One code of each length 1 to 8 leaves 256 codes of 16 bits, enough for 255.
  const uint8_t eight_then_255[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 255};
  const uint8_t full[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
  HuffmanLookup h;
  EXPECT_FALSE(h.Build(none, symbols));
  EXPECT_FALSE(h.Build(three_of_one, symbols));
  EXPECT_FALSE(h.Build(too_many, symbols));
  EXPECT_TRUE(h.Build(eight_then_255, symbols));  // 255 16-bit codes fit exactly
  // The added 15-bit code uses up two 16-bit ones, leaving 254 for 255.
  const uint8_t one_more[16] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 255};
  EXPECT_FALSE(h.Build(one_more, symbols));
  EXPECT_TRUE(h.Build(full, symbols));  // exactly fills the code space
}

TEST(HuffmanLookup, ReadBitsPadsWithZerosPastTheEnd) {
  uint8_t data[] = {0xAB, 0xCD};
  VMemStream in(data, 2);
  HuffmanLookup h;
  // The table only satisfies Init; the reads below bypass it.
  const uint8_t counts[16] = {2};
  const uint8_t symbols[] = {0, 1};
  ASSERT_TRUE(h.Init(&in, counts, symbols));
  EXPECT_EQ(h.ReadBits(12), 0xABCu);
  // Four bits remain, 0xD, and four zeros fill the rest.
  EXPECT_EQ(h.ReadBits(8), 0xD0u);
  EXPECT_EQ(h.ReadBits(16), 0u);
}

TEST(StreamBits, WriteBitsPacksMostSignificantFirst) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  // The arguments are width, then value: 101 followed by 00001 is 0xA1.
  out.WriteBits(3, 5);
  out.WriteBits(5, 1);
  ASSERT_EQ(out.GetSize(), 1u);
  EXPECT_EQ(out.GetBuffer()[0], 0xA1);
}

}  // namespace
