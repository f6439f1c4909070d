// The control panel's main window in scripted sessions: its components by name, the rule
// commands through the toolbar with a fake rule editor, sorting by a column click, the
// application handler's text for a dialog that is not built, and a snapshot.
#include "hotfolder/console/MainForm.h"

#include <gtest/gtest.h>

#include "hotfolder/console/RuleList.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    reg_.SetRootKey(HKEY_USERS);
    TSettings settings;
    settings.SaveToRegistry(reg_, kProductKey);
  }
  void AddRule(const String& key, const String& name, int format) {
    TLocalSettings rule;
    rule.SetRuleName(name);
    rule.ImageFileFormat = format;
    rule.SetInputFolder(u"/srv/in/" + key);
    rule.SetOutputFolder(u"/srv/out/" + key);
    rule.SaveToRegistry(reg_, String(kRulesKey) + u"\\" + key);
  }
  // A rule editor that records what it was given and saves the rule when `save` is set.
  TConsoleDialogs FakeEditor() {
    TConsoleDialogs dialogs = StandInDialogs();
    dialogs.edit_rule = [this](TRuleEditRequest& request) {
      requests_.push_back(request);
      rules_.push_back(*request.rule);
      if (save_)
        request.rule->SaveToRegistry(reg_, request.rule->KeyPath);
    };
    return dialogs;
  }
  static String Caption(vcl::TForm& form, const char16_t* name) {
    auto* control = dynamic_cast<vcl::TControl*>(form.FindComponent(name));
    return control ? control->Caption() : u"<missing>";
  }

  tsl::testing::ScopedMachineRoot root_;
  vcl::TRegistry reg_;
  std::vector<TRuleEditRequest> requests_;
  std::vector<TLocalSettings> rules_;
  bool save_ = true;
};

TEST_F(MainFormTest, RuleCommandsInAScriptedSession) {
  AddRule(u"Rule1", u"Invoices", 7);
  AddRule(u"Rule3", u"faxes", 3);
  TSluicegate_fmMain form(nullptr, FakeEditor());
  ASSERT_TRUE(form.FormCreate());
  EXPECT_EQ(form.Caption(), kConsoleTitle);
  for (const char16_t* name :
       {u"lbStatus", u"tbStartService", u"tbStopService", u"tbLogs", u"tbMainSettings", u"tbAbout",
        u"paLocalSettings", u"tbEdit", u"lvProfiles", u"StatusBarMain", u"PopupMenu_Rules",
        u"ShowTimer", u"LinkTimer", u"ApplicationEvents1"}) {
    EXPECT_NE(form.FindComponent(name), nullptr) << win::Utf16ToUtf8(name);
  }
  auto* rule_actions = form.FindComponent(u"ActionList_Rules");
  ASSERT_NE(rule_actions, nullptr);
  for (const char16_t* name : {u"acNewRules", u"acEditRules", u"acCopyRules", u"acDeleteRules",
                               u"acExportRules", u"acImportRules"}) {
    EXPECT_NE(rule_actions->FindComponent(name), nullptr) << win::Utf16ToUtf8(name);
  }
  vcl::TListView& list = *form.RuleList();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Item(0)->Caption, u"faxes") << "sorted by name, ignoring case";
  // Without a focused row only New and Import are offered.
  EXPECT_TRUE(Caption(form, u"tbNew") == u"New rule");
  auto* copy = dynamic_cast<vcl::TControl*>(form.FindComponent(u"tbCopy"));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->Enabled());

  tsl::testing::TempDir dir;
  const std::string png = dir.File("main.png");
  String after_new, after_second_new;
  user::Script(user::Expect()
                   .Class(u"TSluicegate_fmMain")
                   .Click(user::Named(u"tbNew"))
                   .Call([&](HWND) { after_new = rules_.back().KeyPath; })
                   .Click(user::Named(u"tbNew"))
                   .Call([&](HWND hwnd) {
                     after_second_new = rules_.back().KeyPath;
                     // Copy of Invoices, cancelled: no key is left.
                     save_ = false;
                     list.SetItemIndex(list.FindCaption(u"Invoices")->Index());
                     form.UpdateRuleActions();
                     user::SnapshotWindow(hwnd, png);
                   })
                   .Click(user::Named(u"tbCopy"))
                   .Call([&](HWND) {
                     // The Format column sorts, twice the same.
                     SendMessageW(list.Handle(), WM_LBUTTONDOWN, 0, MAKELPARAM(160, 5));
                     SendMessageW(list.Handle(), WM_LBUTTONDOWN, 0, MAKELPARAM(160, 5));
                     form.Close();
                   }));
  vcl::Application().Run(&form);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;

  EXPECT_EQ(after_new, String(kRulesKey) + u"\\Rule2");
  EXPECT_EQ(after_second_new, String(kRulesKey) + u"\\Rule4");
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_TRUE(requests_[0].modified) << "New marks the editor modified";
  EXPECT_EQ(requests_[0].edit_index, -1);
  EXPECT_EQ(rules_[2].RuleName, u"Invoices_copy");
  EXPECT_EQ(rules_[2].KeyPath, String(kRulesKey) + u"\\Rule5");
  EXPECT_FALSE(reg_.KeyExists(String(kRulesKey) + u"\\Rule5")) << "a cancelled copy leaves no key";
  EXPECT_EQ(form.SortColumn(), 1);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Item(0)->SubItems[0], u"PDF");
  EXPECT_EQ(list.Item(3)->SubItems[0], u"TIFF");

  auto check = tsl::testing::RunProgram({tsl::testing::OracleTool("pngcheck"), png});
  EXPECT_EQ(check.exit_code, 0) << check.out;
}

// Edit hands the row's rule and its index to the editor; a dialog not built yet fails with
// the application handler's warning instead of doing nothing.
TEST_F(MainFormTest, EditBindsTheRowAndStandInsFailVisibly) {
  AddRule(u"Rule1", u"Invoices", 7);
  TSluicegate_fmMain form(nullptr, FakeEditor());
  ASSERT_TRUE(form.FormCreate());
  form.RuleList()->SetItemIndex(0);
  form.UpdateRuleActions();
  form.lvProfilesDblClick();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(rules_[0].RuleName, u"Invoices");
  EXPECT_EQ(requests_[0].edit_index, 0);
  EXPECT_TRUE(requests_[0].ok_enabled);
  EXPECT_FALSE(requests_[0].modified);

  TSluicegate_fmMain standin(nullptr, StandInDialogs());
  ASSERT_TRUE(standin.FormCreate());
  user::Script(user::Expect().TextContains(u"Unexpected error!").Answer(IDOK));
  auto* about = dynamic_cast<vcl::TToolButton*>(standin.FindComponent(u"tbAbout"));
  ASSERT_NE(about, nullptr);
  SendMessageW(about->Handle(), WM_LBUTTONUP, 0, 0);
  ASSERT_FALSE(user::MessageBoxLog().empty());
  EXPECT_EQ(user::MessageBoxLog().back().text,
            u"Unexpected error!\n\rThe About box is not available.");
  EXPECT_FALSE(about->Down()) << "the button is released after the dialog";
}

}  // namespace
}  // namespace sg
