// The shell's icons of files: SHGetFileInfoW with SHGFI_ICON gives the built-in icon of the
// item's kind (folder, program, other file) as an icon the caller destroys, and ExtractIconExW
// takes icons by index from the built-in icon file (shell::kBuiltinIconFile), the only file here
// that holds icons: Linux programs carry no icon resources.
#pragma once

#include "platform/user/User.h"

struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[260];
  WCHAR szTypeName[80];
};
inline constexpr UINT SHGFI_ICON = 0x100, SHGFI_LARGEICON = 0x0, SHGFI_SMALLICON = 0x1;

// Only SHGFI_ICON (with the size flags) is answered. 0 for a missing item or other requests.
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);

// With index -1 and no arrays: the number of icons in `file`. Otherwise up to `count` icons
// from `index` on, 32 x 32 into `large` and 16 x 16 into `small` (either may be null), each
// destroyed by the caller; returns how many were taken (per array). 0 for any other file, an
// index out of range, or a resource id (other negative indexes).
UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count);
