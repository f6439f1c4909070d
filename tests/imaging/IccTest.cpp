// ICC transforms (judged by Little CMS's own transicc on a Debian CMYK profile), the built-in
// sRGB profile and the profile reader on well-formed and hostile profiles.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/color/IccTransform.h"
#include "imaging/color/ProfileReader.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string s = tsl::testing::ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(IccTransform, SrgbToSrgbIsTheIdentity) {
  IccTransform transform(nullptr, 0, nullptr, 0);
  ASSERT_TRUE(transform.Create(TYPE_RGB_8, TYPE_RGB_8));
  std::vector<uint8_t> source(size_t{256} * 3);
  for (size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<uint8_t>(i * 7 + i / 3);
  }
  std::vector<uint8_t> out(source.size());
  ASSERT_TRUE(transform.Transform(out.data(), source.data(), 256));
  EXPECT_EQ(out, source);
}

TEST(IccTransform, ColourSpacesMustMatchTheirWords) {
  const std::vector<uint8_t> cmyk = ReadBytes(kCmykProfile);
  IccTransform transform(cmyk.data(), static_cast<uint32_t>(cmyk.size()), nullptr, 0);
  EXPECT_FALSE(transform.Create(TYPE_RGB_8, TYPE_RGB_8));
  EXPECT_TRUE(transform.Create(TYPE_CMYK_8, TYPE_RGB_8));
  const uint8_t garbage[64] = {1, 2, 3};
  EXPECT_FALSE(transform.Create(TYPE_RGB_8, TYPE_RGB_8, garbage, sizeof(garbage)));
}

TEST(IccTransform, CmykMatchesTransicc) {
  ASSERT_TRUE(tsl::testing::HasOracle("transicc"));
  const std::vector<uint8_t> cmyk = ReadBytes(kCmykProfile);
  const std::vector<uint8_t> samples = {0,   0,   0,   0,   255, 0,  0,   0,   51, 102, 153,
                                        25,  0,   0,   0,   255, 10, 200, 30,  0,  128, 128,
                                        128, 128, 255, 255, 0,   0,  3,   250, 77, 190};
  const uint32_t n = static_cast<uint32_t>(samples.size() / 4);
  IccTransform transform(cmyk.data(), static_cast<uint32_t>(cmyk.size()), nullptr, 0);
  ASSERT_TRUE(transform.Create(TYPE_CMYK_8, TYPE_RGB_8));
  std::vector<uint8_t> ours(static_cast<size_t>(n) * 3);
  ASSERT_TRUE(transform.Transform(ours.data(), samples.data(), n));
  // transicc takes ink in percent and, with -e, answers 8-bit values.
  std::ostringstream input;
  input.precision(6);
  for (uint8_t s : samples) {
    input << std::fixed << s * 100.0 / 255.0 << ((&s - samples.data()) % 4 == 3 ? "\n" : " ");
  }
  const auto r = tsl::testing::RunProgram(
      {"transicc", std::string("-i") + kCmykProfile, "-o*sRGB", "-t0", "-e", "-v0"}, input.str());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<int> theirs;
  std::string word;
  while (lines >> word) {
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (end != word.c_str() && *end == 0) {
      theirs.push_back(static_cast<int>(v));
    }
  }
  ASSERT_EQ(theirs.size(), ours.size()) << r.out;
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_NEAR(ours[i], theirs[i], 1) << "sample " << i;
  }
}

TEST(IccTransform, AlphaTravelsAcross) {
  const uint8_t source[8] = {10, 20, 30, 0x12, 40, 50, 60, 0xFF};
  {
    IccTransform transform(nullptr, 0, nullptr, 0);
    ASSERT_TRUE(transform.Create(TYPE_RGBA_8, TYPE_RGBA_16));
    EXPECT_EQ(transform.alpha_mode, 816u);
    uint16_t out[8] = {};
    ASSERT_TRUE(transform.Transform(out, source, 2));
    EXPECT_EQ(out[3], 0x12 * 257);
    EXPECT_EQ(out[7], 0xFFFF);
    EXPECT_EQ(out[0], 10 * 257);
  }
  {
    IccTransform transform(nullptr, 0, nullptr, 0);
    ASSERT_TRUE(transform.Create(TYPE_ARGB_8, TYPE_RGBA_8));
    EXPECT_EQ(transform.alpha_offset, 0u);
    uint8_t out[8] = {};
    ASSERT_TRUE(transform.Transform(out, source, 2));
    EXPECT_EQ(out[3], 10);
    EXPECT_EQ(out[7], 40);
  }
  {
    IccTransform transform(nullptr, 0, nullptr, 0);
    ASSERT_TRUE(transform.Create(TYPE_RGBA_8, TYPE_RGB_8));
    EXPECT_EQ(transform.alpha_mode, 0u);
  }
}

TEST(IccTransform, ApplyConvertsAlignedRows) {
  IccTransform transform(nullptr, 0, nullptr, 0);
  std::vector<uint8_t> source(size_t{5} * 3 * 4, 0x40);
  std::vector<uint8_t> out(size_t{32} * 4, 0);  // 30 bytes of 16-bit RGB padded to 32
  ASSERT_TRUE(transform.Apply(out.data(), true, TYPE_RGB_16, 48, source.data(), 5, 4, TYPE_RGB_8, 3,
                              8, false, false));
  for (int row = 0; row < 4; ++row) {
    uint16_t first;
    std::memcpy(&first, out.data() + static_cast<ptrdiff_t>(row) * 32, 2);
    EXPECT_EQ(first, 0x4040) << row;
    EXPECT_EQ(out[row * 32 + 30], 0) << "padding stays";
  }
}

TEST(SrgbProfile, IsAVersion2ProfileTheReaderTakes) {
  const IccProfileBytes profile = BuiltinSrgbProfile();
  ASSERT_NE(profile.data, nullptr);
  ASSERT_GT(profile.size, 128u);
  EXPECT_EQ(BuiltinSrgbProfile().data, profile.data) << "made once per process";
  EXPECT_EQ(profile.data[8], 2);
  EXPECT_EQ(profile.data[9], 0x10);
  Libcms::ProfileReader reader;
  ASSERT_TRUE(reader.Open(profile.data, profile.size));
  EXPECT_EQ(reader.color_space, 0x52474220u);  // 'RGB '
  EXPECT_EQ(reader.profile_size, profile.size);
  gen::basic_string<char> text;
  EXPECT_TRUE(reader.GetTag(0x64657363, &text));  // 'desc'
  IccTransform transform(profile.data, profile.size, nullptr, 0);
  EXPECT_TRUE(transform.Create(TYPE_RGB_8, TYPE_RGB_8));
}

// A profile with a header, one tag entry and the tag's bytes.
std::vector<uint8_t> Profile(uint32_t type,
                             uint32_t count,
                             const std::string& chars,
                             uint32_t offset = 144,
                             uint32_t size = 0) {
  std::vector<uint8_t> p(144, 0);
  const auto put = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
      p[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    }
  };
  put(36, 0x61637370);
  put(128, 1);
  put(132, 0x64657363);
  put(136, offset);
  put(140, size != 0 ? size : static_cast<uint32_t>(12 + chars.size()));
  p.resize(156);
  put(144, type);
  put(152, count);
  p.insert(p.end(), chars.begin(), chars.end());
  put(0, static_cast<uint32_t>(p.size()));
  return p;
}

TEST(ProfileReader, ReadsDescTagsAndRefusesHostileOnes) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool opens;
    bool has_text;
    std::string text;
  };
  std::vector<uint8_t> no_magic = Profile(0x64657363, 5, std::string("abcd\0", 5));
  no_magic[36] = 'x';
  std::vector<uint8_t> short_directory = Profile(0x64657363, 5, "abcd");
  short_directory[131] = 200;  // 200 entries in a few bytes
  const Case cases[] = {
      {Profile(0x64657363, 5, std::string("abcd\0", 5)), true, true, std::string("abcd\0", 5)},
      {Profile(0x74657874, 5, "abcde"), true, false, ""},  // 'text'
      {Profile(0x64657363, 0xFFFFFFFF, "abc"), true, true, "abc"},
      {Profile(0x64657363, 3, "abc", 0xFFFFFF00), true, false, ""},
      {Profile(0x64657363, 3, "abc", 144, 0x7FFFFFFF), true, false, ""},
      {Profile(0x64657363, 0, ""), true, false, ""},
      {no_magic, false, false, ""},
      {short_directory, false, false, ""},
      {std::vector<uint8_t>(100, 0), false, false, ""},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    Libcms::ProfileReader reader;
    EXPECT_EQ(reader.Open(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.opens) << i;
    gen::basic_string<char> text;
    EXPECT_EQ(reader.GetTag(0x64657363, &text), c.has_text) << i;
    if (c.has_text) {
      EXPECT_EQ(std::string(text.c_str(), text.GetLength()), c.text) << i;
    }
  }
  Libcms::ProfileReader reader;
  EXPECT_FALSE(reader.Open(nullptr, 10));
  gen::basic_string<char> text;
  EXPECT_FALSE(reader.GetTag(0x64657363, &text));
}

TEST(ProfileReader, ReadsDebianProfiles) {
  for (const char* name : {"default_cmyk.icc", "srgb.icc", "default_gray.icc", "lab.icc"}) {
    const std::vector<uint8_t> bytes =
        ReadBytes(std::string("/usr/share/color/icc/ghostscript/") + name);
    Libcms::ProfileReader reader;
    ASSERT_TRUE(reader.Open(bytes.data(), static_cast<uint32_t>(bytes.size()))) << name;
    EXPECT_GT(reader.tags->Count(), 0u) << name;
  }
}

}  // namespace
}  // namespace glib
