// UTF-16 decoding with byte-order marks, the lstr* calls, and agreement with iconv.
#include "platform/win/WideText.h"

#include <gtest/gtest.h>

#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::OracleTool;
using tsl::testing::ReadFile;
using tsl::testing::RunProgram;
using tsl::testing::TestDataPath;

std::u16string Decode(const std::string& bytes) {
  return win::DecodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(WideText, DetectsByteOrderMarks) {
  EXPECT_EQ(Decode(std::string("\xFF\xFE"
                               "A\0\xAC\x20",
                               6)),
            u"A\u20AC");
  EXPECT_EQ(Decode(std::string("\xFE\xFF\0A\x20\xAC", 6)), u"A\u20AC");
  EXPECT_EQ(Decode("\xEF\xBB\xBF"
                   "A\xE2\x82\xAC"),
            u"A\u20AC");
  EXPECT_EQ(Decode("A\xE2\x82\xAC"), u"A\u20AC");
  // An odd trailing byte cannot be a unit.
  EXPECT_EQ(Decode(std::string("\xFF\xFE"
                               "A\0B",
                               5)),
            u"A\uFFFD");
}

TEST(WideText, EncodeRoundTripsBothOrders) {
  const std::u16string text = u"Tessaline \U0001F5A8 \u00E9";
  for (bool be : {false, true}) {
    std::string bytes = win::EncodeUtf16(text, be);
    EXPECT_EQ(win::DecodeUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), be),
              text);
  }
}

TEST(WideText, LstrCalls) {
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  char16_t buf[4];
  lstrcpynW(buf, u"abcdef", 4);
  EXPECT_EQ(std::u16string(buf), u"abc");
  lstrcpynW(buf, u"x", 4);
  EXPECT_EQ(std::u16string(buf), u"x");
  EXPECT_LT(lstrcmpW(u"ABC", u"abc"), 0);
  EXPECT_EQ(lstrcmpiW(u"TSLCORE.EXE", u"tslcore.exe"), 0);
  EXPECT_EQ(lstrcmpiW(u"\u00C9T\u00C9", u"\u00E9t\u00E9"), 0);
  EXPECT_EQ(lstrcmpiW(u"\u0416", u"\u0436"), 0);
  EXPECT_GT(lstrcmpiW(u"b", u"A"), 0);
  EXPECT_LT(lstrcmpiW(u"ab", u"abc"), 0);
}

// Every caller that ignores case goes through these: beyond ASCII (the invariant upper-casing,
// not the C locale), at the boundaries of the affix forms, and for UTF-8 text as its UTF-16 form.
TEST(WideText, IgnoringCaseHelpers) {
  EXPECT_TRUE(win::EqualsIgnoreCase(u"Tsl\u00E9\u0436", u"TSL\u00C9\u0416"));
  EXPECT_FALSE(win::EqualsIgnoreCase(u"ab", u"abc"));
  EXPECT_TRUE(win::EqualsIgnoreCase("tslcore.\xC3\xA9xe", "TSLCORE.\xC3\x89XE"));
  EXPECT_FALSE(win::EqualsIgnoreCase("\xC3\xA9", "E"));
  EXPECT_TRUE(win::StartsWithIgnoreCase(u"winprint64", u"WinPrint"));
  EXPECT_FALSE(win::StartsWithIgnoreCase(u"Win", u"WinPrint"));
  EXPECT_TRUE(win::StartsWithIgnoreCase("tslA12.tmp", "TSL"));
  EXPECT_TRUE(win::EndsWithIgnoreCase("tslA12.tmp", "TMP"));
  EXPECT_FALSE(win::EndsWithIgnoreCase("mp", "TMP"));
  EXPECT_TRUE(win::ContainsIgnoreCase(u"Port on \u00C9crit", u"\u00E9CRIT"));
  EXPECT_TRUE(win::ContainsIgnoreCase(u"abc", u""));
  EXPECT_FALSE(win::ContainsIgnoreCase(u"ab", u"abc"));
  EXPECT_LT(win::CompareIgnoreCase(u"apple", u"BANANA"), 0);
  EXPECT_EQ(win::CompareIgnoreCase(u"\u00E9t\u00E9", u"\u00C9T\u00C9"), 0);
  EXPECT_LT(win::CompareIgnoreCase(u"ab", u"ABC"), 0);
  // Lower-casing is the exact inverse of the upper-casing the comparisons use.
  for (char16_t c = 0; c < 0x500; ++c) {
    const char16_t lower = win::ToLowerUnit(c);
    if (lower != c) {
      EXPECT_EQ(win::ToUpperUnit(lower), c) << std::hex << int{c};
    }
    const char16_t upper = win::ToUpperUnit(c);
    if (upper != c) {
      EXPECT_EQ(win::ToLowerUnit(upper), c == 0x3C2 ? 0x3C3 : c) << std::hex << int{c};
    }
  }
}

// iconv is the independent judge of UTF-16 decoding.
TEST(WideText, AgreesWithIconv) {
  for (const char* name : {"sample-utf16le.txt", "sample-utf16be.txt"}) {
    const std::string path = TestDataPath(std::string("platform/win/") + name);
    const bool be = std::string(name).find("be") != std::string::npos;
    auto oracle =
        RunProgram({OracleTool("iconv"), "-f", be ? "UTF-16BE" : "UTF-16LE", "-t", "UTF-8", path});
    ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
    std::string bytes = ReadFile(path);
    std::u16string ours =
        win::DecodeUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), be);
    EXPECT_EQ(win::Utf16ToUtf8(ours), oracle.out) << name;
  }
}

// A line of a log or listing stays one line of well-formed UTF-16 whatever a name holds.
TEST(WideText, EscapeControlsLeavesOneWellFormedLine) {
  const struct {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {u"a\r\n2026.01.01 - forged\x7f.doc", u"a\\x0D\\x0A2026.01.01 - forged\\x7F.doc"},
      {u"c1\u0085\u009F\u0080", u"c1\\x85\\x9F\\x80"},
      {u"sep\u2028\u2029", u"sep\\u2028\\u2029"},
      // Bytes that are not UTF-8, as BytesToUtf16 keeps them, and other lone surrogates.
      {win::BytesToUtf16("f\xFF\xFE.dat"), u"f\\xFF\\xFE.dat"},
      {std::u16string{u'x', char16_t(0xD800), u'y', char16_t(0xDC10)}, u"x\\uD800y\\uDC10"},
      {std::u16string{char16_t(0xDC80)} + u"\U0001F600\u00E9\u00A0\u2027",
       u"\\x80\U0001F600\u00E9\u00A0\u2027"},
  };
  for (const auto& c : cases) {
    const std::u16string out = win::EscapeControls(c.in);
    EXPECT_EQ(out, c.out) << win::Utf16ToUtf8(c.out);
    EXPECT_TRUE(win::IsValidUtf16(out)) << win::Utf16ToUtf8(c.out);
  }
}

}  // namespace
