// The exports of tslprn: the rendering entry points and the DLL entry. The printer-interface
// entry points are added by the interface library when it is part of the build.
#include "driver/DriverEntry.h"
#include "driver/WinspoolFacts.h"
#include "driver/shared/Runtime.h"
#include "platform/win/Export.h"

namespace {

void (*const kInitialisers[])() = {BindWinspoolFacts};

const DllTables kTables = {kInitialisers, sizeof(kInitialisers) / sizeof(kInitialisers[0]), nullptr,
                           nullptr};

}  // namespace

extern "C" TSL_EXPORT BOOL DrvEnableDriver(ULONG engine_version, ULONG size, DRVENABLEDATA* data) {
  return EnableDriver(engine_version, size, data);
}

extern "C" TSL_EXPORT BOOL DrvQueryDriverInfo(DWORD mode,
                                              LPVOID buffer,
                                              DWORD size,
                                              LPDWORD needed) {
  return QueryDriverInfo(mode, buffer, size, needed);
}

extern "C" TSL_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  return DriverDllEntry(module, reason, kTables);
}
