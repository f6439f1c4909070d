// Maker records: Leaf packets (with hostile nesting), the Nikon, Minolta, Olympus and Panasonic
// white-balance and black recipes on crafted items.
#include "imaging/tiff/camera/MakerBalance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/IFDItem.h"
#include "imaging/base/VMemStream.h"

namespace glib::Libtiff {
namespace {

// An item whose values live in `bytes` (kept alive by the caller).
struct Item {
  Item(uint16_t tag, uint16_t type, uint64_t count, std::vector<uint8_t> data)
      : bytes(std::move(data)), item(tag, type, count, 0) {
    item.values = bytes.data();
  }
  std::vector<uint8_t> bytes;
  IFDItem item;
};

std::vector<uint8_t> Shorts(std::initializer_list<uint16_t> v) {
  std::vector<uint8_t> out(v.size() * 2);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

std::vector<uint8_t> Rationals(std::initializer_list<uint32_t> v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

void ExpectMultipliers(const float* m, std::initializer_list<float> want) {
  int i = 0;
  for (float w : want) {
    EXPECT_NEAR(m[i], w, 1e-5) << "multiplier " << i;
    ++i;
  }
}

// ---- Leaf packets ----

void Packet(std::vector<uint8_t>& out,
            const std::string& name,
            const std::vector<uint8_t>& data,
            uint32_t claimed_length) {
  const char mark[8] = {'P', 'K', 'T', 'S', 0, 0, 0, 1};
  out.insert(out.end(), mark, mark + 8);
  std::string padded = name;  // a 40-byte field, padded with zeros
  padded.resize(40, '\0');
  out.insert(out.end(), padded.begin(), padded.end());
  for (int s = 24; s >= 0; s -= 8)
    out.push_back(static_cast<uint8_t>(claimed_length >> s));
  out.insert(out.end(), data.begin(), data.end());
}

void Packet(std::vector<uint8_t>& out, const std::string& name, const std::string& text) {
  Packet(out, name, std::vector<uint8_t>(text.begin(), text.end()),
         static_cast<uint32_t>(text.size()));
}

LeafPackets Walk(std::vector<uint8_t> bytes) {
  VMemStream stream(bytes.data(), bytes.size());
  LeafPackets out;
  ParseLeafPackets(&stream, 0, bytes.size(), true, &out);
  return out;
}

TEST(LeafPacketsTest, RotationPlanesAndNeutrals) {
  struct Case {
    const char* rotation;
    uint32_t filters;
  } cases[] = {{"0", 0x94949494},   {"89", 0x94949494}, {"90", 0x61616161}, {"180", 0x16161616},
               {"359", 0x49494949}, {"360", 0},         {"-90", 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file;
    Packet(file, "CaptProf_raw_data_rotation", c.rotation);
    EXPECT_EQ(Walk(file).filters, c.filters) << c.rotation;
  }
  // Several planes win over any rotation, in either order.
  std::vector<uint8_t> planes;
  Packet(planes, "CaptProf_number_of_planes", "4");
  Packet(planes, "CaptProf_raw_data_rotation", "90");
  EXPECT_EQ(Walk(planes).filters, 0xFFFFFFFFu);

  std::vector<uint8_t> neutrals;
  Packet(neutrals, "NeutObj_neutrals", "0 400 200 100");
  const LeafPackets got = Walk(neutrals);
  EXPECT_TRUE(got.neutrals);
  ExpectMultipliers(got.multipliers, {1 / 400.0f, 1 / 200.0f, 1 / 100.0f, 1 / 200.0f});
  // A zero neutral would divide by zero: the multipliers stay 1.
  std::vector<uint8_t> zero;
  Packet(zero, "NeutObj_neutrals", "0 400 0 100");
  EXPECT_FALSE(Walk(zero).neutrals);
}

TEST(LeafPacketsTest, NestedPacketsAreFoundButKeptInsideTheirParent) {
  std::vector<uint8_t> inner;
  Packet(inner, "CaptProf_raw_data_rotation", "180");
  std::vector<uint8_t> file;
  Packet(file, "Outer", inner, static_cast<uint32_t>(inner.size()));
  EXPECT_EQ(Walk(file).filters, 0x16161616u);

  // A parent that claims only part of its child: the child's number lies outside it.
  std::vector<uint8_t> cut;
  Packet(cut, "Outer", inner, static_cast<uint32_t>(inner.size() - 3));
  EXPECT_EQ(Walk(cut).filters, 0u);

  // A packet claiming far more than the file ends the walk quietly.
  std::vector<uint8_t> huge;
  Packet(huge, "CaptProf_raw_data_rotation", std::vector<uint8_t>{'9', '0'}, 0xFFFFFFF0u);
  EXPECT_EQ(Walk(huge).filters, 0x61616161u);
}

TEST(LeafPacketsTest, DeepNestingStopsAtTheBound) {
  // 40 levels of packets each wrapping the next: a walk without a bound recurses 40 deep.
  std::vector<uint8_t> body;
  Packet(body, "CaptProf_raw_data_rotation", "90");
  for (int level = 0; level < 40; ++level) {
    std::vector<uint8_t> wrapped;
    Packet(wrapped, "Wrap", body, static_cast<uint32_t>(body.size()));
    body.swap(wrapped);
  }
  EXPECT_EQ(Walk(body).filters, 0u);
  // Within the bound the packet is still found.
  std::vector<uint8_t> shallow;
  Packet(shallow, "CaptProf_raw_data_rotation", "90");
  for (int level = 0; level < kLeafMaxDepth - 1; ++level) {
    std::vector<uint8_t> wrapped;
    Packet(wrapped, "Wrap", shallow, static_cast<uint32_t>(shallow.size()));
    shallow.swap(wrapped);
  }
  EXPECT_EQ(Walk(shallow).filters, 0x61616161u);
}

// ---- Nikon ----

std::vector<uint8_t> NikonBlock(const char* version,
                                int offset,
                                std::vector<uint16_t> words,
                                bool big) {
  std::vector<uint8_t> b(static_cast<size_t>(offset) + 8, 0);
  std::memcpy(b.data(), version, 4);
  for (size_t i = 0; i < words.size(); ++i) {
    b[offset + 2 * i + (big ? 0 : 1)] = static_cast<uint8_t>(words[i] >> 8);
    b[offset + 2 * i + (big ? 1 : 0)] = static_cast<uint8_t>(words[i]);
  }
  return b;
}

TEST(NikonColorBalanceTest, BlockVersionsAndRationals) {
  struct Case {
    const char* version;
    int offset;
    std::vector<uint16_t> words;
    std::vector<float> want;
  } cases[] = {
      // 0x100: R, B, G, second G
      {"0100", 72, {400, 300, 200, 200}, {2, 1, 1.5f, 1}},
      // 0x102: R, G, second G, B
      {"0102", 10, {400, 200, 200, 300}, {2, 1, 1.5f, 1}},
      // 0x103: R, G, B, second G
      {"0103", 20, {400, 200, 300, 200}, {2, 1, 1.5f, 1}},
  };
  for (const Case& c : cases) {
    for (bool big : {true, false}) {
      Item block(151, 7, static_cast<uint64_t>(c.offset) + 8,
                 NikonBlock(c.version, c.offset, c.words, big));
      float m[4] = {1, 1, 1, 1};
      NikonColorBalance(0xD200, nullptr, nullptr, &block.item, big, m);
      ExpectMultipliers(m, {c.want[0], c.want[1], c.want[2], c.want[3]});
    }
  }
  // Item 12 alone: R and B over G = 1, second G = G, normalised.
  Item rational(12, 5, 4, Rationals({3, 2, 1, 1, 1, 1, 1, 1}));
  float m[4] = {5, 5, 5, 5};
  NikonColorBalance(0xD200, nullptr, &rational.item, nullptr, true, m);
  ExpectMultipliers(m, {1.5f, 1, 1, 1});
  // An enciphered block (version 0x204) keeps what item 12 gave.
  Item enciphered(151, 7, 400, NikonBlock("0204", 300, {1, 2, 3, 4}, true));
  NikonColorBalance(0xD200, nullptr, &rational.item, &enciphered.item, true, m);
  ExpectMultipliers(m, {1.5f, 1, 1, 1});
  // A block too short for its words is ignored.
  Item short_block(151, 7, 40, NikonBlock("0100", 30, {4, 3, 2, 2}, true));
  float keep[4] = {1, 1, 1, 1};
  NikonColorBalance(0xD200, nullptr, nullptr, &short_block.item, true, keep);
  ExpectMultipliers(keep, {1, 1, 1, 1});
}

TEST(NikonColorBalanceTest, D1PresetAndScaling) {
  const std::string preset = "PRESET  ";
  Item mode(5, 2, preset.size(), std::vector<uint8_t>(preset.begin(), preset.end()));
  Item rational(12, 5, 4, Rationals({2, 1, 2, 1, 1, 1, 1, 1}));
  float m[4] = {3, 3, 3, 3};
  NikonColorBalance(0xD1, &mode.item, &rational.item, nullptr, true, m);
  ExpectMultipliers(m, {1, 1, 1, 1});
  float d1[4] = {1, 1, 1, 1};
  NikonColorBalance(0xD1, nullptr, &rational.item, nullptr, true, d1);
  const float r = 2 * 0.4857685f, b = 2 * 0.807571f;
  const float low = std::min({r, 1.0f, b});
  ExpectMultipliers(d1, {r / low, 1 / low, b / low, 1 / low});
}

TEST(NikonColorBalanceTest, CoolpixItem20) {
  std::vector<uint8_t> bytes(2560, 0);
  bytes[1248] = 0x02, bytes[1249] = 0x00;  // R = 512 / 256
  bytes[1250] = 0x01, bytes[1251] = 0x80;  // B = 384 / 256
  Item item(20, 7, 2560, bytes);
  float m[4] = {};
  ASSERT_TRUE(NikonCoolpixBalance(&item.item, m));
  ExpectMultipliers(m, {2, 1, 1.5f, 1});
  Item wrong(20, 7, 2000, bytes);
  EXPECT_FALSE(NikonCoolpixBalance(&wrong.item, m));
}

// ---- Minolta ----

void Block(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& data) {
  for (uint32_t v : {tag, static_cast<uint32_t>(data.size())})
    for (int s = 24; s >= 0; s -= 8)
      out.push_back(static_cast<uint8_t>(v >> s));
  out.insert(out.end(), data.begin(), data.end());
}

TEST(MinoltaWhiteBalanceTest, WbgBlockByModel) {
  std::vector<uint8_t> blocks;
  Block(blocks, 0x00505244, std::vector<uint8_t>(16, 0));
  Block(blocks, 0x00574247, {0, 0, 0, 0, 0x01, 0x90, 0x00, 0xC8, 0x00, 0xC8, 0x01, 0x2C});
  float m[4] = {};
  ASSERT_TRUE(MinoltaWhiteBalance(blocks.data(), blocks.size(), 0x305, m));
  // w0 400, w1 200, w2 200, w3 300: R = w0, G = w1, B = w3, second G = w2.
  ExpectMultipliers(m, {2, 1, 1.5f, 1});
  ASSERT_TRUE(MinoltaWhiteBalance(blocks.data(), blocks.size(), 0x304, m));
  // A200: R = w2, G = w3, B = w1, second G = w0.
  ExpectMultipliers(m, {1, 1.5f, 1, 2});
  // A block list whose first length runs past the end has no usable block.
  std::vector<uint8_t> bad;
  Block(bad, 0x00505244, std::vector<uint8_t>(4, 0));
  bad[7] = 0xF0;
  Block(bad, 0x00574247, std::vector<uint8_t>(12, 1));
  EXPECT_FALSE(MinoltaWhiteBalance(bad.data(), bad.size(), 0x305, m));
}

// ---- Olympus ----

TEST(OlympusBlackBalanceTest, MakerNoteAndProcessingPaths) {
  Item levels(0x1012, 3, 4, Shorts({16, 16, 16, 16}));
  Item red(0x1017, 3, 1, Shorts({512}));
  Item blue(0x1018, 3, 1, Shorts({384}));
  Item proc_black(0x600, 3, 4, Shorts({64, 64, 64, 64}));
  Item proc_wb(0x100, 3, 2, Shorts({768, 256}));
  struct Case {
    const IFDItem* red;
    const IFDItem* blue;
    bool compressed;
    int want_black;
    std::vector<float> want;
  } cases[] = {
      // 1017 and 1018 win; nothing else is read.
      {&red.item, &blue.item, false, 1024 + 256, {2, 1, 1.5f, 1}},
      // The processing directory: its black is added, and its balance taken.
      {nullptr, nullptr, false, 1024 + 256 + 1024, {3, 1, 1, 1}},
      // E-3, E-410, E-510: the black is shifted right by 4 on that path.
      {nullptr, nullptr, true, (1024 + 256 + 1024) >> 4, {3, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    int black = 1024;
    float m[4] = {9, 9, 9, 9};
    ASSERT_TRUE(OlympusBlackBalance(&levels.item, c.red, c.blue, &proc_black.item, &proc_wb.item,
                                    c.compressed, &black, m));
    EXPECT_EQ(black, c.want_black);
    ExpectMultipliers(m, {c.want[0], c.want[1], c.want[2], c.want[3]});
  }
  // Nothing usable: the multipliers stay, only item 1012 adds to the black.
  int black = 0;
  float m[4] = {2, 1, 3, 1};
  EXPECT_FALSE(
      OlympusBlackBalance(&levels.item, nullptr, nullptr, nullptr, nullptr, false, &black, m));
  EXPECT_EQ(black, 256);
  ExpectMultipliers(m, {2, 1, 3, 1});
}

// ---- Panasonic ----

TEST(PanasonicWhiteBalanceTest, ItemsThenBlock) {
  Item r(36, 3, 1, Shorts({500}));
  Item g(37, 3, 1, Shorts({250}));
  Item b(38, 3, 1, Shorts({375}));
  std::vector<uint8_t> block_bytes(50, 0);
  const uint16_t words[3] = {300, 100, 200};
  std::memcpy(block_bytes.data() + 12, words, 6);  // least significant byte first
  Item block(39, 7, 50, block_bytes);
  float m[4] = {};
  ASSERT_TRUE(PanasonicWhiteBalance(&r.item, &g.item, &b.item, &block.item, m));
  ExpectMultipliers(m, {2, 1, 1.5f, 1});
  ASSERT_TRUE(PanasonicWhiteBalance(&r.item, nullptr, &b.item, &block.item, m));
  ExpectMultipliers(m, {3, 1, 2, 1});
  Item small(39, 7, 40, std::vector<uint8_t>(40, 1));
  float keep[4] = {1, 1, 1, 1};
  EXPECT_FALSE(PanasonicWhiteBalance(nullptr, nullptr, nullptr, &small.item, keep));
}

}  // namespace
}  // namespace glib::Libtiff
