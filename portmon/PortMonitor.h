// The MONITOR2 table of the port "TSL": the port functions and the XcvData entry.
#pragma once

#include "platform/spooler/WinSpool.h"

// The table, with its size field 152 (the members up to Shutdown).
MONITOR2* PortMonitorTable();
inline constexpr DWORD kMonitor2Size = 152;

BOOL TslEnumPorts(HANDLE monitor,
                  LPWSTR name,
                  DWORD level,
                  LPBYTE buffer,
                  DWORD cb,
                  LPDWORD needed,
                  LPDWORD returned);
DWORD TslXcvDataPort(HANDLE xcv,
                     LPCWSTR command,
                     PBYTE in,
                     DWORD cb_in,
                     PBYTE out,
                     DWORD cb_out,
                     PDWORD needed);
