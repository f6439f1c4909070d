// COMBOBOX and its drop-down list window (class "ComboLBox"). The combo box owns the items;
// the list is a top-level pop-up that shows them below the field while the combo box is
// dropped. The list tracks the mouse; a click in it notifies the combo box (WM_COMMAND,
// LBN_SELCHANGE), which then takes the list's selection and closes the list.
#include <algorithm>

#include "platform/user/ControlSupport.h"
#include "platform/user/Internal.h"
#include "platform/user/ListControl.h"
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "platform/win/Status.h"

namespace user {
namespace {

// The id the list window uses in its notifications to the combo box.
constexpr WORD kListId = 1000;
constexpr int kDefaultItemHeight = 15;

bool IsComboWindow(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  return w && win::EqualsIgnoreCase(w->cls->name, u"ComboBox");
}

// The combo box's item list; null when `hwnd` is no longer a combo box.
ListState* ComboState(HWND hwnd) {
  if (!IsWindow(hwnd) || !IsComboWindow(hwnd))
    return nullptr;
  return &State<ListState>(hwnd);
}

bool IsListOnly(HWND hwnd) {
  return (StyleOf(hwnd) & 3) == CBS_DROPDOWNLIST;
}

bool HasDropDown(HWND hwnd) {
  return (StyleOf(hwnd) & 3) != CBS_SIMPLE;
}

// The height of the closed field: one item and its frame, never more than the window.
int FieldHeight(HWND hwnd, const ListState& s) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  return std::min<int>(rc.bottom, ListItemHeight(s, kDefaultItemHeight) + 6);
}

RECT ItemRect(HWND hwnd, const ListState& s) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  return RECT{2, 2, rc.right - 19, FieldHeight(hwnd, s) - 2};
}

RECT ButtonRect(HWND hwnd, const ListState& s) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  return RECT{rc.right - 18, 2, rc.right - 2, FieldHeight(hwnd, s) - 2};
}

void ComboSyncText(HWND hwnd, ListState& s) {
  auto w = GetWindowRecord(hwnd);
  w->text = s.cur >= 0 ? s.items[static_cast<size_t>(s.cur)].text : std::u16string();
  InvalidateRect(hwnd, nullptr, TRUE);
}

// The drop-down list.

struct DropListState : ControlState {
  HWND combo = nullptr;
  int sel = -1;  // the highlighted entry
  int top = 0;   // the first entry shown
};

constexpr int kListFrame = 1;

int VisibleRows(HWND list, const ListState& s) {
  RECT rc;
  GetClientRect(list, &rc);
  return std::max(
      1, static_cast<int>(rc.bottom - 2 * kListFrame) / ListItemHeight(s, kDefaultItemHeight));
}

// Keeps the highlighted entry in view.
void ScrollToSelection(HWND list, DropListState& d, const ListState& s) {
  const int rows = VisibleRows(list, s);
  const int count = static_cast<int>(s.items.size());
  if (d.sel >= 0 && d.sel < d.top)
    d.top = d.sel;
  else if (d.sel >= d.top + rows)
    d.top = d.sel - rows + 1;
  d.top = std::clamp(d.top, 0, std::max(0, count - rows));
}

void RedrawList(HWND list) {
  InvalidateRect(list, nullptr, TRUE);
  UpdateWindow(list);
}

// The entry under a point of the list's client area; -1 outside the entries.
int EntryAt(HWND list, const DropListState& d, const ListState& s, int x, int y) {
  RECT rc;
  GetClientRect(list, &rc);
  if (x < 0 || x >= rc.right || y < kListFrame || y >= rc.bottom - kListFrame)
    return -1;
  const int index = d.top + (y - kListFrame) / ListItemHeight(s, kDefaultItemHeight);
  return index < static_cast<int>(s.items.size()) ? index : -1;
}

void PaintList(HWND list, HDC dc, const DropListState& d, ListState& s) {
  auto combo = GetWindowRecord(d.combo);
  if (combo && combo->font)
    SelectObject(dc, combo->font);
  RECT rc;
  GetClientRect(list, &rc);
  FillSolid(dc, rc, GetSysColor(COLOR_WINDOW));
  // A one-pixel black frame, as the list of a classic combo box has.
  FillSolid(dc, RECT{0, 0, rc.right, 1}, 0);
  FillSolid(dc, RECT{0, rc.bottom - 1, rc.right, rc.bottom}, 0);
  FillSolid(dc, RECT{0, 0, 1, rc.bottom}, 0);
  FillSolid(dc, RECT{rc.right - 1, 0, rc.right, rc.bottom}, 0);
  ListMeasureOnce(d.combo, s, true);
  const int h = ListItemHeight(s, kDefaultItemHeight);
  const int rows = VisibleRows(list, s);
  const int count = static_cast<int>(s.items.size());
  auto row = [&](int i) {
    const LONG top = kListFrame + (i - d.top) * h;
    return RECT{kListFrame, top, rc.right - kListFrame, top + h};
  };
  // The highlighted entry is drawn last, so it is the most recently drawn one.
  for (int i = d.top; i < std::min(count, d.top + rows); ++i)
    if (i != d.sel)
      ListDrawItem(d.combo, dc, s, i, row(i), ListPlace::kComboList, false);
  if (d.sel >= d.top && d.sel < std::min(count, d.top + rows))
    ListDrawItem(d.combo, dc, s, d.sel, row(d.sel), ListPlace::kComboList, true);
}

enum class CloseHow { kPlain, kOk, kCancel };

void CloseUp(HWND combo, ListState& s, CloseHow how) {
  if (!s.dropped)
    return;
  if (how == CloseHow::kOk)
    NotifyParentCommand(combo, CBN_SELENDOK);
  else if (how == CloseHow::kCancel)
    NotifyParentCommand(combo, CBN_SELENDCANCEL);
  // The notification may have destroyed the combo box.
  ListState* live = ComboState(combo);
  if (!live || !live->dropped)
    return;
  live->dropped = false;
  if (IsWindow(live->list)) {
    if (GetCapture() == live->list)
      ReleaseCapture();
    ShowWindow(live->list, SW_HIDE);
  }
  InvalidateRect(combo, nullptr, TRUE);
  NotifyParentCommand(combo, CBN_CLOSEUP);
}

void DropDown(HWND combo, ListState& s) {
  if (s.dropped || !IsWindow(s.list))
    return;
  // The owner may fill the list now, so the list is placed after it has answered.
  NotifyParentCommand(combo, CBN_DROPDOWN);
  ListState* live = ComboState(combo);
  if (!live || live->dropped || !IsWindow(live->list))
    return;
  HWND list = live->list;
  ListMeasureOnce(combo, *live, true);
  RECT rc;
  GetClientRect(combo, &rc);
  const int field = FieldHeight(combo, *live);
  const int h = ListItemHeight(*live, kDefaultItemHeight);
  const int count = static_cast<int>(live->items.size());
  // The window's height beyond the field is the room the list may take, as templates give it;
  // a short list shrinks to its entries, an empty one shows one empty row.
  const int room = std::max<int>(h, rc.bottom - field);
  const int rows = std::clamp(count, 1, std::max(1, room / h));
  POINT origin{0, field};
  ClientToScreen(combo, &origin);
  SetWindowPos(list, HWND_TOPMOST, origin.x, origin.y, rc.right, rows * h + 2 * kListFrame,
               SWP_NOACTIVATE);
  DropListState& d = State<DropListState>(list);
  d.sel = live->cur;
  ScrollToSelection(list, d, *live);
  live->dropped = true;
  // The list is part of the control, not a window the scripted user answers.
  SuppressShownScript(true);
  ShowWindow(list, SW_SHOWNA);
  SuppressShownScript(false);
  SetCapture(list);
  InvalidateRect(combo, nullptr, TRUE);
  RedrawList(list);
}

// The list's choice: it tells the combo box (WM_COMMAND, LBN_SELCHANGE), where a subclass may
// still move the list's selection, and the combo box then takes the list's selection. The
// notification only informs: dialog frameworks that reflect commands may swallow it.
void TakeListSelection(HWND combo) {
  ListState* s = ComboState(combo);
  if (!s || !IsWindow(s->list))
    return;
  SendMessageW(combo, WM_COMMAND, MAKEWPARAM(kListId, LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(s->list));
  s = ComboState(combo);
  if (!s || !IsWindow(s->list))
    return;
  const int index = State<DropListState>(s->list).sel;
  if (index < 0 || index >= static_cast<int>(s->items.size()) || index == s->cur)
    return;
  bool handled = false;
  ListMessage(combo, *s, LB_SETCURSEL, static_cast<WPARAM>(index), 0, true, &handled);
  ComboSyncText(combo, *s);
  NotifyParentCommand(combo, CBN_SELCHANGE);
}

// Moves the list's highlight and tells the combo box, which takes it as its selection.
void SelectThroughList(HWND combo, ListState& s, int index) {
  if (!IsWindow(s.list) || index < 0 || index >= static_cast<int>(s.items.size()))
    return;
  DropListState& d = State<DropListState>(s.list);
  d.sel = index;
  ScrollToSelection(s.list, d, s);
  if (s.dropped)
    RedrawList(s.list);
  TakeListSelection(combo);
}

LRESULT CALLBACK_ComboLBox(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE || message == WM_CREATE) {
    if (message == WM_CREATE && lparam) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
      State<DropListState>(hwnd).combo = static_cast<HWND>(cs->lpCreateParams);
    }
    return message == WM_NCCREATE ? TRUE : 0;
  }
  DropListState& d = State<DropListState>(hwnd);
  ListState* s = ComboState(d.combo);
  if (!s)
    return DefWindowProcW(hwnd, message, wparam, lparam);
  const int x = static_cast<short>(LOWORD(static_cast<ULONG_PTR>(lparam)));
  const int y = static_cast<short>(HIWORD(static_cast<ULONG_PTR>(lparam)));
  switch (message) {
    case LB_GETCURSEL:
      return d.sel;
    case LB_SETCURSEL: {
      const int index = static_cast<int>(wparam);
      if (index < -1 || index >= static_cast<int>(s->items.size()))
        return LB_ERR;
      d.sel = index;
      ScrollToSelection(hwnd, d, *s);
      if (s->dropped)
        RedrawList(hwnd);
      return index;
    }
    case LB_GETTOPINDEX:
      return d.top;
    case LB_GETCOUNT:
    case LB_GETTEXT:
    case LB_GETTEXTLEN:
    case LB_GETITEMDATA:
    case LB_GETITEMHEIGHT:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: {
      bool handled = false;
      return ListMessage(d.combo, *s, message, wparam, lparam, true, &handled);
    }
    case WM_MOUSEMOVE: {
      // The highlight follows the mouse.
      const int index = EntryAt(hwnd, d, *s, x, y);
      if (index >= 0 && index != d.sel) {
        d.sel = index;
        RedrawList(hwnd);
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // A click outside the list (it holds the capture) closes it without a choice.
      const int index = EntryAt(hwnd, d, *s, x, y);
      RECT rc;
      GetClientRect(hwnd, &rc);
      if (x < 0 || y < 0 || x >= rc.right || y >= rc.bottom) {
        CloseUp(d.combo, *s, CloseHow::kCancel);
        return 0;
      }
      if (index >= 0 && index != d.sel) {
        d.sel = index;
        RedrawList(hwnd);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      const int index = EntryAt(hwnd, d, *s, x, y);
      if (index < 0 || !s->dropped)
        return 0;
      HWND combo = d.combo;
      d.sel = index;
      TakeListSelection(combo);
      if (ListState* live = ComboState(combo))
        CloseUp(combo, *live, CloseHow::kOk);
      return 0;
    }
    case WM_CAPTURECHANGED:
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc)
        PaintList(hwnd, dc, d, *s);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

UINT ComboToList(UINT message) {
  switch (message) {
    case CB_ADDSTRING:
      return LB_ADDSTRING;
    case CB_INSERTSTRING:
      return LB_INSERTSTRING;
    case CB_DELETESTRING:
      return LB_DELETESTRING;
    case CB_RESETCONTENT:
      return LB_RESETCONTENT;
    case CB_GETCOUNT:
      return LB_GETCOUNT;
    case CB_GETCURSEL:
      return LB_GETCURSEL;
    case CB_GETLBTEXT:
      return LB_GETTEXT;
    case CB_GETLBTEXTLEN:
      return LB_GETTEXTLEN;
    case CB_GETITEMDATA:
      return LB_GETITEMDATA;
    case CB_SETITEMDATA:
      return LB_SETITEMDATA;
    case CB_FINDSTRING:
      return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT:
      return LB_FINDSTRINGEXACT;
    case CB_GETITEMHEIGHT:
      return LB_GETITEMHEIGHT;
    case CB_SETITEMHEIGHT:
      return LB_SETITEMHEIGHT;
    default:
      return 0;
  }
}

void PaintCombo(HWND hwnd, HDC dc, ListState& s) {
  ListMeasureOnce(hwnd, s, true);
  RECT rc;
  GetClientRect(hwnd, &rc);
  const int h = FieldHeight(hwnd, s);
  RECT field{0, 0, rc.right, h};
  FillSolid(dc, field, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOW : COLOR_BTNFACE));
  DrawEdgeSunken(dc, field);
  RECT item = ItemRect(hwnd, s);
  if (IsListOnly(hwnd) || s.cur >= 0)
    ListDrawItem(hwnd, dc, s, s.cur, item, ListPlace::kComboField, s.cur >= 0);
  else
    DrawTextLine(dc, 4, 3, GetWindowRecord(hwnd)->text,
                 GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  if (!HasDropDown(hwnd))
    return;
  RECT button = ButtonRect(hwnd, s);
  FillSolid(dc, button, GetSysColor(COLOR_BTNFACE));
  DrawEdgeRaised(dc, button, s.dropped);
  const int middle = button.top + (h - 4) / 2;
  POINT arrow[3] = {{button.left + 4, middle - 1},
                    {button.right - 4, middle - 1},
                    {(button.left + button.right) / 2, middle + 2}};
  HGDIOBJ old_brush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
  Polygon(dc, arrow, 3);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
}

LRESULT CALLBACK_ComboBox(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ListState& s = State<ListState>(hwnd);
  const bool list_only = IsListOnly(hwnd);
  if (UINT lb = ComboToList(message)) {
    bool handled = false;
    return ListMessage(hwnd, s, lb, wparam, lparam, true, &handled);
  }
  switch (message) {
    case CB_SETCURSEL:
    case CB_SELECTSTRING: {
      bool handled = false;
      LRESULT r = ListMessage(hwnd, s, message == CB_SETCURSEL ? LB_SETCURSEL : LB_SELECTSTRING,
                              wparam, lparam, true, &handled);
      ComboSyncText(hwnd, s);
      if (s.dropped && IsWindow(s.list)) {
        DropListState& d = State<DropListState>(s.list);
        d.sel = s.cur;
        ScrollToSelection(s.list, d, s);
        RedrawList(s.list);
      }
      return r;
    }
    case CB_SHOWDROPDOWN:
      if (wparam)
        DropDown(hwnd, s);
      else
        CloseUp(hwnd, s, CloseHow::kPlain);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return s.dropped;
    case CB_GETCOMBOBOXINFO: {
      auto* info = reinterpret_cast<COMBOBOXINFO*>(lparam);
      if (!info)
        return FALSE;
      info->rcItem = ItemRect(hwnd, s);
      info->rcButton = HasDropDown(hwnd) ? ButtonRect(hwnd, s) : RECT{0, 0, 0, 0};
      info->stateButton = !HasDropDown(hwnd) ? STATE_SYSTEM_INVISIBLE
                          : s.dropped        ? STATE_SYSTEM_PRESSED
                                             : 0;
      info->hwndCombo = hwnd;
      // The field is part of the combo box itself: there is no separate edit window.
      info->hwndItem = hwnd;
      info->hwndList = s.list;
      return TRUE;
    }
    case CB_LIMITTEXT:
    case CB_SETEDITSEL:
      return TRUE;
    case CB_GETEDITSEL:
      return 0;
    case WM_CREATE:
      ListMeasureOnce(hwnd, s, true);
      if (HasDropDown(hwnd)) {
        s.list = CreateWindowExW(WS_EX_TOOLWINDOW, u"ComboLBox", nullptr, WS_POPUP, 0, 0, 1, 1,
                                 hwnd, nullptr, nullptr, hwnd);
        if (!s.list)
          return -1;
      }
      return 0;
    case WM_DESTROY:
      if (IsWindow(s.list)) {
        if (GetCapture() == s.list)
          ReleaseCapture();
        DestroyWindow(s.list);
      }
      s.list = nullptr;
      s.dropped = false;
      return 0;
    case WM_SETTEXT:
      if (list_only) {
        int i = ListFindItem(s, -1, ToU16(reinterpret_cast<LPCWSTR>(lparam)), true);
        if (i < 0)
          return CB_ERR;
        s.cur = i;
        ComboSyncText(hwnd, s);
        return TRUE;
      }
      DefWindowProcW(hwnd, message, wparam, lparam);
      return TRUE;
    case WM_CHAR:
      // Typing into the edit part of a drop-down combo.
      if (!list_only && wparam >= 0x20) {
        auto w = GetWindowRecord(hwnd);
        w->text.push_back(static_cast<char16_t>(wparam));
        NotifyParentCommand(hwnd, CBN_EDITUPDATE);
        NotifyParentCommand(hwnd, CBN_EDITCHANGE);
      }
      return 0;
    case WM_KEYDOWN:
      switch (wparam) {
        case 0x73:  // F4 opens and closes the list
          if (s.dropped)
            CloseUp(hwnd, s, CloseHow::kOk);
          else if (HasDropDown(hwnd))
            DropDown(hwnd, s);
          return 0;
        case VK_UP:
        case VK_DOWN: {
          const int from = s.dropped && IsWindow(s.list) ? State<DropListState>(s.list).sel : s.cur;
          const int count = static_cast<int>(s.items.size());
          const int to =
              from < 0 ? 0 : std::clamp(from + (wparam == VK_DOWN ? 1 : -1), 0, count - 1);
          if (count > 0 && to != from)
            SelectThroughList(hwnd, s, to);
          return 0;
        }
        case VK_RETURN:
          if (s.dropped)
            CloseUp(hwnd, s, CloseHow::kOk);
          return 0;
        case VK_ESCAPE:
          if (s.dropped)
            CloseUp(hwnd, s, CloseHow::kCancel);
          return 0;
        default:
          return DefWindowProcW(hwnd, message, wparam, lparam);
      }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const int x = static_cast<short>(LOWORD(static_cast<ULONG_PTR>(lparam)));
      const int y = static_cast<short>(HIWORD(static_cast<ULONG_PTR>(lparam)));
      if (!IsWindowEnabled(hwnd) || y < 0 || y >= FieldHeight(hwnd, s))
        return 0;
      if (GetFocus() != hwnd)
        SetFocus(hwnd);
      // A drop-down list opens from anywhere on its field; a drop-down combo from its button.
      const bool on_button = x >= ButtonRect(hwnd, s).left;
      if (!HasDropDown(hwnd) || (!list_only && !on_button))
        return 0;
      if (s.dropped)
        CloseUp(hwnd, s, CloseHow::kCancel);
      else
        DropDown(hwnd, s);
      return 0;
    }
    case WM_GETDLGCODE:
      // While the list is open, Enter and Escape belong to it, not to the dialog.
      return DLGC_WANTCHARS | DLGC_WANTARROWS | (s.dropped ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
      NotifyParentCommand(hwnd, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      CloseUp(hwnd, s, CloseHow::kCancel);
      NotifyParentCommand(hwnd, CBN_KILLFOCUS);
      return 0;
    case WM_ENABLE:
      if (!wparam)
        CloseUp(hwnd, s, CloseHow::kCancel);
      return 0;
    case WM_PAINT:
      return PaintControl(hwnd, [&](HDC dc) { PaintCombo(hwnd, dc, s); });
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

void RegisterComboBoxClasses() {
  RegisterSystemClass(u"ComboBox", CALLBACK_ComboBox, 0, CS_DBLCLKS | CS_PARENTDC);
  RegisterSystemClass(u"ComboLBox", CALLBACK_ComboLBox, 0, CS_DBLCLKS | CS_SAVEBITS);
}

}  // namespace user

BOOL GetComboBoxInfo(HWND combo, COMBOBOXINFO* info) {
  if (!info || info->cbSize != sizeof(COMBOBOXINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWindow(combo))
    return FALSE;
  return SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(info)) ? TRUE : FALSE;
}

namespace user {

bool ChooseComboItemForTesting(HWND combo, int index) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof(info);
  if (!GetComboBoxInfo(combo, &info) || !info.hwndList)
    return false;
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  if (index < 0 || index >= count)
    return false;
  // Opens the list with a click on the button, as a person would.
  const POINT button{(info.rcButton.left + info.rcButton.right) / 2,
                     (info.rcButton.top + info.rcButton.bottom) / 2};
  if (!SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0))
    SendMessageW(combo, WM_LBUTTONDOWN, 0,
                 MAKELPARAM(static_cast<WORD>(button.x), static_cast<WORD>(button.y)));
  if (!SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0))
    return false;
  HWND list = info.hwndList;
  // Scrolls the entry into view the way the scroll bar would, then points at it and clicks.
  if (ListState* s = ComboState(combo)) {
    DropListState& d = State<DropListState>(list);
    const int rows = VisibleRows(list, *s);
    if (index < d.top || index >= d.top + rows) {
      d.top = std::clamp(index, 0, std::max(0, static_cast<int>(count) - rows));
      RedrawList(list);
    }
    const int h = ListItemHeight(*s, kDefaultItemHeight);
    const LPARAM at = MAKELPARAM(static_cast<WORD>(4),
                                 static_cast<WORD>(kListFrame + (index - d.top) * h + h / 2));
    SendMessageW(list, WM_MOUSEMOVE, 0, at);
    SendMessageW(list, WM_LBUTTONDOWN, 1, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
  }
  // A click the list refused leaves it open: the person gives up and closes it.
  if (IsWindow(combo) && SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0))
    SendMessageW(combo, WM_LBUTTONDOWN, 0,
                 MAKELPARAM(static_cast<WORD>(button.x), static_cast<WORD>(button.y)));
  return IsWindow(combo) && SendMessageW(combo, CB_GETCURSEL, 0, 0) == index;
}

}  // namespace user
