// FormatMessage inserts and escapes, the typed argument array, wsprintf's cap and MulDiv.
#include "platform/win/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/win/CodePage.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"

namespace {

// Formats with FROM_STRING | ARGUMENT_ARRAY | ALLOCATE_BUFFER, as the product's callers do; returns
// the text or, on failure, "<error N>".
std::string Format(const char16_t* text,
                   std::vector<win::FormatArg> args,
                   win::FormatArgWidth width = win::FormatArgWidth::k64,
                   DWORD extra_flags = 0) {
  win::FormatArgs array{args.data(), args.size(), width};
  LPWSTR out = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                               FORMAT_MESSAGE_ALLOCATE_BUFFER | extra_flags,
                           text, 0, 0, reinterpret_cast<LPWSTR>(&out), 0, &array);
  if (n == 0) {
    EXPECT_EQ(out, nullptr);
    return "<error " + std::to_string(GetLastError()) + ">";
  }
  std::string result = win::Utf16ToUtf8(std::u16string(out, n));
  EXPECT_EQ(LocalFree(out), nullptr);
  return result;
}

TEST(FormatMessage, InsertsAndConversions) {
  struct Case {
    const char16_t* text;
    std::vector<win::FormatArg> args;
    const char* expected;
  };
  const Case cases[] = {
      {u"Page %1!d!", {3}, "Page 3"},
      {u"%1 and %2", {u"one", "two"}, "one and two"},
      {u"%2!s!/%1!u!", {7u, u"x"}, "x/7"},
      {u"[%1!5d!][%1!-5d!][%1!05d!]", {-42}, "[  -42][-42  ][-0042]"},
      {u"%1!x! %1!X! %1!#x! %1!08lX!", {0xBEEFu}, "beef BEEF 0xbeef 0000BEEF"},
      {u"%1!I64u! %2!I64d!", {uint64_t{1} << 40, int64_t{-5}}, "1099511627776 -5"},
      {u"%1!.2s!|%1!6s!|%1!-6s!|", {u"abcd"}, "ab|  abcd|abcd  |"},
      {u"%1!c!%2!c!", {65u, 0x263Au}, "A\u263A"},
      {u"%1!*.*s!|%4", {6, 2, u"wxyz", u"end"}, "    wx|end"},
      {u"%1!d! %1!u!", {-1}, "-1 4294967295"},
      {u"%10", {1, 2, 3, 4, 5, 6, 7, 8, 9, u"ten"}, "ten"},
      {u"100%% %. %! %t%r%n%0ignored", {}, "100% . ! \t\r\r\n"},
      {u"line\r\nnext %1", {u"x"}, "line\r\nnext x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format(c.text, c.args), c.expected) << win::Utf16ToUtf8(c.text);
}

TEST(FormatMessage, RefusesInsertsItCannotReadSafely) {
  const std::string invalid = "<error " + std::to_string(ERROR_INVALID_PARAMETER) + ">";
  struct Case {
    const char16_t* text;
    std::vector<win::FormatArg> args;
    win::FormatArgWidth width;
  };
  const Case cases[] = {
      {u"%1 %2", {u"only one"}, win::FormatArgWidth::k64},  // past the count
      {u"%3", {}, win::FormatArgWidth::k64},                // no arguments at all
      {u"%1!s!", {42}, win::FormatArgWidth::k64},           // number read as text
      {u"%1!d!", {u"text"}, win::FormatArgWidth::k64},      // text read as number
      {u"%1!I64d!", {5}, win::FormatArgWidth::k32},         // 64-bit insert, 32-bit array
      {u"%1!d!", {int64_t{5}}, win::FormatArgWidth::k32},   // 64-bit value, 32-bit array
      {u"%1!d", {5}, win::FormatArgWidth::k64},             // unterminated format
      {u"%1!q!", {5}, win::FormatArgWidth::k64},            // unknown conversion
      {u"%1!99999d!", {5}, win::FormatArgWidth::k64},       // absurd width
      {u"%1!*d!", {-3, 5}, win::FormatArgWidth::k64},       // negative star width
      {u"trailing %", {}, win::FormatArgWidth::k64},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format(c.text, c.args, c.width), invalid) << win::Utf16ToUtf8(c.text);
  // A 32-bit array still formats 32-bit values.
  EXPECT_EQ(Format(u"%1!d!", {5}, win::FormatArgWidth::k32), "5");
  // Ignoring inserts copies them unread.
  EXPECT_EQ(Format(u"%1!d! %2 %n", {}, win::FormatArgWidth::k64, FORMAT_MESSAGE_IGNORE_INSERTS),
            "%1!d! %2 \r\n");
}

TEST(FormatMessage, CallerBufferAndSystemText) {
  char16_t buffer[8];
  win::FormatArg arg(u"abc");
  win::FormatArgs args{&arg, 1};
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"<%1>", 0, 0, buffer, 8, &args), 5u);
  EXPECT_EQ(std::u16string(buffer), u"<abc>");
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"<%1>", 0, 0, buffer, 5, &args), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  LPSTR text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_STREQ(text, "Access is denied.\r\n");
  LocalFree(text);
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                           0xDEAD, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(Wsprintf, ConversionsAndTheCap) {
  char16_t w[kWsprintfMaxChars + 16];
  EXPECT_EQ(wsprintfW(w, u"%s=%d %5.3d %-4u| %x %S %hs %I64d %c%%", u"k", -7, 4, 9u, 255u, "n", "h",
                      -(int64_t{1} << 40), 'Z'),
            41);
  EXPECT_EQ(win::Utf16ToUtf8(w), "k=-7   004 9   | ff n h -1099511627776 Z%");
  char a[64];
  EXPECT_EQ(wsprintfA(a, "%s/%S/%03d", "narrow", u"wide", 7), 15);
  EXPECT_STREQ(a, "narrow/wide/007");

  // The output stops at 1024 characters including the terminator.
  std::u16string long_text(3000, u'x');
  std::fill(std::begin(w), std::end(w), u'#');
  EXPECT_EQ(wsprintfW(w, u"%s%s", long_text.c_str(), u"tail"), kWsprintfMaxChars - 1);
  EXPECT_EQ(w[kWsprintfMaxChars - 1], u'\0');
  EXPECT_EQ(w[kWsprintfMaxChars], u'#');
  std::string long_narrow(2000, 'y');
  char big[kWsprintfMaxChars + 8];
  EXPECT_EQ(wsprintfA(big, "%s", long_narrow.c_str()), kWsprintfMaxChars - 1);
}

TEST(MulDiv, RoundsHalfAwayFromZeroAndReportsOverflow) {
  struct Case {
    int a, b, c, expected;
  };
  const Case cases[] = {
      {500, 65535, 1000, 32768},  // the progress bar's half-way point
      {1, 1, 2, 1},
      {-1, 1, 2, -1},
      {1, -1, 2, -1},
      {-1, -1, 2, 1},
      {5, 1, 3, 2},
      {4, 1, 3, 1},
      {10, 10, 0, -1},
      {INT_MAX, 2, 1, -1},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN, 1, 1, INT_MIN},
      {INT_MIN, -1, 1, -1},
      {300, 96, 72, 400},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

}  // namespace
