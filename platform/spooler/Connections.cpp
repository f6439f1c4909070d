// Printer connections on the client side: the printer is read from its own computer's spooler,
// this computer's spooler keeps the connection for the calling user, and the driver hears of
// it in the caller's process.
#include <cstring>
#include <string>
#include <vector>

#include "platform/spooler/ClientInternal.h"
#include "platform/spooler/DriverInterface.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/Protocol.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Status.h"

namespace spooler {

namespace {

std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z')
      c = static_cast<char16_t>(c - 32);
  return s;
}

// "\\S\P" with both parts present and no further separator.
bool IsConnectionName(const std::u16string& name) {
  if (name.size() > kMaxText || name.rfind(u"\\\\", 0) != 0)
    return false;
  size_t slash = name.find(u'\\', 2);
  return slash != std::u16string::npos && slash > 2 && slash + 1 < name.size() &&
         name.find(u'\\', slash + 1) == std::u16string::npos;
}

std::u16string Field(LPWSTR s) {
  return s ? std::u16string(s) : std::u16string();
}

// The printer's level-2 record as its own spooler gives it to a handle opened with the full
// name: named "\\S\P", server "\\S".
bool ReadRemotePrinter(const std::u16string& name, PrinterRecord* rec) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr))
    return false;
  DWORD needed = 0;
  std::vector<uint8_t> buffer;
  bool ok = false;
  if (!GetPrinterW(printer, 2, nullptr, 0, &needed) && needed >= sizeof(PRINTER_INFO_2W)) {
    buffer.resize(needed);
    ok = GetPrinterW(printer, 2, buffer.data(), needed, &needed) != FALSE;
  }
  DWORD error = GetLastError();
  ClosePrinter(printer);
  if (!ok) {
    SetLastError(error ? error : ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  rec->server = Field(info->pServerName);
  rec->name = Field(info->pPrinterName);
  rec->share = Field(info->pShareName);
  rec->port = Field(info->pPortName);
  rec->driver = Field(info->pDriverName);
  rec->comment = Field(info->pComment);
  rec->location = Field(info->pLocation);
  rec->sep_file = Field(info->pSepFile);
  rec->processor = Field(info->pPrintProcessor);
  rec->datatype = Field(info->pDatatype);
  rec->parameters = Field(info->pParameters);
  rec->attributes = info->Attributes;
  rec->priority = info->Priority;
  rec->default_priority = info->DefaultPriority;
  rec->start_time = info->StartTime;
  rec->until_time = info->UntilTime;
  if (info->pDevMode)
    rec->devmode = CopyDevMode(info->pDevMode);
  return true;
}

// The calling user's connection named `name` (any letter case), from this computer's spooler.
bool FindConnection(const std::u16string& name, PrinterRecord* found) {
  DWORD needed = 0, returned = 0;
  std::vector<uint8_t> buffer;
  if (!EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return false;  // the spooler did not answer
  if (needed > 0) {
    buffer.resize(needed);
    if (!EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer.data(), needed, &needed,
                       &returned))
      return false;
  }
  for (DWORD i = 0; i < returned; ++i) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data()) + i;
    if (info->pPrinterName && Upper(info->pPrinterName) == Upper(name)) {
      found->name = info->pPrinterName;
      found->driver = Field(info->pDriverName);
      return true;
    }
  }
  SetLastError(ERROR_INVALID_PRINTER_NAME);
  return false;
}

// DrvPrinterEvent of this computer's copy of the driver, in this process. A driver that cannot
// be loaded or has no such export hears nothing.
void ConnectionEvent(const std::u16string& driver_name, std::u16string printer, int event) {
  DWORD error = GetLastError();
  std::unique_ptr<DriverInterface> driver = DriverInterface::LoadInstalled(driver_name);
  if (driver && driver->printer_event)
    driver->printer_event(printer.data(), event, 0, 0);
  SetLastError(error);
}

}  // namespace

}  // namespace spooler

BOOL AddPrinterConnectionW(LPWSTR name) {
  std::u16string full = name ? std::u16string(name) : std::u16string();
  if (!spooler::IsConnectionName(full)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  spooler::PrinterRecord rec;
  if (!spooler::ReadRemotePrinter(full, &rec))
    return FALSE;
  // The connection keeps the name the user asked for, in the letter case of the server.
  if (spooler::Upper(rec.name) != spooler::Upper(full)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  const spooler::proc::Message request =
      spooler::proc::Request<spooler::proc::AddPrinterConnection>(rec);
  uint32_t added = 0;
  if (!spooler::CallLocalSpooler(request.op, request.args,
                                 [&](rpc::Reader& r) { return r.U32(&added); }))
    return FALSE;
  // The driver hears of a new connection once, after it is in place.
  if (added)
    spooler::ConnectionEvent(rec.driver, rec.name, PRINTER_EVENT_ADD_CONNECTION);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL DeletePrinterConnectionW(LPWSTR name) {
  std::u16string full = name ? std::u16string(name) : std::u16string();
  spooler::PrinterRecord rec;
  if (!spooler::IsConnectionName(full)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  if (!spooler::FindConnection(full, &rec))
    return FALSE;
  // The driver hears of the deletion while the connection is still listed.
  spooler::ConnectionEvent(rec.driver, rec.name, PRINTER_EVENT_DELETE_CONNECTION);
  const spooler::proc::Message request =
      spooler::proc::Request<spooler::proc::DeletePrinterConnection>(std::u16string_view(rec.name));
  return spooler::CallLocalSpooler(request.op, request.args, [](rpc::Reader&) { return true; });
}
