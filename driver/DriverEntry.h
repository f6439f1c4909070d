// What tslprn exports for rendering: DrvEnableDriver and DrvQueryDriverInfo.
#pragma once

#include "platform/gdi/Eng.h"

BOOL EnableDriver(ULONG engine_version, ULONG size, DRVENABLEDATA* data);
BOOL QueryDriverInfo(DWORD mode, LPVOID buffer, DWORD size, LPDWORD needed);
