// Small helpers of the settings interface: centring a window, the host's file name and a file's
// description from its version block.
#pragma once

#include <string>

#include "platform/user/User.h"

namespace Prn {

// Centres `window` horizontally over `reference` (its parent when null) and, with `vertical`,
// vertically; size and z-order stay.
void CenterWindow(HWND window, HWND reference, bool vertical);
// The file name of this process's executable, without its folder. False when the module path
// cannot be read.
bool GetHostFileName(char16_t* buffer, size_t capacity);
// The "FileDescription" of the file's first translation; empty without one.
bool GetFileDescription(const char16_t* path, std::u16string* text);

}  // namespace Prn
