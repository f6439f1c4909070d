// Window longs, properties, text, and the window tree: parents, siblings, finding and enumerating.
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
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "platform/user/WindowTables.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

using namespace user;
namespace user {
using namespace wm;

// The cast cuts the sign-extended value back to 32 bits, so WS_POPUP, the top bit, comes back as
// 0x80000000. A missing window reads as 0, with no style set.
DWORD StyleOf(HWND hwnd) {
  return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
}

}  // namespace user

// Window longs.

namespace {

// The window's extra bytes at `index` read as a T; false, with ERROR_INVALID_INDEX, when they
// do not lie inside the extra bytes.
template <class T>
bool ReadExtra(const Window& w, int index, T* value) {
  // The sign is tested first because the unsigned sum would wrap: -1 plus 8 bytes comes to 7 and
  // would pass. With 16 extra bytes, an 8-byte value fits at index 0 to 8.
  if (index < 0 || static_cast<size_t>(index) + sizeof(T) > w.extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return false;
  }
  // Copied bytewise because `index` need not be aligned for a T.
  std::memcpy(value, w.extra.data() + index, sizeof(T));
  return true;
}

// Stores `value` in the extra bytes at `index`, with what it replaces in *old; false as for
// ReadExtra.
template <class T>
bool WriteExtra(Window& w, int index, T value, T* old) {
  // The read does the range check and saves the old value, so a bad index leaves the bytes
  // untouched.
  if (!ReadExtra(w, index, old))
    return false;
  std::memcpy(w.extra.data() + index, &value, sizeof(T));
  return true;
}

}  // namespace

// Known negative indexes name fields of the record; everything else is taken as an offset into the
// extra bytes, where an unknown negative one fails with ERROR_INVALID_INDEX. Since 0 is also a
// valid value, the result alone does not tell failure.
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
      // The style decides: a child answers with its parent, any other window with its owner.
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
  LONG_PTR value = 0;
  return ReadExtra(*w, index, &value) ? value : 0;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  // Read before the switch, because each case overwrites its field and still has to return the
  // former value.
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
      // Only the stored bits change. Setting WS_VISIBLE here sends no WM_SHOWWINDOW and skips the
      // notifications that ShowWindow gives.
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
  return WriteExtra(*w, index, value, &old) ? old : 0;
}

// A field read through a negative index is cut to 32 bits. Offsets into the extra bytes read just
// a LONG, so with 8 extra bytes index 4 works here, while the 8-byte read of GetWindowLongPtrW
// fails there.
LONG GetWindowLongW(HWND window, int index) {
  if (index < 0)
    return static_cast<LONG>(GetWindowLongPtrW(window, index));
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  LONG value = 0;
  return ReadExtra(*w, index, &value) ? value : 0;
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  if (index < 0)
    return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  LONG old = 0;
  // Writes four bytes only. Going through SetWindowLongPtrW would also overwrite the four that
  // follow.
  return WriteExtra(*w, index, value, &old) ? old : 0;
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
  // Keys go through ClassNameOf here, in GetPropW and in RemovePropW, so an atom works as a name
  // as long as all three convert it alike. An existing value is replaced.
  w->props[ClassNameOf(name)] = value;
  return TRUE;
}

HANDLE GetPropW(HWND window, LPCWSTR name) {
  auto w = GetWindowRecord(window);
  if (!w || !name)
    return nullptr;
  auto it = w->props.find(ClassNameOf(name));
  // Null means either no such property or one stored as null.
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
  // Room for seven characters and the terminator. A longer class name is cut to seven, which can
  // never equal the four of "Edit".
  GetClassNameW(window, cls, 8);
  const bool secret = win::EqualsIgnoreCase(cls, u"Edit") &&
                      (GetWindowLongPtrW(window, GWL_STYLE) & ES_PASSWORD) != 0;
  user::LogProcessEvent("text " + std::to_string(GetDlgCtrlID(window)),
                        secret ? u"***" : (text ? text : u""));
  const BOOL set = static_cast<BOOL>(
      SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")));
  // Looked up again because the WM_SETTEXT handler may have destroyed the window. What is
  // published is the text in the record, which a handler may have set differently from the
  // argument.
  if (auto w = GetWindowRecord(window); set && w && user::IsAppWindow(*w))
    user::PublishWindow(window, w->text);
  return set;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  // A foreign window's text comes from the local record, without sending a message.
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
  // Must come before `parent` changes, because SiblingList picks the list by that field.
  RemoveFromList(SiblingList(*w), window);
  if (parent && parent != T().desktop) {
    auto p = GetWindowRecord(parent);
    if (!p)
      return nullptr;
    w->parent = parent;
    // Goes to the end of the children, making it last in tab order. The WS_CHILD bit is left
    // alone, although GetParent and IsChild go by it.
    p->children.push_back(window);
  } else {
    w->parent = nullptr;
    T().top_level.insert(T().top_level.begin(), window);
  }
  // A window that had no parent reports the desktop, which keeps null for failure.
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
    // Top-level windows are not entered in the desktop's own `children`, so its list is top_level.
    const auto& list = window == T().desktop ? T().top_level : w->children;
    return list.empty() ? nullptr : list.front();
  }
  const std::vector<HWND>& list = SiblingList(*w);
  // A window that is in no list, such as the desktop, has no siblings and gets null.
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
  // Climbs to the first window that is not a child. For a button in a dialog owned by a main
  // window, GA_ROOT stops at the dialog, and GA_ROOTOWNER goes on through the owners to the main
  // window.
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

// A null class or title matches anything. The class is compared without regard to case, the title
// exactly and in full.
bool Matches(const Window& w, LPCWSTR class_name, LPCWSTR title) {
  if (class_name && !win::EqualsIgnoreCase(w.cls->name, ClassNameOf(class_name)))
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
  // The search starts behind `after`, so passing the previous hit finds the next one. An `after`
  // that is not in the list ends the search.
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
  // Finding nothing is not an error, and lookups during the walk may have left one.
  SetLastError(ERROR_SUCCESS);
  return nullptr;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR title) {
  HWND found = FindWindowExW(nullptr, nullptr, class_name, title);
  // A window found in another process before is dropped once its owner has ended.
  if (auto w = GetWindowRecord(found); w && w->foreign && w->remote != 0 &&
                                       kill(static_cast<pid_t>(w->pid), 0) != 0 && errno == ESRCH) {
    // On a foreign window this only forgets the local record, so the second search can reach
    // another window of the same title.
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
    // Tested for each entry because an earlier callback may have destroyed the window. A false
    // from the callback ends the walk and becomes the result.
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
  // The callbacks run without the lock and may change the child list, so the walk uses a copy.
  const std::vector<HWND> children = ChildrenSnapshot(*p);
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
    // Foreign windows are passed over before thread ids are compared. A thread without windows
    // still yields TRUE.
    if (w && !w->foreign && w->tid == thread_id && !proc(hwnd, param))
      return FALSE;
  }
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
  auto w = GetWindowRecord(window);
  if (!w)
    return 0;
  // The process id is optional, and for an invalid window it is left unwritten.
  if (process_id)
    *process_id = w->pid;
  return w->tid;
}
