// The item list that LISTBOX and COMBOBOX share: adding, finding, selecting and sorting items,
// and measuring and drawing owner-drawn rows.
#include <algorithm>
#include <cwctype>

#include "platform/user/CommCtrl.h"
#include "platform/user/Internal.h"
#include "platform/user/ListControl.h"
#include "platform/win/Format.h"

namespace user {

// LISTBOX and COMBOBOX share the item list.

bool HasStrings(DWORD style, bool combo) {
  // The two controls use different style bits for the same choices, so `combo` has to pick the set
  // before `style` is tested.
  DWORD owner_draw = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)
                           : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
  DWORD has = combo ? CBS_HASSTRINGS : LBS_HASSTRINGS;
  // A control without an owner-draw bit has strings whatever its other bits say. With
  // LBS_OWNERDRAWFIXED alone the result is false, and ListMessage then stores the caller's value
  // as item data; adding LBS_HASSTRINGS makes it true again.
  return !(style & owner_draw) || (style & has);
}

bool SortsItems(DWORD style, bool combo) {
  return (style & (combo ? CBS_SORT : LBS_SORT)) != 0;
}

// Walks the list once as a ring, so item `after` itself is tested last and can still match. Items
// that hold only data have empty text; their data is not compared.
int ListFindItem(const ListState& s, int after, const std::u16string& text, bool exact) {
  int n = static_cast<int>(s.items.size());
  if (n == 0)
    return -1;
  // An `after` out of range starts at the top. With n = 5, `after` = 3 gives the order 4, 0, 1, 2,
  // 3, and `after` = 4 gives start 5, which the remainder below turns into 0.
  int start = after < -1 || after >= n ? 0 : after + 1;
  for (int k = 0; k < n; ++k) {
    int i = (start + k) % n;
    const std::u16string& t = s.items[static_cast<size_t>(i)].text;
    // The length test keeps an item shorter than `text` from passing as a prefix match. An empty
    // `text` is a prefix of any item, so a prefix search for it returns the first item tested.
    if (exact ? win::EqualsIgnoreCase(t, text)
              : t.size() >= text.size() && win::EqualsIgnoreCase(t.substr(0, text.size()), text))
      return i;
  }
  return -1;
}

LRESULT ListMessage(HWND hwnd,
                    ListState& s,
                    UINT message,
                    WPARAM wparam,
                    LPARAM lparam,
                    bool combo,
                    bool* handled) {
  *handled = true;
  DWORD style = StyleOf(hwnd);
  // Counted before the message changes anything; the cases below rely on this being the old count.
  int n = static_cast<int>(s.items.size());
  // The cast to int turns a `wparam` of -1 into a negative index, which is refused.
  auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < n; };
  switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      ListItem item;
      // A new item gets either text or data from `lparam`. An item with text can still be given
      // data later through LB_SETITEMDATA.
      if (HasStrings(style, combo))
        item.text = ToU16(reinterpret_cast<LPCWSTR>(lparam));
      else
        item.data = lparam;
      int at;
      // Passing equal items keeps duplicates in the order they were added: adding "apple" to
      // "Apple", "pear" stops at index 1. LB_INSERTSTRING obeys its index even in a sorting
      // control, and a position of -1 appends.
      if (message == LB_ADDSTRING && SortsItems(style, combo) && HasStrings(style, combo)) {
        at = 0;
        while (at < n &&
               win::CompareIgnoreCase(s.items[static_cast<size_t>(at)].text, item.text) <= 0)
          ++at;
      } else if (message == LB_ADDSTRING || static_cast<int>(wparam) == -1) {
        // An index equal to `n` is accepted further down and also appends; one beyond it is an
        // error that leaves the list as it was.
        at = n;
      } else if (static_cast<int>(wparam) > n || static_cast<int>(wparam) < 0) {
        return LB_ERR;
      } else {
        at = static_cast<int>(wparam);
      }
      s.items.insert(s.items.begin() + at, item);
      // The selection follows its item, not its index: with `cur` = 2, an insertion at 2 makes it
      // 3. A `cur` of -1 stays, since `at` is at least 0.
      if (s.cur >= at)
        ++s.cur;
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case LB_DELETESTRING:
      if (!valid(wparam))
        return LB_ERR;
      s.items.erase(s.items.begin() + static_cast<ptrdiff_t>(wparam));
      // Deleting the selected item leaves no selection, and deleting one before it moves the index
      // down: `cur` = 3 becomes 2 when item 1 goes.
      if (s.cur == static_cast<int>(wparam))
        s.cur = -1;
      else if (s.cur > static_cast<int>(wparam))
        --s.cur;
      // `n` is the count from before the erase, so this is the number of items left.
      return n - 1;
    case LB_RESETCONTENT:
      // The item height and the `measured` mark stay, so the owner is not asked for the height
      // again after a reset.
      s.items.clear();
      s.cur = -1;
      return 0;
    case LB_GETCOUNT:
      return n;
    case LB_GETCURSEL:
      return s.cur;
    case LB_SETCURSEL:
      // Both cases clear the selection. Asking for that with -1 counts as success and returns 0;
      // another bad index returns LB_ERR.
      if (static_cast<int>(wparam) == -1 || !valid(wparam)) {
        s.cur = -1;
        return static_cast<int>(wparam) == -1 ? 0 : LB_ERR;
      }
      s.cur = static_cast<int>(wparam);
      // Brings the flags of the items in line with `cur`, because LB_GETSEL and LB_GETSELCOUNT
      // read the flags and not `cur`.
      for (int i = 0; i < n; ++i)
        s.items[static_cast<size_t>(i)].selected = i == s.cur;
      InvalidateRect(hwnd, nullptr, TRUE);
      return s.cur;
    case LB_GETTEXT:
      if (!valid(wparam))
        return LB_ERR;
      // Without strings the buffer receives the data value itself, and the result is its size in
      // bytes instead of a count of characters.
      if (!HasStrings(style, combo)) {
        *reinterpret_cast<LPARAM*>(lparam) = s.items[wparam].data;
        return sizeof(LPARAM);
      }
      // A null buffer just asks for the length. Otherwise the buffer must hold one character more
      // than the length returned, for the closing zero.
      if (lparam) {
        const std::u16string& t = s.items[wparam].text;
        std::copy(t.begin(), t.end(), reinterpret_cast<LPWSTR>(lparam));
        reinterpret_cast<LPWSTR>(lparam)[t.size()] = 0;
      }
      return static_cast<LRESULT>(s.items[wparam].text.size());
    case LB_GETTEXTLEN:
      if (!valid(wparam))
        return LB_ERR;
      return HasStrings(style, combo) ? static_cast<LRESULT>(s.items[wparam].text.size())
                                      : static_cast<LRESULT>(sizeof(LPARAM));
    case LB_GETITEMDATA:
      return valid(wparam) ? s.items[wparam].data : LB_ERR;
    case LB_SETITEMDATA:
      if (!valid(wparam))
        return LB_ERR;
      s.items[wparam].data = lparam;
      return TRUE;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
      // `wparam` is the item to search after, so -1 starts at the top.
      return ListFindItem(s, static_cast<int>(wparam), ToU16(reinterpret_cast<LPCWSTR>(lparam)),
                          message == LB_FINDSTRINGEXACT);
    case LB_SELECTSTRING: {
      int i = ListFindItem(s, static_cast<int>(wparam), ToU16(reinterpret_cast<LPCWSTR>(lparam)),
                           false);
      // A miss leaves the current selection alone, unlike LB_SETCURSEL with a bad index.
      if (i >= 0)
        s.cur = i;
      return i;
    }
    case LB_SETITEMHEIGHT:
      // One height serves the whole list, and it is the low word of `lparam`: 0x00010014 gives 20.
      s.item_height = static_cast<int>(lparam & 0xFFFF);
      return 0;
    case LB_GETITEMHEIGHT:
      // Zero means that no height was set.
      return s.item_height ? s.item_height : 16;
    case LB_GETSEL:
      return valid(wparam) ? (s.items[wparam].selected ? 1 : 0) : LB_ERR;
    case LB_SETSEL:
      // Here `lparam` is the index and `wparam` the new state; index -1 sets or clears all items
      // at once.
      if (static_cast<int>(lparam) == -1) {
        for (auto& item : s.items)
          item.selected = wparam != 0;
        return 0;
      }
      if (!valid(static_cast<WPARAM>(lparam)))
        return LB_ERR;
      s.items[static_cast<size_t>(lparam)].selected = wparam != 0;
      return 0;
    case LB_GETSELCOUNT:
      return std::count_if(s.items.begin(), s.items.end(),
                           [](const ListItem& item) { return item.selected; });
    case LB_GETTOPINDEX:
      return 0;
    default:
      *handled = false;
      return 0;
  }
}

void ListMeasureOnce(HWND hwnd, ListState& s, bool combo) {
  DWORD style = StyleOf(hwnd);
  DWORD owner_draw = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)
                           : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
  // A control that is not owner-drawn leaves without being marked as measured.
  if (s.measured || !(style & owner_draw))
    return;
  // Set before the message goes out, so that a parent whose handler leads back here is not asked a
  // second time.
  s.measured = true;
  // The height starts at 16, which stands if the parent does not fill it in.
  MEASUREITEMSTRUCT mis{
      combo ? ODT_COMBOBOX : ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, 0, 16, 0};
  SendMessageW(GetParent(hwnd), WM_MEASUREITEM, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
               reinterpret_cast<LPARAM>(&mis));
  // Replaces a height set earlier through LB_SETITEMHEIGHT. If the parent answers 0,
  // ListItemHeight uses its caller's fallback.
  s.item_height = static_cast<int>(mis.itemHeight);
}

void ListDrawItem(HWND hwnd,
                  HDC dc,
                  const ListState& s,
                  int index,
                  RECT rc,
                  ListPlace place,
                  bool selected) {
  const bool combo = place != ListPlace::kListBox;
  DWORD style = StyleOf(hwnd);
  DWORD owner_draw = combo ? (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)
                           : (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
  // A bad index is not an error here: it draws an empty row or field.
  const bool valid = index >= 0 && index < static_cast<int>(s.items.size());
  // A disabled combo box shows its field greyed, as the owner-drawn ones learn from the state.
  const bool grey = place == ListPlace::kComboField && !IsWindowEnabled(hwnd);
  // The closed field of a combo box shows its entry without the highlight.
  const bool highlight = selected && valid && place != ListPlace::kComboField;
  if (style & owner_draw) {
    // An empty field is reported as item -1 with data 0. ODS_SELECTED is passed on for a combo
    // box's field too, together with ODS_COMBOBOXEDIT, so the parent decides about the highlight
    // that plain drawing leaves out.
    DRAWITEMSTRUCT dis{
        combo ? ODT_COMBOBOX : ODT_LISTBOX,
        static_cast<UINT>(GetDlgCtrlID(hwnd)),
        valid ? static_cast<UINT>(index) : static_cast<UINT>(-1),
        ODA_DRAWENTIRE,
        (selected && valid ? ODS_SELECTED : 0u) |
            (place == ListPlace::kComboField ? ODS_COMBOBOXEDIT : 0u) | (grey ? ODS_DISABLED : 0u),
        hwnd,
        dc,
        rc,
        valid ? static_cast<ULONG_PTR>(s.items[static_cast<size_t>(index)].data) : 0};
    // This must be sent and not posted: `dis` lives on this stack frame, so the parent has to
    // finish with it before the call returns.
    SendMessageW(GetParent(hwnd), WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                 reinterpret_cast<LPARAM>(&dis));
    return;
  }
  // The background is filled even without a valid item, which wipes what the row showed before.
  FillSolid(dc, rc, GetSysColor(grey ? COLOR_BTNFACE : highlight ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  if (valid) {
    RECT inner{rc.left + 2, rc.top, rc.right, rc.bottom};
    const DWORD text = GetSysColor(grey        ? COLOR_GRAYTEXT
                                   : highlight ? COLOR_HIGHLIGHTTEXT
                                               : COLOR_WINDOWTEXT);
    SetTextColor(dc, text);
    DrawTextLine(dc, inner.left, inner.top + 1, s.items[static_cast<size_t>(index)].text, text);
  }
}

}  // namespace user
