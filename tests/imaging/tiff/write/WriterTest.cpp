// The TIFF writer and its encoders on memory: header and directory layout, value encoding,
// appending, the 4 GB rule, and encoder failures reaching the caller.
#include "imaging/tiff/write/Writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/options/ImageSave.h"
#include "imaging/tiff/write/Encoders.h"
#include "tests/imaging/tiff/write/WriterTestUtil.h"

namespace {

using glib::Libtiff::Writer;
using tsl::testing::CountingStream;
using tsl::testing::PageSpec;
using tsl::testing::WritePage;

std::vector<uint8_t> Bytes(VMemStream& s) {
  return std::vector<uint8_t>(s.GetBuffer(), s.GetBuffer() + s.GetSize());
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at, bool big = false) {
  return big ? (b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3])
             : (b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24);
}

std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<uint8_t>(i * 7 + i / 13);
  }
  return v;
}

TEST(TiffWriter, HeadersByteForByte) {
  struct Case {
    bool little;
    bool big_tiff;
    std::vector<uint8_t> header;
  } cases[] = {
      {true, false, {0x49, 0x49, 0x2A, 0, 8, 0, 0, 0}},
      {false, false, {0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8}},
      {true, true, {0x49, 0x49, 0x2B, 0, 8, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}},
      {false, true, {0x4D, 0x4D, 0, 0x2B, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}},
  };
  for (const Case& c : cases) {
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    Writer writer(nullptr, &out, false, c.little, false, c.big_tiff, nullptr);
    ASSERT_TRUE(writer.Open());
    EXPECT_EQ(Bytes(out), c.header);
  }
}

TEST(TiffWriter, DirectoryReservedAheadOfImageAndStripArraysAfterIt) {
  // The directory's 12 n + 6 (BigTIFF 20 n + 16) bytes are reserved right after the header;
  // the first strip follows.
  for (bool big_tiff : {false, true}) {
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    Writer writer(nullptr, &out, false, true, false, big_tiff, nullptr);
    ASSERT_TRUE(writer.Open());
    PageSpec spec;
    spec.width = 16;
    spec.height = 6;
    spec.rows_per_strip = 2;  // three strips
    ASSERT_TRUE(WritePage(writer, spec, Ramp(96)).ok());
    std::vector<uint8_t> b = Bytes(out);
    VMemStream in(b.data(), b.size());
    glib::Libtiff::Parser parser(&in);
    ASSERT_TRUE(parser.ReadAll());
    const auto* ifd = parser.directory(0);
    const uint32_t n = ifd->ItemCount();
    EXPECT_EQ(n, 11u);  // 254 256 257 258 259 262 273 277 278 279 284
    const uint64_t header = big_tiff ? 16 : 8;
    const uint64_t reserved = big_tiff ? 20 * n + 16 : 12 * n + 6;
    uint64_t offsets[3];
    uint64_t counts[3];
    ASSERT_TRUE(parser.GetItemU64(0, 273, offsets, 3, 0));
    ASSERT_TRUE(parser.GetItemU64(0, 279, counts, 3, 0));
    EXPECT_EQ(offsets[0], header + reserved);
    EXPECT_EQ(offsets[1], offsets[0] + 32);
    EXPECT_EQ(offsets[2], offsets[1] + 32);
    EXPECT_EQ(counts[2], 32u);
    // The offset array lies after the image data.
    EXPECT_GE(parser.FindItem(0, 273)->value, offsets[2] + 32);
    EXPECT_EQ(parser.FindItem(0, 273)->type, big_tiff ? 16 : 4);
    EXPECT_EQ(parser.FindItem(0, 258)->type, 3);
    EXPECT_EQ(parser.FindItem(0, 259)->type, 3);
  }
}

TEST(TiffWriter, OneStripOffsetsInlineAndAsciiInOrder) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  Writer writer(nullptr, &out, false, false, false, false, nullptr);
  ASSERT_TRUE(writer.Open());
  writer.SetItem(305, 2, "abc", 4);
  PageSpec spec;
  spec.width = 8;
  spec.height = 2;
  ASSERT_TRUE(WritePage(writer, spec, Ramp(16)).ok());
  // WritePage began with FinishDirectory, which cleared nothing: the ASCII item stays set.
  std::vector<uint8_t> b = Bytes(out);
  const uint32_t n = b[8] << 8 | b[9];
  bool seen = false;
  for (uint32_t i = 0; i < n; ++i) {
    const size_t e = 10 + 12 * i;
    const uint32_t tag = b[e] << 8 | b[e + 1];
    if (tag == 305) {
      EXPECT_EQ(std::vector<uint8_t>(b.begin() + e + 8, b.begin() + e + 12),
                (std::vector<uint8_t>{0x61, 0x62, 0x63, 0}));
      seen = true;
    }
    if (tag == 273) {
      EXPECT_EQ(U32(b, e + 4, true), 1u);
      EXPECT_EQ(U32(b, e + 8, true), 10 + 12 * n + 4);
    }
  }
  EXPECT_TRUE(seen);
}

TEST(TiffWriter, RationalsFromDoubles) {
  struct Case {
    double value;
    uint32_t num;
    uint32_t den;
  } cases[] = {
      {300, 300, 1},
      {72.5, static_cast<uint32_t>(72.5 * (1 << 24)), 1u << 24},
      {0.5, 1u << 29, 1u << 30},
      {3e8, 300000000, 1},
  };
  for (const Case& c : cases) {
    uint32_t num;
    uint32_t den;
    glib::Libtiff::RationalFromDouble(c.value, &num, &den);
    EXPECT_EQ(num, c.num) << c.value;
    EXPECT_EQ(den, c.den) << c.value;
  }
}

TEST(TiffWriter, RowsPerStripRule) {
  using glib::Libtiff::ComputeRowsPerStrip;
  EXPECT_EQ(ComputeRowsPerStrip(3000, 500, 24, 7), 64u);
  EXPECT_EQ(ComputeRowsPerStrip(100, 500, 8, 5), 81u);
  EXPECT_EQ(ComputeRowsPerStrip(100, 500, 8, 7), 88u);
  EXPECT_EQ(ComputeRowsPerStrip(128, 500, 8, 7), 72u);  // 64 is a multiple of 8: gains 8
  EXPECT_EQ(ComputeRowsPerStrip(100, 500, 24, 6), 500u);
  EXPECT_EQ(ComputeRowsPerStrip(20000, 5, 24, 1), 1u);
}

TEST(TiffWriter, PackBitsVectors) {
  struct Case {
    std::vector<uint8_t> row;
    std::vector<uint8_t> packed;
  } cases[] = {
      {{1, 1, 1, 1, 2, 3}, {0xFD, 1, 1, 2, 3}},
      {{0x0A, 0x0A, 0x0B}, {2, 0x0A, 0x0A, 0x0B}},
      {std::vector<uint8_t>(130, 5), {0x81, 5, 1, 5, 5}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    glib::Libtiff::PackBitsRow(c.row.data(), c.row.size(), out);
    EXPECT_EQ(out, c.packed);
  }
  // 200 distinct bytes: literals in pieces of at most 128.
  std::vector<uint8_t> distinct(200);
  for (int i = 0; i < 200; ++i)
    distinct[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out;
  glib::Libtiff::PackBitsRow(distinct.data(), distinct.size(), out);
  ASSERT_EQ(out.size(), 202u);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[129], 71);
}

// Appending: a big-endian file gets a big-endian page linked from its last directory; the old
// bytes stay; a backward chain fails.
TEST(TiffWriter, AppendKeepsOldBytesAndFileOrder) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  {
    Writer writer(nullptr, &out, false, false, false, false, nullptr);
    ASSERT_TRUE(writer.Open());
    PageSpec spec;
    spec.width = 8;
    spec.height = 3;
    ASSERT_TRUE(WritePage(writer, spec, Ramp(24)).ok());
  }
  const std::vector<uint8_t> before = Bytes(out);
  {
    // Constructed little-endian: the file's order wins.
    Writer writer(nullptr, &out, true, true, false, false, nullptr);
    ASSERT_TRUE(writer.Open());
    EXPECT_TRUE(writer.big_endian_output());
    PageSpec spec;
    spec.width = 4;
    spec.height = 2;
    spec.bits_per_sample = 16;
    ASSERT_TRUE(WritePage(writer, spec, Ramp(16)).ok());
  }
  std::vector<uint8_t> after = Bytes(out);
  ASSERT_GT(after.size(), before.size());
  // Only the old last next-directory field changed.
  size_t differing = 0;
  for (size_t i = 0; i < before.size(); ++i)
    differing += before[i] != after[i];
  EXPECT_LE(differing, 4u);
  VMemStream in(after.data(), after.size());
  glib::Libtiff::Parser parser(&in);
  ASSERT_TRUE(parser.ReadAll());
  EXPECT_EQ(parser.chain_length(), 2u);
  EXPECT_EQ(parser.GetItemU64Or(1, 256, 0, 0), 4u);
  // 16-bit samples are written big-endian.
  uint64_t strip = parser.GetItemU64Or(1, 273, 0, 0);
  const std::vector<uint8_t> ramp = Ramp(16);
  EXPECT_EQ(after[strip], ramp[1]);
  EXPECT_EQ(after[strip + 1], ramp[0]);

  // A chain pointing backwards fails Open.
  const uint32_t first = U32(after, 4, true);
  const uint32_t n = after[first] << 8 | after[first + 1];
  const size_t link = first + 2 + 12 * n;
  after[link] = 0;
  after[link + 1] = 0;
  after[link + 2] = 0;
  after[link + 3] = 4;
  VMemStream bad(nullptr, nullptr, nullptr, 0, 0);
  bad.Write(after.data(), 1, after.size());
  Writer writer(nullptr, &bad, true, true, false, false, nullptr);
  EXPECT_FALSE(writer.Open());
  VMemStream mark(nullptr, nullptr, nullptr, 0, 0);
  mark.Write("XX*\0\10\0\0\0", 1, 8);
  Writer marked(nullptr, &mark, true, true, false, false, nullptr);
  EXPECT_FALSE(marked.Open());
}

TEST(TiffWriter, AppendToFileWithoutDirectoryLinksFromHeader) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  out.Write("II*\0\0\0\0\0", 1, 8);
  Writer writer(nullptr, &out, true, true, false, false, nullptr);
  ASSERT_TRUE(writer.Open());
  PageSpec spec;
  spec.width = 8;
  spec.height = 1;
  ASSERT_TRUE(WritePage(writer, spec, Ramp(8)).ok());
  std::vector<uint8_t> b = Bytes(out);
  EXPECT_EQ(U32(b, 4), 8u);
}

// A classic file stops below 4 GB: the first page gives MFSE, a later one is taken back with
// MSFT, also when only the last row or the directory's values pass the limit.
TEST(TiffWriter, FourGigabyteRule) {
  constexpr uint32_t kWidth = 1 << 20;
  std::vector<uint8_t> row(kWidth, 0x55);
  auto page = [&](Writer& writer, uint32_t height, uint32_t rows_per_strip) {
    EXPECT_TRUE(writer.FinishDirectory().ok());
    writer.SetNumber(256, kWidth);
    writer.SetNumber(257, height);
    writer.SetNumber(258, 8);
    writer.SetNumber(259, 1);
    writer.SetNumber(262, 1);
    writer.SetNumber(277, 1);
    writer.SetNumber(278, rows_per_strip);
    for (uint32_t y = 0; y < height; ++y) {
      const glib::ERetcode rc = writer.WriteRow(row.data());
      if (!rc.ok())
        return rc;
    }
    return writer.WriteDirectory();
  };
  {
    CountingStream s;
    Writer writer(nullptr, &s, false, true, false, false, nullptr);
    ASSERT_TRUE(writer.Open());
    EXPECT_EQ(page(writer, 4200, 4200), glib::kMFSE);
  }
  {
    CountingStream s;
    Writer writer(nullptr, &s, false, true, false, false, nullptr);
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(page(writer, 1500, 1500).ok());
    ASSERT_TRUE(page(writer, 1500, 1500).ok());
    const uint64_t two_pages = s.GetSize();
    EXPECT_EQ(page(writer, 1500, 1500), glib::kMSFT);
    EXPECT_LT(s.GetSize(), two_pages + 200);  // cut back to the third directory
    // The chain ends at page two again, and the writer goes on from there.
    VMemStream in(s.head.data(), s.head.size());
    EXPECT_TRUE(page(writer, 10, 10).ok());
  }
  {
    // The last row ends exactly past 4 GB: no row check catches it, the directory does.
    CountingStream s;
    Writer writer(nullptr, &s, false, true, false, false, nullptr);
    ASSERT_TRUE(writer.Open());
    ASSERT_TRUE(page(writer, 2000, 2000).ok());
    const uint64_t used = s.GetSize();
    const uint32_t rows = static_cast<uint32_t>((Writer::kClassicLimit - used) / kWidth) + 1;
    EXPECT_EQ(page(writer, rows, 1), glib::kMSFT);
  }
  {
    CountingStream s;
    Writer writer(nullptr, &s, false, true, false, true, nullptr);
    ASSERT_TRUE(writer.Open());
    EXPECT_TRUE(page(writer, 4200, 4200).ok());  // BigTIFF has no limit
  }
}

// Encoder failures are results, not silently saved strips.
TEST(TiffWriter, EncoderFailuresReachTheCaller) {
  PageSpec spec;
  spec.width = 64;
  spec.height = 16;
  spec.compression = 5;
  spec.rows_per_strip = 4;
  {
    // The LZW strip's end cannot be written.
    CountingStream s;
    s.fail_after = 8 + 12 * 11 + 6 + 40;
    Writer writer(nullptr, &s, false, true, false, false, nullptr);
    ASSERT_TRUE(writer.Open());
    EXPECT_EQ(WritePage(writer, spec, Ramp(size_t{64} * 16)), glib::kWERR);
  }
  {
    // JPEG with a short option array fails Begin with BADA.
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    Writer writer(nullptr, &out, false, true, false, false, nullptr);
    ASSERT_TRUE(writer.Open());
    writer.options().Push(80);
    writer.options().Push(96);
    spec.compression = 7;
    spec.rows_per_strip = 16;
    EXPECT_EQ(WritePage(writer, spec, Ramp(size_t{64} * 16)), glib::kBADA);
  }
  {
    VMemStream out(nullptr, nullptr, nullptr, 0, 0);
    gen::basic_string<char> text;
    Writer writer(nullptr, &out, false, true, false, false, &text);
    ASSERT_TRUE(writer.Open());
    spec.compression = 99;
    EXPECT_EQ(WritePage(writer, spec, Ramp(size_t{64} * 16)), glib::kUNSF);
    EXPECT_STREQ(text.c_str(), "Unsupported compression type #99");
  }
}

TEST(TiffWriter, DeflateLevelAndJpegSamplingOptions) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  Writer writer(nullptr, &out, false, true, false, false, nullptr);
  ASSERT_TRUE(writer.Open());
  writer.options().Push(75);
  glib::Libtiff::FlateEncoder flate(8, &out);
  ASSERT_TRUE(flate.Begin(writer));
  EXPECT_EQ(flate.level(), 5);
  writer.options().SetCount(0);
  writer.options().Push(9);
  ASSERT_TRUE(flate.Begin(writer));
  EXPECT_EQ(flate.level(), 9);

  struct Case {
    uint32_t word;  // bytes of components 1..4, component 1 lowest
    uint16_t sub_h;
    uint16_t sub_v;
  } cases[] = {{0x11111122, 2, 2}, {0x11111221, 1, 1}, {0x11114411, 1, 1}};
  for (const Case& c : cases) {
    VMemStream o(nullptr, nullptr, nullptr, 0, 0);
    Writer w(nullptr, &o, false, true, false, false, nullptr);
    ASSERT_TRUE(w.Open());
    w.options().Push(75);
    w.options().Push(96);
    w.options().Push(96);
    w.options().Push(static_cast<int32_t>(__builtin_bswap32(c.word)));
    PageSpec spec;
    spec.width = 32;
    spec.height = 16;
    spec.samples = 3;
    spec.compression = 7;
    spec.photometric = 6;
    ASSERT_TRUE(WritePage(w, spec, Ramp(size_t{32} * 16 * 3)).ok());
    std::vector<uint8_t> b = Bytes(o);
    VMemStream in(b.data(), b.size());
    glib::Libtiff::Parser parser(&in);
    ASSERT_TRUE(parser.ReadAll());
    uint32_t sub[2] = {};
    ASSERT_TRUE(parser.GetItemU32(0, 530, sub, 2, 0));
    EXPECT_EQ(sub[0], c.sub_h) << std::hex << c.word;
    EXPECT_EQ(sub[1], c.sub_v) << std::hex << c.word;
    float rbw[6] = {};
    ASSERT_TRUE(parser.GetItemFloat(0, 532, rbw, 6, 0));
    EXPECT_EQ(rbw[1], 255.0f);
    EXPECT_EQ(rbw[2], 128.0f);
  }
}

TEST(TiffWriter, OldJpegRecordsTheLastStrip) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  Writer writer(nullptr, &out, false, true, false, false, nullptr);
  ASSERT_TRUE(writer.Open());
  PageSpec spec;
  spec.width = 16;
  spec.height = 24;
  spec.samples = 3;
  spec.photometric = 6;
  spec.compression = 6;
  spec.rows_per_strip = 8;
  ASSERT_TRUE(WritePage(writer, spec, Ramp(size_t{16} * 24 * 3)).ok());
  std::vector<uint8_t> b = Bytes(out);
  VMemStream in(b.data(), b.size());
  glib::Libtiff::Parser parser(&in);
  ASSERT_TRUE(parser.ReadAll());
  uint64_t offsets[3];
  uint64_t counts[3];
  ASSERT_TRUE(parser.GetItemU64(0, 273, offsets, 3, 0));
  ASSERT_TRUE(parser.GetItemU64(0, 279, counts, 3, 0));
  EXPECT_EQ(parser.GetItemU64Or(0, 513, 0, 0), offsets[2]);
  EXPECT_EQ(parser.GetItemU64Or(0, 514, 0, 0), counts[2]);
  EXPECT_EQ(parser.GetItemU64Or(0, 512, 0, 0), 1u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b[offsets[i]], 0xFF);
    EXPECT_EQ(b[offsets[i] + 1], 0xD8);
    EXPECT_EQ(b[offsets[i] + counts[i] - 1], 0xD9);
  }
}

}  // namespace

namespace {

// The caller's custom tags: added, replaced and removed when the directory is reserved.
TEST(TiffWriter, CustomTagsApplyOnceAtReservation) {
  VMemStream out(nullptr, nullptr, nullptr, 0, 0);
  Writer writer(nullptr, &out, false, true, false, false, nullptr);
  ASSERT_TRUE(writer.Open());
  gen::array_ptr<glib::Libtiff::TagCustomize> tags{64, 32};
  auto* text = new glib::Libtiff::TagCustomize;
  text->tag = 315;
  text->type = 2;
  text->text = "someone";
  text->text_length = 8;
  tags.Push(text);
  auto* number = new glib::Libtiff::TagCustomize;
  number->tag = 700;
  number->type = 4;
  number->count = 1;
  number->value = 42;
  tags.Push(number);
  auto* shorts = new glib::Libtiff::TagCustomize;
  shorts->tag = 701;
  shorts->type = 3;
  shorts->count = 3;
  const uint16_t values[3] = {1, 2, 3};
  shorts->data.Append(reinterpret_cast<const uint8_t*>(values), 6);
  tags.Push(shorts);
  auto* drop = new glib::Libtiff::TagCustomize;
  drop->tag = 284;
  drop->set = 0;
  tags.Push(drop);
  writer.SetTagCustomize(&tags);
  PageSpec spec;
  spec.width = 4;
  spec.height = 1;
  ASSERT_TRUE(WritePage(writer, spec, Ramp(4)).ok());
  ASSERT_TRUE(WritePage(writer, spec, Ramp(4)).ok());  // the list was forgotten
  std::vector<uint8_t> b = Bytes(out);
  VMemStream in(b.data(), b.size());
  glib::Libtiff::Parser parser(&in);
  ASSERT_TRUE(parser.ReadAll());
  const glib::Libtiff::IFDItem* artist = parser.FindItem(0, 315);
  ASSERT_NE(artist, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(artist->values), artist->count), "someone");
  EXPECT_EQ(parser.GetItemU64Or(0, 700, 0, 0), 42u);
  EXPECT_EQ(parser.GetItemU64Or(0, 701, 2, 0), 3u);
  EXPECT_EQ(parser.FindItem(0, 284), nullptr);
  EXPECT_NE(parser.FindItem(1, 284), nullptr);
  EXPECT_EQ(parser.FindItem(1, 700), nullptr);
}

}  // namespace
