// Conversion between UTF-8 and UTF-16 with the Windows size and error rules.
#include "platform/win/CodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/Status.h"

namespace {

struct Utf8Case {
  const char* label;
  std::string input;
  bool valid;
  std::u16string lenient;  // result without MB_ERR_INVALID_CHARS
};

class Utf8ToWide : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToWide, ConvertsStrictAndLenient) {
  const Utf8Case& c = GetParam();
  const int len = static_cast<int>(c.input.size());
  SetLastError(0);
  int strict_size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.input.data(), len, nullptr, 0);
  if (c.valid) {
    EXPECT_EQ(strict_size, static_cast<int>(c.lenient.size()));
  } else {
    EXPECT_EQ(strict_size, 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }
  int size = MultiByteToWideChar(CP_UTF8, 0, c.input.data(), len, nullptr, 0);
  ASSERT_EQ(size, static_cast<int>(c.lenient.size()));
  std::u16string out(static_cast<size_t>(size), u'\0');
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.input.data(), len, out.data(), size), size);
  EXPECT_EQ(out, c.lenient);
  EXPECT_EQ(win::Utf8ToUtf16(c.input), c.lenient);
  EXPECT_EQ(win::IsValidUtf8(c.input), c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    Utf8ToWide,
    ::testing::Values(Utf8Case{"ascii", "Page 1", true, u"Page 1"},
                      Utf8Case{"two_byte", "\xC3\xA9t\xC3\xA9", true, u"\u00E9t\u00E9"},
                      Utf8Case{"three_byte", "\xE2\x82\xAC", true, u"\u20AC"},
                      Utf8Case{"surrogate_pair", "\xF0\x9F\x98\x80", true, u"\U0001F600"},
                      Utf8Case{"max_scalar", "\xF4\x8F\xBF\xBF", true, u"\U0010FFFF"},
                      Utf8Case{"overlong_slash", "\xC0\xAF", false, u"\uFFFD\uFFFD"},
                      Utf8Case{"overlong_three", "\xE0\x80\xAF", false, u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"encoded_surrogate", "\xED\xA0\x80", false, u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"above_max", "\xF4\x90\x80\x80", false, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"truncated_tail", "a\xE2\x82", false, u"a\uFFFD"},
                      Utf8Case{"stray_continuation", "\x80z", false, u"\uFFFDz"},
                      Utf8Case{"bad_lead", "\xFF", false, u"\uFFFD"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WideToUtf8, LoneSurrogatesFailStrictAndReplaceLenient) {
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  SetLastError(0);
  EXPECT_EQ(
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, nullptr, 0, nullptr, nullptr),
      0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  char out[32];
  int n = WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, sizeof(out), nullptr, nullptr);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string("a\xEF\xBF\xBD"
                                                                  "b\xEF\xBF\xBD",
                                                                  8) +
                                                          '\0');
  EXPECT_EQ(win::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(WideToUtf8, SizeQueryTerminatorAndTruncation) {
  const char16_t* text = u"\u00E9t\u00E9";
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 6);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 3, nullptr, 0, nullptr, nullptr), 5);
  char small[4];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, small, sizeof(small), nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(WideToUtf8, DefaultCharRulesDependOnCodePage) {
  BOOL used = TRUE;
  char out[8];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", 1, out, 8, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The ANSI code page is UTF-8 too, but accepts the default-character arguments.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"x", 1, out, 8, "?", &used), 1);
  EXPECT_EQ(used, FALSE);
}

TEST(MultiByteToWide, ParameterRules) {
  char16_t out[4];
  struct {
    UINT cp;
    DWORD flags;
    const char* in;
    int in_len;
    int out_len;
    DWORD error;
  } cases[] = {
      {CP_UTF8, 0, "abc", 0, 4, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, nullptr, 3, 4, ERROR_INVALID_PARAMETER},
      {1252, 0, "abc", 3, 4, ERROR_INVALID_PARAMETER},
      {CP_UTF8, MB_PRECOMPOSED, "abc", 3, 4, ERROR_INVALID_FLAGS},
      {CP_UTF8, 0, "abcdef", -1, 4, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, c.flags, c.in, c.in_len, out, c.out_len), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // NUL-terminated input counts and converts the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", -1, out, 4), 4);
  EXPECT_EQ(std::u16string(out), u"abc");
}

TEST(CodePage, Windows1252) {
  const char16_t text[] = u"Gr\u00fc\u00dfe \u20ac";
  char out[16] = {};
  BOOL used = TRUE;
  EXPECT_EQ(WideCharToMultiByte(1252, 0, reinterpret_cast<LPCWSTR>(text), -1, out, sizeof(out),
                                nullptr, &used),
            8);
  EXPECT_STREQ(out,
               "Gr\xfc\xdf"
               "e \x80");
  EXPECT_EQ(used, FALSE);
  const char16_t outside[] = u"\u0416";
  EXPECT_EQ(WideCharToMultiByte(1252, 0, reinterpret_cast<LPCWSTR>(outside), 1, out, sizeof(out),
                                nullptr, &used),
            1);
  EXPECT_EQ(used, TRUE);
  EXPECT_EQ(out[0], '?');
}

// Names are bytes: every byte string comes back whole, and no text of escaped units converts
// to the bytes of another, valid name.
TEST(FileNameBytes, RoundTripAndNeverCollide) {
  for (const std::string& bytes :
       {std::string("plain.pdf"), std::string("bad\xFF\xFEname.png"), std::string("\xC3\xA9t\xC3"),
        std::string("a\xE2\x82z"), std::string("\xF0\x9F\x98\x80\x80"), std::string("\xED\xA0\x80"),
        std::string("\xC3\xA9\xA9")}) {
    EXPECT_EQ(win::Utf16ToBytes(win::BytesToUtf16(bytes)), bytes) << bytes;
  }
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"\u00E9", "\xC3\xA9"},
      {std::u16string{char16_t(0xDCC3), char16_t(0xDCA9)}, "\xEF\xBF\xBD\xA9"},
      {std::u16string{char16_t(0xDCE2), char16_t(0xDC82), char16_t(0xDCAC)},
       "\xEF\xBF\xBD\x82\xAC"},
      {std::u16string{char16_t(0xDCE2), char16_t(0xDC82), u'z'}, "\xE2\x82z"},
      {std::u16string{u'\u00E9', char16_t(0xDCA9)}, "\xC3\xA9\xA9"},
      {std::u16string{char16_t(0xDC41)}, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string bytes = win::Utf16ToBytes(c.text);
    EXPECT_EQ(bytes, c.bytes) << win::Utf16ToUtf8(c.text);
    // What the bytes read back as converts to the same bytes again.
    EXPECT_EQ(win::Utf16ToBytes(win::BytesToUtf16(bytes)), bytes);
  }
}

}  // namespace
