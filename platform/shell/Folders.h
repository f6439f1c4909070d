// Special folders, the temporary folder and temporary file names.
#pragma once

#include "platform/win/Types.h"

inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_MYDOCUMENTS = CSIDL_PERSONAL;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// Writes a folder's native path (at most MAX_PATH characters with the terminator):
// APPDATA is $XDG_CONFIG_HOME (~/.config), LOCAL_APPDATA is $XDG_DATA_HOME (~/.local/share);
// Desktop, Personal and Pictures come from user-dirs.dirs (default ~/Desktop, ~/Documents,
// ~/Pictures); PROFILE is $HOME; WINDOWS ("windows"), SYSTEM ("system", where the spooler
// keeps its port monitors) and COMMON_APPDATA ("programdata") are folders of the machine root.
// CSIDL_FLAG_CREATE creates the folder. The token argument is ignored: folders are the calling
// user's.
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);

// The machine root's "system" folder (CSIDL_SYSTEM), without a trailing "/". Returns the
// length, or the size needed with the terminator when the buffer is too small; 0 with the last
// error set when there is no machine root.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

// $TMPDIR or /tmp, with a trailing "/". Returns the length, or the size needed with the
// terminator when the buffer is too small.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);

// "<folder>/<first three of prefix><hex number>.TMP". With unique 0 a free number is found and
// the file created (O_EXCL); otherwise the name is only formed. Returns the number, 0 on failure.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name);
