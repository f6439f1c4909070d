// Window placement, rectangles, system metrics and the foreground window.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/ThreadState.h"
#include "platform/kernel/WindowHooks.h"
#include "platform/user/Internal.h"
#include "platform/user/Presenter.h"
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "platform/user/WindowTables.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

using namespace user;
namespace user {
using namespace wm;
}  // namespace user

// Placement.

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  // Another process's window: showing it asks its owner to bring it forward. The request is
  // delivered, not waited for: positioning another process's window is asynchronous, and an
  // owner too busy to answer at once still has the window.
  if (w->foreign && w->remote != 0) {
    // Moves, sizes and hiding of a published window are accepted without effect; only a request to
    // show it reaches the owner.
    if (!(flags & SWP_SHOWWINDOW))
      return TRUE;
    return user::ActivatePublishedWindow(window, false) ? TRUE : FALSE;
  }
  WINDOWPOS pos{window, insert_after, x, y, cx, cy, flags};
  // The handler gets a pointer to pos and may change the place and size. That is why the code
  // below reads x, y, cx and cy from pos and not from the arguments.
  SendMessageW(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  {
    // Covers only the change of rectangle, style and order. The messages before and after go out
    // without it, since their handlers may run on another thread.
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    RECT& r = w->rect;
    // Taken before the move, so that a window moved with SWP_NOSIZE keeps its size: {10, 10, 110,
    // 60} moved to (50, 20) becomes {50, 20, 150, 70}.
    int width = r.right - r.left, height = r.bottom - r.top;
    if (!(flags & SWP_NOMOVE)) {
      r.left = pos.x;
      r.top = pos.y;
    }
    if (!(flags & SWP_NOSIZE)) {
      // A negative size is stored as 0, so right and bottom never fall before left and top.
      width = std::max(0, pos.cx);
      height = std::max(0, pos.cy);
    }
    r.right = r.left + width;
    r.bottom = r.top + height;
    // The topmost style is changed before PlaceInZOrder receives the window, and both are skipped
    // with SWP_NOZORDER.
    if (!(flags & SWP_NOZORDER)) {
      if (insert_after == HWND_TOPMOST)
        w->exstyle |= WS_EX_TOPMOST;
      else if (insert_after == HWND_NOTOPMOST)
        w->exstyle &= ~WS_EX_TOPMOST;
      PlaceInZOrder(*w, insert_after);
    }
  }
  if (flags & SWP_SHOWWINDOW)
    ShowWindow(window, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW)
    ShowWindow(window, SW_HIDE);
  // Sent after the rectangle, order and visibility have changed, so the handler can query the
  // final state.
  SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (!(w->style & WS_CHILD) && (w->style & WS_VISIBLE) && !w->foreign)
    NoteTopLevelShown(window, true);  // the new place or size
  else if (w->style & WS_CHILD)
    NoteWindowChanged(w->parent);
  // WM_SIZE carries the client size, not the outer one, and is sent even when the size is the same
  // as before.
  if (!(flags & SWP_NOSIZE)) {
    RECT rc;
    GetClientRect(window, &rc);
    SendMessageW(window, WM_SIZE, 0,
                 MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom)));
  }
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  // SWP_NOZORDER makes the null insert_after meaningless, so the window keeps its place in the
  // order.
  BOOL ok = SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (ok && repaint)
    InvalidateRect(window, nullptr, TRUE);
  return ok;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  auto w = GetWindowRecord(window);
  if (!w || !rect)
    return FALSE;
  // A child's rectangle is stored relative to its parent's client area. With the parent's client
  // origin at (100, 50), a child at (5, 5) is reported at (105, 55).
  POINT origin{0, 0};
  if ((w->style & WS_CHILD) && w->parent)
    origin = ClientOrigin(w->parent);
  *rect = w->rect;
  OffsetRect(rect, origin.x, origin.y);
  return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  auto w = GetWindowRecord(window);
  if (!w || !rect)
    return FALSE;
  RECT nc = NonClientInsets(*w);
  rect->left = 0;
  rect->top = 0;
  // An outer width of 200 with insets of 3 on both sides leaves 194. A window smaller than its
  // frame gives 0 and not a negative size.
  rect->right = std::max(0, static_cast<int>(w->rect.right - w->rect.left - nc.left - nc.right));
  rect->bottom = std::max(0, static_cast<int>(w->rect.bottom - w->rect.top - nc.top - nc.bottom));
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  // Null and the desktop both stand for screen coordinates, with origin (0, 0).
  POINT a = from && from != GetDesktopWindow() ? ClientOrigin(from) : POINT{0, 0};
  POINT b = to && to != GetDesktopWindow() ? ClientOrigin(to) : POINT{0, 0};
  // From origin (100, 50) to origin (30, 20) the shift is (70, 30), so the point (5, 5) becomes
  // (75, 35).
  int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // The shift is returned even without points. Each half is cut to 16 bits, so -10 is returned as
  // 0xFFF6 and must be read back as signed.
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL ScreenToClient(HWND window, POINT* point) {
  if (!IsWindow(window) || !point)
    return FALSE;
  MapWindowPoints(nullptr, window, point, 1);
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  if (!IsWindow(window) || !point)
    return FALSE;
  MapWindowPoints(window, nullptr, point, 1);
  return TRUE;
}

// For a window found through the published list the owner does the work, and the foreground stored
// here does not change. The owner's Serve thread calls this same function for its own window and
// takes the path below.
BOOL SetForegroundWindow(HWND window) {
  if (!IsWindow(window))
    return FALSE;
  if (auto w = GetWindowRecord(window); w && w->foreign && w->remote != 0)
    return user::ActivatePublishedWindow(window) ? TRUE : FALSE;
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  // A child window brings its top-level window forward, so the stored handle is that of the root.
  T().foreground = GetAncestor(window, GA_ROOT);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().foreground;
}

BOOL AllowSetForegroundWindow(DWORD process_id) {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  // Only recorded, with duplicates kept; SetForegroundWindow does not consult this list.
  T().allowed_foreground.push_back(process_id);
  return TRUE;
}

HWND GetActiveWindow() {
  return t_active;
}

HWND SetActiveWindow(HWND window) {
  HWND old = t_active;
  // A null or dead handle clears the active window. No activation messages are sent.
  t_active = IsWindow(window) ? GetAncestor(window, GA_ROOT) : nullptr;
  return old;
}

BOOL SystemParametersInfoW(UINT action, UINT, void* pvparam, UINT) {
  // The one supported query; other actions, or a null buffer, fail with ERROR_INVALID_PARAMETER.
  if (action == SPI_GETWORKAREA && pvparam) {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    *static_cast<RECT*>(pvparam) = T().work_area;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

int GetSystemMetrics(int index) {
  // Needed for the screen size, which SetDesktopForTesting can change; the other metrics are
  // constants, and an unknown index gives 0.
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  switch (index) {
    case SM_CXSCREEN:
      return T().screen_w;
    case SM_CYSCREEN:
      return T().screen_h;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
      return 18;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return 3;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CYMENU:
      return 19;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    default:
      return 0;
  }
}

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (!rect)
    return FALSE;
  *rect = {left, top, right, bottom};
  return TRUE;
}

BOOL OffsetRect(RECT* rect, int dx, int dy) {
  if (!rect)
    return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

BOOL InflateRect(RECT* rect, int dx, int dy) {
  if (!rect)
    return FALSE;
  // {10, 10, 20, 20} inflated by 2 becomes {8, 8, 22, 22}. Negative amounts shrink it, and -6
  // turns it inside out to {16, 16, 14, 14}, which IsRectEmpty reports as empty.
  rect->left -= dx;
  rect->right += dx;
  rect->top -= dy;
  rect->bottom += dy;
  return TRUE;
}

BOOL PtInRect(const RECT* rect, POINT p) {
  // The right and bottom edges lie outside: in {0, 0, 10, 10} the point (9, 9) is inside and (10,
  // 9) is not.
  return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

BOOL IsRectEmpty(const RECT* rect) {
  return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b)
    return FALSE;
  // Each edge is computed only from the same edge of the inputs, so out may be the same rectangle
  // as a or b.
  out->left = std::max(a->left, b->left);
  out->top = std::max(a->top, b->top);
  out->right = std::min(a->right, b->right);
  out->bottom = std::min(a->bottom, b->bottom);
  // Rectangles that merely touch do not intersect: {0, 0, 10, 10} and {10, 0, 20, 10} give left 10
  // and right 10, so out is set to zeros.
  if (IsRectEmpty(out)) {
    *out = {0, 0, 0, 0};
    return FALSE;
  }
  return TRUE;
}
