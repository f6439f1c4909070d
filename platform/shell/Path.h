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

// Joins a folder and a file name into `out` (MAX_PATH characters) with one "\" between them
// unless the folder already ends in a separator; an absolute `file` (beginning with a separator
// or a drive) stands alone. Either part may be null. Null when the result does not fit.
LPWSTR PathCombineW(LPWSTR out, LPCWSTR folder, LPCWSTR file);
// Removes blanks at both ends of `path`, in place.
void PathRemoveBlanksW(LPWSTR path);
// Paths have no short forms here: an existing file's short name is its long path. 0 with
// ERROR_FILE_NOT_FOUND when the file does not exist; the size needed when it does not fit.
DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size);
