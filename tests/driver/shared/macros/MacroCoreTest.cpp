// The macro core: lookup rules, the built-in folder entries' fallback and the page number that
// single-page output adds to its file-name template.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "driver/shared/macros/MacroEvaluator.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Folders.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace {

using namespace macros;
namespace fs = std::filesystem;

std::u16string AddPage(const std::u16string& text, bool* changed) {
  char16_t field[MAX_PATH] = {};
  std::copy_n(text.c_str(), std::min<size_t>(text.size(), MAX_PATH - 1), field);
  *changed = AddPageNumberMacro(field);
  return FieldText(field, MAX_PATH);
}

TEST(AddPageNumberMacroTest, NumbersTemplatesThatDoNotNumberTheirPages) {
  const struct {
    std::u16string in;
    bool changed;
    std::u16string out;
  } cases[] = {
      {u"&[DocName(0)].&[ImageType]", true, u"&[DocName(0)]-&[PageNo].&[ImageType]"},
      {u"report", true, u"report-&[PageNo]"},
      {u"&[Page(3)].tif", false, u"&[Page(3)].tif"},
      {u"x&[Pa].tif", false, u"x&[Pa].tif"},
      {u"x&[].tif", false, u"x&[].tif"},  // an empty name counts as a page number
      {u"x&[PageNumber].tif", true, u"x&[PageNumber]-&[PageNo].tif"},
  };
  for (const auto& c : cases) {
    bool changed = false;
    EXPECT_EQ(win::Utf16ToUtf8(AddPage(c.in, &changed)), win::Utf16ToUtf8(c.out))
        << win::Utf16ToUtf8(c.in);
    EXPECT_EQ(changed, c.changed) << win::Utf16ToUtf8(c.in);
  }
}

// A long template keeps its extension and gets its page number: the name before the "." is cut,
// and never inside a macro.
TEST(AddPageNumberMacroTest, LongTemplatesAreCutBeforeTheExtension) {
  bool changed = false;
  const std::u16string long_name(251, u'a');
  std::u16string out = AddPage(long_name + u".tif", &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(out.size(), 259u);
  EXPECT_EQ(win::Utf16ToUtf8(out.substr(out.size() - 15)), "a-&[PageNo].tif");

  // 255 characters whose cut point falls inside "&[DocName(0)]": the macro goes whole.
  std::u16string with_macro = std::u16string(234, u'b') + u"&[DocName(0)]" + u".png";
  with_macro.insert(0, std::u16string(255 - with_macro.size(), u'c'));
  ASSERT_EQ(with_macro.size(), 255u);
  out = AddPage(with_macro, &changed);
  EXPECT_TRUE(changed);
  EXPECT_LE(out.size(), 259u);
  EXPECT_EQ(out.find(u"&[DocName"), std::u16string::npos);
  EXPECT_EQ(win::Utf16ToUtf8(out.substr(out.size() - 15)), "b-&[PageNo].png");

  // Nothing before the "." to give up: left alone.
  const std::u16string all_extension = u"." + std::u16string(254, u'e');
  out = AddPage(all_extension, &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(out, all_extension);
}

class MacroLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.path() + "/spool/drivers/x64/3";
    fs::create_directories(folder_);
  }
  std::unique_ptr<MacroEvaluator> Make(const std::string& script) {
    std::ofstream(folder_ + "/tsl.us") << script;
    MacroContext::Init(&context_, nullptr);
    return MacroEvaluator::Create(&context_);
  }

  tsl::testing::ScopedMachineRoot root_;
  std::string folder_;
  MacroContext context_;
};

TEST_F(MacroLookupTest, EmptyNameSelectsTheFirstNamedEntry) {
  auto evaluator = Make(
      "var Macros = { __hidden: function(n) { return 'h'; }, First: function(n) { return 'f' + n; "
      "},"
      " Second: function(n) { return 's'; } };");
  ASSERT_NE(evaluator, nullptr);
  EXPECT_EQ(evaluator->ExpandFor(&context_, u"[&[]|&[(7)]|&[__hidden]|&[Sec]]"),
            u"[f0|(7)|__hidden|s]");
}

// Without the shell's folders, Desktop and Documents come from the user's "Shell Folders" key.
TEST_F(MacroLookupTest, FolderEntriesFallBackToTheShellFoldersKey) {
  // A home folder too long for a path makes the shell's lookup fail.
  const std::string long_home = "/" + std::string(300, 'h');
  tsl::testing::ScopedEnv home("HOME", long_home.c_str());
  tsl::testing::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER,
                      u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const std::u16string desk = u"/srv/desk";
  RegSetValueExW(key, u"Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(desk.c_str()),
                 static_cast<DWORD>((desk.size() + 1) * 2));
  RegCloseKey(key);
  auto evaluator = Make("var Macros = {};");
  ASSERT_NE(evaluator, nullptr);
  char16_t shell[MAX_PATH] = {};
  ASSERT_LT(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, shell), 0);
  EXPECT_EQ(
      win::Utf16ToUtf8(evaluator->ExpandFor(&context_, u"&[Desktop]|&[Documents]|&[Pictures]")),
      "/srv/desk||");
}

}  // namespace
