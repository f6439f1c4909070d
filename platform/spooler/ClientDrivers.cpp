// The winspool client's calls for ports, monitors, drivers and print processors, and the
// calls a driver makes from inside the spooler.
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/rpc/Runtime.h"
#include "platform/spooler/ClientInternal.h"
#include "platform/spooler/ClientPack.h"
#include "platform/spooler/Ddi.h"
#include "platform/spooler/Protocol.h"
#include "platform/spooler/SpoolFile.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Status.h"

using spooler::Call;
using spooler::FromHandle;
using spooler::PrinterHandle;
namespace proc = spooler::proc;

// ---- monitors and ports ----

BOOL XcvDataW(HANDLE xcv,
              LPCWSTR data_name,
              PBYTE in,
              DWORD cb_in,
              PBYTE out,
              DWORD cb_out,
              PDWORD needed,
              PDWORD status) {
  PrinterHandle* h = FromHandle(xcv);
  if (!h)
    return FALSE;
  if (!data_name || !needed || !status || (!in && cb_in) || (!out && cb_out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Call call = spooler::CallOnHandle<proc::XcvData>(*h, std::u16string_view(data_name),
                                                   rpc::arg::Bytes{in, cb_in},
                                                   static_cast<uint32_t>(cb_out));
  uint32_t st = 0, need = 0;
  std::vector<uint8_t> bytes;
  if (!call.ok() || !call.in().U32(&st) || !call.in().U32(&need) ||
      !call.in().OutBuffer(&bytes, cb_out) || !call.Done())
    return FALSE;
  *status = st;
  *needed = need;
  if (!bytes.empty())
    std::memcpy(out, bytes.data(), bytes.size());
  return TRUE;
}

BOOL EnumPortsW(LPCWSTR server,
                DWORD level,
                LPBYTE buffer,
                DWORD cb,
                LPDWORD needed,
                LPDWORD returned) {
  return spooler::EnumOnServer<proc::EnumPorts, spooler::PortLevels, spooler::PortRecord>(
      server, level, buffer, cb, needed, returned);
}

BOOL EnumMonitorsW(LPCWSTR server,
                   DWORD level,
                   LPBYTE buffer,
                   DWORD cb,
                   LPDWORD needed,
                   LPDWORD returned) {
  return spooler::EnumOnServer<proc::EnumMonitors, spooler::MonitorLevels, spooler::MonitorRecord>(
      server, level, buffer, cb, needed, returned);
}

BOOL AddMonitorW(LPCWSTR server, DWORD level, LPBYTE info) {
  if (level != 2 || !info) {
    SetLastError(level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* i = reinterpret_cast<MONITOR_INFO_2W*>(info);
  spooler::MonitorRecord rec{spooler::Text(i->pName), spooler::Text(i->pEnvironment),
                             spooler::Text(i->pDLLName)};
  Call call = spooler::CallServer<proc::AddMonitor>(server, rec);
  return call.ok() && call.Done();
}

BOOL DeleteMonitorW(LPCWSTR server, LPCWSTR, LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Call call = spooler::CallServer<proc::DeleteMonitor>(server, std::u16string_view(name));
  return call.ok() && call.Done();
}

// ---- drivers ----

BOOL GetPrinterDriverDirectoryW(LPCWSTR server,
                                LPCWSTR environment,
                                DWORD level,
                                LPBYTE buffer,
                                DWORD cb,
                                LPDWORD needed) {
  if (level != 1 || !needed) {
    SetLastError(level != 1 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Call call = spooler::CallServer<proc::GetDriverDirectory>(server, environment);
  std::u16string dir;
  if (!call.ok() || !call.in().RefString(&dir) || !call.Done())
    return FALSE;
  *needed = static_cast<DWORD>((dir.size() + 1) * 2);
  if (!buffer || cb < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, dir.c_str(), *needed);
  return TRUE;
}

BOOL AddPrinterDriverExW(LPCWSTR server, DWORD level, LPBYTE info, DWORD flags) {
  if ((level != 2 && level != 3) || !info) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  auto* i = reinterpret_cast<DRIVER_INFO_3W*>(info);
  spooler::DriverRecord rec;
  rec.version = i->cVersion;
  rec.name = spooler::Text(i->pName);
  rec.environment = spooler::Text(i->pEnvironment);
  rec.driver_path = spooler::Text(i->pDriverPath);
  rec.data_file = spooler::Text(i->pDataFile);
  rec.config_file = spooler::Text(i->pConfigFile);
  if (level == 3) {
    rec.help_file = spooler::Text(i->pHelpFile);
    rec.monitor = spooler::Text(i->pMonitorName);
    rec.default_datatype = spooler::Text(i->pDefaultDataType);
    // The list ends at the first empty entry; it is bounded like every text.
    if (const char16_t* p = i->pDependentFiles) {
      while (*p && rec.dependent_files.size() < spooler::kMaxText) {
        std::u16string entry(p);
        rec.dependent_files += entry;
        rec.dependent_files.push_back(0);
        p += entry.size() + 1;
      }
    }
  }
  Call call =
      spooler::CallServer<proc::AddPrinterDriver>(server, rec, static_cast<uint32_t>(flags));
  return call.ok() && call.Done();
}

BOOL AddPrinterDriverW(LPCWSTR server, DWORD level, LPBYTE info) {
  return AddPrinterDriverExW(server, level, info, APD_COPY_NEW_FILES);
}

BOOL GetPrinterDriverW(HANDLE printer,
                       LPCWSTR environment,
                       DWORD level,
                       LPBYTE buffer,
                       DWORD cb,
                       LPDWORD needed) {
  return spooler::GetOnHandle<proc::GetPrinterDriver, spooler::DriverLevels, spooler::DriverRecord>(
      printer, level, buffer, cb, needed, environment);
}

BOOL EnumPrinterDriversW(LPCWSTR server,
                         LPCWSTR environment,
                         DWORD level,
                         LPBYTE buffer,
                         DWORD cb,
                         LPDWORD needed,
                         LPDWORD returned) {
  return spooler::EnumOnServer<proc::EnumPrinterDrivers, spooler::DriverLevels,
                               spooler::DriverRecord>(server, level, buffer, cb, needed, returned,
                                                      environment);
}

BOOL DeletePrinterDriverExW(LPCWSTR server, LPCWSTR environment, LPCWSTR name, DWORD flags, DWORD) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Call call = spooler::CallServer<proc::DeletePrinterDriver>(
      server, environment, std::u16string_view(name), static_cast<uint32_t>(flags));
  return call.ok() && call.Done();
}

namespace {
// The print-processor lists offer one level: the names.
using NameLevels = spooler::LevelSet<spooler::Level<1, LPWSTR>>;

BOOL PackNames(const std::vector<std::u16string>& names,
               LPBYTE buffer,
               DWORD cb,
               LPDWORD needed,
               LPDWORD returned) {
  return spooler::PackList<LPWSTR>(names, buffer, cb, needed, returned);
}
}  // namespace

BOOL EnumPrintProcessorsW(LPCWSTR,
                          LPCWSTR,
                          DWORD level,
                          LPBYTE buffer,
                          DWORD cb,
                          LPDWORD needed,
                          LPDWORD returned) {
  if (!spooler::CheckLevel<NameLevels>(level))
    return FALSE;
  return PackNames({u"WINPRINT"}, buffer, cb, needed, returned);
}

BOOL EnumPrintProcessorDatatypesW(LPCWSTR,
                                  LPCWSTR processor,
                                  DWORD level,
                                  LPBYTE buffer,
                                  DWORD cb,
                                  LPDWORD needed,
                                  LPDWORD returned) {
  if (!spooler::CheckLevel<NameLevels>(level))
    return FALSE;
  if (!processor || std::u16string(processor) != u"WINPRINT") {
    SetLastError(ERROR_UNKNOWN_PRINTPROCESSOR);
    return FALSE;
  }
  return PackNames({kDatatypeRaw, kDatatypeEmf}, buffer, cb, needed, returned);
}

// ---- spooler side ----

HANDLE RevertToPrinterSelf() {
  const rpc::CallerIdentity* caller = rpc::CurrentCaller();
  if (!caller)
    return nullptr;
  RpcRevertToSelf();
  // A non-null token that ImpersonatePrinterClient takes back.
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(caller->uid) + 1);
}

BOOL ImpersonatePrinterClient(HANDLE token) {
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return RpcImpersonateClient(nullptr) == RPC_S_OK;
}

namespace spooler {
namespace {

std::mutex g_writers_lock;
std::set<const PortWriter*>& LiveWriters() {
  static auto* writers = new std::set<const PortWriter*>;
  return *writers;
}

}  // namespace

PortWriter::PortWriter() {
  std::lock_guard<std::mutex> guard(g_writers_lock);
  LiveWriters().insert(this);
}

PortWriter::~PortWriter() {
  std::lock_guard<std::mutex> guard(g_writers_lock);
  LiveWriters().erase(this);
}

}  // namespace spooler

BOOL EngSetJobFailureReason(HANDLE printer, LPCWSTR reason) {
  auto* writer = static_cast<spooler::PortWriter*>(printer);
  {
    std::lock_guard<std::mutex> guard(spooler::g_writers_lock);
    if (!printer || !reason || !spooler::LiveWriters().count(writer)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  writer->FailureReason(reason);
  return TRUE;
}

BOOL EngWritePrinter(HANDLE printer, LPVOID data, DWORD cb, LPDWORD written) {
  DWORD dummy = 0;
  if (!written)
    written = &dummy;
  *written = 0;
  if (!printer || (!data && cb)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return static_cast<spooler::PortWriter*>(printer)->Write(data, cb, written);
}
