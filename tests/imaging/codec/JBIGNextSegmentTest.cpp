// The T.82 marker segment scanner over small hand-made buffers.
#include "imaging/codec/JBIGNextSegment.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The expected offset counts from the start of bytes. It may equal the size: a segment that ends
// exactly at the end of the buffer is a result, not a failure.
struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  int expected;  // offset of the result, -1 for null
};

TEST(JBIGNextSegment, Table) {
  // A marker segment's result lies just past it, but plain data ends before the next marker, so
  // {0x12, 0x34, 0xFF, 0x02} gives 2. The pair 0xFF 0x00 belongs to the data and does not end it.
  // A comment spans 2 marker bytes, 4 length bytes and its text: 2 + 4 + 2 = 8. With length
  // 0xFFFFFFFF that sum wraps to 5 in 32 bits, which would look as if it fitted the 7-byte buffer.
  const Case cases[] = {
      {"empty", {}, -1},
      {"one byte", {0xFF}, -1},
      {"sdnorm with two bytes left", {0xFF, 0x02}, 2},
      {"sdrst", {0xFF, 0x03, 0x11}, 2},
      {"abort", {0xFF, 0x04}, 2},
      {"newlen short", {0xFF, 0x05, 0, 0, 1}, -1},
      {"newlen", {0xFF, 0x05, 0, 0, 1, 0, 0xAA}, 6},
      {"atmove short", {0xFF, 0x06, 0, 0, 0, 1, 4}, -1},
      {"atmove", {0xFF, 0x06, 0, 0, 0, 1, 4, 0}, 8},
      {"comment header short", {0xFF, 0x07, 0, 0, 0}, -1},
      {"comment past end", {0xFF, 0x07, 0, 0, 0, 3, 'a', 'b'}, -1},
      {"comment ends at end", {0xFF, 0x07, 0, 0, 0, 2, 'a', 'b'}, 8},
      {"comment with huge size", {0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, -1},
      {"pro", {0xFF, 0x01, 0, 0}, -1},
      {"escape escape", {0xFF, 0xFF, 0, 0}, -1},
      {"code 0x08", {0xFF, 0x08}, -1},
      {"data then sdnorm", {0x12, 0x34, 0xFF, 0x02}, 2},
      {"data with stuffed byte", {0x12, 0xFF, 0x00, 0x34, 0xFF, 0x03}, 4},
      {"data starting with stuffed bytes", {0xFF, 0x00, 0xFF, 0x00, 0x56, 0xFF, 0x02}, 5},
      {"data ending in lone escape", {0x12, 0x34, 0xFF}, -1},
      {"data without marker", {0x12, 0x34, 0x56}, -1},
      {"only stuffed bytes", {0xFF, 0x00, 0xFF, 0x00}, -1},
      {"stuffed byte then one byte", {0xFF, 0x00, 0x12}, -1},
  };
  for (const Case& c : cases) {
    const uint8_t* base = c.bytes.data();
    const uint8_t* next = glib::JBIGNextSegment(base, static_cast<uint32_t>(c.bytes.size()));
    // Null is turned into -1 first, since subtracting base from it would give no meaningful
    // offset.
    const int offset = next == nullptr ? -1 : static_cast<int>(next - base);
    EXPECT_EQ(offset, c.expected) << c.name;
  }
}

TEST(JBIGNextSegment, WalksAnEntityBody) {
  // COMMENT, ATMOVE, data, SDNORM, data, SDRST, NEWLEN, ABORT.
  const std::vector<uint8_t> body = {0xFF, 0x07, 0,    0, 0,    1,    'x',  0xFF, 0x06, 0,    0,
                                     0,    2,    5,    0, 0x01, 0xFF, 0x00, 0xFF, 0x02, 0x7F, 0xFF,
                                     0x03, 0xFF, 0x05, 0, 0,    0,    9,    0xFF, 0x04};
  std::vector<int> starts;
  const uint8_t* p = body.data();
  const uint8_t* end = body.data() + body.size();
  // The loop stops at the end before asking for a segment of zero bytes, which would return null.
  // The check of p against end below therefore tells a complete walk from one that failed midway.
  while (p != nullptr && p < end) {
    starts.push_back(static_cast<int>(p - body.data()));
    p = glib::JBIGNextSegment(p, static_cast<uint32_t>(end - p));
  }
  EXPECT_EQ(starts, (std::vector<int>{0, 7, 15, 18, 20, 21, 23, 29}));
  EXPECT_EQ(p, end);
}

}  // namespace
