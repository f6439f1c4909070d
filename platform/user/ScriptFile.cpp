#include "platform/user/ScriptFile.h"

#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/user/CommCtrl.h"
#include "platform/user/Internal.h"
#include "platform/user/ScriptedUser.h"
#include "platform/win/CodePage.h"

namespace user {

namespace {

std::mutex g_lock;
std::vector<std::string>& Failures() {
  static auto* failures = new std::vector<std::string>;
  return *failures;
}

void Fail(const std::string& where, const std::string& what) {
  std::lock_guard<std::mutex> guard(g_lock);
  Failures().push_back(where + ": " + what);
}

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
  std::vector<HWND> level{window};
  while (!level.empty()) {
    std::vector<HWND> next;
    for (HWND parent : level) {
      for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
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
  HWND scope = window;
  std::string rest = spec;
  size_t slash;
  while ((slash = rest.find('/')) != std::string::npos) {
    scope = FindIdOrName(scope, rest.substr(0, slash));
    if (!scope)
      return nullptr;
    rest = rest.substr(slash + 1);
  }
  if (!rest.empty() && (rest[0] < '0' || rest[0] > '9'))
    return FindIdOrName(scope, rest);
  const int id = std::atoi(rest.c_str());
  if (HWND fitting = FindFitting(scope, id, fits))
    return fitting;
  return FindControl(scope, id);
}

void Command(HWND control, WORD code) {
  SendMessageW(GetParent(control), WM_COMMAND,
               MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
               reinterpret_cast<LPARAM>(control));
}

bool IsButton(HWND control) {
  return EqualsNoCase(ClassOf(control), u"Button");
}

bool DoClick(HWND control) {
  if (!IsWindowEnabled(control))
    return false;
  if (IsButton(control)) {
    SendMessageW(control, BM_CLICK, 0, 0);
    return true;
  }
  // Owner-drawn and superclassed buttons tell their parent as a button would.
  Command(control, BN_CLICKED);
  return true;
}

bool DoSet(HWND control, const std::u16string& text) {
  if (!EqualsNoCase(ClassOf(control), u"Edit") && !EqualsNoCase(ClassOf(control), u"ComboBox"))
    return false;
  SetFocus(control);
  if (EqualsNoCase(ClassOf(control), u"Edit")) {
    SendMessageW(control, EM_SETSEL, 0, -1);
    SendMessageW(control, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
  } else {
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    Command(control, CBN_EDITCHANGE);
  }
  // The user moves on: the field loses the focus.
  SetFocus(GetParent(control));
  if (GetFocus() == control)
    Command(control, EN_KILLFOCUS);
  return true;
}

bool DoSelect(HWND control, const std::u16string& what) {
  const bool combo = EqualsNoCase(ClassOf(control), u"ComboBox");
  if (!combo && !EqualsNoCase(ClassOf(control), u"ListBox"))
    return false;
  LRESULT index = -1;
  if (!what.empty() && what[0] == u'#') {
    index = std::atoi(win::Utf16ToUtf8(what.substr(1)).c_str());
  } else {
    index = SendMessageW(control, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT,
                         static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(what.c_str()));
  }
  const LRESULT count = SendMessageW(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  if (index < 0 || index >= count || !IsWindowEnabled(control))
    return false;
  SetFocus(control);
  if (combo) {
    SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Command(control, CBN_SELCHANGE);
    Command(control, CBN_SELENDOK);
  } else {
    SendMessageW(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Command(control, LBN_SELCHANGE);
  }
  return true;
}

bool DoCheck(HWND control, int state) {
  if (!IsButton(control) || !IsWindowEnabled(control))
    return false;
  for (int i = 0; i < 3 && SendMessageW(control, BM_GETCHECK, 0, 0) != state; ++i)
    SendMessageW(control, BM_CLICK, 0, 0);
  return SendMessageW(control, BM_GETCHECK, 0, 0) == state;
}

struct Block {
  Expect expect;
  bool open = false;
};

std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string::npos)
    return {};
  size_t b = text.find_last_not_of(" \t\r");
  return text.substr(a, b - a + 1);
}

}  // namespace

bool AddScriptLine(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "answer") {
    int button = 0;
    in >> button;
    std::string text;
    std::getline(in >> std::ws, text);
    if (button <= 0 || text.empty())
      return false;
    Script(Expect().TextContains(win::Utf8ToUtf16(text)).Answer(button));
    return true;
  }
  if (verb == "click") {
    std::string class_name;
    int control = 0;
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
    if (!block.open) {
      if (verb == "window") {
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
    std::istringstream args(rest);
    std::string id;
    args >> id;
    std::string value;
    std::getline(args >> std::ws, value);
    const std::u16string text = win::Utf8ToUtf16(value);
    // Control steps resolve their control when they run.
    auto step = [&](const char* name, std::function<bool(HWND)> act, Fits fits) {
      const std::string spec = id;
      const std::string label = name;
      e.Call([spec, label, where, act, fits](HWND window) {
        HWND control = Resolve(window, spec, fits);
        if (!control || !IsWindowVisible(control)) {
          Fail(where, "no visible control " + spec + " for " + label);
          return;
        }
        if (!act(control))
          Fail(where, label + " " + spec + " could not be done");
      });
    };
    auto of_class = [](std::initializer_list<const char16_t*> names) {
      std::vector<std::u16string> list(names.begin(), names.end());
      return Fits([list](HWND c) {
        for (const std::u16string& name : list) {
          if (EqualsNoCase(ClassOf(c), name))
            return true;
        }
        return false;
      });
    };
    if (verb == "click" && !id.empty()) {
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
    } else if (verb == "menu" && !id.empty()) {
      e.ChooseMenu(static_cast<UINT>(std::atoi(id.c_str())));
    } else if (verb == "pickfile" && !rest.empty()) {
      e.PickFile(win::Utf8ToUtf16(rest));
    } else if (verb == "pickfolder" && !rest.empty()) {
      e.PickFolder(win::Utf8ToUtf16(rest));
    } else if (verb == "pickcolor" && rest.size() == 6) {
      const unsigned long rgb = std::strtoul(rest.c_str(), nullptr, 16);
      e.PickColor(
          RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb)));
    } else if (verb == "answer" && !id.empty()) {
      e.Answer(std::atoi(id.c_str()));
    } else if (verb == "wait" && !id.empty()) {
      e.Wait(static_cast<DWORD>(std::atoi(id.c_str())));
    } else if (verb == "snapshot" && !id.empty()) {
      const std::string file =
          snapshot_dir.empty() ? id + ".png" : snapshot_dir + "/" + id + ".png";
      e.Call([file, where](HWND window) {
        if (!SnapshotWindow(window, file))
          Fail(where, "snapshot " + file + " could not be written");
      });
    } else if (verb == "ok") {
      e.Ok();
    } else if (verb == "cancel") {
      e.Cancel();
    } else {
      *error = where + ": unknown or incomplete step \"" + line + "\"";
      return false;
    }
  }
  if (block.open) {
    *error = path + ": the last window block has no \"end\"";
    return false;
  }
  for (Expect& expect : blocks)
    Script(std::move(expect));
  return true;
}

std::vector<std::string> ScriptFileFailures() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Failures();
}

void ClearScriptFileFailures() {
  std::lock_guard<std::mutex> guard(g_lock);
  Failures().clear();
}

}  // namespace user
