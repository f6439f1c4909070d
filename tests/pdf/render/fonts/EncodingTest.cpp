// Built-in encodings judged by independent tables (fontTools, Python's code pages, the
// base-35 AFM files), and Differences arrays applied to a font's encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/GlyphNames.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/LatinSet.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/render/fontfile/BuilderData.h"
#include "pdf/render/fonts/EncodingTables.h"
#include "pdf/render/fonts/FontEncoding.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

using tsl::testing::Lines;

// Each external list arrives as text lines of a code and its values, and the tests walk it beside
// the library's table, using a null table entry for an unnamed code. Most comparisons sit inside
// loops that stop at the first unreadable line, so a count after the loop shows that the whole
// list was compared. The fixture opens the thread's context before each test body and closes it
// afterwards. Arrays handed to the encoding calls stay owned by the test, which frees them with
// ReleaseObject.
class EncodingTest : public ::testing::Test {
 protected:
  void SetUp() override { GeneralInit(); }
  void TearDown() override { GeneralTerminate(); }
};

// Lines of "code value" (or "code name") printed by a Python snippet.
std::string RunPython(const char* program) {
  // The program travels inside single quotes on a shell command line, so a snippet must not
  // contain a single quote itself; Python strings in it use double quotes.
  std::string command = std::string("/usr/bin/python3 -c '") + program + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  // A failed script may already have printed some lines. Dropping them lets callers detect any
  // failure, a missing Python module included, by testing for empty output.
  if (pclose(pipe) != 0)
    out.clear();
  return out;
}

int32_t ValueOf(const char* name) {
  // A null name gives -1, the same value the scripts print for a byte without a character, so both
  // sides can be compared as plain integers.
  return name == nullptr ? -1 : GlyphNameToUnicode(name, std::strlen(name));
}

TEST_F(EncodingTest, StandardAgreesWithFontTools) {
  const std::string out = RunPython(
      "from fontTools.encodings.StandardEncoding import StandardEncoding as S\n"
      "for c, n in enumerate(S): print(c, n)");
  ASSERT_FALSE(out.empty());
  int code = 0, checked = 0;
  char name[64];
  for (const std::string& line : Lines(out)) {
    if (std::sscanf(line.c_str(), "%d %63s", &code, name) != 2)
      break;
    // A null entry means that the code has no name, which fontTools spells .notdef.
    const char* ours = kStandardEncodingNames[code];
    EXPECT_STREQ(ours == nullptr ? ".notdef" : ours, name) << code;
    ++checked;
  }
  // Without this count, output that breaks off early would pass after comparing only its first
  // lines.
  EXPECT_EQ(checked, 256);
}

TEST_F(EncodingTest, MacExpertAgreesWithGhostscript) {
  // For each code, =only prints the number, print adds a space and == writes the name with its
  // leading slash, giving lines such as "65 /name". The slash in the scan format below consumes
  // that mark, so the names compare without it.
  FILE* pipe = popen(
      "gs -q -dNODISPLAY -dBATCH -dSAFER -c "
      "'0 1 255 { dup =only ( ) print /MacExpertEncoding findencoding exch get == } for'",
      "r");
  ASSERT_NE(pipe, nullptr);
  const TFontEncoding encoding = TFontEncoding::Builtin(kMacExpertEncoding, "test");
  int code = 0, checked = 0, named = 0;
  char name[64];
  while (std::fscanf(pipe, "%d /%63s", &code, name) == 2 && code >= 0 && code < 256) {
    const char* ours = encoding.GetNameOrNull(code);
    EXPECT_STREQ(ours == nullptr ? ".notdef" : ours, name) << code;
    ++checked;
    named += ours != nullptr;
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(checked, 256);
  // Two lists that are both .notdef throughout would agree at each code; the number of named codes
  // rules that out.
  EXPECT_EQ(named, 165);
}

// The name at each code maps through the glyph list to what the code page decodes, apart
// from the codes the tables define on purpose: WinAnsi's bullets for unused codes (and for
// 142 and 158), space at 160 and hyphen at 173; MacRoman's currency at 219 and space at 202.
TEST_F(EncodingTest, LatinEncodingsAgreeWithCodePages) {
  // cp1252 leaves some bytes undefined, and "replace" turns those into U+FFFD, which is printed as
  // -1. The doubled backslash keeps the escape for Python to read instead of the C++ compiler.
  const std::string out = RunPython(
      "for c in range(256):\n"
      " w = bytes([c]).decode(\"cp1252\", \"replace\")\n"
      " m = bytes([c]).decode(\"mac_roman\")\n"
      " print(c, ord(w) if w != \"\\ufffd\" else -1, ord(m))");
  ASSERT_FALSE(out.empty());
  int code, win, mac, checked = 0;
  for (const std::string& line : Lines(out)) {
    if (std::sscanf(line.c_str(), "%d %d %d", &code, &win, &mac) != 3)
      break;
    // Control codes and 127 are not compared, but they still count as read, so the total below
    // stays 256.
    if (code >= 32 && code != 127) {
      const int32_t w = ValueOf(kWinAnsiEncodingNames[code]);
      // Code 129, for example, is undefined in cp1252 and arrives as -1, so 0x2022 is expected.
      // Codes 142 and 158 do decode to letters there and therefore have to be listed by number.
      const bool bullet = win == -1 || code == 142 || code == 158;
      const int32_t spaced = code == 160 ? 0x20 : code == 173 ? 0x2D : win;
      EXPECT_EQ(w, bullet ? 0x2022 : spaced) << "winansi " << code;
      // When the table has no name, m is -1 and the expected value becomes -1 too, so Python's
      // character is ignored. Codes 202 and 219 are tested before that case and must therefore be
      // named.
      const int32_t m = ValueOf(kMacRomanEncodingNames[code]);
      // 219 is currency and 202 also space; the table leaves some codes unnamed.
      const int32_t expected = code == 219 ? 0xA4 : code == 202 ? 0x20 : m == -1 ? -1 : mac;
      EXPECT_EQ(m, expected) << "macroman " << code;
    }
    ++checked;
  }
  EXPECT_EQ(checked, 256);
  EXPECT_STREQ(kWinAnsiEncodingNames[128], "Euro");
}

// The thread's Latin character set agrees with the three Latin encodings' own tables, and its
// PDFDocEncoding column with pikepdf's codec.
TEST_F(EncodingTest, LatinCharSetAgreesWithTheEncodings) {
  const struct {
    const char* const* names;
    // A pointer to member selects the field of SLatinChar that belongs to the table, so one loop
    // serves all three encodings.
    uint8_t SLatinChar::*column;
  } encodings[] = {{kStandardEncodingNames, &SLatinChar::standard},
                   {kMacRomanEncodingNames, &SLatinChar::mac_roman},
                   {kWinAnsiEncodingNames, &SLatinChar::win_ansi}};
  for (const auto& encoding : encodings) {
    for (int code = 0; code < 256; ++code) {
      const char* name = encoding.names[code];
      if (name == nullptr)
        continue;
      const SLatinChar* ch = FindLatinChar(name);
      ASSERT_NE(ch, nullptr) << name;
      const int listed = ch->*encoding.column;
      // A name at more than one code lists one of them (space, hyphen, WinAnsi's bullets).
      if (listed != code) {
        // A column holds a single code per character. WinAnsi has space at both 32 and 160, so
        // whichever of them is listed, the other passes because the listed code bears the same
        // name.
        EXPECT_STREQ(encoding.names[listed], name) << code;
      }
    }
  }
  // This is the opposite direction: the loop above finds table names absent from the set, while
  // this one finds codes in the set that the tables give to another name. A column value of 0
  // marks a character that the encoding lacks.
  for (const SLatinChar& ch : kLatinCharSet) {
    for (const auto& encoding : encodings) {
      const int listed = ch.*encoding.column;
      if (listed != 0) {
        EXPECT_STREQ(encoding.names[listed], ch.name);
      }
    }
  }
  const std::string out = RunPython(
      "import pikepdf\n"
      "for c in range(256):\n"
      " t = bytes([c]).decode(\"pdfdoc\", \"replace\")\n"
      " print(c, ord(t) if len(t) == 1 and t != \"\\ufffd\" else -1)");
  ASSERT_FALSE(out.empty());
  int decoded[256];
  // The fill value differs from the -1 printed for an undecodable byte, so a code whose line never
  // arrived cannot be mistaken for one.
  std::fill(decoded, decoded + 256, -2);
  int code, value;
  for (const std::string& line : Lines(out)) {
    if (std::sscanf(line.c_str(), "%d %d", &code, &value) != 2)
      break;
    if (code >= 0 && code < 256)
      decoded[code] = value;
  }
  int checked = 0;
  for (const SLatinChar& ch : kLatinCharSet) {
    if (ch.pdf_doc == 0)
      continue;
    EXPECT_EQ(decoded[ch.pdf_doc], ValueOf(ch.name)) << ch.name;
    ++checked;
  }
  // Entries with a pdf_doc of 0 were skipped, so equality here means that every character in the
  // set has a PDFDocEncoding code.
  EXPECT_EQ(checked, static_cast<int>(kLatinCharCount));
}

TEST_F(EncodingTest, SymbolicEncodingsAgreeWithAfmFiles) {
  const struct {
    const char* afm;
    const char* const* table;
    // Tables run past 255 to hold names without a one-byte code: one extra entry for Symbol, and
    // 14 for ZapfDingbats, as many as the codes 128 to 141.
    int32_t count;
  } fonts[] = {{"StandardSymbolsPS.afm", kSymbolEncodingNames, 257},
               {"D050000L.afm", kZapfDingbatsEncodingNames, 270}};
  for (const auto& font : fonts) {
    const std::string path = std::string("/usr/share/fonts/type1/urw-base35/") + font.afm;
    FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr) << path;
    char line[512];
    int matched = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
      int code;
      char name[64];
      // Lines that are not character metrics fail the scan, and glyphs the AFM file leaves
      // unencoded carry the code -1; both are skipped.
      if (std::sscanf(line, "C %d ; WX %*d ; N %63s", &code, name) != 2 || code < 0)
        continue;
      if (std::strcmp(name, "apple") == 0 || (code >= 128 && code <= 141)) {
        // Past the one-byte codes in our table.
        bool found = false;
        for (int32_t i = 256; i < font.count; ++i)
          found |= std::strcmp(font.table[i], name) == 0;
        EXPECT_TRUE(found) << name;
        continue;
      }
      ASSERT_NE(font.table[code], nullptr) << font.afm << " " << code;
      EXPECT_STREQ(font.table[code], name) << font.afm << " " << code;
      ++matched;
    }
    std::fclose(file);
    // A file whose lines never fit the scan format would compare nothing and pass, so a minimum
    // number of matches is required.
    EXPECT_GT(matched, 180) << font.afm;
  }
}

// An array of integers and names from a text such as "0 A B 300 y".
SArrayObj* Differences(const std::string& text) {
  // The caller owns the returned array and must release it.
  auto* array = new SArrayObj(-1, -1, nullptr);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos)
      end = text.size();
    const std::string word = text.substr(pos, end - pos);
    // A leading digit makes an integer, and the word (s) makes a string object, a type that a
    // Differences array may not hold. Anything else becomes a name.
    if (word[0] >= '0' && word[0] <= '9')
      array->Append(new SIntObj(std::stoi(word), -1, -1, nullptr));
    else if (word == "(s)")
      array->Append(new SStringObj(kObjString, "s", 1, -1, -1, nullptr));
    else
      array->Append(new SStringObj(kObjName, word.data(), word.size(), -1, -1, nullptr));
    pos = end + 1;
  }
  return array;
}

TEST_F(EncodingTest, DifferencesChangeTheFontsNames) {
  TFontEncoding winansi = TFontEncoding::Builtin(kWinAnsiEncoding, "test");
  SArrayObj* zero_ab = Differences("0 A B");
  winansi.ChangeEncodingTab(zero_ab);
  // Differences starting at code 0 name code 0 itself, in every kind of font.
  EXPECT_STREQ(winansi.GetName(0), "A");
  // Names after a number take consecutive codes: 0 gets A and 1 gets B.
  EXPECT_STREQ(winansi.GetName(1), "B");
  EXPECT_STREQ(winansi.GetName(65), "A");
  // A now stands at codes 0 and 65, and the lookup returns the lower one.
  EXPECT_EQ(winansi.IndexOf("A", 1), 0);

  TFontEncoding type3 = TFontEncoding::Builtin(kStandardEncoding, "test");
  type3.flags |= TFontEncoding::kCodeZeroNamed;
  type3.ChangeEncodingTab(zero_ab);
  EXPECT_STREQ(type3.GetName(0), "A");
  // The array served two encodings and is gone before the copy is made, so the names read below
  // cannot depend on its strings.
  ReleaseObject(zero_ab);

  TFontEncoding copy;
  copy.CopyFrom(type3);
  EXPECT_STREQ(copy.GetName(0), "A");
  EXPECT_EQ(copy.id, kStandardEncoding);
  // Outside 0 to 255, GetNameOrNull answers null where GetName raises.
  EXPECT_EQ(copy.GetNameOrNull(-1), nullptr);
  EXPECT_EQ(copy.GetNameOrNull(256), nullptr);
  EXPECT_THROW(copy.GetName(256), TException);
}

// A thread's default encoding lives until the thread ends, after the thread's context: an
// encoding and the names a Differences array gave it outlive the context they were made in.
TEST(FontEncodingLife, OutlivesTheContextItWasMadeIn) {
  std::optional<TFontEncoding> kept;
  std::thread maker([&kept] {
    GeneralInit();
    kept.emplace(TFontEncoding::Builtin(kStandardEncoding, "test"));
    SArrayObj* array = Differences("65 Alpha Beta");
    kept->ChangeEncodingTab(array);
    ReleaseObject(array);
    TFontEncoding copy(*kept);
    EXPECT_STREQ(copy.GetName(66), "Beta");
    // The context ends while kept still holds the encoding; the checks after the join run on a
    // thread that never called GeneralInit.
    GeneralTerminate();
  });
  maker.join();
  ASSERT_TRUE(kept.has_value());
  EXPECT_STREQ(kept->GetName(65), "Alpha");
  EXPECT_STREQ(kept->GetName(67), "C");
  // A code within range but without a name gives null, not an error.
  EXPECT_EQ(kept->GetName(1), nullptr);
  EXPECT_EQ(kept->IndexOf("Beta", 4), 66);
  kept.reset();
}

TEST_F(EncodingTest, BrokenDifferencesRaise) {
  const struct {
    const char* text;
    // With 0 any TException is accepted. In "255 a b" the first name still fits, and the second
    // would need code 256.
    int code;  // 0: the list's index error
  } cases[] = {{"65 x 300 y", 0}, {"65 x (s)", 25}, {"255 a b", 0}, {"4294967 a", 0}};
  for (const auto& c : cases) {
    TFontEncoding e = TFontEncoding::Builtin(kStandardEncoding, "test");
    SArrayObj* array = Differences(c.text);
    try {
      e.ChangeEncodingTab(array);
      ADD_FAILURE() << c.text;
    } catch (const TException& error) {
      EXPECT_TRUE(c.code == 0 || error.code() == c.code) << c.text << " " << error.code();
    }
    // Texts starting with 65 fail only after x was stored, and that name remains: an error does
    // not undo earlier changes.
    if (c.text[0] == '6') {
      EXPECT_STREQ(e.GetName(65), "x") << c.text;
    }
    ReleaseObject(array);
  }
  TFontEncoding e = TFontEncoding::Builtin(kStandardEncoding, "test");
  SIntObj number(1, -1, -1, nullptr);
  EXPECT_THROW(e.ChangeEncodingTab(&number), TException);
  EXPECT_THROW(TFontEncoding::Builtin(kEncodingNone, "test"), TException);
}

TEST_F(EncodingTest, BuildersNamedEncodingsUseTheTables) {
  SFontEncoding e;
  ASSERT_TRUE(MakeNamedEncoding("winansi", &e));
  EXPECT_EQ(e.names[128], "Euro");
  EXPECT_EQ(e.names[39], "quotesingle");
  ASSERT_TRUE(MakeNamedEncoding("standard", &e));
  // Code 39 tells the two tables apart, and shows that the second call replaced the names left by
  // the first.
  EXPECT_EQ(e.names[39], "quoteright");
  EXPECT_FALSE(MakeNamedEncoding("pdfdoc", &e));
}

// The font's encoding from BaseFont, the document default and the Encoding entry.
TEST_F(EncodingTest, FontEncodingSetUp) {
  const TFontEncoding standard = TFontEncoding::Builtin(kStandardEncoding, "test");
  SStringObj symbol(kObjName, "Symbol", 6, -1, -1, nullptr);
  SStringObj dingbats(kObjName, "ZapfDingbats", 12, -1, -1, nullptr);
  EXPECT_EQ(SetupFontEncoding(&symbol, standard, false, nullptr).id, kSymbolEncoding);
  // Unlike Symbol, the ZapfDingbats font name does not select a table of its own here; the default
  // passed in stays.
  EXPECT_EQ(SetupFontEncoding(&dingbats, standard, false, nullptr).id, kStandardEncoding);

  SKeyWordObj winansi(kKwWinAnsiEncoding);
  TFontEncoding e = SetupFontEncoding(&symbol, standard, false, &winansi);
  EXPECT_EQ(e.id, kWinAnsiEncoding);
  EXPECT_STREQ(e.GetName(128), "Euro");
  SStringObj cmap_name(kObjName, "Identity-H", 10, -1, -1, nullptr);
  // A name object that is no known encoding, such as a CMap name, leaves the default without an
  // error.
  EXPECT_EQ(SetupFontEncoding(nullptr, standard, false, &cmap_name).id, kStandardEncoding);

  // A dictionary: BaseEncoding first, then Differences, which may name code 0.
  auto* dict = new SDictObj(-1, -1, nullptr);
  // Differences enters the dictionary ahead of BaseEncoding. Applied in that order, the MacRoman
  // table would overwrite a and b, so the checks below need the base to be laid down first.
  dict->AddEntry("Differences", 11, LookupKeyword("Differences", 0), Differences("0 a 66 b"));
  dict->AddEntry("BaseEncoding", 12, LookupKeyword("BaseEncoding", 0),
                 new SKeyWordObj(kKwMacRomanEncoding));
  e = SetupFontEncoding(nullptr, standard, true, dict);
  EXPECT_EQ(e.id, kMacRomanEncoding);
  EXPECT_STREQ(e.GetName(0), "a");
  EXPECT_STREQ(e.GetName(66), "b");
  EXPECT_STREQ(e.GetName(219), "currency");
  ReleaseObject(dict);

  SKeyWordObj bad(LookupKeyword("Symbol", 0));
  try {
    SetupFontEncoding(nullptr, standard, false, &bad);
    ADD_FAILURE();
  } catch (const TException& error) {
    // A keyword that is not an encoding raises 67, whereas the Identity-H name object above was
    // let through.
    EXPECT_EQ(error.code(), 67);
  }
  auto* pdfdoc = new SDictObj(-1, -1, nullptr);
  pdfdoc->AddEntry("BaseEncoding", 12, LookupKeyword("BaseEncoding", 0),
                   new SStringObj(kObjName, "PDFDocEncoding", 14, -1, -1, nullptr));
  // Inside a dictionary the rule is stricter: an unsupported name as BaseEncoding raises instead
  // of falling back to the default.
  EXPECT_THROW(SetupFontEncoding(nullptr, standard, false, pdfdoc), TException);
  ReleaseObject(pdfdoc);
  SIntObj number(3, -1, -1, nullptr);
  EXPECT_THROW(TreatEncDict(&e, &number), TException);
}

}  // namespace
}  // namespace pdf
