// Processes: starting programs with an argument vector (never a shell), waiting for them,
// ending them by handle or id, and enumerating them from /proc. Also CommandLineToArgvW, whose
// rules split every command line the layer starts.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/security/Security.h"
#include "platform/win/Types.h"

inline constexpr DWORD DEBUG_PROCESS = 0x00000001;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_DUP_HANDLE = 0x0040;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
static_assert(sizeof(STARTUPINFOW) == 104);
using LPSTARTUPINFOW = STARTUPINFOW*;
struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Splits a command line by the documented rules: the program name ends at the first blank
// unless it is quoted; later arguments honour quotes and backslashes before quotes. Returns
// one LocalAlloc block; free it with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* count);

// The program is `application` when given, else the command line's first argument. Paths in
// Windows form are converted; a program that does not exist as written is looked up in its
// folder ignoring case, with or without ".exe"; a bare name is looked up in the folder of
// this program and then on PATH. No shell runs, and no prefix of an unquoted path that
// contains blanks is ever tried as a program. The child gets no descriptor of ours but the
// standard three, and those only when it shares our console: with DETACHED_PROCESS,
// CREATE_NO_WINDOW or CREATE_NEW_CONSOLE its standard streams are /dev/null, so that a server
// that outlives us does not hold what our caller reads to its end.
BOOL CreateProcessW(LPCWSTR application,
                    LPWSTR command_line,
                    LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes,
                    BOOL inherit_handles,
                    DWORD flags,
                    LPVOID environment,
                    LPCWSTR current_directory,
                    LPSTARTUPINFOW startup,
                    LPPROCESS_INFORMATION info);
BOOL CreateProcessA(LPCSTR application,
                    LPSTR command_line,
                    LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes,
                    BOOL inherit_handles,
                    DWORD flags,
                    LPVOID environment,
                    LPCSTR current_directory,
                    LPSTARTUPINFOA startup,
                    LPPROCESS_INFORMATION info);
// Starts the program as the token's account: another uid needs root (ERROR_PRIVILEGE_NOT_HELD
// otherwise). The token's session becomes the child's TSL_SESSION_ID.
BOOL CreateProcessAsUserW(HANDLE token,
                          LPCWSTR application,
                          LPWSTR command_line,
                          LPSECURITY_ATTRIBUTES process_attributes,
                          LPSECURITY_ATTRIBUTES thread_attributes,
                          BOOL inherit_handles,
                          DWORD flags,
                          LPVOID environment,
                          LPCWSTR current_directory,
                          LPSTARTUPINFOW startup,
                          LPPROCESS_INFORMATION info);

// Children started here are reaped in the background as soon as they end, whether or not
// anyone holds or waits on a handle; every handle to a child (also one from OpenProcess)
// reports its exit code, or the code given to TerminateProcess when that ended it. The exit
// code of a process that is not our child is not known and reads as 0 (or the code this
// handle's TerminateProcess gave).
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
BOOL TerminateProcess(HANDLE process, UINT exit_code);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code);
DWORD GetProcessId(HANDLE process);
[[noreturn]] void ExitProcess(UINT exit_code);

BOOL EnumProcesses(DWORD* pids, DWORD bytes, DWORD* bytes_returned);
// The image name of a process: the base name of its program, with ".exe" added when it has no
// extension. `module` must be null.
DWORD GetModuleBaseNameW(HANDLE process, HANDLE module, LPWSTR name, DWORD size);

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[260];
};
static_assert(sizeof(PROCESSENTRY32W) == 568);
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD pid);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

// The environment of the token's account (HOME, USER, LOGNAME, SHELL from passwd), on top of
// this process's when `inherit` is set, as a UTF-16 block; freed by DestroyEnvironmentBlock.
// For another account than ours the block is that account's own (AccountEnvironment.h):
// `inherit` then carries only the machine-wide TSL_* variables.
BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit);
BOOL DestroyEnvironmentBlock(LPVOID environment);
struct PROFILEINFOW {
  DWORD dwSize;
  DWORD dwFlags;
  LPWSTR lpUserName;
  LPWSTR lpProfilePath;
  LPWSTR lpDefaultPath;
  LPWSTR lpServerName;
  LPWSTR lpPolicyPath;
  HANDLE hProfile;
};
// Succeeds and does nothing: home folders need no loading here.
BOOL LoadUserProfileW(HANDLE token, PROFILEINFOW* profile);
BOOL UnloadUserProfile(HANDLE token, HANDLE profile);

namespace win {

// Test mode: a recorder of process starts. While recording, every start is listed (and still
// runs).
struct ProcessStart {
  std::string program;
  std::vector<std::string> argv;
  std::string directory;
  std::string desktop;
  uid_t uid = 0;
  DWORD session = 0;
};
void RecordProcessStarts(bool on);
std::vector<ProcessStart> RecordedProcessStarts();

// The image name rule of GetModuleBaseNameW for a file name.
std::string ImageName(const std::string& path);

// The machine root a process works on: its TSL_ROOT, else its user's default root
// ($XDG_DATA_HOME/tessaline, ~/.local/share/tessaline). Empty when its environment cannot be
// read (another user's process).
std::string ProcessMachineRoot(pid_t pid);
// Whether a process belongs to this machine root: another root is another computer, whose
// processes this one does not list. A process whose root cannot be read (another user's, or
// one without an environment) counts as this machine's, as before roots were told apart.
bool IsProcessOfThisMachine(pid_t pid);

// The file-creation mask of a running process ("Umask" of /proc/PID/status), so that a server
// creates files for a client with the modes the client's own session would give them. Nothing
// when the process is gone or its kernel does not say.
std::optional<mode_t> ProcessUmask(pid_t pid);

// The splitting of CommandLineToArgvW, for callers that keep the arguments in strings.
std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line);

}  // namespace win
