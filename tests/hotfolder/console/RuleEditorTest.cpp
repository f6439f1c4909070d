// The rule editor in scripted sessions: a new rule saved with the choices made (JPEG's two
// depths, the fax resolution, folders created on request), the folder checks and the
// duplicate warning keeping it open, an unchanged rule not saved, and a bad colour depth.
#include "hotfolder/console/RuleEditor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "hotfolder/console/RuleList.h"
#include "platform/user/Testing.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

// Drives the rule editor the way a user would and then checks what reached the registry. Each test
// prepares a rule, queues the answers to the message boxes it expects, and calls Edit, which binds
// the rule, queues the steps for the editor's own window and runs it modally. The results are read
// from the modal result, the temp directory and a second rule loaded from the key. The members
// depend on their order: root_ comes before reg_, form_ before list_, and list_ and texts_ before
// editor_, which is given their addresses.
class RuleEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    reg_.SetRootKey(HKEY_USERS);
    SetUpRuleColumns(list_, 600);
  }
  String Folder(const std::string& name) const { return win::Utf8ToUtf16(dir_.File(name)); }
  // The editor shown on `rule` with the script's steps for its window.
  vcl::TModalResult Edit(TLocalSettings& rule, user::Expect steps) {
    // Bind comes first so that the steps act on controls already filled from the rule. The steps
    // must be queued before ShowModal, which does not return until the dialog has closed.
    editor_.Bind(rule);
    user::Script(std::move(steps));
    return editor_.ShowModal();
  }
  vcl::TComboBox* Combo(const char16_t* name) {
    // The cast gives null when the name is missing or belongs to another kind of control, and
    // callers use the result unchecked, so a renamed combo box crashes the test.
    return dynamic_cast<vcl::TComboBox*>(editor_.FindComponent(name));
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
  vcl::TRegistry reg_;
  TStatusTexts texts_ = DefaultStatusTexts();
  vcl::TForm form_{nullptr, u"TRuleListForm", vcl::TFormBorderStyle::bsSingle};
  vcl::TListView list_{&form_, &form_};
  TfmLocalSettings editor_{nullptr, &list_, &texts_};
};

TEST_F(RuleEditorTest, NewRuleIsSavedWithItsChoices) {
  TLocalSettings rule;
  rule.KeyPath = String(kRulesKey) + u"\\Rule1";
  int depths = 0;
  String depth;
  // The callback runs between two selections because the depth list depends on the file format
  // just picked. It writes into locals by reference, and these outlive the Edit call.
  const auto steps = user::Expect()
                         .Class(u"TfmLocalSettings")
                         .SetText(user::Named(u"edRuleName"), u"  Invoices ")
                         .SetText(user::Named(u"edInputFolder"), Folder("in"))
                         .SetText(user::Named(u"edOutputFolder"), Folder("out/pdf"))
                         .Select(user::Named(u"cbFileFormat"), 2)
                         .Call([&](HWND) {
                           depths = Combo(u"cbColorDepth")->ItemCount();
                           depth = Combo(u"cbColorDepth")->Text();
                         })
                         .Select(user::Named(u"cbResolution"), 3)
                         .Click(user::Named(u"OKBtn"));
  // One question for each folder, since neither "in" nor "out/pdf" exists yet. Both answers are
  // queued here because the boxes open while Edit is still inside ShowModal.
  user::Script(user::Expect().TextContains(u"Create this folder?").Ok());
  user::Script(user::Expect().TextContains(u"Create this folder?").Ok());
  EXPECT_EQ(Edit(rule, steps), vcl::mrOk);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  EXPECT_EQ(depths, 2) << "JPEG offers two depths";
  EXPECT_EQ(depth, u"256 Gray Scale (8bit)");
  // The nested path shows that the missing parent "out" is created along with "pdf".
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("out/pdf")));
  TLocalSettings saved;
  saved.LoadFromRegistry(reg_, rule.KeyPath);
  // The name was typed with blanks on both sides and is stored without them.
  EXPECT_EQ(saved.RuleName, u"Invoices");
  EXPECT_EQ(saved.ImageFileFormat, 2);
  // The depth combo has two items, at positions 0 and 1, yet 3 is stored, so the saved number is
  // not the position in the combo.
  EXPECT_EQ(saved.ImageFileColorDepth, 3);
  // Item 3 of the resolution list sets both axes, and they differ: 204 across and 196 down.
  EXPECT_EQ(saved.PrintQualityX, 204);
  EXPECT_EQ(saved.PrintQualityY, 196);
  EXPECT_FALSE(saved.DeleteInputFile);
  EXPECT_FALSE(editor_.Modified());
}

// Each refusal keeps the dialog open; Cancel then leaves no key.
TEST_F(RuleEditorTest, RefusalsKeepTheDialogOpen) {
  std::filesystem::create_directories(dir_.File("same"));
  std::filesystem::create_directories(dir_.File("other"));
  // "Faxes" exists only as a row, with no key in the registry, so the duplicate warning has to
  // come from the list view handed to the editor. The second sub-item is the input folder it
  // compares.
  vcl::TListItem* row = list_.AddItem();
  row->Caption = u"Faxes";
  row->SubItems = {u"PDF", Folder("other"), u"/x\\", u""};
  TLocalSettings rule;
  rule.KeyPath = String(kRulesKey) + u"\\Rule2";
  // Four clicks on OK lead to five message boxes, because the last click raises two. Every attempt
  // starts from the field values the previous refusal left behind, which works only while the
  // dialog stays open.
  const auto steps = user::Expect()
                         .Class(u"TfmLocalSettings")
                         .SetText(user::Named(u"edRuleName"), u"")
                         .Click(user::Named(u"OKBtn"))
                         .SetText(user::Named(u"edRuleName"), u"Scans")
                         .SetText(user::Named(u"edInputFolder"), u"relative/in")
                         .Click(user::Named(u"OKBtn"))
                         .SetText(user::Named(u"edInputFolder"), Folder("missing"))
                         .Click(user::Named(u"OKBtn"))
                         .SetText(user::Named(u"edInputFolder"), Folder("other"))
                         .SetText(user::Named(u"edOutputFolder"), Folder("OTHER"))
                         .Click(user::Named(u"OKBtn"))
                         .Click(user::Named(u"CancelBtn"));
  user::Script(user::Expect().TextContains(u"Please enter \"Rule name\"!").Ok());
  user::Script(
      user::Expect().TextContains(u"Please choose Drive and Path for \"Input folder\"!").Ok());
  // Declining must leave the disk untouched, which the check on "missing" confirms afterwards.
  user::Script(user::Expect().TextContains(u"Create this folder?").Cancel());
  // "OTHER" differs from "other" on this file system: the output folder is created first.
  user::Script(user::Expect().TextContains(u"Create this folder?").Ok());
  // Both findings share one box. The first line appears because the folder comparison ignores
  // case, unlike the file system, so "other" equals "OTHER". The second comes from the "Faxes"
  // row.
  user::Script(user::Expect()
                   .TextContains(u"\"Input folder\" == \"Output folder\"\n\r\"Input folder\" is "
                                 u"the same as for Rule \"Faxes\"\n\rWould you like to continue?")
                   .Cancel());
  EXPECT_EQ(Edit(rule, steps), vcl::mrCancel);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
  // The output folder was created on the way, but no rule key may be left behind.
  EXPECT_FALSE(reg_.KeyExists(rule.KeyPath));
}

// A stored rule confirmed unchanged is not saved; 200 dpi shows as the 600 dpi item; a colour
// depth past the table cannot be bound.
TEST_F(RuleEditorTest, UnchangedRulesAreNotSavedAndBadDepthsRefused) {
  TLocalSettings stored;
  stored.SetInputFolder(Folder(""));
  stored.SaveToRegistry(reg_, String(kRulesKey) + u"\\Rule1");
  TLocalSettings rule;
  rule.LoadFromRegistry(reg_, String(kRulesKey) + u"\\Rule1");
  rule.FirstStart = false;
  // Changed before Bind, so the editor takes 200 as its starting value and not as an edit. The
  // registry still holds 300, which makes any save visible.
  rule.PrintQualityX = 200;
  String resolution;
  EXPECT_EQ(Edit(rule, user::Expect()
                           .Class(u"TfmLocalSettings")
                           .Call([&](HWND) { resolution = Combo(u"cbResolution")->Text(); })
                           .Click(user::Named(u"OKBtn"))),
            vcl::mrOk);
  EXPECT_EQ(resolution, u"Super fine (600 dpi)");
  // Loaded into a fresh object, because rule itself was set to 200 and cannot tell what the key
  // holds.
  TLocalSettings again;
  again.LoadFromRegistry(reg_, String(kRulesKey) + u"\\Rule1");
  EXPECT_EQ(again.PrintQualityX, 300) << "nothing was saved";

  rule.ImageFileColorDepth = 6;
  // Bind itself throws, before any window opens, so no script is needed here.
  EXPECT_THROW(editor_.Bind(rule), vcl::Exception);
}

}  // namespace
}  // namespace sg
