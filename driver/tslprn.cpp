// The exports of tslprn: the rendering entry points and the DLL entry; the printer-interface
// entry points come with the interface library, bound to the print road here.
#include "driver/DriverEntry.h"
#include "driver/EngineConnection.h"
#include "driver/JobContextLink.h"
#include "driver/WinspoolFacts.h"
#include "driver/iface/DriverLink.h"
#include "driver/iface/Lifetime.h"
#include "driver/shared/Runtime.h"
#include "platform/win/Export.h"

namespace {

// The print-road functions the printer-interface half calls.
BOOL LinkMerge(DevModeHolder* target, DevModeHolder* source, int parts) {
  return target != nullptr && source != nullptr && DevModeHolder::Merge(*target, *source, parts)
             ? TRUE
             : FALSE;
}

BOOL LinkSendJobContext(HANDLE printer, DWORD job_id) {
  SendJobContext(printer, job_id);
  return TRUE;
}

// The engine calls of the printer events run on a link of their own, given back at once.
template <long (*Call)(JobEngineLink*, const char16_t*)>
BOOL LinkEngineCall(const char16_t* printer) {
  JobEngineLink link;
  const long result = Call(&link, printer);
  link.Release();
  return result != 0 ? TRUE : FALSE;
}

// Only an engine this process is bound to already: asking must not start or bind one.
DWORD LinkEngineProcessId() {
  const long pid = EngineConnection::BoundProcessId();
  return pid > 0 ? static_cast<DWORD>(pid) : 0;
}

void BindPrinterInterface() {
  DriverLink link;
  link.merge = LinkMerge;
  link.send_job_context = LinkSendJobContext;
  link.setup_user_at_engine = LinkEngineCall<SetupUserAtEngine>;
  link.add_connection_at_engine = LinkEngineCall<AddConnectionAtEngine>;
  link.engine_process_id = LinkEngineProcessId;
  SetDriverLink(link);
  AttachPrinterInterface();
}

void (*const kInitialisers[])() = {BindWinspoolFacts, BindPrinterInterface};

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
