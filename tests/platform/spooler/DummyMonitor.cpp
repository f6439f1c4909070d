// A port monitor that logs every call to $TSL_DUMMY_LOG and keeps the bytes written to port
// "DUMMY:" in $TSL_DUMMY_LOG.port. XcvData echoes its input reversed, with the caller's uid.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/rpc/Runtime.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Export.h"
#include "tests/platform/spooler/DummyLog.h"

namespace {

using dummy::Log;

// Turns a null string into an empty one, so the hooks can log optional names and document fields
// without checking each first.
std::string N(LPCWSTR s) {
  return s ? win::Utf16ToUtf8(s) : "";
}

// Only the addresses of these matter: they serve as handles, and their values are never read.
// Every open hands out the same address, so no state is kept per open.
int g_monitor, g_port, g_xcv;

BOOL EnumPorts(HANDLE,
               LPWSTR,
               DWORD level,
               LPBYTE buffer,
               DWORD cb,
               LPDWORD needed,
               LPDWORD returned) {
  // Static because the entry returned holds pointers to these arrays rather than copies in the
  // caller's buffer, so they must outlive the call.
  static char16_t name[] = u"DUMMY:", monitor[] = u"Dummy Monitor", desc[] = u"Dummy port";
  *needed = level == 2 ? sizeof(PORT_INFO_2W) : sizeof(PORT_INFO_1W);
  *returned = 0;
  // The size is already in `needed` here, so a first call with `cb` 0 fails but tells the caller
  // how much to allocate.
  if (cb < *needed)
    return FALSE;
  if (level == 2)
    *reinterpret_cast<PORT_INFO_2W*>(buffer) = {name, monitor, desc, PORT_TYPE_WRITE, 0};
  else
    *reinterpret_cast<PORT_INFO_1W*>(buffer) = {name};
  *returned = 1;
  return TRUE;
}
BOOL OpenPort(HANDLE, LPWSTR name, PHANDLE port) {
  Log("OpenPort " + N(name));
  *port = &g_port;
  return TRUE;
}
BOOL StartDocPort(HANDLE, LPWSTR printer, DWORD job, DWORD level, LPBYTE info) {
  // Read as level 1 whatever `level` says; `info` must not be null.
  auto* di = reinterpret_cast<DOC_INFO_1W*>(info);
  Log("StartDocPort " + N(printer) + " " + std::to_string(job) + " " + std::to_string(level) + " " +
      N(di->pDocName) + " " + N(di->pDatatype));
  return TRUE;
}
BOOL WritePort(HANDLE, LPBYTE data, DWORD cb, LPDWORD written) {
  if (const char* path = std::getenv("TSL_DUMMY_LOG")) {
    // Opened for appending in binary and closed on each write, so the bytes of successive jobs
    // accumulate unaltered and EndDocPort has nothing to flush.
    if (FILE* f = std::fopen((std::string(path) + ".port").c_str(), "ab")) {
      std::fwrite(data, 1, cb, f);
      std::fclose(f);
    }
  }
  *written = cb;
  return TRUE;
}
BOOL EndDocPort(HANDLE) {
  Log("EndDocPort");
  return TRUE;
}
BOOL ClosePort(HANDLE) {
  Log("ClosePort");
  return TRUE;
}
BOOL XcvOpenPort(HANDLE, LPCWSTR object, ACCESS_MASK access, PHANDLE xcv) {
  Log("XcvOpenPort " + N(object) + " " + std::to_string(access));
  *xcv = &g_xcv;
  return TRUE;
}
DWORD XcvDataPort(HANDLE,
                  LPCWSTR name,
                  PBYTE in,
                  DWORD cb_in,
                  PBYTE out,
                  DWORD cb_out,
                  PDWORD needed) {
  const rpc::CallerIdentity* caller = rpc::CurrentCaller();
  Log("XcvDataPort " + N(name) + " as " + (caller ? std::to_string(caller->uid) : "self"));
  *needed = cb_in;
  if (cb_out < cb_in)
    return ERROR_INSUFFICIENT_BUFFER;
  // Input 1 2 3 comes back as 3 2 1. The buffers must not overlap: reversed in place, it would
  // give 3 2 3.
  for (DWORD i = 0; i < cb_in; ++i)
    out[i] = in[cb_in - 1 - i];
  return ERROR_SUCCESS;
}
BOOL XcvClosePort(HANDLE) {
  Log("XcvClosePort");
  return TRUE;
}
void Shutdown(HANDLE) {
  Log("Shutdown");
}

MONITOR2 g_table = [] {
  // Zeroed first, so entries not assigned below stay null.
  MONITOR2 m{};
  m.cbSize = sizeof(MONITOR2);
  m.pfnEnumPorts = EnumPorts;
  m.pfnOpenPort = OpenPort;
  m.pfnStartDocPort = StartDocPort;
  m.pfnWritePort = WritePort;
  m.pfnEndDocPort = EndDocPort;
  m.pfnClosePort = ClosePort;
  m.pfnXcvOpenPort = XcvOpenPort;
  m.pfnXcvDataPort = XcvDataPort;
  m.pfnXcvClosePort = XcvClosePort;
  m.pfnShutdown = Shutdown;
  return m;
}();

}  // namespace

extern "C" TSL_EXPORT MONITOR2* InitializePrintMonitor2(MONITORINIT* init, PHANDLE monitor) {
  Log("InitializePrintMonitor2 " + std::to_string(init->cbSize));
  *monitor = &g_monitor;
  return &g_table;
}
