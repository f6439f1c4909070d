// File versions: GetFileVersionInfo reads the RT_VERSION resource (id 1) of one of our own
// modules, and VerQueryValue walks the block ("\" for the fixed info,
// "\StringFileInfo\<langcp>\<name>", "\VarFileInfo\Translation"). Files that are not our
// modules have no version. Every length inside the block is checked before use.
#pragma once

#include "platform/kernel/Resource.h"

using PUINT = UINT*;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

// The size of the file's version block; 0 with ERROR_FILE_NOT_FOUND, or with
// ERROR_RESOURCE_TYPE_NOT_FOUND when the file is not a module with a version. `handle` (may
// be null) is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle);
// Copies the block; FALSE with ERROR_INSUFFICIENT_BUFFER when `size` is too small.
BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data);
// Points `value` into `block`. `length` is in characters for texts (with the terminator) and
// in bytes otherwise. FALSE (ERROR_RESOURCE_TYPE_NOT_FOUND) when the path does not exist or
// the block is malformed.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT length);
