// Modules: shared libraries loaded with dlopen and reference-counted, the main program, and
// the loaded objects of the process. A module handle is the base address of the object, so
// GetModuleHandleExW(FROM_ADDRESS) finds the module of any code or data address.
//
// "name.dll" is served by "name.so" or "libname.so" in the same folder (ignoring case); a bare
// name is looked up in the folder of the program and in the folder of the platform libraries.
// System libraries that have no stand-in fail with ERROR_MOD_NOT_FOUND.
//
// A module may export `extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)`; it is called
// with DLL_PROCESS_ATTACH when the module is first loaded (FALSE fails the load with
// ERROR_DLL_INIT_FAILED) and with DLL_PROCESS_DETACH when its last reference goes. Modules
// set themselves up there, never in static constructors.
#pragma once

#include <string>

#include "platform/win/Types.h"

using HMODULE = HINSTANCE;
using FARPROC = void (*)();
using DLLMAIN = BOOL (*)(HINSTANCE module, DWORD reason, LPVOID reserved);

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;

// Integer resource names and types: a pointer value below 0x10000 is an id.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) {
  return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id));
}
inline LPCSTR MAKEINTRESOURCEA(WORD id) {
  return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(id));
}
inline bool IS_INTRESOURCE(const void* p) {
  return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0;
}

// Loads a module, or adds a reference to a loaded one. Null with ERROR_MOD_NOT_FOUND,
// ERROR_BAD_FORMAT or ERROR_DLL_INIT_FAILED.
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryA(LPCSTR name);
// `file` must be null; the flags are accepted and loading is the same.
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
// Drops a reference; the last one calls DllMain(DLL_PROCESS_DETACH), drops the module's
// resources and unloads it. Modules the layer did not load (the program, the platform
// libraries) and pinned modules stay.
BOOL FreeLibrary(HMODULE module);
// Drops the reference a thread holds on its own module and ends the thread. The module is
// unloaded after the thread's stack has been unwound, so its code is never pulled from under it.
[[noreturn]] void FreeLibraryAndExitThread(HMODULE module, DWORD exit_code);
BOOL DisableThreadLibraryCalls(HMODULE module);

// An exported C symbol of the module (ERROR_PROC_NOT_FOUND when missing). An ordinal (a
// name below 0x10000) is not supported.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

// Null names the main program. A name is matched against loaded modules by base name,
// ignoring case and with the ".dll" mapping. No reference is added.
HMODULE GetModuleHandleW(LPCWSTR name);
HMODULE GetModuleHandleA(LPCSTR name);
// FROM_ADDRESS takes `name` as an address inside the module. Adds a reference unless
// UNCHANGED_REFCOUNT; PIN keeps the module loaded until the process ends.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);

// The full path of a module (null: the program, from /proc/self/exe). Returns the length
// without the terminator; when `size` is too small the path is cut, terminated, `size` is
// returned and the last error is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

namespace win {

// The native path of a module (the program for null), or empty when `module` is not one.
std::string ModulePath(HMODULE module);
// The number of references the layer holds on a module it loaded (0 for others), for tests.
int ModuleReferenceCount(HMODULE module);

}  // namespace win
