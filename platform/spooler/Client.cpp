// The winspool client: stubs over the spooler protocol and the packing of the returned
// records into the caller's buffer (fixed records first, their texts and device modes after).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/registry/Profile.h"
#include "platform/rpc/Runtime.h"
#include "platform/spooler/ClientInternal.h"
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

namespace {

const RPC_CLIENT_INTERFACE kClient = {kInterfaceId, 1, 0, nullptr, 0};
constexpr uint32_t kHandleMagic = 0x50524E54;

struct PrinterHandle {
  uint32_t magic = kHandleMagic;
  rpc::ClientContext* context = nullptr;
  std::u16string name;
  // The device mode jobs started through this handle carry (OpenPrinter's or ResetPrinter's
  // defaults); empty for the printer's own.
  std::vector<uint8_t> devmode;
  uint32_t pages = 0;
  bool in_doc = false;
};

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
  return binding;
}

std::u16string ServerOf(LPCWSTR name) {
  std::u16string n = Text(name);
  if (n.rfind(u"\\\\", 0) != 0)
    return {};
  size_t slash = n.find(u'\\', 2);
  return n.substr(2, slash == std::u16string::npos ? slash : slash - 2);
}

// One call: sends `args`, checks the transport and the spooler's status word, and leaves the
// reply's reader positioned after it. Sets the last error and returns false on failure.
class Call {
 public:
  Call(RPC_BINDING_HANDLE binding, uint32_t op, const rpc::Writer& args, bool own = false)
      : binding_(binding), own_(own) {
    if (!binding) {
      status_ = RPC_S_SERVER_UNAVAILABLE;
      return;
    }
    status_ = rpc::Call(binding, &kClient, op, args, &reply_);
    if (status_ == RPC_S_OK) {
      reader_ = std::make_unique<rpc::Reader>(reply_.MakeReader());
      if (!reader_->U32(&status_))
        status_ = RPC_X_BAD_STUB_DATA;
    }
  }
  ~Call() {
    if (own_ && binding_)
      RpcBindingFree(&binding_);
  }
  bool ok() {
    if (status_ != ERROR_SUCCESS)
      SetLastError(status_);
    return status_ == ERROR_SUCCESS;
  }
  DWORD status() const { return status_; }
  rpc::Reader& in() { return *reader_; }
  bool Done() {
    if (reader_->Finish() != RPC_S_OK) {
      status_ = RPC_X_BAD_STUB_DATA;
      SetLastError(status_);
      return false;
    }
    return true;
  }

 private:
  RPC_BINDING_HANDLE binding_;
  bool own_;
  rpc::Reply reply_;
  std::unique_ptr<rpc::Reader> reader_;
  DWORD status_ = ERROR_SUCCESS;
};

PrinterHandle* FromHandle(HANDLE h) {
  auto* p = static_cast<PrinterHandle*>(h);
  if (!p || p->magic != kHandleMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

// Places records and their variable parts into a caller's buffer; in the measuring pass it
// only counts.
class Packer {
 public:
  Packer(LPBYTE buffer, size_t fixed) : buffer_(buffer), used_(fixed) {}
  LPWSTR Str(const std::u16string& s) {
    return reinterpret_cast<LPWSTR>(Bytes(s.data(), (s.size() + 1) * 2, true));
  }
  LPWSTR Opt(const std::u16string& s) { return s.empty() ? nullptr : Str(s); }
  LPDEVMODEW DevMode(const std::vector<uint8_t>& d) {
    return d.empty() ? nullptr : reinterpret_cast<LPDEVMODEW>(Bytes(d.data(), d.size(), false));
  }
  // A zero-separated list with the final double terminator.
  LPWSTR MultiStr(const std::u16string& s) {
    std::u16string copy = s;
    copy.push_back(0);
    return Str(copy);
  }
  size_t used() const { return used_; }

 private:
  void* Bytes(const void* data, size_t size, bool terminate_text) {
    used_ = (used_ + 7) & ~size_t(7);
    void* at = buffer_ ? buffer_ + used_ : nullptr;
    if (at) {
      std::memcpy(at, data, terminate_text ? size - 2 : size);
      if (terminate_text)
        std::memset(static_cast<uint8_t*>(at) + size - 2, 0, 2);
    }
    used_ += size;
    return at;
  }
  LPBYTE buffer_;
  size_t used_;
};

template <class T, class Fill>
BOOL PackList(std::vector<T>& list,
              size_t record_size,
              LPBYTE buffer,
              DWORD cb,
              LPDWORD needed,
              LPDWORD returned,
              Fill fill) {
  size_t fixed = record_size * list.size();
  Packer measure(nullptr, fixed);
  std::vector<uint8_t> scratch(record_size);
  for (T& rec : list)
    fill(measure, rec, scratch.data());
  DWORD dummy = 0;
  if (!needed)
    needed = &dummy;
  if (!returned)
    returned = &dummy;
  *returned = 0;
  if (measure.used() > UINT32_MAX) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *needed = static_cast<DWORD>(measure.used());
  // An empty list fits any buffer, even none.
  if (cb < measure.used() || (!buffer && measure.used() > 0)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (fixed)
    std::memset(buffer, 0, fixed);
  Packer pack(buffer, fixed);
  for (size_t i = 0; i < list.size(); ++i)
    fill(pack, list[i], buffer + i * record_size);
  *returned = static_cast<DWORD>(list.size());
  // Callers that measured with no buffer tell "nothing to list" from a failure by the error.
  if (list.empty())
    SetLastError(ERROR_SUCCESS);
  return TRUE;
}

template <class T, class Fill>
BOOL PackOne(T& rec, size_t record_size, LPBYTE buffer, DWORD cb, LPDWORD needed, Fill fill) {
  std::vector<T> list{rec};
  return PackList(list, record_size, buffer, cb, needed, nullptr, fill);
}

size_t PrinterLevelSize(DWORD level) {
  switch (level) {
    case 2:
      return sizeof(PRINTER_INFO_2W);
    case 4:
      return sizeof(PRINTER_INFO_4W);
    case 5:
      return sizeof(PRINTER_INFO_5W);
    case 8:
    case 9:
      return sizeof(PRINTER_INFO_8W);
    default:
      return 0;
  }
}

void FillPrinter(DWORD level, Packer& p, PrinterRecord& r, void* slot) {
  switch (level) {
    case 2: {
      PRINTER_INFO_2W info{};
      info.pServerName = p.Str(r.server);
      info.pPrinterName = p.Str(r.name);
      info.pShareName = p.Str(r.share);
      info.pPortName = p.Str(r.port);
      info.pDriverName = p.Str(r.driver);
      info.pComment = p.Str(r.comment);
      info.pLocation = p.Str(r.location);
      info.pDevMode = p.DevMode(r.devmode);
      info.pSepFile = p.Str(r.sep_file);
      info.pPrintProcessor = p.Str(r.processor);
      info.pDatatype = p.Str(r.datatype);
      info.pParameters = p.Str(r.parameters);
      info.Attributes = r.attributes;
      info.Priority = r.priority;
      info.DefaultPriority = r.default_priority;
      info.StartTime = r.start_time;
      info.UntilTime = r.until_time;
      info.Status = r.status;
      info.cJobs = r.jobs;
      std::memcpy(slot, &info, sizeof(info));
      break;
    }
    case 4: {
      // Only a printer named with its server ("\\S\P") gives the server's name.
      const bool with_server = r.name.rfind(u"\\\\", 0) == 0;
      PRINTER_INFO_4W info{p.Str(r.name), with_server ? p.Str(r.server) : nullptr, r.attributes};
      std::memcpy(slot, &info, sizeof(info));
      break;
    }
    case 5: {
      PRINTER_INFO_5W info{p.Str(r.name), p.Str(r.port), r.attributes, 15000, 45000};
      std::memcpy(slot, &info, sizeof(info));
      break;
    }
    default: {
      PRINTER_INFO_8W info{p.DevMode(r.devmode)};
      std::memcpy(slot, &info, sizeof(info));
      break;
    }
  }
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

bool WriteOpen(rpc::Writer& w, PrinterHandle* h) {
  w.Context(rpc::ContextIdOf(h->context));
  return true;
}

}  // namespace

bool SpoolerUid(uint32_t* uid) {
  RPC_BINDING_HANDLE binding = Bind({});
  if (!binding)
    return false;
  rpc::Writer w;
  w.U32(0);
  Call call(binding, kEnumPrinters, w);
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
  for (DWORD waited = 0;; waited += 20) {
    DWORD needed = 0, returned = 0;
    EnumJobsW(printer, 0, 1, 1, nullptr, 0, &needed, &returned);
    if (needed == 0)
      return true;
    if (waited >= timeout_ms)
      return false;
    usleep(20000);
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
  rpc::Writer w;
  WriteOpen(w, h);
  w.U32(after);
  w.U32(timeout_ms);
  Call call(rpc::ContextBinding(h->context), kWaitForChange, w);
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
  rpc::Writer w;
  Call call(binding, kShutdown, w, true);
  return call.ok();
}

}  // namespace spooler

using spooler::Call;
using spooler::FromHandle;
using spooler::PrinterHandle;

BOOL OpenPrinterW(LPCWSTR name, PHANDLE printer, const PRINTER_DEFAULTSW* defaults) {
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *printer = nullptr;
  RPC_BINDING_HANDLE binding = spooler::Bind(spooler::ServerOf(name));
  rpc::Writer w;
  w.String(name);
  w.U32(defaults ? defaults->DesiredAccess : 0);
  Call call(binding, spooler::kOpenPrinter, w);
  rpc::ContextId id;
  if (!call.ok() || !call.in().Context(&id) || !call.Done()) {
    RpcBindingFree(&binding);
    return FALSE;
  }
  auto* h = new PrinterHandle;
  h->context = rpc::NewClientContext(binding, id);
  h->name = spooler::Text(name);
  if (defaults)
    h->devmode = spooler::DevModeBytes(defaults->pDevMode);
  RpcBindingFree(&binding);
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
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  BOOL ok;
  {
    Call call(rpc::ContextBinding(h->context), spooler::kClosePrinter, w);
    ok = call.ok();
  }
  rpc::FreeClientContext(h->context);
  h->magic = 0;
  delete h;
  return ok;
}

BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD cb, LPDWORD needed) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  size_t size = spooler::PrinterLevelSize(level);
  if (size == 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.U32(level);
  Call call(rpc::ContextBinding(h->context), spooler::kGetPrinter, w);
  spooler::PrinterRecord rec;
  if (!call.ok() || !spooler::Get(call.in(), &rec) || !call.Done())
    return FALSE;
  return spooler::PackOne(rec, size, buffer, cb, needed,
                          [level](spooler::Packer& p, spooler::PrinterRecord& r, void* slot) {
                            spooler::FillPrinter(level, p, r, slot);
                          });
}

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
    auto* i = reinterpret_cast<PRINTER_INFO_2W*>(info);
    rec.port = spooler::Text(i->pPortName);
    rec.driver = spooler::Text(i->pDriverName);
    rec.share = spooler::Text(i->pShareName);
    rec.comment = spooler::Text(i->pComment);
    rec.location = spooler::Text(i->pLocation);
    rec.sep_file = spooler::Text(i->pSepFile);
    rec.parameters = spooler::Text(i->pParameters);
    rec.attributes = i->Attributes;
    rec.priority = i->Priority;
    rec.default_priority = i->DefaultPriority;
    rec.devmode = spooler::DevModeBytes(i->pDevMode);
  } else if (level == 8 || level == 9) {
    rec.devmode = spooler::DevModeBytes(reinterpret_cast<PRINTER_INFO_8W*>(info)->pDevMode);
  } else if (level != 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.U32(level);
  w.U32(command);
  spooler::Put(w, rec);
  Call call(rpc::ContextBinding(h->context), spooler::kSetPrinter, w);
  return call.ok() && call.Done();
}

BOOL EnumPrintersW(DWORD flags,
                   LPCWSTR name,
                   DWORD level,
                   LPBYTE buffer,
                   DWORD cb,
                   LPDWORD needed,
                   LPDWORD returned) {
  size_t size = spooler::PrinterLevelSize(level);
  if (size == 0 || level == 8 || level == 9 || level == 5) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  RPC_BINDING_HANDLE binding = spooler::Bind(spooler::ServerOf(name));
  rpc::Writer w;
  w.U32(flags);
  Call call(binding, spooler::kEnumPrinters, w, true);
  std::vector<spooler::PrinterRecord> list;
  if (!call.ok() || !spooler::GetList(call.in(), &list) || !call.Done())
    return FALSE;
  return spooler::PackList(list, size, buffer, cb, needed, returned,
                           [level](spooler::Packer& p, spooler::PrinterRecord& r, void* slot) {
                             spooler::FillPrinter(level, p, r, slot);
                           });
}

HANDLE AddPrinterW(LPCWSTR server, DWORD level, LPBYTE info) {
  if (level != 2 || !info) {
    SetLastError(level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* i = reinterpret_cast<PRINTER_INFO_2W*>(info);
  spooler::PrinterRecord rec;
  rec.name = spooler::Text(i->pPrinterName);
  rec.share = spooler::Text(i->pShareName);
  rec.port = spooler::Text(i->pPortName);
  rec.driver = spooler::Text(i->pDriverName);
  rec.comment = spooler::Text(i->pComment);
  rec.location = spooler::Text(i->pLocation);
  rec.sep_file = spooler::Text(i->pSepFile);
  rec.processor = spooler::Text(i->pPrintProcessor);
  rec.datatype = spooler::Text(i->pDatatype);
  rec.parameters = spooler::Text(i->pParameters);
  rec.attributes = i->Attributes;
  rec.priority = i->Priority;
  rec.default_priority = i->DefaultPriority;
  rec.devmode = spooler::DevModeBytes(i->pDevMode);
  // pSecurityDescriptor is not sent: printers follow the spooler's access rules.
  RPC_BINDING_HANDLE binding = spooler::Bind(
      spooler::Text(server).substr(spooler::Text(server).rfind(u"\\\\", 0) == 0 ? 2 : 0));
  rpc::Writer w;
  spooler::Put(w, rec);
  Call call(binding, spooler::kAddPrinter, w);
  rpc::ContextId id;
  if (!call.ok() || !call.in().Context(&id) || !call.Done()) {
    RpcBindingFree(&binding);
    return nullptr;
  }
  auto* h = new PrinterHandle;
  h->context = rpc::NewClientContext(binding, id);
  h->name = rec.name;
  RpcBindingFree(&binding);
  return h;
}

namespace {
BOOL SimplePrinterCall(HANDLE printer, uint32_t op) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  Call call(rpc::ContextBinding(h->context), op, w);
  return call.ok() && call.Done();
}
}  // namespace

BOOL DeletePrinter(HANDLE printer) {
  return SimplePrinterCall(printer, spooler::kDeletePrinter);
}

BOOL AbortPrinter(HANDLE printer) {
  PrinterHandle* h = FromHandle(printer);
  if (h)
    h->in_doc = false;
  return SimplePrinterCall(printer, spooler::kAbortPrinter);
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
  std::memcpy(buffer, name.c_str(), want * 2);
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
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.String(info->pDocName);
  w.String(info->pOutputFile);
  w.String(info->pDatatype);
  w.Block(h->devmode.data(), h->devmode.size());
  Call call(rpc::ContextBinding(h->context), spooler::kStartDocPrinter, w);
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
    rpc::Writer w;
    spooler::WriteOpen(w, h);
    w.Block(p + *written, chunk);
    Call call(rpc::ContextBinding(h->context), spooler::kWritePrinter, w);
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
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.U32(h->pages);
  Call call(rpc::ContextBinding(h->context), spooler::kEndDocPrinter, w);
  h->in_doc = false;
  return call.ok() && call.Done();
}

namespace {
void FillJob(DWORD level, spooler::Packer& p, spooler::JobRecord& r, void* slot) {
  SYSTEMTIME submitted;
  std::memcpy(&submitted, r.submitted.data(), sizeof(submitted));
  if (level == 1) {
    JOB_INFO_1W info{};
    info.JobId = r.id;
    info.pPrinterName = p.Str(r.printer);
    info.pMachineName = p.Str(r.machine);
    info.pUserName = p.Str(r.user);
    info.pDocument = p.Str(r.document);
    info.pDatatype = p.Str(r.datatype);
    info.pStatus = p.Opt(r.status_text);
    info.Status = r.status;
    info.Priority = r.priority;
    info.Position = r.position;
    info.TotalPages = r.total_pages;
    info.PagesPrinted = r.pages_printed;
    info.Submitted = submitted;
    std::memcpy(slot, &info, sizeof(info));
  } else {
    JOB_INFO_2W info{};
    info.JobId = r.id;
    info.pPrinterName = p.Str(r.printer);
    info.pMachineName = p.Str(r.machine);
    info.pUserName = p.Str(r.user);
    info.pDocument = p.Str(r.document);
    info.pNotifyName = p.Str(r.notify);
    info.pDatatype = p.Str(r.datatype);
    info.pPrintProcessor = p.Str(r.processor);
    info.pParameters = p.Str(r.parameters);
    info.pDriverName = p.Str(r.driver);
    info.pDevMode = p.DevMode(r.devmode);
    info.pStatus = p.Opt(r.status_text);
    info.Status = r.status;
    info.Priority = r.priority;
    info.Position = r.position;
    info.TotalPages = r.total_pages;
    info.Size = r.size;
    info.Submitted = submitted;
    info.Time = r.time;
    info.PagesPrinted = r.pages_printed;
    std::memcpy(slot, &info, sizeof(info));
  }
}
}  // namespace

BOOL GetJobW(HANDLE printer, DWORD job_id, DWORD level, LPBYTE buffer, DWORD cb, LPDWORD needed) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.U32(job_id);
  Call call(rpc::ContextBinding(h->context), spooler::kGetJob, w);
  spooler::JobRecord rec;
  if (!call.ok() || !spooler::Get(call.in(), &rec) || !call.Done())
    return FALSE;
  return spooler::PackOne(rec, level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W), buffer, cb,
                          needed, [level](spooler::Packer& p, spooler::JobRecord& r, void* slot) {
                            FillJob(level, p, r, slot);
                          });
}

BOOL SetJobW(HANDLE printer, DWORD job_id, DWORD level, LPBYTE, DWORD command) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  if (level != 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.U32(job_id);
  w.U32(command);
  Call call(rpc::ContextBinding(h->context), spooler::kSetJob, w);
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
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.U32(first);
  w.U32(count);
  Call call(rpc::ContextBinding(h->context), spooler::kEnumJobs, w);
  std::vector<spooler::JobRecord> list;
  if (!call.ok() || !spooler::GetList(call.in(), &list) || !call.Done())
    return FALSE;
  return spooler::PackList(list, level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W), buffer, cb,
                           needed, returned,
                           [level](spooler::Packer& p, spooler::JobRecord& r, void* slot) {
                             FillJob(level, p, r, slot);
                           });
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
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.String(key);
  w.String(value);
  Call call(rpc::ContextBinding(h->context), spooler::kGetPrinterData, w);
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
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.String(key);
  w.String(value);
  w.U32(type);
  w.Block(data, cb);
  Call call(rpc::ContextBinding(h->context), spooler::kSetPrinterData, w);
  return call.ok() && call.Done() ? ERROR_SUCCESS : call.status();
}

DWORD DeletePrinterDataExW(HANDLE printer, LPCWSTR key, LPCWSTR value) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return ERROR_INVALID_HANDLE;
  if (!key || !value)
    return ERROR_INVALID_PARAMETER;
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.String(key);
  w.String(value);
  Call call(rpc::ContextBinding(h->context), spooler::kDeletePrinterData, w);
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
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.String(data_name);
  w.Block(in, cb_in);
  w.OutMax(cb_out);
  Call call(rpc::ContextBinding(h->context), spooler::kXcvData, w);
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
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  rpc::Writer w;
  Call call(spooler::Bind(spooler::ServerOf(server)), spooler::kEnumPorts, w, true);
  std::vector<spooler::PortRecord> list;
  if (!call.ok() || !spooler::GetList(call.in(), &list) || !call.Done())
    return FALSE;
  return spooler::PackList(list, level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W), buffer,
                           cb, needed, returned,
                           [level](spooler::Packer& p, spooler::PortRecord& r, void* slot) {
                             if (level == 1) {
                               PORT_INFO_1W info{p.Str(r.name)};
                               std::memcpy(slot, &info, sizeof(info));
                             } else {
                               PORT_INFO_2W info{p.Str(r.name), p.Str(r.monitor),
                                                 p.Str(r.description), PORT_TYPE_WRITE, 0};
                               std::memcpy(slot, &info, sizeof(info));
                             }
                           });
}

BOOL EnumMonitorsW(LPCWSTR server,
                   DWORD level,
                   LPBYTE buffer,
                   DWORD cb,
                   LPDWORD needed,
                   LPDWORD returned) {
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  rpc::Writer w;
  Call call(spooler::Bind(spooler::ServerOf(server)), spooler::kEnumMonitors, w, true);
  std::vector<spooler::MonitorRecord> list;
  if (!call.ok() || !spooler::GetList(call.in(), &list) || !call.Done())
    return FALSE;
  return spooler::PackList(
      list, level == 1 ? sizeof(MONITOR_INFO_1W) : sizeof(MONITOR_INFO_2W), buffer, cb, needed,
      returned, [level](spooler::Packer& p, spooler::MonitorRecord& r, void* slot) {
        if (level == 1) {
          MONITOR_INFO_1W info{p.Str(r.name)};
          std::memcpy(slot, &info, sizeof(info));
        } else {
          MONITOR_INFO_2W info{p.Str(r.name), p.Str(r.environment), p.Str(r.dll)};
          std::memcpy(slot, &info, sizeof(info));
        }
      });
}

BOOL AddMonitorW(LPCWSTR server, DWORD level, LPBYTE info) {
  if (level != 2 || !info) {
    SetLastError(level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* i = reinterpret_cast<MONITOR_INFO_2W*>(info);
  spooler::MonitorRecord rec{spooler::Text(i->pName), spooler::Text(i->pEnvironment),
                             spooler::Text(i->pDLLName)};
  rpc::Writer w;
  spooler::Put(w, rec);
  Call call(spooler::Bind(spooler::ServerOf(server)), spooler::kAddMonitor, w, true);
  return call.ok() && call.Done();
}

BOOL DeleteMonitorW(LPCWSTR server, LPCWSTR, LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  rpc::Writer w;
  w.String(name);
  Call call(spooler::Bind(spooler::ServerOf(server)), spooler::kDeleteMonitor, w, true);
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
  rpc::Writer w;
  w.String(environment);
  Call call(spooler::Bind(spooler::ServerOf(server)), spooler::kGetDriverDirectory, w, true);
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
  rpc::Writer w;
  spooler::Put(w, rec);
  w.U32(flags);
  Call call(spooler::Bind(spooler::ServerOf(server)), spooler::kAddPrinterDriver, w, true);
  return call.ok() && call.Done();
}

BOOL AddPrinterDriverW(LPCWSTR server, DWORD level, LPBYTE info) {
  return AddPrinterDriverExW(server, level, info, APD_COPY_NEW_FILES);
}

namespace {
size_t DriverLevelSize(DWORD level) {
  return level == 1   ? sizeof(DRIVER_INFO_1W)
         : level == 2 ? sizeof(DRIVER_INFO_2W)
         : level == 3 ? sizeof(DRIVER_INFO_3W)
                      : 0;
}
void FillDriver(DWORD level, spooler::Packer& p, spooler::DriverRecord& r, void* slot) {
  if (level == 1) {
    DRIVER_INFO_1W info{p.Str(r.name)};
    std::memcpy(slot, &info, sizeof(info));
    return;
  }
  DRIVER_INFO_3W info{};
  info.cVersion = r.version;
  info.pName = p.Str(r.name);
  info.pEnvironment = p.Str(r.environment);
  info.pDriverPath = p.Str(r.driver_path);
  info.pDataFile = p.Str(r.data_file);
  info.pConfigFile = p.Str(r.config_file);
  if (level == 3) {
    info.pHelpFile = p.Str(r.help_file);
    info.pDependentFiles = p.MultiStr(r.dependent_files);
    info.pMonitorName = p.Str(r.monitor);
    info.pDefaultDataType = p.Str(r.default_datatype);
  }
  std::memcpy(slot, &info, level == 2 ? sizeof(DRIVER_INFO_2W) : sizeof(info));
}
}  // namespace

BOOL GetPrinterDriverW(HANDLE printer,
                       LPCWSTR environment,
                       DWORD level,
                       LPBYTE buffer,
                       DWORD cb,
                       LPDWORD needed) {
  PrinterHandle* h = FromHandle(printer);
  if (!h)
    return FALSE;
  size_t size = DriverLevelSize(level);
  if (!size) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  rpc::Writer w;
  spooler::WriteOpen(w, h);
  w.String(environment);
  Call call(rpc::ContextBinding(h->context), spooler::kGetPrinterDriver, w);
  spooler::DriverRecord rec;
  if (!call.ok() || !spooler::Get(call.in(), &rec) || !call.Done())
    return FALSE;
  return spooler::PackOne(rec, size, buffer, cb, needed,
                          [level](spooler::Packer& p, spooler::DriverRecord& r, void* slot) {
                            FillDriver(level, p, r, slot);
                          });
}

BOOL EnumPrinterDriversW(LPCWSTR server,
                         LPCWSTR environment,
                         DWORD level,
                         LPBYTE buffer,
                         DWORD cb,
                         LPDWORD needed,
                         LPDWORD returned) {
  size_t size = DriverLevelSize(level);
  if (!size) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  rpc::Writer w;
  w.String(environment);
  Call call(spooler::Bind(spooler::ServerOf(server)), spooler::kEnumPrinterDrivers, w, true);
  std::vector<spooler::DriverRecord> list;
  if (!call.ok() || !spooler::GetList(call.in(), &list) || !call.Done())
    return FALSE;
  return spooler::PackList(list, size, buffer, cb, needed, returned,
                           [level](spooler::Packer& p, spooler::DriverRecord& r, void* slot) {
                             FillDriver(level, p, r, slot);
                           });
}

BOOL DeletePrinterDriverExW(LPCWSTR server, LPCWSTR environment, LPCWSTR name, DWORD flags, DWORD) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  rpc::Writer w;
  w.String(environment);
  w.String(name);
  w.U32(flags);
  Call call(spooler::Bind(spooler::ServerOf(server)), spooler::kDeletePrinterDriver, w, true);
  return call.ok() && call.Done();
}

namespace {
BOOL PackNames(std::vector<std::u16string> names,
               LPBYTE buffer,
               DWORD cb,
               LPDWORD needed,
               LPDWORD returned) {
  return spooler::PackList(names, sizeof(LPWSTR), buffer, cb, needed, returned,
                           [](spooler::Packer& p, std::u16string& r, void* slot) {
                             LPWSTR s = p.Str(r);
                             std::memcpy(slot, &s, sizeof(s));
                           });
}
}  // namespace

BOOL EnumPrintProcessorsW(LPCWSTR,
                          LPCWSTR,
                          DWORD level,
                          LPBYTE buffer,
                          DWORD cb,
                          LPDWORD needed,
                          LPDWORD returned) {
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  return PackNames({u"WINPRINT"}, buffer, cb, needed, returned);
}

BOOL EnumPrintProcessorDatatypesW(LPCWSTR,
                                  LPCWSTR processor,
                                  DWORD level,
                                  LPBYTE buffer,
                                  DWORD cb,
                                  LPDWORD needed,
                                  LPDWORD returned) {
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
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
