/*
 * Tests how the camera set-up names the maker and model, reads the makers' private blocks and
 * rewrites the parsed directories so that a general decoder can use them. Each case builds a small
 * file in memory, parses it and calls either one helper or SetupCameraRaw, then reads tags back
 * from the parser. Broken files are as important as good ones: a table or offset outside the file
 * must leave the directories as parsed. The local builders share one pattern, appending data first
 * and then the directories that point at it.
 */
#include "imaging/tiff/camera/CameraSetup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/IFDItem.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "tests/imaging/codec/TiffBuilder.h"
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

using tsl::testing::TiffBuilder;
using Entry = TiffBuilder::Entry;

// Keeps a file's bytes, the stream over them and the parser together for a test. The members must
// stay in this order, as each one is built on the one before. An object must not be copied or
// moved either, because the parser holds the address of `stream`.
struct Parsed {
  // The base and the version rule are set before ReadAll because they affect how the header is
  // read. A failed parse only clears `ok`, so a test that depends on the parse has to check it.
  explicit Parsed(std::vector<uint8_t> data, uint64_t base = 0, bool strict = true)
      : bytes(std::move(data)), stream(bytes.data(), bytes.size()), parser(&stream) {
    parser.set_base(base);
    parser.set_strict_version(strict);
    ok = parser.ReadAll();
  }
  // The default fallback of ~0 stands for a missing item. Tests compare with ~0ull to show that
  // the set-up did not add a tag.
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

// Directories chained in order after what `b` holds already.
std::vector<uint8_t> Finish(TiffBuilder b,
                            const std::vector<std::vector<Entry>>& dirs,
                            size_t pad_to = 0) {
  // All directories are written first and linked afterwards, when their positions are known. There
  // must be at least one, since at[0] becomes the file's first directory. The builder is taken by
  // value, so the caller's own copy does not change.
  std::vector<uint64_t> at;
  at.reserve(dirs.size());
  for (const auto& d : dirs) {
    at.push_back(b.AddIfd(d));
  }
  b.SetFirst(at[0]);
  for (size_t i = 1; i < at.size(); ++i) {
    b.Link(at[i - 1], at[i]);
  }
  // Padding only lengthens the file. Tests use it to make an offset fall inside the file, or leave
  // it out to make the same offset fall outside.
  if (b.bytes.size() < pad_to) {
    b.bytes.resize(pad_to, 0);
  }
  return b.bytes;
}

// A file of directories chained in order.
std::vector<uint8_t> Build(const std::vector<std::vector<Entry>>& dirs,
                           size_t pad_to = 0,
                           bool big_endian = false) {
  return Finish(TiffBuilder(big_endian, false), dirs, pad_to);
}

TEST(CameraIdentification, MakeAndModelTables) {
  TiffBuilder b(false, false);
  struct Case {
    std::vector<Entry> entries;
    int32_t maker, model;
  };
  // The near misses matter here: "E-330" must not stop at the shorter "E-3". Tag 50706
  // (DNGVersion) outranks a Nikon make, an unlisted model still reports its maker with model -1,
  // and an unknown make gives -1 for both.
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
    // Both start at 5, which no case expects, so a value that IdentifyCamera fails to write shows
    // up.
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
  // Each cell takes two bits, lowest first, and the byte repeats through the word. {0, 1, 1, 2}
  // packs to 0x94; the green in the blue row then becomes 3, which gives cells 0, 1, 3, 2 and so
  // 0xB4. The colour count stays 3, as the mark only tells the two greens apart.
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
  // A 2 x 2 pattern needs 4 bytes but 3 are stated, so the answer is -1 and not a word built from
  // part of the pattern.
  EXPECT_EQ(BuildCfaFilters(2, 2, rggb, 3, &colors, nullptr, 0), -1);  // length mismatch
  const uint8_t planes[3] = {0, 1, 3};                                 // no blue plane
  EXPECT_EQ(BuildCfaFilters(2, 2, rggb, 4, &colors, planes, 3), -1);
}

TEST(CameraIdentification, DngCfaTagsGiveTheFilterWord) {
  TiffBuilder b(false, false);
  // A DNG with CFARepeatPatternDim 2 x 2 and CFAPattern {1, 0, 2, 1}, the same pattern as in the
  // table above, so the filter word must be the same too.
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

  // CFAPlaneColor {0, 1, 3} has no blue, so the otherwise good pattern is refused with a message.
  Parsed bad(Build(
      {{{33421, 3, 2, b.U16({2, 2})}, {33422, 1, 4, {0, 1, 1, 2}}, {50710, 1, 3, {0, 1, 3}}}}));
  EXPECT_EQ(ReadCfaPattern(bad.parser, &filters, record, error, sizeof(error)), kUNSF);
  EXPECT_STREQ(error, "Unknown CFA filter");
  Parsed none(Build({{{256, 4, 1, b.U32({8})}}}));
  // The failed call before left its text here. Clearing it shows that a file with no pattern at
  // all is unsupported without a message.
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
  // Tag 273 was stored with two values. Reading the second one back shows that SetItem writes the
  // number into the whole list and not just its first place.
  EXPECT_EQ(p.GetItemU64Or(0, 273, 1, 0), 9u);  // every value overwritten
  EXPECT_TRUE(SetItem(p, 0, 262, 32803));       // created as LONG
  EXPECT_EQ(p.FindItem(0, 262)->type, 4);
  const uint32_t many[4] = {1, 2, 3, 4};
  // Writes an item of four LONG values where the directory had none; the last one is read back to
  // check the count.
  EXPECT_TRUE(SetItemData(p, 0, 279, 4, many, 4));
  EXPECT_EQ(p.GetItemU64Or(0, 279, 3, 0), 4u);
  EXPECT_TRUE(RemoveItem(p, 0, 50000));
  EXPECT_EQ(p.FindItem(0, 50000), nullptr);
  // Directory -1 means the current one, which is directory 0 here.
  EXPECT_TRUE(RemoveItem(p, -1, 256));
  EXPECT_EQ(p.FindItem(0, 256), nullptr);
  const uint32_t before = p.directory_count();
  // The return value is the new directory's index, which equals the count before the call.
  EXPECT_EQ(AppendEmptyDirectory(p), before);
  EXPECT_EQ(p.directory_count(), before + 1);
}

TEST(CameraSetup, PentaxRewritesOnlyACfaFile) {
  TiffBuilder b(false, false);
  const std::vector<Entry> cfa = {Ascii(271, "PENTAX Corporation"),
                                  Ascii(272, "PENTAX K10D"),
                                  {259, 3, 1, b.U16({65535})},
                                  {262, 3, 1, b.U16({32803})}};
  // The two small directories carry neither tag 254 nor 258, so whatever is found there later must
  // come from the set-up.
  const std::vector<Entry> preview = {{256, 4, 1, b.U32({160})}};
  const std::vector<Entry> third = {{256, 4, 1, b.U32({80})}};
  Parsed file(Build({cfa, preview, third}));
  CameraFields fields;
  SetupCameraRaw(file.parser, &fields);
  EXPECT_EQ(fields.maker, kMakerPentax);
  EXPECT_EQ(fields.model, 0x104);
  // The maker's own compression code 65535 is replaced by 1 (none), so the strips are read as
  // plain samples.
  EXPECT_EQ(file.U(0, 259), 1u);
  EXPECT_EQ(file.U(1, 254), 1u);
  EXPECT_EQ(file.U(1, 258), 8u);
  EXPECT_EQ(file.U(2, 254), 254u);  // other directories become secondary
  // The set-up visits several directories but must leave the first one current.
  EXPECT_EQ(file.parser.current(), 0u);

  auto plain = cfa;
  // The same file with photometric 2 (RGB) in place of CFA. Neither the compression nor the
  // preview may be touched then.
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
  // In a little-endian file, the marker bytes in their stream order.
  std::vector<uint8_t> swapped = bytes;
  // D8 FF read as a little-endian 16-bit number gives 0xFFD8, the very value of the start marker.
  // The check has to go by the order of the bytes in the stream and refuse this file.
  swapped[288912] = 0xD8;
  swapped[288913] = 0xFF;
  Parsed not_jpeg(std::move(swapped));
  SetupCameraRaw(not_jpeg.parser, &fields);
  EXPECT_EQ(not_jpeg.U(1, 262), ~0ull);
  bytes[288912] = 0xFF;
  bytes[288913] = 0xD8;
  Parsed big(std::move(bytes));
  SetupCameraRaw(big.parser, &fields);
  // Directory 0 becomes the reduced image (254 = 1), and directory 1 gets the raw data with its
  // fixed offset and a width of 2496.
  EXPECT_EQ(big.U(0, 254), 1u);
  EXPECT_EQ(big.U(1, 262), 32803u);
  EXPECT_EQ(big.U(1, 273), 288912u);
  EXPECT_EQ(big.U(1, 256), 2496u);
}

TEST(CameraSetup, PhaseOneDirectoryMustLieInTheFile) {
  struct Case {
    const char* name;
    uint32_t dir_at, entries;
    bool parses;
  };
  // The entry counts test the size sum: 1000 entries of 16 bytes are 16000, far beyond this file
  // of 264 bytes. 0x10000000 entries are 2^32 bytes, which would wrap to 0 in 32-bit arithmetic
  // and look as if they fitted.
  const Case cases[] = {
      {"whole", 16, 4, true},
      {"directory past the end", 1 << 20, 4, false},
      {"entries past the end", 16, 1000, false},
      {"too many entries", 16, 0x10000000, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(8 + 256, 0);
    // Positions are counted from the block, which starts 8 bytes into the file, right after the
    // TIFF header. The number is copied in host order, which must be little-endian to agree with
    // the "II" header.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + 8 + at, &v, 4); };
    bytes[0] = bytes[1] = 'I';
    bytes[2] = 42;
    put32(4, 0x52616900);
    put32(8, c.dir_at);
    put32(16, c.entries);
    const uint32_t entries[4][2] = {{0x108, 32}, {0x109, 4}, {0x10F, 0}, {0x21C, 120}};
    for (int i = 0; i < 4; ++i) {
      // Entries are 16 bytes each and begin 8 bytes after the directory start at 16. The tag comes
      // first and the value sits in the last 4 bytes, so entry 1 has its tag at 40 and its value
      // at 52.
      put32(24 + i * 16, entries[i][0]);
      put32(24 + i * 16 + 12, entries[i][1]);
    }
    VMemStream stream(bytes.data(), bytes.size());
    Parser parser(&stream);
    (void)parser.ReadHeader();
    PhaseOneRecord rec;
    EXPECT_EQ(ParsePhaseOne(parser, &rec), c.parses) << c.name;
    if (c.parses) {
      // The sizes come from entries 0x108 and 0x109, which hold 32 and 4.
      EXPECT_EQ(rec.raw_width, 32u);
      EXPECT_EQ(rec.raw_height, 4u);
    }
  }
}

// A Fujifilm file: the 128-byte header, a TIFF at `tiff_at`, the Fujifilm directory.
std::vector<uint8_t> FujiFile(uint32_t dir_at,
                              uint32_t entries,
                              uint32_t data_offset,
                              uint32_t data_length) {
  std::vector<uint8_t> f(4096, 0);
  // The 28 characters are copied without a closing NUL. Numbers in this header are big-endian,
  // whatever order the TIFF inside the file uses.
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
  // A directory that would not fit is not written, which keeps the helper inside its own vector.
  // That covers the cases at 9000 and at 4090, where 4090 + 64 = 4154 exceeds 4096.
  if (dir_at + 64 <= f.size()) {
    put32(dir_at, entries);
    size_t at = dir_at + 4;
    // An entry is a 2-byte tag, a 2-byte payload length and the payload. Two 16-bit numbers make 8
    // bytes in all, hence the step to the next entry.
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
  // In the good case the data ends at 1024 + 2048 = 3072, within the 4096 bytes. A length of 9000
  // would end at 10024.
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
    // Only the TIFF offsets count from this base; the Fujifilm header is still read from the start
    // of the file.
    parser.set_base(2048);
    ASSERT_TRUE(parser.ReadAll()) << c.dir_at;
    FujiRecord rec;
    EXPECT_EQ(ParseFujiHeader(parser, 0x508, &rec), c.parses) << c.dir_at << " " << c.entries;
    CameraFields fields;
    SetupCameraRaw(parser, &fields);
    // Directory 0 gets the CFA photometric exactly when the header parses; otherwise the lookup
    // returns its fallback 0.
    EXPECT_EQ(parser.GetItemU64Or(0, 262, 0, 0) == 32803, c.parses);
    if (c.parses) {
      // The 0x121 entry holds 1500 and 2200: the rows are taken as they stand, and the width of
      // 1100 is half of 2200.
      EXPECT_EQ(rec.super_ccd_width, 1100u);
      EXPECT_EQ(rec.rows, 1500u);
      EXPECT_EQ(parser.GetItemU64Or(0, 257, 0, 0), 1500u);
      EXPECT_EQ(parser.GetItemU64Or(1, 254, 0, 0), 1u);
      // The TIFF was built without a tag 0, so finding one shows that the set-up added it to
      // directory 0.
      EXPECT_NE(parser.FindItem(0, 0), nullptr);
    }
  }
}

// A Phase One file: TIFF header and directories, then the block 8 bytes after the base.
TEST(CameraSetup, PhaseOneRowsMustLieInTheFile) {
  // The same file is built twice. With row base 0 every row starts inside its 1024 bytes; with
  // 100000 every row lies beyond them.
  for (const uint32_t row_base : {0u, 100000u}) {
    TiffBuilder b(false, false);
    // The block must follow directly after the 8-byte header, since it is looked for 8 bytes after
    // the base.
    b.bytes.resize(8);
    std::vector<uint8_t> block(256, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(block.data() + at, &v, 4); };
    // Block at file offset 8 (base 0 + 8): header words, directory at +16.
    put32(4, 0x52616900);
    put32(8, 16);
    put32(16, 5);  // entries
    // Entry 0x21C holds 120, the place in the block where the table of row offsets is written
    // below.
    const uint32_t entries[5][2] = {
        {0x108, 32}, {0x109, 4}, {0x10F, row_base}, {0x21C, 120}, {0x100, 2}};
    for (int i = 0; i < 5; ++i) {
      put32(24 + i * 16, entries[i][0]);
      put32(24 + i * 16 + 12, entries[i][1]);
    }
    for (int i = 0; i < 4; ++i) {
      // The four rows start at 200, 264, 328 and 392, that is 64 bytes apart.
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
    // The raw description is looked up in the last directory, and the count is taken only after
    // the set-up, which may have added to it.
    const int32_t last = static_cast<int32_t>(file.parser.directory_count()) - 1;
    if (row_base == 0) {
      EXPECT_EQ(file.U(last, 262), 32803u);
      EXPECT_EQ(file.parser.GetItemU64Or(last, 273, 3, 0), 200u + 3 * 64);
      // A row's byte count is the gap to the next row's offset, 264 - 200 = 64. The last row has
      // no follower and gets 0xFFFF.
      EXPECT_EQ(file.parser.GetItemU64Or(last, 279, 0, 0), 64u);
      EXPECT_EQ(file.parser.GetItemU64Or(last, 279, 3, 0), 0xFFFFu);
      EXPECT_EQ(file.U(last, 274), 4u);
      EXPECT_EQ(file.U(0, 254), 1u);
      EXPECT_EQ(fields.big_endian_samples, 0);
    } else {
      // The rows are checked before anything is written: neither the photometric of the last
      // directory nor the preview mark in directory 0 may appear.
      EXPECT_EQ(file.U(last, 262), ~0ull) << "rows outside the file were written";
      EXPECT_EQ(file.U(0, 254), ~0ull);
    }
  }
}

TEST(CameraSetup, MinoltaRawDataMustStartInTheFile) {
  // The whole file is 1024 bytes, so 200 lies inside it and 0x7FFFFFF0 far outside.
  for (const uint32_t data_start : {200u, 0x7FFFFFF0u}) {
    TiffBuilder b(false, false);
    std::vector<uint8_t> mrm = {0, 'M', 'R', 'M'};
    // The number after the block name is big-endian like the rest of the MRM block, so the high
    // byte is pushed first.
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
    // TIFF offsets count from 512, while the MRM block is found at the start of the file.
    parser.set_base(512);
    ASSERT_TRUE(parser.ReadAll());
    CameraFields fields;
    SetupCameraRaw(parser, &fields);
    EXPECT_EQ(fields.model, 0x302);
    if (data_start == 200) {
      // Height, width and 12 bits per sample are filled in from the PRD block, as the TIFF was
      // built without them.
      EXPECT_EQ(parser.GetItemU64Or(0, 257, 0, 0), 12u);
      EXPECT_EQ(parser.GetItemU64Or(0, 256, 0, 0), 16u);
      EXPECT_EQ(parser.GetItemU64Or(0, 258, 0, 0), 12u);
    } else {
      // With the data start outside the file no strip offset may be left behind, since the decoder
      // would follow it.
      EXPECT_EQ(parser.FindItem(0, 273), nullptr);
    }
  }
}

// Kodak: directory 0 keeps the Exif fields; the appended directory lists them.
TEST(CameraSetup, KodakExifDirectoryListsWithoutOwning) {
  TiffBuilder b(false, false);
  const std::vector<Entry> dir0 = {Ascii(271, "EASTMAN KODAK COMPANY"),
                                   Ascii(272, "DCS660C"),
                                   {33434, 5, 1, b.Rational(1, 60)},
                                   {40962, 4, 1, b.U32({3000})},
                                   {40963, 4, 1, b.U32({2000})}};
  const std::vector<Entry> thumb = {{256, 4, 1, b.U32({160})}};
  const std::vector<Entry> cfa = {{262, 3, 1, b.U16({32803})}, {258, 3, 1, b.U16({12})}};
  // Kept by pointer so that the test can destroy the parser at a chosen moment, after the lists
  // have been edited.
  auto file = std::make_unique<Parsed>(Build({dir0, thumb, cfa}));
  Parser& p = file->parser;
  CameraFields fields;
  SetupCameraRaw(p, &fields);
  EXPECT_EQ(fields.model, 0xDC660C);
  // The directory was built with 12 bits; the set-up restates it as 16.
  EXPECT_EQ(file->U(2, 258), 16u);
  // The three directories of the file and the one the set-up appends.
  ASSERT_EQ(p.directory_count(), 4u);
  const int32_t exif = 3;
  // The appended directory has no place in the file. It is known by the offset 0xFFFFFFFF, and the
  // Exif pointer (34665) in directory 0 is given the same number so that the two match.
  EXPECT_EQ(p.FindDirectory(0xFFFFFFFF, 0), exif);
  EXPECT_EQ(file->U(0, 34665), 0xFFFFFFFFu);
  EXPECT_EQ(p.FindItem(exif, 33434), p.FindItem(0, 33434));  // the same item, listed
  EXPECT_EQ(p.FindItem(exif, 271), nullptr);                 // low tags stay in directory 0
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(ReadExifPixelSize(p, &width, &height));
  EXPECT_EQ(width, 3000u);
  EXPECT_EQ(height, 2000u);
  // The thumbnail is marked as secondary, while the CFA directory gets no such mark and stays the
  // main image.
  EXPECT_EQ(file->U(1, 254), 254u);
  EXPECT_EQ(file->U(2, 254), ~0ull);
  // Dropping the item from its owner drops the listing; dropping a listing keeps the item.
  EXPECT_TRUE(RemoveItem(p, 0, 33434));
  EXPECT_EQ(p.FindItem(exif, 33434), nullptr);
  EXPECT_TRUE(RemoveItem(p, exif, 40962));
  EXPECT_EQ(file->U(0, 40962), 3000u);
  // Replacing an owned item drops its listing too.
  const uint32_t other = 4000;
  // The listing points at the old item, which is released when the new one takes its place, so the
  // entry must go or it would point at freed memory.
  EXPECT_TRUE(SetItemData(p, 0, 40963, 4, &other, 1));
  EXPECT_EQ(p.FindItem(exif, 40963), nullptr);
  file.reset();  // releases every item once (checked under the address sanitizer)
}

TEST(CameraSetup, KodakModels) {
  TiffBuilder b(false, false);
  struct Case {
    const char* name;
    std::string model;
    std::vector<Entry> dir0, dir1;
    size_t pad;
    std::vector<std::pair<uint16_t, uint64_t>> expect;  // directory 1 values
  };
  const std::vector<Entry> cfa = {
      {262, 3, 1, b.U16({32803})}, {256, 4, 1, b.U32({100})}, {273, 4, 1, b.U32({50})}};
  auto with = [](std::vector<Entry> d, Entry e) {
    d.push_back(std::move(e));
    return d;
  };
  // The P850 starts with photometric 0, so the CFA value expected later must have been set by the
  // model's own branch.
  std::vector<Entry> p850 = {{262, 3, 1, b.U16({0})}, {254, 4, 1, b.U32({0})}};
  // Values 4 and 12 of this list, 100 and 1000, add up to the strip offset 1100 expected below.
  p850.push_back({64772, 4, 13, b.U32({0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 1000})});
  // Each case gives the tags of directory 1 after the set-up. For "DC25 H" the width becomes 512
  // and the strip moves on by 512 + 1, from 50 to 563. The DC40 strip runs from 1152 to the end of
  // the padded file. The P850 byte count is 2608 x 1950 samples at 12 bits: 5085600 x 1.5 =
  // 7628400.
  const Case cases[] = {
      {"DC25 H",
       "KODAK DC25",
       {Ascii(270, "DC25 sHigh")},
       cfa,
       4096,
       {{256, 512}, {257, 242}, {278, 242}, {273, 50 + 513}}},
      // Without a long description the stored width is kept and advances the strip.
      {"DC25", "KODAK DC25", {}, cfa, 4096, {{256, 100}, {257, 242}, {273, 50 + 101}}},
      {"DC40",
       "KODAK Digital Camera 40",
       {},
       {{262, 3, 1, b.U16({0})}},
       4096,
       {{256, 768},
        {257, 512},
        {277, 4},
        {259, 32867},
        {262, 32803},
        {273, 1152},
        {279, 4096 - 1152},
        {284, 1}}},
      {"DC120 JPEG",
       "KODAK DC120 ZOOM",
       {},
       with(cfa, {259, 3, 1, b.U16({7})}),
       0,
       {{256, 848}, {257, 488}, {277, 3}}},
      {"P850",
       "KODAK P850 ZOOM",
       {},
       p850,
       4096,
       {{256, 2608}, {257, 1950}, {273, 1100}, {279, 7628400}, {258, 12}, {262, 32803}}},
  };
  for (const Case& c : cases) {
    // A copy, because the case table is const and the make and model still have to be added.
    auto dir0 = c.dir0;
    dir0.push_back(Ascii(271, "EASTMAN KODAK COMPANY"));
    dir0.push_back(Ascii(272, c.model));
    Parsed file(Build({dir0, c.dir1}, c.pad));
    CameraFields fields;
    SetupCameraRaw(file.parser, &fields);
    for (const auto& [tag, value] : c.expect) {
      EXPECT_EQ(file.U(1, tag), value) << c.name << " tag " << tag;
    }
    // Every Kodak model but the P850 gains the listing directory.
    const bool p850_model = fields.model == 0xDC0850;
    EXPECT_EQ(file.parser.FindDirectory(0xFFFFFFFF, 0) >= 0, !p850_model) << c.name;
    if (p850_model) {
      EXPECT_EQ(file.U(0, 254), 1u);
      // The pattern written for the P850 starts with colour 2. The fallback is 9, so a missing
      // pattern cannot pass for one.
      EXPECT_EQ(file.parser.GetItemU64Or(1, 33422, 0, 9), 2u);
    }
  }
  // The P850's raw data must start in the file.
  Parsed short_file(Build({{Ascii(271, "KODAK"), Ascii(272, "KODAK P850 ZOOM")}, p850}));
  CameraFields fields;
  SetupCameraRaw(short_file.parser, &fields);
  EXPECT_EQ(short_file.U(1, 262), 0u);
  EXPECT_EQ(short_file.U(0, 254), ~0ull);
}

TEST(CameraSetup, KodakYCbCrCodedPreviewBecomesTheRaw) {
  TiffBuilder b(false, false);
  // The sole directory calls itself a reduced image in YCbCr (photometric 6) with the private
  // compression 65000. The set-up must still take it as the raw and change it to uncompressed CFA.
  Parsed file(Build({{Ascii(271, "Kodak"),
                      Ascii(272, "DCS Pro 14N"),
                      {254, 4, 1, b.U32({1})},
                      {258, 3, 1, b.U16({12})},
                      {259, 3, 1, b.U16({65000})},
                      {262, 3, 1, b.U16({6})}}}));
  CameraFields fields;
  SetupCameraRaw(file.parser, &fields);
  EXPECT_EQ(fields.model, 0xDC000C);  // read as a DCS Pro SLR
  EXPECT_EQ(file.U(0, 262), 32803u);
  EXPECT_EQ(file.U(0, 259), 1u);
  EXPECT_EQ(file.U(0, 0xFFFF), 1u);
  EXPECT_EQ(fields.big_endian_samples, 0);
}

// A JPEG interchange block: SOI, an APP0 to skip, a DQT whose table values start 5 bytes
// after the segment's marker, and a frame header.
std::vector<uint8_t> InterchangeBlock() {
  // The APP0 at byte 2 has length 4 and so ends at byte 8, where the DQT marker stands. Its length
  // 0x43 = 67 covers 2 length bytes, 1 table byte and 64 values, which puts the first value at
  // byte 13 of the block.
  std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00,
                            0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  j.resize(j.size() + 64, 1);
  const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08,
                         0x00, 0x08, 0x01, 0x01, 0x11, 0x00};
  j.insert(j.end(), std::begin(sof), std::end(sof));
  return j;
}

TEST(CameraSetup, OldJpegTableOffsetsAreRepaired) {
  struct Case {
    const char* name;
    bool lists;     // 520 and 521 as two-value lists after the directory
    int64_t wrong;  // the listed offsets lie this far before the tables
  };
  for (const Case c : {Case{"inline", false, 40}, Case{"in the file", true, 40},
                       Case{"past the end", true, -8192}}) {
    TiffBuilder b(false, false);
    b.Append(std::vector<uint8_t>(64, 0));
    const uint64_t block = b.Append(InterchangeBlock());
    // 13 is where the table values start inside InterchangeBlock: the DQT marker at 8 plus 5.
    const uint64_t values = block + 13;  // the real first table
    // All table offsets in the directory are wrong by the same distance, so the set-up can work it
    // out from the first table and apply it to tags 519, 520 and 521 alike. With 40, the listed
    // offset is 40 too small.
    const uint64_t listed = values - c.wrong;
    std::vector<Entry> dir = {
        Ascii(271, "NIKON"),       Ascii(272, "NIKON D100"),  // listed, yet only repaired
        {259, 3, 1, b.U16({6})},   {513, 4, 1, b.U32({block})},
        {32934, 4, 1, b.U32({0})}, {519, 4, 1, b.U32({listed})}};
    if (!c.lists) {
      dir.push_back({520, 4, 1, b.U32({listed + 100})});
      dir.push_back({521, 4, 1, b.U32({listed + 200})});
    } else {
      // Lists stated past the end of the file are read again from the corrected position.
      const uint64_t at = b.Append(b.U32({listed + 100, listed + 120}));
      b.Append(b.U32({listed + 200, listed + 220}));
      for (int t = 0; t < 2; ++t) {
        Entry e{static_cast<uint16_t>(520 + t), 4, 2, {}};
        e.raw = true;
        // In the last case the lists themselves are also stated 8192 bytes too far. Adding the
        // correction of -8192 to the stated position leads back to `at`, where they really are.
        e.field = at + size_t{8} * t + (c.wrong < 0 ? -c.wrong : 0);
        dir.push_back(e);
      }
    }
    Parsed file(Finish(b, {dir}));
    if (c.wrong < 0) {
      ASSERT_EQ(file.parser.FindItem(0, 520), nullptr);  // the parser cannot read them
    }
    CameraFields fields;
    SetupCameraRaw(file.parser, &fields);
    EXPECT_EQ(fields.model, 0xD100) << c.name;
    EXPECT_EQ(file.U(0, 254), ~0ull) << c.name;  // nothing else changed
    EXPECT_EQ(file.U(0, 519), values) << c.name;
    EXPECT_EQ(file.U(0, 520), values + 100) << c.name;
    EXPECT_EQ(file.U(0, 521), values + 200) << c.name;
    if (c.lists) {
      // The second value of a list must be corrected too: listed + 220 plus the shift is values +
      // 220.
      EXPECT_EQ(file.parser.GetItemU64Or(0, 521, 1, 0), values + 220) << c.name;
    }
  }
  // A block whose scan starts before any DQT segment leaves the offsets alone.
  TiffBuilder b(false, false);
  // The scan marker FF DA comes first, so the FF DB after it is scan data and must not be taken
  // for a table. The search has to stop at the scan.
  std::vector<uint8_t> sos_first = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xDB, 0x00, 0x43};
  const uint64_t block = b.Append(sos_first);
  Parsed file(Finish(b, {{{259, 3, 1, b.U16({6})},
                          {513, 4, 1, b.U32({block})},
                          {519, 4, 1, b.U32({7})},
                          {520, 4, 1, b.U32({8})},
                          {521, 4, 1, b.U32({9})},
                          {32934, 4, 1, b.U32({0})}}}));
  CameraFields fields;
  SetupCameraRaw(file.parser, &fields);
  EXPECT_EQ(file.U(0, 519), 7u);
}
// A maker note of `head` followed by a one-entry directory in the given byte order.
std::vector<uint8_t> NoteWithDirectory(std::vector<uint8_t> head, bool big_endian) {
  TiffBuilder order(big_endian, false);
  const auto count = order.U16({1});
  const auto tag = order.U16({1}), type = order.U16({3});
  const auto n = order.U32({1});
  // The number fills the first two of the four value bytes and a zero the rest. That is how TIFF
  // stores a single SHORT in either byte order, whereas a 32-bit write would put it at the wrong
  // end in a big-endian file.
  const auto value = order.U16({0x0210, 0});
  for (const auto* part : {&count, &tag, &type, &n, &value}) {
    head.insert(head.end(), part->begin(), part->end());
  }
  head.resize(head.size() + 4, 0);  // no next directory
  return head;
}

TEST(CameraSetup, MakerNoteLayouts) {
  struct Case {
    const char* name;
    int32_t maker;
    std::vector<uint8_t> head;
    bool big_endian, nikon;
  };
  // The name and version take 10 bytes, then comes a TIFF header of its own whose first directory
  // is at 8. 10 + 8 = 18 is the length of this head, so the directory appended to it is where the
  // header says.
  const std::vector<uint8_t> nikon = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0,
                                      0,   'M', 'M', 0,   42,  0, 0, 0,    8};
  const Case cases[] = {
      {"plain", kMakerMinolta, {}, false, false},
      {"AOC", kMakerPentax, {'A', 'O', 'C', 0, 'M', 'M'}, false, false},
      {"Olympus", kMakerOlympus, {'O', 'L', 'Y', 'M', 'P', 0, 1, 0}, false, false},
      {"Olympus II",
       kMakerOlympus,
       {'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0},
       false,
       false},
      // An embedded big-endian TIFF in a little-endian file.
      {"Nikon", kMakerNikon, nikon, true, true},
  };
  for (const Case& c : cases) {
    TiffBuilder b(false, false);
    const std::vector<uint8_t> note = NoteWithDirectory(c.head, c.big_endian);
    const uint64_t exif = b.AddIfd({{37500, 7, note.size(), note}});
    Parsed file(Finish(b, {{{34665, 4, 1, b.U32({exif})}}}));
    // Starts as the opposite of the expected answer, so the function has to write it in every
    // case.
    bool nikon_style = !c.nikon;
    const int32_t found = FindMakerNoteDirectory(file.parser, c.maker, &nikon_style);
    ASSERT_GE(found, 0) << c.name;
    EXPECT_EQ(nikon_style, c.nikon) << c.name;
    // In the Nikon case this also proves the byte order: the value is stored big-endian inside a
    // little-endian file.
    EXPECT_EQ(file.U(found, 1), 0x0210u) << c.name;
    const IFD* dir = file.parser.directory(static_cast<uint32_t>(found));
    const uint64_t note_at = file.parser.FindItem(-1, 37500)->value;
    // Offsets in a Nikon note count from the TIFF header inside it, 10 bytes after the note's
    // start. The other layouts here count from the file's base, 0.
    EXPECT_EQ(dir->base, c.nikon ? note_at + 10 : 0u) << c.name;
    // Found again, not read twice; the parser is back on the file's base and byte order.
    EXPECT_EQ(FindMakerNoteDirectory(file.parser, c.maker, &nikon_style), found) << c.name;
    // Reading a note with its own base and byte order must not leave the parser switched, or later
    // lookups in the file would read wrong places.
    EXPECT_EQ(file.parser.base(), 0u);
    EXPECT_FALSE(file.parser.big_endian());
  }
  // A note that points past the end of the file, and a file without one.
  TiffBuilder b(false, false);
  Entry outside{37500, 7, 64, {}};
  outside.raw = true;
  // The note claims 64 bytes at 1 MB, well past the end of this small file.
  outside.field = 1 << 20;
  Parsed broken(Build({{outside}}));
  bool nikon_style = true;
  EXPECT_EQ(FindMakerNoteDirectory(broken.parser, kMakerNikon, &nikon_style), -1);
  Parsed none(Build({{{256, 4, 1, b.U32({8})}}}));
  EXPECT_EQ(FindMakerNoteDirectory(none.parser, kMakerNikon, &nikon_style), -1);
}

// A JPEG head the metadata extractor sizes: a 48 x 32 frame and a scan header.
std::vector<uint8_t> JpegHead(uint8_t first) {
  // `first` takes the place of the leading 0xFF. Passing 0 spoils the start marker and leaves
  // everything else, including the length, the same. The frame header holds 0x20 = 32 rows and
  // 0x30 = 48 columns.
  return {first, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00, 0x30, 0x03, 0x01,
          0x22,  0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xDA, 0x00, 0x0C, 0x03,
          0x01,  0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00, 0x12, 0x34, 0xFF, 0xD9};
}

// A Minolta file: the MRM block at the start, the big-endian TIFF 512 bytes later with an
// Exif directory whose maker note lists the thumbnail by offset and length.
Parsed* MinoltaFile(const std::vector<uint8_t>& thumbnail, int64_t thumb_shift = 0) {
  const uint8_t mrm[] = {0, 'M', 'R', 'M', 0, 0, 0, 200 - 8};
  TiffBuilder b(true, false);
  const uint64_t thumb = b.Append(thumbnail);
  // Tag 136 holds the thumbnail's offset and 137 its length. The shift alters the stated offset
  // alone, which lets a test point outside the file.
  const uint64_t note =
      b.AddIfd({{136, 4, 1, b.U32({thumb + thumb_shift})}, {137, 4, 1, b.U32({thumbnail.size()})}});
  // The note's bytes are the directory itself (no header): it points at it.
  Entry note_entry{37500, 7, 30, {}};
  note_entry.raw = true;
  note_entry.field = note;
  const uint64_t exif = b.AddIfd({note_entry});
  std::vector<uint8_t> tiff = Finish(
      b,
      {{Ascii(271, "Minolta Co., Ltd."), Ascii(272, "DiMAGE A2"), {34665, 4, 1, b.U32({exif})}}});
  std::vector<uint8_t> bytes(512, 0);
  std::copy(std::begin(mrm), std::end(mrm), bytes.begin());
  // Offsets inside the TIFF were built from 0 and stay valid because the parser is given 512 as
  // its base.
  bytes.insert(bytes.end(), tiff.begin(), tiff.end());
  bytes.resize(bytes.size() + 256, 0);
  // Made on the heap because a Parsed must stay at one address. The caller owns the result.
  auto* file = new Parsed(std::move(bytes), 512);
  return file;
}

TEST(CameraSetup, MinoltaMakerNoteThumbnail) {
  // A proper JPEG stream: an interchange-format thumbnail.
  std::unique_ptr<Parsed> jpeg(MinoltaFile(JpegHead(0xFF)));
  CameraFields fields;
  SetupCameraRaw(jpeg->parser, &fields);
  EXPECT_EQ(fields.model, 0x303);
  EXPECT_EQ(jpeg->U(0, 258), 12u);
  // A whole JPEG stream is described by its offset and length (513 and 514) with compression 7 and
  // YCbCr, so directory 1 can be decoded as an ordinary JPEG.
  EXPECT_EQ(jpeg->U(1, 259), 7u);
  EXPECT_EQ(jpeg->U(1, 262), 6u);
  EXPECT_EQ(jpeg->U(1, 514), JpegHead(0).size());
  EXPECT_EQ(jpeg->U(1, 254), 1u);
  EXPECT_EQ(jpeg->U(1, 277), 3u);
  const uint64_t thumb = jpeg->U(1, 513);
  // The stored offset counts from the base, so 512 is added to find it in the file. The second
  // byte is checked because it is the start marker's code.
  EXPECT_EQ(jpeg->bytes[512 + thumb + 1], 0xD8);
  // A stream whose first byte is not the marker's: sized by its frame header, read as a strip.
  std::unique_ptr<Parsed> patched(MinoltaFile(JpegHead(0x00)));
  SetupCameraRaw(patched->parser, &fields);
  // The start marker is spoilt, so the size of 48 x 32 must come from the frame header. The
  // thumbnail is then given as a strip of photometric 32803, and no JPEG offset (513) is written.
  EXPECT_EQ(patched->U(1, 256), 48u);
  EXPECT_EQ(patched->U(1, 257), 32u);
  EXPECT_EQ(patched->U(1, 259), 1u);
  EXPECT_EQ(patched->U(1, 262), 32803u);
  // Both heads have the same length, so the two files share one layout and the thumbnail lies at
  // the offset found before.
  EXPECT_EQ(patched->U(1, 273), thumb);
  EXPECT_EQ(patched->U(1, 279), JpegHead(0).size());
  EXPECT_EQ(patched->U(1, 513), ~0ull);
  // Not a JPEG stream, or one said to lie past the end: directory 1 is left alone.
  for (const auto& [data, shift] : {std::pair{std::vector<uint8_t>(40, 7), int64_t{0}},
                                    std::pair{JpegHead(0xFF), int64_t{1} << 20}}) {
    std::unique_ptr<Parsed> other(MinoltaFile(data, shift));
    SetupCameraRaw(other->parser, &fields);
    // A refused thumbnail does not stop the rest: the raw directory still gets its 12 bits.
    EXPECT_EQ(other->U(0, 258), 12u);
    EXPECT_EQ(other->U(1, 259), ~0ull);
    EXPECT_EQ(other->U(1, 513), ~0ull);
  }
}

// The preview made of a thumbnail whose first byte is not the marker's decodes as that JPEG.
TEST(CameraSetup, MinoltaMakerNoteThumbnailDecodesAsItsJpeg) {
  const std::string jpeg =
      tsl::testing::ReadFile(tsl::testing::TestDataPath("tiff/decode/rgb.jpg"));
  std::vector<uint8_t> thumbnail(jpeg.begin(), jpeg.end());
  // Spoils the start marker of a real JPEG. The decoder has to recognise the stream all the same
  // and give the picture.
  thumbnail[0] = 0;
  std::unique_ptr<Parsed> file(MinoltaFile(thumbnail));
  for (const int32_t box : {16, -1}) {  // a thumbnail request, and a full decode
    tsl::testing::CameraOptions options;
    options.base = 512;
    // Directory 1 is the thumbnail. It is named outright because the automatic choice takes the
    // first directory with a raw photometric.
    options.page = 1;
    options.box = box;
    tsl::testing::CameraDecoded d;
    tsl::testing::DecodeCamera(&d, file->bytes, options);
    ASSERT_EQ(d.rc, kRCOK) << d.message;
    EXPECT_EQ(d.bitmap.header.format, EFormat::kRgba32);
    // Both requests give 24 x 16: a box of 16 does not shrink the picture here.
    EXPECT_EQ(d.bitmap.header.width, 24);
    EXPECT_EQ(d.bitmap.header.height, 16);
  }
}

TEST(CameraSetup, OlympusMakerNoteThumbnail) {
  TiffBuilder b(false, false);
  const std::vector<uint8_t> thumbnail = JpegHead(0xFF);
  const uint64_t thumb = b.Append(thumbnail);
  std::vector<uint8_t> note = {'O', 'L', 'Y', 'M', 'P', 0, 1, 0};
  TiffBuilder layout(false, false);
  // The bytes are little-endian: entry count 1, tag 0x0100 and type 7. The count and the offset
  // follow, and with an UNDEFINED item they are the thumbnail's length and its place in the file.
  const std::vector<uint8_t> dir = {1, 0, 0, 1, 7, 0};  // one entry: tag 256, UNDEFINED
  note.insert(note.end(), dir.begin(), dir.end());
  const auto count = layout.U32({thumbnail.size()}), at = layout.U32({thumb});
  note.insert(note.end(), count.begin(), count.end());
  note.insert(note.end(), at.begin(), at.end());
  note.resize(note.size() + 4, 0);
  const uint64_t exif = b.AddIfd({{37500, 7, note.size(), note}});
  std::vector<uint8_t> bytes = Finish(b, {{Ascii(271, "OLYMPUS IMAGING CORP."),
                                           Ascii(272, "E-500"),
                                           {262, 3, 1, b.U16({32803})},
                                           {34665, 4, 1, b.U32({exif})}},
                                          {{259, 3, 1, b.U16({6})}}});
  bytes[2] = 'R';  // the raw files' own header: "IIRO"
  bytes[3] = 'O';
  // "RO" stands where the version 42 would be, so the file parses only with the strict version
  // check turned off.
  Parsed file(std::move(bytes), 0, false);
  ASSERT_TRUE(file.ok);
  CameraFields fields;
  SetupCameraRaw(file.parser, &fields);
  EXPECT_EQ(fields.model, 0x40C);
  EXPECT_EQ(file.U(0, 258), 15u);
  EXPECT_EQ(file.U(0, 254), 0u);
  // The maker note item's position and count become the JPEG offset and length in directory 1, and
  // its old-style compression 6 is changed to 7.
  EXPECT_EQ(file.U(1, 513), thumb);
  EXPECT_EQ(file.U(1, 514), thumbnail.size());
  EXPECT_EQ(file.U(1, 259), 7u);
  EXPECT_EQ(file.U(1, 262), 6u);
  EXPECT_EQ(file.U(1, 277), 3u);
}

// A Sony file: directory 0 with the maker and model and DNGPrivateData pointing at the
// private block list (or at a directory whose item 29264 does), a raw CFA sub-directory.
struct SonyPrivate {
  bool via_directory = false;
  uint32_t declared_length = 0;  // 0: the blocks' own length
  int64_t pointer_shift = 0;     // moves the DNGPrivateData offset
};

std::vector<uint8_t> SonyFile(const std::string& model, const SonyPrivate& o) {
  TiffBuilder b(false, false);
  // Blocks in the big-endian order of "MM": PRD (height 2000, width 3000), WBG.
  std::vector<uint8_t> blocks = {
      0, 'P', 'R', 'D', 0, 0, 0, 12, 0, 0, 0, 0, 0,    0,    0,    0,    0x07, 0xD0, 0x0B, 0xB8,
      0, 'W', 'B', 'G', 0, 0, 0, 12, 0, 0, 0, 0, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00};
  // The length in the list header covers the blocks only, 2 x 20 = 40 bytes, unless a case states
  // another to make it run past the end.
  const uint32_t length = o.declared_length != 0 ? o.declared_length : blocks.size();
  std::vector<uint8_t> list = {0,
                               'M',
                               'R',
                               'M',
                               static_cast<uint8_t>(length >> 24),
                               static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length)};
  list.insert(list.end(), blocks.begin(), blocks.end());
  uint64_t pointer = b.Append(list);
  if (o.via_directory) {
    // From here the pointer leads to a directory, and that directory's tag 29264 leads to the
    // list, one step more than in the plain case.
    pointer = b.AddIfd({{29264, 4, 1, b.U32({pointer})}});
  }
  const uint64_t raw = b.AddIfd({{254, 4, 1, b.U32({0})},
                                 {262, 3, 1, b.U16({32803})},
                                 {256, 4, 1, b.U32({3000})},
                                 {257, 4, 1, b.U32({2000})}});
  // Tag 50740 holds the pointer as four separate bytes. They are in little-endian order like the
  // file and must be put together into an offset by the reader. The raw directory hangs on tag 330
  // (SubIFDs).
  return Finish(b, {{Ascii(271, "SONY"),
                     Ascii(272, model),
                     {254, 4, 1, b.U32({1})},
                     {330, 4, 1, b.U32({raw})},
                     {50740, 1, 4, b.U32({pointer + o.pointer_shift})}}});
}

TEST(CameraSetup, SonyPrivateData) {
  struct Case {
    const char* name;
    SonyPrivate o;
    bool parses;
  };
  // A shift of 2 lands inside the list's name, so the name check must refuse it. A stated length
  // of 4096 and a shift of 1 MB both lead past the end of the file.
  const Case cases[] = {
      {"block list", {}, true},
      {"through a directory", {true}, true},
      {"length past the end", {false, 4096}, false},
      {"pointer past the end", {false, 0, 1 << 20}, false},
      {"pointer to no block list", {false, 0, 2}, false},
  };
  for (const Case& c : cases) {
    Parsed file(SonyFile("DSLR-A700", c.o));
    ASSERT_TRUE(file.ok);
    SonyRecord rec;
    EXPECT_EQ(ReadSonyPrivate(file.parser, 0x707, &rec), c.parses) << c.name;
    if (c.parses) {
      EXPECT_EQ(rec.width, 3000u);
      EXPECT_EQ(rec.height, 2000u);
      // Stored at i XOR (i >> 1): 0x200, 0x100, 0x100, 0x300 are R, G, B, second G after
      // normalising by the smallest.
      EXPECT_FLOAT_EQ(rec.white_balance[0], 2.0f) << c.name;
      EXPECT_FLOAT_EQ(rec.white_balance[1], 1.0f) << c.name;
    }
  }
  // The set-up: the raw sub-directory, the record as tag 0; an A300 gains 8 rows.
  Parsed a300(SonyFile("DSLR-A300", {}));
  CameraFields fields;
  SetupCameraRaw(a300.parser, &fields);
  EXPECT_EQ(fields.model, 0x705);
  const IFDItem* record = a300.parser.FindItem(0, 0);
  ASSERT_NE(record, nullptr);
  // The record is stored as raw bytes, so the item's count is the size of the structure and
  // changes with its fields.
  EXPECT_EQ(record->count, sizeof(SonyRecord));
  EXPECT_EQ(a300.U(1, 257), 2008u);
  // The raw sub-directory was built without a compression tag; the set-up adds 1 (none).
  EXPECT_EQ(a300.U(1, 259), 1u);
  // When the private block cannot be read, no record is attached and the raw directory keeps its
  // missing compression tag.
  Parsed broken(SonyFile("DSLR-A700", {false, 4096, 0}));
  SetupCameraRaw(broken.parser, &fields);
  EXPECT_EQ(broken.parser.FindItem(0, 0), nullptr);
  EXPECT_EQ(broken.U(1, 259), ~0ull);
}

}  // namespace
}  // namespace glib::Libtiff
