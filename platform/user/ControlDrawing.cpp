// Drawing helpers of the controls: the dialog font, text lines and 3-D text, solid fills and
// raised or sunken edges.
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

namespace user {

// Draws the common look of the controls straight onto the caller's DC. Text helpers set the DC's
// background mode and text colour and leave them set, so a caller that needs the old values must
// save them. Edges are two nested one-pixel rings made of solid fills, and the order of light and
// dark colours decides whether they look raised or sunken. The dialog font is made on the first
// request and its one handle goes to every later caller, so no caller may delete it.
HFONT DialogFont() {
  static HFONT font = [] {
    LOGFONTW lf{};
    lf.lfHeight = -11;  // 8 points at 96 dpi
    lf.lfWeight = 400;
    const char16_t face[] = u"DejaVu Sans";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
  }();
  return font;
}

SIZE TextSize(HDC dc, const std::u16string& text) {
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // A measured height of zero is replaced by the font's line height, so a caption without text
  // still gives a usable row height.
  if (size.cy == 0) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    size.cy = tm.tmHeight;
  }
  return size;
}

void DrawTextLine(HDC dc, int x, int y, const std::u16string& text, COLORREF color) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

// Control text: one line, '&' marks a mnemonic unless kTextNoPrefix is given; centred text
// is also centred vertically.
void DrawText3d(HDC dc, const RECT& rect, const std::u16string& text, UINT align, bool grayed) {
  UINT format = DT_SINGLELINE | DT_NOCLIP;
  if (align & kTextNoPrefix)
    format |= DT_NOPREFIX;
  // The prefix flag travels in the same value as the alignment, so it must be cleared before the
  // comparisons with 1 and 2, or flagged text would be drawn left-aligned.
  align &= ~kTextNoPrefix;
  if (align == 1)
    format |= DT_CENTER | DT_VCENTER;
  else if (align == 2)
    format |= DT_RIGHT;
  SetBkMode(dc, TRANSPARENT);
  RECT rc = rect;
  int count = static_cast<int>(text.size());
  // Grayed text is drawn twice: a highlight copy one pixel right and down, then the gray copy at
  // the original place. The gray copy must come last to lie on top.
  if (grayed) {
    OffsetRect(&rc, 1, 1);
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawTextW(dc, text.c_str(), count, &rc, format);
    rc = rect;
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  } else {
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  }
  DrawTextW(dc, text.c_str(), count, &rc, format);
}

void FillSolid(HDC dc, const RECT& rect, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

namespace {

// The bottom and right lines own the shared corners, as the top and left lines stop one pixel
// short. In a 10 by 10 rectangle at 0,0 the top line covers x 0 to 8 and the right line all of x
// 9.
void Lines(HDC dc, const RECT& r, COLORREF top_left, COLORREF bottom_right) {
  FillSolid(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, top_left);
  FillSolid(dc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, top_left);
  FillSolid(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottom_right);
  FillSolid(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottom_right);
}

}  // namespace

void DrawEdgeRaised(HDC dc, const RECT& rect, bool pushed) {
  if (pushed) {
    Lines(dc, rect, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
    RECT inner = rect;
    InflateRect(&inner, -1, -1);
    Lines(dc, inner, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_3DLIGHT));
    return;
  }
  Lines(dc, rect, GetSysColor(COLOR_3DLIGHT), GetSysColor(COLOR_3DDKSHADOW));
  RECT inner = rect;
  InflateRect(&inner, -1, -1);
  Lines(dc, inner, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
}

void DrawEdgeSunken(HDC dc, const RECT& rect) {
  Lines(dc, rect, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
  RECT inner = rect;
  InflateRect(&inner, -1, -1);
  Lines(dc, inner, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_3DLIGHT));
}

}  // namespace user
