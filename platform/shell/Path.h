// Path helpers of the shell. The path converter itself (win::NativePath, win::WidePath) lives
// in platform/win, so that every area converts alike.
#pragma once

#include <string_view>

#include "platform/win/NativePath.h"
#include "platform/win/Types.h"

inline constexpr DWORD MAX_PATH = 260;

namespace win {

// Copies text with its terminator into a caller's buffer of `size` characters. Returns the
// length without the terminator, or, when it does not fit, the size needed with the terminator
// (the GetTempPath / GetEnvironmentVariable convention).
DWORD CopyToBuffer(std::u16string_view text, LPWSTR buffer, DWORD size);

}  // namespace win
