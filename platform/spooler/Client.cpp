// The winspool client: stubs over the spooler protocol for printers, jobs and printer data.
// The shared call and handle helpers are in ClientInternal.h, the record packing in ClientPack.h.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/registry/Profile.h"
#include "platform/rpc/Runtime.h"
#include "platform/spooler/ClientInternal.h"
#include "platform/spooler/ClientPack.h"
#include "platform/spooler/Ddi.h"
#include "platform/spooler/Protocol.h"
#include "platform/spooler/SpoolFile.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Status.h"

namespace spooler {

const GUID kInterfaceId = {0x7a3c51d2,
                           0x6b0e,
                           0x4f1a,
                           {0x9c, 0x22, 0x5e, 0x13, 0x88, 0x4d, 0xa0, 0x6b}};

const RPC_CLIENT_INTERFACE kClient = {kInterfaceId, 1, 0, nullptr, 0};

std::u16string Text(LPCWSTR s) {
  return s ? std::u16string(s) : std::u16string();
}

// A binding to the local spooler, or to computer `server` over the network folder.
RPC_BINDING_HANDLE Bind(const std::u16string& server) {
  std::u16string protseq = u"ncalrpc", endpoint = kLocalEndpoint, address;
  if (!server.empty() && server != rpc::LocalComputerName()) {
    protseq = u"ncacn_np";
    endpoint = kPipeEndpoint;
    address = server;
  }
  RPC_WSTR binding_string = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcStringBindingComposeW(nullptr, protseq.data(), address.empty() ? nullptr : address.data(),
                               endpoint.data(), nullptr, &binding_string) != RPC_S_OK)
    return nullptr;
  RpcBindingFromStringBindingW(binding_string, &binding);
  RpcStringFreeW(&binding_string);
  // Only the machine's own spooler gets what this process prints, whoever holds the name.
  if (binding)
    RpcBindingSetOption(binding, RPC_C_OPT_MACHINE_SERVICE, TRUE);
  return binding;
}

std::u16string ServerOf(LPCWSTR name) {
  std::u16string n = Text(name);
  if (n.rfind(u"\\\\", 0) != 0)
    return {};
  size_t slash = n.find(u'\\', 2);
  return n.substr(2, slash == std::u16string::npos ? slash : slash - 2);
}

PrinterHandle* FromHandle(HANDLE h) {
  auto* p = static_cast<PrinterHandle*>(h);
  if (!p || p->magic != kHandleMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

std::vector<uint8_t> DevModeBytes(const void* devmode) {
  if (!devmode)
    return {};
  size_t size = DevModeTotalSize(devmode, kMaxDevMode);
  if (size == 0 || size > kMaxDevMode)
    return {};
  const uint8_t* p = static_cast<const uint8_t*>(devmode);
  return std::vector<uint8_t>(p, p + size);
}

bool SpoolerUid(uint32_t* uid) {
  RPC_BINDING_HANDLE binding = Bind({});
  if (!binding)
    return false;
  Call call(binding, proc::Request<proc::EnumPrinters>(0u));
  rpc::ServerInfo info;
  bool ok = call.status() == ERROR_SUCCESS && rpc::InqServerInfo(binding, &info) == RPC_S_OK;
  if (ok)
    *uid = info.uid;
  RpcBindingFree(&binding);
  return ok;
}

bool WaitForQueueEmpty(HANDLE printer, DWORD timeout_ms) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return false;
  // Woken by the spooler's next change to the printer's jobs rather than polled: the sequence
  // is taken before the queue is looked at, so a job that leaves in between still wakes us.
  // A spooler that cannot report changes is polled as before.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  uint32_t sequence = 0;
  std::vector<ChangeRecord> changes;
  bool events = WaitForChanges(printer, UINT32_MAX, 0, &sequence, &changes);
  for (;;) {
    DWORD needed = 0, returned = 0;
    EnumJobsW(printer, 0, 1, 1, nullptr, 0, &needed, &returned);
    if (needed == 0)
      return true;
    // Rounded up: the wait ends no earlier than the caller's bound.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0)
      return false;
    changes.clear();
    // Each wait is short enough to outlive no connection time-out.
    const auto wait = static_cast<uint32_t>(std::min<long long>(left, events ? 1000 : 20));
    if (events)
      events = WaitForChanges(printer, sequence, wait, &sequence, &changes);
    if (!events)
      usleep(wait * 1000);
  }
}

bool PrinterName(HANDLE printer, std::u16string* name) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return false;
  *name = h->name;
  return true;
}

bool WaitForChanges(HANDLE printer,
                    uint32_t after,
                    uint32_t timeout_ms,
                    uint32_t* sequence,
                    std::vector<ChangeRecord>* changes) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return false;
  Call call = CallOnHandle<proc::WaitForChange>(*h, after, timeout_ms);
  return call.ok() && call.in().U32(sequence) && GetList(call.in(), changes) && call.Done();
}

bool CallLocalSpooler(uint32_t op,
                      const rpc::Writer& args,
                      const std::function<bool(rpc::Reader&)>& read) {
  Call call(Bind({}), op, args, true);
  if (!call.ok())
    return false;
  if (!read(call.in())) {
    SetLastError(RPC_X_BAD_STUB_DATA);
    return false;
  }
  return call.Done();
}

bool ShutdownSpooler() {
  RPC_BINDING_HANDLE binding = Bind({});
  if (!binding)
    return false;
  Call call(binding, proc::Request<proc::Shutdown>(), true);
  return call.ok();
}

namespace {
// Sends `request`, which opens a printer and answers with its context, over `binding`, and
// makes the handle of that context, named `name`; null with the last error set. Frees
// `binding` either way (the handle's context keeps its own).
PrinterHandle* OpenHandle(RPC_BINDING_HANDLE binding,
                          const proc::Message& request,
                          std::u16string name) {
  Call call(binding, request);
  rpc::ContextId id;
  PrinterHandle* h = nullptr;
  if (call.ok() && call.in().Context(&id) && call.Done()) {
    h = new PrinterHandle;
    h->context = rpc::NewClientContext(binding, id);
    h->name = std::move(name);
  }
  RpcBindingFree(&binding);
  return h;
}
}  // namespace

}  // namespace spooler

using spooler::Call;
using spooler::FromHandle;
using spooler::PrinterHandle;
namespace proc = spooler::proc;

BOOL OpenPrinterW(LPCWSTR name, PHANDLE printer, const PRINTER_DEFAULTSW* defaults) {
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  PrinterHandle* h =
      spooler::OpenHandle(spooler::Bind(spooler::ServerOf(name)),
                          proc::Request<proc::OpenPrinter>(
                              name, static_cast<uint32_t>(defaults ? defaults->DesiredAccess : 0)),
                          spooler::Text(name));
  if (!h)
    return FALSE;
  if (defaults)
    h->devmode = spooler::DevModeBytes(defaults->pDevMode);
  *printer = h;
  return TRUE;
}

// Only the device mode of the defaults is kept: null returns to the printer's own, and the
// value -1 leaves it as it is.
BOOL ResetPrinterW(HANDLE printer, const PRINTER_DEFAULTSW* defaults) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  if (!defaults || defaults->pDevMode == reinterpret_cast<LPDEVMODEW>(-1))
    return TRUE;
  std::vector<uint8_t> devmode = spooler::DevModeBytes(defaults->pDevMode);
  if (defaults->pDevMode && devmode.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  h->devmode = std::move(devmode);
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  BOOL ok;
  {
    Call call = spooler::CallOnHandle<proc::ClosePrinter>(*h);
    ok = call.ok();
  }
  rpc::FreeClientContext(h->context);
  h->magic = 0;
  delete h;
  return ok;
}

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD cb, LPDWORD needed) {
  return spooler::GetOnHandle<proc::GetPrinter, spooler::PrinterLevels, spooler::PrinterRecord>(
      printer, level, buffer, cb, needed, static_cast<uint32_t>(level));
}

namespace {
// The settings of a level-2 record that both adding and changing a printer send.
void TakeSettings(const PRINTER_INFO_2W& i, spooler::PrinterRecord* rec) {
  rec->share = spooler::Text(i.pShareName);
  rec->port = spooler::Text(i.pPortName);
  rec->driver = spooler::Text(i.pDriverName);
  rec->comment = spooler::Text(i.pComment);
  rec->location = spooler::Text(i.pLocation);
  rec->sep_file = spooler::Text(i.pSepFile);
  rec->parameters = spooler::Text(i.pParameters);
  rec->attributes = i.Attributes;
  rec->priority = i.Priority;
  rec->default_priority = i.DefaultPriority;
  rec->devmode = spooler::DevModeBytes(i.pDevMode);
}
}  // namespace

BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  spooler::PrinterRecord rec;
  if (level != 0 && !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (level == 2) {
    TakeSettings(*reinterpret_cast<PRINTER_INFO_2W*>(info), &rec);
  } else if (level == 8 || level == 9) {
    rec.devmode = spooler::DevModeBytes(reinterpret_cast<PRINTER_INFO_8W*>(info)->pDevMode);
  } else if (level != 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  Call call = spooler::CallOnHandle<proc::SetPrinter>(*h, static_cast<uint32_t>(level),
                                                      static_cast<uint32_t>(command), rec);
  return call.ok() && call.Done();
}

BOOL EnumPrintersW(DWORD flags,
                   LPCWSTR name,
                   DWORD level,
                   LPBYTE buffer,
                   DWORD cb,
                   LPDWORD needed,
                   LPDWORD returned) {
  return spooler::EnumOnServer<proc::EnumPrinters, spooler::PrinterEnumLevels,
                               spooler::PrinterRecord>(name, level, buffer, cb, needed, returned,
                                                       static_cast<uint32_t>(flags));
}

HANDLE AddPrinterW(LPCWSTR server, DWORD level, LPBYTE info) {
  if (level != 2 || !info) {
    SetLastError(level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* i = reinterpret_cast<PRINTER_INFO_2W*>(info);
  spooler::PrinterRecord rec;
  rec.name = spooler::Text(i->pPrinterName);
  rec.processor = spooler::Text(i->pPrintProcessor);
  rec.datatype = spooler::Text(i->pDatatype);
  TakeSettings(*i, &rec);
  // pSecurityDescriptor is not sent: printers follow the spooler's access rules.
  RPC_BINDING_HANDLE binding = spooler::Bind(
      spooler::Text(server).substr(spooler::Text(server).rfind(u"\\\\", 0) == 0 ? 2 : 0));
  return spooler::OpenHandle(binding, proc::Request<proc::AddPrinter>(rec), rec.name);
}

namespace {
// A procedure whose only argument is the printer's handle.
template <class Proc>
BOOL SimplePrinterCall(HANDLE printer) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  Call call = spooler::CallOnHandle<Proc>(*h);
  return call.ok() && call.Done();
}
}  // namespace

BOOL DeletePrinter(HANDLE printer) {
  return SimplePrinterCall<proc::DeletePrinter>(printer);
}

BOOL AbortPrinter(HANDLE printer) {
  PrinterHandle* h = FromHandle(printer);
  if (h)
    h->in_doc = false;
  return SimplePrinterCall<proc::AbortPrinter>(printer);
}

BOOL GetDefaultPrinterW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char16_t device[512] = {};
  GetProfileStringW(u"windows", u"device", u"", device, 512);
  std::u16string entry = device;
  std::u16string name = entry.substr(0, entry.find(u','));
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  DWORD want = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < want) {
    *size = want;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), size_t{want} * 2);
  *size = want;
  return TRUE;
}

BOOL SetDefaultPrinterW(LPCWSTR name) {
  HANDLE printer = nullptr;
  if (!name || !*name || !OpenPrinterW(name, &printer, nullptr)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  DWORD needed = 0;
  GetPrinterW(printer, 5, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  bool ok = needed && GetPrinterW(printer, 5, buffer.data(), needed, &needed);
  std::u16string entry;
  if (ok) {
    auto* info = reinterpret_cast<PRINTER_INFO_5W*>(buffer.data());
    entry = std::u16string(info->pPrinterName) + u",winspool," + info->pPortName;
  }
  ClosePrinter(printer);
  if (!ok) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  return WriteProfileStringW(u"windows", u"device", entry.c_str());
}

// ---- jobs ----

DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE doc_info) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return 0;
  if (level != 1 || !doc_info) {
    SetLastError(level != 1 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* info = reinterpret_cast<DOC_INFO_1W*>(doc_info);
  Call call = spooler::CallOnHandle<proc::StartDocPrinter>(
      *h, info->pDocName, info->pOutputFile, info->pDatatype,
      rpc::arg::Bytes{h->devmode.data(), h->devmode.size()});
  uint32_t id = 0;
  if (!call.ok() || !call.in().U32(&id) || !call.Done())
    return 0;
  h->in_doc = true;
  h->pages = 0;
  return id;
}

BOOL StartPagePrinter(HANDLE printer) {
  return FromHandle(printer) != nullptr;
}

BOOL EndPagePrinter(HANDLE printer) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  ++h->pages;
  return TRUE;
}

BOOL WritePrinter(HANDLE printer, LPVOID data, DWORD cb, LPDWORD written) {
  PrinterHandle* h = FromHandle(printer);
  DWORD dummy = 0;
  if (!written)
    written = &dummy;
  *written = 0;
  if (!h)
    return FALSE;
  if (!data && cb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (*written < cb) {
    uint32_t chunk = std::min<uint32_t>(cb - *written, spooler::kMaxWrite);
    // The request is that of proc::WritePrinter (the context, then the block's length and
    // bytes), with the bytes sent from the caller's buffer: a page is megabytes.
    rpc::Writer args;
    rpc::arg::Context::Put(args, rpc::ContextIdOf(h->context));
    args.U32(chunk);
    Call call(rpc::ContextBinding(h->context), proc::WritePrinter::kOpnum, args, p + *written,
              chunk);
    uint32_t n = 0;
    if (!call.ok() || !call.in().U32(&n) || !call.Done())
      return FALSE;
    *written += n;
  }
  return TRUE;
}

BOOL EndDocPrinter(HANDLE printer) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  Call call = spooler::CallOnHandle<proc::EndDocPrinter>(*h, h->pages);
  h->in_doc = false;
  return call.ok() && call.Done();
}

BOOL GetJobW(HANDLE printer, DWORD job_id, DWORD level, LPBYTE buffer, DWORD cb, LPDWORD needed) {
  return spooler::GetOnHandle<proc::GetJob, spooler::JobLevels, spooler::JobRecord>(
      printer, level, buffer, cb, needed, static_cast<uint32_t>(job_id));
}

BOOL SetJobW(HANDLE printer, DWORD job_id, DWORD level, LPBYTE info, DWORD command) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  if (level != 0 && level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Of a level-1 record only the status text is taken: why the job fails.
  if (level == 1) {
    const auto* job = reinterpret_cast<const JOB_INFO_1W*>(info);
    if (!job) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    Call status = spooler::CallOnHandle<proc::SetJobStatus>(*h, static_cast<uint32_t>(job_id),
                                                            job->pStatus ? job->pStatus : u"");
    if (!status.ok() || !status.Done())
      return FALSE;
    if (command == 0)
      return TRUE;
  }
  Call call = spooler::CallOnHandle<proc::SetJob>(*h, static_cast<uint32_t>(job_id),
                                                  static_cast<uint32_t>(command));
  return call.ok() && call.Done();
}

BOOL EnumJobsW(HANDLE printer,
               DWORD first,
               DWORD count,
               DWORD level,
               LPBYTE buffer,
               DWORD cb,
               LPDWORD needed,
               LPDWORD returned) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  if (!spooler::CheckLevel<spooler::JobLevels>(level))
    return FALSE;
  Call call = spooler::CallOnHandle<proc::EnumJobs>(*h, static_cast<uint32_t>(first),
                                                    static_cast<uint32_t>(count));
  return spooler::PackReplyList<spooler::JobLevels, spooler::JobRecord>(call, level, buffer, cb,
                                                                        needed, returned);
}

// ---- printer data ----

DWORD GetPrinterDataExW(HANDLE printer,
                        LPCWSTR key,
                        LPCWSTR value,
                        LPDWORD type,
                        LPBYTE data,
                        DWORD cb,
                        LPDWORD needed) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return ERROR_INVALID_HANDLE;
  if (!key || !value || !needed)
    return ERROR_INVALID_PARAMETER;
  Call call = spooler::CallOnHandle<proc::GetPrinterData>(*h, std::u16string_view(key),
                                                          std::u16string_view(value));
  uint32_t t = 0;
  std::vector<uint8_t> bytes;
  if (!call.ok())
    return call.status();
  if (!call.in().U32(&t) || !call.in().Block(&bytes, spooler::kMaxDataValue) || !call.Done())
    return RPC_X_BAD_STUB_DATA;
  if (type)
    *type = t;
  *needed = static_cast<DWORD>(bytes.size());
  if (!data || cb < bytes.size())
    return ERROR_MORE_DATA;
  if (!bytes.empty())
    std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

DWORD SetPrinterDataExW(HANDLE printer,
                        LPCWSTR key,
                        LPCWSTR value,
                        DWORD type,
                        LPBYTE data,
                        DWORD cb) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return ERROR_INVALID_HANDLE;
  if (!key || !value || (!data && cb))
    return ERROR_INVALID_PARAMETER;
  Call call = spooler::CallOnHandle<proc::SetPrinterData>(
      *h, std::u16string_view(key), std::u16string_view(value), static_cast<uint32_t>(type),
      rpc::arg::Bytes{data, cb});
  return call.ok() && call.Done() ? ERROR_SUCCESS : call.status();
}

DWORD DeletePrinterDataExW(HANDLE printer, LPCWSTR key, LPCWSTR value) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return ERROR_INVALID_HANDLE;
  if (!key || !value)
    return ERROR_INVALID_PARAMETER;
  Call call = spooler::CallOnHandle<proc::DeletePrinterData>(*h, std::u16string_view(key),
                                                             std::u16string_view(value));
  return call.ok() && call.Done() ? ERROR_SUCCESS : call.status();
}

DWORD GetPrinterDataW(HANDLE printer,
                      LPCWSTR value,
                      LPDWORD type,
                      LPBYTE data,
                      DWORD cb,
                      LPDWORD needed) {
  return GetPrinterDataExW(printer, u"PrinterDriverData", value, type, data, cb, needed);
}

DWORD SetPrinterDataW(HANDLE printer, LPCWSTR value, DWORD type, LPBYTE data, DWORD cb) {
  return SetPrinterDataExW(printer, u"PrinterDriverData", value, type, data, cb);
}
