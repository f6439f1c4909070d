// The control panel's rule list against a private registry: the next free rule key, the rows
// and their texts, sorting by a column, and Delete and Export with their messages.
#include "hotfolder/console/RuleList.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/user/Testing.h"
#include "platform/vcl/Forms.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

using tsl::testing::ScopedMachineRoot;

// Runs the rule list functions on real registry keys and a real list view. AddRule writes the
// keys, FillRuleList turns them into rows, and Column reads the cells back. Rows do not follow the
// registry by themselves, so a test fills the list again after changing keys.
class RuleListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    reg_.SetRootKey(HKEY_USERS);
    SetUpRuleColumns(list_, 600);
  }
  // A rule key with the values the list reads; format < 0 leaves ImageFileFormat out.
  void AddRule(const String& key, const String& name, int format, const String& input) {
    TLocalSettings rule;
    // Saving a default rule first creates the key with its usual values; the lines below then
    // overwrite just those the tests vary. OpenKey is told not to create, so it relies on this
    // save.
    rule.SaveToRegistry(reg_, String(kRulesKey) + u"\\" + key);
    ASSERT_TRUE(reg_.OpenKey(String(kRulesKey) + u"\\" + key, false));
    reg_.WriteString(u"RuleName", name);
    if (format >= 0)
      reg_.WriteInteger(u"ImageFileFormat", format);
    else
      reg_.DeleteValue(u"ImageFileFormat");
    reg_.WriteString(u"InputFolder", input);
    reg_.WriteString(u"OutputFolder", u"/srv/out\\");
    // reg_ is shared with the functions under test, so they should not start with this key still
    // open.
    reg_.CloseKey();
  }
  String Column(int row, int column) const {
    const vcl::TListItem* item = list_.Item(row);
    // Column 0 is the caption and column n is sub-item n - 1, so column 2, the input folder, is
    // SubItems[1]. A column past the end throws instead of reading stray memory.
    return column == 0 ? item->Caption : item->SubItems.at(static_cast<size_t>(column - 1));
  }

  ScopedMachineRoot root_;
  vcl::TRegistry reg_;
  vcl::TForm form_{nullptr, u"TRuleListForm", vcl::TFormBorderStyle::bsSingle};
  vcl::TListView list_{&form_, &form_};
};

TEST_F(RuleListTest, NewRuleKeyFillsTheFirstGap) {
  EXPECT_FALSE(reg_.KeyExists(kRulesKey));
  EXPECT_EQ(NewRuleKey(reg_), String(kRulesKey) + u"\\Rule1") << "the rules key is created";
  EXPECT_TRUE(reg_.KeyExists(kRulesKey));
  AddRule(u"Rule1", u"A", 7, u"/a\\");
  AddRule(u"Rule3", u"C", 7, u"/c\\");
  // Rule1 and Rule3 are taken, so counting on from the highest number would give Rule4; the gap at
  // 2 must win.
  EXPECT_EQ(NewRuleKey(reg_), String(kRulesKey) + u"\\Rule2");
  // Registry key names ignore case, so offering Rule2 again would reuse this existing key and
  // overwrite its rule.
  AddRule(u"rule2", u"B", 7, u"/b\\");
  EXPECT_EQ(NewRuleKey(reg_), String(kRulesKey) + u"\\Rule4") << "names compare without case";
}

TEST_F(RuleListTest, RowsShowShortNamesAndSortByColumn) {
  AddRule(u"Rule1", u"Invoices", 7, u"/in/a\\");
  AddRule(u"Rule2", u"  ", 3, u"/in/b\\");
  AddRule(u"Rule3", u"faxes", 9, u"");
  FillRuleList(reg_, list_);
  ASSERT_EQ(list_.Count(), 3);
  // A case-sensitive sort would put "faxes" last, as lower-case letters come after capitals.
  SortRuleList(list_, 0);
  // Rule names ignore case: "faxes" before "Invoices", "Not assigned !" last.
  EXPECT_EQ(Column(0, 0), u"faxes");
  EXPECT_EQ(Column(0, 1), u"Unknown");
  EXPECT_EQ(Column(0, 2), u"Not assigned !");
  EXPECT_EQ(Column(1, 0), u"Invoices");
  // The row at index 1 still leads to Rule1, so the key travels with its row and is not worked out
  // from the position.
  EXPECT_EQ(RuleKeyOf(*list_.Item(1)), String(kRulesKey) + u"\\Rule1");
  EXPECT_EQ(Column(2, 0), u"Not assigned !");
  EXPECT_EQ(Column(2, 1), u"TIFF");
  // By format, twice: the same ascending order.
  for (int round = 0; round < 2; ++round) {
    SortRuleList(list_, 1);
    EXPECT_EQ(Column(0, 1), u"PDF");
    EXPECT_EQ(Column(1, 1), u"TIFF");
    EXPECT_EQ(Column(2, 1), u"Unknown");
  }
  for (auto [format, name] : {std::pair{0, u"BMP"}, std::pair{2, u"JPEG"}, std::pair{5, u"DCX"},
                              std::pair{6, u"PNG"}, std::pair{-1, u"Unknown"}}) {
    EXPECT_EQ(FormatShortName(format), name);
  }
  // A rule without its format stops the refresh with an error.
  AddRule(u"Rule4", u"Broken", -1, u"/x\\");
  EXPECT_ANY_THROW(FillRuleList(reg_, list_));
  // How many rows survive the failed refresh is left open; the limit of 3 only rules out a row for
  // the broken rule.
  EXPECT_LE(list_.Count(), 3);
}

TEST_F(RuleListTest, DeleteAsksOnceAndExportWritesTheIni) {
  AddRule(u"Rule1", u"Invoices", 7, u"/in/a\\");
  FillRuleList(reg_, list_);
  ASSERT_EQ(list_.Count(), 1);
  // This refers to an item inside list_ and is still read after the rule is deleted, so the list
  // must not be refilled before its last use.
  const vcl::TListItem& row = *list_.Item(0);
  user::Script(user::Expect().TextContains(u"Delete rule \"Invoices\"?").Answer(IDNO));
  EXPECT_FALSE(DeleteRule(reg_, row));
  EXPECT_TRUE(reg_.KeyExists(RuleKeyOf(row)));

  tsl::testing::TempDir dir;
  const String file = win::Utf8ToUtf16(dir.File("Invoices.ini"));
  ASSERT_TRUE(ExportRule(reg_, row, file));
  std::ifstream in(dir.File("Invoices.ini"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Finding the name as consecutive single bytes also shows that the file is not written as
  // UTF-16.
  EXPECT_NE(bytes.find("Invoices"), std::string::npos);
  // The directory "missing" does not exist, so the file cannot be created. The export then has to
  // return false and also tell the user.
  const String bad = win::Utf8ToUtf16(dir.File("missing/Invoices.ini"));
  EXPECT_FALSE(ExportRule(reg_, row, bad));
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_EQ(user::MessageBoxLog().back().text, u"Error copying to \"" + bad + u"\"!");

  user::Script(user::Expect().TextContains(u"Delete rule").Answer(IDYES));
  EXPECT_TRUE(DeleteRule(reg_, row));
  EXPECT_FALSE(reg_.KeyExists(RuleKeyOf(row)));
  // The log also holds the export error, so only boxes with the delete question count: one
  // answered No and one answered Yes.
  int asked = 0;
  for (const auto& box : user::MessageBoxLog())
    asked += box.text.find(u"Delete rule") != String::npos;
  EXPECT_EQ(asked, 2) << "once per Delete";
  FillRuleList(reg_, list_);
  EXPECT_EQ(list_.Count(), 0);
}

}  // namespace
}  // namespace sg
