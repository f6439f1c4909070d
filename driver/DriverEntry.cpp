// The rendering driver's entry: the engine version check and the hook table.
#include <cstring>

#include "driver/DriverEntry.h"
#include "driver/DriverPDev.h"
#include "platform/win/Status.h"

namespace {

constexpr ULONG kDriverVersion = 0x20000;
constexpr DWORD kUserModeQuery = 1;
constexpr DWORD kBadDriverLevel = 119;  // ERROR_BAD_DRIVER_LEVEL

const DRVFN kHooks[] = {
    {0, reinterpret_cast<PFN>(DrvEnablePDEV)},    {7, reinterpret_cast<PFN>(DrvResetPDEV)},
    {1, reinterpret_cast<PFN>(DrvCompletePDEV)},  {2, reinterpret_cast<PFN>(DrvDisablePDEV)},
    {3, reinterpret_cast<PFN>(DrvEnableSurface)}, {4, reinterpret_cast<PFN>(DrvDisableSurface)},
    {35, reinterpret_cast<PFN>(DrvStartDoc)},     {34, reinterpret_cast<PFN>(DrvEndDoc)},
    {33, reinterpret_cast<PFN>(DrvStartPage)},    {32, reinterpret_cast<PFN>(DrvSendPage)},
    {57, reinterpret_cast<PFN>(DrvStartBanding)}, {58, reinterpret_cast<PFN>(DrvNextBand)},
    {70, reinterpret_cast<PFN>(DrvPlgBlt)},
};

}  // namespace

const DRVFN* DriverHooks(ULONG* count) {
  *count = sizeof(kHooks) / sizeof(kHooks[0]);
  return kHooks;
}

BOOL EnableDriver(ULONG engine_version, ULONG size, DRVENABLEDATA* data) {
  if (engine_version < kDriverVersion || size < 16 || !data) {
    SetLastError(kBadDriverLevel);
    return FALSE;
  }
  data->iDriverVersion = kDriverVersion;
  data->pdrvfn = const_cast<DRVFN*>(DriverHooks(&data->c));
  return TRUE;
}

BOOL QueryDriverInfo(DWORD mode, LPVOID buffer, DWORD size, LPDWORD needed) {
  if (mode != kUserModeQuery) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (needed)
    *needed = 4;
  if (!buffer || size < 4) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const DWORD yes = TRUE;
  std::memcpy(buffer, &yes, 4);
  return TRUE;
}
