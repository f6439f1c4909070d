// The application's end of the print host: finds (or starts) this user's splwow64 and sends it
// the calls with their inputs; outputs come back into the caller's buffers.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/gdi/GdiExt.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/spooler/DriverInterface.h"
#include "platform/spooler/PrintHost.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/Protocol.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace spooler {

const GUID kPrintHostInterfaceId = {0x3d8e20b7,
                                    0x91c4,
                                    0x4a6f,
                                    {0x8e, 0x05, 0x2b, 0x7c, 0x64, 0xd1, 0x39, 0xa2}};

namespace {

const RPC_CLIENT_INTERFACE kClient = {kPrintHostInterfaceId, 1, 0, nullptr, 0};
constexpr int kStartWaitMs = 10000;

// A binding to this user's host; the server must run as this user.
RPC_BINDING_HANDLE Bind() {
  std::u16string protseq = u"ncalrpc", endpoint = PrintHostEndpoint();
  std::u16string options = u"ServerUid=" + win::Utf8ToUtf16(std::to_string(getuid()));
  RPC_WSTR text = nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcStringBindingComposeW(nullptr, protseq.data(), nullptr, endpoint.data(), options.data(),
                               &text) != RPC_S_OK)
    return nullptr;
  RpcBindingFromStringBindingW(text, &binding);
  RpcStringFreeW(&text);
  return binding;
}

// splwow64 sits next to this library, like the spooler's other programs.
std::string HostProgram() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&HostProgram), &info) || !info.dli_fname)
    return {};
  return (std::filesystem::path(info.dli_fname).parent_path() / "splwow64").string();
}

// Starts the host and waits until it answers. Two applications may start it at once: the
// second host finds the endpoint taken and leaves, and both use the first.
bool StartHost() {
  std::string program = HostProgram();
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::u16string command = u"\"" + win::Utf8ToUtf16(program) + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &process))
    return false;
  CloseHandle(process.hThread);
  bool up = false;
  for (int waited = 0; waited < kStartWaitMs && !up; waited += 20) {
    RPC_BINDING_HANDLE binding = Bind();
    up = binding && RpcMgmtIsServerListening(binding) == RPC_S_OK;
    RpcBindingFree(&binding);
    if (!up && WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
      // It left: another host may have won the endpoint.
      binding = Bind();
      up = binding && RpcMgmtIsServerListening(binding) == RPC_S_OK;
      RpcBindingFree(&binding);
      break;
    }
  }
  CloseHandle(process.hProcess);
  if (!up)
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
  return up;
}

// The binding of this process's calls to the host, made (and the host started) on first use,
// and made again when the host has gone away since (it leaves when idle).
std::mutex g_lock;
RPC_BINDING_HANDLE g_binding = nullptr;

DWORD CallHost(uint32_t op, const rpc::Writer& args, rpc::Reply* reply) {
  std::lock_guard<std::mutex> guard(g_lock);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!g_binding || RpcMgmtIsServerListening(g_binding) != RPC_S_OK) {
      RpcBindingFree(&g_binding);
      RPC_BINDING_HANDLE binding = Bind();
      if (!binding)
        return RPC_S_SERVER_UNAVAILABLE;
      if (RpcMgmtIsServerListening(binding) != RPC_S_OK && !StartHost()) {
        RpcBindingFree(&binding);
        return GetLastError();
      }
      g_binding = binding;
    }
    DWORD status = rpc::Call(g_binding, &kClient, op, args, reply);
    // A host that stopped between the check and the call is started again once.
    if (status != RPC_S_SERVER_UNAVAILABLE && status != RPC_S_CALL_FAILED)
      return status;
    RpcBindingFree(&g_binding);
  }
  return RPC_S_SERVER_UNAVAILABLE;
}

// One call's reply: the host's status (set as the last error) and the result.
struct HostReply {
  rpc::Reply reply;
  std::unique_ptr<rpc::Reader> in;
  uint32_t status = ERROR_SUCCESS;
  int32_t result = -1;
  bool Send(uint32_t op, const rpc::Writer& args) {
    DWORD st = CallHost(op, args, &reply);
    if (st == RPC_S_OK) {
      in = std::make_unique<rpc::Reader>(reply.MakeReader());
      if (!in->U32(&status) || !in->I32(&result))
        st = RPC_X_BAD_STUB_DATA;
    }
    if (st != RPC_S_OK) {
      SetLastError(st);
      return false;
    }
    return true;
  }
  // Ends the reply; false (RPC_X_BAD_STUB_DATA) when it was malformed.
  bool Finish() {
    if (in->Finish() != RPC_S_OK) {
      SetLastError(RPC_X_BAD_STUB_DATA);
      return false;
    }
    SetLastError(status);
    return true;
  }
};

void PutDevMode(rpc::Writer& w, const void* devmode) {
  std::vector<uint8_t> copy = CopyDevMode(devmode);
  w.Block(copy.data(), copy.size());
}

void PutText(rpc::Writer& w, LPCWSTR text) {
  w.String(text);
}

}  // namespace

bool UsePrintHost() {
  const char* flag = std::getenv("TSL_PRINT_HOST");
  if (!flag || std::strcmp(flag, "1") != 0)
    return false;
  char16_t image[64] = {};
  GetModuleBaseNameW(GetCurrentProcess(), nullptr, image, 64);
  std::u16string name = image;
  for (char16_t& c : name)
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + 32);
  return name != u"splwow64.exe";
}

std::u16string PrintHostEndpoint() {
  return u"splwow64-" + win::Utf8ToUtf16(std::to_string(getuid()));
}

size_t CapabilityEntrySize(WORD capability) {
  switch (capability) {
    case 2:  // DC_PAPERS
    case 6:  // DC_BINS
      return 2;
    case 3:   // DC_PAPERSIZE: a POINT in tenths of a millimetre
    case 13:  // DC_ENUMRESOLUTIONS: two LONGs
      return 8;
    case 12:  // DC_BINNAMES
      return 24 * sizeof(char16_t);
    case 14:  // DC_FILEDEPENDENCIES
    case 16:  // DC_PAPERNAMES
    case 29:  // DC_MEDIAREADY
    case 34:  // DC_MEDIATYPENAMES
      return 64 * sizeof(char16_t);
    case 25:  // DC_PERSONALITY
      return 32 * sizeof(char16_t);
    case 33:  // DC_NUP
    case 35:  // DC_MEDIATYPES
      return 4;
    default:
      return 0;
  }
}

LONG HostDocumentProperties(const std::u16string& printer,
                            PDEVMODEW out,
                            const DEVMODEW* in,
                            DWORD mode) {
  rpc::Writer args;
  args.String(std::u16string_view(printer));
  args.U32(mode);
  PutDevMode(args, (mode & DM_IN_BUFFER) ? in : nullptr);
  args.U32((mode & DM_OUT_BUFFER) && out ? 1 : 0);
  HostReply reply;
  if (!reply.Send(kHostDocumentProperties, args))
    return -1;
  std::vector<uint8_t> devmode;
  reply.in->Block(&devmode, kMaxDevMode);
  if (!reply.Finish())
    return -1;
  // The caller's buffer is as large as the driver's answer to mode 0, which is what the host
  // sized its own output buffer by.
  if (out && (mode & DM_OUT_BUFFER) && !devmode.empty())
    std::memcpy(out, devmode.data(), devmode.size());
  return reply.result;
}

int HostDeviceCapabilities(const std::u16string& device,
                           WORD capability,
                           LPWSTR output,
                           const DEVMODEW* devmode) {
  rpc::Writer args;
  args.String(std::u16string_view(device));
  args.U16(capability);
  PutDevMode(args, devmode);
  args.U32(output ? 1 : 0);
  HostReply reply;
  if (!reply.Send(kHostDeviceCapabilities, args))
    return -1;
  std::vector<uint8_t> entries;
  reply.in->Block(&entries, kMaxWrite);
  if (!reply.Finish())
    return -1;
  // Only as many entries as the result counts reach the caller, who sized its buffer by them.
  size_t entry = CapabilityEntrySize(capability);
  if (output && entry && reply.result > 0)
    std::memcpy(output, entries.data(), std::min(entries.size(), size_t(reply.result) * entry));
  return reply.result;
}

std::unique_ptr<HostDocument> HostDocument::Open(const std::u16string& printer) {
  rpc::Writer args;
  args.String(std::u16string_view(printer));
  HostReply reply;
  if (!reply.Send(kHostOpenDocument, args))
    return nullptr;
  rpc::ContextId id;
  reply.in->Context(&id);
  if (!reply.Finish() || reply.status != ERROR_SUCCESS)
    return nullptr;
  std::unique_ptr<HostDocument> document(new HostDocument);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_binding)
      document->context_ = rpc::NewClientContext(g_binding, id);
  }
  if (!document->context_) {
    SetLastError(RPC_S_OUT_OF_RESOURCES);
    return nullptr;
  }
  return document;
}

HostDocument::~HostDocument() {
  rpc::Writer args;
  args.Context(rpc::ContextIdOf(context_));
  rpc::Reply reply;
  rpc::Call(rpc::ContextBinding(context_), &kClient, kHostCloseDocument, args, &reply);
  rpc::FreeClientContext(context_);
}

int HostDocument::Event(HDC dc, int event, ULONG cb_in, LPVOID in) {
  rpc::Writer args;
  args.Context(rpc::ContextIdOf(context_));
  args.I32(event);
  // The DC is the application's; the driver in the host sees its value only.
  args.U64(reinterpret_cast<uintptr_t>(dc));
  switch (event) {
    case DOCUMENTEVENT_CREATEDCPRE: {
      const auto* pre =
          cb_in >= sizeof(DOCEVENT_CREATEDCPRE) ? static_cast<DOCEVENT_CREATEDCPRE*>(in) : nullptr;
      PutText(args, pre ? pre->pszDriver : nullptr);
      PutText(args, pre ? pre->pszDevice : nullptr);
      PutDevMode(args, pre ? pre->pdm : nullptr);
      args.U32(pre && pre->bIC ? 1 : 0);
      break;
    }
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPRE:
    case DOCUMENTEVENT_RESETDCPOST:
      // NOLINTNEXTLINE(bugprone-sizeof-expression): the event carries a pointer to the device mode.
      PutDevMode(args, cb_in >= sizeof(PDEVMODEW) && in ? *static_cast<PDEVMODEW*>(in) : nullptr);
      break;
    case DOCUMENTEVENT_STARTDOC: {
      // The event carries a pointer to the document.
      const bool has_doc = cb_in >= sizeof(DOCINFOW*) && in;  // NOLINT(bugprone-sizeof-expression)
      const DOCINFOW* doc = has_doc ? *static_cast<DOCINFOW**>(in) : nullptr;
      args.U32(doc ? 1 : 0);
      PutText(args, doc ? doc->lpszDocName : nullptr);
      PutText(args, doc ? doc->lpszOutput : nullptr);
      PutText(args, doc ? doc->lpszDatatype : nullptr);
      args.U32(doc ? doc->fwType : 0);
      break;
    }
    case DOCUMENTEVENT_STARTDOCPOST: {
      DWORD job = 0;
      if (in && cb_in >= sizeof(DWORD))
        std::memcpy(&job, in, sizeof(job));
      args.U32(job);
      break;
    }
    default:
      break;
  }
  rpc::Reply reply;
  DWORD st = rpc::Call(rpc::ContextBinding(context_), &kClient, kHostDocumentEvent, args, &reply);
  rpc::Reader r = reply.MakeReader();
  uint32_t status = 0;
  int32_t result = DOCUMENTEVENT_FAILURE;
  if (st == RPC_S_OK && (!r.U32(&status) || !r.I32(&result) || r.Finish() != RPC_S_OK))
    st = RPC_X_BAD_STUB_DATA;
  if (st != RPC_S_OK) {
    SetLastError(st);
    return DOCUMENTEVENT_FAILURE;
  }
  SetLastError(status);
  return result;
}

}  // namespace spooler
