// Window classes, windows, placement, and messages on the per-thread queue.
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

namespace user {
using namespace wm;
}  // namespace user

namespace user {
namespace wm {

// Made on first use and never freed, so it stays usable while static destructors run at exit. The
// reference carries no lock: hold TreeLock while using what it returns.
Tables& T() {
  static auto* tables = new Tables;
  return *tables;
}

// Focus and activation are kept per thread, so DestroyTree can clear them only for the thread it
// runs on.
thread_local HWND t_focus = nullptr;
thread_local HWND t_active = nullptr;
thread_local int t_in_send = 0;

// A titled top-level window of this process that other processes may find.
bool IsAppWindow(const user::Window& w) {
  return !w.foreign && !(w.style & WS_CHILD) && (w.exstyle & WS_EX_APPWINDOW) && !w.parent;
}

DWORD ThisProcess() {
  return static_cast<DWORD>(getpid());
}

std::shared_ptr<WindowClass> FindClass(const std::u16string& name, HINSTANCE instance) {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  // A class of the module first, then a system or global class.
  for (auto& cls : T().classes) {
    if (!cls->system && cls->instance == instance && win::EqualsIgnoreCase(cls->name, name))
      return cls;
  }
  for (auto& cls : T().classes) {
    if ((cls->system || (cls->style & CS_GLOBALCLASS)) && win::EqualsIgnoreCase(cls->name, name))
      return cls;
  }
  // Last resort: a class of that name from whichever module registered it, so a caller that passes
  // another instance handle than the registration did still finds its class.
  for (auto& cls : T().classes) {
    if (win::EqualsIgnoreCase(cls->name, name))
      return cls;
  }
  return nullptr;
}

// An atom becomes the name of the class that has it. If no class does, the result is "#" and the
// decimal number, so atom 32770 gives "#32770", the very name the dialog class is registered
// under. Null takes the atom path too, as number 0.
std::u16string ClassNameOf(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    for (auto& cls : T().classes) {
      if (cls->atom == atom)
        return cls->name;
    }
    return u"#" + win::Utf8ToUtf16(std::to_string(atom));
  }
  return ToU16(name);
}

// Stamps the calling thread as having pumped just now. CreateWindowExW seeds the entry with
// emplace, which leaves an existing stamp alone.
void NotePump() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().last_pump[win::CurrentThreadId()] = win::NowMilliseconds();
}

// Kernel hooks.
DWORD HookWindowThread(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  return w && !w->foreign ? w->tid : 0;
}

// A filter window accepts itself and its descendants at any depth. A null filter would match only
// a null target, which is why HookNextPaint tests for null before it asks here.
bool HookMatches(HWND target, HWND filter) {
  return target == filter || IsChild(filter, target);
}

// Makes up a WM_PAINT from the needs_paint flags instead of taking one from a queue. The flag is
// not cleared here, so the same window is offered again until its painting clears it.
bool HookNextPaint(HWND filter, UINT low, UINT high, MSG* out) {
  NotePump();
  // A range of 0 to 0 means no filter; otherwise both ends are included. A range without WM_PAINT
  // leaves here, before the presenting and input posting further down.
  if (!((low == 0 && high == 0) || (WM_PAINT >= low && WM_PAINT <= high)))
    return false;
  DWORD tid = win::CurrentThreadId();
  std::unique_lock<std::recursive_mutex> guard(TreeLock());
  // Depth first, so a parent is offered before its children. A hidden window or one of another
  // thread is skipped with its whole subtree, but one that merely fails the filter is still
  // searched, since the filter may be one of its children.
  std::function<HWND(const std::vector<HWND>&)> find = [&](const std::vector<HWND>& list) {
    for (HWND hwnd : list) {
      auto w = GetWindowRecord(hwnd);
      if (!w || w->tid != tid || !(w->style & WS_VISIBLE))
        continue;
      if (w->needs_paint && (!filter || HookMatches(hwnd, filter)))
        return hwnd;
      if (HWND child = find(w->children))
        return child;
    }
    // The cast keeps the lambda's deduced return type at HWND; a bare nullptr would conflict with
    // the returns above.
    return static_cast<HWND>(nullptr);
  };
  HWND hwnd = find(T().top_level);
  if (!hwnd) {
    // Nothing left to paint: the screen gets the pictures that changed, and the next key or
    // click of the person is posted (painting runs window procedures: not under the lock).
    guard.unlock();
    PresentChangedWindows();
    PostNextInput();
    return false;
  }
  *out = MSG{};
  out->hwnd = hwnd;
  out->message = WM_PAINT;
  out->time = GetTickCount();
  return true;
}

LRESULT HookDispatch(const MSG* msg) {
  NotePump();
  // The shared pointer keeps the record alive through the call below, even if the procedure
  // destroys its own window.
  auto w = GetWindowRecord(msg->hwnd);
  if (!w || w->foreign)
    return 0;
  // A timer message with a callback in lParam goes to that callback and not to the window
  // procedure. The callback's fourth argument is the tick count.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  return CallWindowProcW(w->proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

const win::WindowHooks kHooks{HookWindowThread, HookMatches, HookNextPaint, HookDispatch};

// A handle that is not in the list changes nothing, so PlaceInZOrder can call this for a brand-new
// window too.
void RemoveFromList(std::vector<HWND>& list, HWND hwnd) {
  list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
}

// Returns the live list itself, so hold TreeLock for as long as the reference is used. A window
// without a parent, or whose parent is gone, belongs to the top-level list. DestroyTree marks a
// parent destroyed only after its children, so they still find the right list.
std::vector<HWND>& SiblingList(Window& w) {
  if (w.parent) {
    auto parent = GetWindowRecord(w.parent);
    if (parent)
      return parent->children;
  }
  return T().top_level;
}

bool IsTopmost(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  return w && (w->exstyle & WS_EX_TOPMOST);
}

// Places `hwnd` in its sibling list: topmost windows stay above the others.
void PlaceInZOrder(Window& w, HWND after) {
  std::vector<HWND>& list = SiblingList(w);
  // Taken out first so that a move never lists the window twice. The position must be computed
  // after this, because erasing invalidates iterators.
  RemoveFromList(list, w.hwnd);
  auto pos = list.begin();
  if (after == HWND_BOTTOM) {
    pos = list.end();
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    // The front of the list is the top. A normal top-level window stops below the leading topmost
    // ones: with A and B topmost and C normal, a new D gives A, B, D, C. Topmost windows and
    // children go to the very front.
    if (!w.parent && !(w.exstyle & WS_EX_TOPMOST)) {
      while (pos != list.end() && IsTopmost(*pos))
        ++pos;
    }
  } else {
    // Here `after` is a sibling, and the window goes directly behind it. If it is not in this
    // list, the window goes to the front.
    auto it = std::find(list.begin(), list.end(), after);
    pos = it == list.end() ? list.begin() : it + 1;
  }
  list.insert(pos, w.hwnd);
}

// Callers walk this copy while they run window procedures or callbacks that may create and destroy
// windows. A handle in it can die meanwhile, so look each one up again before use.
std::vector<HWND> TopLevelSnapshot() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().top_level;
}

// The order matters: WM_DESTROY arrives while the children still exist, then children and owned
// windows go, then WM_NCDESTROY, and only then does the record leave the tables. The handle
// therefore works in both messages. Entries of a snapshot that died in the meantime are skipped by
// the first test.
void DestroyTree(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  if (!w || w->destroyed)
    return;
  SendMessageW(hwnd, WM_DESTROY, 0, 0);
  for (HWND child : ChildrenSnapshot(*w))
    DestroyTree(child);
  // Owned windows go with their owner.
  for (HWND top : TopLevelSnapshot()) {
    auto owned = GetWindowRecord(top);
    if (owned && owned->owner == hwnd)
      DestroyTree(top);
  }
  SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
  if (!(w->style & WS_CHILD))
    NoteTopLevelShown(hwnd, false);
  {
    // The messages are all sent by now, so no window procedure runs under the lock. Once
    // `destroyed` is set, GetWindowRecord refuses the handle, even before it is removed from the
    // handle table below.
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    w->destroyed = true;
    RemoveFromList(SiblingList(*w), hwnd);
    if (T().foreground == hwnd)
      T().foreground = nullptr;
    if (T().capture == hwnd)
      T().capture = nullptr;
    T().mouse_tracking.erase(hwnd);
  }
  if (t_focus == hwnd)
    t_focus = nullptr;
  if (t_active == hwnd)
    t_active = nullptr;
  win::RemoveHandle(hwnd);
}

}  // namespace wm

// Guards the class list, the window lists and the other members of the tables. It is recursive, so
// a thread that holds it may call a helper that takes it again. Release it before sending
// messages: a window procedure may wait for another thread that needs the lock.
std::recursive_mutex& TreeLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::vector<HWND> ChildrenSnapshot(const Window& w) {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return w.children;
}

// The result keeps the record alive but not the window: after sending a message, look the handle
// up again or test it with IsWindow before relying on it.
std::shared_ptr<Window> GetWindowRecord(HWND hwnd) {
  if (!hwnd || hwnd == HWND_BROADCAST) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A successful lookup leaves the caller's last error as it was, whatever LookupHandle does to
  // it.
  DWORD saved = GetLastError();
  auto object = win::LookupHandle(hwnd);
  // A handle to some other kind of object fails the cast and is treated as no window.
  auto w = std::dynamic_pointer_cast<Window>(object);
  if (!w || w->destroyed) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  SetLastError(saved);
  return w;
}

// System classes carry no module. The `system` mark lets FindClass match them for any instance and
// makes RegisterClassExW and UnregisterClassW pass over them.
void RegisterSystemClass(const char16_t* name, WNDPROC proc, int extra, UINT style) {
  auto cls = std::make_shared<WindowClass>();
  cls->name = name;
  cls->proc = proc;
  cls->window_extra = extra;
  cls->style = style | CS_GLOBALCLASS;
  cls->system = true;
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  cls->atom = T().next_atom++;
  T().classes.push_back(cls);
}

void EnsureSystemClasses() {
  static std::once_flag once;
  // Nothing called in here may come back to EnsureSystemClasses: entering call_once again on the
  // same flag from inside it would deadlock.
  std::call_once(once, [] {
    win::SetWindowHooks(&kHooks);
    RegisterSystemClass(u"#32770", DefDlgProcW, DLGWINDOWEXTRA, CS_SAVEBITS | CS_DBLCLKS);
    RegisterControlClasses();
    RegisterCommonControlClasses();
    // On a display, the desktop is its screen: windows centre and place themselves on it.
    if (Presenter* presenter = ScreenPresenter()) {
      // Has to happen before the desktop is made below, because its rect is built from these
      // sizes. Without a presenter the values already in the tables stand.
      SIZE size = presenter->ScreenSize();
      std::lock_guard<std::recursive_mutex> guard(TreeLock());
      T().screen_w = size.cx;
      T().screen_h = size.cy;
      T().work_area = {0, 0, size.cx, size.cy};
    }
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    auto desktop = std::make_shared<Window>();
    desktop->text = u"";
    desktop->rect = {0, 0, T().screen_w, T().screen_h};
    desktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    desktop->pid = ThisProcess();
    // This class is built by hand and not added to the class list, so FindClass does not see it.
    desktop->cls = std::make_shared<WindowClass>();
    desktop->cls->name = u"#32769";
    desktop->proc = DefWindowProcW;
    // The desktop gets a handle but no place in top_level, so it takes no part in z-order or in
    // EnumWindows.
    desktop->hwnd = static_cast<HWND>(win::InsertHandle(desktop));
    T().desktop = desktop->hwnd;
  });
}

RECT NonClientInsets(const Window& w) {
  RECT r{0, 0, 0, 0};
  int frame = 0;
  // Only the first matching frame counts, while an edge style adds to it: WS_BORDER with
  // WS_EX_CLIENTEDGE gives 1 + 2 = 3 on each side.
  if ((w.style & WS_THICKFRAME))
    frame = 4;
  else if ((w.style & WS_DLGFRAME) || (w.exstyle & WS_EX_DLGMODALFRAME) ||
           (w.dialog && (w.style & DS_MODALFRAME)))
    frame = 3;
  else if (w.style & WS_BORDER)
    frame = 1;
  if (w.exstyle & WS_EX_CLIENTEDGE)
    frame += 2;
  else if (w.exstyle & WS_EX_STATICEDGE)
    frame += 1;
  r = {frame, frame, frame, frame};
  // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set; a border alone
  // makes no title bar. With WS_THICKFRAME the top becomes 4 + 18 = 22, or 19 for a tool window.
  if ((w.style & WS_CAPTION) == WS_CAPTION)
    r.top += (w.exstyle & WS_EX_TOOLWINDOW) ? 15 : 18;
  return r;
}

// Gives the screen position of the client area's top left corner by adding, at each level, the
// window's offset and its own frame. A frameless child at 10, 20 in a captioned WS_THICKFRAME
// window at 100, 100 yields 100 + 4 + 10 = 114 and 100 + 22 + 20 = 142. The climb ends at the
// first window that is not a child, so owners do not count.
POINT ClientOrigin(HWND hwnd) {
  POINT p{0, 0};
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  for (HWND h = hwnd; h;) {
    auto w = GetWindowRecord(h);
    if (!w || h == T().desktop)
      break;
    RECT nc = NonClientInsets(*w);
    p.x += w->rect.left + nc.left;
    p.y += w->rect.top + nc.top;
    h = (w->style & WS_CHILD) ? w->parent : nullptr;
  }
  return p;
}

}  // namespace user

using namespace user;

// Classes.

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  EnsureSystemClasses();
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc ||
      wc->cbWndExtra < 0 || wc->cbWndExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string name = ClassNameOf(wc->lpszClassName);
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  for (auto& cls : T().classes) {
    // Only a class of the same module counts as a duplicate. A module may thus register its own
    // "Edit", which FindClass then prefers to the system one for that instance.
    if (!cls->system && cls->instance == wc->hInstance && win::EqualsIgnoreCase(cls->name, name)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = name;
  cls->proc = wc->lpfnWndProc;
  cls->style = wc->style;
  cls->window_extra = wc->cbWndExtra;
  cls->instance = wc->hInstance;
  cls->background = wc->hbrBackground;
  cls->cursor = wc->hCursor;
  cls->icon = wc->hIcon;
  cls->atom = T().next_atom++;
  T().classes.push_back(cls);
  return cls->atom;
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE instance) {
  std::u16string n = ClassNameOf(name);
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  auto& list = T().classes;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!(*it)->system && (*it)->instance == instance && win::EqualsIgnoreCase((*it)->name, n)) {
      // Drops only the list's reference. Windows already made from the class share the record and
      // keep working.
      list.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR name, WNDCLASSEXW* out) {
  EnsureSystemClasses();
  auto cls = name ? FindClass(ClassNameOf(name), instance) : nullptr;
  if (!cls || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The name pointer stays valid as long as the class: it points into the class record.
  out->style = cls->style;
  out->lpfnWndProc = cls->proc;
  out->cbClsExtra = 0;
  out->cbWndExtra = cls->window_extra;
  out->hInstance = cls->system ? nullptr : cls->instance;
  out->hIcon = cls->icon;
  out->hCursor = cls->cursor;
  out->hbrBackground = cls->background;
  out->lpszMenuName = nullptr;
  out->lpszClassName = cls->name.c_str();
  out->hIconSm = nullptr;
  // The atom doubles as the nonzero success result.
  return cls->atom;
}

int GetClassNameW(HWND window, LPWSTR buffer, int size) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  return CopyOut(w->cls->name, buffer, size);
}

// Windows.

HWND CreateWindowExW(DWORD ex_style,
                     LPCWSTR class_name,
                     LPCWSTR title,
                     DWORD style,
                     int x,
                     int y,
                     int width,
                     int height,
                     HWND parent,
                     HMENU menu_or_id,
                     HINSTANCE instance,
                     LPVOID param) {
  EnsureSystemClasses();
  if (!class_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto cls = FindClass(ClassNameOf(class_name), instance);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  std::shared_ptr<Window> parent_record;
  // HWND_MESSAGE is a marker and has no record. Such a window is handled as a top-level one, and
  // combined with WS_CHILD it is refused below.
  if (parent && parent != HWND_MESSAGE) {
    parent_record = GetWindowRecord(parent);
    if (!parent_record)
      return nullptr;
  }
  if ((style & WS_CHILD) && !parent_record) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  w->proc = cls->proc;
  w->instance = instance;
  w->text = ToU16(title);
  w->style = style;
  w->exstyle = ex_style;
  w->extra.assign(static_cast<size_t>(cls->window_extra), 0);
  // Enough extra bytes also mark a dialog class with its own procedure. NonClientInsets needs the
  // flag because the low style bits mean different things to different classes, so DS_MODALFRAME
  // may be read only on a dialog.
  w->dialog = cls->proc == DefDlgProcW || cls->window_extra >= DLGWINDOWEXTRA;
  w->tid = win::CurrentThreadId();
  w->pid = ThisProcess();
  // The marker in x or in width decides for the pair, and y or height is then ignored. It must be
  // replaced before the rect is summed from these values.
  if (x == CW_USEDEFAULT) {
    x = 0;
    y = 0;
  }
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  w->rect = {x, y, x + width, y + height};
  if (style & WS_CHILD) {
    w->parent = parent;
    // The same argument is the control id of a child and the menu of any other window.
    w->id = reinterpret_cast<LONG_PTR>(menu_or_id);
  } else {
    // An owner is always raised to a top-level window: a popup created with a button as its parent
    // is owned by the window that holds the button.
    w->owner = parent_record ? GetAncestor(parent, GA_ROOT) : nullptr;
    w->menu = menu_or_id;
  }
  if (parent_record && parent_record->font)
    w->font = nullptr;
  // The handle must exist before the lists and the create messages use it.
  w->hwnd = static_cast<HWND>(win::InsertHandle(w));
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    if (w->style & WS_CHILD)
      parent_record->children.push_back(w->hwnd);  // creation order is tab order
    else
      PlaceInZOrder(*w, HWND_TOP);
    T().last_pump.emplace(w->tid, win::NowMilliseconds());
  }
  HWND hwnd = w->hwnd;
  CREATESTRUCTW cs{
      param, instance,   menu_or_id, parent, height, width, y, x, static_cast<LONG>(style),
      title, class_name, ex_style};
  // Hidden while the create messages run. This also makes the ShowWindow below see a change: with
  // the bit left on it would find the window already visible and do nothing. The local `style`
  // still holds what the caller asked for.
  w->style &= ~WS_VISIBLE;
  // Zero from WM_NCCREATE refuses the window before WM_CREATE is sent; WM_CREATE refuses with -1.
  if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    // Set after DestroyWindow, whose messages may change the last error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The procedure may have destroyed the window while it handled a create message.
  if (!IsWindow(hwnd))
    return nullptr;
  if ((style & WS_CHILD) && !(ex_style & WS_EX_NOPARENTNOTIFY))
    SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(w->id)),
                 reinterpret_cast<LPARAM>(hwnd));
  if (style & WS_VISIBLE)
    ShowWindow(hwnd, SW_SHOW);
  if (user::IsAppWindow(*w))
    user::PublishWindow(hwnd, w->text);
  return hwnd;
}

BOOL DestroyWindow(HWND window) {
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  if (user::IsAppWindow(*w))
    user::UnpublishWindow(window);
  // For a foreign window only the local record is dropped; no destroy messages are sent.
  if (w->foreign) {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    w->destroyed = true;
    RemoveFromList(T().top_level, window);
    win::RemoveHandle(window);
    return TRUE;
  }
  // Only the creating thread may go on, as DestroyTree clears the focus and active window of the
  // calling thread.
  if (w->tid != win::CurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Sent before the teardown, while the parent can still use the child's handle.
  if ((w->style & WS_CHILD) && !(w->exstyle & WS_EX_NOPARENTNOTIFY) && w->parent)
    SendMessageW(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(w->id)),
                 reinterpret_cast<LPARAM>(window));
  DestroyTree(window);
  return TRUE;
}

// A mere question, so the error that a failed lookup sets is undone.
BOOL IsWindow(HWND window) {
  DWORD saved = GetLastError();
  bool ok = GetWindowRecord(window) != nullptr;
  SetLastError(saved);
  return ok;
}

// A child is visible only if every ancestor is. The climb stops at the first window that is not a
// child, so a hidden owner does not count.
BOOL IsWindowVisible(HWND window) {
  for (HWND h = window; h;) {
    auto w = GetWindowRecord(h);
    if (!w || !(w->style & WS_VISIBLE))
      return FALSE;
    h = (w->style & WS_CHILD) ? w->parent : nullptr;
  }
  return window != nullptr;
}

BOOL IsWindowEnabled(HWND window) {
  auto w = GetWindowRecord(window);
  return w && !(w->style & WS_DISABLED);
}

// A window is not its own child, and ownership does not count: only WS_CHILD links are followed.
BOOL IsChild(HWND parent, HWND window) {
  DWORD saved = GetLastError();
  auto w = GetWindowRecord(window);
  while (w && (w->style & WS_CHILD) && w->parent) {
    if (w->parent == parent) {
      SetLastError(saved);
      return TRUE;
    }
    w = GetWindowRecord(w->parent);
  }
  SetLastError(saved);
  return FALSE;
}

// Returns whether the window was visible before, not whether the call worked. Every command other
// than SW_HIDE simply shows it.
BOOL ShowWindow(HWND window, int command) {
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  bool was = (w->style & WS_VISIBLE) != 0;
  bool show = command != SW_HIDE;
  if (was != show) {
    // Sent before the bit changes, so the handler still sees the old state.
    SendMessageW(window, WM_SHOWWINDOW, show, 0);
    if (show)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~WS_VISIBLE;
    if (!(w->style & WS_CHILD) && !w->foreign)
      NoteTopLevelShown(window, show);
    else
      NoteWindowChanged(w->parent);
    if (show && !(w->style & WS_CHILD))
      OnWindowShown(window);
  }
  return was;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  bool was_disabled = (w->style & WS_DISABLED) != 0;
  if (was_disabled == !enable)
    return was_disabled;
  if (enable)
    w->style &= ~WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  // Focus leaves the window and its descendants before WM_ENABLE is sent, so a disabled window
  // does not keep the keyboard.
  if (!enable && (t_focus == window || IsChild(window, t_focus)))
    SetFocus(nullptr);
  SendMessageW(window, WM_ENABLE, enable, 0);
  if (w->needs_paint == false)
    InvalidateRect(window, nullptr, TRUE);
  return was_disabled;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!proc)
    return 0;
  return proc(window, message, wparam, lparam);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
        w->text = cs->lpszName;
      // Must be nonzero, or CreateWindowExW tears the window down again.
      return TRUE;
    }
    case WM_SETTEXT:
      w->text = ToU16(reinterpret_cast<LPCWSTR>(lparam));
      if (IsWindowVisible(window)) {
        InvalidateRect(window, nullptr, TRUE);
        if (!(w->style & WS_CHILD))
          NoteTopLevelShown(window, true);  // the new title
      }
      return TRUE;
    case WM_GETTEXT:
      return CopyOut(w->text, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_SETFONT:
      w->font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(w->font);
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_PAINT: {
      // Nothing is drawn, but the window still has to be validated, or HookNextPaint would keep
      // offering it.
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls->background;
      if (!brush)
        return 0;
      // A class background may be a system colour index plus one instead of a handle:
      // COLOR_BTNFACE + 1 is 16 and selects colour 15.
      if (reinterpret_cast<ULONG_PTR>(brush) <= 31)
        brush = GetSysColorBrush(static_cast<int>(reinterpret_cast<ULONG_PTR>(brush)) - 1);
      RECT rc;
      GetClientRect(window, &rc);
      FillRect(reinterpret_cast<HDC>(wparam), &rc, brush);
      return 1;
    }
    case WM_SETCURSOR:
      if (w->cls->cursor)
        SetCursor(w->cls->cursor);
      return TRUE;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(
          message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX ? COLOR_WINDOW
                                                                      : COLOR_BTNFACE));
    default:  // WM_NOTIFY and WM_COMMAND among them
      return 0;
  }
}
