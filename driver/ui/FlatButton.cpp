#include "driver/ui/FlatButton.h"

#include <algorithm>

#include "driver/shared/dialog/Dialog.h"
#include "driver/ui/Icons.h"
#include "platform/gdi/UserDraw.h"

namespace ui {

Prn::ClassRecord* FlatButton::GetClassRecord() {
  static Prn::ClassRecord record = [] {
    Prn::ClassRecord r;
    r.cls.lpszClassName = u"FlatButton";
    r.cls.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    r.base_class = u"Button";
    return r;
  }();
  return &record;
}

void FlatButton::SetImages(uint32_t normal, uint32_t disabled) {
  normal_ = normal;
  disabled_ = disabled == 0xFFFFFFFFu ? normal : disabled;
  if (window_)
    InvalidateRect(window_, nullptr, TRUE);
}

void FlatButton::SetChecked(bool checked) {
  if (checked_ == checked)
    return;
  checked_ = checked;
  if (window_)
    InvalidateRect(window_, nullptr, TRUE);
}

bool FlatButton::HandleMessage(HWND window,
                               UINT message,
                               WPARAM wparam,
                               LPARAM lparam,
                               LRESULT* result) {
  switch (message) {
    case WM_CREATE:
      if (HWND parent = GetParent(window))
        SendMessageW(window, WM_SETFONT, SendMessageW(parent, WM_GETFONT, 0, 0), FALSE);
      return false;
    case WM_DRAWITEM:
    case WM_DRAWITEM + Prn::kReflectBase:
      if (lparam)
        Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      *result = TRUE;
      return true;
    case WM_MOUSEMOVE:
      if (!hot_) {
        hot_ = true;
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, window, 0};
        TrackMouseEvent(&track);
        InvalidateRect(window, nullptr, TRUE);
      }
      return false;
    case WM_MOUSELEAVE:
      hot_ = false;
      InvalidateRect(window, nullptr, TRUE);
      return false;
    case WM_LBUTTONDOWN:
      if (kind_ == kToggle)
        checked_ = !checked_;
      return false;
    default:
      (void)wparam;
      return false;
  }
}

void FlatButton::Draw(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT rect = item.rcItem;
  const bool pressed = kind_ == kPush ? (item.itemState & ODS_SELECTED) != 0 : checked_;
  FillRect(dc, &rect, GetSysColorBrush(COLOR_BTNFACE));
  if (pressed) {
    RECT frame = rect;
    DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_FLAT | DFCS_PUSHED);
    RECT edge = rect;
    DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
    RECT face = rect;
    InflateRect(&face, -1, -1);
    FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
  } else if (hot_) {
    RECT edge = rect;
    DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
  }
  const int shift = pressed ? 1 : 0;
  const int height = rect.bottom - rect.top;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const uint32_t icon = disabled ? disabled_ : normal_;
  const int size = IconWidth(icon);
  const int margin = std::max(0, (height - size) / 2);
  // A button without a disabled picture of its own shows its normal one faded.
  DrawIcon(icon, dc, rect.left + margin + shift, rect.top + margin + shift,
           disabled && disabled_ == normal_);
  char16_t text[128] = {};
  GetWindowTextW(item.hwndItem, text, 128);
  RECT text_rect{rect.left + height + shift, rect.top + shift, rect.right - 8 + shift,
                 rect.bottom + shift};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  HGDIOBJ old = nullptr;
  if (auto font = reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)))
    old = SelectObject(dc, font);
  DrawTextW(dc, text, -1, &text_rect, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  if (old)
    SelectObject(dc, old);
}

}  // namespace ui
