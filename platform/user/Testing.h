// The test mode of USER: the scripted user that answers dialogs, message boxes, menus and
// common dialogs as a person would, the logs of what was shown, snapshots, windows of other
// processes, broadcasts, and the simulated desktop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/user/User.h"

namespace user {

// One expected window and what the user does in it. Matching: every criterion given must hold
// (class name, title, a control id that the window holds). Actions run in order once the
// window is shown; a window left open when the actions run out is closed with Cancel.
class Expect {
 public:
  struct Action {
    enum Kind {
      kSetText,
      kClick,
      kCheck,
      kSelect,
      kSelectText,
      kChooseMenu,
      kAnswer,
      kPickFile,
      kPickColor,
      kPickFolder,
      kWait,
      kCall,
      kChooseMenuPath,
    };
    Kind kind;
    int control = 0;
    std::u16string text;
    LONG_PTR value = 0;
    std::function<void(HWND)> call;
  };

  Expect& Class(std::u16string name);
  Expect& Title(std::u16string title);
  Expect& HasControl(int id);
  // Message boxes match on their text (a substring).
  Expect& TextContains(std::u16string text);

  Expect& SetText(int control, std::u16string text);
  Expect& Click(int control);
  Expect& Check(int control, UINT state);
  Expect& Select(int control, int index);
  Expect& SelectText(int control, std::u16string text);
  // On a tree view: Select counts the items shown top to bottom and SelectText finds a label
  // (expanding its parents); both click the item. SetText renames the selected item through
  // label editing.
  Expect& ChooseMenu(UINT id);
  // Chooses a menu row by its label path, "Page/3-digit number": each part matches a label up
  // to its " / " (the part menus add before a preview). When no enabled row matches, the menu
  // is dismissed and `missing` (if given) runs with a null window.
  Expect& ChooseMenuPath(std::u16string path, std::function<void(HWND)> missing = nullptr);
  Expect& Answer(int button);
  // The common dialogs: the file name (relative to the dialog's folder, or absolute), the
  // colour, or the folder is taken and OK pressed.
  Expect& PickFile(std::u16string path);
  Expect& PickColor(COLORREF color);
  Expect& PickFolder(std::u16string path);
  // Lets the window's own loop run for `ms` milliseconds (timers, posted messages).
  Expect& Wait(DWORD ms);
  Expect& Call(std::function<void(HWND)> action);
  Expect& Ok() { return Click(IDOK); }
  Expect& Cancel() { return Click(IDCANCEL); }

  std::u16string class_name;
  std::u16string title;
  std::u16string text_part;
  int control_id = 0;
  std::vector<Action> actions;
};

// A control addressed by its component Name (the window property "VclComponentName" that
// platform/vcl's controls carry) instead of its id: the returned value stands for the control
// wherever Expect takes a control id.
int Named(const std::u16string& name);

// Appends an expected window to the queue of the scripted user.
void Script(Expect expect);
// Clears the queue and the logs.
void ResetScript();
// Waits until every expected window has appeared and was handled; on a time-out returns false
// and names the first one that never appeared.
bool ScriptDone(DWORD timeout_ms, std::string* error);

struct ShownWindow {
  HWND hwnd;
  std::u16string class_name;
  std::u16string title;
  std::string kind;  // "dialog", "modeless", "messagebox", "menu", "save", "open", ...
  bool scripted;
};
std::vector<ShownWindow> ShownWindows();

struct MessageBoxRecord {
  std::u16string title;
  std::u16string text;
  UINT type;
  int answer;
  bool scripted;
};
std::vector<MessageBoxRecord> MessageBoxLog();

// Paints the window and its children and writes the pixels as a PNG file.
bool SnapshotWindow(HWND window, const std::string& png_path);

// A top-level window attributed to another process: EnumWindows and FindWindow see it,
// broadcasts skip it, and messages to it go nowhere.
HWND CreateForeignWindowForTesting(DWORD process_id,
                                   const std::u16string& class_name,
                                   const std::u16string& title);

struct BroadcastRecord {
  UINT message;
  WPARAM wparam;
  std::u16string text;  // the string of WM_SETTINGCHANGE and WM_DEVMODECHANGE
  UINT flags;
  UINT timeout;
  std::string how;  // "send", "post", "notify", "timeout"
  std::vector<HWND> reached;
  std::vector<HWND> skipped;
};
std::vector<BroadcastRecord> BroadcastLog();
std::vector<DWORD> AllowedForegroundProcesses();
void SetDesktopForTesting(int width, int height, RECT work_area);
bool IsMouseTracked(HWND window);
// The pointer leaves a tracked window: it receives WM_MOUSELEAVE.
void MouseLeaveForTesting(HWND window);
void ResetUserStateForTesting();
// Chooses entry `index` of a combo box with the mouse: a click on its button opens the list,
// then a click on the entry. A click the list refuses leaves the selection; the list is closed
// again either way. True when the entry became the selection.
bool ChooseComboItemForTesting(HWND combo, int index);

// Dialog templates of a module by id, until the kernel's module resource tables provide
// RT_DIALOG: CreateDialogParamW and DialogBoxParamW look here.
void RegisterDialogResource(HINSTANCE module, WORD id, std::vector<BYTE> bytes);

}  // namespace user
