// ShellExecute(Ex)W: the "open" and "explore" verbs through xdg-open, with a recorder for tests.
#pragma once

#include <string>
#include <vector>

#include "platform/win/ShowCommands.h"
#include "platform/win/Types.h"

inline constexpr INT_PTR SE_ERR_FNF = 2;
inline constexpr INT_PTR SE_ERR_PNF = 3;
inline constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
inline constexpr INT_PTR SE_ERR_OOM = 8;
inline constexpr INT_PTR SE_ERR_NOASSOC = 31;

inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIconOrMonitor;
  HANDLE hProcess;  // always null: the opener is not a process the caller should wait on
};
static_assert(sizeof(SHELLEXECUTEINFOW) == 112);

// "open" (also a null verb) and "explore" hand the file, folder or URL to xdg-open as one
// argument, never through a shell. Other verbs give SE_ERR_NOASSOC. Returns a value above 32 on
// success. A local file that does not exist gives SE_ERR_FNF.
HINSTANCE ShellExecuteW(HWND owner,
                        LPCWSTR verb,
                        LPCWSTR file,
                        LPCWSTR parameters,
                        LPCWSTR directory,
                        INT show);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

namespace win {

struct ShellExecuteRecord {
  std::string verb;  // lower case, "open" for a null verb
  std::string file;  // as given (UTF-8)
  std::string parameters;
  std::string directory;
  int show = 0;
  std::vector<std::string> argv;  // what would have been run
};

// Test mode: calls are recorded and nothing is run. Also on when TSL_SHELL_EXECUTE_LOG names a
// file, to which each call appends "verb<TAB>argv...<LF>" (so a test can watch child processes).
void SetShellExecuteRecording(bool on);
// Returns and clears the calls recorded in this process.
std::vector<ShellExecuteRecord> TakeShellExecuteRecords();

}  // namespace win
