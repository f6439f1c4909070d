// Combo boxes with their drop-down list window: opening, mouse tracking, choosing, the ways the
// list closes without a choice, the keyboard, GetComboBoxInfo, and subclassed lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/Testing.h"
#include "platform/user/User.h"
#include "platform/win/Status.h"

namespace {

struct Log {
  std::vector<UINT> codes;  // combo box notifications, in order
  std::vector<DRAWITEMSTRUCT> draws;
  std::function<void(UINT)> on_code;
};
Log* g_log = nullptr;

LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (g_log && msg == WM_COMMAND && LOWORD(wparam) == 10) {
    g_log->codes.push_back(HIWORD(wparam));
    if (g_log->on_code)
      g_log->on_code(HIWORD(wparam));
    return 0;
  }
  if (g_log && msg == WM_DRAWITEM) {
    g_log->draws.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lparam));
    return TRUE;
  }
  if (msg == WM_MEASUREITEM) {
    reinterpret_cast<MEASUREITEMSTRUCT*>(lparam)->itemHeight = 14;
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

class ComboBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    g_log = &log_;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"TslComboParent";
    RegisterClassExW(&wc);
    parent_ = CreateWindowExW(0, u"TslComboParent", u"Parent", WS_POPUP | WS_VISIBLE, 40, 30, 300,
                              300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    g_log = nullptr;
  }

  // A combo box at (20, 20), 120 wide, with `count` entries "Item 0", "Item 1", ...
  HWND Make(DWORD kind, int count, int height = 100) {
    HWND combo =
        CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | kind, 20, 20, 120,
                        height, parent_, reinterpret_cast<HMENU>(10), nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      std::u16string text = u"Item " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
      SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    log_.codes.clear();
    return combo;
  }
  static COMBOBOXINFO Info(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetComboBoxInfo(combo, &info));
    return info;
  }
  // A point inside entry `index` of the open list (entries below a one-pixel frame).
  static LPARAM Entry(HWND list, int index) {
    const int h = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    const int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
    return MAKELPARAM(5, static_cast<WORD>(1 + (index - top) * h + h / 2));
  }
  static void ClickField(HWND combo, int x = 10) {
    SendMessageW(combo, WM_LBUTTONDOWN, 0, MAKELPARAM(static_cast<WORD>(x), 5));
  }

  Log log_;
  HWND parent_ = nullptr;
};

TEST_F(ComboBoxTest, ListOpensBelowTheFieldTracksTheMouseAndChooses) {
  HWND combo = Make(CBS_DROPDOWNLIST, 5);
  COMBOBOXINFO info = Info(combo);
  EXPECT_EQ(info.hwndCombo, combo);
  ASSERT_NE(info.hwndList, nullptr);
  HWND list = info.hwndList;
  WCHAR cls[32];
  GetClassNameW(list, cls, 32);
  EXPECT_EQ(std::u16string(cls), u"ComboLBox");
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(info.stateButton, 0u);

  ClickField(combo);
  EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_TRUE(IsWindowVisible(list));
  EXPECT_EQ(GetCapture(), list);
  EXPECT_EQ(GetFocus(), combo);
  EXPECT_EQ(Info(combo).stateButton, STATE_SYSTEM_PRESSED);
  // Under the field, as wide as the combo box, five rows and the frame.
  RECT combo_rect, list_rect;
  GetWindowRect(combo, &combo_rect);
  GetWindowRect(list, &list_rect);
  EXPECT_EQ(list_rect.left, combo_rect.left);
  EXPECT_EQ(list_rect.right, combo_rect.right);
  EXPECT_EQ(list_rect.top, combo_rect.top + Info(combo).rcItem.bottom + 2);
  EXPECT_EQ(list_rect.bottom - list_rect.top, 5 * 15 + 2);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);

  // Pointing moves the highlight only; the selection changes on the click.
  SendMessageW(list, WM_MOUSEMOVE, 0, Entry(list, 3));
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  SendMessageW(list, WM_LBUTTONDOWN, 1, Entry(list, 3));
  SendMessageW(list, WM_LBUTTONUP, 0, Entry(list, 3));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  WCHAR text[32];
  GetWindowTextW(combo, text, 32);
  EXPECT_EQ(std::u16string(text), u"Item 3");
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(log_.codes, (std::vector<UINT>{CBN_SETFOCUS, CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK,
                                           CBN_CLOSEUP}));
}

TEST_F(ComboBoxTest, ClosingWithoutAChoiceKeepsTheSelection) {
  struct Case {
    const char* name;
    std::function<void(HWND combo, HWND list)> close;
  };
  const Case cases[] = {
      {"Escape", [](HWND combo, HWND) { SendMessageW(combo, WM_KEYDOWN, VK_ESCAPE, 0); }},
      {"click outside the list",
       [](HWND, HWND list) { SendMessageW(list, WM_LBUTTONDOWN, 0, MAKELPARAM(5, 0xFFF0)); }},
      {"click on the field", [](HWND combo, HWND) { ClickField(combo); }},
      {"focus moves away", [](HWND, HWND) { SetFocus(nullptr); }},
      {"disabled", [](HWND combo, HWND) { EnableWindow(combo, FALSE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND combo = Make(CBS_DROPDOWNLIST, 4);
    HWND list = Info(combo).hwndList;
    ClickField(combo);
    ASSERT_TRUE(IsWindowVisible(list));
    SendMessageW(list, WM_MOUSEMOVE, 0, Entry(list, 2));
    log_.codes.clear();
    c.close(combo, list);
    EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_FALSE(IsWindowVisible(list));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    ASSERT_GE(log_.codes.size(), 2u);
    EXPECT_EQ(log_.codes[0], CBN_SELENDCANCEL);
    EXPECT_EQ(log_.codes[1], CBN_CLOSEUP);
    DestroyWindow(combo);
  }
}

TEST_F(ComboBoxTest, DropDownOpensFromItsButtonAndTheKeyboardChooses) {
  HWND combo = Make(CBS_DROPDOWN, 4);
  COMBOBOXINFO info = Info(combo);
  HWND list = info.hwndList;
  // The field of a drop-down combo is for typing: only the button opens the list.
  ClickField(combo, 10);
  EXPECT_FALSE(IsWindowVisible(list));
  ClickField(combo, (info.rcButton.left + info.rcButton.right) / 2);
  EXPECT_TRUE(IsWindowVisible(list));
  ClickField(combo, (info.rcButton.left + info.rcButton.right) / 2);
  EXPECT_FALSE(IsWindowVisible(list));

  // Closed: the arrows change the selection at once. Open: they move through the list, and
  // Enter closes it with the choice made.
  log_.codes.clear();
  SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  SendMessageW(combo, WM_KEYDOWN, 0x73 /* F4 */, 0);
  EXPECT_TRUE(IsWindowVisible(list));
  EXPECT_EQ(SendMessageW(combo, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);
  SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);  // stays on the last entry
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 3);
  SendMessageW(combo, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(log_.codes, (std::vector<UINT>{CBN_SELCHANGE, CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK,
                                           CBN_CLOSEUP}));
}

TEST_F(ComboBoxTest, LongListsScrollAndShortOnesShrink) {
  // 30 entries in a window with room for about six rows below the field.
  HWND combo = Make(CBS_DROPDOWNLIST, 30, 120);
  HWND list = Info(combo).hwndList;
  ASSERT_TRUE(user::ChooseComboItemForTesting(combo, 27));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 27);
  EXPECT_GT(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 0);
  RECT rc;
  GetWindowRect(list, &rc);
  EXPECT_EQ(rc.bottom - rc.top, (120 - 21) / 15 * 15 + 2);
  // The list is placed anew each time: an emptied list still opens with one empty row.
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  GetWindowRect(list, &rc);
  EXPECT_EQ(rc.bottom - rc.top, 15 + 2);
  EXPECT_FALSE(user::ChooseComboItemForTesting(combo, 0));
}

TEST_F(ComboBoxTest, OwnerDrawnListDrawsForTheComboAndTheHighlightLast) {
  HWND combo = Make(CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, 4);
  HWND list = Info(combo).hwndList;
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  log_.draws.clear();
  SendMessageW(list, WM_MOUSEMOVE, 0, Entry(list, 0));
  ASSERT_EQ(log_.draws.size(), 4u);
  for (const DRAWITEMSTRUCT& d : log_.draws) {
    EXPECT_EQ(d.CtlType, ODT_COMBOBOX);
    EXPECT_EQ(d.hwndItem, combo);
    EXPECT_EQ(d.itemState & ODS_COMBOBOXEDIT, 0u);
    EXPECT_EQ(d.rcItem.bottom - d.rcItem.top, 14);
  }
  EXPECT_EQ(log_.draws.back().itemID, 0u);
  EXPECT_EQ(log_.draws.back().itemState & ODS_SELECTED, ODS_SELECTED);
  EXPECT_EQ(log_.draws.front().itemState & ODS_SELECTED, 0u);
}

// A subclassed list that refuses clicks on entry 2, as lists with disabled entries do.
WNDPROC g_list_proc = nullptr;
LRESULT RefusingList(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if ((msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) && SendMessageW(hwnd, LB_GETCURSEL, 0, 0) == 2)
    return 0;
  return CallWindowProcW(g_list_proc, hwnd, msg, wparam, lparam);
}

TEST_F(ComboBoxTest, ASubclassedListCanRefuseAClick) {
  HWND combo = Make(CBS_DROPDOWNLIST, 4);
  HWND list = Info(combo).hwndList;
  g_list_proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RefusingList)));
  EXPECT_FALSE(user::ChooseComboItemForTesting(combo, 2));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_FALSE(IsWindowVisible(list));
  EXPECT_TRUE(user::ChooseComboItemForTesting(combo, 3));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
}

TEST_F(ComboBoxTest, InfoErrorsSimpleCombosAndDestroyedOwners) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof info - 1;
  HWND combo = Make(CBS_DROPDOWNLIST, 2);
  SetLastError(0);
  EXPECT_FALSE(GetComboBoxInfo(combo, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  info.cbSize = sizeof info;
  EXPECT_FALSE(GetComboBoxInfo(parent_, &info));
  EXPECT_FALSE(GetComboBoxInfo(nullptr, &info));

  HWND simple = Make(CBS_SIMPLE, 2);
  info = Info(simple);
  EXPECT_EQ(info.hwndList, nullptr);
  EXPECT_EQ(info.stateButton, STATE_SYSTEM_INVISIBLE);
  EXPECT_FALSE(user::ChooseComboItemForTesting(simple, 0));

  // The owner destroys the combo box when told that it opens: nothing is left behind.
  HWND list = Info(combo).hwndList;
  log_.on_code = [&](UINT code) {
    if (code == CBN_DROPDOWN)
      DestroyWindow(combo);
  };
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  log_.on_code = nullptr;
  EXPECT_FALSE(IsWindow(combo));
  EXPECT_FALSE(IsWindow(list));
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
