// Internal: the seam between the window model and an on-screen presenter. The model tells the
// presenter which top-level windows are shown and hands it their pixels; the presenter turns a
// person's pointer and keyboard into calls of the Deliver functions below, on the thread that
// owns the window. Without a presenter (no display, or headless asked for) windows exist only in
// the model, as tests and sessions without a screen need.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/user/User.h"

namespace user {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // A top-level window of this process became visible, or its size, position, title, owner or
  // enabled state changed while visible.
  virtual void Show(HWND top) = 0;
  // It was hidden or destroyed.
  virtual void Hide(HWND top) = 0;
  // The window's whole picture: 32-bit 0x00RRGGBB pixels, top row first, `width` per row.
  virtual void Present(HWND top, const uint32_t* pixels, int width, int height) = 0;
  // The character a key press posted by DeliverKey produces (0 for none): the keyboard layout
  // turned it into text when the key went down, and the key data carries it.
  virtual char16_t KeyChar(LPARAM key_data) = 0;
  // The size of the screen the windows appear on.
  virtual SIZE ScreenSize() = 0;
};

// The presenter of this process, made on first use; null when windows run headless. A display
// is used when DISPLAY names a reachable X server and TSL_HEADLESS is unset or "0".
Presenter* ScreenPresenter();
// Why ScreenPresenter() answers null: the process runs headless, or what the display said.
std::string ScreenPresenterFailure();

// Made by the X11 presenter (x11/): null, with a reason, when no display can be reached.
std::unique_ptr<Presenter> ConnectX11Presenter(std::string* reason);

// The model's side, called on the window's own thread.
// A mouse message (WM_MOUSEMOVE, WM_[LR]BUTTON{DOWN,UP,DBLCLK}) at `x`, `y` of the top-level
// window's own pixels (0,0 is its top-left corner, frame included): hit-tested to the control
// under the pointer (or the mouse capture) and posted to it in its client coordinates.
void DeliverPointer(HWND top, UINT message, int x, int y, WPARAM keys);
// A key message (WM_KEYDOWN/UP, WM_SYSKEYDOWN/UP) posted to the window with the keyboard focus
// (or `top` when the focus is elsewhere).
void DeliverKey(HWND top, UINT message, WPARAM virtual_key, LPARAM key_data);
// The close button of the window's frame.
void DeliverClose(HWND top);
// The screen lost the window's picture (exposed): it is presented again.
void DeliverExpose(HWND top);
// The display gave the window the input focus.
void DeliverActivate(HWND top);
// Key data marked as coming from the display (bit 25, unused by the system's own key data).
inline constexpr LPARAM kDisplayKey = LPARAM{1} << 25;
// Above the system's 32 bits of key data: the modifiers held with the key (GetKeyState answers
// with them while the key is handled) and, from bit 32, the key's text (Presenter::KeyChar).
inline constexpr LPARAM kKeyDataShift = LPARAM{1} << 48, kKeyDataControl = LPARAM{1} << 49,
                        kKeyDataAlt = LPARAM{1} << 50;

// Within the model: a window's picture changed; its top-level window is presented again when its
// thread next runs out of messages.
void NoteWindowChanged(HWND window);
void NoteTopLevelShown(HWND top, bool shown);
// Posts the calling thread's next pending pointer or key message; false when none waits.
bool PostNextInput();
// Presents the changed windows of the calling thread (from the message loop's idle point).
void PresentChangedWindows();
// Paints the whole window (frame, caption and every visible child) into its surface and returns
// the surface's pixels; the snapshots and the screen show this same picture.
bool PaintWholeWindow(HWND top, std::vector<uint32_t>* pixels, int* width, int* height);

}  // namespace user
