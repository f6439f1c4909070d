// The LZW core: encoder output, both decoder styles against a textbook encoder written here,
// resumable decoding, damaged data and horizontal differencing.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/LZWDecoder.h"
#include "imaging/codec/LZWWriter.h"

namespace {

using glib::LZWDecoder;
using glib::LZWStreamDecoder;
using glib::LZWWriter;

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  LZWWriter writer(&out);
  bool error = true;
  uint32_t written = writer.Encode(data.data(), data.size(), &error);
  EXPECT_FALSE(error);
  written += writer.Finish(&error);
  EXPECT_FALSE(error);
  EXPECT_EQ(written, out.GetSize());
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetSize());
}

// Reads 9-bit codes most significant bit first.
std::vector<uint32_t> Codes9(const std::vector<uint8_t>& data) {
  std::vector<uint32_t> codes;
  for (size_t bit = 0; bit + 9 <= data.size() * 8; bit += 9) {
    uint32_t c = 0;
    for (size_t i = 0; i < 9; ++i)
      c = (c << 1) | ((data[(bit + i) / 8] >> (7 - (bit + i) % 8)) & 1);
    codes.push_back(c);
  }
  return codes;
}

// A textbook variable-width LZW encoder: TIFF style (most significant bit first, the width
// grows one code early) or the old style (least significant bit first, late change). It
// clears the table before it reaches 4094 entries; `leading_clear` and `end_code`
// leave out the clear code at the start or the end code.
std::vector<uint8_t> ReferenceEncode(const std::vector<uint8_t>& data,
                                     bool old_style,
                                     bool leading_clear = true,
                                     bool end_code = true) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int held = 0;
  int width = 9;
  auto put = [&](uint32_t code) {
    if (old_style) {
      acc |= uint64_t{code} << held;
      held += width;
      while (held >= 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc >>= 8;
        held -= 8;
      }
    } else {
      acc = (acc << width) | code;
      held += width;
      while (held >= 8) {
        out.push_back(static_cast<uint8_t>(acc >> (held - 8)));
        held -= 8;
      }
    }
  };
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  uint32_t next = 258;
  // The decoder is one entry behind the encoder: TIFF readers take wider codes once their
  // table reaches 511 entries, so the encoder widens when its own reaches 512; old-style
  // readers widen one code later.
  const uint32_t late = old_style ? 1 : 0;
  if (leading_clear)
    put(256);
  int64_t w = -1;
  for (uint8_t b : data) {
    if (w < 0) {
      w = b;
      continue;
    }
    auto it = table.find({static_cast<uint32_t>(w), b});
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    put(static_cast<uint32_t>(w));
    table[{static_cast<uint32_t>(w), b}] = next++;
    if (next == 4094) {
      put(256);
      table.clear();
      next = 258;
      width = 9;
    } else if (next == (1u << width) + late) {
      ++width;
    }
    w = b;
  }
  if (w >= 0)
    put(static_cast<uint32_t>(w));
  if (end_code)
    put(257);
  if (held > 0) {
    if (old_style)
      out.push_back(static_cast<uint8_t>(acc));
    else
      out.push_back(static_cast<uint8_t>(acc << (8 - held)));
  }
  return out;
}

std::vector<uint8_t> Sample(size_t n, uint32_t seed) {
  // Text-like data with repeats, so strings grow long and the width reaches 12 bits.
  std::vector<uint8_t> data(n);
  uint32_t s = seed;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1664525 + 1013904223;
    data[i] = static_cast<uint8_t>(i > 64 && (s >> 28) < 10 ? data[i - 64 + (s >> 24) % 8]
                                                            : 'a' + (s >> 20) % 20);
  }
  return data;
}

std::vector<uint8_t> DecodeAll(const std::vector<uint8_t>& code, bool old_style, size_t capacity) {
  std::vector<uint8_t> out(capacity);
  LZWDecoder decoder;
  const uint32_t n = decoder.DecodeToBuffer(code.data(), code.size(), out.data(),
                                            static_cast<uint32_t>(capacity), old_style);
  out.resize(n);
  return out;
}

TEST(LzwWriter, ToBeOrNotStartsWithClearAndEndsWithEnd) {
  const std::string text = "TOBEORNOTTOBEORTOBEORNOT";
  const auto code = Encode(std::vector<uint8_t>(text.begin(), text.end()));
  const auto codes = Codes9(code);
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes.front(), 256u);
  // The end code is the last whole code (the rest is padding).
  EXPECT_EQ(codes.back(), 257u);
  EXPECT_EQ(DecodeAll(code, false, 100), std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(LzwWriter, ClearsAfterEvery151NewStrings) {
  const std::vector<uint8_t> data(40000, 'x');
  const auto code = Encode(data);
  const auto codes = Codes9(code);
  std::vector<size_t> clears;
  for (size_t i = 0; i < codes.size(); ++i)
    if (codes[i] == 256)
      clears.push_back(i);
  ASSERT_GE(clears.size(), 2u);
  for (size_t i = 1; i < clears.size(); ++i)
    EXPECT_EQ(clears[i] - clears[i - 1], 153u);  // the clear, 151 new strings, one more code
  EXPECT_EQ(DecodeAll(code, false, 50000), data);
}

// The encoder hands its bytes on in batches: a stream that cannot take them all (a fixed
// buffer that fills up) is an error of the call that filled it, not a silent truncation.
TEST(LzwWriter, AStreamThatRunsOutOfRoomIsAnError) {
  const auto data = Sample(20000, 3);
  const size_t full = Encode(data).size();
  for (size_t room : {size_t{3}, full / 2, full - 1}) {
    std::vector<uint8_t> buffer(room);
    VMemStream out(buffer.data(), buffer.size());
    LZWWriter writer(&out);
    bool encode_error = false;
    writer.Encode(data.data(), data.size(), &encode_error);
    bool finish_error = false;
    writer.Finish(&finish_error);
    EXPECT_TRUE(encode_error || finish_error) << room;
  }
  std::vector<uint8_t> buffer(full);
  VMemStream out(buffer.data(), buffer.size());
  LZWWriter writer(&out);
  bool error = true;
  writer.Encode(data.data(), data.size(), &error);
  EXPECT_FALSE(error);
  writer.Finish(&error);
  EXPECT_FALSE(error);
  EXPECT_EQ(buffer, Encode(data));
}

TEST(LzwWriter, RoundTripsMixedData) {
  const auto data = Sample(100000, 7);
  EXPECT_EQ(DecodeAll(Encode(data), false, 200000), data);
}

TEST(LzwDecoder, DecodesBothStylesUpToTwelveBitCodes) {
  const auto data = Sample(60000, 3);
  for (bool old_style : {false, true}) {
    const auto code = ReferenceEncode(data, old_style);
    EXPECT_EQ(DecodeAll(code, old_style, 100000), data) << old_style;
    // The other style's reading of the same data must not be the data.
    EXPECT_NE(DecodeAll(code, !old_style, 100000), data) << old_style;
  }
}

TEST(LzwDecoder, DataWithoutLeadingClearOrEndCode) {
  const auto data = Sample(3000, 11);
  EXPECT_EQ(DecodeAll(ReferenceEncode(data, false, false, true), false, 5000), data);
  EXPECT_EQ(DecodeAll(ReferenceEncode(data, false, true, false), false, 5000), data);
}

TEST(LzwDecoder, OneByteOutputResumesToTheSameResult) {
  const auto data = Sample(5000, 5);
  const auto code = ReferenceEncode(data, false);
  LZWDecoder decoder;
  decoder.Reset(false);
  std::vector<uint8_t> out;
  size_t offset = 0;
  for (int guard = 0; guard < 100000 && !decoder.ended(); ++guard) {
    size_t in = code.size() - offset;
    uint8_t byte = 0;
    size_t size = 1;
    bool full = false;
    ASSERT_TRUE(decoder.Decode(code.data() + offset, &in, &byte, &size, &full));
    offset += in;
    out.insert(out.end(), &byte, &byte + size);
    if (!full && size == 0)
      break;
  }
  EXPECT_TRUE(decoder.ended());
  EXPECT_EQ(out, data);
}

TEST(LzwDecoder, StreamDecoderMatchesBufferDecoder) {
  const auto data = Sample(30000, 9);
  for (bool old_style : {false, true}) {
    auto code = ReferenceEncode(data, old_style);
    VMemStream in(code.data(), code.size());
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    LZWStreamDecoder decoder;
    EXPECT_EQ(decoder.DecodeToStream(&in, &out, old_style), 30000);
    EXPECT_EQ(std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetSize()), data);
  }
}

TEST(LzwDecoder, DamagedDataEndsWithoutOverrun) {
  // A long run of new codes without a clear code fills the table to its end.
  std::vector<uint8_t> code;
  uint64_t acc = 0;
  int held = 0;
  int width = 9;
  uint32_t next = 258;
  for (int i = 0; i < 6000; ++i) {
    const uint32_t c = i == 0 ? 65 : next - 1;  // always the newest string
    acc = (acc << width) | (c & ((1u << width) - 1));
    held += width;
    while (held >= 8) {
      code.push_back(static_cast<uint8_t>(acc >> (held - 8)));
      held -= 8;
    }
    if (i > 0 || true)
      ++next;
    if (next + 1 == (1u << width) && width < 12)
      ++width;
  }
  std::vector<uint8_t> out(1 << 20);
  LZWDecoder decoder;
  decoder.Reset(false);
  size_t in = code.size();
  size_t size = out.size();
  bool full = false;
  decoder.Decode(code.data(), &in, out.data(), &size, &full);
  EXPECT_FALSE(full);
  // Random bytes in both styles never crash.
  uint32_t s = 1;
  for (int round = 0; round < 100; ++round) {
    std::vector<uint8_t> junk(500);
    for (auto& b : junk)
      b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
    DecodeAll(junk, round % 2 == 1, 100000);
  }
}

// Whole-buffer decoding writes known strings straight into the output; the stream decoder
// takes every code through the table step. Both must give the same bytes on valid streams
// (every width switch, clears, strings thousands of bytes long) and on junk, where codes name
// strings not yet defined or the table fills up.
TEST(LzwDecoder, DirectOutputMatchesSteppedDecoding) {
  std::vector<std::pair<std::vector<uint8_t>, bool>> inputs;
  const auto data = Sample(60000, 13);
  for (bool old_style : {false, true}) {
    inputs.emplace_back(ReferenceEncode(data, old_style), old_style);
    inputs.emplace_back(ReferenceEncode(data, old_style, false, false), old_style);
  }
  // One byte repeated: each code is the one being defined, and the strings grow long.
  inputs.emplace_back(ReferenceEncode(std::vector<uint8_t>(3000000, 7), false), false);
  uint32_t s = 5;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> junk(300 + round * 7);
    for (auto& b : junk)
      b = static_cast<uint8_t>((s = s * 1103515245 + 12345) >> 16);
    // A clear code first, then mostly small codes so that decoding goes on for a while.
    junk[0] = 0x80;
    for (size_t i = 2; i < junk.size(); i += 3)
      junk[i] &= 0x3F;
    inputs.emplace_back(junk, round % 2 == 1);
  }
  for (const auto& [code, old_style] : inputs) {
    std::vector<uint8_t> whole(1 << 22);
    LZWDecoder decoder;
    const uint32_t got =
        decoder.DecodeToBuffer(code.data(), code.size(), whole.data(), whole.size(), old_style);
    whole.resize(got);
    VMemStream in(const_cast<uint8_t*>(code.data()), code.size());
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    LZWStreamDecoder stepped;
    stepped.DecodeToStream(&in, &out, old_style);
    std::vector<uint8_t> expected(out.GetBuffer(), out.GetBuffer() + out.GetSize());
    if (expected.size() > whole.size() && got == (1u << 22))
      expected.resize(got);  // the buffer was full
    ASSERT_EQ(expected, whole) << code.size() << " " << old_style;
  }
}

TEST(HorizontalDifference, EightAndSixteenBits) {
  std::vector<uint8_t> rgb = {10, 20, 30, 11, 22, 33};
  glib::HorizontalDifference8(rgb.data(), 6, 3);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{10, 20, 30, 1, 2, 3}));
  std::vector<uint8_t> grey = {5, 7, 4};
  glib::HorizontalDifference8(grey.data(), 3, 1);
  EXPECT_EQ(grey, (std::vector<uint8_t>{5, 2, 253}));
  std::vector<uint16_t> rgb16 = {1000, 2000, 3000, 1001, 1999, 3005};
  glib::HorizontalDifference16(reinterpret_cast<uint8_t*>(rgb16.data()), 12, 6);
  EXPECT_EQ(rgb16, (std::vector<uint16_t>{1000, 2000, 3000, 1, 65535, 5}));
  std::vector<uint8_t> one = {9};
  glib::HorizontalDifference8(one.data(), 1, 1);
  glib::HorizontalDifference8(one.data(), 1, 0);
  EXPECT_EQ(one[0], 9);
}

}  // namespace
