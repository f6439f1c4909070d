// The controls the control panel uses: edits and their key filter, combo boxes and check boxes
// driven by a script file through component Names, the list view's sorting, selection, mouse
// and keys, toolbars with grouped check buttons and actions, owner-drawn status panels, pop-up
// menus, the file and folder dialogs, and application events.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/kernel/Thread.h"
#include "platform/user/ScriptFile.h"
#include "platform/user/Testing.h"
#include "platform/vcl/AppEvnts.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Menus.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace vcl {
namespace {

LPARAM At(int x, int y) {
  return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
}

// The y of the middle of item row `row` (the header is row -1).
int ListViewRow(int row) {
  return TListView::kRowHeight * (row + 1) + TListView::kRowHeight / 2;
}

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    user::ClearScriptFileFailures();
  }
  TForm form_{nullptr, u"TControlsForm", TFormBorderStyle::bsDialog};
};

TEST_F(ControlsTest, EditsComboAndCheckFromAScriptFile) {
  form_.SetClientSize(300, 200);
  auto* edit = new TEdit(&form_, &form_);
  edit->SetName(u"edPort");
  edit->SetBounds(8, 8, 100, 20);
  edit->SetMaxLength(5);
  int changes = 0;
  edit->OnChange = [&](TObject*) { ++changes; };
  // Digits only; '#' becomes '0'.
  edit->OnKeyPress = [](TObject*, char16_t& key) {
    if (key == u'#')
      key = u'0';
    else if (key < u'0' || key > u'9')
      key = 0;
  };
  for (char16_t c : u"1a#234567")
    if (c)
      SendMessageW(edit->Handle(), WM_CHAR, c, 0);
  EXPECT_EQ(edit->Text(), u"10234") << "filtered, replaced and cut at MaxLength";
  EXPECT_GE(changes, 1);

  auto* combo = new TComboBox(&form_, &form_, TComboBoxStyle::csDropDownList);
  combo->SetName(u"cbFormat");
  combo->SetBounds(8, 40, 120, 100);
  combo->SetItems({u"PDF", u"TIFF", u"JPEG"});
  String selected;
  combo->OnSelect = [&](TObject*) { selected = combo->Item(combo->ItemIndex()); };
  auto* check = new TCheckBox(&form_, &form_);
  check->SetName(u"chAlerts");
  check->SetBounds(8, 70, 120, 20);
  auto* memo = new TMemo(&form_, &form_);
  memo->SetName(u"meLog");
  memo->SetBounds(8, 100, 200, 60);
  memo->SetLines({u"one", u"two"});
  EXPECT_EQ(memo->Lines(), (std::vector<String>{u"one", u"two"}));
  auto* ok = new TButton(&form_, &form_);
  ok->SetName(u"btOk");
  ok->ModalResult = mrOk;

  tsl::testing::TempDir dir;
  const std::string script = dir.File("s.txt");
  std::ofstream(script) << "window class:TControlsForm\n"
                           "  set edPort 8080\n"
                           "  select cbFormat TIFF\n"
                           "  check chAlerts 1\n"
                           "  click btOk\n"
                           "end\n";
  std::string error;
  ASSERT_TRUE(user::LoadScriptFile(script, "", &error)) << error;
  EXPECT_EQ(form_.ShowModal(), mrOk);
  EXPECT_TRUE(user::ScriptFileFailures().empty())
      << (user::ScriptFileFailures().empty() ? "" : user::ScriptFileFailures()[0]);
  EXPECT_EQ(edit->Text(), u"8080");
  EXPECT_EQ(selected, u"TIFF");
  EXPECT_EQ(combo->Text(), u"TIFF");
  EXPECT_TRUE(check->Checked());
}

TEST_F(ControlsTest, ListViewSortsSelectsAndAnswersMouseAndKeys) {
  form_.SetClientSize(300, 200);
  TListView list(&form_, &form_);
  list.SetBounds(0, 0, 300, 200);
  list.Columns = {{u"Name", 100}, {u"Format", 100}};
  for (auto [name, format] : {std::pair{u"Invoices", u"PDF"}, std::pair{u"Faxes", u"TIFF"},
                              std::pair{u"Scans", u"JPEG"}}) {
    TListItem* item = list.AddItem();
    item->Caption = name;
    item->SubItems = {format};
  }
  std::vector<String> events;
  list.OnSelectItem = [&](TObject*, TListItem* item, bool selected) {
    events.push_back((selected ? u"+" : u"-") + item->Caption);
  };
  // A click on the Format header sorts by that column, descending on the second click; the
  // selected item stays selected.
  bool descending = false;
  list.OnColumnClick = [&](TObject*, int column) {
    list.CustomSort(column);
    descending = !descending;
  };
  list.OnCompare = [&](TObject*, TListItem* a, TListItem* b, int column, int& compare) {
    const String& x = column == 0 ? a->Caption : a->SubItems[0];
    const String& y = column == 0 ? b->Caption : b->SubItems[0];
    compare = x.compare(y);
  };
  list.SetItemIndex(0);
  SendMessageW(list.Handle(), WM_LBUTTONDOWN, 0, At(150, 5));
  auto order = [&] {
    String names;
    for (int i = 0; i < list.Count(); ++i)
      names += list.Item(i)->Caption + u" ";
    return names;
  };
  EXPECT_EQ(order(), u"Scans Invoices Faxes ");
  EXPECT_EQ(list.Selected()->Caption, u"Invoices");
  EXPECT_EQ(list.ItemIndex(), 1);
  // Rows: the header is row -1; a click below the items selects nothing.
  SendMessageW(list.Handle(), WM_LBUTTONDOWN, 0, At(20, ListViewRow(2)));
  EXPECT_EQ(list.Selected()->Caption, u"Faxes");
  SendMessageW(list.Handle(), WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(list.Selected()->Caption, u"Invoices");
  int double_clicks = 0;
  list.OnDblClick = [&](TObject*) { ++double_clicks; };
  SendMessageW(list.Handle(), WM_LBUTTONDBLCLK, 0, At(20, ListViewRow(1)));
  SendMessageW(list.Handle(), WM_LBUTTONDBLCLK, 0, At(20, ListViewRow(7)));
  EXPECT_EQ(double_clicks, 1) << "only on an item";
  WORD seen = 0;
  list.OnKeyDown = [&](TObject*, WORD& key) {
    seen = key;
    key = 0;  // handled: the selection stays
  };
  SendMessageW(list.Handle(), WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(seen, VK_DOWN);
  EXPECT_EQ(list.ItemIndex(), 1);
  SendMessageW(list.Handle(), WM_LBUTTONDOWN, 0, At(20, ListViewRow(7)));
  EXPECT_EQ(list.Selected(), nullptr);
  EXPECT_EQ(events, (std::vector<String>{u"+Invoices", u"-Invoices", u"+Faxes", u"-Faxes",
                                         u"+Invoices", u"-Invoices"}));
  // Deleting the last item moves the selection to the new last one.
  list.SetItemIndex(2);
  list.Delete(2);
  EXPECT_EQ(list.ItemIndex(), 1);
  EXPECT_EQ(list.Item(1)->Index(), 1);
  EXPECT_EQ(list.FindCaption(u"SCANS"), list.Item(0));
}

TEST_F(ControlsTest, ToolBarGroupsAndActions) {
  TToolBar bar(&form_, &form_);
  TActionList actions(&form_);
  int runs = 0;
  TAction* start = actions.Add(u"acStart", u"Start", [&](TObject*) { ++runs; });
  auto* start_button = new TToolButton(&form_, &bar);
  start_button->SetAction(start);
  EXPECT_EQ(start_button->Caption(), u"Start");
  SendMessageW(start_button->Handle(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(runs, 1);
  // A disabled action disables its button, and a click does nothing.
  start->OnUpdate = [](TObject* sender) { static_cast<TAction*>(sender)->SetEnabled(false); };
  actions.UpdateActions();
  EXPECT_FALSE(start_button->Enabled());
  SendMessageW(start_button->Handle(), WM_LBUTTONUP, 0, 0);
  EXPECT_EQ(runs, 1);
  // Three grouped check buttons: one down at a time; an ungrouped one toggles.
  std::vector<TToolButton*> group;
  for (const char16_t* caption : {u"Large", u"Small", u"Report"}) {
    auto* b = new TToolButton(&form_, &bar);
    b->SetCaption(caption);
    b->Style = TToolButtonStyle::tbsCheck;
    b->Grouped = true;
    group.push_back(b);
  }
  auto* toggle = new TToolButton(&form_, &bar);
  toggle->Style = TToolButtonStyle::tbsCheck;
  bar.Arrange();
  EXPECT_GT(group[1]->Left(), group[0]->Left());
  EXPECT_GT(group[0]->Width(), bar.ButtonWidth) << "auto-sized to \"Large\"";
  SendMessageW(group[0]->Handle(), WM_LBUTTONUP, 0, 0);
  SendMessageW(group[2]->Handle(), WM_LBUTTONUP, 0, 0);
  EXPECT_FALSE(group[0]->Down());
  EXPECT_TRUE(group[2]->Down());
  SendMessageW(group[2]->Handle(), WM_LBUTTONUP, 0, 0);
  EXPECT_TRUE(group[2]->Down()) << "a grouped button stays down";
  SendMessageW(toggle->Handle(), WM_LBUTTONUP, 0, 0);
  SendMessageW(toggle->Handle(), WM_LBUTTONUP, 0, 0);
  EXPECT_FALSE(toggle->Down());
  EXPECT_TRUE(group[2]->Down()) << "the ungrouped button leaves the group alone";
  // Speed buttons of one group index behave alike.
  auto* a = new TSpeedButton(&form_, &form_);
  auto* b = new TSpeedButton(&form_, &form_);
  a->GroupIndex = b->GroupIndex = 1;
  a->SetDown(true);
  SendMessageW(b->Handle(), WM_LBUTTONUP, 0, 0);
  EXPECT_FALSE(a->Down());
  EXPECT_TRUE(b->Down());
}

TEST_F(ControlsTest, StatusBarPanelsDrawAndClick) {
  form_.SetClientSize(300, 100);
  TStatusBar bar(&form_, &form_);
  bar.Panels = {{u"Processor", 120}, {u"", 60, TStatusPanelStyle::psOwnerDraw}, {u"Jobs: 3"}};
  form_.Realign();
  EXPECT_EQ(bar.Top(), 100 - bar.Height()) << "along the bottom";
  EXPECT_EQ(bar.PanelAt(10), 0);
  EXPECT_EQ(bar.PanelAt(150), 1);
  EXPECT_EQ(bar.PanelAt(299), 2) << "the last panel takes the rest";
  std::vector<RECT> drawn;
  bar.OnDrawPanel = [&](TStatusBar*, int panel, HDC dc, const RECT& rect) {
    EXPECT_EQ(panel, 1);
    drawn.push_back(rect);
    FillRect(dc, &rect, GetSysColorBrush(COLOR_HIGHLIGHT));
  };
  int clicked = -1;
  bar.OnMouseDown = [&](TObject*, int x, int) { clicked = bar.PanelAt(x); };
  tsl::testing::TempDir dir;
  form_.Show();
  ASSERT_TRUE(user::SnapshotWindow(form_.Handle(), dir.File("bar.png")));
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().left, 121);
  SendMessageW(bar.Handle(), WM_LBUTTONDOWN, 0, At(130, 5));
  EXPECT_EQ(clicked, 1);
}

TEST_F(ControlsTest, PopupMenuFileAndFolderDialogs) {
  TPopupMenu menu(&form_);
  int edits = 0, deletes = 0;
  TMenuItem* edit = menu.Add(u"miEdit", u"Edit", [&](TObject*) { ++edits; });
  menu.Add(u"miSep", u"-", nullptr);
  TMenuItem* del = menu.Add(u"miDelete", u"Delete", [&](TObject*) { ++deletes; });
  user::Script(user::Expect().ChooseMenu(edit->Command()));
  EXPECT_EQ(menu.Popup(10, 10), edit);
  del->Enabled = false;
  user::Script(user::Expect().ChooseMenu(del->Command()));
  EXPECT_EQ(menu.Popup(10, 10), nullptr) << "a disabled item cannot be chosen";
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(deletes, 0);

  tsl::testing::TempDir dir;
  std::ofstream(dir.File("rules.ini")) << "[Rule1]\n";
  TOpenDialog open(&form_);
  open.Filter = u"Rule files|*.ini|All files|*.*";
  open.InitialDir = win::Utf8ToUtf16(dir.path());
  open.Options |= ofFileMustExist;
  user::Script(user::Expect().PickFile(u"rules.ini"));
  ASSERT_TRUE(open.Execute());
  EXPECT_EQ(open.FileName, win::Utf8ToUtf16(dir.File("rules.ini")));
  EXPECT_FALSE(open.Execute()) << "unanswered: cancelled";
  TSaveDialog save(&form_);
  save.InitialDir = win::Utf8ToUtf16(dir.path());
  save.DefaultExt = u"ini";
  user::Script(user::Expect().PickFile(u"export"));
  ASSERT_TRUE(save.Execute());
  EXPECT_EQ(save.FileName, win::Utf8ToUtf16(dir.File("export.ini")));

  String folder = u"unchanged";
  user::Script(user::Expect().PickFolder(win::Utf8ToUtf16(dir.path())));
  ASSERT_TRUE(SelectDirectory(u"Input folder", u"", folder));
  EXPECT_EQ(folder, win::Utf8ToUtf16(dir.path()));
  folder = u"unchanged";
  EXPECT_FALSE(SelectDirectory(u"Input folder", u"", folder));
  EXPECT_EQ(folder, u"unchanged");
}

TEST_F(ControlsTest, ApplicationEventsSeeExceptionsAndMessages) {
  String error;
  int filtered = 0;
  {
    TApplicationEvents events(&form_);
    events.OnException = [&](TObject*, const Exception& e) { error = e.Message(); };
    events.OnMessage = [&](const MSG& msg, bool& handled) {
      if (msg.message == WM_APP + 7) {
        ++filtered;
        handled = true;
      }
    };
    Application().HandleException(nullptr, Exception(u"broken"));
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 7, 0, 0);
    Application().ProcessMessages();
  }
  EXPECT_EQ(error, u"broken");
  EXPECT_EQ(filtered, 1);
  // Gone with its component: the next message passes.
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 7, 0, 0);
  Application().ProcessMessages();
  EXPECT_EQ(filtered, 1);
}

}  // namespace
}  // namespace vcl
