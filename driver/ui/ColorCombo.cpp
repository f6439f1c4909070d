#include "driver/ui/ColorCombo.h"

#include "driver/shared/StringTable.h"
#include "driver/shared/dialog/Dialog.h"
#include "platform/gdi/UserDraw.h"
#include "platform/user/CommDlg.h"

namespace ui {

namespace {

struct NamedColour {
  uint32_t text;
  COLORREF value;
};
// Item 0 is "Custom..." (text 11), whose value is the custom colour.
constexpr NamedColour kColours[16] = {
    {12, 0x000000}, {13, 0x000080}, {14, 0x008000}, {15, 0x008080}, {16, 0x800000}, {17, 0x800080},
    {18, 0x808000}, {19, 0x808080}, {20, 0xC0C0C0}, {21, 0x0000FF}, {22, 0x00FF00}, {23, 0x00FFFF},
    {24, 0xFF0000}, {25, 0xFF00FF}, {26, 0xFFFF00}, {27, 0xFFFFFF}};

const char16_t* Name(uint32_t number) {
  const char16_t* text = GetString(number);
  return text ? text : u"";
}

}  // namespace

COLORREF ColorCombo::OutlineFor(COLORREF colour) {
  const uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  const uint32_t luma = (306 * red + 601 * green + 117 * blue) / 1024;
  return luma >= 128 ? RGB(0, 0, 0) : RGB(255, 255, 255);
}

bool ColorCombo::Setup(HWND combo) {
  if (!combo || (!window_ && !AttachToWindow(combo)))
    return false;
  SendMessageW(window_, CB_RESETCONTENT, 0, 0);
  LRESULT at = SendMessageW(window_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Name(11)));
  SendMessageW(window_, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(custom_));
  for (const NamedColour& colour : kColours) {
    at = SendMessageW(window_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Name(colour.text)));
    SendMessageW(window_, CB_SETITEMDATA, static_cast<WPARAM>(at),
                 static_cast<LPARAM>(colour.value));
  }
  return true;
}

void ColorCombo::SetColour(COLORREF colour) {
  if (!window_)
    return;
  int chosen = 0;
  for (int i = 0; i < 16; ++i) {
    if (kColours[i].value == colour)
      chosen = i + 1;
  }
  if (chosen == 0) {
    custom_ = colour;
    SendMessageW(window_, CB_SETITEMDATA, 0, static_cast<LPARAM>(colour));
  }
  SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  InvalidateRect(window_, nullptr, TRUE);
}

COLORREF ColorCombo::Selection(bool ask) {
  if (!window_)
    return custom_;
  const LRESULT at = SendMessageW(window_, CB_GETCURSEL, 0, 0);
  if (at == 0 && ask) {
    COLORREF custom_colours[16] = {};
    CHOOSECOLORW choose{};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = window_;
    choose.rgbResult = custom_;
    choose.lpCustColors = custom_colours;
    choose.Flags = CC_RGBINIT;
    if (ChooseColorW(&choose)) {
      custom_ = choose.rgbResult;
      SendMessageW(window_, CB_SETITEMDATA, 0, static_cast<LPARAM>(custom_));
      InvalidateRect(window_, nullptr, TRUE);
    }
  }
  if (at < 0)
    return custom_;
  return static_cast<COLORREF>(SendMessageW(window_, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

bool ColorCombo::HandleMessage(HWND window,
                               UINT message,
                               WPARAM wparam,
                               LPARAM lparam,
                               LRESULT* result) {
  if (message == WM_DRAWITEM + Prn::kReflectBase) {
    if (lparam)
      Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
    *result = TRUE;
    return true;
  }
  return Prn::Window::HandleMessage(window, message, wparam, lparam, result);
}

void ColorCombo::Draw(const DRAWITEMSTRUCT& item) {
  if (!(item.itemAction & (ODA_DRAWENTIRE | ODA_SELECT)))
    return;
  RECT rect = item.rcItem;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  // The closed field shows its entry plainly; the highlight belongs to the open list.
  const bool selected =
      (item.itemState & ODS_SELECTED) && !disabled && !(item.itemState & ODS_COMBOBOXEDIT);
  FillRect(item.hDC, &rect,
           GetSysColorBrush(disabled   ? COLOR_BTNFACE
                            : selected ? COLOR_HIGHLIGHT
                                       : COLOR_WINDOW));
  if (item.itemID == static_cast<UINT>(-1))
    return;
  const int height = rect.bottom - rect.top;
  const auto colour = static_cast<COLORREF>(item.itemData);
  RECT swatch{rect.left + 1, rect.top + 1, rect.left + height - 1, rect.bottom - 1};
  HBRUSH fill = CreateSolidBrush(colour);
  FillRect(item.hDC, &swatch, fill);
  DeleteObject(fill);
  HBRUSH outline = CreateSolidBrush(OutlineFor(colour));
  FrameRect(item.hDC, &swatch, outline);
  DeleteObject(outline);
  char16_t text[64] = {};
  const LRESULT length = SendMessageW(item.hwndItem, CB_GETLBTEXTLEN, item.itemID, 0);
  if (length >= 0 && length < 64)
    SendMessageW(item.hwndItem, CB_GETLBTEXT, item.itemID, reinterpret_cast<LPARAM>(text));
  SIZE extent{};
  GetTextExtentPoint32W(item.hDC, u"X", 1, &extent);
  const int margin = (height - extent.cy) / 2 + extent.cy / 5;
  RECT label{swatch.right + (margin > 0 ? margin : 0), rect.top, rect.right, rect.bottom};
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(disabled   ? COLOR_GRAYTEXT
                                     : selected ? COLOR_HIGHLIGHTTEXT
                                                : COLOR_WINDOWTEXT));
  DrawTextW(item.hDC, text, -1, &label, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
}

}  // namespace ui
