// SHFileOperationW: move, copy and delete of files, renaming to "name (2).ext" on a collision.
//
// A move within one file system is a rename. Anything else is written to a hidden temporary
// name in the target folder, synced, and renamed into place without replacing anything; a
// moved source is removed only after that. So a kill at any moment leaves the file whole
// somewhere, and never a partial file under a final name. Folders are not handled (the
// callers move files only): a folder source fails with ERROR_ACCESS_DENIED.
//
// No symbolic link is followed, neither in the folders above a source or target nor in the
// last name: the callers work as root in folders other accounts can write to, where a link
// would carry the file elsewhere. A link on the way fails (ERROR_BAD_PATHNAME); a
// link as the source is moved or deleted itself and refused for a copy.
#pragma once

#include <string>

#include "platform/win/Types.h"

inline constexpr UINT FO_MOVE = 0x0001;
inline constexpr UINT FO_COPY = 0x0002;
inline constexpr UINT FO_DELETE = 0x0003;
inline constexpr UINT FO_RENAME = 0x0004;

using FILEOP_FLAGS = WORD;
inline constexpr FILEOP_FLAGS FOF_MULTIDESTFILES = 0x0001;
inline constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;
inline constexpr FILEOP_FLAGS FOF_RENAMEONCOLLISION = 0x0008;
inline constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;
inline constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x0040;
inline constexpr FILEOP_FLAGS FOF_FILESONLY = 0x0080;
inline constexpr FILEOP_FLAGS FOF_NOCONFIRMMKDIR = 0x0200;
inline constexpr FILEOP_FLAGS FOF_NOERRORUI = 0x0400;

struct SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  LPCWSTR pFrom;  // one or more paths, each terminated, the list ended by an empty one
  LPCWSTR pTo;    // a folder, or with FOF_MULTIDESTFILES one target per source
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCWSTR lpszProgressTitle;
};

// Returns 0, or the Win32 code of the first failure (the remaining sources are not touched).
// Without FOF_RENAMEONCOLLISION an existing target fails with ERROR_FILE_EXISTS.
int SHFileOperationW(SHFILEOPSTRUCTW* operation);

namespace win {
// The name that a collision gives for the n-th copy: "name (n).ext".
std::string CollisionName(const std::string& file_name, int n);
}  // namespace win
