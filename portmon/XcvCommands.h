// The XcvData commands of the port monitor: one character and its terminator each.
#pragma once

#include "platform/win/Types.h"

// Runs one command for the current caller; the return value is the status the spooler hands
// back to the caller of XcvData.
DWORD RunXcvCommand(LPCWSTR command,
                    const BYTE* in,
                    DWORD cb_in,
                    BYTE* out,
                    DWORD cb_out,
                    DWORD* needed);
