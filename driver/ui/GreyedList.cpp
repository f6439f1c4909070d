/*
 * Keeps greyed entries of a drop-down list from being chosen and paints the entries itself. The
 * grey mark travels in the item data, so the message handlers and the painting test the same bit.
 * Painting also feeds input handling: the entry last drawn highlighted in the open list is
 * remembered in hot_, which the list window's handler consults on a click. The list window is
 * subclassed lazily, by the first Add or message that finds it, so the combo box must be attached
 * before entries are added.
 */
#include "driver/ui/GreyedList.h"

#include "driver/shared/dialog/Dialog.h"
#include "platform/gdi/UserDraw.h"

namespace ui {

// Runs on every Add and every message to the combo box, so it returns at once when the list is
// already attached. A failed query leaves list_ unattached, and the next call tries again.
void GreyedList::AttachList() {
  if (!window_ || list_.window())
    return;
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  // Asked of the control below this subclass: GetComboBoxInfo would come back here.
  if (CallPrevious(CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info)) && info.hwndList)
    list_.AttachToWindow(info.hwndList);
}

bool GreyedList::IsGreyedEntry(int index) {
  if (index < 0)
    return false;
  const LRESULT data = CallPrevious(CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  // CB_ERR is -1, which has the grey bit set along with all the others, so it is ruled out before
  // the bit is tested; otherwise an index past the end would count as greyed.
  return data != CB_ERR && IsGreyed(data);
}

bool GreyedList::ListPart::HandleMessage(HWND window,
                                         UINT message,
                                         WPARAM wparam,
                                         LPARAM lparam,
                                         LRESULT* result) {
  if ((message == WM_LBUTTONDOWN || message == WM_LBUTTONUP || message == WM_LBUTTONDBLCLK) &&
      owner_->IsGreyedEntry(owner_->hot_)) {
    *result = 0;
    return true;
  }
  return Prn::Window::HandleMessage(window, message, wparam, lparam, result);
}

void GreyedList::Add(const char16_t* text, LPARAM data, bool greyed) {
  if (!window_)
    return;
  AttachList();
  // The returned position is used because a sorted combo box may insert the text anywhere. A
  // negative result is an error and gets no data. Data 3 added greyed is stored as 0x10003.
  const LRESULT at = SendMessageW(window_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (at >= 0)
    SendMessageW(window_, CB_SETITEMDATA, static_cast<WPARAM>(at),
                 greyed ? (data | kGreyedEntry) : data);
}

bool GreyedList::HandleMessage(HWND window,
                               UINT message,
                               WPARAM wparam,
                               LPARAM lparam,
                               LRESULT* result) {
  AttachList();
  if (message == WM_COMMAND && list_.window() && reinterpret_cast<HWND>(lparam) == list_.window() &&
      HIWORD(static_cast<ULONG_PTR>(wparam)) == LBN_SELCHANGE) {
    // A greyed entry reached through the list (the keyboard) gives way to the first entry
    // before the combo box takes the list's selection.
    const LRESULT chosen = SendMessageW(list_.window(), LB_GETCURSEL, 0, 0);
    if (IsGreyedEntry(static_cast<int>(chosen)))
      SendMessageW(list_.window(), LB_SETCURSEL, 0, 0);
    *result = 0;
    return true;
  }
  if (message == CB_SETCURSEL) {
    // A greyed entry cannot become the selection: the first entry takes its place.
    const LRESULT data = CallPrevious(CB_GETITEMDATA, wparam, 0);
    if (data != CB_ERR && IsGreyed(data)) {
      *result = CallPrevious(CB_SETCURSEL, 0, 0);
      return true;
    }
    // The combo box handles the rest itself, including index -1, which clears the selection and
    // has no item data to test.
    return false;
  }
  if (message == WM_DRAWITEM + Prn::kReflectBase) {
    if (lparam) {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if ((item.itemState & ODS_SELECTED) && !(item.itemState & ODS_COMBOBOXEDIT))
        hot_ = static_cast<int>(item.itemID);
      Draw(item);
    }
    *result = TRUE;
    return true;
  }
  return Prn::Window::HandleMessage(window, message, wparam, lparam, result);
}

void GreyedList::Draw(const DRAWITEMSTRUCT& item) {
  if (!(item.itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
    return;
  RECT rect = item.rcItem;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool greyed = disabled || (item.itemID != static_cast<UINT>(-1) && IsGreyed(item.itemData));
  // The closed field shows its entry plainly; the highlight belongs to the open list.
  const bool selected =
      (item.itemState & ODS_SELECTED) && !greyed && !(item.itemState & ODS_COMBOBOXEDIT);
  HBRUSH back = GetSysColorBrush(disabled   ? COLOR_BTNFACE
                                 : selected ? COLOR_HIGHLIGHT
                                            : COLOR_WINDOW);
  FillRect(item.hDC, &rect, back);
  if (item.itemID == static_cast<UINT>(-1))
    return;
  char16_t text[128] = {};
  const LRESULT length = SendMessageW(item.hwndItem, CB_GETLBTEXTLEN, item.itemID, 0);
  // Up to 127 characters fit with the terminator; a longer entry is not fetched and its row stays
  // without text.
  if (length >= 0 && length < 128)
    SendMessageW(item.hwndItem, CB_GETLBTEXT, item.itemID, reinterpret_cast<LPARAM>(text));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(greyed     ? COLOR_GRAYTEXT
                                     : selected ? COLOR_HIGHLIGHTTEXT
                                                : COLOR_WINDOWTEXT));
  rect.left += 3;
  DrawTextW(item.hDC, text, -1, &rect, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
}

}  // namespace ui
