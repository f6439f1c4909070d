// Internal to the window manager: the process-wide window tables and the helpers that the
// window, placement and message files share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/user/Internal.h"
#include "platform/user/Testing.h"

namespace user::wm {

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

Tables& T();

extern thread_local HWND t_focus;
extern thread_local HWND t_active;
extern thread_local int t_in_send;

// A titled top-level window of this process that other processes may find.
bool IsAppWindow(const user::Window& w);
std::u16string ClassNameOf(LPCWSTR name);
void RemoveFromList(std::vector<HWND>& list, HWND hwnd);
std::vector<HWND>& SiblingList(Window& w);
// Places `hwnd` in its sibling list: topmost windows stay above the others.
void PlaceInZOrder(Window& w, HWND after);
std::vector<HWND> TopLevelSnapshot();

}  // namespace user::wm
