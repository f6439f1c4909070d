// Window classes, windows, placement, and messages on the per-thread queue.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/ThreadState.h"
#include "platform/kernel/WindowHooks.h"
#include "platform/user/Internal.h"
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace user {
namespace {

struct Tables {
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::vector<HWND> top_level;  // z-order, topmost first
  ATOM next_atom = 0xC000;
  HWND desktop = nullptr;
  HWND foreground = nullptr;
  HWND capture = nullptr;
  HCURSOR cursor = nullptr;
  POINT cursor_pos{};
  int screen_w = 1920;
  int screen_h = 1080;
  RECT work_area{0, 0, 1920, 1040};
  std::vector<DWORD> allowed_foreground;
  std::vector<BroadcastRecord> broadcasts;
  std::map<DWORD, uint64_t> last_pump;  // thread id -> when it last looked at its queue
  std::map<HWND, HWND> mouse_tracking;
};

Tables& T() {
  static auto* tables = new Tables;
  return *tables;
}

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
    if (!cls->system && cls->instance == instance && EqualsNoCase(cls->name, name))
      return cls;
  }
  for (auto& cls : T().classes) {
    if ((cls->system || (cls->style & CS_GLOBALCLASS)) && EqualsNoCase(cls->name, name))
      return cls;
  }
  for (auto& cls : T().classes) {
    if (EqualsNoCase(cls->name, name))
      return cls;
  }
  return nullptr;
}

std::u16string ClassNameOf(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    for (auto& cls : T().classes) {
      if (cls->atom == atom)
        return cls->name;
    }
    return u"#" + Utf8To16(std::to_string(atom));
  }
  return ToU16(name);
}

void NotePump() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().last_pump[win::CurrentThreadId()] = win::NowMilliseconds();
}

// Kernel hooks.
DWORD HookWindowThread(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  return w && !w->foreign ? w->tid : 0;
}

bool HookMatches(HWND target, HWND filter) {
  return target == filter || IsChild(filter, target);
}

bool HookNextPaint(HWND filter, UINT low, UINT high, MSG* out) {
  NotePump();
  if (!((low == 0 && high == 0) || (WM_PAINT >= low && WM_PAINT <= high)))
    return false;
  DWORD tid = win::CurrentThreadId();
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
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
    return static_cast<HWND>(nullptr);
  };
  HWND hwnd = find(T().top_level);
  if (!hwnd)
    return false;
  *out = MSG{};
  out->hwnd = hwnd;
  out->message = WM_PAINT;
  out->time = GetTickCount();
  return true;
}

LRESULT HookDispatch(const MSG* msg) {
  NotePump();
  auto w = GetWindowRecord(msg->hwnd);
  if (!w || w->foreign)
    return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  return CallWindowProcW(w->proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

const win::WindowHooks kHooks{HookWindowThread, HookMatches, HookNextPaint, HookDispatch};

// The reply of a message sent to another thread.
struct ReplySlot : win::Waitable {
  win::ObjectType Type() const override { return win::ObjectType::kOther; }
  bool IsSignaled(DWORD) override { return done; }
  bool done = false;
  LRESULT result = 0;
};

void RemoveFromList(std::vector<HWND>& list, HWND hwnd) {
  list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
}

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
  RemoveFromList(list, w.hwnd);
  auto pos = list.begin();
  if (after == HWND_BOTTOM) {
    pos = list.end();
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    if (!w.parent && !(w.exstyle & WS_EX_TOPMOST)) {
      while (pos != list.end() && IsTopmost(*pos))
        ++pos;
    }
  } else {
    auto it = std::find(list.begin(), list.end(), after);
    pos = it == list.end() ? list.begin() : it + 1;
  }
  list.insert(pos, w.hwnd);
}

std::vector<HWND> TopLevelSnapshot() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().top_level;
}

LRESULT SendToThread(const std::shared_ptr<Window>& w,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     UINT flags,
                     DWORD timeout,
                     bool* ok) {
  if (flags & SMTO_ABORTIFHUNG) {
    if (IsHungAppWindow(w->hwnd)) {
      *ok = false;
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  }
  auto slot = std::make_shared<ReplySlot>();
  HWND hwnd = w->hwnd;
  bool queued = win::QueueSentMessage(w->tid, [slot, hwnd, message, wparam, lparam] {
    ++t_in_send;
    LRESULT result = SendMessageW(hwnd, message, wparam, lparam);
    --t_in_send;
    {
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
  uint64_t start = win::NowMilliseconds();
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(win::SyncLock());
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
      uint64_t elapsed = win::NowMilliseconds() - start;
      if (elapsed >= timeout) {
        *ok = false;
        SetLastError(ERROR_TIMEOUT);
        return 0;
      }
      remaining = static_cast<DWORD>(timeout - elapsed);
    }
    win::WaitOn({slot}, false, remaining, false, (flags & SMTO_BLOCK) ? 0 : QS_SENDMESSAGE, true);
  }
}

std::u16string BroadcastText(UINT message, LPARAM lparam) {
  if ((message == WM_SETTINGCHANGE || message == WM_DEVMODECHANGE) && lparam)
    return ToU16(reinterpret_cast<LPCWSTR>(lparam));
  return {};
}

enum class BroadcastKind { kSend, kPost, kNotify, kTimeout };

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
  for (HWND hwnd : TopLevelSnapshot()) {
    auto w = GetWindowRecord(hwnd);
    if (!w)
      continue;
    if (w->foreign) {
      record.skipped.push_back(hwnd);
      continue;
    }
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
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(hwnd, message, wparam, lparam, flags, timeout, &ignored);
        break;
      }
    }
  }
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().broadcasts.push_back(std::move(record));
  return TRUE;
}

void DestroyTree(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  if (!w || w->destroyed)
    return;
  SendMessageW(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    children = w->children;
  }
  for (HWND child : children)
    DestroyTree(child);
  // Owned windows go with their owner.
  for (HWND top : TopLevelSnapshot()) {
    auto owned = GetWindowRecord(top);
    if (owned && owned->owner == hwnd)
      DestroyTree(top);
  }
  SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
  {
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

}  // namespace

std::recursive_mutex& TreeLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::shared_ptr<Window> GetWindowRecord(HWND hwnd) {
  if (!hwnd || hwnd == HWND_BROADCAST) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  DWORD saved = GetLastError();
  auto object = win::LookupHandle(hwnd);
  auto w = std::dynamic_pointer_cast<Window>(object);
  if (!w || w->destroyed) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  SetLastError(saved);
  return w;
}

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
  std::call_once(once, [] {
    win::SetWindowHooks(&kHooks);
    RegisterSystemClass(u"#32770", DefDlgProcW, DLGWINDOWEXTRA, CS_SAVEBITS | CS_DBLCLKS);
    RegisterControlClasses();
    RegisterCommonControlClasses();
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    auto desktop = std::make_shared<Window>();
    desktop->text = u"";
    desktop->rect = {0, 0, T().screen_w, T().screen_h};
    desktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    desktop->pid = ThisProcess();
    desktop->cls = std::make_shared<WindowClass>();
    desktop->cls->name = u"#32769";
    desktop->proc = DefWindowProcW;
    desktop->hwnd = static_cast<HWND>(win::InsertHandle(desktop));
    T().desktop = desktop->hwnd;
  });
}

RECT NonClientInsets(const Window& w) {
  RECT r{0, 0, 0, 0};
  int frame = 0;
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
  if ((w.style & WS_CAPTION) == WS_CAPTION)
    r.top += (w.exstyle & WS_EX_TOOLWINDOW) ? 15 : 18;
  return r;
}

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

std::u16string ToU16(LPCWSTR text) {
  return text ? std::u16string(text) : std::u16string();
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z')
      x = static_cast<char16_t>(x - 32);
    if (y >= 'a' && y <= 'z')
      y = static_cast<char16_t>(y - 32);
    if (x != y)
      return false;
  }
  return true;
}

std::u16string Utf8To16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < text.size() + 0) {
      cp = ((c & 7) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
           (text[i + 3] & 0x3F);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      cp = ((c & 15) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      cp = ((c & 31) << 6) | (text[i + 1] & 0x3F);
      n = 2;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16To8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

int CopyOut(const std::u16string& text, LPWSTR buffer, int size) {
  if (!buffer || size <= 0)
    return 0;
  int n = std::min<int>(static_cast<int>(text.size()), size - 1);
  std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}

void NotifyParentCommand(HWND control, UINT code) {
  HWND parent = GetParent(control);
  if (!parent)
    return;
  int id = GetDlgCtrlID(control);
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)),
               reinterpret_cast<LPARAM>(control));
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
    if (!cls->system && cls->instance == wc->hInstance && EqualsNoCase(cls->name, name)) {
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
    if (!(*it)->system && (*it)->instance == instance && EqualsNoCase((*it)->name, n)) {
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
  w->dialog = cls->proc == DefDlgProcW || cls->window_extra >= DLGWINDOWEXTRA;
  w->tid = win::CurrentThreadId();
  w->pid = ThisProcess();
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
    w->id = reinterpret_cast<LONG_PTR>(menu_or_id);
  } else {
    w->owner = parent_record ? GetAncestor(parent, GA_ROOT) : nullptr;
    w->menu = menu_or_id;
  }
  if (parent_record && parent_record->font)
    w->font = nullptr;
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
  w->style &= ~WS_VISIBLE;
  if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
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
  if (w->foreign) {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    w->destroyed = true;
    RemoveFromList(T().top_level, window);
    win::RemoveHandle(window);
    return TRUE;
  }
  if (w->tid != win::CurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if ((w->style & WS_CHILD) && !(w->exstyle & WS_EX_NOPARENTNOTIFY) && w->parent)
    SendMessageW(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(w->id)),
                 reinterpret_cast<LPARAM>(window));
  DestroyTree(window);
  return TRUE;
}

BOOL IsWindow(HWND window) {
  DWORD saved = GetLastError();
  bool ok = GetWindowRecord(window) != nullptr;
  SetLastError(saved);
  return ok;
}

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

BOOL ShowWindow(HWND window, int command) {
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  bool was = (w->style & WS_VISIBLE) != 0;
  bool show = command != SW_HIDE;
  if (was != show) {
    SendMessageW(window, WM_SHOWWINDOW, show, 0);
    if (show)
      w->style |= WS_VISIBLE;
    else
      w->style &= ~WS_VISIBLE;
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
      return TRUE;
    }
    case WM_SETTEXT:
      w->text = ToU16(reinterpret_cast<LPCWSTR>(lparam));
      if (IsWindowVisible(window))
        InvalidateRect(window, nullptr, TRUE);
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
      PAINTSTRUCT ps;
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls->background;
      if (!brush)
        return 0;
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
    case WM_NOTIFY:
    case WM_COMMAND:
      return 0;
    default:
      return 0;
  }
}

// Window longs.

namespace {

bool ExtraRange(const Window& w, int index, size_t size) {
  return index >= 0 && static_cast<size_t>(index) + size <= w.extra.size();
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exstyle);
    case GWLP_USERDATA:
      return w->userdata;
    default:
      break;
  }
  if (!ExtraRange(*w, index, sizeof(LONG_PTR))) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value;
  std::memcpy(&value, w->extra.data() + index, sizeof value);
  return value;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  LONG_PTR old = GetWindowLongPtrW(window, index);
  switch (index) {
    case GWLP_WNDPROC:
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    case GWLP_HWNDPARENT:
      w->owner = reinterpret_cast<HWND>(value);
      return old;
    case GWLP_ID:
      w->id = value;
      return old;
    case GWL_STYLE:
      w->style = static_cast<DWORD>(value);
      return old;
    case GWL_EXSTYLE:
      w->exstyle = static_cast<DWORD>(value);
      return old;
    case GWLP_USERDATA:
      w->userdata = value;
      return old;
    default:
      break;
  }
  if (!ExtraRange(*w, index, sizeof(LONG_PTR))) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  std::memcpy(w->extra.data() + index, &value, sizeof value);
  return old;
}

LONG GetWindowLongW(HWND window, int index) {
  if (index < 0)
    return static_cast<LONG>(GetWindowLongPtrW(window, index));
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  if (!ExtraRange(*w, index, sizeof(LONG))) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG value;
  std::memcpy(&value, w->extra.data() + index, sizeof value);
  return value;
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  if (index < 0)
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  if (!ExtraRange(*w, index, sizeof(LONG))) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG old;
  std::memcpy(&old, w->extra.data() + index, sizeof old);
  std::memcpy(w->extra.data() + index, &value, sizeof value);
  return old;
}

ULONG_PTR GetClassLongPtrW(HWND window, int index) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  if (index == -24)  // GCLP_WNDPROC
    return reinterpret_cast<ULONG_PTR>(w->cls->proc);
  if (index == -32)  // GCW_ATOM
    return w->cls->atom;
  return 0;
}

BOOL SetPropW(HWND window, LPCWSTR name, HANDLE value) {
  auto w = GetWindowRecord(window);
  if (!w || !name)
    return FALSE;
  w->props[ClassNameOf(name)] = value;
  return TRUE;
}

HANDLE GetPropW(HWND window, LPCWSTR name) {
  auto w = GetWindowRecord(window);
  if (!w || !name)
    return nullptr;
  auto it = w->props.find(ClassNameOf(name));
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND window, LPCWSTR name) {
  auto w = GetWindowRecord(window);
  if (!w || !name)
    return nullptr;
  auto it = w->props.find(ClassNameOf(name));
  if (it == w->props.end())
    return nullptr;
  HANDLE value = it->second;
  w->props.erase(it);
  return value;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A password edit's text never reaches the log.
  char16_t cls[8] = {};
  GetClassNameW(window, cls, 8);
  const bool secret =
      user::EqualsNoCase(cls, u"Edit") && (GetWindowLongPtrW(window, GWL_STYLE) & ES_PASSWORD) != 0;
  user::LogProcessEvent("text " + std::to_string(GetDlgCtrlID(window)),
                        secret ? u"***" : (text ? text : u""));
  const BOOL set = static_cast<BOOL>(
      SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")));
  if (auto w = GetWindowRecord(window); set && w && user::IsAppWindow(*w))
    user::PublishWindow(window, w->text);
  return set;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  if (w->foreign)
    return CopyOut(w->text, buffer, size);
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size),
                                       reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND window) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  if (w->foreign)
    return static_cast<int>(w->text.size());
  return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

// The tree.

HWND GetParent(HWND window) {
  auto w = GetWindowRecord(window);
  if (!w)
    return nullptr;
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND window, HWND parent) {
  auto w = GetWindowRecord(window);
  if (!w)
    return nullptr;
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  HWND old = w->parent;
  RemoveFromList(SiblingList(*w), window);
  if (parent && parent != T().desktop) {
    auto p = GetWindowRecord(parent);
    if (!p)
      return nullptr;
    w->parent = parent;
    p->children.push_back(window);
  } else {
    w->parent = nullptr;
    T().top_level.insert(T().top_level.begin(), window);
  }
  return old ? old : T().desktop;
}

HWND GetWindow(HWND window, UINT command) {
  auto w = GetWindowRecord(window);
  if (!w)
    return nullptr;
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  if (command == GW_OWNER)
    return w->owner;
  if (command == GW_CHILD) {
    const auto& list = window == T().desktop ? T().top_level : w->children;
    return list.empty() ? nullptr : list.front();
  }
  const std::vector<HWND>& list = SiblingList(*w);
  auto it = std::find(list.begin(), list.end(), window);
  if (it == list.end())
    return nullptr;
  switch (command) {
    case GW_HWNDFIRST:
      return list.front();
    case GW_HWNDLAST:
      return list.back();
    case GW_HWNDNEXT:
      return it + 1 == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV:
      return it == list.begin() ? nullptr : *(it - 1);
    default:
      return nullptr;
  }
}

HWND GetAncestor(HWND window, UINT flags) {
  auto w = GetWindowRecord(window);
  if (!w)
    return nullptr;
  if (flags == GA_PARENT)
    return (w->style & WS_CHILD) ? w->parent : GetDesktopWindow();
  HWND h = window;
  while (w && (w->style & WS_CHILD) && w->parent) {
    h = w->parent;
    w = GetWindowRecord(h);
  }
  if (flags == GA_ROOTOWNER) {
    while (w && w->owner) {
      h = w->owner;
      w = GetWindowRecord(h);
    }
  }
  return h;
}

HWND GetDesktopWindow() {
  EnsureSystemClasses();
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().desktop;
}

namespace {

bool Matches(const Window& w, LPCWSTR class_name, LPCWSTR title) {
  if (class_name && !EqualsNoCase(w.cls->name, ClassNameOf(class_name)))
    return false;
  if (title && w.text != title)
    return false;
  return true;
}

}  // namespace

HWND FindWindowExW(HWND parent, HWND after, LPCWSTR class_name, LPCWSTR title) {
  EnsureSystemClasses();
  std::vector<HWND> list;
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    if (!parent || parent == T().desktop) {
      list = T().top_level;
    } else {
      auto p = GetWindowRecord(parent);
      if (!p)
        return nullptr;
      list = p->children;
    }
  }
  auto it = list.begin();
  if (after) {
    it = std::find(list.begin(), list.end(), after);
    if (it == list.end())
      return nullptr;
    ++it;
  }
  for (; it != list.end(); ++it) {
    auto w = GetWindowRecord(*it);
    if (w && Matches(*w, class_name, title))
      return *it;
  }
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR title) {
  HWND found = FindWindowExW(nullptr, nullptr, class_name, title);
  // A window found in another process before is dropped once its owner has ended.
  if (auto w = GetWindowRecord(found); w && w->foreign && w->remote != 0 &&
                                       kill(static_cast<pid_t>(w->pid), 0) != 0 && errno == ESRCH) {
    DestroyWindow(found);
    found = FindWindowExW(nullptr, nullptr, class_name, title);
  }
  // Application windows of the user's other processes, by title.
  if (!found && !class_name && title && *title)
    found = user::FindPublishedWindow(title);
  return found;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  EnsureSystemClasses();
  for (HWND hwnd : TopLevelSnapshot()) {
    if (IsWindow(hwnd) && !proc(hwnd, param))
      return FALSE;
  }
  return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  if (!parent)
    return EnumWindows(proc, param);
  auto p = GetWindowRecord(parent);
  if (!p)
    return FALSE;
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    children = p->children;
  }
  // Depth first: each child, then its own children.
  for (HWND child : children) {
    if (!IsWindow(child))
      continue;
    if (!proc(child, param))
      return FALSE;
    if (!EnumChildWindows(child, proc, param))
      return FALSE;
  }
  return TRUE;
}

BOOL EnumThreadWindows(DWORD thread_id, WNDENUMPROC proc, LPARAM param) {
  for (HWND hwnd : TopLevelSnapshot()) {
    auto w = GetWindowRecord(hwnd);
    if (w && !w->foreign && w->tid == thread_id && !proc(hwnd, param))
      return FALSE;
  }
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  if (process_id)
    *process_id = w->pid;
  return w->tid;
}

// Placement.

BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  // Another process's window: showing it asks its owner to bring it forward.
  if (w->foreign && w->remote != 0)
    return (flags & SWP_SHOWWINDOW) ? (user::ActivatePublishedWindow(window) ? TRUE : FALSE) : TRUE;
  WINDOWPOS pos{window, insert_after, x, y, cx, cy, flags};
  SendMessageW(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    RECT& r = w->rect;
    int width = r.right - r.left, height = r.bottom - r.top;
    if (!(flags & SWP_NOMOVE)) {
      r.left = pos.x;
      r.top = pos.y;
    }
    if (!(flags & SWP_NOSIZE)) {
      width = std::max(0, pos.cx);
      height = std::max(0, pos.cy);
    }
    r.right = r.left + width;
    r.bottom = r.top + height;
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
  SendMessageW(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (!(flags & SWP_NOSIZE)) {
    RECT rc;
    GetClientRect(window, &rc);
    SendMessageW(window, WM_SIZE, 0,
                 MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom)));
  }
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  BOOL ok = SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (ok && repaint)
    InvalidateRect(window, nullptr, TRUE);
  return ok;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  auto w = GetWindowRecord(window);
  if (!w || !rect)
    return FALSE;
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
  rect->right = std::max(0, static_cast<int>(w->rect.right - w->rect.left - nc.left - nc.right));
  rect->bottom = std::max(0, static_cast<int>(w->rect.bottom - w->rect.top - nc.top - nc.bottom));
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  POINT a = from && from != GetDesktopWindow() ? ClientOrigin(from) : POINT{0, 0};
  POINT b = to && to != GetDesktopWindow() ? ClientOrigin(to) : POINT{0, 0};
  int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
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

BOOL SetForegroundWindow(HWND window) {
  if (!IsWindow(window))
    return FALSE;
  if (auto w = GetWindowRecord(window); w && w->foreign && w->remote != 0)
    return user::ActivatePublishedWindow(window) ? TRUE : FALSE;
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().foreground = GetAncestor(window, GA_ROOT);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  return T().foreground;
}

BOOL AllowSetForegroundWindow(DWORD process_id) {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().allowed_foreground.push_back(process_id);
  return TRUE;
}

HWND GetActiveWindow() {
  return t_active;
}

HWND SetActiveWindow(HWND window) {
  HWND old = t_active;
  t_active = IsWindow(window) ? GetAncestor(window, GA_ROOT) : nullptr;
  return old;
}

BOOL SystemParametersInfoW(UINT action, UINT, void* pvparam, UINT) {
  if (action == SPI_GETWORKAREA && pvparam) {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    *static_cast<RECT*>(pvparam) = T().work_area;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

int GetSystemMetrics(int index) {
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
  rect->left -= dx;
  rect->right += dx;
  rect->top -= dy;
  rect->bottom += dy;
  return TRUE;
}

BOOL PtInRect(const RECT* rect, POINT p) {
  return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

BOOL IsRectEmpty(const RECT* rect) {
  return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b)
    return FALSE;
  out->left = std::max(a->left, b->left);
  out->top = std::max(a->top, b->top);
  out->right = std::min(a->right, b->right);
  out->bottom = std::min(a->bottom, b->bottom);
  if (IsRectEmpty(out)) {
    *out = {0, 0, 0, 0};
    return FALSE;
  }
  return TRUE;
}

// Messages.

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  EnsureSystemClasses();
  if (window == HWND_BROADCAST)
    return Broadcast(BroadcastKind::kSend, message, wparam, lparam, 0, INFINITE);
  auto w = GetWindowRecord(window);
  if (!w || w->foreign)
    return 0;
  if (w->tid == win::CurrentThreadId())
    return CallWindowProcW(w->proc, window, message, wparam, lparam);
  bool ok = false;
  return SendToThread(w, message, wparam, lparam, SMTO_NORMAL, INFINITE, &ok);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  EnsureSystemClasses();
  if (window == HWND_BROADCAST)
    return Broadcast(BroadcastKind::kPost, message, wparam, lparam, 0, 0);
  if (!window)
    return PostThreadMessageW(win::CurrentThreadId(), message, wparam, lparam);
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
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
  if (w->tid == win::CurrentThreadId()) {
    SendMessageW(window, message, wparam, lparam);
    return TRUE;
  }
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
  if (w->foreign) {
    if (result)
      *result = 0;
    return 1;
  }
  if (w->tid == win::CurrentThreadId()) {
    LRESULT r = CallWindowProcW(w->proc, window, message, wparam, lparam);
    if (result)
      *result = static_cast<DWORD_PTR>(r);
    return 1;
  }
  bool ok = false;
  LRESULT r = SendToThread(w, message, wparam, lparam, flags, timeout, &ok);
  if (!ok)
    return 0;
  if (result)
    *result = static_cast<DWORD_PTR>(r);
  return 1;
}

BOOL InSendMessage() {
  return t_in_send > 0;
}

BOOL ReplyMessage(LRESULT) {
  return FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN)
    return FALSE;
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
  uint64_t last = it == T().last_pump.end() ? 0 : it->second;
  return win::NowMilliseconds() - last > 5000;
}

// Focus, capture and cursors.

HWND SetFocus(HWND window) {
  HWND old = t_focus;
  if (window == old)
    return old;
  if (window) {
    auto w = GetWindowRecord(window);
    if (!w || w->tid != win::CurrentThreadId() || (w->style & WS_DISABLED))
      return nullptr;
  }
  t_focus = window;
  if (old && IsWindow(old))
    SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window && t_focus == window) {
    t_active = GetAncestor(window, GA_ROOT);
    SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() {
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
    tracked = T().mouse_tracking.erase(window) != 0;
  }
  if (tracked)
    PostMessageW(window, WM_MOUSELEAVE, 0, 0);
}

void ResetUserStateForTesting() {
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  T().broadcasts.clear();
  T().allowed_foreground.clear();
}

}  // namespace user
