// Internal: what the dialogs of this library ask of the scripted user.
#pragma once

#include <optional>
#include <string>

#include "platform/user/CommCtrl.h"
#include "platform/user/Testing.h"

namespace user {

// Private messages by which the scripted user hands a picked file, colour or folder to the
// common dialog it answers: the path in lparam (LPCWSTR), or the colour in wparam. A common
// dialog takes the pick and presses OK; other windows ignore them.
inline constexpr UINT kScriptPickFile = 0x7FF0, kScriptPickColor = 0x7FF1,
                      kScriptPickFolder = 0x7FF2;

// Clicks a tree item on its label, as a user would (selection with its notifications).
void ClickTreeLabel(HWND tree, HTREEITEM item);
// The label of a tree item (empty when the item cannot be read).
std::u16string TreeItemLabel(HWND tree, HTREEITEM item);
// A control with `id` anywhere below `window` (property-sheet pages nest their controls).
HWND FindControl(HWND window, int id);
// The control below `window` whose component Name is `name` (ignoring case), level by level.
HWND FindControlByName(HWND window, const std::u16string& name);
// Takes the first expected entry that matches the window, logging the window as shown.
std::optional<Expect> TakeExpected(HWND hwnd,
                                   const std::u16string& class_name,
                                   const std::u16string& title,
                                   const std::u16string& text,
                                   const char* kind);

// The scripted user of a process started by a test: expected windows from the file named by
// TSL_USER_SCRIPT (each file loaded once, before the next window), and one line per event appended
// to the file named by TSL_USER_LOG ("shown", "messagebox", "text", "progress").
void LoadProcessScript();
void LogProcessEvent(const std::string& what, const std::u16string& text);

}  // namespace user
