// The Canon converter: CR2 slices placed back into sensor columns, dark-column black and the
// odd-column correction, margins, refused slice words, the two white-balance recipes of the
// maker note, and the EOS-1D's single JPEG.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/tiff/camera/RawDeveloper.h"
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::CameraDecoded;
using tsl::testing::DecodeCamera;
using tsl::testing::RawFile;
using tsl::testing::RawPage;
using tsl::testing::RawTag;

// EOS 20D: left 72, top 12, pattern 0xB4B4B4B4 (4 colours).
constexpr int kLeft = 72;
constexpr int kTop = 12;
constexpr int kWidth = kLeft + 8;
constexpr int kHeight = kTop + 4;

uint16_t Sensor(int r, int c) {
  if (c < kLeft)
    return static_cast<uint16_t>(((c - kLeft) & 1) != 0 ? 210 : 200);
  return static_cast<uint16_t>(1000 + r * 37 + c * 11);
}

// The sensor in slice decoding order (`slices` of `width` then the last), as a lossless JPEG
// of two interleaved components.
std::vector<uint8_t> Cr2Jpeg(int slices, int width, int last) {
  std::vector<uint16_t> order;
  for (int i = 0; i <= slices; ++i) {
    const int w = i < slices ? width : last;
    for (int r = 0; r < kHeight; ++r)
      for (int c = 0; c < w; ++c)
        order.push_back(Sensor(r, i * width + c));
  }
  return tsl::testing::LosslessJpeg(order, kWidth / 2, kHeight, 2, 14);
}

std::vector<uint8_t> Cr2File(const std::vector<uint8_t>& jpeg,
                             const std::vector<uint64_t>& slice_words) {
  RawFile f;
  RawPage preview;
  preview.tags = f.Base(2, 2, 8, 3, 2);
  preview.tags.push_back(f.Ascii(271, "Canon"));
  preview.tags.push_back(f.Ascii(272, "Canon EOS 20D"));
  preview.strips.emplace_back(12, 0);
  RawPage second;
  second.tags = f.Base(2, 2, 8, 3, 2);
  second.strips.emplace_back(12, 0);
  RawPage third = second;
  // As the camera writes it: the raw directory has no Photometric; the set-up marks it CFA.
  RawPage raw;
  raw.tags = {f.Long(256, {kWidth}), f.Long(257, {kHeight}), f.Short(258, {16}),
              f.Short(259, {6}),     f.Short(277, {1}),      f.Short(50648, {0})};
  if (!slice_words.empty())
    raw.tags.push_back(f.Short(50752, slice_words));
  raw.strips.push_back(jpeg);
  return f.Build({preview, second, third, raw});
}

void ExpectImage(const CameraDecoded& d, int odd_correction) {
  ASSERT_TRUE(d.raw.called) << d.message;
  ASSERT_EQ(d.raw.width, kWidth - kLeft);
  ASSERT_EQ(d.raw.height, kHeight - kTop);
  EXPECT_EQ(d.raw.colors, 4);
  for (int r = 0; r < d.raw.height; ++r) {
    for (int c = 0; c < d.raw.width; ++c) {
      const int want = Sensor(r + kTop, c + kLeft) + (c & 1 ? odd_correction : 0);
      EXPECT_EQ(d.raw.At(r, c, CfaColor(d.raw.filters, r, c)), want) << r << "," << c;
    }
  }
}

TEST(CanonDecode, SlicesMarginsAndDarkColumns) {
  CameraDecoded d;
  DecodeCamera(&d, Cr2File(Cr2Jpeg(2, 32, 16), {2, 32, 16}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  EXPECT_EQ(d.raw.filters, 0xB4B4B4B4u);
  // Dark means 200 (even) and 210 (odd): odd columns lose 10, black 200.
  ExpectImage(d, -10);
  EXPECT_EQ(d.raw.black, 200);
  EXPECT_EQ(d.raw.bits, 12);
}

TEST(CanonDecode, WithoutSliceWordsSamplesArePlacedOneToOne) {
  CameraDecoded d;
  DecodeCamera(&d, Cr2File(Cr2Jpeg(0, kWidth, kWidth), {}));
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  ExpectImage(d, -10);
}

TEST(CanonDecode, SliceWordsOfZeroOrPastTheWidthAreRefused) {
  const auto jpeg = Cr2Jpeg(2, 32, 16);
  for (const std::vector<uint64_t>& words :
       {std::vector<uint64_t>{2, 0, 16}, std::vector<uint64_t>{2, 32, 0},
        std::vector<uint64_t>{2, 40, 16}, std::vector<uint64_t>{65535, 65535, 65535}}) {
    CameraDecoded d;
    DecodeCamera(&d, Cr2File(jpeg, words));
    EXPECT_EQ(d.rc, kBADI) << words[0] << " " << words[1] << " " << words[2];
    EXPECT_FALSE(d.raw.called);
  }
}

// A file with a maker note (its directory at the note itself) in directory 0.
std::vector<uint8_t> Cr2WithNote(const std::vector<RawTag>& note_tags) {
  RawFile f;
  // The note's directory: entry count, entries, next, then out-of-line values. Its values
  // hold file offsets, so it is laid out at a fixed place: the file is padded up to it.
  const uint64_t at = 8192;
  std::vector<uint8_t> note;
  auto put16 = [&](uint64_t v) {
    note.push_back(uint8_t(v));
    note.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint64_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put16(note_tags.size());
  std::vector<uint8_t> tail;
  const uint64_t values_at = at + 2 + 12 * note_tags.size() + 4;
  for (const RawTag& t : note_tags) {
    put16(t.tag);
    put16(t.type);
    put32(t.count);
    if (t.bytes.size() <= 4) {
      std::vector<uint8_t> v = t.bytes;
      v.resize(4, 0);
      note.insert(note.end(), v.begin(), v.end());
    } else {
      put32(values_at + tail.size());
      tail.insert(tail.end(), t.bytes.begin(), t.bytes.end());
    }
  }
  put32(0);
  note.insert(note.end(), tail.begin(), tail.end());
  // Directory 0 gains the MakerNote entry by rebuilding with the note appended at `at`.
  RawFile g;
  RawPage preview;
  preview.tags = g.Base(2, 2, 8, 3, 2);
  preview.tags.push_back(g.Ascii(271, "Canon"));
  preview.tags.push_back(g.Ascii(272, "Canon EOS 20D"));
  RawTag maker{37500, 7, note.size(), {}};
  maker.bytes = g.U32(at);
  preview.tags.push_back(maker);
  preview.strips.emplace_back(12, 0);
  RawPage other;
  other.tags = g.Base(2, 2, 8, 3, 2);
  other.strips.emplace_back(12, 0);
  RawPage raw;
  raw.tags = {g.Long(256, {kWidth}), g.Long(257, {kHeight}),     g.Short(258, {16}),
              g.Short(259, {6}),     g.Short(262, {32803}),      g.Short(277, {1}),
              g.Short(50648, {0}),   g.Short(50752, {2, 32, 16})};
  raw.strips.push_back(Cr2Jpeg(2, 32, 16));
  auto bytes = g.Build({preview, other, other, raw});
  EXPECT_LT(bytes.size(), at);
  bytes.resize(at, 0);
  bytes.insert(bytes.end(), note.begin(), note.end());
  return bytes;
}

TEST(CanonDecode, WhiteBalanceFromColorDataOrFromTheShotIndex) {
  RawFile f;
  // 0x4001 with 582 values: R, G, G2, B from value 25.
  std::vector<uint64_t> color(582, 0);
  color[25] = 2048;
  color[26] = 1024;
  color[27] = 1020;
  color[28] = 1536;
  // 0x0004 (28 values) with shot index 3 at byte 14, and 0x0029: slot "3" of the digit table,
  // at byte 8 + 32 * 3: G, R, B, G2 as 32-bit little-endian words.
  std::vector<uint64_t> shot(28, 0);
  shot[7] = 3;
  std::vector<uint8_t> table(8 + 32 * 10, 0);
  const uint32_t words[4] = {500, 1000, 750, 510};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b)
      table[8 + 32 * 3 + 4 * i + b] = uint8_t(words[i] >> (8 * b));
  struct Case {
    std::vector<RawTag> tags;
    float want[4];
  } cases[] = {
      {{f.Short(0x4001, color)}, {2.0f, 1.0f, 1.5f, 1020 / 1024.f}},
      {{f.Short(0x0004, shot), f.Byte(0x0029, table)}, {2.0f, 1.0f, 1.5f, 1.02f}},
  };
  for (const Case& c : cases) {
    CameraDecoded d;
    DecodeCamera(&d, Cr2WithNote(c.tags));
    ASSERT_EQ(d.rc, kRCOK) << d.message;
    float want[4];
    std::copy(c.want, c.want + 4, want);
    NormalizeMultipliers(want, 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(d.raw.multipliers[i], want[i], 1e-5) << i;
  }
}

TEST(CanonDecode, Eos1dJpegKeepsTheDirectoryGeometry) {
  // Two rows of the 2496-wide sensor at the fixed offset; the rest of the strip is short.
  // A little-endian file: the start marker is found by its bytes, not as a word.
  std::vector<uint16_t> rows(size_t{2496} * 2);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = static_cast<uint16_t>(100 + i % 3000);
  RawFile f(false);
  RawPage preview;
  preview.tags = f.Base(2, 2, 8, 3, 2);
  preview.tags.push_back(f.Ascii(271, "Canon"));
  preview.tags.push_back(f.Ascii(272, "Canon EOS-1D"));
  preview.strips.emplace_back(12, 0);
  auto bytes = f.Build({preview});
  bytes.resize(288912, 0);
  const auto jpeg = tsl::testing::LosslessJpeg(rows, 2496, 2, 1, 12);
  bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
  CameraDecoded d;
  DecodeCamera(&d, bytes);
  ASSERT_EQ(d.rc, kRCOK) << d.message;
  EXPECT_EQ(d.maker, 4);
  EXPECT_EQ(d.model, 0x200);
  ASSERT_EQ(d.raw.width, 2496) << d.bitmap.header.width;
  ASSERT_EQ(d.raw.height, 1662);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2496; c += 97)
      EXPECT_EQ(d.raw.At(r, c, CfaColor(d.raw.filters, r, c)), rows[r * 2496 + c]) << c;
  EXPECT_EQ(d.raw.At(2, 0, CfaColor(d.raw.filters, 2, 0)), 0);
}

}  // namespace
}  // namespace glib::Libtiff
