/*
 * Gives the spooler one port that accepts print data and throws it away; what is left of a job is
 * its count and its end. The spooler calls through a static function table. Opening the port
 * allocates a record, starting a document stores the printer handle and job number in it, and
 * ending the document uses both to count the job and report it as sent. Closing the port frees the
 * record. Port listing needs no record, and port commands go on to RunXcvCommand.
 */
#include "portmon/PortMonitor.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driver/shared/ProductSettings.h"
#include "driver/shared/Runtime.h"
#include "platform/registry/Registry.h"
#include "portmon/MonitorState.h"
#include "portmon/XcvCommands.h"

namespace {

constexpr char16_t kPortName[] = u"TSL";
constexpr char16_t kMonitorName[] = u"TSL Port Monitor";
constexpr char16_t kPortDescription[] = u"TSL Port";
constexpr char16_t kPrintedDocsKey[] = u"PrintedDocs";
// A job record of more than this is not one the spooler gives.
constexpr DWORD kMaxJobInfoBytes = 1u << 20;

// One per opened port. A null printer means that no document is in progress, and EndDocPort then
// has nothing to do.
struct PortRecord {
  HANDLE printer;
  DWORD job_id;
};

// The Xcv handle is the port name; it carries no state.
char16_t g_xcv_name[] = u"TSL";

// Size in bytes with the terminating zero: "TSL" takes (3 + 1) * 2 = 8.
size_t Bytes(const char16_t* text) {
  return (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
}

// Copies `text` so that it ends at `*end`, moving `*end` to its start.
LPWSTR PackAtEnd(LPBYTE buffer, size_t* end, const char16_t* text) {
  size_t size = Bytes(text);
  *end -= size;
  std::memcpy(buffer + *end, text, size);
  return reinterpret_cast<LPWSTR>(buffer + *end);
}

// Jobs of different owners end side by side: each count's read and write are one step.
std::mutex g_count_lock;

// The document count: one DWORD per job user under the machine's "PrintedDocs" and the total
// in the key's default value. A failure here never fails the job.
void CountPrintedDocument(HANDLE printer, DWORD job_id) {
  DWORD needed = 0;
  // The first call only asks for the size; one too small for the fixed part or above the limit
  // ends the count here.
  GetJobW(printer, job_id, 1, nullptr, 0, &needed);
  if (needed < sizeof(JOB_INFO_1W) || needed > kMaxJobInfoBytes)
    return;
  std::vector<uint8_t> buffer(needed);
  if (!GetJobW(printer, job_id, 1, buffer.data(), needed, &needed))
    return;
  const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  std::u16string user = job->pUserName ? job->pUserName : u"";
  std::lock_guard<std::mutex> guard(g_count_lock);
  HKEY product = OpenProductKey(true, KEY_ALL_ACCESS);
  if (!product)
    return;
  HKEY docs = nullptr;
  if (RegCreateKeyExW(product, kPrintedDocsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &docs,
                      nullptr) == ERROR_SUCCESS) {
    // The user's count and the total go through the same steps. A value that is missing or not a
    // DWORD is taken as 0 and written as 1; 41 becomes 42.
    for (const char16_t* name : {user.c_str(), u""}) {
      DWORD value = 0, type = 0, size = sizeof(value);
      if (RegQueryValueExW(docs, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
              ERROR_SUCCESS ||
          type != REG_DWORD || size != sizeof(value))
        value = 0;
      ++value;
      RegSetValueExW(docs, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof(value));
    }
    RegCloseKey(docs);
  }
  RegCloseKey(product);
}

BOOL OpenPort(HANDLE, LPWSTR, PHANDLE port) {
  if (!port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* record = static_cast<PortRecord*>(MemAlloc(sizeof(PortRecord)));
  if (!record) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *record = {nullptr, 0};
  *port = record;
  return TRUE;
}

BOOL StartDocPort(HANDLE port, LPWSTR printer_name, DWORD job_id, DWORD, LPBYTE) {
  auto* record = static_cast<PortRecord*>(port);
  if (!record)
    return TRUE;
  // EndDocPort needs this handle for its job calls. After a failure the field is null again, so
  // EndDocPort skips the job.
  if (!OpenPrinterW(printer_name, &record->printer, nullptr)) {
    record->printer = nullptr;
    return FALSE;
  }
  record->job_id = job_id;
  return TRUE;
}

// Reports the full length as written so that the spooler goes on, and keeps none of the data.
BOOL WritePort(HANDLE, LPBYTE, DWORD cb, LPDWORD written) {
  if (written)
    *written = cb;
  return TRUE;
}

BOOL ReadPort(HANDLE, LPBYTE, DWORD, LPDWORD) {
  return FALSE;
}

BOOL EndDocPort(HANDLE port) {
  auto* record = static_cast<PortRecord*>(port);
  if (!record || !record->printer)
    return TRUE;
  // The count and the job call run under the spooler's own account, as the count's key is opened
  // with full access; the client is impersonated again afterwards. The job is counted before it is
  // reported as sent, while its record can still be read.
  HANDLE client = RevertToPrinterSelf();
  CountPrintedDocument(record->printer, record->job_id);
  SetJobW(record->printer, record->job_id, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER);
  if (client)
    ImpersonatePrinterClient(client);
  ClosePrinter(record->printer);
  record->printer = nullptr;
  return TRUE;
}

BOOL ClosePort(HANDLE port) {
  if (!port)
    return FALSE;
  MemFree(port);
  return TRUE;
}

BOOL XcvOpenPort(HANDLE, LPCWSTR, ACCESS_MASK, PHANDLE xcv) {
  if (!xcv)
    return FALSE;
  *xcv = g_xcv_name;
  return TRUE;
}

BOOL XcvClosePort(HANDLE) {
  return TRUE;
}

void Shutdown(HANDLE) {}

// Members not set here stay null, which tells the spooler that they are not offered. The size 152
// is 19 slots of 8 bytes: the size field with its padding and 18 function pointers.
MONITOR2 MakeTable() {
  MONITOR2 table{};
  table.cbSize = kMonitor2Size;
  table.pfnEnumPorts = TslEnumPorts;
  table.pfnOpenPort = OpenPort;
  table.pfnStartDocPort = StartDocPort;
  table.pfnWritePort = WritePort;
  table.pfnReadPort = ReadPort;
  table.pfnEndDocPort = EndDocPort;
  table.pfnClosePort = ClosePort;
  table.pfnXcvOpenPort = XcvOpenPort;
  table.pfnXcvDataPort = TslXcvDataPort;
  table.pfnXcvClosePort = XcvClosePort;
  table.pfnShutdown = Shutdown;
  return table;
}

MONITOR2 g_table = MakeTable();

}  // namespace

MONITOR2* PortMonitorTable() {
  return &g_table;
}

BOOL TslEnumPorts(HANDLE,
                  LPWSTR,
                  DWORD level,
                  LPBYTE buffer,
                  DWORD cb,
                  LPDWORD needed,
                  LPDWORD returned) {
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!needed || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Level 2 needs 32 + 8 + 34 + 18 = 92 bytes on 64-bit. The size goes out before the buffer is
  // checked, so a first call without a buffer learns what to allocate.
  size_t size = level == 1 ? sizeof(PORT_INFO_1W) + Bytes(kPortName)
                           : sizeof(PORT_INFO_2W) + Bytes(kPortName) + Bytes(kMonitorName) +
                                 Bytes(kPortDescription);
  *needed = static_cast<DWORD>(size);
  *returned = 0;
  if (!buffer || cb < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(buffer, 0, cb);
  // The structure sits at the buffer's start and the strings are packed backwards from its end.
  // With exactly 92 bytes the port name begins at 84, the monitor name at 50 and the description
  // at 32, right behind the structure.
  size_t end = cb;
  if (level == 1) {
    auto* info = reinterpret_cast<PORT_INFO_1W*>(buffer);
    info->pName = PackAtEnd(buffer, &end, kPortName);
  } else {
    auto* info = reinterpret_cast<PORT_INFO_2W*>(buffer);
    info->pPortName = PackAtEnd(buffer, &end, kPortName);
    info->pMonitorName = PackAtEnd(buffer, &end, kMonitorName);
    info->pDescription = PackAtEnd(buffer, &end, kPortDescription);
    info->fPortType = 0;
  }
  *returned = 1;
  return TRUE;
}

DWORD TslXcvDataPort(HANDLE,
                     LPCWSTR command,
                     PBYTE in,
                     DWORD cb_in,
                     PBYTE out,
                     DWORD cb_out,
                     PDWORD needed) {
  return RunXcvCommand(command, in, cb_in, out, cb_out, needed);
}
