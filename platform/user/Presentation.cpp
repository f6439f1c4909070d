// The window model's side of the on-screen presenter: which top-level windows are on the screen
// and which need presenting again, and the pointer and keys of a person turned into the mouse and
// key messages the controls handle.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/kernel/WindowHooks.h"
#include "platform/user/Internal.h"
#include "platform/user/Presenter.h"
#include "platform/user/WindowTables.h"

namespace user {
namespace {

struct Screen {
  std::mutex lock;
  std::set<HWND> shown;
  std::set<HWND> changed;
};

Screen& S() {
  static auto* screen = new Screen;
  return *screen;
}

std::atomic<Presenter*> g_presenter{nullptr};
std::once_flag g_connect;
std::string g_connect_failure;  // written once, inside g_connect's call

// Set while this thread paints a whole window for the screen: what the painting invalidates is
// already in the picture.
thread_local bool t_presenting = false;

// The modifiers (kKeyData bits) held with the last key or click posted on this thread: input is
// posted one item at a time, so this is the state of the one being handled.
thread_local LPARAM t_modifiers = 0;

bool Headless() {
  const char* headless = std::getenv("TSL_HEADLESS");
  if (headless && *headless && std::strcmp(headless, "0") != 0)
    return true;
  const char* display = std::getenv("DISPLAY");
  return !display || !*display;
}

bool IsGroupBox(HWND hwnd) {
  WCHAR cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  return win::EqualsIgnoreCase(cls, u"Button") && (StyleOf(hwnd) & BS_TYPEMASK) == BS_GROUPBOX;
}

// The deepest visible child of `parent` under the screen point: among overlapping siblings the
// smallest (a page over its tab control, a radio button inside its frame); group boxes let the
// pointer through.
HWND ChildAt(HWND parent, POINT screen) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    auto w = GetWindowRecord(parent);
    if (!w)
      return nullptr;
    children = w->children;
  }
  POINT origin = ClientOrigin(parent);
  HWND best = nullptr;
  long best_area = 0;
  for (HWND child : children) {
    auto c = GetWindowRecord(child);
    if (!c || !(c->style & WS_VISIBLE) || IsGroupBox(child))
      continue;
    RECT r = c->rect;
    OffsetRect(&r, origin.x, origin.y);
    if (!PtInRect(&r, screen))
      continue;
    long area = static_cast<long>(r.right - r.left) * (r.bottom - r.top);
    if (!best || area < best_area) {
      best = child;
      best_area = area;
    }
  }
  if (!best)
    return parent;
  return ChildAt(best, screen);
}

HWND WantsFocus(HWND target) {
  WCHAR cls[32] = {};
  GetClassNameW(target, cls, 32);
  if ((StyleOf(target) & WS_TABSTOP) || win::EqualsIgnoreCase(cls, u"Edit"))
    return target;
  return nullptr;
}

// The pointer is over `target`: windows that asked to hear when it leaves them, and that are
// neither `target` nor hold it, get WM_MOUSELEAVE.
void LeaveOthers(HWND target) {
  std::vector<HWND> left;
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    auto& tracking = wm::T().mouse_tracking;
    for (auto it = tracking.begin(); it != tracking.end();) {
      if (it->first != target && !IsChild(it->first, target)) {
        left.push_back(it->first);
        it = tracking.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HWND hwnd : left)
    PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
}

struct LastClick {
  HWND target = nullptr;
  UINT message = 0;
  uint64_t time = 0;
  POINT at{};
};
thread_local LastClick t_last_click;

}  // namespace

Presenter* ScreenPresenter() {
  std::call_once(g_connect, [] {
    if (Headless()) {
      const char* display = std::getenv("DISPLAY");
      g_connect_failure = display && *display ? "TSL_HEADLESS keeps the windows off the display"
                                              : "DISPLAY is not set";
      return;
    }
    std::unique_ptr<Presenter> presenter = ConnectX11Presenter(&g_connect_failure);
    if (presenter)
      g_presenter.store(presenter.release());  // lives as long as the process
  });
  return g_presenter.load();
}

std::string ScreenPresenterFailure() {
  if (ScreenPresenter())
    return {};
  return g_connect_failure;
}

void NoteTopLevelShown(HWND top, bool shown) {
  Presenter* presenter = ScreenPresenter();
  if (!presenter)
    return;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (shown) {
      S().shown.insert(top);
      S().changed.insert(top);
    } else {
      S().shown.erase(top);
      S().changed.erase(top);
    }
  }
  if (shown)
    presenter->Show(top);
  else
    presenter->Hide(top);
}

void NoteWindowChanged(HWND window) {
  if (t_presenting || !g_presenter.load() || !window)
    return;
  HWND top = GetAncestor(window, GA_ROOT);
  DWORD owner = 0;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    if (!S().shown.count(top))
      return;
    S().changed.insert(top);
  }
  if (auto w = GetWindowRecord(top))
    owner = w->tid;
  // Another thread's window: its loop is woken to present it.
  if (owner && owner != win::CurrentThreadId())
    win::QueueSentMessage(owner, [] {});
}

void PresentChangedWindows() {
  Presenter* presenter = g_presenter.load();
  if (!presenter || t_presenting)
    return;
  DWORD tid = win::CurrentThreadId();
  std::vector<HWND> mine;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    for (auto it = S().changed.begin(); it != S().changed.end();) {
      auto w = GetWindowRecord(*it);
      if (!w) {
        it = S().changed.erase(it);
        continue;
      }
      if (w->tid == tid) {
        mine.push_back(*it);
        it = S().changed.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (HWND top : mine) {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    t_presenting = true;
    bool painted = PaintWholeWindow(top, &pixels, &width, &height);
    t_presenting = false;
    if (painted)
      presenter->Present(top, pixels.data(), width, height);
  }
}

namespace {

void PointerNow(HWND top, UINT message, int x, int y, WPARAM keys) {
  t_modifiers = (t_modifiers & kKeyDataAlt) | ((keys & MK_SHIFT) ? kKeyDataShift : 0) |
                ((keys & MK_CONTROL) ? kKeyDataControl : 0);
  auto w = GetWindowRecord(top);
  if (!w || !IsWindowVisible(top) || !IsWindowEnabled(top))
    return;
  POINT screen{w->rect.left + x, w->rect.top + y};
  HWND target = GetCapture();
  if (!target || !IsWindow(target))
    target = ChildAt(top, screen);
  // A disabled control takes no input, and neither does a window beneath it.
  for (HWND h = target; h && h != top; h = GetParent(h)) {
    if (!IsWindowEnabled(h))
      return;
  }
  LeaveOthers(target);
  POINT origin = ClientOrigin(target);
  POINT client{screen.x - origin.x, screen.y - origin.y};
  bool press = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN;
  if (press) {
    if (HWND focus = WantsFocus(target))
      SetFocus(focus);
    // A second press on the same spot soon after is a double click, for the classes that ask.
    uint64_t now = win::NowMilliseconds();
    const LastClick& last = t_last_click;
    auto record = GetWindowRecord(target);
    bool dbl = last.target == target && last.message == message && now - last.time < 500 &&
               std::abs(last.at.x - client.x) <= 4 && std::abs(last.at.y - client.y) <= 4 &&
               record && (record->cls->style & CS_DBLCLKS);
    t_last_click = {dbl ? nullptr : target, message, now, client};
    if (dbl)
      message = message == WM_LBUTTONDOWN ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK;
  }
  PostMessageW(target, message, keys,
               MAKELPARAM(static_cast<WORD>(client.x), static_cast<WORD>(client.y)));
  if (message != WM_MOUSEMOVE)
    NoteWindowChanged(top);
}

void KeyNow(HWND top, UINT message, WPARAM virtual_key, LPARAM key_data) {
  t_modifiers = key_data & (kKeyDataShift | kKeyDataControl | kKeyDataAlt);
  if (!IsWindow(top) || !IsWindowEnabled(top))
    return;
  HWND target = GetFocus();
  if (!target || GetAncestor(target, GA_ROOT) != top)
    target = top;
  PostMessageW(target, message, virtual_key, key_data | kDisplayKey);
  NoteWindowChanged(top);
}

// The person's input of this thread, not yet posted. One item is posted each time the thread's
// loop runs out of messages, so that each key and click reaches the focus and the state that
// the ones before it left, as they would when typed one after the other.
thread_local std::deque<std::function<void()>> t_input;

}  // namespace

bool PostNextInput() {
  if (t_input.empty())
    return false;
  std::function<void()> next = std::move(t_input.front());
  t_input.pop_front();
  next();
  return true;
}

void DeliverPointer(HWND top, UINT message, int x, int y, WPARAM keys) {
  t_input.emplace_back([=] { PointerNow(top, message, x, y, keys); });
}

void DeliverKey(HWND top, UINT message, WPARAM virtual_key, LPARAM key_data) {
  t_input.emplace_back([=] { KeyNow(top, message, virtual_key, key_data); });
}

void DeliverClose(HWND top) {
  t_input.emplace_back([top] {
    if (IsWindow(top) && IsWindowEnabled(top))
      PostMessageW(top, WM_CLOSE, 0, 0);
  });
}

void DeliverExpose(HWND top) {
  NoteWindowChanged(top);
}

void DeliverActivate(HWND top) {
  if (!IsWindow(top) || !IsWindowEnabled(top))
    return;
  HWND focus = GetFocus();
  if (focus && GetAncestor(focus, GA_ROOT) == top)
    return;
  auto w = GetWindowRecord(top);
  HWND last = w ? w->last_focus : nullptr;
  if (last && IsWindow(last) && IsWindowVisible(last))
    SetFocus(last);
  else if (w && w->dialog)
    SetFocus(GetNextDlgTabItem(top, nullptr, FALSE));
}

}  // namespace user

SHORT GetKeyState(int virtual_key) {
  const LPARAM held = user::t_modifiers;
  const bool down =
      (virtual_key == static_cast<int>(VK_SHIFT) && (held & user::kKeyDataShift)) ||
      (virtual_key == static_cast<int>(VK_CONTROL) && (held & user::kKeyDataControl)) ||
      (virtual_key == static_cast<int>(VK_MENU) && (held & user::kKeyDataAlt));
  return down ? static_cast<SHORT>(0x8000) : 0;
}
