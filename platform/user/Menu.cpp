// Menus: popup and bar menus, their items, and tracking a popup menu through the script or, on a
// screen, with the pointer and the keyboard.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/gdi/GdiExt.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Wait.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/Internal.h"
#include "platform/user/Presenter.h"
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

using namespace user;

// Menus.

namespace user {
namespace {

// `flags` mixes type, state and MF_POPUP bits in one word, so a change of state has to mask out
// just its own bits.
struct MenuItem {
  UINT flags = 0;
  // Stays 0 for a popup row added by AppendMenuW. FindMenuPath does not accept a row with id 0 as
  // a command.
  UINT id = 0;
  std::u16string text;
  // The caller's own value: AppendMenuW stores its text argument here for owner-drawn rows,
  // InsertMenuItemW takes it from `dwItemData`.
  ULONG_PTR data = 0;
  HMENU submenu = nullptr;
};

// Being a kernel object lets a menu live in the handle table. Code that holds the shared pointer
// keeps the record alive even if the handle is removed meanwhile.
struct Menu : win::KernelObject {
  win::ObjectType Type() const override { return win::ObjectType::kOther; }
  std::vector<MenuItem> items;
};

// A handle to some other kind of object fails the cast and gives null as well. The last error is
// set here, so callers need not set it.
std::shared_ptr<Menu> GetMenuRecord(HMENU menu) {
  auto m = std::dynamic_pointer_cast<Menu>(win::LookupHandle(menu));
  if (!m)
    SetLastError(ERROR_INVALID_MENU_HANDLE);
  return m;
}

// Looks at this menu's own rows, not into submenus. By id, popup rows are skipped, so they can be
// reached by position alone. The pointer goes into the `items` vector and is good only until a row
// is inserted or erased.
MenuItem* FindItem(Menu& m, UINT item, bool by_position) {
  if (by_position)
    return item < m.items.size() ? &m.items[item] : nullptr;
  for (auto& entry : m.items) {
    if (entry.id == item && !(entry.flags & MF_POPUP))
      return &entry;
  }
  return nullptr;
}

}  // namespace
}  // namespace user

HMENU CreatePopupMenu() {
  return static_cast<HMENU>(win::InsertHandle(std::make_shared<user::Menu>()));
}

HMENU CreateMenu() {
  // Bar and popup menus share one kind of record.
  return CreatePopupMenu();
}

BOOL DestroyMenu(HMENU menu) {
  auto m = GetMenuRecord(menu);
  if (!m)
    return FALSE;
  // Destroying a menu takes its attached submenus with it, deepest first. A submenu that must
  // survive has to be detached with RemoveMenu beforehand.
  for (auto& item : m->items)
    if (item.submenu)
      DestroyMenu(item.submenu);
  return win::RemoveHandle(menu);
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  auto m = GetMenuRecord(menu);
  if (!m)
    return FALSE;
  MenuItem item;
  item.flags = flags;
  // With MF_POPUP the id argument carries the handle of the submenu, and the row has no id of its
  // own.
  if (flags & MF_POPUP)
    item.submenu = reinterpret_cast<HMENU>(id);
  else
    item.id = static_cast<UINT>(id);
  // What `text` points to depends on the flags: a string for a plain row, the caller's own value
  // for an owner-drawn one. For a separator or bitmap without MF_OWNERDRAW it is ignored.
  if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)))
    item.text = ToU16(text);
  else if (flags & MF_OWNERDRAW)
    item.data = reinterpret_cast<ULONG_PTR>(text);
  m->items.push_back(item);
  return TRUE;
}

BOOL InsertMenuItemW(HMENU menu, UINT at, BOOL by_position, const MENUITEMINFOW* info) {
  auto m = GetMenuRecord(menu);
  // The size must match exactly. This error code replaces the one that GetMenuRecord sets for a
  // bad handle.
  if (!m || !info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MenuItem item;
  // A field is read only when its mask bit is set, and bits outside the lists here are dropped.
  if (info->fMask & (MIIM_TYPE | MIIM_FTYPE))
    item.flags |= info->fType & (MFT_SEPARATOR | MF_OWNERDRAW);
  if (info->fMask & MIIM_STATE)
    item.flags |= info->fState & (MFS_GRAYED | MFS_CHECKED | MFS_DEFAULT);
  if (info->fMask & MIIM_ID)
    item.id = info->wID;
  if (info->fMask & MIIM_SUBMENU) {
    item.submenu = info->hSubMenu;
    // FindItem tells popup rows by this flag, so it has to go with the handle.
    if (item.submenu)
      item.flags |= MF_POPUP;
  }
  if (info->fMask & MIIM_DATA)
    item.data = info->dwItemData;
  // MIIM_STRING takes the text whatever the type is; MIIM_TYPE takes it only if `fType` has none
  // of the masked bits. A null pointer leaves the text empty.
  if (((info->fMask & MIIM_STRING) || ((info->fMask & MIIM_TYPE) && !(info->fType & 0x904))) &&
      info->dwTypeData)
    item.text = info->dwTypeData;
  // Appending is the default. A position past the end is cut back, so 10 in a menu of 3 rows gives
  // 3; an id puts the new row before the first match, and an id not found appends. Popup rows are
  // compared here too, unlike in FindItem.
  size_t pos = m->items.size();
  if (by_position) {
    pos = std::min<size_t>(at, m->items.size());
  } else {
    for (size_t i = 0; i < m->items.size(); ++i)
      if (m->items[i].id == at) {
        pos = i;
        break;
      }
  }
  m->items.insert(m->items.begin() + static_cast<ptrdiff_t>(pos), item);
  return TRUE;
}

BOOL GetMenuItemInfoW(HMENU menu, UINT at, BOOL by_position, MENUITEMINFOW* info) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, by_position) : nullptr;
  if (!item || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the fields named in the mask are written; the others keep what the caller had in them.
  if (info->fMask & MIIM_ID)
    info->wID = item->id;
  if (info->fMask & MIIM_STATE)
    info->fState = item->flags & (MFS_GRAYED | MFS_CHECKED | MFS_DEFAULT);
  if (info->fMask & (MIIM_TYPE | MIIM_FTYPE))
    info->fType = item->flags & (MFT_SEPARATOR | MF_OWNERDRAW);
  if (info->fMask & MIIM_DATA)
    info->dwItemData = item->data;
  if (info->fMask & MIIM_SUBMENU)
    info->hSubMenu = item->submenu;
  if (info->fMask & (MIIM_STRING | MIIM_TYPE)) {
    // `cch` is the buffer size on the way in and the full text length on the way out. A call with
    // a null buffer therefore just asks for the length.
    if (info->dwTypeData && info->cch)
      CopyOut(item->text, info->dwTypeData, static_cast<int>(info->cch));
    info->cch = static_cast<UINT>(item->text.size());
  }
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  auto m = GetMenuRecord(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  auto m = GetMenuRecord(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size())
    return static_cast<UINT>(-1);
  const MenuItem& item = m->items[static_cast<size_t>(position)];
  // A row with a submenu answers -1, the same as a position out of range.
  return item.submenu ? static_cast<UINT>(-1) : item.id;
}

DWORD CheckMenuItem(HMENU menu, UINT at, UINT flags) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, (flags & MF_BYPOSITION) != 0) : nullptr;
  if (!item)
    return static_cast<DWORD>(-1);
  // The result is the state before the call, 0 or MF_CHECKED, which is why a missing item is
  // reported as -1 and not as 0.
  DWORD old = item->flags & MF_CHECKED;
  item->flags = (item->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT at, UINT flags) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, (flags & MF_BYPOSITION) != 0) : nullptr;
  // 0 would mean that the item was enabled before, so a missing item needs -1.
  if (!item)
    return -1;
  BOOL old = static_cast<BOOL>(item->flags & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced together. MF_ENABLED is 0, so passing it clears them and enables the
  // row.
  item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL RemoveMenu(HMENU menu, UINT at, UINT flags) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, (flags & MF_BYPOSITION) != 0) : nullptr;
  if (!item)
    return FALSE;
  // FindItem returns a pointer into the vector, and its distance from the start is the index to
  // erase. An attached submenu is only detached: its handle stays valid and the caller must
  // destroy it.
  m->items.erase(m->items.begin() + (item - m->items.data()));
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT at, UINT flags) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, (flags & MF_BYPOSITION) != 0) : nullptr;
  if (!item)
    return FALSE;
  // The submenu goes first, while `item` still points at the row. RemoveMenu then finds the row
  // again by the same arguments, which works because destroying the submenu does not move the rows
  // of this menu.
  if (item->submenu)
    DestroyMenu(item->submenu);
  return RemoveMenu(menu, at, flags);
}

UINT GetMenuState(HMENU menu, UINT at, UINT flags) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, (flags & MF_BYPOSITION) != 0) : nullptr;
  return item ? item->flags : static_cast<UINT>(-1);
}

// Writes the labels of a shown menu to the process log, one "menu" line per row, submenu rows
// indented by two blanks per level and separators as "-".
void LogMenuLabels(HMENU menu, int depth) {
  auto record = GetMenuRecord(menu);
  // The depth limit ends the recursion if a menu contains itself.
  if (!record || depth > 16)
    return;
  const std::u16string indent(static_cast<size_t>(depth) * 2, u' ');
  for (const MenuItem& item : record->items) {
    user::LogProcessEvent("menu", indent + ((item.flags & MF_SEPARATOR) ? u"-" : item.text));
    if (item.submenu)
      LogMenuLabels(item.submenu, depth + 1);
  }
}

// The command id of the enabled row that `path` names below `menu`, or 0. A label counts up to
// its " / "; labels may hold "/" themselves, so each label is tried as a prefix of the path.
static UINT FindMenuPath(HMENU menu, const std::u16string& path, int depth) {
  auto record = GetMenuRecord(menu);
  if (!record || depth > 16)
    return 0;
  for (const MenuItem& item : record->items) {
    // A disabled popup row is skipped as well, so nothing below it can be reached by a path.
    if (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))
      continue;
    // For a row "Open / Start" the label to match is "Open". Without the separator, find gives
    // npos and the whole text is the label.
    const std::u16string label = item.text.substr(0, item.text.find(u" / "));
    if (label.empty() || path.compare(0, label.size(), label) != 0)
      continue;
    if (item.submenu) {
      // For "File/Open" and the label "File", the character at index 4 is the slash and "Open" is
      // searched one level down. If that finds nothing the loop goes on, since a later row may
      // have a longer label that fits, such as "File/Open" itself.
      if (path.size() > label.size() && path[label.size()] == u'/') {
        if (UINT id = FindMenuPath(item.submenu, path.substr(label.size() + 1), depth + 1))
          return id;
      }
    } else if (path.size() == label.size() && item.id) {
      // A command must use up the whole path; a label that is merely its beginning does not count.
      return item.id;
    }
  }
  return 0;
}

namespace user {
namespace {

// A popup menu on the screen: one window (class "#32768") per open level, the first the menu
// itself, each further one the submenu of the highlighted row of the level before. The tracking
// loop holds the pointer (capture on the first level) and takes every key of the thread, as a
// person's menu does: Up and Down move the highlight, Right and Enter open a submenu, Left and
// Escape close the last level, Enter or a click chooses a row, a mnemonic letter picks its row,
// and a press outside every level closes the menu without a choice.

constexpr int kMenuFrame = 3;       // raised frame and one pixel of face
constexpr int kMenuTextLeft = 20;   // room for the check mark
constexpr int kMenuTextRight = 20;  // room for the submenu arrow
// The height of a separator row; other rows take theirs from the font.
constexpr int kMenuSeparator = 7;

// `rows` runs parallel to the items of the menu, index for index, as they were when the level
// opened. The window belongs to the level and is destroyed by CloseLevelsAfter.
struct MenuLevel {
  HMENU menu = nullptr;
  HWND window = nullptr;
  // The highlighted row, or -1 for none.
  int hot = -1;
  std::vector<RECT> rows;  // client coordinates of the level's window
};

// The state of one TrackOnScreen call, living on its stack. Adding a level can move the others in
// memory, so a reference to a MenuLevel must not be used after OpenLevel.
struct MenuTracker {
  HWND owner = nullptr;
  UINT flags = 0;
  std::vector<MenuLevel> levels;
  bool done = false;
  // Ending with `done` set and 0 here means that the menu was closed without a choice.
  UINT chosen = 0;
};

// The window procedure gets from a window to its level through this pointer. It is per thread,
// because each thread can track a menu of its own.
thread_local MenuTracker* t_tracker = nullptr;

// The rows of the menus on the screen, in screen coordinates, for GetMenuItemRect from any
// thread.
std::mutex g_shown_lock;
// Callers must hold `g_shown_lock`. The map is never freed, so it can still be used while static
// objects are destroyed at exit.
std::map<HMENU, std::vector<RECT>>& ShownMenus() {
  static auto* shown = new std::map<HMENU, std::vector<RECT>>;
  return *shown;
}

void NoteLevelShown(const MenuLevel& level, bool shown) {
  std::lock_guard<std::mutex> guard(g_shown_lock);
  if (!shown) {
    ShownMenus().erase(level.menu);
    return;
  }
  // The popup window has no border outside its client area, so its top left corner is also the
  // client origin. With the window at (200, 100), a row {3, 3, 97, 21} is noted as {203, 103, 297,
  // 121}.
  RECT frame{};
  GetWindowRect(level.window, &frame);
  std::vector<RECT>& rows = ShownMenus()[level.menu];
  rows = level.rows;
  for (RECT& row : rows)
    OffsetRect(&row, frame.left, frame.top);
}

// Gives null for a window that is still being created, since OpenLevel adds the level after
// CreateWindowExW returns.
MenuLevel* LevelOf(HWND window) {
  if (!t_tracker)
    return nullptr;
  for (MenuLevel& level : t_tracker->levels) {
    if (level.window == window)
      return &level;
  }
  return nullptr;
}

// Decides what can be chosen, not what can be highlighted: MoveHot and the pointer stop on greyed
// rows too.
bool Selectable(const MenuItem& item) {
  return !(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
}

// The label before a tab, and the accelerator text after it.
std::u16string LabelOf(const std::u16string& text) {
  return text.substr(0, text.find(u'\t'));
}
// "Open\tCtrl+O" gives "Ctrl+O" here and "Open" from LabelOf.
std::u16string AcceleratorOf(const std::u16string& text) {
  const size_t tab = text.find(u'\t');
  return tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
}

// The letter after the label's single '&', upper case; 0 for none.
char16_t MnemonicOf(const std::u16string& text) {
  // Cutting the accelerator off first keeps an '&' behind the tab from counting.
  const std::u16string label = LabelOf(text);
  for (size_t i = 0; i + 1 < label.size(); ++i) {
    if (label[i] != u'&')
      continue;
    // A doubled '&' stands for the character itself and both are passed over, so "R&&D &Save"
    // gives S. A single '&' at the very end has no letter after it and is ignored.
    if (label[i + 1] == u'&') {
      ++i;
      continue;
    }
    const char16_t c = label[i + 1];
    // Only a to z are raised, which suits MenuKey: it compares with key codes for A to Z and 0 to
    // 9.
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  }
  return 0;
}

// The rows of `menu` and the size of the window that shows them.
SIZE LayOutMenu(const Menu& menu, std::vector<RECT>* rows) {
  // The window does not exist yet, because its size comes from here, so the text is measured on
  // the screen's device context.
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, DialogFont());
  const int row_height = std::max<int>(18, TextSize(dc, u"Ag").cy + 6);
  int label_width = 0, accel_width = 0;
  for (const MenuItem& item : menu.items) {
    if (item.flags & MF_SEPARATOR)
      continue;
    label_width = std::max<int>(label_width, TextSize(dc, LabelOf(item.text)).cx);
    const std::u16string accel = AcceleratorOf(item.text);
    // The 16 pixels are the gap between the two columns, added only if some row has an
    // accelerator.
    if (!accel.empty())
      accel_width = std::max<int>(accel_width, TextSize(dc, accel).cx + 16);
  }
  // The old font goes back before the device context is released.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  // A widest label of 60 and accelerator of 40 + 16 give 20 + 60 + 56 + 20 + 6 = 162; narrow menus
  // are widened to 80.
  const int width =
      std::max(80, kMenuTextLeft + label_width + accel_width + kMenuTextRight + 2 * kMenuFrame);
  rows->clear();
  // Rows follow each other without gaps inside the frame. With rows 19 high, a command, a
  // separator and a command lie at 3 to 22, 22 to 29 and 29 to 48, and the window is 51 high.
  int y = kMenuFrame;
  for (const MenuItem& item : menu.items) {
    const int h = (item.flags & MF_SEPARATOR) ? kMenuSeparator : row_height;
    rows->push_back(RECT{kMenuFrame, y, width - kMenuFrame, y + h});
    y += h;
  }
  return SIZE{width, y + kMenuFrame};
}

void PaintMenuLevel(HWND window, HDC dc, const MenuLevel& level) {
  auto menu = GetMenuRecord(level.menu);
  RECT rc;
  GetClientRect(window, &rc);
  // The face and frame are drawn before the record is checked, so a level whose menu is gone shows
  // an empty box.
  FillSolid(dc, rc, GetSysColor(COLOR_MENU));
  DrawEdgeRaised(dc, rc, false);
  if (!menu)
    return;
  SelectObject(dc, DialogFont());
  SetBkMode(dc, TRANSPARENT);
  // Both bounds are needed: the rows were fixed when the level opened, while the menu may have
  // gained or lost items since.
  for (size_t i = 0; i < menu->items.size() && i < level.rows.size(); ++i) {
    const MenuItem& item = menu->items[i];
    const RECT& row = level.rows[i];
    if (item.flags & MF_SEPARATOR) {
      // A sunken line, dark above light: a separator from 0 to 7 has its middle at 3 and fills
      // pixel rows 2 and 3.
      const LONG mid = (row.top + row.bottom) / 2;
      FillSolid(dc, RECT{row.left + 1, mid - 1, row.right - 1, mid}, GetSysColor(COLOR_BTNSHADOW));
      FillSolid(dc, RECT{row.left + 1, mid, row.right - 1, mid + 1},
                GetSysColor(COLOR_BTNHIGHLIGHT));
      continue;
    }
    const bool hot = static_cast<int>(i) == level.hot;
    const bool grayed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    if (hot)
      FillSolid(dc, row, GetSysColor(COLOR_HIGHLIGHT));
    // Grey wins over the highlight, so a disabled row under the pointer gets the highlight
    // background but keeps grey text.
    const COLORREF ink = grayed ? GetSysColor(COLOR_GRAYTEXT)
                         : hot  ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                : GetSysColor(COLOR_MENUTEXT);
    SetTextColor(dc, ink);
    RECT text{row.left + kMenuTextLeft, row.top, row.right - kMenuTextRight, row.bottom};
    const std::u16string label = LabelOf(item.text);
    DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);
    const std::u16string accel = AcceleratorOf(item.text);
    // The accelerator shares the label's rectangle but is set to the right; LayOutMenu made the
    // row wide enough for both. DT_NOPREFIX draws an '&' as it is, while in the label it
    // underlines the mnemonic.
    if (!accel.empty())
      DrawTextW(dc, accel.c_str(), static_cast<int>(accel.size()), &text,
                DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOCLIP | DT_NOPREFIX);
    const LONG mid = (row.top + row.bottom) / 2;
    if (item.flags & MF_CHECKED) {
      // A tick: a short stroke down to the right, then a long one up.
      const LONG x = row.left + 6;
      // With x = 9 and mid = 12, these columns start at 11, 12 and 13, and the five after them at
      // 13, 12, 11, 10 and 9, each 3 pixels high.
      for (int k = 0; k < 3; ++k)
        FillSolid(dc, RECT{x + k, mid - 1 + k, x + k + 1, mid + 2 + k}, ink);
      for (int k = 0; k < 5; ++k)
        FillSolid(dc, RECT{x + 3 + k, mid + 1 - k, x + 4 + k, mid + 4 - k}, ink);
    }
    if (item.submenu) {
      // A small triangle pointing right.
      const LONG x = row.right - 12;
      // The columns are 7, 5, 3 and 1 pixels high, centred on `mid`.
      for (int k = 0; k < 4; ++k)
        FillSolid(dc, RECT{x + k, mid - 3 + k, x + k + 1, mid + 4 - k}, ink);
    }
  }
}

// Handles little beyond painting, because the loop in TrackOnScreen takes keys and pointer
// messages off the queue before they are dispatched.
LRESULT CALLBACK_PopupMenu(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        // If no level is found nothing is drawn, but BeginPaint and EndPaint still run: they mark
        // the window as painted, and without them WM_PAINT would keep coming.
        if (const MenuLevel* level = LevelOf(hwnd))
          PaintMenuLevel(hwnd, dc, *level);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased, since PaintMenuLevel fills the whole client area itself;
      // erasing first would flicker.
      return 1;
    case WM_CAPTURECHANGED:
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void EnsureMenuClass() {
  static std::once_flag once;
  // The class is registered once, even if several threads open their first menu together.
  std::call_once(once, [] {
    EnsureSystemClasses();
    RegisterSystemClass(u"#32768", CALLBACK_PopupMenu, 0, CS_SAVEBITS | CS_DBLCLKS);
  });
}

void RedrawLevel(const MenuLevel& level) {
  // UpdateWindow paints at once, so the new highlight does not wait for the loop to get to a
  // WM_PAINT.
  InvalidateRect(level.window, nullptr, TRUE);
  UpdateWindow(level.window);
}

void CloseLevelsAfter(MenuTracker& t, size_t keep) {
  // Closes from the deepest level up; `keep` = 0 closes the whole menu. The level leaves the map
  // and the vector before its window is destroyed, so messages sent during the destruction no
  // longer find it.
  while (t.levels.size() > keep) {
    HWND window = t.levels.back().window;
    NoteLevelShown(t.levels.back(), false);
    t.levels.pop_back();
    // The window may already be gone, for instance when its owner was destroyed.
    if (IsWindow(window))
      DestroyWindow(window);
  }
}

// Opens `menu` as a new level with its corner at the screen point; a level that would leave the
// screen is moved back onto it (a submenu to the left of `avoid`, the row that opened it).
bool OpenLevel(MenuTracker& t, HMENU menu, POINT at, const RECT* avoid, UINT flags) {
  auto record = GetMenuRecord(menu);
  if (!record)
    return false;
  MenuLevel level;
  level.menu = menu;
  const SIZE size = LayOutMenu(*record, &level.rows);
  int x = at.x, y = at.y;
  // The alignment flags apply to the first level alone; a submenu is placed by the row that opened
  // it.
  if (!avoid) {
    if (flags & TPM_RIGHTALIGN)
      x -= size.cx;
    else if (flags & TPM_CENTERALIGN)
      x -= size.cx / 2;
    if (flags & TPM_BOTTOMALIGN)
      y -= size.cy;
    else if (flags & TPM_VCENTERALIGN)
      y -= size.cy / 2;
  }
  // The size assumed when there is no presenter to ask.
  SIZE screen{1024, 768};
  if (Presenter* presenter = ScreenPresenter())
    screen = presenter->ScreenSize();
  // On a screen 1024 wide, a submenu 160 wide whose row starts at 903 moves to 903 - 160 + 3 =
  // 746, overlapping its parent by the frame. A first level is just pushed back to the edge.
  if (x + size.cx > screen.cx)
    x = avoid ? static_cast<int>(avoid->left) - size.cx + kMenuFrame : screen.cx - size.cx;
  // A first level flips above its point: at y = 700 with height 120 on a screen 768 high it goes
  // to 580. A submenu slides up to end at the bottom edge, here at 648.
  if (y + size.cy > screen.cy)
    y = avoid ? screen.cy - size.cy : std::max<int>(0, y - size.cy);
  // Comes last, so a menu larger than the screen keeps its top left corner visible.
  x = std::max(0, x);
  y = std::max(0, y);
  // Owned by the window that tracks the menu, so that the screen places it beside that window.
  level.window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"#32768", nullptr, WS_POPUP, x,
                                 y, size.cx, size.cy, t.owner, nullptr, nullptr, nullptr);
  if (!level.window)
    return false;
  HWND window = level.window;
  // The level must be in the vector before the window is shown, or painting would not find it
  // through LevelOf.
  t.levels.push_back(std::move(level));
  SuppressShownScript(true);
  // SW_SHOWNA shows the window without activating it, so the owner stays the active window.
  ShowWindow(window, SW_SHOWNA);
  SuppressShownScript(false);
  RedrawLevel(t.levels.back());
  NoteLevelShown(t.levels.back(), true);
  return true;
}

// The level and row under a screen point; false when it is over no level.
bool HitTest(const MenuTracker& t, POINT screen, size_t* level_index, int* row) {
  // Searches the deepest level first, because a submenu overlaps its parent and lies on top. On
  // the frame, the level is found but the row stays -1.
  for (size_t l = t.levels.size(); l-- > 0;) {
    const MenuLevel& level = t.levels[l];
    RECT frame;
    if (!GetWindowRect(level.window, &frame) || !PtInRect(&frame, screen))
      continue;
    *level_index = l;
    *row = -1;
    const POINT client{screen.x - frame.left, screen.y - frame.top};
    for (size_t i = 0; i < level.rows.size(); ++i) {
      if (PtInRect(&level.rows[i], client))
        *row = static_cast<int>(i);
    }
    return true;
  }
  return false;
}

const MenuItem* ItemOf(const MenuLevel& level, int row) {
  auto record = GetMenuRecord(level.menu);
  if (!record || row < 0 || static_cast<size_t>(row) >= record->items.size())
    return nullptr;
  // The record outlives the tracking: menus are not destroyed while they are shown.
  return &record->items[static_cast<size_t>(row)];
}

// Setting the same row again does nothing, which spares a repaint for each small pointer move
// within a row.
void SetHot(MenuLevel& level, int row) {
  if (level.hot == row)
    return;
  level.hot = row;
  RedrawLevel(level);
}

// Opens the submenu of the hot row of level `l`, highlighting its first row when `select`.
void OpenSubmenu(MenuTracker& t, size_t l, bool select) {
  MenuLevel& level = t.levels[l];
  const MenuItem* item = ItemOf(level, level.hot);
  if (!item || !item->submenu || !Selectable(*item))
    return;
  // This submenu is already open, so moving the pointer within its row does not close and reopen
  // it.
  if (t.levels.size() > l + 1 && t.levels[l + 1].menu == item->submenu)
    return;
  // Submenus of another row, and all below them, are closed before the new one opens.
  CloseLevelsAfter(t, l + 1);
  // Sent before OpenLevel measures the submenu, so that the owner can still fill it or change its
  // items.
  if (t.owner && !(t.flags & TPM_NONOTIFY))
    SendMessageW(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(item->submenu),
                 MAKELPARAM(static_cast<WORD>(level.hot), 0));
  RECT frame;
  GetWindowRect(level.window, &frame);
  const RECT& row = level.rows[static_cast<size_t>(level.hot)];
  RECT avoid{frame.left + row.left, frame.top + row.top, frame.left + row.right,
             frame.top + row.bottom};
  // Starting one frame width above the row puts the submenu's first row, which lies below its own
  // frame, level with the row that opened it.
  if (!OpenLevel(t, item->submenu, POINT{avoid.right - kMenuFrame, avoid.top - kMenuFrame}, &avoid,
                 0))
    return;
  if (select) {
    MenuLevel& sub = t.levels.back();
    auto record = GetMenuRecord(sub.menu);
    // The first row that is not a separator gets the highlight, even if it is greyed.
    for (size_t i = 0; record && i < record->items.size(); ++i) {
      if (!(record->items[i].flags & MF_SEPARATOR)) {
        SetHot(sub, static_cast<int>(i));
        break;
      }
    }
  }
}

// A row was chosen: its command ends the menu; a submenu row opens its submenu.
void ChooseRow(MenuTracker& t, size_t l, int row, bool select_in_submenu) {
  MenuLevel& level = t.levels[l];
  const MenuItem* item = ItemOf(level, row);
  if (!item || !Selectable(*item))
    return;
  // OpenSubmenu works on the hot row, so the highlight has to be set before it is called.
  SetHot(level, row);
  if (item->submenu) {
    OpenSubmenu(t, l, select_in_submenu);
    return;
  }
  t.chosen = item->id;
  t.done = true;
}

void MoveHot(MenuLevel& level, int step) {
  auto record = GetMenuRecord(level.menu);
  if (!record || record->items.empty())
    return;
  const int count = static_cast<int>(record->items.size());
  int row = level.hot;
  for (int tries = 0; tries < count; ++tries) {
    // Adding `count` keeps the remainder from going negative: with 4 rows, up from row 0 gives (0
    // - 1 + 4) % 4 = 3. Without a highlight, down starts at the first row and up at the last. The
    // limit on tries ends the search in a menu that holds only separators.
    row = row < 0 ? (step > 0 ? 0 : count - 1) : (row + step + count) % count;
    if (!(record->items[static_cast<size_t>(row)].flags & MF_SEPARATOR)) {
      SetHot(level, row);
      return;
    }
  }
}

void MenuKey(MenuTracker& t, WPARAM key) {
  // Keys go to the deepest open level. At least one level must be open, or the subtraction would
  // wrap around.
  const size_t l = t.levels.size() - 1;
  MenuLevel& level = t.levels[l];
  switch (key) {
    case VK_ESCAPE:
    case VK_LEFT:
      // Keeping `l` levels removes just the last. On the first level, Escape ends the menu and
      // Left does nothing.
      if (l > 0)
        CloseLevelsAfter(t, l);
      else if (key == VK_ESCAPE)
        t.done = true;
      return;
    case VK_UP:
    case VK_DOWN:
      MoveHot(level, key == VK_DOWN ? 1 : -1);
      return;
    case VK_RIGHT:
      OpenSubmenu(t, l, true);
      return;
    case VK_RETURN:
    case VK_SPACE:
      // Without a highlight `hot` is -1, and ChooseRow finds no item and does nothing.
      ChooseRow(t, l, level.hot, true);
      return;
    default:
      break;
  }
  auto record = GetMenuRecord(level.menu);
  // The key codes of letters and digits equal their upper case characters, so `key` can be
  // compared with a mnemonic directly.
  if (!record || !((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')))
    return;
  for (size_t i = 0; i < record->items.size(); ++i) {
    // A disabled row does not use up its letter: the first row that matches and can be chosen is
    // taken.
    if (MnemonicOf(record->items[i].text) == static_cast<char16_t>(key) &&
        Selectable(record->items[i])) {
      ChooseRow(t, l, static_cast<int>(i), true);
      return;
    }
  }
}

void MenuPointer(MenuTracker& t, UINT message, POINT screen) {
  size_t l = 0;
  int row = -1;
  const bool over = HitTest(t, screen, &l, &row);
  const bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN ||
                     message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK;
  // Letting go of the right button chooses only if the caller passed TPM_RIGHTBUTTON.
  const bool release =
      message == WM_LBUTTONUP || (message == WM_RBUTTONUP && (t.flags & TPM_RIGHTBUTTON));
  if (!over) {
    // A release outside is ignored, so letting go of the button that brought up the menu does not
    // close it at once.
    if (press)
      t.done = true;  // outside every level: no choice
    return;
  }
  const MenuItem* item = ItemOf(t.levels[l], row);
  if (message == WM_MOUSEMOVE) {
    // Over a separator or the frame, the highlight and the open submenus stay as they are.
    if (!item || (item->flags & MF_SEPARATOR))
      return;
    SetHot(t.levels[l], row);
    // Moving back to a plain row of an outer level closes the submenus that were open beyond it.
    if (item->submenu)
      OpenSubmenu(t, l, false);
    else
      CloseLevelsAfter(t, l + 1);
    return;
  }
  // A release is enough by itself, so a row can also be chosen by dragging onto it and letting go.
  if ((press || release) && item)
    ChooseRow(t, l, row, false);
}

UINT TrackOnScreen(HMENU menu, UINT flags, int x, int y, HWND owner) {
  EnsureMenuClass();
  MenuTracker tracker;
  tracker.owner = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  tracker.flags = flags;
  // Handlers that run inside the loop can start another menu on this thread, so the earlier
  // tracker is kept and put back on both ways out.
  MenuTracker* outer = t_tracker;
  t_tracker = &tracker;
  if (!OpenLevel(tracker, menu, POINT{x, y}, nullptr, flags)) {
    t_tracker = outer;
    return 0;
  }
  HWND first = tracker.levels.front().window;
  // The capture brings in pointer messages from outside the menu windows too, which is how a press
  // elsewhere is noticed.
  SetCapture(first);
  while (!tracker.done) {
    // A dispatched message may have destroyed the owner; the menu then ends with no choice.
    if (tracker.owner && !IsWindow(tracker.owner))
      break;
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Sleeps until there is input, instead of spinning on an empty queue.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
      continue;
    }
    if (msg.message == WM_QUIT) {
      // PeekMessageW has taken the quit message off the queue; posting it again lets the caller's
      // own loop see it.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
      // Key presses are not passed to TranslateMessage, so they make no WM_CHAR for the window
      // with the focus.
      MenuKey(tracker, msg.wParam);
      continue;
    }
    // The other half of a key press is dropped too, so that no window gets a key-up without its
    // key-down.
    if (msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP || msg.message == WM_CHAR ||
        msg.message == WM_SYSCHAR)
      continue;
    if (msg.message >= WM_MOUSEMOVE && msg.message <= WM_RBUTTONDBLCLK) {
      POINT origin = ClientOrigin(msg.hwnd);
      // The coordinates are relative to the window that got the message and are negative to its
      // left or above. The cast to short keeps the sign: 0xFFF6 is -10, not 65526.
      const POINT screen{origin.x + static_cast<short>(LOWORD(static_cast<ULONG_PTR>(msg.lParam))),
                         origin.y + static_cast<short>(HIWORD(static_cast<ULONG_PTR>(msg.lParam)))};
      MenuPointer(tracker, msg.message, screen);
      continue;
    }
    // The rest, such as timers and painting, is dispatched as usual, so the program's windows go
    // on working behind the menu.
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    // Something the owner did took the pointer away: the menu ends, as it does on a click
    // elsewhere.
    if (GetCapture() != first)
      break;
  }
  // Released only if it is still the menu's own; another window may have taken it meanwhile.
  if (GetCapture() == first)
    ReleaseCapture();
  CloseLevelsAfter(tracker, 0);
  // `tracker` ends with this function, so the thread's pointer must not keep pointing at it.
  t_tracker = outer;
  // A loop that was broken off leaves `done` false and counts as no choice.
  return tracker.done ? tracker.chosen : 0;
}

}  // namespace
}  // namespace user

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, TPMPARAMS*) {
  auto m = GetMenuRecord(menu);
  if (!m)
    return FALSE;
  LogMenuLabels(menu, 0);
  // The owner may fill or update the menu in this message, so it comes before rows are searched or
  // shown.
  if (owner && !(flags & TPM_NONOTIFY))
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  std::optional<Expect> entry = TakeExpected(nullptr, u"#32768", u"", u"", "menu");
  UINT chosen = 0;
  // On a screen, a menu nobody scripted waits for the person in front of it.
  if (!entry && ScreenPresenter())
    chosen = TrackOnScreen(menu, flags, x, y, owner);
  if (entry) {
    // The actions run in order and a later one can replace the choice. A path that is not found
    // sets it back to 0, while an id that is not found leaves it alone.
    for (const auto& action : entry->actions) {
      if (action.kind == Expect::Action::kChooseMenuPath) {
        chosen = FindMenuPath(menu, action.text, 0);
        // A path that names no enabled command runs the action's callback, if it has one.
        if (!chosen && action.call)
          action.call(nullptr);
        continue;
      }
      if (action.kind != Expect::Action::kChooseMenu)
        continue;
      // Only an enabled item of this menu (or of its submenus) can be chosen.
      std::function<bool(HMENU)> has = [&](HMENU h) {
        // Goes through the submenus recursively. A row with a submenu is searched but does not
        // count itself, even if its id matches.
        auto rec = GetMenuRecord(h);
        if (!rec)
          return false;
        for (const auto& item : rec->items) {
          if (item.submenu ? has(item.submenu)
                           : item.id == static_cast<UINT>(action.value) &&
                                 !(item.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)))
            return true;
        }
        return false;
      };
      if (has(menu))
        chosen = static_cast<UINT>(action.value);
    }
  }
  // The caller gets the command id as the result, 0 for none, and no WM_COMMAND is posted.
  if (flags & TPM_RETURNCMD)
    return static_cast<BOOL>(chosen);
  // Posted, not sent, so the owner handles the command after this call has returned. The id is cut
  // to its low 16 bits, and the high word 0 marks a menu as the source.
  if (chosen && owner)
    PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL GetMenuItemRect(HWND, HMENU menu, UINT position, RECT* rect) {
  if (!rect)
    return FALSE;
  // The lock is held until the rectangle is copied, because the thread that shows the menu may
  // close it and erase the entry at any moment.
  std::lock_guard<std::mutex> guard(user::g_shown_lock);
  auto it = user::ShownMenus().find(menu);
  // Rectangles exist only while TrackOnScreen shows the menu; at other times, or for a position
  // past the last row, the call fails and leaves `rect` untouched.
  if (it == user::ShownMenus().end() || position >= it->second.size())
    return FALSE;
  *rect = it->second[position];
  return TRUE;
}
