// The scripted user's file language: window blocks with scoped control ids, failures that name
// their line, menus chosen by label path, tree paths and label renaming, and the process log
// keeping password texts out.
#include "platform/user/ScriptFile.h"

#include <gtest/gtest.h>

#include "platform/user/CommCtrl.h"
#include "platform/user/Testing.h"
#include "tests/platform/user/TemplateBuilder.h"
#include "tests/support/Testing.h"

namespace {

// Drives dialogs from small script files and compares what the dialogs saw with what the scripts
// asked for. The dialog tests write a script into a temporary folder, load it with LoadScriptFile,
// then start a modal dialog whose procedure records into a struct handed over as the creation
// parameter. Malformed text is refused at load with an error naming the line; a step that cannot
// be carried out later is collected in ScriptFileFailures while the script goes on. Loading has to
// come before the dialog starts, because the modal call returns only once the dialog has ended.
// The process log test works without a script and reads the log file after its windows are gone.
constexpr int kInner = 500;

// Filled by RecordingProc through the pointer in DWLP_USER. The commands stay in order of arrival,
// so the last entry is the one that ended the dialog.
struct Seen {
  std::vector<std::pair<int, HWND>> commands;
  std::u16string nested;  // the nested edit's text when OK was pressed
};

// Dialog procedure for the fixture's template. WM_INITDIALOG stores the Seen pointer that Run
// passes as lparam; a command arriving before that finds null, which is why both uses of the
// pointer are guarded.
INT_PTR RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    // For a child window the HMENU argument of the creation call below carries the control id, so
    // 1 is an id and not a menu.
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    // An edit with id 1 inside the group 500: the same id as the dialog's OK.
    CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 2, 2, 60, 14,
                    GetDlgItem(window, kInner), reinterpret_cast<HMENU>(1), nullptr, nullptr);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    auto* seen = reinterpret_cast<Seen*>(GetWindowLongPtrW(window, DWLP_USER));
    if (seen)
      seen->commands.emplace_back(LOWORD(static_cast<DWORD>(wparam)),
                                  reinterpret_cast<HWND>(lparam));
    if (LOWORD(static_cast<DWORD>(wparam)) == IDOK) {
      char16_t text[32] = {};
      // Two lookups are needed: GetDlgItem searches direct children, so asking the dialog itself
      // for id 1 gives the OK button and asking control 500 gives the nested edit.
      GetWindowTextW(GetDlgItem(GetDlgItem(window, kInner), 1), text, 32);
      if (seen)
        seen->nested = text;
      EndDialog(window, IDOK);
    }
    return TRUE;
  }
  return FALSE;
}

class ScriptFileTest : public ::testing::Test {
 protected:
  // The script and the failure list outlive a single test, so both are emptied first; otherwise a
  // failure left by an earlier test would spoil the exact counts checked below.
  void SetUp() override {
    user::ResetScript();
    user::ClearScriptFileFailures();
    // OK (id 1) on the dialog, and a group box 500 holding a second control with id 1.
    TemplateBuilder builder(true, WS_POPUP | WS_CAPTION, 0, 200, 120, u"Scripted");
    builder.Item(IDOK, 0x80, u"", BS_PUSHBUTTON, 140, 100, 50, 14, u"OK");
    // Class 0x82 is the predefined static control. It serves as the parent of the edit that
    // RecordingProc creates, which is what makes the path 500/1 meaningful.
    builder.Item(kInner, 0x82, u"", SS_LEFT, 5, 5, 100, 80, u"");
    // Class 0x81 is the predefined edit control, the plain target for steps that name an id
    // without a path.
    builder.Item(600, 0x81, u"", ES_AUTOHSCROLL, 5, 90, 60, 12, u"");
    bytes_ = builder.bytes();
  }
  // Runs the dialog to its end and returns the value given to EndDialog, so IDOK shows that the
  // script's "ok" step reached the dialog.
  INT_PTR Run() {
    return DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes_.data()),
                                   nullptr, RecordingProc, reinterpret_cast<LPARAM>(&seen_));
  }
  tsl::testing::TempDir dir_;
  // Holds the template for the length of the test, since Run hands out a raw pointer into this
  // vector.
  std::vector<BYTE> bytes_;
  Seen seen_;
};

TEST_F(ScriptFileTest, ScopedIdReachesTheNestedControlAndOkTheDialogs) {
  tsl::testing::WriteFile(dir_.File("s"),
                          "# a comment\nwindow Scripted\n  set 500/1 nested\n  snapshot shot\n"
                          "  set 600 hello\n  call-check\n  ok\nend\n");
  std::string error;
  // "call-check" is no step: the file is refused whole, naming the line.
  EXPECT_FALSE(user::LoadScriptFile(dir_.File("s"), dir_.path(), &error));
  EXPECT_NE(error.find(":6:"), std::string::npos) << error;
  tsl::testing::WriteFile(dir_.File("s"),
                          "# a comment\nwindow Scripted\n  set 500/1 nested\n  snapshot shot\n"
                          "  set 600 hello\n  ok\nend\n");
  // The second argument is the folder for snapshots: "snapshot shot" ends up as shot.png inside
  // it, which the last check reads back.
  ASSERT_TRUE(user::LoadScriptFile(dir_.File("s"), dir_.path(), &error)) << error;
  EXPECT_EQ(Run(), IDOK);
  std::string done;
  // True means that the whole script was used up; otherwise the string says what is still
  // outstanding.
  EXPECT_TRUE(user::ScriptDone(1000, &done)) << done;
  EXPECT_TRUE(user::ScriptFileFailures().empty());
  // OK pressed the dialog's own button, not the nested id-1 control.
  ASSERT_FALSE(seen_.commands.empty());
  EXPECT_EQ(seen_.commands.back().first, IDOK);
  // The text was read while OK was being handled, so this also shows that "set 500/1" ran before
  // "ok" and went to the edit, not to the button with the same id.
  EXPECT_EQ(seen_.nested, u"nested");
  EXPECT_FALSE(tsl::testing::ReadFile(dir_.File("shot.png")).empty());
}

TEST_F(ScriptFileTest, StepWithoutControlFailsNamingItsLine) {
  tsl::testing::WriteFile(dir_.File("s"),
                          "window Scripted\n  select 1136 TIFF\n  check 777 1\n  ok\nend\n");
  std::string error;
  // Loading succeeds although neither control exists: ids are looked up when the step runs, not
  // when the file is read.
  ASSERT_TRUE(user::LoadScriptFile(dir_.File("s"), "", &error)) << error;
  // IDOK still comes back because a failed step is noted and the next one runs; if it stopped the
  // script, "ok" would never be pressed.
  EXPECT_EQ(Run(), IDOK);
  const auto failures = user::ScriptFileFailures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find(":2: no visible control 1136 for select"), std::string::npos)
      << failures[0];
  EXPECT_NE(failures[1].find(":3:"), std::string::npos) << failures[1];
}

// "enabled" passes when the control's state is the one named, and fails its line otherwise.
TEST_F(ScriptFileTest, EnabledStepChecksTheControlsState) {
  tsl::testing::WriteFile(dir_.File("s"),
                          "window Scripted\n  enabled 600 1\n  enabled 600 0\n  enabled 601 0\n"
                          "  ok\nend\n");
  std::string error;
  ASSERT_TRUE(user::LoadScriptFile(dir_.File("s"), "", &error)) << error;
  EXPECT_EQ(Run(), IDOK);
  const auto failures = user::ScriptFileFailures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find(":3: control 600 is enabled"), std::string::npos) << failures[0];
  EXPECT_NE(failures[1].find(":4: no visible control 601 for enabled"), std::string::npos)
      << failures[1];
}

// Covers refusal at load time, so no dialog is run here. Each text breaks one rule of the format,
// and the message has to contain the given fragment.
TEST_F(ScriptFileTest, MalformedFilesAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In turn: a step word that is not known, a window block left open, a step outside a block, and
  // a check state of 2, where 1 is accepted elsewhere in these tests.
  const Case kCases[] = {
      {"window X\n  frobnicate 1\nend\n", ":2: unknown or incomplete step"},
      {"window X\n  click 1\n", "has no \"end\""},
      {"click 1\n", ":1: expected \"window\""},
      {"window X\n  check 5 2\nend\n", ":2:"},
  };
  for (const Case& c : kCases) {
    tsl::testing::WriteFile(dir_.File("bad"), c.text);
    std::string error;
    EXPECT_FALSE(user::LoadScriptFile(dir_.File("bad"), "", &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  std::string error;
  // A file that cannot be read is reported through the same false result as a malformed one.
  EXPECT_FALSE(user::LoadScriptFile(dir_.File("missing"), "", &error));
}

// A dialog with a menu button (the chosen row's label goes into the edit), and a folder tree
// filled as it expands whose labels may not hold "/".
constexpr int kMenuButton = 700, kField = 600, kTree = 800;

// Result record of StepsProc. A click on the menu button adds one id, so the vector shows the
// outcome of the menu steps in script order, including the one that chose nothing.
struct Chosen {
  std::vector<UINT> ids;  // the command id of each chosen row, 0 when none was chosen
  int expansions = 0;
  std::u16string field, selected;  // the edit's text and the selected tree label at OK
};

// Appends a tree item below the parent. cChildren is set to 1 although nothing is below the item
// yet, so the tree treats it as expandable and asks for its children through TVN_ITEMEXPANDINGW.
// The param later tells StepsProc which folder is being expanded.
void AddItem(HWND tree, HTREEITEM parent, const char16_t* text, LPARAM param) {
  TVINSERTSTRUCTW insert{};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
  insert.item.pszText = const_cast<LPWSTR>(text);
  insert.item.lParam = param;
  insert.item.cChildren = 1;
  TreeView_InsertItem(tree, &insert);
}

// Dialog procedure for the menu and tree test. Commands from the menu button track a popup menu,
// OK copies the final state into Chosen, and notifications fill the tree and judge new labels.
INT_PTR StepsProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* chosen = reinterpret_cast<Chosen*>(GetWindowLongPtrW(window, DWLP_USER));
  if (message == WM_INITDIALOG) {
    // Stored before the first item is added, so a notification sent during the insertion would
    // already find the pointer.
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    AddItem(GetDlgItem(window, kTree), TVI_ROOT, u"Computer", 1);
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(static_cast<DWORD>(wparam)) == kMenuButton) {
    HMENU root = CreatePopupMenu();
    HMENU page = CreatePopupMenu();
    AppendMenuW(page, MF_STRING, 11, u"Number / 3");
    AppendMenuW(page, MF_STRING, 12, u"3-digit number / 003");
    AppendMenuW(page, MF_STRING | MF_GRAYED, 13, u"Greyed");
    AppendMenuW(root, MF_POPUP, reinterpret_cast<UINT_PTR>(page), u"Page");
    AppendMenuW(root, MF_STRING, 14, u"AM/PM / PM");
    // With TPM_RETURNCMD the call returns the chosen row's id, or 0 when none was chosen, instead
    // of posting a command. It blocks inside the button's click, which is why a script puts its
    // "menu" step ahead of the "click" that opens the menu.
    const UINT id = static_cast<UINT>(TrackPopupMenuEx(root, TPM_RETURNCMD, 0, 0, window, nullptr));
    chosen->ids.push_back(id);
    // Destroying the root also destroys the page menu attached to it as a submenu.
    DestroyMenu(root);
    return TRUE;
  }
  if (message == WM_COMMAND && LOWORD(static_cast<DWORD>(wparam)) == IDOK) {
    char16_t text[64] = {};
    GetDlgItemTextW(window, kField, text, 64);
    chosen->field = text;
    HWND tree = GetDlgItem(window, kTree);
    TVITEMW item{};
    char16_t label[64] = {};
    item.mask = TVIF_TEXT | TVIF_HANDLE;
    item.hItem = TreeView_GetSelection(tree);
    item.pszText = label;
    item.cchTextMax = 64;
    // Without a selection the label buffer stays zeroed and the recorded text is empty.
    if (item.hItem)
      TreeView_GetItem(tree, &item);
    chosen->selected = label;
    EndDialog(window, IDOK);
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    // Zero lets an expansion go ahead, but for a finished label edit it means refusal, so that
    // branch has to set the result itself.
    LRESULT result = 0;
    if (header->code == TVN_ITEMEXPANDINGW) {
      // Children appear only when their parent first expands.
      auto* nm = reinterpret_cast<NMTREEVIEWW*>(lparam);
      HWND tree = header->hwndFrom;
      ++chosen->expansions;
      // The params are 1 for "Computer", 2 for "etc", 3 for "home" and 4 for "out". Just 1 and 3
      // receive children; the others expand to nothing.
      if (nm->itemNew.lParam == 1) {
        AddItem(tree, nm->itemNew.hItem, u"etc", 2);
        AddItem(tree, nm->itemNew.hItem, u"home", 3);
      } else if (nm->itemNew.lParam == 3) {
        AddItem(tree, nm->itemNew.hItem, u"out", 4);
      }
    } else if (header->code == TVN_ENDLABELEDITW) {
      auto* info = reinterpret_cast<NMTVDISPINFOW*>(lparam);
      // A null text means that the edit was cancelled. Empty labels and labels with a slash are
      // refused too: "renamed" passes, "../bad" does not.
      result = info->item.pszText && !std::u16string(info->item.pszText).empty() &&
               std::u16string(info->item.pszText).find(u'/') == std::u16string::npos;
    }
    // A dialog procedure's return value just says that the message was handled; the answer the
    // tree reads has to be placed in DWLP_MSGRESULT.
    SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
    return TRUE;
  }
  return FALSE;
}

TEST_F(ScriptFileTest, MenuPathsTreePathsAndRenaming) {
  TemplateBuilder builder(true, WS_POPUP | WS_CAPTION, 0, 200, 160, u"Steps");
  builder.Item(IDOK, 0x80, u"", BS_PUSHBUTTON, 140, 140, 50, 14, u"OK");
  builder.Item(kMenuButton, 0x80, u"", BS_PUSHBUTTON, 5, 140, 50, 14, u"M");
  builder.Item(kField, 0x81, u"", ES_AUTOHSCROLL, 5, 120, 100, 12, u"");
  // Class 0 makes the builder write the class name instead of an ordinal. TVS_EDITLABELS is needed
  // for the "rename" steps.
  builder.Item(kTree, 0, u"SysTreeView32", WS_BORDER | TVS_HASBUTTONS | TVS_EDITLABELS, 5, 5, 190,
               100, u"");
  tsl::testing::WriteFile(dir_.File("s"),
                          "window Steps\n"
                          "  menu \"Page/3-digit number\"\n"
                          "  click 700\n"
                          "  menu \"AM/PM\"\n"
                          "  click 700\n"
                          "  menu 11\n"
                          "  click 700\n"
                          "  menu \"Page/Greyed\"\n"
                          "  click 700\n"
                          "  set 600 ab\n"
                          "  type 600 -x-\n"
                          "  tree \"home/out\"\n"
                          "  rename renamed\n"
                          "  rename ../bad\n"
                          "  tree \"home/nothing\"\n"
                          "  ok\n"
                          "end\n");
  std::string error;
  ASSERT_TRUE(user::LoadScriptFile(dir_.File("s"), "", &error)) << error;
  Chosen chosen;
  const std::vector<BYTE> bytes = builder.bytes();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                    nullptr, StepsProc, reinterpret_cast<LPARAM>(&chosen)),
            IDOK);
  // "3-digit number", then "AM/PM" (a label holding "/" is matched whole), then id 11; a greyed
  // row is never chosen.
  EXPECT_EQ(chosen.ids, (std::vector<UINT>{12, 14, 11, 0}));
  EXPECT_EQ(chosen.expansions, 2);         // "Computer", then "home"
  EXPECT_EQ(chosen.field, u"ab-x-");       // typed at the caret "set" left
  EXPECT_EQ(chosen.selected, u"renamed");  // "../bad" was refused by the dialog
  const auto failures = user::ScriptFileFailures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].find(":8: no menu row Page/Greyed"), std::string::npos) << failures[0];
  EXPECT_NE(failures[1].find(":15: no tree item home/nothing"), std::string::npos) << failures[1];
}

TEST(ProcessLogTest, PasswordEditTextIsNotLogged) {
  tsl::testing::TempDir dir;
  // Set before the windows are created, so that their text changes go to this test's own file.
  tsl::testing::ScopedEnv log("TSL_USER_LOG", dir.File("log").c_str());
  HWND secret = CreateWindowExW(0, u"Edit", u"", WS_POPUP | ES_PASSWORD, 0, 0, 50, 12, nullptr,
                                nullptr, nullptr, nullptr);
  HWND plain =
      CreateWindowExW(0, u"Edit", u"", WS_POPUP, 0, 0, 50, 12, nullptr, nullptr, nullptr, nullptr);
  SetWindowTextW(secret, u"hunter2");
  SetWindowTextW(plain, u"visible");
  // Both windows are destroyed before the log is read, so anything written during destruction is
  // searched as well.
  DestroyWindow(secret);
  DestroyWindow(plain);
  const std::string text = tsl::testing::ReadFile(dir.File("log"));
  // Searches the whole log, so the password may not turn up in any line. The next check shows that
  // the text change is still recorded, with the text masked as ***.
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("text 0 ***\n"), std::string::npos) << text;
  EXPECT_NE(text.find("text 0 visible\n"), std::string::npos) << text;
}

}  // namespace
