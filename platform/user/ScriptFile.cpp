/*
 * Turns a script text into queued expectations for the scripted user and supplies the actions that
 * work the controls once a window turns up. LoadScriptFile parses line by line and attaches each
 * step to the open window block as a callback, so parsing errors come back at once, while errors
 * of a running step go through Fail into a shared, locked list. A control step first resolves its
 * ID to a window and then runs one of the Do functions, which send window messages and, where a
 * control would stay silent, the matching notification to its parent. Callers queue a script, let
 * it run and then read the list with ScriptFileFailures.
 */
#include "platform/user/ScriptFile.h"

#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Wait.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/Internal.h"
#include "platform/user/ScriptedUser.h"
#include "platform/win/CodePage.h"

namespace user {

namespace {

// Guards the list behind Failures(); Fail, ScriptFileFailures and ClearScriptFileFailures each
// hold it while they touch the list.
std::mutex g_lock;
// The list is created on first use and not deleted, so a step that fails while the process is
// shutting down still finds it. Callers must hold g_lock.
std::vector<std::string>& Failures() {
  static auto* failures = new std::vector<std::string>;
  return *failures;
}

void Fail(const std::string& where, const std::string& what) {
  std::lock_guard<std::mutex> guard(g_lock);
  Failures().push_back(where + ": " + what);
}

// The buffer starts zeroed, so a failed call gives an empty string, which matches no class. A name
// of more than 63 characters is cut.
std::u16string ClassOf(HWND window) {
  char16_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

using Fits = std::function<bool(HWND)>;

// The first visible control with `id` below `window` whose class fits the step, level by level
// (pages nest dialogs, and ids repeat between them: a page's colour list and its sub-page's
// composition list, a frame and a format list).
HWND FindFitting(HWND window, int id, const Fits& fits) {
  // A breadth-first walk: a match near the window wins over one nested deeper, and among the
  // windows of one level the order is that of the parents, then the Z order.
  std::vector<HWND> level{window};
  while (!level.empty()) {
    std::vector<HWND> next;
    for (HWND parent : level) {
      for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // IsWindowVisible also demands visible ancestors, so the controls of a hidden page are
        // passed over although the walk goes through them.
        if (GetDlgCtrlID(c) == id && IsWindowVisible(c) && fits(c))
          return c;
        next.push_back(c);
      }
    }
    level = std::move(next);
  }
  return nullptr;
}

// A control id, or a component Name when the text does not start with a digit.
HWND FindIdOrName(HWND scope, const std::string& part) {
  if (!part.empty() && (part[0] < '0' || part[0] > '9'))
    return FindControlByName(scope, win::Utf8ToUtf16(part));
  return FindControl(scope, std::atoi(part.c_str()));
}

// The control of `spec` ("ID" or "PARENT/ID"; an ID may be a component Name) below `window`.
HWND Resolve(HWND window, const std::string& spec, const Fits& fits) {
  // For "1024/1" the loop makes control 1024 the scope and leaves "1", which is then looked up
  // inside it. Only the last part is tested against `fits`.
  HWND scope = window;
  std::string rest = spec;
  size_t slash;
  while ((slash = rest.find('/')) != std::string::npos) {
    scope = FindIdOrName(scope, rest.substr(0, slash));
    if (!scope)
      return nullptr;
    rest = rest.substr(slash + 1);
  }
  // A component Name goes straight to the name lookup without the class filter, so the Do
  // functions check the class again themselves.
  if (!rest.empty() && (rest[0] < '0' || rest[0] > '9'))
    return FindIdOrName(scope, rest);
  const int id = std::atoi(rest.c_str());
  if (HWND fitting = FindFitting(scope, id, fits))
    return fitting;
  // With no visible fitting control the plain lookup decides. What it returns may be hidden or of
  // another class, so callers test visibility and the action may still refuse it.
  return FindControl(scope, id);
}

// Sends the parent what the control itself would send: id in the low word, notification code in
// the high word, handle in the LPARAM. The actions need it because messages such as CB_SETCURSEL
// change a control without notifying its parent.
void Command(HWND control, WORD code) {
  SendMessageW(GetParent(control), WM_COMMAND,
               MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
               reinterpret_cast<LPARAM>(control));
}

bool IsButton(HWND control) {
  return win::EqualsIgnoreCase(ClassOf(control), u"Button");
}

bool DoClick(HWND control) {
  if (!IsWindowEnabled(control))
    return false;
  if (IsButton(control)) {
    // BM_CLICK makes the button notify its parent itself, so no Command follows. The call returns
    // only when the parent's handler does, including any modal dialog that handler runs.
    SendMessageW(control, BM_CLICK, 0, 0);
    return true;
  }
  // Owner-drawn and superclassed buttons tell their parent as a button would.
  Command(control, BN_CLICKED);
  return true;
}

// Replaces the whole text, then takes the focus away so that a parent which reads or validates a
// field on leaving it does so.
bool DoSet(HWND control, const std::u16string& text) {
  if (!win::EqualsIgnoreCase(ClassOf(control), u"Edit") &&
      !win::EqualsIgnoreCase(ClassOf(control), u"ComboBox"))
    return false;
  SetFocus(control);
  if (win::EqualsIgnoreCase(ClassOf(control), u"Edit")) {
    // Selecting from 0 to -1 covers the whole text, so the replacement below leaves nothing of the
    // old content.
    SendMessageW(control, EM_SETSEL, 0, -1);
    SendMessageW(control, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
  } else {
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    Command(control, CBN_EDITCHANGE);
  }
  // The user moves on: the field loses the focus.
  SetFocus(GetParent(control));
  // If the focus is still on the control after the move, no loss of focus was reported, so the
  // parent is told by hand.
  if (GetFocus() == control)
    Command(control, EN_KILLFOCUS);
  return true;
}

// Picks by exact text or, with "#N", by zero-based position: "#2" is the third row.
bool DoSelect(HWND control, const std::u16string& what) {
  const bool combo = win::EqualsIgnoreCase(ClassOf(control), u"ComboBox");
  if (!combo && !win::EqualsIgnoreCase(ClassOf(control), u"ListBox"))
    return false;
  LRESULT index = -1;
  if (!what.empty() && what[0] == u'#') {
    index = std::atoi(win::Utf16ToUtf8(what.substr(1)).c_str());
  } else {
    // Starting at -1 searches the list from the top. No match yields a negative index, which the
    // range test below turns into a failure.
    index = SendMessageW(control, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT,
                         static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(what.c_str()));
  }
  const LRESULT count = SendMessageW(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  if (index < 0 || index >= count || !IsWindowEnabled(control))
    return false;
  SetFocus(control);
  if (combo) {
    // Setting the selection by message sends no notification, so the parent would keep its old
    // state without the commands that follow.
    SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Command(control, CBN_SELCHANGE);
    Command(control, CBN_SELENDOK);
  } else {
    SendMessageW(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Command(control, LBN_SELCHANGE);
  }
  return true;
}

// Clicks instead of setting the state, so the parent hears of each change. Three tries cover a
// three-state box: going from 1 to 0 takes two clicks, through 2. A button that doesn't take the
// state, such as a radio button asked to clear itself, ends as a failure.
bool DoCheck(HWND control, int state) {
  if (!IsButton(control) || !IsWindowEnabled(control))
    return false;
  for (int i = 0; i < 3 && SendMessageW(control, BM_GETCHECK, 0, 0) != state; ++i)
    SendMessageW(control, BM_CLICK, 0, 0);
  return SendMessageW(control, BM_GETCHECK, 0, 0) == state;
}

// Unlike DoSet this keeps the current selection and leaves the focus in the field, so successive
// "type" steps continue at the caret.
bool DoType(HWND control, const std::u16string& text) {
  if (!win::EqualsIgnoreCase(ClassOf(control), u"Edit") || !IsWindowEnabled(control))
    return false;
  SetFocus(control);
  SendMessageW(control, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
  return true;
}

// Drops the quotes only as a pair: a lone quote, or one at just one end, stays part of the text.
std::u16string Unquote(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return win::Utf8ToUtf16(text.substr(1, text.size() - 2));
  return win::Utf8ToUtf16(text);
}

// The first visible tree view below `window`, level by level.
HWND FindTree(HWND window) {
  std::vector<HWND> level{window};
  while (!level.empty()) {
    std::vector<HWND> next;
    for (HWND parent : level) {
      for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (IsWindowVisible(c) && win::EqualsIgnoreCase(ClassOf(c), WC_TREEVIEWW))
          return c;
        next.push_back(c);
      }
    }
    level = std::move(next);
  }
  return nullptr;
}

// The child of `parent` (the top level for null) labelled `label`. `parent` is expanded first,
// so that a tree filled on demand lists its children. The bound only matters when the label
// never comes: a folder tree whose loader lists a crowded folder through a remote engine can
// take tens of seconds on a loaded machine.
constexpr DWORD kTreeLoadWait = 60000;

// Looks only at items already in the tree and compares whole labels, case included. Expanding the
// parent is left to ChildLabelled.
HTREEITEM FindChildLabelled(HWND tree, HTREEITEM parent, const std::u16string& label) {
  HTREEITEM item = parent ? TreeView_GetChild(tree, parent) : TreeView_GetRoot(tree);
  for (; item; item = TreeView_GetNextSibling(tree, item)) {
    if (TreeItemLabel(tree, item) == label)
      return item;
  }
  return nullptr;
}

// A tree may fill an expanded item later (a folder tree lists on a loader thread): the window's
// messages run while the label is awaited, for at most `wait_ms`.
// Runs the thread's messages for up to 20 ms.
void PumpBriefly() {
  // With no handles to wait for, this returns as soon as a message arrives or after 20 ms. The
  // loop then empties the queue, which lets work posted to this thread reach its window.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The lookup comes before the deadline test, so a `wait_ms` of 0 still means one full try after
// expanding.
HTREEITEM ChildLabelled(HWND tree,
                        HTREEITEM parent,
                        const std::u16string& label,
                        DWORD wait_ms = 0) {
  if (parent)
    TreeView_Expand(tree, parent, TVE_EXPAND);
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  for (;;) {
    if (HTREEITEM item = FindChildLabelled(tree, parent, label))
      return item;
    // Messages run while waiting may destroy the tree, so its handle is tested again on each
    // round.
    if (GetTickCount64() >= deadline || !IsWindow(tree))
      return nullptr;
    PumpBriefly();
  }
}

// A dialog may show before its tree view does: the tree is awaited like its items.
HWND WaitForTree(HWND window) {
  // Gives up after kTreeLoadWait, or earlier when the window itself is closed while messages run.
  const ULONGLONG deadline = GetTickCount64() + kTreeLoadWait;
  for (;;) {
    if (HWND tree = FindTree(window))
      return tree;
    if (GetTickCount64() >= deadline || !IsWindow(window))
      return nullptr;
    PumpBriefly();
  }
}

// Selects the item at `path` ("Top/Child/..."); on failure `*missing` names the label that
// was not found (empty when there was no tree).
bool DoTree(HWND window, const std::u16string& path, std::u16string* missing) {
  HWND tree = WaitForTree(window);
  if (!tree || path.empty())
    return false;
  std::vector<std::u16string> labels;
  // Splits at every slash: "A/B" gives "A" with `start` moving to 2, then "B" as the remainder. A
  // label that itself contains a slash therefore can't be named.
  for (size_t start = 0;;) {
    const size_t slash = path.find(u'/', start);
    labels.push_back(path.substr(start, slash == std::u16string::npos ? slash : slash - start));
    if (slash == std::u16string::npos)
      break;
    start = slash + 1;
  }
  // The first label names a top item or a child of one (a tree whose top is the computer or
  // the server).
  HTREEITEM item = nullptr;
  // Runs at most twice. The first pass looks at the top items and then at the children of each
  // without waiting, so a child of a top item is found at once. Only if both fail does the second
  // pass wait up to 60 seconds for a top item, and then look at the children once more.
  for (DWORD wait = 0; !item; wait = kTreeLoadWait) {
    item = ChildLabelled(tree, nullptr, labels[0], wait);
    for (HTREEITEM top = TreeView_GetRoot(tree); !item && top;
         top = TreeView_GetNextSibling(tree, top))
      item = ChildLabelled(tree, top, labels[0]);
    if (wait)
      break;
  }
  if (!item)
    *missing = labels[0];
  // Below the top, items may still be loading.
  for (size_t i = 1; item && i < labels.size(); ++i) {
    item = ChildLabelled(tree, item, labels[i], kTreeLoadWait);
    if (!item)
      *missing = labels[i];
  }
  if (!item)
    return false;
  ClickTreeLabel(tree, item);
  // The tree's parent can refuse a change of selection, so the result is read back instead of
  // assumed.
  return TreeView_GetSelection(tree) == item;
}

bool DoRename(HWND window, const std::u16string& text) {
  HWND tree = FindTree(window);
  if (!tree)
    return false;
  // An edit already under way, such as that of a newly created item, is used as it is; otherwise
  // one is started on the selected item.
  HWND edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0));
  if (!edit) {
    HTREEITEM selected = TreeView_GetSelection(tree);
    edit = selected ? TreeView_EditLabel(tree, selected) : nullptr;
  }
  if (!edit)
    return false;
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // FALSE ends the edit by accepting the text; TRUE would cancel it.
  TreeView_EndEditLabelNow(tree, FALSE);
  return true;
}

// The window block being read; `open` is true between its "window" line and its "end".
struct Block {
  Expect expect;
  bool open = false;
};

// Carriage returns count as blanks, so files with either kind of line ending read alike. A line of
// blanks becomes empty.
std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string::npos)
    return {};
  size_t b = text.find_last_not_of(" \t\r");
  return text.substr(a, b - a + 1);
}

}  // namespace

// Queues nothing unless the line is complete, and returns false so that the caller can report it.
bool AddScriptLine(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "answer") {
    int button = 0;
    in >> button;
    std::string text;
    // Skipping blanks first and then reading to the end keeps the spaces inside the text: "answer
    // 6 Save it?" gives button 6 and "Save it?".
    std::getline(in >> std::ws, text);
    if (button <= 0 || text.empty())
      return false;
    Script(Expect().TextContains(win::Utf8ToUtf16(text)).Answer(button));
    return true;
  }
  if (verb == "click") {
    std::string class_name;
    int control = 0;
    // Stays 0 when the line names no wait, which makes the last field optional.
    DWORD wait = 0;
    in >> class_name >> control >> wait;
    if (class_name.empty() || control == 0)
      return false;
    Script(Expect().Class(win::Utf8ToUtf16(class_name)).Wait(wait).Click(control));
    return true;
  }
  return false;
}

bool LoadScriptFile(const std::string& path, const std::string& snapshot_dir, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  // Finished blocks are held here, in file order, until the whole file has been read.
  std::vector<Expect> blocks;
  Block block;
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    const std::string line = Trim(raw);
    const std::string where = path + ":" + std::to_string(number);
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::string rest;
    std::getline(words >> std::ws, rest);
    // Outside a block only "window" and the one-line forms are accepted. "click" and "answer" thus
    // take different arguments inside a block and outside it.
    if (!block.open) {
      if (verb == "window") {
        // "end" moves the expectation out of `block`, so each new block starts from a fresh one.
        block = Block{};
        block.open = true;
        if (rest.rfind("class:", 0) == 0)
          block.expect.Class(win::Utf8ToUtf16(rest.substr(6)));
        else
          block.expect.Title(win::Utf8ToUtf16(rest));
        continue;
      }
      if (AddScriptLine(line))
        continue;
      *error = where + ": expected \"window\" or a one-line step";
      return false;
    }
    Expect& e = block.expect;
    if (verb == "end") {
      blocks.push_back(std::move(e));
      block.open = false;
      continue;
    }
    // Splits the arguments once more: "set 1136 a b" gives id "1136" and value "a b". Steps that
    // take a path or label use `rest` whole instead.
    std::istringstream args(rest);
    std::string id;
    args >> id;
    std::string value;
    std::getline(args >> std::ws, value);
    const std::u16string text = win::Utf8ToUtf16(value);
    // Control steps resolve their control when they run.
    auto step = [&](const char* name, std::function<bool(HWND)> act, const Fits& fits) {
      // The step runs after this function's locals are gone, so everything is captured by copy,
      // including `where`, which lets a late failure still name its script line.
      e.Call([spec = id, label = std::string(name), where, act, fits](HWND window) {
        HWND control = Resolve(window, spec, fits);
        if (!control || !IsWindowVisible(control)) {
          Fail(where,
               std::string("no visible control ").append(spec).append(" for ").append(label));
          return;
        }
        if (!act(control))
          Fail(where, (label + " ").append(spec).append(" could not be done"));
      });
    };
    auto of_class = [](std::initializer_list<const char16_t*> names) {
      // The names are copied into the filter because the array behind an initializer list doesn't
      // outlive the call.
      std::vector<std::u16string> list(names.begin(), names.end());
      return Fits([list](HWND c) {
        for (const std::u16string& name : list) {
          if (win::EqualsIgnoreCase(ClassOf(c), name))
            return true;
        }
        return false;
      });
    };
    if (verb == "click" && !id.empty()) {
      // Any class is accepted, since owner-drawn and superclassed buttons carry other class names;
      // DoClick tells them apart.
      step("click", DoClick, [](HWND) { return true; });
    } else if (verb == "set" && !id.empty()) {
      step(
          "set", [text](HWND c) { return DoSet(c, text); }, of_class({u"Edit", u"ComboBox"}));
    } else if (verb == "select" && !id.empty() && !value.empty()) {
      step(
          "select", [text](HWND c) { return DoSelect(c, text); },
          of_class({u"ComboBox", u"ListBox"}));
    } else if (verb == "check" && (value == "0" || value == "1")) {
      const int state = value == "1" ? 1 : 0;
      step(
          "check", [state](HWND c) { return DoCheck(c, state); }, of_class({u"Button"}));
    } else if (verb == "enabled" && (value == "0" || value == "1")) {
      const bool wanted = value == "1";
      // Reads the state without acting on the control. IsWindowEnabled returns an integer, so it
      // is reduced to a bool before being compared with `wanted`.
      e.Call([spec = id, wanted, where](HWND window) {
        HWND control = Resolve(window, spec, [](HWND) { return true; });
        if (!control || !IsWindowVisible(control))
          Fail(where, "no visible control " + spec + " for enabled");
        else if ((IsWindowEnabled(control) != FALSE) != wanted)
          Fail(where, "control " + spec + (wanted ? " is greyed" : " is enabled"));
      });
    } else if (verb == "type" && !id.empty() && !value.empty()) {
      step(
          "type", [text](HWND c) { return DoType(c, text); }, of_class({u"Edit"}));
    } else if (verb == "menu" && !rest.empty()) {
      // Queued when the step runs, for the menu that the following steps open.
      const bool by_id = rest.find_first_not_of("0123456789") == std::string::npos;
      // Digits alone mean a command id. A quoted path contains quotes, so even "\"123\"" is taken
      // as a label.
      const UINT number = by_id ? static_cast<UINT>(std::atoi(rest.c_str())) : 0;
      const std::u16string path = Unquote(rest);
      e.Call([by_id, number, path, where](HWND) {
        Expect menu;
        // #32768 is the system's window class for popup menus.
        menu.Class(u"#32768");
        if (by_id) {
          menu.ChooseMenu(number);
        } else {
          menu.ChooseMenuPath(
              path, [where, path](HWND) { Fail(where, "no menu row " + win::Utf16ToUtf8(path)); });
        }
        // Queued from inside the running step, so the expectation exists before a later step opens
        // the menu and is held up in the menu's own message loop.
        Script(std::move(menu));
      });
    } else if (verb == "tree" && !rest.empty()) {
      const std::u16string path = Unquote(rest);
      e.Call([path, where](HWND window) {
        std::u16string missing;
        if (!DoTree(window, path, &missing))
          Fail(where, "no tree item " + win::Utf16ToUtf8(path) +
                          (missing.empty() ? " (no tree view)"
                                           : " (no \"" + win::Utf16ToUtf8(missing) + "\")"));
      });
    } else if (verb == "rename" && !rest.empty()) {
      const std::u16string label = Unquote(rest);
      e.Call([label, where](HWND window) {
        if (!DoRename(window, label))
          Fail(where, "no tree label to rename");
      });
    } else if (verb == "pickfile" && !rest.empty()) {
      e.PickFile(win::Utf8ToUtf16(rest));
    } else if (verb == "pickfolder" && !rest.empty()) {
      e.PickFolder(win::Utf8ToUtf16(rest));
    } else if (verb == "pickcolor" && rest.size() == 6) {
      // "FF8000" parses to 0xFF8000; the shifts and byte casts take out 255, 128 and 0. RGB is
      // needed because a COLORREF keeps red in the lowest byte, the reverse of the script's order.
      const unsigned long rgb = std::strtoul(rest.c_str(), nullptr, 16);
      e.PickColor(
          RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb)));
    } else if (verb == "answer" && !id.empty()) {
      e.Answer(std::atoi(id.c_str()));
    } else if (verb == "wait" && !id.empty()) {
      e.Wait(static_cast<DWORD>(std::atoi(id.c_str())));
    } else if (verb == "snapshot" && !id.empty()) {
      // The name is a file stem: "main" with directory "out" gives "out/main.png", and without a
      // directory "main.png" relative to the current one.
      const std::string file =
          snapshot_dir.empty() ? id + ".png" : (snapshot_dir + "/").append(id).append(".png");
      e.Call([file, where](HWND window) {
        if (!SnapshotWindow(window, file))
          Fail(where, "snapshot " + file + " could not be written");
      });
    } else if (verb == "ok") {
      e.Ok();
    } else if (verb == "cancel") {
      e.Cancel();
    } else {
      *error = (where + ": unknown or incomplete step \"").append(line).append("\"");
      // Known verbs also end here when their arguments are missing or out of range, for instance
      // "select 12" without a text or "check 5 2", because each branch above tests its arguments.
      return false;
    }
  }
  if (block.open) {
    *error = path + ": the last window block has no \"end\"";
    return false;
  }
  // Reached only when every line was accepted, so a malformed line leaves no window block queued.
  // One-line steps were queued as they were read.
  for (Expect& expect : blocks)
    Script(std::move(expect));
  return true;
}

// Returns a copy made under the lock, so the caller can walk it while steps still add failures.
std::vector<std::string> ScriptFileFailures() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Failures();
}

// Failures pile up across scripts until this is called.
void ClearScriptFileFailures() {
  std::lock_guard<std::mutex> guard(g_lock);
  Failures().clear();
}

}  // namespace user
