// Sent and posted messages, focus, capture and cursors, and the test hooks of the window manager.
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

namespace {

// The reply of a message sent to another thread.
struct ReplySlot : win::Waitable {
  // The type is a plain "other" object, because the slot is never handed out as a handle here;
  // SendToThread passes it straight to WaitOn.
  win::ObjectType Type() const override { return win::ObjectType::kOther; }
  bool IsSignaled(DWORD) override { return done; }
  // Written together with result under SyncLock; result has a meaning only once this is true.
  bool done = false;
  LRESULT result = 0;
};

// Queues the message on the window's thread and waits for the reply, for at most timeout
// milliseconds. A return of 0 may be the handler's own answer, so callers tell failure apart by
// *ok, not by the result.
LRESULT SendToThread(const std::shared_ptr<Window>& w,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     UINT flags,
                     DWORD timeout,
                     bool* ok) {
  // This test comes before anything is queued, so a message refused here is never handled later.
  if (flags & SMTO_ABORTIFHUNG) {
    if (IsHungAppWindow(w->hwnd)) {
      *ok = false;
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  }
  // Shared between this frame and the queued closure. If the sender times out and returns, the
  // target may still run the closure and write its reply, so the slot must not live on the
  // sender's stack.
  auto slot = std::make_shared<ReplySlot>();
  HWND hwnd = w->hwnd;
  // Runs on the window's own thread, where SendMessageW takes its direct branch and calls the
  // window procedure. The window is looked up again from the handle, so one whose record is gone
  // by then answers 0.
  bool queued = win::QueueSentMessage(w->tid, [slot, hwnd, message, wparam, lparam] {
    // A counter and not a flag: the handler may itself wait in SendToThread and deliver another
    // sent message, and the inner one must not clear the state of the outer one.
    ++t_in_send;
    LRESULT result = SendMessageW(hwnd, message, wparam, lparam);
    --t_in_send;
    {
      // Both fields change under the lock that the waiting loop takes, so the sender cannot see
      // done without its result. Waiters are notified after the lock is released.
      std::lock_guard<std::mutex> guard(win::SyncLock());
      slot->done = true;
      slot->result = result;
    }
    win::NotifyWaiters();
  });
  if (!queued) {
    *ok = false;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The time allowed runs from after queueing and covers the whole wait, not each pass of the
  // loop.
  uint64_t start = win::NowMilliseconds();
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(win::SyncLock());
      // Checked ahead of the timeout, so a reply that has already arrived is returned even if the
      // time has run out.
      if (slot->done) {
        *ok = true;
        return slot->result;
      }
    }
    // While waiting, messages sent to this thread are handled, unless the caller blocks.
    if (!(flags & SMTO_BLOCK))
      win::DeliverSentMessages();
    DWORD remaining = INFINITE;
    if (timeout != INFINITE) {
      // With a timeout of 200 and 150 ms gone, the next wait gets 50 ms. Leaving once elapsed
      // reaches timeout also keeps the subtraction below from wrapping round to a huge wait.
      uint64_t elapsed = win::NowMilliseconds() - start;
      if (elapsed >= timeout) {
        *ok = false;
        SetLastError(ERROR_TIMEOUT);
        return 0;
      }
      remaining = static_cast<DWORD>(timeout - elapsed);
    }
    // A message sent to this thread ends the wait too, so that the next pass can deliver it;
    // otherwise two threads sending to each other would both wait forever. The outcome of the wait
    // is not used, as the loop checks done and the clock again.
    win::WaitOn({slot}, false, remaining, false, (flags & SMTO_BLOCK) ? 0 : QS_SENDMESSAGE, true);
  }
}

// Only for these two messages is lparam read as a string. For others it may be a plain number, and
// following it as a pointer would crash.
std::u16string BroadcastText(UINT message, LPARAM lparam) {
  if ((message == WM_SETTINGCHANGE || message == WM_DEVMODECHANGE) && lparam)
    return ToU16(reinterpret_cast<LPCWSTR>(lparam));
  return {};
}

// The order must match kNames in Broadcast, which is indexed by these values.
enum class BroadcastKind { kSend, kPost, kNotify, kTimeout };

// Delivers to the top-level windows one after another and logs which were reached and which were
// skipped. The result is TRUE whatever the single deliveries return.
BOOL Broadcast(BroadcastKind kind,
               UINT message,
               WPARAM wparam,
               LPARAM lparam,
               UINT flags,
               UINT timeout) {
  BroadcastRecord record;
  record.message = message;
  record.wparam = wparam;
  record.text = BroadcastText(message, lparam);
  record.flags = flags;
  record.timeout = timeout;
  static const char* const kNames[] = {"send", "post", "notify", "timeout"};
  record.how = kNames[static_cast<int>(kind)];
  // Handlers may create or destroy windows while this runs, so the loop walks a snapshot and
  // passes over handles that no longer have a record.
  for (HWND hwnd : TopLevelSnapshot()) {
    auto w = GetWindowRecord(hwnd);
    if (!w)
      continue;
    if (w->foreign) {
      record.skipped.push_back(hwnd);
      continue;
    }
    // Noted before delivery, so a window counts as reached even if its delivery then fails or
    // times out.
    record.reached.push_back(hwnd);
    switch (kind) {
      case BroadcastKind::kSend:
        SendMessageW(hwnd, message, wparam, lparam);
        break;
      case BroadcastKind::kPost:
        PostMessageW(hwnd, message, wparam, lparam);
        break;
      case BroadcastKind::kNotify:
        SendNotifyMessageW(hwnd, message, wparam, lparam);
        break;
      case BroadcastKind::kTimeout: {
        // Each window gets the full timeout: three windows that do not answer within 1000 ms hold
        // the caller for about three seconds. Their replies are dropped.
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(hwnd, message, wparam, lparam, flags, timeout, &ignored);
        break;
      }
    }
  }
  // Taken only now, because holding it during delivery would block a handler on another thread
  // that needs the tree while this thread waits for it. A broadcast made inside a handler is
  // therefore logged before the outer one.
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().broadcasts.push_back(std::move(record));
  return TRUE;
}

}  // namespace

// Messages.

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  EnsureSystemClasses();
  if (window == HWND_BROADCAST)
    return Broadcast(BroadcastKind::kSend, message, wparam, lparam, 0, INFINITE);
  auto w = GetWindowRecord(window);
  if (!w || w->foreign)
    return 0;
  // On the window's own thread the procedure runs directly on the caller's stack, without the
  // queue.
  if (w->tid == win::CurrentThreadId())
    return CallWindowProcW(w->proc, window, message, wparam, lparam);
  // The flag is dropped: a send that could not be queued returns 0, just like a handler that
  // answers 0.
  bool ok = false;
  return SendToThread(w, message, wparam, lparam, SMTO_NORMAL, INFINITE, &ok);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  EnsureSystemClasses();
  if (window == HWND_BROADCAST)
    return Broadcast(BroadcastKind::kPost, message, wparam, lparam, 0, 0);
  // Without a window the message goes to the calling thread's own queue.
  if (!window)
    return PostThreadMessageW(win::CurrentThreadId(), message, wparam, lparam);
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  // Messages to another process's window are not delivered, yet the call reports success.
  if (w->foreign)
    return TRUE;
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  msg.time = GetTickCount();
  if (!win::PostToThread(w->tid, msg)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL SendNotifyMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  EnsureSystemClasses();
  if (window == HWND_BROADCAST)
    return Broadcast(BroadcastKind::kNotify, message, wparam, lparam, 0, 0);
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  if (w->foreign)
    return TRUE;
  // On the own thread the message is handled before the call returns; only for another thread is
  // it left in the queue.
  if (w->tid == win::CurrentThreadId()) {
    SendMessageW(window, message, wparam, lparam);
    return TRUE;
  }
  // Nothing waits for this closure. It copies lparam as a value, so memory that lparam points to
  // must stay valid until the other thread has handled the message.
  return win::QueueSentMessage(
      w->tid, [window, message, wparam, lparam] { SendMessageW(window, message, wparam, lparam); });
}

LRESULT SendMessageTimeoutW(HWND window,
                            UINT message,
                            WPARAM wparam,
                            LPARAM lparam,
                            UINT flags,
                            UINT timeout,
                            DWORD_PTR* result) {
  EnsureSystemClasses();
  if (window == HWND_BROADCAST)
    return Broadcast(BroadcastKind::kTimeout, message, wparam, lparam, flags, timeout);
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  // Another process's window counts as having answered 0 at once.
  if (w->foreign) {
    if (result)
      *result = 0;
    return 1;
  }
  // A direct call cannot be cut short, so flags and timeout have no effect on this path.
  if (w->tid == win::CurrentThreadId()) {
    LRESULT r = CallWindowProcW(w->proc, window, message, wparam, lparam);
    if (result)
      *result = static_cast<DWORD_PTR>(r);
    return 1;
  }
  bool ok = false;
  LRESULT r = SendToThread(w, message, wparam, lparam, flags, timeout, &ok);
  // On failure *result is left untouched, and the last error is the one SendToThread set.
  if (!ok)
    return 0;
  if (result)
    *result = static_cast<DWORD_PTR>(r);
  return 1;
}

// Counts the closures queued by SendToThread that are being run.
BOOL InSendMessage() {
  return t_in_send > 0;
}

BOOL ReplyMessage(LRESULT) {
  return FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
    return FALSE;
  if (msg->lParam & kDisplayKey) {
    // A key from the display: its keyboard layout made the text when the key went down.
    Presenter* presenter = ScreenPresenter();
    char16_t c = presenter ? presenter->KeyChar(msg->lParam) : 0;
    if (!c)
      return FALSE;
    // The copy keeps the window, lParam and time of the key message; only the message and wParam
    // change.
    MSG ch = *msg;
    ch.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    ch.wParam = c;
    return win::PostToThread(win::CurrentThreadId(), ch);
  }
  if (msg->message != WM_KEYDOWN)
    return FALSE;
  // Keys without the display flag carry no layout, so the character comes from the key code
  // itself. Letters turn to lower case: 'A' is 0x41, and adding 32 gives 0x61, 'a'. Other accepted
  // codes pass unchanged, such as 0x0D for VK_RETURN.
  WPARAM key = msg->wParam;
  if ((key >= 0x20 && key <= 0x7E) || key == VK_RETURN || key == VK_TAB || key == VK_ESCAPE) {
    MSG ch = *msg;
    ch.message = WM_CHAR;
    if (key >= 'A' && key <= 'Z')
      ch.wParam = key + 32;
    return win::PostToThread(win::CurrentThreadId(), ch);
  }
  return FALSE;
}

BOOL IsHungAppWindow(HWND window) {
  auto w = GetWindowRecord(window);
  if (!w || w->foreign)
    return FALSE;
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  auto it = T().last_pump.find(w->tid);
  // A thread with no recorded pump counts from 0, so it is hung once the clock is past 5000. With
  // a last pump at 10000, the window is not hung at 15000 but is at 15001.
  uint64_t last = it == T().last_pump.end() ? 0 : it->second;
  return win::NowMilliseconds() - last > 5000;
}

// Focus, capture and cursors.

HWND SetFocus(HWND window) {
  HWND old = t_focus;
  if (window == old)
    return old;
  // Focus goes only to an enabled window of the calling thread; otherwise nothing changes and no
  // message is sent.
  if (window) {
    auto w = GetWindowRecord(window);
    if (!w || w->tid != win::CurrentThreadId() || (w->style & WS_DISABLED))
      return nullptr;
  }
  // Set before WM_KILLFOCUS goes out, so a handler that calls GetFocus already sees the new
  // window.
  t_focus = window;
  if (old && IsWindow(old))
    SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  // The WM_KILLFOCUS handler may have moved the focus elsewhere. In that case the nested call has
  // done its own notifying, and WM_SETFOCUS here would be stale.
  if (window && t_focus == window) {
    t_active = GetAncestor(window, GA_ROOT);
    SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() {
  // A window destroyed while it had the focus is reported as no focus.
  return t_focus && IsWindow(t_focus) ? t_focus : nullptr;
}

HWND SetCapture(HWND window) {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  HWND old = T().capture;
  T().capture = window;
  return old;
}

HWND GetCapture() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().capture;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    // The lock ends with this block, before WM_CAPTURECHANGED is sent: the old window may belong
    // to another thread, whose handler could need the same lock.
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    old = T().capture;
    T().capture = nullptr;
  }
  if (old && IsWindow(old))
    SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* event) {
  if (!event || event->cbSize != sizeof(TRACKMOUSEEVENT) || !IsWindow(event->hwndTrack)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  // Cancel wins if both flags are set. A request with neither flag succeeds and changes nothing.
  if (event->dwFlags & TME_CANCEL)
    T().mouse_tracking.erase(event->hwndTrack);
  else if (event->dwFlags & TME_LEAVE)
    T().mouse_tracking[event->hwndTrack] = event->hwndTrack;
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  HCURSOR old = T().cursor;
  T().cursor = cursor;
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().cursor;
}

// The added bit keeps the token non-null even for id 0; IDC_ARROW, 0x7F00, becomes 0x17F00.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  // Cursors are tokens: the id itself stands for the system cursor.
  return reinterpret_cast<HCURSOR>(reinterpret_cast<ULONG_PTR>(name) | 0x10000);
}

BOOL GetCursorPos(POINT* point) {
  if (!point)
    return FALSE;
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  *point = T().cursor_pos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().cursor_pos = {x, y};
  return TRUE;
}

// The test hooks of this file.

namespace user {

HWND CreateForeignWindowForTesting(DWORD process_id,
                                   const std::u16string& class_name,
                                   const std::u16string& title) {
  EnsureSystemClasses();
  auto w = std::make_shared<Window>();
  w->cls = std::make_shared<WindowClass>();
  w->cls->name = class_name;
  w->text = title;
  w->pid = process_id;
  // No thread of this process owns the window. The send and post functions therefore test foreign
  // before they use tid.
  w->tid = 0;
  w->foreign = true;
  w->style = WS_POPUP | WS_VISIBLE;
  w->proc = DefWindowProcW;
  w->hwnd = static_cast<HWND>(win::InsertHandle(w));
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().top_level.push_back(w->hwnd);
  return w->hwnd;
}

std::vector<BroadcastRecord> BroadcastLog() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().broadcasts;
}

std::vector<DWORD> AllowedForegroundProcesses() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().allowed_foreground;
}

void SetDesktopForTesting(int width, int height, RECT work_area) {
  EnsureSystemClasses();
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().screen_w = width;
  T().screen_h = height;
  T().work_area = work_area;
  // Keeps the desktop window's rectangle in step with the size that GetSystemMetrics reports.
  if (auto desktop = GetWindowRecord(T().desktop))
    desktop->rect = {0, 0, width, height};
}

bool IsMouseTracked(HWND window) {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().mouse_tracking.count(window) != 0;
}

void MouseLeaveForTesting(HWND window) {
  bool tracked;
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    // Erasing makes the request good for one message: a second call posts nothing until
    // TrackMouseEvent registers the window again.
    tracked = T().mouse_tracking.erase(window) != 0;
  }
  if (tracked)
    PostMessageW(window, WM_MOUSELEAVE, 0, 0);
}

// Clears only these two logs; windows, capture, cursor and mouse tracking stay as they are.
void ResetUserStateForTesting() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().broadcasts.clear();
  T().allowed_foreground.clear();
}

}  // namespace user
