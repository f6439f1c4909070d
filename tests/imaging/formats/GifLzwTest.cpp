#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/formats/gif/GifLzw.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes a buffer through LZWStream (or its interlaced variant) into sub-blocks.
Bytes Encode(const Bytes& pixels, uint32_t width, uint32_t min_code_size, bool interlace = false) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  const auto height = static_cast<uint32_t>(pixels.size() / width);
  bool ok;
  if (interlace) {
    glib::LZWStreamInterlace encoder(&out, pixels.data(), width, height);
    ok = encoder.Run(min_code_size);
  } else {
    glib::LZWStream encoder(&out, pixels.data(), width, height);
    ok = encoder.Run(min_code_size);
  }
  EXPECT_TRUE(ok);
  return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

// Decodes sub-blocks into a width x height frame (rows placed in interlace order when asked).
class FrameDecoder : public glib::GifFrameDecoder {
 public:
  FrameDecoder(VStream* in, uint32_t w, uint32_t h, bool interlaced)
      : GifFrameDecoder(in, w, h, interlaced), pixels(size_t{w} * h, 0xEE) {}
  Bytes pixels;
  std::vector<uint32_t> order;

 protected:
  void PlaceRow(uint32_t y, const uint8_t* indices, size_t count) override {
    order.push_back(y);
    std::memcpy(pixels.data() + size_t{y} * frame_width_, indices, count);
  }
};

struct Decoded {
  bool ok;
  Bytes pixels;
  std::vector<uint32_t> order;
  uint64_t consumed;
};

Decoded Decode(Bytes data,
               uint32_t w,
               uint32_t h,
               uint32_t min_code_size,
               bool interlaced = false) {
  data.push_back(0x3B);  // what follows the data in a file
  VMemStream in(data.data(), data.size());
  FrameDecoder decoder(&in, w, h, interlaced);
  const bool ok = decoder.Run(min_code_size);
  return {ok, decoder.pixels, decoder.order, in.Tell()};
}

// Packs codes of the given widths least significant bit first into one sub-block stream.
Bytes Pack(const std::vector<std::pair<uint32_t, uint32_t>>& codes) {
  Bytes bytes;
  uint64_t buffer = 0;
  uint32_t held = 0;
  for (auto [code, width] : codes) {
    buffer |= uint64_t{code} << held;
    held += width;
    while (held >= 8) {
      bytes.push_back(static_cast<uint8_t>(buffer));
      buffer >>= 8;
      held -= 8;
    }
  }
  if (held > 0)
    bytes.push_back(static_cast<uint8_t>(buffer));
  Bytes blocks;
  for (size_t i = 0; i < bytes.size(); i += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - i);
    blocks.push_back(static_cast<uint8_t>(n));
    blocks.insert(blocks.end(), bytes.begin() + i, bytes.begin() + i + n);
  }
  blocks.push_back(0);
  return blocks;
}

Bytes Noise(size_t n, uint32_t colours, uint32_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525 + 1013904223;
    v[i] = static_cast<uint8_t>(((i / 5) % 3 == 0 ? (seed >> 24) : i / 7) % colours);
  }
  return v;
}

TEST(GifLzw, RoundTripsEveryCodeSize) {
  for (uint32_t bits = 1; bits <= 8; ++bits) {
    const uint32_t w = 173;
    const uint32_t h = 151;
    const Bytes pixels = Noise(size_t{w} * h, 1u << bits, bits);
    const Bytes data = Encode(pixels, w, bits == 1 ? 2 : bits);
    const Decoded d = Decode(data, w, h, bits == 1 ? 2 : bits);
    EXPECT_TRUE(d.ok) << bits;
    EXPECT_EQ(d.pixels, pixels) << bits;
    EXPECT_EQ(d.consumed, data.size()) << "stops behind the terminator";
  }
}

TEST(GifLzw, SubBlockLayout) {
  const Bytes pixels = Noise(100000, 256, 7);
  const Bytes data = Encode(pixels, 1000, 8);
  size_t pos = 0;
  size_t last = 0;
  while (data[pos] != 0) {
    last = data[pos];
    pos += 1 + data[pos];
  }
  EXPECT_EQ(pos + 1, data.size());
  EXPECT_GE(last, 1u);
  EXPECT_LE(last, 255u);
}

TEST(GifLzw, LongRunClearsAtTwelveBitsAndResumesAtNine) {
  // A run of one colour needs a new code every few bytes; a long noisy run fills the table.
  const Bytes pixels = Noise(400000, 256, 99);
  const Bytes data = Encode(pixels, 400, 8);
  const Decoded d = Decode(data, 400, 1000, 8);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, pixels);
}

TEST(GifLzw, DecoderEdgeCases) {
  // 255 codes after the clear are 9 bits wide (the 255th included), the 256th is 10 bits.
  std::vector<std::pair<uint32_t, uint32_t>> codes{{256, 9}};
  Bytes expected;
  for (uint32_t i = 0; i < 255; ++i) {
    codes.emplace_back(i % 2 == 0 ? 10u : 20u, 9);
    expected.push_back(i % 2 == 0 ? 10 : 20);
  }
  codes.emplace_back(30, 10);
  codes.emplace_back(257, 10);
  expected.push_back(30);
  Decoded d = Decode(Pack(codes), static_cast<uint32_t>(expected.size()), 1, 8);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, expected);

  // KwKwK: literal 7, then code 258 (being defined) gives 7 7.
  d = Decode(Pack({{256, 9}, {7, 9}, {258, 9}, {257, 9}}), 3, 1, 8);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, (Bytes{7, 7, 7}));

  // Clear then end: no pixel.
  d = Decode(Pack({{256, 9}, {257, 9}}), 4, 1, 8);
  EXPECT_TRUE(d.ok);
  EXPECT_TRUE(d.order.empty());

  // Early end of data: what was decoded stays, no error.
  d = Decode(Bytes{2, 0x00, 0x0F}, 4, 4, 8);
  EXPECT_TRUE(d.ok);
}

TEST(GifLzw, FullTableWithoutClearKeepsTwelveBitCodes) {
  // Fill the table with pairs of literals, then keep sending 12-bit literals with no clear.
  std::vector<std::pair<uint32_t, uint32_t>> codes{{4, 3}};
  Bytes expected;
  uint32_t next = 6;
  uint32_t width = 3;
  uint32_t counter = 6;
  auto send = [&](uint32_t code) {
    codes.emplace_back(code, width);
    ++counter;
    if (counter > (1u << width) && width < 12)
      ++width;
  };
  for (int i = 0; i < 5000; ++i) {
    send(static_cast<uint32_t>(i % 3));
    expected.push_back(static_cast<uint8_t>(i % 3));
    if (i > 0 && next < 4096)
      ++next;
  }
  EXPECT_EQ(width, 12u);
  codes.emplace_back(5, 12);
  const Decoded d = Decode(Pack(codes), 5000, 1, 2);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, expected);
}

TEST(GifLzw, BrokenStreamsFailWithoutOverrun) {
  // The first code after a clear is a not-yet-defined code; the next entry then chains to
  // itself, and a walk through it would never end.
  const Decoded cyc =
      Decode(Pack({{256, 9}, {258, 9}, {5, 9}, {258, 9}, {259, 9}, {257, 9}}), 64, 1, 8);
  EXPECT_FALSE(cyc.ok);
  // A code whose chain reaches an undefined prefix.
  const Decoded undef = Decode(Pack({{256, 9}, {300, 9}, {258, 9}, {257, 9}}), 64, 1, 8);
  EXPECT_FALSE(undef.ok);
  // Code sizes outside 1 to 11 are refused before any table access.
  glib::GIFLZW codec;
  EXPECT_FALSE(codec.Decode(10, 12));
  EXPECT_FALSE(codec.Decode(10, 0));
}

TEST(GifLzw, InterlacedRowsLandInPassOrder) {
  for (auto [h, order] : std::vector<std::pair<uint32_t, std::vector<uint32_t>>>{
           {3, {0, 2, 1}}, {5, {0, 4, 2, 1, 3}}, {1, {0}}}) {
    Bytes pixels(size_t{4} * h);
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<uint8_t>(i / 4);
    const Decoded d = Decode(Encode(pixels, 4, 2), 4, h, 2, true);
    EXPECT_EQ(d.order, order) << h;
  }
  // Encoding in interlace order and decoding with interlace gives the picture back.
  const Bytes pixels = Noise(size_t{37} * 29, 16, 3);
  const Decoded d = Decode(Encode(pixels, 37, 4, true), 37, 29, 4, true);
  EXPECT_EQ(d.pixels, pixels);
}

TEST(GifLzw, RowEncoderMatchesWholeEncoder) {
  const uint32_t w = 321;
  const uint32_t h = 77;
  const Bytes pixels = Noise(size_t{w} * h, 256, 11);
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  Bytes row(w);
  VMemStream in(row.data(), w);
  glib::GIFRowEncoder encoder(&in, &out);
  ASSERT_TRUE(encoder.Start(8, w));
  for (uint32_t y = 0; y < h; ++y) {
    std::memcpy(row.data(), pixels.data() + size_t{y} * w, w);
    in.SetPos(0);
    ASSERT_TRUE(encoder.Encode(y + 1 < h));
  }
  const Bytes data(out.GetBuffer(), out.GetBuffer() + out.GetSize());
  const Decoded d = Decode(data, w, h, 8);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.pixels, pixels);
}

}  // namespace
