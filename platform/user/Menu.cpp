// Menus: popup and bar menus, their items, and tracking a popup menu through the script.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>

#include "platform/gdi/GdiExt.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Wait.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/Internal.h"
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

using namespace user;

// Menus.

namespace user {
namespace {

struct MenuItem {
  UINT flags = 0;
  UINT id = 0;
  std::u16string text;
  ULONG_PTR data = 0;
  HMENU submenu = nullptr;
};

struct Menu : win::KernelObject {
  win::ObjectType Type() const override { return win::ObjectType::kOther; }
  std::vector<MenuItem> items;
};

std::shared_ptr<Menu> GetMenuRecord(HMENU menu) {
  auto m = std::dynamic_pointer_cast<Menu>(win::LookupHandle(menu));
  if (!m)
    SetLastError(ERROR_INVALID_MENU_HANDLE);
  return m;
}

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
  return CreatePopupMenu();
}

BOOL DestroyMenu(HMENU menu) {
  auto m = GetMenuRecord(menu);
  if (!m)
    return FALSE;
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
  if (flags & MF_POPUP)
    item.submenu = reinterpret_cast<HMENU>(id);
  else
    item.id = static_cast<UINT>(id);
  if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)))
    item.text = ToU16(text);
  else if (flags & MF_OWNERDRAW)
    item.data = reinterpret_cast<ULONG_PTR>(text);
  m->items.push_back(item);
  return TRUE;
}

BOOL InsertMenuItemW(HMENU menu, UINT at, BOOL by_position, const MENUITEMINFOW* info) {
  auto m = GetMenuRecord(menu);
  if (!m || !info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MenuItem item;
  if (info->fMask & (MIIM_TYPE | MIIM_FTYPE))
    item.flags |= info->fType & (MFT_SEPARATOR | MF_OWNERDRAW);
  if (info->fMask & MIIM_STATE)
    item.flags |= info->fState & (MFS_GRAYED | MFS_CHECKED | MFS_DEFAULT);
  if (info->fMask & MIIM_ID)
    item.id = info->wID;
  if (info->fMask & MIIM_SUBMENU) {
    item.submenu = info->hSubMenu;
    if (item.submenu)
      item.flags |= MF_POPUP;
  }
  if (info->fMask & MIIM_DATA)
    item.data = info->dwItemData;
  if (((info->fMask & MIIM_STRING) || ((info->fMask & MIIM_TYPE) && !(info->fType & 0x904))) &&
      info->dwTypeData)
    item.text = info->dwTypeData;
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
  return item.submenu ? static_cast<UINT>(-1) : item.id;
}

DWORD CheckMenuItem(HMENU menu, UINT at, UINT flags) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, (flags & MF_BYPOSITION) != 0) : nullptr;
  if (!item)
    return static_cast<DWORD>(-1);
  DWORD old = item->flags & MF_CHECKED;
  item->flags = (item->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT at, UINT flags) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, (flags & MF_BYPOSITION) != 0) : nullptr;
  if (!item)
    return -1;
  BOOL old = static_cast<BOOL>(item->flags & (MF_GRAYED | MF_DISABLED));
  item->flags = (item->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL RemoveMenu(HMENU menu, UINT at, UINT flags) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, (flags & MF_BYPOSITION) != 0) : nullptr;
  if (!item)
    return FALSE;
  m->items.erase(m->items.begin() + (item - m->items.data()));
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT at, UINT flags) {
  auto m = GetMenuRecord(menu);
  MenuItem* item = m ? FindItem(*m, at, (flags & MF_BYPOSITION) != 0) : nullptr;
  if (!item)
    return FALSE;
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
    if (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))
      continue;
    const std::u16string label = item.text.substr(0, item.text.find(u" / "));
    if (label.empty() || path.compare(0, label.size(), label) != 0)
      continue;
    if (item.submenu) {
      if (path.size() > label.size() && path[label.size()] == u'/') {
        if (UINT id = FindMenuPath(item.submenu, path.substr(label.size() + 1), depth + 1))
          return id;
      }
    } else if (path.size() == label.size() && item.id) {
      return item.id;
    }
  }
  return 0;
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int, int, HWND owner, TPMPARAMS*) {
  auto m = GetMenuRecord(menu);
  if (!m)
    return FALSE;
  LogMenuLabels(menu, 0);
  if (owner && !(flags & TPM_NONOTIFY))
    SendMessageW(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  std::optional<Expect> entry = TakeExpected(nullptr, u"#32768", u"", u"", "menu");
  UINT chosen = 0;
  if (entry) {
    for (const auto& action : entry->actions) {
      if (action.kind == Expect::Action::kChooseMenuPath) {
        chosen = FindMenuPath(menu, action.text, 0);
        if (!chosen && action.call)
          action.call(nullptr);
        continue;
      }
      if (action.kind != Expect::Action::kChooseMenu)
        continue;
      // Only an enabled item of this menu (or of its submenus) can be chosen.
      std::function<bool(HMENU)> has = [&](HMENU h) {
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
  if (flags & TPM_RETURNCMD)
    return static_cast<BOOL>(chosen);
  if (chosen && owner)
    PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
  return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}
