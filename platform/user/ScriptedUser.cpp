// The scripted user, the modal loop, message boxes, menus, and painting into per-window
// surfaces with the classic look.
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
#include "platform/user/Presenter.h"
#include "platform/user/ScriptedUser.h"
#include "platform/user/Testing.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace user {
namespace {

// Plays the part of a person at the screen: windows and message boxes that appear are matched
// against a queue of expected entries, and a matched entry's actions are sent to the controls as
// messages. TakeExpected does the matching for OnWindowShown, RunModalLoop and MessageBoxExW; the
// first two then hand each action to Perform. The queue and the records of what appeared are
// shared between threads under one lock, and ScriptDone waits there for the queue to empty.
// Painting is separate: BeginPaint and PaintWhole draw into one cached surface per top-level
// window, which the snapshot functions read back.
struct ScriptState {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Expect> queue;
  std::vector<ShownWindow> shown;
  std::vector<MessageBoxRecord> boxes;
};

// Allocated once and never freed, so threads still running at process exit, or late static
// destructors, can go on using the lock and the queue.
ScriptState& S() {
  static auto* state = new ScriptState;
  return *state;
}

// A nesting count for this thread. While it is above zero OnWindowShown does nothing, so each
// SuppressShownScript(true) needs a matching call with false on the same thread.
thread_local int t_suppress = 0;

// An empty field, or a control id of 0, matches anything, so an entry with no conditions takes the
// first window that comes. The class ignores case, the title must be equal, and the text need only
// contain the part. OnWindowShown and RunModalLoop pass an empty text, so an entry with a text
// part passes them by.
bool EntryMatches(const Expect& e,
                  const std::u16string& cls,
                  const std::u16string& title,
                  const std::u16string& text,
                  HWND hwnd) {
  if (!e.class_name.empty() && !win::EqualsIgnoreCase(e.class_name, cls))
    return false;
  if (!e.title.empty() && e.title != title)
    return false;
  if (!e.text_part.empty() && text.find(e.text_part) == std::u16string::npos)
    return false;
  // A message box is matched before it has a window, with a null handle, so an entry that asks for
  // a control can't match one.
  if (e.control_id && (!hwnd || !FindControl(hwnd, e.control_id)))
    return false;
  return true;
}

// Control drawing state: the surfaces of top-level windows.
struct Surface {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  int width = 0;
  int height = 0;
};

// Keyed by the top-level window's handle. Hold TreeLock while touching the map or a Surface in it.
std::map<HWND, Surface>& Surfaces() {
  static auto* surfaces = new std::map<HWND, Surface>;
  return *surfaces;
}

// Returns the window's cached DC, creating it on first use and again when the size has changed:
// going from 300 x 200 to 400 x 200 drops the old picture and starts a blank one. The cache owns
// the DC, so callers must not delete it. The minimum of 1 gives an empty window a valid bitmap.
HDC SurfaceFor(HWND root) {
  RECT rc;
  GetWindowRect(root, &rc);
  int w = std::max(1, static_cast<int>(rc.right - rc.left));
  int h = std::max(1, static_cast<int>(rc.bottom - rc.top));
  std::lock_guard<std::recursive_mutex> guard(TreeLock());
  Surface& s = Surfaces()[root];
  if (s.dc && (s.width != w || s.height != h)) {
    // The original bitmap goes back in first, because GDI does not delete a bitmap that is still
    // selected into a DC.
    SelectObject(s.dc, s.old);
    DeleteObject(s.bitmap);
    DeleteDC(s.dc);
    s = Surface{};
  }
  if (!s.dc) {
    s.dc = CreateCompatibleDC(nullptr);
    s.bitmap = CreateBitmap(w, h, 1, 32, nullptr);
    s.old = SelectObject(s.dc, s.bitmap);
    s.width = w;
    s.height = h;
    RECT all{0, 0, w, h};
    FillRect(s.dc, &all, GetSysColorBrush(COLOR_BTNFACE));
  }
  return s.dc;
}

// Draws in surface coordinates, where the window's top left corner is 0, 0. With insets of 3 at
// the left and 22 at the top, a window 200 wide gets a caption from 3, 3 to 197, 21, one pixel
// short of the client area.
void PaintNonClient(HWND root, HDC dc) {
  auto w = GetWindowRecord(root);
  if (!w)
    return;
  RECT rc;
  GetWindowRect(root, &rc);
  OffsetRect(&rc, -rc.left, -rc.top);
  RECT nc = NonClientInsets(*w);
  if (nc.left >= 2)
    DrawEdgeRaised(dc, rc, false);
  else if (nc.left == 1)
    FrameRect(dc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
  // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared. A plain
  // nonzero test would give a caption to a window that has only a border.
  if ((w->style & WS_CAPTION) == WS_CAPTION) {
    int frame = nc.left;
    RECT caption{frame, frame, rc.right - frame, nc.top - 1};
    FillSolid(dc, caption, GetSysColor(COLOR_ACTIVECAPTION));
    HFONT font = DialogFont();
    HGDIOBJ old = SelectObject(dc, font);
    LOGFONTW lf{};
    (void)lf;
    DrawTextLine(dc, caption.left + 4, caption.top + 2, w->text, GetSysColor(COLOR_CAPTIONTEXT));
    SelectObject(dc, old);
  }
}

// Paints the parent before its children, so the children land on top. A window without WS_VISIBLE
// ends the descent, and its children are skipped even if their own bit is set.
void PaintTree(HWND hwnd) {
  auto w = GetWindowRecord(hwnd);
  if (!w || !(w->style & WS_VISIBLE))
    return;
  w->needs_paint = true;
  SendMessageW(hwnd, WM_PAINT, 0, 0);
  for (HWND child : ChildrenSnapshot(*w))
    PaintTree(child);
}

// Paints the window as a whole into its surface: the frame and caption, then every visible
// child. A hidden window is drawn as it would look when shown.
HDC PaintWhole(HWND root) {
  auto w = GetWindowRecord(root);
  if (!w)
    return nullptr;
  HDC dc = SurfaceFor(root);
  RECT rc;
  GetWindowRect(root, &rc);
  OffsetRect(&rc, -rc.left, -rc.top);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  PaintNonClient(root, dc);
  // PaintTree stops at a window without WS_VISIBLE, so a hidden root borrows the bit while it is
  // drawn and gives it back afterwards. The bit is set in the record directly, not by showing the
  // window.
  bool visible = w->style & WS_VISIBLE;
  w->style |= WS_VISIBLE;
  PaintTree(root);
  if (!visible)
    w->style &= ~WS_VISIBLE;
  return dc;
}

// Presses a control the way a user's click would: focus moves to it, then it acts.
void Press(HWND window, int id) {
  HWND control = FindControl(window, id);
  // With no such control the command still goes to the window, with a null control handle.
  // RunModalLoop depends on this to cancel windows that have no Cancel button.
  if (!control) {
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
    return;
  }
  WCHAR cls[32];
  GetClassNameW(control, cls, 32);
  std::u16string name = cls;
  if (win::EqualsIgnoreCase(name, u"Static")) {
    SendMessageW(control, WM_LBUTTONDOWN, 0, 0);
    return;
  }
  // Focus moves before the click, so the control that had it can react to losing it, for instance
  // by checking its text, before the command runs.
  if (GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP)
    SetFocus(control);
  if (win::EqualsIgnoreCase(name, u"Button"))
    SendMessageW(control, BM_CLICK, 0, 0);
  else
    SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(control));
}

// Clicks a tree item as a user would: on its label.
void ClickTreeItem(HWND tree, HTREEITEM item) {
  RECT rc;
  // An item under a collapsed parent has no rectangle, so it is brought into view first; otherwise
  // the next call would fail and the click would be dropped.
  SendMessageW(tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item));
  if (!TreeView_GetItemRect(tree, item, &rc, TRUE))
    return;
  // Aims at the middle of the label: a label from 20 to 60 across and 0 to 16 down is clicked at
  // 40, 8.
  LPARAM at = MAKELPARAM(static_cast<WORD>((rc.left + rc.right) / 2),
                         static_cast<WORD>((rc.top + rc.bottom) / 2));
  SendMessageW(tree, WM_LBUTTONDOWN, 0, at);
  SendMessageW(tree, WM_LBUTTONUP, 0, at);
}

// Searches depth first: an item, then everything beneath it, then its next sibling. Among equal
// labels the first in that order wins, and the comparison is exact, case included.
HTREEITEM FindTreeItem(HWND tree, HTREEITEM first, const std::u16string& text) {
  for (HTREEITEM item = first; item; item = TreeView_GetNextSibling(tree, item)) {
    if (TreeItemLabel(tree, item) == text)
      return item;
    if (HTREEITEM found = FindTreeItem(tree, TreeView_GetChild(tree, item), text))
      return found;
  }
  return nullptr;
}

void SelectIndex(HWND window, int id, int index) {
  HWND control = FindControl(window, id);
  if (!control)
    return;
  WCHAR cls[32];
  GetClassNameW(control, cls, 32);
  std::u16string name = cls;
  SetFocus(control);
  // The low two style bits hold the combo box kind. A simple combo box shows its list permanently,
  // so it has no list to open and takes the next branch.
  if (win::EqualsIgnoreCase(name, u"ComboBox") &&
      (GetWindowLongPtrW(control, GWL_STYLE) & 0x3) != CBS_SIMPLE) {
    // A person opens the list and clicks the entry: the combo box sends its own notifications,
    // and an entry the list refuses stays unchosen.
    ChooseComboItemForTesting(control, index);
  } else if (win::EqualsIgnoreCase(name, u"ComboBox")) {
    SendMessageW(control, CB_SHOWDROPDOWN, TRUE, 0);
    SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // Setting the selection by message does not notify the parent, so the notifications a user's
    // choice would cause are sent by hand, the change before the final acceptance.
    NotifyParentCommand(control, CBN_SELCHANGE);
    SendMessageW(control, CB_SHOWDROPDOWN, FALSE, 0);
    NotifyParentCommand(control, CBN_SELENDOK);
  } else if (win::EqualsIgnoreCase(name, u"ListBox")) {
    SendMessageW(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // A list box without LBS_NOTIFY does not report selections to its parent, so none is reported
    // here either.
    if (GetWindowLongPtrW(control, GWL_STYLE) & LBS_NOTIFY)
      NotifyParentCommand(control, LBN_SELCHANGE);
  } else if (win::EqualsIgnoreCase(name, WC_TREEVIEWW)) {
    // The index counts the items shown, top to bottom.
    HTREEITEM item = TreeView_GetNextItem(control, nullptr, TVGN_FIRSTVISIBLE);
    // Index 2 takes two steps down from the first visible item. Running past the last item leaves
    // null, and then nothing is clicked.
    for (int i = 0; i < index && item; ++i)
      item = TreeView_GetNextItem(control, item, TVGN_NEXTVISIBLE);
    if (item)
      ClickTreeItem(control, item);
  } else {
    // Any class not named above is taken to be a tab control.
    SendMessageW(control, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
}

// Carries out one action on the calling thread. If the control is missing the action is skipped
// without an error, except for a click, which Press sends to the window itself. A wait only stores
// its deadline in wait_until; the caller does the waiting and keeps messages flowing meanwhile.
void Perform(HWND window, const Expect::Action& a, uint64_t* wait_until) {
  switch (a.kind) {
    case Expect::Action::kSetText: {
      HWND control = FindControl(window, a.control);
      if (!control)
        return;
      SetFocus(control);
      WCHAR cls[32];
      GetClassNameW(control, cls, 32);
      if (win::EqualsIgnoreCase(cls, WC_TREEVIEWW)) {
        // Renames the selected item through label editing.
        HWND edit = TreeView_EditLabel(control, TreeView_GetSelection(control));
        if (edit) {
          SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a.text.c_str()));
          // FALSE means the edit is kept, not cancelled, so the tree takes over the new label.
          TreeView_EndEditLabelNow(control, FALSE);
        }
      } else if (win::EqualsIgnoreCase(cls, u"Edit")) {
        // Selects the whole text and replaces it, which goes through the edit control's own input
        // path as typing does, instead of swapping the text from outside.
        SendMessageW(control, EM_SETSEL, 0, -1);
        SendMessageW(control, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(a.text.c_str()));
      } else {
        SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(a.text.c_str()));
        if (win::EqualsIgnoreCase(cls, u"ComboBox")) {
          // Text set by message raises no edit notifications, so both are sent here in the order
          // typing gives them: update first, then change.
          NotifyParentCommand(control, CBN_EDITUPDATE);
          NotifyParentCommand(control, CBN_EDITCHANGE);
        }
      }
      return;
    }
    case Expect::Action::kClick:
    case Expect::Action::kAnswer:
      Press(window, a.control);
      return;
    case Expect::Action::kCheck: {
      HWND control = FindControl(window, a.control);
      if (!control)
        return;
      DWORD type = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE)) & BS_TYPEMASK;
      bool automatic =
          type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
      // An automatic button changes its own state on each click, so it is pressed until it shows
      // the wanted one: a three-state box goes from 0 to 2 in two clicks, and one already right is
      // not pressed. The limit of three ends the loop when the state can't be reached, such as 2
      // on a two-state box.
      for (int i = 0; i < 3 && automatic &&
                      SendMessageW(control, BM_GETCHECK, 0, 0) != static_cast<LRESULT>(a.value);
           ++i)
        Press(window, a.control);
      if (!automatic) {
        // A button that isn't automatic does not change its mark when clicked. The state is set
        // first so that the parent's click handler reads the new value.
        SendMessageW(control, BM_SETCHECK, static_cast<WPARAM>(a.value), 0);
        Press(window, a.control);
      }
      return;
    }
    case Expect::Action::kSelect:
      SelectIndex(window, a.control, static_cast<int>(a.value));
      return;
    case Expect::Action::kSelectText: {
      HWND control = FindControl(window, a.control);
      if (!control)
        return;
      WCHAR cls[32];
      GetClassNameW(control, cls, 32);
      if (win::EqualsIgnoreCase(cls, WC_TREEVIEWW)) {
        if (HTREEITEM item = FindTreeItem(control, TreeView_GetRoot(control), a.text))
          ClickTreeItem(control, item);
        return;
      }
      // Any class other than a combo box gets the list box message. The start index of -1 searches
      // from the top, and a negative result means no match and leaves the selection alone.
      UINT find = win::EqualsIgnoreCase(cls, u"ComboBox") ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT;
      LRESULT index = SendMessageW(control, find, static_cast<WPARAM>(-1),
                                   reinterpret_cast<LPARAM>(a.text.c_str()));
      if (index >= 0)
        SelectIndex(window, a.control, static_cast<int>(index));
      return;
    }
    // The deadline is an absolute time on the NowMilliseconds clock, not a duration.
    case Expect::Action::kWait:
      *wait_until = win::NowMilliseconds() + static_cast<uint64_t>(a.value);
      return;
    case Expect::Action::kCall:
      if (a.call)
        a.call(window);
      return;
    // SendMessageW returns only after the window has handled the message, so the pointer into the
    // action's text stays valid throughout.
    case Expect::Action::kPickFile:
      SendMessageW(window, kScriptPickFile, 0, reinterpret_cast<LPARAM>(a.text.c_str()));
      return;
    case Expect::Action::kPickColor:
      SendMessageW(window, kScriptPickColor, static_cast<WPARAM>(a.value), 0);
      return;
    case Expect::Action::kPickFolder:
      SendMessageW(window, kScriptPickFolder, 0, reinterpret_cast<LPARAM>(a.text.c_str()));
      return;
    default:
      return;
  }
}

// Handles what is already queued for this thread and returns without waiting.
void Pump(HWND window) {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Peeking has removed the quit message, so it is posted again for the outer loop, which
      // would otherwise never learn that it must end.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    // The window is checked for each message, since an earlier one may have destroyed it. Messages
    // then go through plain dispatch.
    if (!window || !IsWindow(window) || !IsDialogMessageW(window, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

namespace {

// Named controls get ids below kFirstNamedId, one per distinct name.
constexpr int kFirstNamedId = -0x10000;

// Guarded by its own lock: lookups run while the script queue's lock is held.
std::mutex& NamesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::vector<std::u16string>& ControlNames() {
  static auto* names = new std::vector<std::u16string>;
  return *names;
}

}  // namespace

// Ids count down from kFirstNamedId: the first name gets -65536, the next -65537. Names are never
// removed, so an id keeps its meaning for the life of the process. Names are compared exactly here
// while FindControlByName ignores case, so two spellings get two ids that can find the same
// control.
int Named(const std::u16string& name) {
  std::lock_guard<std::mutex> guard(NamesLock());
  auto& names = ControlNames();
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end())
    it = names.insert(names.end(), name);
  return kFirstNamedId - static_cast<int>(it - names.begin());
}

HWND FindControlByName(HWND window, const std::u16string& name) {
  if (!window || name.empty())
    return nullptr;
  // The last error is saved and put back, so a lookup made in the middle of other work does not
  // disturb the code its caller may still read.
  DWORD saved = GetLastError();
  HWND found = nullptr;
  // Searches one level of children at a time, so the match nearest the window wins. Unlike the
  // search by number, it does not prefer visible controls.
  std::vector<HWND> level{window};
  while (!found && !level.empty()) {
    std::vector<HWND> next;
    for (HWND parent : level) {
      for (HWND c = GetWindow(parent, GW_CHILD); c && !found; c = GetWindow(c, GW_HWNDNEXT)) {
        // The property holds a pointer to the name, not a copy, so the text must live as long as
        // the property is set.
        auto* text = static_cast<const char16_t*>(GetPropW(c, u"VclComponentName"));
        if (text && win::EqualsIgnoreCase(text, name))
          found = c;
        next.push_back(c);
      }
    }
    level = std::move(next);
  }
  SetLastError(saved);
  return found;
}

std::u16string TreeItemLabel(HWND tree, HTREEITEM item) {
  WCHAR buffer[261] = {};  // a folder name of the longest path the platform allows, and its NUL
  TVITEMW tv{};
  tv.mask = TVIF_TEXT | TVIF_HANDLE;
  tv.hItem = item;
  tv.pszText = buffer;
  tv.cchTextMax = 261;
  // An item that can't be read gives an empty label.
  return TreeView_GetItem(tree, &tv) ? std::u16string(buffer) : std::u16string();
}

void ClickTreeLabel(HWND tree, HTREEITEM item) {
  ClickTreeItem(tree, item);
}

HWND FindControl(HWND window, int id) {
  if (!window)
    return nullptr;
  // Ids from kFirstNamedId downwards stand for names, and the distance is the index: -65538 is
  // index 2. An index that was never handed out leaves the name empty, which finds nothing.
  if (id <= kFirstNamedId) {
    // The name is copied out so that the lock is free again before the window tree is walked.
    std::u16string name;
    {
      std::lock_guard<std::mutex> guard(NamesLock());
      size_t index = static_cast<size_t>(kFirstNamedId - id);
      if (index < ControlNames().size())
        name = ControlNames()[index];
    }
    return FindControlByName(window, name);
  }
  DWORD saved = GetLastError();
  // Level by level, so that a window's own control (a sheet's OK) wins over a nested one with
  // the same id (a page's first list button); a visible match wins over a hidden one.
  HWND found = nullptr;
  HWND hidden = nullptr;
  std::vector<HWND> level{window};
  while (!found && !level.empty()) {
    std::vector<HWND> next;
    for (HWND parent : level) {
      for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) {
          if (IsWindowVisible(c)) {
            found = c;
            break;
          }
          // The first hidden match is only kept in reserve. The search goes on through the deeper
          // levels, so a visible control further down still beats a hidden one near the top.
          if (!hidden)
            hidden = c;
        }
        next.push_back(c);
      }
      if (found)
        break;
    }
    level = std::move(next);
  }
  SetLastError(saved);
  return found ? found : hidden;
}

// Takes the first entry in the queue that matches, not just the front one, so windows may appear
// in another order than they were scripted. The entry leaves the queue before its actions run, so
// ScriptDone can report success while they are still being performed.
std::optional<Expect> TakeExpected(HWND hwnd,
                                   const std::u16string& cls,
                                   const std::u16string& title,
                                   const std::u16string& text,
                                   const char* kind) {
  // Done before the lock is taken: the mutex is not recursive and Script locks it too, so entries
  // can't be added from code that already holds it.
  LoadProcessScript();
  LogProcessEvent(std::string("shown ") + kind + " " + win::Utf16ToUtf8(cls), title);
  std::optional<Expect> found;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    for (auto it = S().queue.begin(); it != S().queue.end(); ++it) {
      if (EntryMatches(*it, cls, title, text, hwnd)) {
        found = std::move(*it);
        S().queue.erase(it);
        break;
      }
    }
    // Recorded whether or not an entry matched, so ShownWindows also lists windows nobody
    // expected.
    S().shown.push_back({hwnd, cls, title, kind, found.has_value()});
  }
  S().changed.notify_all();
  return found;
}

void SuppressShownScript(bool suppress) {
  t_suppress += suppress ? 1 : -1;
}

// Runs the whole entry before returning to the caller, including any waits, during which messages
// are still handled.
void OnWindowShown(HWND hwnd) {
  if (t_suppress > 0)
    return;
  auto w = GetWindowRecord(hwnd);
  if (!w)
    return;
  std::optional<Expect> entry = TakeExpected(hwnd, w->cls->name, w->text, u"", "modeless");
  if (!entry)
    return;
  for (const auto& action : entry->actions) {
    uint64_t until = 0;
    Perform(hwnd, action, &until);
    while (until && win::NowMilliseconds() < until) {
      Pump(hwnd);
      uint64_t now = win::NowMilliseconds();
      // The clock is read again after pumping, because handling messages takes time. If the
      // deadline has passed, the unsigned subtraction would wrap round to a huge wait.
      if (now < until)
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    }
    // An action may close the window, and the rest of the entry then has nothing to act on.
    if (!IsWindow(hwnd))
      return;
  }
}

// Each pass does one thing and then asks done() again. Queued messages come first, then a pending
// wait, then the next scripted action, so an action runs only once the effects the previous one
// posted have been handled. An action may itself open a modal window; that inner loop takes its
// own entry and keeps its own position.
void RunModalLoop(HWND window, const std::function<bool()>& done, const char* kind) {
  auto w = GetWindowRecord(window);
  if (!w)
    return;
  std::optional<Expect> entry = TakeExpected(window, w->cls->name, w->text, u"", kind);
  size_t next = 0;
  uint64_t wait_until = 0;
  bool cancelled = false;
  while (!done()) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The quit message is posted again so that the loops outside this one end too, and a
        // dialog still open is ended as cancelled first.
        PostQuitMessage(static_cast<int>(msg.wParam));
        if (w->dialog && !w->ended)
          EndDialog(window, IDCANCEL);
        return;
      }
      if (!IsDialogMessageW(window, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      continue;
    }
    uint64_t now = win::NowMilliseconds();
    if (now < wait_until) {
      // Wakes early when a message arrives, and the next pass handles it and then waits for what
      // remains.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(wait_until - now),
                                QS_ALLINPUT);
      continue;
    }
    if (entry && next < entry->actions.size()) {
      Perform(window, entry->actions[next++], &wait_until);
      continue;
    }
    // On a screen, a window nobody scripted waits for the person in front of it.
    if (!entry && IsWindowVisible(window) && ScreenPresenter()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
      continue;
    }
    // Nobody answers (or the script is done): the window is cancelled, as a user closing it
    // would, so that nothing ever blocks.
    if (!cancelled) {
      // Cancel is pressed only once. If the window is still open when the queue next runs dry, its
      // handler has ignored the press, and a dialog is then ended by force.
      cancelled = true;
      Press(window, IDCANCEL);
      continue;
    }
    if (w->dialog && !w->ended)
      EndDialog(window, IDCANCEL);
    return;
  }
}

// Message boxes.

namespace {

// The order is both the left to right order on the screen and the numbering that the default
// button flags refer to.
std::vector<int> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE:
      return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default:
      return {IDOK};
  }
}

const char16_t* ButtonLabel(int id) {
  switch (id) {
    case IDOK:
      return u"OK";
    case IDCANCEL:
      return u"Cancel";
    case IDABORT:
      return u"&Abort";
    case IDRETRY:
      return u"&Retry";
    case IDIGNORE:
      return u"&Ignore";
    case IDYES:
      return u"&Yes";
    case IDNO:
      return u"&No";
    case IDTRYAGAIN:
      return u"&Try Again";
    default:
      return u"&Continue";
  }
}

// Writes the low byte first, as the dialog template format needs: 0x1234 becomes 34 12.
void PutWords(std::vector<BYTE>* out, std::initializer_list<WORD> words) {
  for (WORD w : words) {
    out->push_back(static_cast<BYTE>(w));
    out->push_back(static_cast<BYTE>(w >> 8));
  }
}

void PutDword(std::vector<BYTE>* out, DWORD d) {
  PutWords(out, {static_cast<WORD>(d), static_cast<WORD>(d >> 16)});
}

// The closing zero word is written even for an empty text, where it alone tells the dialog manager
// that there is none.
void PutText(std::vector<BYTE>* out, const std::u16string& text) {
  for (char16_t c : text)
    PutWords(out, {static_cast<WORD>(c)});
  PutWords(out, {0});
}

// Each item in a dialog template must start on a four-byte boundary, counted here from the start
// of the buffer: a size of 30 gets two zero bytes.
void AlignDword(std::vector<BYTE>* out) {
  while (out->size() % 4)
    out->push_back(0);
}

// Lives on the stack of ShowMessageBox. BoxProc keeps a pointer to it, which is valid because the
// dialog call does not return until the box is closed.
struct BoxAnswer {
  std::vector<int> buttons;
  int default_button;
};

INT_PTR BoxProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    auto* box = reinterpret_cast<BoxAnswer*>(lparam);
    SetFocus(GetDlgItem(dialog, box->default_button));
    // FALSE tells the dialog manager to leave the focus where it was just set; TRUE would let it
    // choose a control itself.
    return FALSE;
  }
  if (message != WM_COMMAND)
    return FALSE;
  auto* box = reinterpret_cast<BoxAnswer*>(GetWindowLongPtrW(dialog, DWLP_USER));
  int id = LOWORD(wparam);
  // Commands can arrive before WM_INITDIALOG has stored the pointer.
  if (!box)
    return FALSE;
  // Only a button the box really has can end it, so Escape does nothing in a Yes/No box.
  if (std::find(box->buttons.begin(), box->buttons.end(), id) != box->buttons.end()) {
    EndDialog(dialog, id);
    return TRUE;
  }
  // Escape and the close button answer OK in a box whose only button is OK.
  if (id == IDCANCEL && box->buttons.size() == 1 && box->buttons[0] == IDOK)
    EndDialog(dialog, IDOK);
  return TRUE;
}

// A message box on the screen: the text over a row of buttons, waiting for the person's click.
int ShowMessageBox(HWND owner,
                   const std::u16string& title,
                   const std::u16string& body,
                   const std::vector<int>& buttons,
                   int default_button) {
  // The text's size in pixels with the dialog font, then in dialog units (6 x 13 pixel base).
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, DialogFont());
  int text_w = 0, lines = 0;
  size_t start = 0;
  // Measures the widest line and counts the lines, accepting both kinds of line ending: "a\r\nb"
  // is two lines. An empty body still counts as one, and a newline at the end adds another.
  for (;;) {
    size_t end = body.find(u'\n', start);
    std::u16string line = body.substr(start, end == std::u16string::npos ? end : end - start);
    if (!line.empty() && line.back() == u'\r')
      line.pop_back();
    text_w = std::max(text_w, static_cast<int>(TextSize(dc, line).cx));
    ++lines;
    if (end == std::u16string::npos)
      break;
    start = end + 1;
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  // Four horizontal units cover six pixels, and adding 5 rounds up: 120 pixels become 80 units,
  // plus 2 to spare. Each line is 8 units high, so two lines give 18.
  const int text_cx = std::min(400, (text_w * 4 + 5) / 6 + 2);
  const int text_cy = std::max(1, lines) * 8 + 2;
  const int count = static_cast<int>(buttons.size());
  // Buttons are 50 units wide with gaps of 4, so three take 158. The 14 added to the wider of text
  // and row makes a margin of 7 on each side.
  const int row_cx = count * 50 + (count - 1) * 4;
  const int cx = std::max(text_cx, row_cx) + 14;
  const int button_y = 7 + text_cy + 7;
  const int cy = button_y + 14 + 7;

  std::vector<BYTE> bytes;
  PutDword(&bytes, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER);
  PutDword(&bytes, 0);
  // The item count is one more than the buttons, for the text above them.
  PutWords(&bytes, {static_cast<WORD>(count + 1), 0, 0, static_cast<WORD>(cx),
                    static_cast<WORD>(cy), 0, 0});  // position, size, no menu, no class
  PutText(&bytes, title);
  // Appends one control in the layout the template needs: styles, position, size, id, class, text.
  // The 0xFFFF word says that a class number follows instead of a class name, and the last zero
  // word says there is no creation data.
  auto item = [&](DWORD style, int x, int y, int w, int h, int id, WORD atom,
                  const std::u16string& text) {
    AlignDword(&bytes);
    PutDword(&bytes, style | WS_CHILD | WS_VISIBLE);
    PutDword(&bytes, 0);
    PutWords(&bytes, {static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(w),
                      static_cast<WORD>(h), static_cast<WORD>(id), 0xFFFF, atom});
    PutText(&bytes, text);
    PutWords(&bytes, {0});
  };
  // SS_NOPREFIX shows an ampersand in the body as it is; the button labels do use it, to mark
  // their access keys.
  item(SS_LEFT | SS_NOPREFIX, 7, 7, text_cx, text_cy, 0xFFFF, 0x82, body);
  // Centres the row: two buttons take 104 units, so in a box 158 wide they start at 27 and 81.
  int x = (cx - row_cx) / 2;
  for (int id : buttons) {
    item((id == default_button ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP, x, button_y, 50,
         14, id, 0x80, ButtonLabel(id));
    x += 54;
  }
  BoxAnswer answer{buttons, default_button};
  INT_PTR result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                           owner, BoxProc, reinterpret_cast<LPARAM>(&answer));
  // A dialog that could not be created returns a value that is no button, and the default stands
  // in for it, so the caller gets an answer it offered.
  if (std::find(buttons.begin(), buttons.end(), static_cast<int>(result)) == buttons.end())
    return default_button;
  return static_cast<int>(result);
}

}  // namespace

}  // namespace user

using namespace user;

int MessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, WORD) {
  std::vector<int> buttons = ButtonsOf(type);
  // The default button's number sits in the second byte: MB_DEFBUTTON2 gives 1, which is No in a
  // Yes/No box. A number beyond the buttons present, such as the third of two, falls back to the
  // first.
  size_t def = (type & MB_DEFMASK) >> 8;
  if (def >= buttons.size())
    def = 0;
  int answer = buttons[def];
  std::u16string title = caption ? caption : u"Error";
  std::u16string body = ToU16(text);
  std::optional<Expect> entry = TakeExpected(nullptr, u"#32770", title, body, "messagebox");
  bool scripted = false;
  if (entry) {
    // Only answers and clicks count here, and only for buttons the box has. If several qualify the
    // last one wins; if none does, the default stays and the box is recorded as not scripted.
    for (const auto& action : entry->actions) {
      if (action.kind == Expect::Action::kAnswer || action.kind == Expect::Action::kClick) {
        if (std::find(buttons.begin(), buttons.end(), action.control) != buttons.end()) {
          answer = action.control;
          scripted = true;
        }
      }
    }
  }
  // Unscripted on a screen, the person in front of it answers.
  if (!entry && ScreenPresenter())
    answer = ShowMessageBox(owner, title, body, buttons, answer);
  {
    std::lock_guard<std::mutex> guard(S().lock);
    S().boxes.push_back({title, body, type, answer, scripted});
  }
  LogProcessEvent("messagebox " + std::to_string(answer) + (scripted ? " scripted " : " default ") +
                      win::Utf16ToUtf8(title) + " |",
                  body);
  return answer;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return MessageBoxExW(owner, text, caption, type, 0);
}

BOOL MessageBeep(UINT) {
  return TRUE;
}

// Painting.

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  // The rectangle is not kept: the window is either wholly in need of painting or not at all.
  w->needs_paint = true;
  NoteWindowChanged(window);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT*) {
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  w->needs_paint = false;
  return TRUE;
}

BOOL UpdateWindow(HWND window) {
  auto w = GetWindowRecord(window);
  if (!w)
    return FALSE;
  if (w->needs_paint && (w->style & WS_VISIBLE))
    SendMessageW(window, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* rect, HRGN, UINT flags) {
  // Invalidation comes first because UpdateWindow paints only a window marked as needing it, so
  // both flags together repaint at once.
  if (flags & RDW_INVALIDATE)
    InvalidateRect(window, rect, TRUE);
  if (flags & RDW_UPDATENOW)
    UpdateWindow(window);
  return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  auto w = GetWindowRecord(window);
  if (!w || !paint)
    return nullptr;
  HWND root = GetAncestor(window, GA_ROOT);
  HDC dc = SurfaceFor(root);
  RECT root_rect;
  GetWindowRect(root, &root_rect);
  POINT origin = ClientOrigin(window);
  // Child windows draw on the same DC as their top-level window, so the state is saved here and
  // restored by EndPaint. Each successful call needs its EndPaint, or the next window painted
  // inherits this one's origin and clipping.
  SaveDC(dc);
  // Makes the client corner 0, 0 for the painter: a window at 100, 100 whose client area starts at
  // 103, 122 gets the offset 3, 22. The clip rectangle below is in logical coordinates, so it must
  // come after this.
  SetViewportOrgEx(dc, origin.x - root_rect.left, origin.y - root_rect.top, nullptr);
  RECT client;
  GetClientRect(window, &client);
  IntersectClipRect(dc, 0, 0, client.right, client.bottom);
  SetBkMode(dc, TRANSPARENT);
  *paint = PAINTSTRUCT{};
  paint->hdc = dc;
  paint->rcPaint = client;
  // A zero result from the handler means it did not erase the background, and fErase passes that
  // on to the painter.
  paint->fErase = !SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  w->needs_paint = false;
  return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint || !paint->hdc)
    return FALSE;
  RestoreDC(paint->hdc, -1);
  return TRUE;
}

HDC GetWindowDC(HWND window) {
  if (!IsWindow(window))
    return nullptr;
  // A child gets the surface of its top-level window too, with the origin still at that window's
  // corner and not the child's.
  return SurfaceFor(GetAncestor(window, GA_ROOT));
}

// Icons are bitmaps here.
HICON CreateIconFromBitmap(HBITMAP color) {
  // The handle is the bitmap itself and not a copy, so DestroyIcon deletes the bitmap that was
  // passed in.
  return reinterpret_cast<HICON>(color);
}

// Null and the tokens made by LoadIconW have no object behind them, so destroying them succeeds
// without doing anything.
BOOL DestroyIcon(HICON icon) {
  return icon && (reinterpret_cast<ULONG_PTR>(icon) & 0x10000) == 0
             ? DeleteObject(reinterpret_cast<HGDIOBJ>(icon))
             : TRUE;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  // Tags the numeric resource id with a bit above its 16 bits: 0x7F00 becomes 0x17F00. DrawIconEx
  // knows tokens by their range, up to 0x1FFFF.
  return reinterpret_cast<HICON>(reinterpret_cast<ULONG_PTR>(name) | 0x10000);
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
  if (!icon)
    return FALSE;
  if (reinterpret_cast<ULONG_PTR>(icon) <= 0x1FFFF) {
    // A system icon token: a framed square stands for it.
    RECT rc{x, y, x + (cx ? cx : 32), y + (cy ? cy : 32)};
    FrameRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
    return TRUE;
  }
  BITMAP bm{};
  if (!GetObjectW(reinterpret_cast<HGDIOBJ>(icon), sizeof bm, &bm))
    return FALSE;
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, reinterpret_cast<HGDIOBJ>(icon));
  // A width or height of 0 means the bitmap's own size.
  StretchBlt(dc, x, y, cx ? cx : bm.bmWidth, cy ? cy : bm.bmHeight, src, 0, 0, bm.bmWidth,
             bm.bmHeight, 0x00CC0020);
  SelectObject(src, old);
  DeleteDC(src);
  return TRUE;
}

// The test API.

namespace user {

// These methods return the entry itself so that calls can be chained. A condition replaces an
// earlier one of its kind, while actions are appended and run in the order they were added.
Expect& Expect::Class(std::u16string name) {
  class_name = std::move(name);
  return *this;
}
Expect& Expect::Title(std::u16string t) {
  title = std::move(t);
  return *this;
}
Expect& Expect::HasControl(int id) {
  control_id = id;
  return *this;
}
Expect& Expect::TextContains(std::u16string t) {
  text_part = std::move(t);
  return *this;
}
Expect& Expect::SetText(int control, std::u16string t) {
  actions.push_back({Action::kSetText, control, std::move(t), 0, nullptr});
  return *this;
}
Expect& Expect::Click(int control) {
  actions.push_back({Action::kClick, control, {}, 0, nullptr});
  return *this;
}
Expect& Expect::Check(int control, UINT state) {
  actions.push_back({Action::kCheck, control, {}, static_cast<LONG_PTR>(state), nullptr});
  return *this;
}
Expect& Expect::Select(int control, int index) {
  actions.push_back({Action::kSelect, control, {}, index, nullptr});
  return *this;
}
Expect& Expect::SelectText(int control, std::u16string t) {
  actions.push_back({Action::kSelectText, control, std::move(t), 0, nullptr});
  return *this;
}
Expect& Expect::ChooseMenuPath(std::u16string path, std::function<void(HWND)> missing) {
  actions.push_back({Action::kChooseMenuPath, 0, std::move(path), 0, std::move(missing)});
  return *this;
}
Expect& Expect::ChooseMenu(UINT id) {
  actions.push_back({Action::kChooseMenu, 0, {}, static_cast<LONG_PTR>(id), nullptr});
  return *this;
}
// In a window this presses the button just as Click does; for a message box either of the two
// picks the answer.
Expect& Expect::Answer(int button) {
  actions.push_back({Action::kAnswer, button, {}, 0, nullptr});
  return *this;
}
Expect& Expect::PickFile(std::u16string path) {
  actions.push_back({Action::kPickFile, 0, std::move(path), 0, nullptr});
  return *this;
}
Expect& Expect::PickColor(COLORREF color) {
  actions.push_back({Action::kPickColor, 0, {}, static_cast<LONG_PTR>(color), nullptr});
  return *this;
}
Expect& Expect::PickFolder(std::u16string path) {
  actions.push_back({Action::kPickFolder, 0, std::move(path), 0, nullptr});
  return *this;
}
Expect& Expect::Wait(DWORD ms) {
  actions.push_back({Action::kWait, 0, {}, static_cast<LONG_PTR>(ms), nullptr});
  return *this;
}
Expect& Expect::Call(std::function<void(HWND)> action) {
  actions.push_back({Action::kCall, 0, {}, 0, std::move(action)});
  return *this;
}

void Script(Expect expect) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().queue.push_back(std::move(expect));
}

// Clears the queue and both records, but not the ids given out by Named.
void ResetScript() {
  std::lock_guard<std::mutex> guard(S().lock);
  S().queue.clear();
  S().shown.clear();
  S().boxes.clear();
}

bool ScriptDone(DWORD timeout_ms, std::string* error) {
  std::unique_lock<std::mutex> guard(S().lock);
  // The condition is checked with the lock held, so reading the queue in it needs no further
  // locking. A timeout of 0 simply asks whether the queue is empty now.
  bool done = S().changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                   [] { return S().queue.empty(); });
  if (!done && error) {
    // Names only the first entry left over, though more may remain. The error text is untouched
    // when the wait succeeds.
    const Expect& e = S().queue.front();
    *error = "expected window never appeared: class \"" + win::Utf16ToUtf8(e.class_name) +
             "\" title \"" + win::Utf16ToUtf8(e.title) + "\" text \"" +
             win::Utf16ToUtf8(e.text_part) + "\"";
  }
  return done;
}

std::vector<ShownWindow> ShownWindows() {
  std::lock_guard<std::mutex> guard(S().lock);
  // Returns a copy made under the lock, so the caller can read it while other windows appear.
  return S().shown;
}

std::vector<MessageBoxRecord> MessageBoxLog() {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().boxes;
}

bool SnapshotWindow(HWND window, const std::string& png_path) {
  if (!IsWindow(window))
    return false;
  // Climbs to the top-level window first, so the handle of a child gives a picture of the whole
  // window.
  HDC dc = PaintWhole(GetAncestor(window, GA_ROOT));
  return dc && gdi::SnapshotPng(dc, png_path);
}

// The surface is looked up under the very handle passed in, so pass a top-level window. The window
// is repainted first, and the pixels are then copied into the caller's vector, one 32-bit value
// each with no padding between rows.
bool PaintWholeWindow(HWND top, std::vector<uint32_t>* pixels, int* width, int* height) {
  HDC dc = PaintWhole(top);
  if (!dc)
    return false;
  HBITMAP bitmap;
  {
    std::lock_guard<std::recursive_mutex> guard(TreeLock());
    const Surface& s = Surfaces()[top];
    bitmap = s.bitmap;
    *width = s.width;
    *height = s.height;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = *width;
  // A negative height asks for rows from the top down, so the first pixel is the top left one.
  info.bmiHeader.biHeight = -*height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  pixels->assign(static_cast<size_t>(*width) * static_cast<size_t>(*height), 0);
  // The call returns the number of rows copied, and anything short of the full height counts as a
  // failure.
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(*height), pixels->data(), &info,
                   DIB_RGB_COLORS) == *height;
}

}  // namespace user
