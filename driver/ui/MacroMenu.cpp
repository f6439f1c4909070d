#include "driver/ui/MacroMenu.h"

#include <algorithm>
#include <cstring>

#include "driver/ui/SettingsModel.h"

namespace ui {

namespace {

constexpr uint32_t L = kMenuLast, S = kMenuSubmenu, SEP = kMenuSeparator, NP = kMenuNoPreview;

constexpr MacroMenuEntry kDocName[] = {
    {u"Normal", u"&[DocName(0)]", nullptr, 0},
    {u"Upper case", u"&[DocName(1)]", nullptr, 0},
    {u"Lower case", u"&[DocName(2)]", nullptr, L},
};
constexpr MacroMenuEntry kPage[] = {
    {u"Number", u"&[Page(0)]", nullptr, 0},         {u"2-digit number", u"&[Page(2)]", nullptr, 0},
    {u"3-digit number", u"&[Page(3)]", nullptr, 0}, {u"4-digit number", u"&[Page(4)]", nullptr, 0},
    {u"5-digit number", u"&[Page(5)]", nullptr, 0}, {u"6-digit number", u"&[Page(6)]", nullptr, L},
};
constexpr MacroMenuEntry kCounter[] = {
    {u"Number", u"&[Counter(0)]", nullptr, 0},
    {u"2-digit number", u"&[Counter(2)]", nullptr, 0},
    {u"3-digit number", u"&[Counter(3)]", nullptr, 0},
    {u"4-digit number", u"&[Counter(4)]", nullptr, 0},
    {u"5-digit number", u"&[Counter(5)]", nullptr, 0},
    {u"6-digit number", u"&[Counter(6)]", nullptr, L},
};
constexpr MacroMenuEntry kYear[] = {
    {u"Full", u"&[Year(0)]", nullptr, 0},
    {u"Short", u"&[Year(1)]", nullptr, L},
};
constexpr MacroMenuEntry kMonth[] = {
    {u"Full", u"&[Month(0)]", nullptr, 0},
    {u"Short", u"&[Month(1)]", nullptr, 0},
    {u"Latin", u"&[Month(2)]", nullptr, L},
};
constexpr MacroMenuEntry kMonthDay[] = {
    {u"Number", u"&[MonthDay(0)]", nullptr, 0},
    {u"2-digit number", u"&[MonthDay(1)]", nullptr, L},
};
constexpr MacroMenuEntry kWeekDay[] = {
    {u"Name", u"&[WeekDay(0)]", nullptr, 0},
    {u"Number", u"&[WeekDay(1)]", nullptr, 0},
    {u"2-digit number", u"&[WeekDay(2)]", nullptr, L},
};
constexpr MacroMenuEntry kDate[] = {
    {u"Full", u"&[Date(0)]", nullptr, 0},
    {u"Medium", u"&[Date(1)]", nullptr, 0},
    {u"Short", u"&[Date(2)]", nullptr, L},
};
// "Hour" and the timestamps keep their rows inline.
constexpr MacroMenuEntry kTime[] = {
    {u"Hour", nullptr, nullptr, S},           {u"24H", u"&[Hour(0)]", nullptr, 0},
    {u"12H", u"&[Hour(1)]", nullptr, 0},      {u"AM/PM", u"&[Hour(2)]", nullptr, L},
    {u"Minute", u"&[Min(0)]", nullptr, 0},    {u"Second", u"&[Sec(0)]", nullptr, 0},
    {u"Timestamp1", nullptr, nullptr, S},     {u"Full", u"&[Time(0)]", nullptr, 0},
    {u"24H", u"&[Time(1)]", nullptr, 0},      {u"12H", u"&[Time(2)]", nullptr, L},
    {u"Timestamp2", nullptr, nullptr, S | L}, {u"Full", u"&[Time(4)]", nullptr, 0},
    {u"24H", u"&[Time(5)]", nullptr, 0},      {u"12H", u"&[Time(6)]", nullptr, L},
};
constexpr MacroMenuEntry kDateTime[] = {
    {u"Year", nullptr, kYear, S},
    {u"Month", nullptr, kMonth, S},
    {u"Day of Month", nullptr, kMonthDay, S},
    {u"Day of Week", nullptr, kWeekDay, S},
    {u"Date", nullptr, kDate, S},
    {u"Time", nullptr, kTime, S | L},
};

}  // namespace

const MacroMenuEntry kWatermarkMacroMenu[] = {
    {u"Document name", nullptr, kDocName, S},
    {u"Page", nullptr, kPage, S},
    {nullptr, nullptr, kDateTime, SEP | L},
};
const MacroMenuEntry kFileNameMacroMenu[] = {
    {u"Document name", nullptr, kDocName, S},
    {u"Page", nullptr, kPage, S},
    {u"Counter", nullptr, kCounter, S},
    {u"Image type", u"&[ImageType]", nullptr, 0},
    {u"Color depth", u"&[ColorDepth]", nullptr, 0},
    {nullptr, nullptr, kDateTime, SEP | L},
};
const MacroMenuEntry kOutputFolderMenu[] = {
    {u"My Documents", u"&[Documents]", nullptr, SEP},
    {u"My Desktop", u"&[Desktop]", nullptr, 0},
    {u"My pictures", u"&[Pictures]", nullptr, L},
};
const MacroMenuEntry kParameterMacroMenu[] = {
    {u"Output file path", u"&[OutFile(0)]", nullptr, NP},
    {u"Output file path (8.3)", u"&[OutFile(1)]", nullptr, NP},
    {u"Number of copies", u"&[Copies]", nullptr, NP | L},
};
const MacroMenuEntry kTempFolderMenu[] = {
    {u"%TEMP%", u"&[TEMP]", nullptr, L},
};

HMENU MacroMenu::Build(MacroExpander* expander,
                       const MacroMenuEntry* table,
                       HMENU root,
                       int first_id) {
  Destroy();
  expander_ = expander;
  first_id_ = next_id_ = first_id;
  owns_root_ = root == nullptr;
  if (!root)
    root = CreatePopupMenu();
  if (!root)
    return nullptr;
  menus_.push_back(root);
  if (table)
    Fill(root, table);
  return root;
}

void MacroMenu::Label(const MacroMenuEntry& row, char16_t* label) const {
  std::u16string text = row.text;
  if (!(row.flags & kMenuNoPreview) && expander_ && row.macro) {
    char16_t preview[260] = {};
    if (expander_->Expand(row.macro, preview, 260))
      text += u" / " + std::u16string(preview);
  }
  const size_t n = std::min(text.size(), kMenuLabelCapacity - 1);
  std::memcpy(label, text.data(), n * sizeof(char16_t));
  label[n] = 0;
}

const MacroMenuEntry* MacroMenu::Fill(HMENU menu, const MacroMenuEntry* row) {
  for (;; ++row) {
    if (row->flags & kMenuSeparator)
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    if (!row->text) {
      if (row->table)
        Fill(menu, row->table);
    } else {
      const MacroMenuEntry* current = row;
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_ID | MIIM_DATA | MIIM_STRING | MIIM_FTYPE;
      info.fType = MFT_STRING;
      info.wID = static_cast<UINT>(next_id_++);
      info.dwItemData = reinterpret_cast<ULONG_PTR>(current);
      char16_t label[kMenuLabelCapacity];
      if (current->flags & kMenuSubmenu) {
        HMENU popup = CreatePopupMenu();
        if (!popup)
          return row;
        menus_.push_back(popup);
        if (current->table)
          Fill(popup, current->table);
        else
          row = Fill(popup, current + 1);  // the outer level goes on after the inline rows
        info.fMask |= MIIM_SUBMENU;
        info.hSubMenu = popup;
        std::u16string text = current->text;
        text.copy(label, std::min(text.size(), kMenuLabelCapacity - 1));
        label[std::min(text.size(), kMenuLabelCapacity - 1)] = 0;
      } else {
        Label(*current, label);
      }
      info.dwTypeData = label;
      InsertMenuItemW(menu, static_cast<UINT>(GetMenuItemCount(menu)), TRUE, &info);
      if (current->flags & kMenuLast)
        return row;
      continue;
    }
    if (row->flags & kMenuLast)
      return row;
  }
}

const MacroMenuEntry* MacroMenu::FindEntry(UINT id) const {
  if (static_cast<int>(id) < first_id_ || static_cast<int>(id) >= next_id_)
    return nullptr;
  for (HMENU menu : menus_) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_ID | MIIM_DATA | MIIM_SUBMENU;
      if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) && info.wID == id &&
          !info.hSubMenu && info.dwItemData)
        return reinterpret_cast<const MacroMenuEntry*>(info.dwItemData);
    }
  }
  return nullptr;
}

void MacroMenu::Destroy() {
  // Destroying a menu destroys its submenus too: go from the last popup made to the first.
  for (size_t i = menus_.size(); i-- > 0;) {
    if (i == 0 && !owns_root_)
      break;
    HMENU menu = menus_[i];
    // Detach the submenus first so that each menu is destroyed exactly once.
    for (int n = GetMenuItemCount(menu); n-- > 0;) {
      MENUITEMINFOW info{};
      info.cbSize = sizeof(info);
      info.fMask = MIIM_SUBMENU;
      if (GetMenuItemInfoW(menu, static_cast<UINT>(n), TRUE, &info) && info.hSubMenu)
        RemoveMenu(menu, static_cast<UINT>(n), MF_BYPOSITION);
    }
    DestroyMenu(menu);
  }
  menus_.clear();
  first_id_ = next_id_ = 0;
}

const MacroMenuEntry* ShowMacroMenu(HWND button,
                                    MacroExpander* expander,
                                    const MacroMenuEntry* table) {
  MacroMenu menu;
  HMENU root = menu.Build(expander, table, nullptr, 1);
  if (!root)
    return nullptr;
  RECT rect{};
  GetWindowRect(button, &rect);
  const UINT id = static_cast<UINT>(TrackPopupMenuEx(root, TPM_RETURNCMD | TPM_LEFTALIGN,
                                                     rect.right, rect.bottom, button, nullptr));
  return menu.FindEntry(id);
}

bool InsertMacroFromMenu(HWND button,
                         HWND edit,
                         MacroExpander* expander,
                         const MacroMenuEntry* table) {
  const MacroMenuEntry* row = ShowMacroMenu(button, expander, table);
  if (!row || !row->macro)
    return false;
  SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(row->macro));
  return true;
}

}  // namespace ui
