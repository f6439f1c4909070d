// The registry: hives of keys and typed values kept in SQLite databases below the machine root,
// reached through the Windows Reg* calls. Names compare ignoring case and keep the case they
// were created with; keys and values enumerate in sorted order.
//
// Hives: HKEY_LOCAL_MACHINE is <root>/registry/machine.db, HKEY_USERS\.DEFAULT is
// <root>/registry/default.db (both 0644, readable by every user: no place for secrets), and
// each user's hive is <root>/registry/users/<uid>.db (0600, owned by the user; the service
// supervisor makes it for an account that cannot, see UserHive.h). HKEY_CURRENT_USER is the
// calling user's hive, which also appears under HKEY_USERS as that user's SID.
// HKEY_CLASSES_ROOT is a merged view of HKCU\Software\Classes over HKLM\Software\Classes.
//
// The calls return their status code; they do not set the last error.
#pragma once

#include <string>

#include "platform/win/AccessRights.h"
#include "platform/win/Status.h"
#include "platform/win/Types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
using PVOID = void*;
using LPBYTE = BYTE*;
using LPCBYTE = const BYTE*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005u));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ =
    READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
inline constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// RegCreateKeyEx options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// RegGetValue flags.
inline constexpr DWORD RRF_RT_REG_NONE = 0x00000001;
inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x00000004;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x00000020;
inline constexpr DWORD RRF_RT_REG_QWORD = 0x00000040;
inline constexpr DWORD RRF_RT_DWORD = RRF_RT_REG_BINARY | RRF_RT_REG_DWORD;
inline constexpr DWORD RRF_RT_QWORD = RRF_RT_REG_BINARY | RRF_RT_REG_QWORD;
inline constexpr DWORD RRF_RT_ANY = 0x0000FFFF;
inline constexpr DWORD RRF_SUBKEY_WOW6464KEY = 0x00010000;
inline constexpr DWORD RRF_SUBKEY_WOW6432KEY = 0x00020000;
inline constexpr DWORD RRF_NOEXPAND = 0x10000000;
inline constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

// Keys: names are at most 255 characters, value names at most 16383.
LSTATUS RegCreateKeyExW(HKEY key,
                        LPCWSTR sub_key,
                        DWORD reserved,
                        LPWSTR class_name,
                        DWORD options,
                        REGSAM sam_desired,
                        const void* security_attributes,
                        PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCreateKeyExA(HKEY key,
                        LPCSTR sub_key,
                        DWORD reserved,
                        LPSTR class_name,
                        DWORD options,
                        REGSAM sam_desired,
                        const void* security_attributes,
                        PHKEY result,
                        LPDWORD disposition);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM sam_desired, PHKEY result);
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM sam_desired, PHKEY result);
LSTATUS RegCloseKey(HKEY key);

// Values. RegQueryValueEx returns the bytes as stored; RegGetValue adds a missing string
// terminator and checks the type against its RRF_RT_* flags. The A forms convert string data
// between UTF-16 (as stored) and UTF-8 and report sizes in bytes of UTF-8.
LSTATUS RegQueryValueExW(HKEY key,
                         LPCWSTR value_name,
                         LPDWORD reserved,
                         LPDWORD type,
                         LPBYTE data,
                         LPDWORD data_size);
LSTATUS RegQueryValueExA(HKEY key,
                         LPCSTR value_name,
                         LPDWORD reserved,
                         LPDWORD type,
                         LPBYTE data,
                         LPDWORD data_size);
LSTATUS RegGetValueW(HKEY key,
                     LPCWSTR sub_key,
                     LPCWSTR value_name,
                     DWORD flags,
                     LPDWORD type,
                     PVOID data,
                     LPDWORD data_size);
LSTATUS RegGetValueA(HKEY key,
                     LPCSTR sub_key,
                     LPCSTR value_name,
                     DWORD flags,
                     LPDWORD type,
                     PVOID data,
                     LPDWORD data_size);
LSTATUS RegSetValueExW(HKEY key,
                       LPCWSTR value_name,
                       DWORD reserved,
                       DWORD type,
                       const BYTE* data,
                       DWORD data_size);
LSTATUS RegSetValueExA(HKEY key,
                       LPCSTR value_name,
                       DWORD reserved,
                       DWORD type,
                       const BYTE* data,
                       DWORD data_size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name);

// Deleting. RegDeleteKey refuses a key that has subkeys (ERROR_ACCESS_DENIED); RegDeleteTree
// removes the subkey with everything below it, or with a null sub_key everything below `key`;
// SHDeleteKey removes the subkey and everything below it.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key);
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM sam_desired, DWORD reserved);
LSTATUS RegDeleteKeyExA(HKEY key, LPCSTR sub_key, REGSAM sam_desired, DWORD reserved);
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key);
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR sub_key);
LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key);
LSTATUS SHDeleteKeyA(HKEY key, LPCSTR sub_key);

// Enumeration by index in sorted order. Name sizes are in characters and include the
// terminator on input, exclude it on output; a name buffer that is too short gives
// ERROR_MORE_DATA, an index past the end ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumKeyExW(HKEY key,
                      DWORD index,
                      LPWSTR name,
                      LPDWORD name_size,
                      LPDWORD reserved,
                      LPWSTR class_name,
                      LPDWORD class_size,
                      PFILETIME last_write_time);
LSTATUS RegEnumKeyExA(HKEY key,
                      DWORD index,
                      LPSTR name,
                      LPDWORD name_size,
                      LPDWORD reserved,
                      LPSTR class_name,
                      LPDWORD class_size,
                      PFILETIME last_write_time);
LSTATUS RegEnumValueW(HKEY key,
                      DWORD index,
                      LPWSTR value_name,
                      LPDWORD value_name_size,
                      LPDWORD reserved,
                      LPDWORD type,
                      LPBYTE data,
                      LPDWORD data_size);
LSTATUS RegEnumValueA(HKEY key,
                      DWORD index,
                      LPSTR value_name,
                      LPDWORD value_name_size,
                      LPDWORD reserved,
                      LPDWORD type,
                      LPBYTE data,
                      LPDWORD data_size);
LSTATUS RegQueryInfoKeyW(HKEY key,
                         LPWSTR class_name,
                         LPDWORD class_size,
                         LPDWORD reserved,
                         LPDWORD sub_keys,
                         LPDWORD max_sub_key_len,
                         LPDWORD max_class_len,
                         LPDWORD values,
                         LPDWORD max_value_name_len,
                         LPDWORD max_value_len,
                         LPDWORD security_descriptor_size,
                         PFILETIME last_write_time);
LSTATUS RegQueryInfoKeyA(HKEY key,
                         LPSTR class_name,
                         LPDWORD class_size,
                         LPDWORD reserved,
                         LPDWORD sub_keys,
                         LPDWORD max_sub_key_len,
                         LPDWORD max_class_len,
                         LPDWORD values,
                         LPDWORD max_value_name_len,
                         LPDWORD max_value_len,
                         LPDWORD security_descriptor_size,
                         PFILETIME last_write_time);
// Every write is committed when its call returns, so this only checks the handle.
LSTATUS RegFlushKey(HKEY key);

namespace win {

// The file of the hive behind a key handle (predefined or opened), for tools and tests; empty
// for HKEY_USERS itself and for the HKEY_CLASSES_ROOT view.
std::string RegistryHivePath(HKEY key);

// The SID string under which a user's hive appears in HKEY_USERS: the account SID that
// platform/security gives the user.
std::string RegistryUserSid(uint32_t uid);

}  // namespace win
