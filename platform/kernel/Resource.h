// Resources: each module registers a table of typed, named byte blocks when it attaches (the
// program registers its own at start-up), and the resource calls serve them. Tables are built
// from files by the tsl_resources() CMake helper. Lengths inside resource blocks (string
// tables, version blocks) are checked before use.
#pragma once

#include <cstddef>

#include "platform/kernel/Module.h"
#include "platform/win/Memory.h"

struct HRSRC__;
using HRSRC = HRSRC__*;

inline LPCWSTR const RT_CURSOR = MAKEINTRESOURCEW(1);
inline LPCWSTR const RT_BITMAP = MAKEINTRESOURCEW(2);
inline LPCWSTR const RT_ICON = MAKEINTRESOURCEW(3);
inline LPCWSTR const RT_MENU = MAKEINTRESOURCEW(4);
inline LPCWSTR const RT_DIALOG = MAKEINTRESOURCEW(5);
inline LPCWSTR const RT_STRING = MAKEINTRESOURCEW(6);
inline LPCWSTR const RT_FONT = MAKEINTRESOURCEW(8);
inline LPCWSTR const RT_ACCELERATOR = MAKEINTRESOURCEW(9);
inline LPCWSTR const RT_RCDATA = MAKEINTRESOURCEW(10);
inline LPCWSTR const RT_MESSAGETABLE = MAKEINTRESOURCEW(11);
inline LPCWSTR const RT_GROUP_CURSOR = MAKEINTRESOURCEW(12);
inline LPCWSTR const RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline LPCWSTR const RT_VERSION = MAKEINTRESOURCEW(16);
inline LPCWSTR const RT_MANIFEST = MAKEINTRESOURCEW(24);

// Null `module` means the program. Names and types are ids (MAKEINTRESOURCEW), "#123" for an
// id, or strings compared ignoring case. Errors: ERROR_RESOURCE_DATA_NOT_FOUND (the module
// has no table), ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// Prefers `language`, then the neutral language, then any.
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Resources need no freeing; returns FALSE as the obsolete call does.
BOOL FreeResource(HGLOBAL data);

// String `id` of the module's RT_STRING blocks (16 strings per block, block id / 16 + 1).
// Copies at most `size` - 1 characters and terminates; returns the number copied, or 0 with
// ERROR_RESOURCE_NAME_NOT_FOUND. With `size` 0, `buffer` receives a read-only pointer to the
// (unterminated) text and the length is returned.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size);
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

namespace win {

// One entry of a module's resource table. A type or name is a string when `type`/`name` is
// set, else the id. The data stays owned by the module.
struct ResourceEntry {
  const char16_t* type;
  WORD type_id;
  const char16_t* name;
  WORD id;
  WORD language;
  const unsigned char* data;
  size_t size;
};

// Registers (or replaces) the table of `module` (null: the program). The entries are copied;
// the data they point to must live as long as the module. FreeLibrary drops the table of a
// module it unloads.
bool RegisterResources(HMODULE module, const ResourceEntry* entries, size_t count);
void UnregisterResources(HMODULE module);
// Whether `module` (null: the program) has a registered table.
bool HasResources(HMODULE module);

}  // namespace win
