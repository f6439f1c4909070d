// Internal: the window records, the class table and the helpers the USER sources share.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user/User.h"
#include "platform/win/Handle.h"
#include "platform/win/WideText.h"

namespace user {

struct WindowClass {
  std::u16string name;
  WNDPROC proc = nullptr;
  UINT style = 0;
  int window_extra = 0;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;
  HCURSOR cursor = nullptr;
  HICON icon = nullptr;
  bool system = false;
  ATOM atom = 0;
};

// Per-control state lives behind this base, owned by the window.
struct ControlState {
  virtual ~ControlState() = default;
};

struct Window : win::KernelObject {
  win::ObjectType Type() const override { return win::ObjectType::kOther; }

  HWND hwnd = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  std::u16string text;
  DWORD style = 0;
  DWORD exstyle = 0;
  LONG_PTR id = 0;
  LONG_PTR userdata = 0;
  std::vector<BYTE> extra;
  HWND parent = nullptr;
  HWND owner = nullptr;
  std::vector<HWND> children;  // z-order, topmost first
  RECT rect{};                 // in the parent's client coordinates (screen for top level)
  DWORD tid = 0;
  DWORD pid = 0;
  bool foreign = false;
  uint64_t remote = 0;  // a foreign window's handle in its own process
  bool destroyed = false;
  bool needs_paint = false;
  HFONT font = nullptr;
  HMENU menu = nullptr;
  std::map<std::u16string, HANDLE> props;
  std::unique_ptr<ControlState> control;
  // Dialogs.
  bool dialog = false;
  bool ended = false;
  INT_PTR end_result = 0;
  int base_x = 6;  // dialog base units of the template's font, in pixels
  int base_y = 13;
  HWND last_focus = nullptr;
};

// Guards the window tree and the tables. Never held while a window procedure runs.
std::recursive_mutex& TreeLock();
// A copy of the window's children taken under the tree lock, for walks that send messages.
std::vector<HWND> ChildrenSnapshot(const Window& w);
// The window behind a handle; null with ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> GetWindowRecord(HWND hwnd);
// Registers the built-in classes once (controls, dialogs).
void EnsureSystemClasses();
void RegisterSystemClass(const char16_t* name, WNDPROC proc, int extra, UINT style);

// Non-client insets of a window: caption and frame.
RECT NonClientInsets(const Window& window);
// The position of the window's client origin in screen coordinates.
POINT ClientOrigin(HWND hwnd);

// Sends WM_COMMAND (code << 16 | id) from a control to its parent.
// The window's style bits (GWL_STYLE).
DWORD StyleOf(HWND hwnd);

void NotifyParentCommand(HWND control, UINT code);
// Sends WM_NOTIFY with `header` (its hwndFrom, idFrom and code filled in) to the parent.
LRESULT NotifyParent(HWND control, UINT code, void* header);

// Text helpers.
std::u16string ToU16(LPCWSTR text);
// Copies text into a caller buffer of `size` characters with a terminator; returns the
// copied length.
int CopyOut(const std::u16string& text, LPWSTR buffer, int size);

// Drawing helpers of the classic look.
HFONT DialogFont();
// `align`: 0 left, 1 centre, 2 right, with kTextNoPrefix when '&' is plain text (edits).
inline constexpr UINT kTextNoPrefix = 0x10;
void DrawText3d(HDC dc, const RECT& rect, const std::u16string& text, UINT align, bool grayed);
void DrawEdgeRaised(HDC dc, const RECT& rect, bool pushed);
void DrawEdgeSunken(HDC dc, const RECT& rect);
void FillSolid(HDC dc, const RECT& rect, COLORREF color);
void DrawTextLine(HDC dc, int x, int y, const std::u16string& text, COLORREF color);
SIZE TextSize(HDC dc, const std::u16string& text);

// Control classes.
void RegisterControlClasses();
void RegisterComboBoxClasses();
void RegisterCommonControlClasses();
void RegisterTreeViewClass();
// The modal loop that dialogs, property sheets and common dialogs share: runs the scripted
// user for `window`, then pumps until `done()` is true.
void RunModalLoop(HWND window, const std::function<bool()>& done, const char* kind);
// The scripted user's turn when a window is shown modelessly.
void OnWindowShown(HWND window);
// While set on this thread, showing a window does not start the scripted user (a modal
// loop will).
void SuppressShownScript(bool suppress);
// Dialog creation from parsed template bytes (both layouts).
HWND CreateDialogFromBytes(HINSTANCE instance,
                           const BYTE* data,
                           size_t size,
                           HWND parent,
                           DLGPROC proc,
                           LPARAM param,
                           bool child_page);
// In-memory templates carry no size: they are the caller's own data, read at most this far.
inline constexpr size_t kInMemoryTemplateLimit = 0x40000;
// Bytes of a dialog template named by a module and a name (or id).
bool FindDialogTemplate(HINSTANCE instance, LPCWSTR name, const BYTE** data, size_t* size);

// The application windows (top level, WS_EX_APPWINDOW, titled) other processes of this user and
// session can find (WindowList.cpp).
void PublishWindow(HWND hwnd, const std::u16string& title);
void UnpublishWindow(HWND hwnd);
// A foreign record for another process's application window of that title; null when none.
HWND FindPublishedWindow(const std::u16string& title);
// Asks the owner of a foreign window found so to make it the foreground window. With
// wait_for_answer, true once the owner has done so (within two seconds); without, true once
// the request is delivered, as asynchronous positioning of another process's window is: an
// owner busy starting up acts on it when its serving thread next runs.
bool ActivatePublishedWindow(HWND foreign, bool wait_for_answer = true);

}  // namespace user
