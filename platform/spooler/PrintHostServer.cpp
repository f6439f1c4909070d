// The print host's server: runs the driver calls of this user's applications in this process,
// on the RPC thread of each call, so that the driver finds its calling application as the
// call's client. Drivers stay loaded while the host runs; it leaves once idle, but never while
// a driver's own thread (such as a deferred device-mode write) still holds its module.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/gdi/GdiExt.h"
#include "platform/kernel/Module.h"
#include "platform/spooler/DriverInterface.h"
#include "platform/spooler/PrintHost.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/Protocol.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace spooler {

namespace {

using rpc::Reader;
using rpc::Writer;

// The most entries a capability's output may have here.
constexpr uint32_t kMaxCapabilityEntries = 4096;

std::atomic<int> g_calls{0};
std::atomic<int> g_documents{0};

// Each driver module the host has loaded, with the one extra reference the host keeps on it.
std::mutex g_modules_lock;
std::set<HMODULE> g_modules;

void KeepModule(void* module) {
  if (!module)
    return;
  std::lock_guard<std::mutex> guard(g_modules_lock);
  HMODULE m = static_cast<HMODULE>(module);
  if (g_modules.count(m))
    return;
  std::u16string path = win::Utf8ToUtf16(win::ModulePath(m));
  if (HMODULE kept = LoadLibraryW(path.c_str()))
    g_modules.insert(kept);
}

// True while a driver holds more than the host's own reference to itself.
bool DriverThreadsBusy() {
  std::lock_guard<std::mutex> guard(g_modules_lock);
  for (HMODULE m : g_modules)
    if (win::ModuleReferenceCount(m) > 1)
      return true;
  return false;
}

// Counts a routine as running, and refuses callers other than this host's own user (the
// endpoint is the user's alone; this is the check of the peer itself).
class Serving {
 public:
  Serving() {
    ++g_calls;
    const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
    allowed_ = caller && caller->uid == getuid() && !caller->remote;
  }
  ~Serving() { --g_calls; }
  bool allowed() const { return allowed_; }

 private:
  bool allowed_ = false;
};

DWORD Reply(Writer& out, DWORD status, int32_t result) {
  out.U32(status);
  out.I32(result);
  return RPC_S_OK;
}

// A driver call's last error and result, followed by the bytes it wrote.
DWORD ReplyWithOutput(Writer& out, DWORD status, int32_t result, const std::vector<uint8_t>& data) {
  Reply(out, status, result);
  out.Block(data.data(), data.size());
  return RPC_S_OK;
}

// A device mode from the wire: empty, or one whose own size fields fit the bytes sent.
bool ReadDevMode(Reader& in, std::vector<uint8_t>* devmode) {
  if (!in.Block(devmode, kMaxDevMode))
    return false;
  if (devmode->empty())
    return true;
  size_t size = DevModeTotalSize(devmode->data(), devmode->size());
  if (size == 0)
    return in.Fail();
  devmode->resize(size);
  return true;
}

// The checks of a request that names a printer, once it is decoded: the whole request came
// (else its transport status), the caller is this host's user and the name is in bounds.
// Nothing when the routine goes on; otherwise what the routine returns.
std::optional<DWORD> Refusal(Reader& in,
                             const Serving& serving,
                             const std::u16string& printer,
                             Writer& out) {
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  if (!serving.allowed())
    return Reply(out, ERROR_ACCESS_DENIED, -1);
  if (printer.empty() || printer.size() > kMaxText)
    return Reply(out, ERROR_INVALID_PRINTER_NAME, -1);
  return std::nullopt;
}

PDEVMODEW AsDevMode(std::vector<uint8_t>& devmode) {
  return devmode.empty() ? nullptr : reinterpret_cast<PDEVMODEW>(devmode.data());
}

DWORD SDocumentProperties(Reader& in, Writer& out) {
  Serving serving;
  std::u16string printer;
  uint32_t mode = 0, want_out = 0;
  std::vector<uint8_t> devmode;
  in.RefString(&printer);
  in.U32(&mode);
  ReadDevMode(in, &devmode);
  in.U32(&want_out);
  if (std::optional<DWORD> refused = Refusal(in, serving, printer, out))
    return *refused;
  std::vector<uint8_t> output;
  if (want_out) {
    SetLastError(ERROR_SUCCESS);
    LONG size = LocalDocumentProperties(nullptr, nullptr, printer.data(), nullptr, nullptr, 0);
    if (size <= 0)
      return ReplyWithOutput(out, GetLastError(), size < 0 ? size : -1, {});
    if (static_cast<uint32_t>(size) > kMaxDevMode)
      return Reply(out, ERROR_INVALID_DATA, -1);
    output.assign(std::max<size_t>(size, 220), 0);
  }
  SetLastError(ERROR_SUCCESS);
  LONG result = LocalDocumentProperties(nullptr, nullptr, printer.data(),
                                        output.empty() ? nullptr : AsDevMode(output),
                                        AsDevMode(devmode), mode);
  const DWORD error = GetLastError();
  if (result < 0)
    output.clear();
  return ReplyWithOutput(out, error, result, output);
}

DWORD SDeviceCapabilities(Reader& in, Writer& out) {
  Serving serving;
  std::u16string device;
  uint16_t capability = 0;
  uint32_t want_output = 0;
  std::vector<uint8_t> devmode;
  in.RefString(&device);
  in.U16(&capability);
  ReadDevMode(in, &devmode);
  in.U32(&want_output);
  if (std::optional<DWORD> refused = Refusal(in, serving, device, out))
    return *refused;
  size_t entry = CapabilityEntrySize(capability);
  std::vector<uint8_t> output;
  if (want_output && entry) {
    // The driver counts the entries first; the output then has room for them.
    SetLastError(ERROR_SUCCESS);
    int count = LocalDeviceCapabilities(device.c_str(), capability, nullptr, AsDevMode(devmode));
    if (count < 0)
      return ReplyWithOutput(out, GetLastError(), count, {});
    if (static_cast<uint32_t>(count) > kMaxCapabilityEntries)
      return Reply(out, ERROR_INVALID_DATA, -1);
    output.assign(size_t(std::max(count, 1)) * entry, 0);
  }
  SetLastError(ERROR_SUCCESS);
  int result = LocalDeviceCapabilities(
      device.c_str(), capability,
      output.empty() ? nullptr : reinterpret_cast<LPWSTR>(output.data()), AsDevMode(devmode));
  const DWORD error = GetLastError();
  if (result <= 0)
    output.clear();
  else
    output.resize(std::min(output.size(), size_t(result) * entry));
  return ReplyWithOutput(out, error, result, output);
}

// One application DC's document events: its own printer handle and driver.
struct Document {
  HANDLE printer = nullptr;
  std::unique_ptr<DriverInterface> driver;
  ~Document() {
    driver.reset();
    if (printer)
      ClosePrinter(printer);
    --g_documents;
  }
};

void RundownDocument(void* object) {
  delete static_cast<Document*>(object);
}

DWORD SOpenDocument(Reader& in, Writer& out) {
  Serving serving;
  std::u16string printer;
  in.RefString(&printer);
  if (std::optional<DWORD> refused = Refusal(in, serving, printer, out))
    return *refused;
  ++g_documents;
  auto document = std::make_unique<Document>();
  if (!OpenPrinterW(printer.c_str(), &document->printer, nullptr))
    return Reply(out, GetLastError(), -1);
  document->driver = DriverInterface::Load(document->printer);
  if (!document->driver)
    return Reply(out, GetLastError(), -1);
  KeepModule(document->driver->module());
  rpc::ContextId id;
  Document* raw = document.release();
  if (DWORD st = rpc::NewContext(raw, RundownDocument, &id); st != RPC_S_OK) {
    delete raw;
    return st;
  }
  Reply(out, ERROR_SUCCESS, 0);
  out.Context(id);
  return RPC_S_OK;
}

DWORD SDocumentEvent(Reader& in, Writer& out) {
  Serving serving;
  rpc::ContextId id;
  int32_t event = 0;
  uint64_t dc_value = 0;
  in.Context(&id);
  in.I32(&event);
  in.U64(&dc_value);
  // The event's input, rebuilt in this process.
  std::u16string driver_name, device, doc_name, output, datatype;
  bool has_driver = false, has_device = false, has_doc_name = false, has_output = false,
       has_datatype = false;
  std::vector<uint8_t> devmode;
  uint32_t flag = 0, fw_type = 0, job = 0;
  switch (event) {
    case DOCUMENTEVENT_CREATEDCPRE:
      in.String(&driver_name, &has_driver);
      in.String(&device, &has_device);
      ReadDevMode(in, &devmode);
      in.U32(&flag);
      break;
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPRE:
    case DOCUMENTEVENT_RESETDCPOST:
      ReadDevMode(in, &devmode);
      break;
    case DOCUMENTEVENT_STARTDOC:
      in.U32(&flag);
      in.String(&doc_name, &has_doc_name);
      in.String(&output, &has_output);
      in.String(&datatype, &has_datatype);
      in.U32(&fw_type);
      break;
    case DOCUMENTEVENT_STARTDOCPOST:
      in.U32(&job);
      break;
    default:
      break;
  }
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  if (!serving.allowed())
    return Reply(out, ERROR_ACCESS_DENIED, DOCUMENTEVENT_FAILURE);
  void* object = nullptr;
  if (rpc::LookupContext(id, &object) != RPC_S_OK)
    return Reply(out, ERROR_INVALID_HANDLE, DOCUMENTEVENT_FAILURE);
  auto* document = static_cast<Document*>(object);
  HDC dc = reinterpret_cast<HDC>(static_cast<uintptr_t>(dc_value));
  HANDLE printer = document->printer;
  DriverInterface& driver = *document->driver;
  SetLastError(ERROR_SUCCESS);
  int result = DOCUMENTEVENT_UNSUPPORTED;
  switch (event) {
    case DOCUMENTEVENT_CREATEDCPRE: {
      DOCEVENT_CREATEDCPRE pre{has_driver ? driver_name.data() : nullptr,
                               has_device ? device.data() : nullptr, AsDevMode(devmode),
                               flag ? TRUE : FALSE};
      result = driver.DocumentEvent(printer, dc, event, sizeof(pre), &pre);
      break;
    }
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPRE:
    case DOCUMENTEVENT_RESETDCPOST: {
      PDEVMODEW dm = AsDevMode(devmode);
      // NOLINTNEXTLINE(bugprone-sizeof-expression): the event carries a pointer to the device mode.
      result = driver.DocumentEvent(printer, dc, event, sizeof(dm), &dm);
      break;
    }
    case DOCUMENTEVENT_STARTDOC: {
      DOCINFOW info{sizeof(DOCINFOW), has_doc_name ? doc_name.c_str() : nullptr,
                    has_output ? output.c_str() : nullptr,
                    has_datatype ? datatype.c_str() : nullptr, fw_type};
      DOCINFOW* pinfo = flag ? &info : nullptr;
      // NOLINTNEXTLINE(bugprone-sizeof-expression): the event carries a pointer to the document.
      result = driver.DocumentEvent(printer, dc, event, sizeof(pinfo), &pinfo);
      break;
    }
    case DOCUMENTEVENT_STARTDOCPOST:
      result = driver.DocumentEvent(printer, dc, event, sizeof(job), &job);
      break;
    default:
      result = driver.DocumentEvent(printer, dc, event, 0, nullptr);
      break;
  }
  return Reply(out, GetLastError(), result);
}

DWORD SCloseDocument(Reader& in, Writer& out) {
  Serving serving;
  rpc::ContextId id;
  in.Context(&id);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  void* object = nullptr;
  if (rpc::DestroyContext(id, &object) != RPC_S_OK)
    return Reply(out, ERROR_INVALID_HANDLE, -1);
  RundownDocument(object);
  return Reply(out, ERROR_SUCCESS, 0);
}

const rpc::Routine kRoutines[kHostOpCount] = {
    SDocumentProperties, SDeviceCapabilities, SOpenDocument, SDocumentEvent, SCloseDocument,
};

const RPC_SERVER_INTERFACE kServer = {kPrintHostInterfaceId, 1,      0, kRoutines,
                                      kHostOpCount,          nullptr};

}  // namespace

int RunPrintHost(uint32_t idle_ms) {
  std::u16string protseq = u"ncalrpc", endpoint = PrintHostEndpoint();
  // A null descriptor keeps the endpoint to this user.
  if (RpcServerUseProtseqEpW(protseq.data(), kRpcMaxCallsPerEndpoint, endpoint.data(), nullptr) !=
          RPC_S_OK ||
      RpcServerRegisterIf(&kServer, nullptr, nullptr) != RPC_S_OK ||
      RpcServerListen(1, kRpcMaxCallsPerEndpoint, TRUE) != RPC_S_OK)
    return 3;
  std::atomic<bool> done{false};
  std::thread idle([&] {
    using Clock = std::chrono::steady_clock;
    Clock::time_point idle_since = Clock::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (g_calls > 0 || g_documents > 0 || DriverThreadsBusy()) {
        idle_since = Clock::now();
      } else if (Clock::now() - idle_since >= std::chrono::milliseconds(idle_ms)) {
        RpcMgmtStopServerListening(nullptr);
        return;
      }
    }
  });
  RpcMgmtWaitServerListen();
  done = true;
  idle.join();
  rpc::ServerShutdown();
  std::lock_guard<std::mutex> guard(g_modules_lock);
  for (HMODULE m : g_modules)
    FreeLibrary(m);
  g_modules.clear();
  return 0;
}

}  // namespace spooler
