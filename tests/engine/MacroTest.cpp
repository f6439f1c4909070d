// File-name macros with the real script host and the shipped macro script.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/macros/MacroEvaluator.h"
#include "platform/shell/Environment.h"
#include "platform/shell/Folders.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace {

using namespace engine;
namespace fs = std::filesystem;

// Expands file-name templates with a real script file on disk instead of a stub. Most tests write
// tsl.us into a folder below a temporary machine root, obtain the evaluator and expand templates
// against a MacroContext that carries the document and page. The script has to be in place before
// the evaluator is requested, because that request is what loads it or fails. The evaluator
// outlives a single test, so it is reset both before and after each one. The last test edits
// template text in place and needs no script.
class MacroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMacroEvaluatorForTesting();
    user::ResetScript();
    folder_ = root_.path() + "/spool/drivers/x64/3";
    fs::create_directories(folder_);
  }
  void TearDown() override { ResetMacroEvaluatorForTesting(); }
  // copy_file throws when the target exists, so this can run once per test and not after
  // InstallScript.
  void InstallShippedScript() { fs::copy_file(TSL_MACRO_SCRIPT, folder_ + "/tsl.us"); }
  void InstallScript(const std::string& text) { std::ofstream(folder_ + "/tsl.us") << text; }
  // Copies the terminator too and does not check the field's size: the caller must pass text that
  // fits.
  static void SetText(char16_t* field, const std::u16string& text) {
    std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }

  tsl::testing::ScopedMachineRoot root_;
  std::string folder_;
};

TEST_F(MacroTest, ShippedScriptNamesTheDefaultTemplate) {
  InstallShippedScript();
  JobSettings settings{};
  settings.format = 6;
  // The hex escape ends at the first dot, so the name holds the control character U+0001 and then
  // two dots.
  SetText(settings.document, u"Report: Q1/2 \x0001..");
  MacroContext context;
  MacroContext::Init(&context, &settings);
  context.page_number = 7;
  MacroEvaluator* evaluator = SetJobMacroContext(&context);
  ASSERT_NE(evaluator, nullptr);
  char16_t documents[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents), 0);
  // The colon, the slash and U+0001 each become "_", while trailing dots stay because other
  // characters precede them.
  EXPECT_EQ(
      evaluator->ExpandFor(&context, u"&[Documents]/Out/&[DocName(0)]-&[PageNo].&[ImageType]"),
      FieldText(documents, MAX_PATH) + u"/Out/Report_ Q1_2 _..-7.png");
  // Argument 2 lower-cases the name and PageNo(3) pads 7 to 007. An unknown macro leaves its bare
  // name, and an unclosed one loses only its "&[".
  EXPECT_EQ(evaluator->ExpandFor(&context, u"&[DocName(2)]|&[PageNo(3)]|&[Foo]|abc&[TEMP"),
            u"report_ q1_2 _..|007|Foo|abcTEMP");
  EXPECT_EQ(evaluator->ExpandFor(&context, u"&[System Drive]"),
            win::Utf8ToUtf16(win::HomeFolder()));
  // A document name of dots only becomes "_".
  SetText(context.settings.document, u"..");
  EXPECT_EQ(evaluator->ExpandFor(&context, u"&[DocName(0)]"), u"_");
  // Capacity 10 keeps the first 9 characters.
  char16_t small[10];
  evaluator->ExpandFor(&context, small, 10, u"0123456789abcdefghij");
  EXPECT_EQ(std::u16string(small), u"012345678");
}

TEST_F(MacroTest, LookupByPrefixNumbersAndHiddenFunctions) {
  InstallScript(
      "var Macros = { Echo: function(n) { return 'e' + n; }, __x: function() { return 'h'; },"
      " Num: function() { return 12.5; }, Fail: function() { throw 1; } };");
  MacroEvaluator* evaluator = GetMacroEvaluator();
  ASSERT_NE(evaluator, nullptr);
  MacroContext context;
  MacroContext::Init(&context, nullptr);
  // "Ec" finds Echo by prefix and passes 12, giving "e12"; Num adds "12.5". The name starting with
  // two underscores is not callable and Fail throws, so both leave their names, Fail without its
  // argument. USER is a prefix of USERNAME, entry 4 of the built-in table.
  EXPECT_EQ(evaluator->ExpandFor(&context, u"&[Ec( 12)]&[Num]&[__x]&[Fail(3)]&[USER]"),
            u"e1212.5__xFail" + evaluator->table()[4].value);
  EXPECT_EQ(evaluator->table()[4].name, u"USERNAME");
}

TEST_F(MacroTest, UnsetTempTakesTheComputerName) {
  InstallScript("var Macros = {};");
  tsl::testing::ScopedEnv temp("TEMP", nullptr);
  tsl::testing::ScopedEnv tmpdir("TMPDIR", nullptr);
  MacroEvaluator* evaluator = GetMacroEvaluator();
  ASSERT_NE(evaluator, nullptr);
  auto table = evaluator->table();
  // Stops the test before table[2] is read from a shorter table. A new built-in changes this count
  // and may shift the fixed positions 2 and 4 used in these tests.
  ASSERT_EQ(table.size(), 9u);
  EXPECT_EQ(table[2].name, u"TEMP");
  EXPECT_FALSE(table[2].value.empty());
}

TEST_F(MacroTest, WithoutMacrosObjectNothingIsReplaced) {
  InstallScript("var x = 1;");
  MacroEvaluator* evaluator = GetMacroEvaluator();
  ASSERT_NE(evaluator, nullptr);
  MacroContext context;
  MacroContext::Init(&context, nullptr);
  // Without a Macros object even the built-in names stay unexpanded, although the evaluator itself
  // exists.
  EXPECT_EQ(evaluator->ExpandFor(&context, u"&[USERNAME]/&[TEMP]"), u"USERNAME/TEMP");
}

TEST_F(MacroTest, ParseErrorShowsTheScriptErrorBoxAndNoEvaluator) {
  InstallScript("var Macros = {\n  A: function( {\n};\n");
  // The answer must be queued first, since the next call raises the box.
  user::Script(user::Expect().TextContains(u"parsing macro script").Answer(IDOK));
  EXPECT_EQ(GetMacroEvaluator(), nullptr);
  auto log = user::MessageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].title, u"TSL - Script error");
  EXPECT_NE(log[0].text.find(u"Location: Line 2; Pos 0"), std::u16string::npos)
      << win::Utf16ToUtf8(log[0].text);
}

TEST_F(MacroTest, MissingScriptGivesNoEvaluator) {
  EXPECT_EQ(GetMacroEvaluator(), nullptr);
}

TEST_F(MacroTest, TwoJobsOnTwoThreadsEachSeeTheirOwnDocument) {
  InstallShippedScript();
  MacroContext a, b;
  JobSettings settings{};
  SetText(settings.document, u"alpha");
  MacroContext::Init(&a, &settings);
  // The same settings object is refilled for the second job, so this also relies on Init having
  // copied "alpha" into the first context.
  SetText(settings.document, u"beta");
  MacroContext::Init(&b, &settings);
  MacroEvaluator* evaluator = SetJobMacroContext(&a);
  ASSERT_NE(evaluator, nullptr);
  // Both threads may count a mismatch, hence the atomic; it is read after both joins.
  std::atomic<int> wrong{0};
  auto run = [&](MacroContext* context, const std::u16string& expected) {
    for (int i = 0; i < 1000; ++i) {
      if (evaluator->ExpandFor(context, u"&[DocName(0)]") != expected) {
        ++wrong;
      }
    }
  };
  std::thread one(run, &a, u"alpha");
  std::thread two(run, &b, u"beta");
  one.join();
  two.join();
  EXPECT_EQ(wrong.load(), 0);
  // A job that ends hands back its context; the default one becomes current.
  evaluator->ReleaseContext(&b);
  evaluator->ReleaseContext(&a);
  // The outer brackets are plain text: only "&[" opens a macro, so "[" and "]" surround the "_" of
  // the default context.
  EXPECT_EQ(evaluator->ExpandFor(nullptr, u"[&[DocName(0)]]"), u"[_]");
}

TEST(AddPageNumberMacro, InsertsOnceAndCutsLongTemplates) {
  char16_t text[MAX_PATH] = u"&[Documents]\\Out.tif";
  EXPECT_TRUE(AddPageNumberMacro(text));
  EXPECT_EQ(std::u16string(text), u"&[Documents]\\Out-&[PageNo].tif");
  EXPECT_FALSE(AddPageNumberMacro(text));
  // &[Page(2)] already counts as a page number, so the text is left alone.
  char16_t page[MAX_PATH] = u"x&[Page(2)]";
  EXPECT_FALSE(AddPageNumberMacro(page));
  char16_t none[MAX_PATH] = u"noext";
  EXPECT_TRUE(AddPageNumberMacro(none));
  EXPECT_EQ(std::u16string(none), u"noext-&[PageNo]");
  // 251 characters take the page number by giving up their last two.
  std::u16string long_text(251, u'a');
  char16_t big[MAX_PATH];
  std::memcpy(big, long_text.c_str(), (long_text.size() + 1) * 2);
  // The insert "-&[PageNo]" is 10 characters and MAX_PATH leaves 259 before the terminator, so 249
  // of the original characters remain.
  EXPECT_TRUE(AddPageNumberMacro(big));
  EXPECT_EQ(std::u16string(big), std::u16string(249, u'a') + u"-&[PageNo]");
}

}  // namespace
