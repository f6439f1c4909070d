/*
 * Subclasses statics of a dialog template and takes over their drawing, sizing or input. Each
 * control starts with an attach call, which binds the window and changes its style or measures its
 * text; later messages arrive in HandleMessage, and what it does not take goes to the base class.
 * The link keeps its shown text, its target and a hit rectangle, which must be measured again
 * whenever the shown text changes. Mouse and keyboard both end in Activate, which opens the target
 * and turns the link to its visited colour on success.
 */
#include "driver/ui/Statics.h"

#include "driver/shared/dialog/Dialog.h"
#include "driver/ui/Icons.h"
#include "platform/gdi/UserDraw.h"
#include "platform/shell/ShellExecute.h"

namespace ui {

namespace {

constexpr COLORREF kLinkColour = RGB(0, 0, 255), kVisitedColour = RGB(128, 0, 128);

// WM_GETFONT answers null for a control that uses the system font, so callers need a path without
// a font.
HFONT WindowFont(HWND window) {
  return reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
}

// Reads at most 259 characters plus the terminator; the zeroed buffer makes a failed read an empty
// string.
std::u16string TextOfWindow(HWND window) {
  char16_t text[260] = {};
  GetWindowTextW(window, text, 260);
  return text;
}

}  // namespace

bool ImageStatic::Attach(HWND control, uint32_t icon) {
  if (!control || !AttachToWindow(control))
    return false;
  // The low five bits hold the static's type as one number, not as flags, so the old type must be
  // cleared first. Otherwise an icon static (3) combined with SS_OWNERDRAW (13) would give 15,
  // which is another type.
  SetWindowLongPtrW(control, GWL_STYLE,
                    (GetWindowLongPtrW(control, GWL_STYLE) & ~0x1F) | SS_OWNERDRAW);
  SetIcon(icon);
  return true;
}

// May be called before Attach: the icon is then only stored, and the first drawing uses it.
void ImageStatic::SetIcon(uint32_t icon) {
  icon_ = icon;
  if (window_)
    InvalidateRect(window_, nullptr, TRUE);
}

bool ImageStatic::HandleMessage(HWND window,
                                UINT message,
                                WPARAM wparam,
                                LPARAM lparam,
                                LRESULT* result) {
  // Windows sends WM_DRAWITEM to the parent, so the message is also accepted with the offset it
  // carries when reflected back to the control.
  if ((message == WM_DRAWITEM || message == WM_DRAWITEM + Prn::kReflectBase) && lparam) {
    const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    const int width = IconWidth(icon_);
    // The icon is treated as square, its width serving as its height too. A 32 pixel icon in a 100
    // by 40 rectangle at the origin lands at x 34, y 4.
    const int x = item.rcItem.left + (item.rcItem.right - item.rcItem.left - width) / 2;
    const int y = item.rcItem.top + (item.rcItem.bottom - item.rcItem.top - width) / 2;
    DrawIcon(icon_, item.hDC, x, y, !IsWindowEnabled(window));
    *result = TRUE;
    return true;
  }
  return Prn::Window::HandleMessage(window, message, wparam, lparam, result);
}

bool RubberStatic::Attach(HWND control) {
  if (!control || !AttachToWindow(control))
    return false;
  Fit();
  return true;
}

void RubberStatic::Fit() {
  HDC dc = GetDC(window_);
  if (!dc)
    return;
  HGDIOBJ old = nullptr;
  // Measuring must use the control's own font; without one the DC keeps its default font.
  if (HFONT font = WindowFont(window_))
    old = SelectObject(dc, font);
  const std::u16string text = TextOfWindow(window_);
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  if (old)
    SelectObject(dc, old);
  ReleaseDC(window_, dc);
  RECT own{};
  GetWindowRect(window_, &own);
  HWND parent = GetParent(window_);
  // GetWindowRect gives screen coordinates, while SetWindowPos places a child in its parent's
  // client coordinates.
  POINT corner{own.left, own.top};
  ScreenToClient(parent, &corner);
  int x = corner.x, y = corner.y;
  const int height = own.bottom - own.top;
  // The separator line is the control before this one.
  if (HWND line = GetWindow(window_, GW_HWNDPREV)) {
    RECT rule{};
    GetWindowRect(line, &rule);
    // The middle of the line is the anchor: with a middle at 101 and a heading 13 high, the top
    // becomes 101 - 6 = 95.
    POINT start{rule.left, (rule.top + rule.bottom) / 2};
    ScreenToClient(parent, &start);
    x = start.x + 18;
    y = start.y - height / 2;
  }
  // A text 80 wide and 13 high gives a width of 93; the height of the control stays as it was.
  SetWindowPos(window_, nullptr, x, y, extent.cx + extent.cy, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

bool RubberStatic::HandleMessage(HWND window,
                                 UINT message,
                                 WPARAM wparam,
                                 LPARAM lparam,
                                 LRESULT* result) {
  // The previous procedure has to store the new text first, because Fit reads it back from the
  // window; the other way round it would measure the old text.
  if (message == WM_SETTEXT) {
    *result = CallPrevious(message, wparam, lparam);
    Fit();
    return true;
  }
  return Prn::Window::HandleMessage(window, message, wparam, lparam, result);
}

bool Hyperlink::Init(HWND control) {
  if (!control || (!window_ && !AttachToWindow(control)))
    return false;
  // Without SS_NOTIFY a static is transparent to hit tests, and mouse messages would go to the
  // parent instead.
  SetWindowLongPtrW(control, GWL_STYLE, GetWindowLongPtrW(control, GWL_STYLE) | SS_NOTIFY);
  LOGFONTW face{};
  HFONT base = WindowFont(GetParent(control));
  if (!base || !GetObjectW(base, sizeof(face), &face)) {
    face.lfHeight = -11;
    face.lfWeight = 400;
  }
  face.lfUnderline = TRUE;
  font_ = CreateFontIndirectW(&face);
  // A label or address set before Init wins over the window's text. The label is settled first,
  // since the address may copy it.
  if (label_.empty())
    label_ = TextOfWindow(control);
  if (address_.empty())
    address_ = label_;
  Measure();
  return true;
}

void Hyperlink::SetAddress(const char16_t* address) {
  address_ = address ? std::u16string(address).substr(0, 259) : std::u16string();
  // A mail address: opened as a mail link.
  if (address_.find(u'@') != std::u16string::npos && !address_.empty() && address_[0] != u'm')
    address_ = (u"mailto:" + address_).substr(0, 259);
  // The address is on screen only while there is no label, so only then does the hit rectangle
  // depend on it.
  if (label_.empty())
    Measure();
}

void Hyperlink::SetLabel(const char16_t* label) {
  label_ = label ? label : u"";
  Measure();
}

// Computes the hit rectangle in client coordinates. Setters called before Init return here early,
// and Init measures once the window and font exist.
void Hyperlink::Measure() {
  if (!window_)
    return;
  RECT client{};
  GetClientRect(window_, &client);
  HDC dc = GetDC(window_);
  if (!dc)
    return;
  HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
  const std::u16string& shown = label_.empty() ? address_ : label_;
  SIZE extent{};
  GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &extent);
  if (old)
    SelectObject(dc, old);
  ReleaseDC(window_, dc);
  const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE) & 0x1F;
  int left = client.left;
  // In a client area 200 wide, a text of 80 starts at 60 when centred and at 120 when
  // right-aligned.
  if (style == SS_CENTER)
    left = (client.right - extent.cx) / 2;
  else if (style == SS_RIGHT)
    left = client.right - extent.cx;
  const int top = (client.bottom - extent.cy) / 2;
  text_ = {left, top, left + extent.cx, top + extent.cy};
}

// The coordinates are signed: while the mouse is captured, a point left of the window arrives as
// 0xFFFF and must read as -1, not 65535. The right and bottom edges are outside.
bool Hyperlink::OverText(LPARAM lparam) const {
  const POINT point{static_cast<short>(LOWORD(static_cast<DWORD>(lparam))),
                    static_cast<short>(HIWORD(static_cast<DWORD>(lparam)))};
  return point.x >= text_.left && point.x < text_.right && point.y >= text_.top &&
         point.y < text_.bottom;
}

bool Hyperlink::Open() {
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      GetParent(window_), u"open", address_.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports errors as values up to 32.
  return result > 32;
}

// An empty address fails without a call to Open. Only a successful opening marks the link visited
// and repaints it.
bool Hyperlink::Activate() {
  if (address_.empty())
    return false;
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  const bool opened = Open();
  SetCursor(previous);
  if (opened) {
    visited_ = true;
    if (window_)
      InvalidateRect(window_, nullptr, TRUE);
  }
  return opened;
}

void Hyperlink::Paint(HDC dc) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, visited_ ? kVisitedColour : kLinkColour);
  HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
  RECT client{};
  GetClientRect(window_, &client);
  const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE) & 0x1F;
  const UINT align = style == SS_CENTER ? DT_CENTER : style == SS_RIGHT ? DT_RIGHT : DT_LEFT;
  const std::u16string& shown = label_.empty() ? address_ : label_;
  // DT_NOPREFIX keeps an ampersand in an address visible instead of turning it into an underline.
  DrawTextW(dc, shown.c_str(), -1, &client, align | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  if (old)
    SelectObject(dc, old);
}

bool Hyperlink::HandleMessage(HWND window,
                              UINT message,
                              WPARAM wparam,
                              LPARAM lparam,
                              LRESULT* result) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (dc)
        Paint(dc);
      EndPaint(window, &paint);
      *result = 0;
      return true;
    }
    case WM_ERASEBKGND: {
      HWND parent = GetParent(window);
      // Asks the parent for the brush as a plain static would, so the link gets the parent's
      // background; button face is the fallback.
      auto brush = reinterpret_cast<HBRUSH>(
          SendMessageW(parent, WM_CTLCOLORSTATIC, wparam, reinterpret_cast<LPARAM>(window)));
      RECT client{};
      GetClientRect(window, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client,
               brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
      *result = 1;
      return true;
    }
    case WM_SETCURSOR: {
      // WM_SETCURSOR carries no pointer position, so it is queried and converted to client
      // coordinates.
      POINT point{};
      GetCursorPos(&point);
      ScreenToClient(window, &point);
      if (!address_.empty() && point.x >= text_.left && point.x < text_.right &&
          point.y >= text_.top && point.y < text_.bottom) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        *result = TRUE;
        return true;
      }
      return false;
    }
    // Makes the dialog manager leave WM_CHAR to the link instead of searching for a mnemonic.
    case WM_GETDLGCODE:
      *result = DLGC_WANTCHARS;
      return true;
    case WM_CHAR:
      if (wparam == u'\r' || wparam == u' ') {
        Activate();
        *result = 0;
        return true;
      }
      return false;
    case WM_MOUSEMOVE:
      if (!address_.empty() && OverText(lparam))
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
      return false;
    case WM_LBUTTONDOWN:
      // Capture is taken only for a press on the text and brings the release here even when the
      // pointer has left the window.
      if (OverText(lparam)) {
        SetFocus(window);
        SetCapture(window);
      }
      *result = 0;
      return true;
    case WM_LBUTTONUP:
      // Holding the capture proves that the press began on the text. The link opens only if the
      // release is over it too, so dragging away cancels the click.
      if (GetCapture() == window) {
        ReleaseCapture();
        if (OverText(lparam))
          Activate();
      }
      *result = 0;
      return true;
    case WM_SETFOCUS:
      InvalidateRect(window, nullptr, TRUE);
      return false;
    default:
      return Prn::Window::HandleMessage(window, message, wparam, lparam, result);
  }
}

// The link owns the font made in Init; clearing the handle keeps later calls from using a deleted
// font.
void Hyperlink::OnWindowGone(HWND) {
  if (font_)
    DeleteObject(font_);
  font_ = nullptr;
}

}  // namespace ui
