// What the built-in controls share: their state behind the window record and their paint cycle.
#pragma once

#include <memory>

#include "platform/user/Internal.h"

namespace user {

// The control state of type S that `hwnd` holds, made on first use.
template <typename S>
S& State(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  if (!w->control)
    w->control = std::make_unique<S>();
  return static_cast<S&>(*w->control);
}

// One paint cycle of a control: `paint` draws on the window's DC with the control's font
// selected, and is skipped when the window gives no DC; the cycle ends the paint either way.
template <typename Paint>
LRESULT PaintControl(HWND hwnd, Paint&& paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  auto w = GetWindowRecord(hwnd);
  if (dc && w && w->font)
    SelectObject(dc, w->font);
  if (dc)
    paint(dc);
  EndPaint(hwnd, &ps);
  return 0;
}

}  // namespace user
