// The service control calls, served by the supervisor daemon "services" of the machine root
// (started on first use). Services are declared under
// HKLM\System\CurrentControlSet\Services\<name> (ImagePath, Start, Type, ErrorControl,
// DisplayName); the daemon declares "Spooler" when the root has none. A started service runs
// ImagePath's argument vector in a session of its own, with TSL_INTERACTIVE 0 and
// TSL_SESSION_ID 0. Stop is SIGTERM (SIGKILL after 30 s), pause and continue are SIGSTOP and
// SIGCONT. Controlling, creating, changing and deleting need the root's owner or root; anyone
// may query. The daemon starts the auto-start services at its first start of a boot, and ends
// when its root goes away, on shutdown, or after 10 s without a running service or a call.
#pragma once

#include <string>

#include "platform/win/Types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD SERVICE_DELETE_ACCESS = 0x10000;  // DELETE

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 1;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 2;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

// The configuration of QueryServiceConfigW; the strings point into the caller's buffer.
struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};

// Only the local machine (null or empty name) and its default database.
SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
// ERROR_SERVICE_DOES_NOT_EXIST for a service that is not declared.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
// Declares a service. Load-order group, tag, dependencies, account and password are not
// supported: a password given is refused (ERROR_INVALID_PARAMETER), never stored.
SC_HANDLE CreateServiceW(SC_HANDLE manager,
                         LPCWSTR name,
                         LPCWSTR display_name,
                         DWORD access,
                         DWORD service_type,
                         DWORD start_type,
                         DWORD error_control,
                         LPCWSTR binary_path,
                         LPCWSTR load_order_group,
                         LPDWORD tag_id,
                         LPCWSTR dependencies,
                         LPCWSTR account,
                         LPCWSTR password);
// Removes the declaration; a running service is removed once it has stopped.
BOOL DeleteService(SC_HANDLE service);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL QueryServiceStatusEx(SC_HANDLE service,
                          SC_STATUS_TYPE level,
                          BYTE* buffer,
                          DWORD size,
                          LPDWORD needed);
// Returns once the program runs (START_PENDING for a program that reports ready itself).
// ERROR_SERVICE_ALREADY_RUNNING when it runs; ERROR_SERVICE_DISABLED; ERROR_FILE_NOT_FOUND
// when the program cannot be run.
BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
// Changes only the fields that are not null or SERVICE_NO_CHANGE.
BOOL ChangeServiceConfigW(SC_HANDLE service,
                          DWORD service_type,
                          DWORD start_type,
                          DWORD error_control,
                          LPCWSTR binary_path,
                          LPCWSTR load_order_group,
                          LPDWORD tag_id,
                          LPCWSTR dependencies,
                          LPCWSTR account,
                          LPCWSTR password,
                          LPCWSTR display_name);
BOOL QueryServiceConfigW(SC_HANDLE service,
                         QUERY_SERVICE_CONFIGW* config,
                         DWORD size,
                         LPDWORD needed);
BOOL CloseServiceHandle(SC_HANDLE handle);

namespace scm {
// The folder of the platform's programs (the folder of this library).
std::string ProgramFolder();
// True when a server answers on the ncalrpc endpoint of this machine root.
bool EndpointAnswers(const std::u16string& endpoint);
// Stops every service the supervisor runs and ends the supervisor. Needs the root's owner or
// root. True when no supervisor runs afterwards.
bool ShutdownSupervisor();
// Runs the supervisor of the machine root in this process until it is shut down or its root
// goes away; "ready" is written to ready_fd (if >= 0) once it serves. Returns 0, or non-zero
// when it could not serve: another supervisor serves the root, or this process runs neither as
// the root's owner nor as root (the services would run with its rights).
int RunSupervisor(int ready_fd);
}  // namespace scm
