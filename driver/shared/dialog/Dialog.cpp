#include "driver/shared/dialog/Dialog.h"

#include "driver/shared/dialog/WindowBinding.h"

namespace Prn {

namespace {

constexpr UINT kDeleteItem = WM_DELETEITEM;

// The first fields of the compare and delete records: the control's type and id.
struct ItemHeader {
  UINT type;
  UINT id;
};

HWND ItemControl(HWND window, LPARAM lparam) {
  auto* item = reinterpret_cast<const ItemHeader*>(lparam);
  return item ? GetDlgItem(window, static_cast<int>(item->id)) : nullptr;
}

}  // namespace

bool ReflectMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  HWND target = nullptr;
  switch (message) {
    case WM_DRAWITEM:
      if (wparam != 0 && lparam != 0)
        target = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam)->hwndItem;
      break;
    case WM_MEASUREITEM:
    case kDeleteItem:
    case WM_COMPAREITEM:
      if (wparam != 0)
        target = ItemControl(window, lparam);
      break;
    case WM_NOTIFY:
      if (lparam != 0)
        target = reinterpret_cast<const NMHDR*>(lparam)->hwndFrom;
      break;
    case WM_COMMAND:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
      target = reinterpret_cast<HWND>(lparam);
      break;
    case WM_PARENTNOTIFY: {
      const UINT event = LOWORD(static_cast<DWORD>(wparam));
      if (event == WM_CREATE || event == WM_DESTROY)
        target = reinterpret_cast<HWND>(lparam);
      else
        target = GetDlgItem(window, HIWORD(static_cast<DWORD>(wparam)));
      break;
    }
    default:
      if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
        target = reinterpret_cast<HWND>(lparam);
      break;
  }
  if (!target || !IsWindow(target)) {
    *result = kNoResult;
    return false;
  }
  *result = SendMessageW(target, message + kReflectBase, wparam, lparam);
  return true;
}

DLGPROC Dialog::GetDialogProc() {
  return DialogProc;
}

LRESULT Dialog::OnCommand(WPARAM, HWND, bool*) {
  return 0;
}

LRESULT Dialog::OnNotify(int, NMHDR*, bool*) {
  return 0;
}

LRESULT Dialog::OnMessage(UINT, WPARAM, LPARAM, bool*) {
  return 0;
}

INT_PTR Dialog::Dispatch(UINT message, WPARAM wparam, LPARAM lparam) {
  ++nesting_;
  bool handled = false;
  LRESULT result = 0;
  if (message == WM_INITDIALOG) {
    OnInitDialog();
    OnMessage(WM_INITDIALOG, wparam, lparam, &handled);
    handled = true;
    result = kNoResult;
    Update();
  } else {
    if (message == WM_NOTIFY) {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      result = OnNotify(header ? static_cast<int>(header->idFrom) : 0, header, &handled);
    } else if (message == WM_COMMAND) {
      result = OnCommand(wparam, reinterpret_cast<HWND>(lparam), &handled);
    } else {
      result = OnMessage(message, wparam, lparam, &handled);
    }
    if (handled) {
      Update();
    } else {
      // A reflected answer of 0 means the child did not take the message either.
      handled = ReflectMessage(window_, message, wparam, lparam, &result) && result != 0;
    }
  }
  // The marker is compared zero-extended, so a sign-extended 0xDEADBEEF would be stored.
  if (static_cast<uint64_t>(result) != 0xDEADBEEFull && window_)
    SetWindowLongPtrW(window_, DWLP_MSGRESULT, result);
  --nesting_;
  return handled ? TRUE : FALSE;
}

INT_PTR Dialog::DialogProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_MEASUREITEM) {
    // Answered before any object is known: owner-drawn combo boxes get 15-pixel items.
    auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
    if (item && item->CtlType == ODT_COMBOBOX) {
      item->itemHeight = 15;
      return TRUE;
    }
    return FALSE;
  }
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(window, DWLP_USER, 0);
    return FALSE;
  }
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<Dialog*>(lparam);
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    if (!self)
      return FALSE;
    self->window_ = window;
    return self->Dispatch(message, wparam, lparam);
  }
  auto* self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (!self)
    return FALSE;
  return self->Dispatch(message, wparam, lparam);
}

INT_PTR Dialog::PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* page = reinterpret_cast<const PROPSHEETPAGEW*>(lparam);
    return DialogProc(window, message, wparam, page ? page->lParam : 0);
  }
  return DialogProc(window, message, wparam, lparam);
}

}  // namespace Prn

namespace TSL {

LRESULT Dialog::OnMessage(UINT message, WPARAM, LPARAM, bool* handled) {
  if (message == kLocalizeMessage) {
    Localize();
    *handled = true;
  }
  return 0;
}

void Dialog::Localize() {
  Prn::TranslateDialog(window_, template_id_);
}

}  // namespace TSL
