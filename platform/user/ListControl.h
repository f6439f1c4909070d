// The item list that LISTBOX and COMBOBOX share: items, selection, the list-box messages and
// the drawing of one item (owner-drawn or plain).
#pragma once

#include <string>
#include <vector>

#include "platform/user/Internal.h"

namespace user {

struct ListItem {
  std::u16string text;
  LPARAM data = 0;
  bool selected = false;
};

struct ListState : ControlState {
  std::vector<ListItem> items;
  int cur = -1;
  int item_height = 0;
  bool measured = false;
  // Combo boxes only: the list window, whether it is open, and the selection when it opened.
  HWND list = nullptr;
  bool dropped = false;
  int saved = -1;
};

// The index of the first item from `after` + 1 on (wrapping) that equals `text` or begins with
// it, ignoring case; -1 when none.
int ListFindItem(const ListState& s, int after, const std::u16string& text, bool exact);
// The item messages of both controls, with the list-box numbers. `*handled` is false for a
// message that is not one of them.
LRESULT ListMessage(HWND hwnd,
                    ListState& s,
                    UINT message,
                    WPARAM wparam,
                    LPARAM lparam,
                    bool combo,
                    bool* handled);
// Asks the owner for the item height once (WM_MEASUREITEM), for owner-drawn lists.
void ListMeasureOnce(HWND hwnd, ListState& s, bool combo);
// The height of one item in pixels.
inline int ListItemHeight(const ListState& s, int fallback) {
  return s.item_height > 0 ? s.item_height : fallback;
}

// How an item is drawn: in a list box, a combo box's field, or a combo box's open list.
enum class ListPlace { kListBox, kComboField, kComboList };
// Draws item `index` (-1: an empty field) of the control `hwnd` into `rc`. Owner-drawn
// controls get WM_DRAWITEM at their parent.
void ListDrawItem(HWND hwnd,
                  HDC dc,
                  const ListState& s,
                  int index,
                  RECT rc,
                  ListPlace place,
                  bool selected);

}  // namespace user
