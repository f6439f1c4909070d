// The exports of tslport: the spooler's entry InitializePrintMonitor2 and the DLL entry.
#include "driver/shared/Runtime.h"
#include "platform/win/Export.h"
#include "portmon/MonitorState.h"
#include "portmon/PortMonitor.h"

extern "C" TSL_EXPORT MONITOR2* InitializePrintMonitor2(MONITORINIT* init, PHANDLE monitor) {
  KeepMonitorInit(init);
  if (monitor)
    *monitor = MonitorModule();
  return PortMonitorTable();
}

extern "C" TSL_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  return DriverDllEntry(module, reason, MonitorDllTables());
}
