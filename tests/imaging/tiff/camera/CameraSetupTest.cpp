#include "imaging/tiff/camera/CameraSetup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/IFDItem.h"
#include "imaging/base/VMemStream.h"
#include "imaging/tiff/core/Parser.h"
#include "tests/imaging/tiff/core/TiffBuilder.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::TiffBuilder;
using Entry = TiffBuilder::Entry;

struct Parsed {
  explicit Parsed(std::vector<uint8_t> data)
      : bytes(std::move(data)), stream(bytes.data(), bytes.size()), parser(&stream) {
    ok = parser.ReadAll();
  }
  uint64_t U(int32_t ifd, uint16_t tag, uint64_t fallback = ~0ull) const {
    return parser.GetItemU64Or(ifd, tag, 0, fallback);
  }
  std::vector<uint8_t> bytes;
  VMemStream stream;
  Parser parser;
  bool ok = false;
};

Entry Ascii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  return {tag, 2, v.size(), v};
}

// A little-endian file of directories chained in order.
std::vector<uint8_t> Build(const std::vector<std::vector<Entry>>& dirs,
                           size_t pad_to = 0,
                           bool big_endian = false) {
  TiffBuilder b(big_endian, false);
  std::vector<uint64_t> at;
  for (const auto& d : dirs) {
    at.push_back(b.AddIfd(d));
  }
  b.SetFirst(at[0]);
  for (size_t i = 1; i < at.size(); ++i) {
    b.Link(at[i - 1], at[i]);
  }
  if (b.bytes.size() < pad_to) {
    b.bytes.resize(pad_to, 0);
  }
  return b.bytes;
}

TEST(CameraIdentification, MakeAndModelTables) {
  TiffBuilder b(false, false);
  struct Case {
    std::vector<Entry> entries;
    int32_t maker, model;
  };
  const Case cases[] = {
      {{Ascii(271, "NIKON CORPORATION"), Ascii(272, "NIKON D40X")}, kMakerNikon, 0xD401},
      {{Ascii(271, "NIKON"), Ascii(272, "NIKON D4")}, kMakerNikon, -1},  // too short
      {{Ascii(271, "OLYMPUS IMAGING CORP."), Ascii(272, "E-10")}, kMakerOlympus, 0x407},
      {{Ascii(271, "OLYMPUS"), Ascii(272, "E-330")}, kMakerOlympus, 0x409},
      {{Ascii(271, "OLYMPUS"), Ascii(272, "E-3")}, kMakerOlympus, 0x406},
      {{Ascii(271, "Canon"), Ascii(272, "Canon EOS-1Ds Mark II")}, kMakerCanon, 0x202},
      {{Ascii(271, "EASTMAN KODAK COMPANY"), Ascii(272, "KODAK Digital Camera 40")},
       kMakerKodak,
       0xDC40},
      {{Ascii(271, "Hasselblad"), Ascii(272, "Hasselblad 500 mech.")}, kMakerHasselblad, 0xD01},
      {{Ascii(271, "NIKON"), Ascii(272, "D100"), {50706, 1, 4, {1, 2, 0, 0}}}, kMakerDng, 0xFFFF},
      {{Ascii(271, "Leaf"), {34310, 7, 4, {1, 2, 3, 4}}}, kMakerLeaf, 2305},
      {{{256, 4, 1, b.U32({8})}}, kMakerDng, 0},                // no Make at all
      {{Ascii(271, "SONY"), {272, 1, 1, {0}}}, kMakerSony, 0},  // Model not ASCII
      {{Ascii(271, "Acme Cameras")}, -1, -1},
  };
  for (const Case& c : cases) {
    Parsed file(Build({c.entries}));
    ASSERT_TRUE(file.ok);
    int32_t maker = 5, model = 5;
    IdentifyCamera(file.parser, &maker, &model);
    EXPECT_EQ(maker, c.maker);
    EXPECT_EQ(model, c.model) << std::hex << c.model;
  }
}

TEST(CameraIdentification, CfaPatternWords) {
  struct Case {
    std::vector<uint8_t> pattern;
    uint32_t filters;
    int colors;
  };
  const Case cases[] = {
      {{0, 1, 1, 2}, 0xB4B4B4B4, 3},  // 0x94949494 with its second greens marked
      {{1, 0, 2, 1}, 0xE1E1E1E1, 3},  // 0x61616161
      {{2, 1, 1, 0}, 0x1E1E1E1E, 3},  // 0x16161616
      {{1, 2, 0, 1}, 0x4B4B4B4B, 3},  // 0x49494949
      {{0, 1, 3, 2}, 0xB4B4B4B4, 4},  // four colours: nothing to mark
  };
  for (const Case& c : cases) {
    int colors = 0;
    EXPECT_EQ(BuildCfaFilters(2, 2, c.pattern.data(), 4, &colors, nullptr, 0), c.filters);
    EXPECT_EQ(colors, c.colors);
  }
  int colors = 0;
  const uint8_t cmy[4] = {3, 4, 4, 5};
  EXPECT_EQ(BuildCfaFilters(2, 2, cmy, 4, &colors, nullptr, 0), 0xB4B4B4B4);  // by {3,4,5}
  const uint8_t rggb[4] = {0, 1, 1, 2};
  EXPECT_EQ(BuildCfaFilters(2, 2, rggb, 3, &colors, nullptr, 0), -1);  // length mismatch
  const uint8_t planes[3] = {0, 1, 3};                                 // no blue plane
  EXPECT_EQ(BuildCfaFilters(2, 2, rggb, 4, &colors, planes, 3), -1);
}

TEST(CameraIdentification, DngCfaTagsGiveTheFilterWord) {
  TiffBuilder b(false, false);
  Parsed file(Build(
      {{{50706, 1, 4, {1, 4, 0, 0}}, {33421, 3, 2, b.U16({2, 2})}, {33422, 1, 4, {1, 0, 2, 1}}}}));
  int32_t maker, model;
  IdentifyCamera(file.parser, &maker, &model);
  EXPECT_EQ(maker, kMakerDng);
  uint32_t filters = 0;
  int32_t record[4] = {};
  char error[64] = {};
  ASSERT_EQ(ReadCfaPattern(file.parser, &filters, record, error, sizeof(error)), kRCOK);
  EXPECT_EQ(filters, 0xE1E1E1E1u);
  EXPECT_EQ(record[0], 3);

  Parsed bad(Build(
      {{{33421, 3, 2, b.U16({2, 2})}, {33422, 1, 4, {0, 1, 1, 2}}, {50710, 1, 3, {0, 1, 3}}}}));
  EXPECT_EQ(ReadCfaPattern(bad.parser, &filters, record, error, sizeof(error)), kUNSF);
  EXPECT_STREQ(error, "Unknown CFA filter");
  Parsed none(Build({{{256, 4, 1, b.U32({8})}}}));
  error[0] = 0;
  EXPECT_EQ(ReadCfaPattern(none.parser, &filters, record, error, sizeof(error)), kUNSF);
  EXPECT_STREQ(error, "");
}

TEST(CameraSetup, DirectoryEditsThroughTheParser) {
  TiffBuilder b(false, false);
  Parsed file(Build(
      {{{256, 3, 1, b.U16({8})}, {273, 4, 2, b.U32({100, 200})}, {50000, 4, 1, b.U32({7})}}}));
  Parser& p = file.parser;
  EXPECT_TRUE(SetItem(p, 0, 273, 9));
  EXPECT_EQ(p.GetItemU64Or(0, 273, 1, 0), 9u);  // every value overwritten
  EXPECT_TRUE(SetItem(p, 0, 262, 32803));       // created as LONG
  EXPECT_EQ(p.FindItem(0, 262)->type, 4);
  const uint32_t many[4] = {1, 2, 3, 4};
  EXPECT_TRUE(SetItemData(p, 0, 279, 4, many, 4));
  EXPECT_EQ(p.GetItemU64Or(0, 279, 3, 0), 4u);
  EXPECT_TRUE(RemoveItem(p, 0, 50000));
  EXPECT_EQ(p.FindItem(0, 50000), nullptr);
  EXPECT_TRUE(RemoveItem(p, -1, 256));
  EXPECT_EQ(p.FindItem(0, 256), nullptr);
  const uint32_t before = p.directory_count();
  EXPECT_EQ(AppendEmptyDirectory(p), before);
  EXPECT_EQ(p.directory_count(), before + 1);
}

TEST(CameraSetup, PentaxRewritesOnlyACfaFile) {
  TiffBuilder b(false, false);
  const std::vector<Entry> cfa = {Ascii(271, "PENTAX Corporation"),
                                  Ascii(272, "PENTAX K10D"),
                                  {259, 3, 1, b.U16({65535})},
                                  {262, 3, 1, b.U16({32803})}};
  const std::vector<Entry> preview = {{256, 4, 1, b.U32({160})}};
  const std::vector<Entry> third = {{256, 4, 1, b.U32({80})}};
  Parsed file(Build({cfa, preview, third}));
  CameraFields fields;
  SetupCameraRaw(file.parser, &fields);
  EXPECT_EQ(fields.maker, kMakerPentax);
  EXPECT_EQ(fields.model, 0x104);
  EXPECT_EQ(file.U(0, 259), 1u);
  EXPECT_EQ(file.U(1, 254), 1u);
  EXPECT_EQ(file.U(1, 258), 8u);
  EXPECT_EQ(file.U(2, 254), 254u);  // other directories become secondary
  EXPECT_EQ(file.parser.current(), 0u);

  auto plain = cfa;
  plain[3] = {262, 3, 1, b.U16({2})};
  Parsed untouched(Build({plain, preview}));
  SetupCameraRaw(untouched.parser, &fields);
  EXPECT_EQ(untouched.U(0, 259), 65535u);
  EXPECT_EQ(untouched.U(1, 254), ~0ull);
}

TEST(CameraSetup, CanonFixedOffsetMustLieInTheFile) {
  const std::vector<Entry> dir0 = {Ascii(271, "Canon"), Ascii(272, "Canon EOS-1D")};
  // Too short for the fixed position: nothing is changed.
  Parsed small(Build({dir0, {{256, 4, 1, {8, 0, 0, 0}}}}));
  CameraFields fields;
  SetupCameraRaw(small.parser, &fields);
  EXPECT_EQ(fields.model, 0x200);
  EXPECT_EQ(small.U(0, 254), ~0ull);
  EXPECT_EQ(small.U(1, 262), ~0ull);
  // Long enough, with the JPEG start marker there.
  std::vector<uint8_t> bytes = Build({dir0, {{256, 4, 1, {8, 0, 0, 0}}}}, 288912 + 64);
  bytes[288912] = 0xD8;  // little-endian word 0xFFD8
  bytes[288913] = 0xFF;
  Parsed big(std::move(bytes));
  SetupCameraRaw(big.parser, &fields);
  EXPECT_EQ(big.U(0, 254), 1u);
  EXPECT_EQ(big.U(1, 262), 32803u);
  EXPECT_EQ(big.U(1, 273), 288912u);
  EXPECT_EQ(big.U(1, 256), 2496u);
}

// A Fujifilm file: the 128-byte header, a TIFF at `tiff_at`, the Fujifilm directory.
std::vector<uint8_t> FujiFile(uint32_t dir_at,
                              uint32_t entries,
                              uint32_t data_offset,
                              uint32_t data_length) {
  std::vector<uint8_t> f(4096, 0);
  std::memcpy(f.data(), "FUJIFILMCCD-RAW 0201FF383501", 28);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  auto put16 = [&](size_t at, uint32_t v) {
    f[at] = static_cast<uint8_t>(v >> 8);
    f[at + 1] = static_cast<uint8_t>(v);
  };
  put32(84, 120);
  put32(92, dir_at);
  put32(100, data_offset);
  put32(104, data_length);
  if (dir_at + 64 <= f.size()) {
    put32(dir_at, entries);
    size_t at = dir_at + 4;
    put16(at, 0x100), put16(at + 2, 4), put16(at + 4, 1600), put16(at + 6, 2400);
    at += 8;
    put16(at, 0x121), put16(at + 2, 4), put16(at + 4, 1500), put16(at + 6, 2200);
    at += 8;
    put16(at, 0x130), put16(at + 2, 1), f[at + 4] = 0;
  }
  return f;
}

TEST(CameraSetup, FujifilmHeaderIsCheckedAgainstTheFile) {
  const auto tiff =
      Build({{Ascii(271, "FUJIFILM"), Ascii(272, "FinePix S5200")}, {{256, 4, 1, {8, 0, 0, 0}}}});
  Parser* unused = nullptr;
  (void)unused;
  struct Case {
    uint32_t dir_at, entries, data_offset, data_length;
    bool parses;
  };
  const Case cases[] = {
      {512, 3, 1024, 2048, true},    {9000, 3, 1024, 2048, false},  // directory past the end
      {512, 300, 1024, 2048, false},                                // too many entries
      {512, 3, 1024, 9000, false},                                  // raw data past the end
      {4090, 3, 1024, 2048, false},                                 // directory cut short
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = FujiFile(c.dir_at, c.entries, c.data_offset, c.data_length);
    // The TIFF sits at 2048, its base set as the reader's front end does.
    std::copy(tiff.begin(), tiff.end(), bytes.begin() + 2048);
    VMemStream stream(bytes.data(), bytes.size());
    Parser parser(&stream);
    parser.set_base(2048);
    ASSERT_TRUE(parser.ReadAll()) << c.dir_at;
    FujiRecord rec;
    EXPECT_EQ(ParseFujiHeader(parser, 0x508, &rec), c.parses) << c.dir_at << " " << c.entries;
    CameraFields fields;
    SetupCameraRaw(parser, &fields);
    EXPECT_EQ(parser.GetItemU64Or(0, 262, 0, 0) == 32803, c.parses);
    if (c.parses) {
      EXPECT_EQ(rec.super_ccd_width, 1100u);
      EXPECT_EQ(rec.rows, 1500u);
      EXPECT_EQ(parser.GetItemU64Or(0, 257, 0, 0), 1500u);
      EXPECT_EQ(parser.GetItemU64Or(1, 254, 0, 0), 1u);
      EXPECT_NE(parser.FindItem(0, 0), nullptr);
    }
  }
}

// A Phase One file: TIFF header and directories, then the block 8 bytes after the base.
TEST(CameraSetup, PhaseOneRowsMustLieInTheFile) {
  for (const uint32_t row_base : {0u, 100000u}) {
    TiffBuilder b(false, false);
    b.bytes.resize(8);
    std::vector<uint8_t> block(256, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(block.data() + at, &v, 4); };
    // Block at file offset 8 (base 0 + 8): header words, directory at +16.
    put32(4, 0x52616900);
    put32(8, 16);
    put32(16, 5);  // entries
    const uint32_t entries[5][2] = {
        {0x108, 32}, {0x109, 4}, {0x10F, row_base}, {0x21C, 120}, {0x100, 2}};
    for (int i = 0; i < 5; ++i) {
      put32(24 + i * 16, entries[i][0]);
      put32(24 + i * 16 + 12, entries[i][1]);
    }
    for (int i = 0; i < 4; ++i) {
      put32(120 + i * 4, 200 + i * 64);  // row offsets relative to the data offset
    }
    b.bytes.insert(b.bytes.end(), block.begin(), block.end());
    const uint64_t exif = b.AddIfd({{256, 4, 1, b.U32({1})}});
    const uint64_t first =
        b.AddIfd({Ascii(271, "Phase One A/S"), Ascii(272, "P45"), {34665, 4, 1, b.U32({exif})}});
    b.SetFirst(first);
    b.bytes.resize(1024, 0);
    Parsed file(b.bytes);
    ASSERT_TRUE(file.ok);
    CameraFields fields;
    SetupCameraRaw(file.parser, &fields);
    EXPECT_EQ(fields.maker, kMakerPhaseOne);
    const int32_t last = static_cast<int32_t>(file.parser.directory_count()) - 1;
    if (row_base == 0) {
      EXPECT_EQ(file.U(last, 262), 32803u);
      EXPECT_EQ(file.parser.GetItemU64Or(last, 273, 3, 0), 200u + 3 * 64);
      EXPECT_EQ(file.parser.GetItemU64Or(last, 279, 0, 0), 64u);
      EXPECT_EQ(file.parser.GetItemU64Or(last, 279, 3, 0), 0xFFFFu);
      EXPECT_EQ(file.U(last, 274), 4u);
      EXPECT_EQ(file.U(0, 254), 1u);
      EXPECT_EQ(fields.big_endian_samples, 0);
    } else {
      EXPECT_EQ(file.U(last, 262), ~0ull) << "rows outside the file were written";
      EXPECT_EQ(file.U(0, 254), ~0ull);
    }
  }
}

TEST(CameraSetup, MinoltaRawDataMustStartInTheFile) {
  for (const uint32_t data_start : {200u, 0x7FFFFFF0u}) {
    TiffBuilder b(false, false);
    std::vector<uint8_t> mrm = {0, 'M', 'R', 'M'};
    for (int i = 0; i < 4; ++i)
      mrm.push_back(static_cast<uint8_t>(data_start >> (24 - 8 * i)));
    // PRD block: height 12 and width 16 at data offsets 8 and 10.
    const uint8_t prd[] = {0, 'P', 'R', 'D', 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 0, 16};
    mrm.insert(mrm.end(), std::begin(prd), std::end(prd));
    std::vector<uint8_t> bytes =
        Build({{Ascii(271, "Minolta Co., Ltd."), Ascii(272, "DiMAGE A1")}}, 512, true);
    // The MRM block sits at the start of the file, the big-endian TIFF 512 bytes later.
    std::vector<uint8_t> file_bytes(512, 0);
    std::copy(mrm.begin(), mrm.end(), file_bytes.begin());
    file_bytes.insert(file_bytes.end(), bytes.begin(), bytes.end());
    VMemStream stream(file_bytes.data(), file_bytes.size());
    Parser parser(&stream);
    parser.set_base(512);
    ASSERT_TRUE(parser.ReadAll());
    CameraFields fields;
    SetupCameraRaw(parser, &fields);
    EXPECT_EQ(fields.model, 0x302);
    if (data_start == 200) {
      EXPECT_EQ(parser.GetItemU64Or(0, 257, 0, 0), 12u);
      EXPECT_EQ(parser.GetItemU64Or(0, 256, 0, 0), 16u);
      EXPECT_EQ(parser.GetItemU64Or(0, 258, 0, 0), 12u);
    } else {
      EXPECT_EQ(parser.FindItem(0, 273), nullptr);
    }
  }
}

}  // namespace
}  // namespace glib::Libtiff
