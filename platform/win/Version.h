// The operating-system version that GetVersion(Ex) and IsWow64Process report, from a record
// that tests can replace.
#pragma once

#include "platform/win/Types.h"

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOW) == 276);
static_assert(sizeof(OSVERSIONINFOEXA) == 156 && sizeof(OSVERSIONINFOEXW) == 284);

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;

// Low byte major, next byte minor, high word the build (high bit clear on NT).
DWORD GetVersion();
// Fills an OSVERSIONINFO or OSVERSIONINFOEX as its dwOSVersionInfoSize says; any other size
// fails with ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExA(OSVERSIONINFOA* info);
BOOL GetVersionExW(OSVERSIONINFOW* info);
// TRUE for the current process in 64-bit builds: callers written for 32-bit code ask whether
// they run on a 64-bit system.
BOOL IsWow64Process(HANDLE process, PBOOL wow64);

namespace win {

struct VersionRecord {
  DWORD major = 6;
  DWORD minor = 1;
  DWORD build = 7601;
  DWORD platform_id = VER_PLATFORM_WIN32_NT;
  WORD service_pack_major = 1;
  WORD service_pack_minor = 0;
  BYTE product_type = VER_NT_WORKSTATION;
  const char* csd_version = "Service Pack 1";
  bool wow64 = sizeof(void*) == 8;
};

// The record in force (the defaults above unless replaced).
VersionRecord CurrentVersionRecord();
// Replaces the record for the process; tests use it to answer as another system.
void SetVersionRecord(const VersionRecord& record);
// Restores the defaults.
void ResetVersionRecord();

}  // namespace win
