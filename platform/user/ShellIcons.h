// The shell's icons of files: SHGetFileInfoW with SHGFI_ICON gives the built-in icon of the
// item's kind (folder, program, other file) as an icon the caller destroys.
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
