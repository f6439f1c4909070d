// The listeners on print servers' port monitors and the ConnectToEngine callback that opens a
// remote session to the server's engine for a job of this user.
#include "driver/shared/rpc/Interfaces.h"
#include "driver/shared/rpc/MonitorRpc.h"
#include "engine/progress/Sinks.h"
#include "engine/remote/PrinterConnection.h"
#include "engine/settings/Settings.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Sync.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/WideText.h"

namespace engine {

namespace {

constexpr size_t kMaxServerChars = 17;
constexpr DWORD kRetryMilliseconds = 1000;

RPC_BINDING_HANDLE Bind(const char16_t* protseq,
                        const char16_t* address,
                        const char16_t* endpoint) {
  std::u16string p = protseq, a = address ? address : u"", e = endpoint;
  RPC_WSTR text = nullptr;
  if (RpcStringBindingComposeW(nullptr, p.data(), address ? a.data() : nullptr, e.data(), nullptr,
                               &text) != RPC_S_OK)
    return nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcBindingFromStringBindingW(text, &binding) != RPC_S_OK)
    binding = nullptr;
  RpcStringFreeW(&text);
  return binding;
}

}  // namespace

bool OpenXcv(HANDLE* slot, const char16_t* server_name) {
  if (*slot) {
    ClosePrinter(*slot);
    *slot = nullptr;
  }
  std::u16string name = server_name ? server_name : u"";
  name += u"\\,XcvPort TSL";
  return OpenPrinterW(name.c_str(), slot, nullptr) != FALSE;
}

MonitorBinding::MonitorBinding(const char16_t* server_name) {
  server_name_ = server_name ? server_name : u"";
  if (server_name_.size() > kMaxServerChars)
    server_name_.resize(kMaxServerChars);
  OpenXcv(&xcv_, server_name_.c_str());
  const bool local =
      !server_name || win::EqualsIgnoreCase(server_name_, GetSessionIdentity().computer);
  binding_ = local ? Bind(u"ncalrpc", nullptr, tslrpc::kMonitorLocalEndpoint)
                   : Bind(u"ncacn_np", server_name_.c_str(), tslrpc::kMonitorPipeEndpoint);
  if (!binding_)
    return;
  // The monitor runs in the spooler of that computer, never as another account.
  RpcBindingSetOption(binding_, RPC_C_OPT_MACHINE_SERVICE, TRUE);
  // Command "6" makes the port monitor start its RPC server; status 1 says it listens.
  DWORD needed = 0, status = 0;
  if (!xcv_ || !XcvDataW(xcv_, u"6", nullptr, 0, nullptr, 0, &needed, &status))
    status = 0;
  if (status == 0 || RpcMgmtIsServerListening(binding_) != RPC_S_OK)
    RpcBindingFree(&binding_);
}

MonitorBinding::~MonitorBinding() {
  if (binding_)
    RpcBindingFree(&binding_);
  if (xcv_)
    ClosePrinter(xcv_);
}

void ListenerLoop(PrinterConnection* connection) {
  const SessionIdentity& identity = GetSessionIdentity();
  while (!connection->stopped) {
    {
      MonitorBinding binding(connection->server_name.c_str());
      ++connection->attempts;
      long result = 0;
      // Returns only when the port monitor or the connection to it goes away; a null
      // binding fails at once.
      if (binding.binding())
        tslrpc::ListenForEngine(binding.binding(), connection->cookie, identity.computer,
                                identity.user, ConnectToEngine, &result);
    }
    Sleep(kRetryMilliseconds);
  }
}

long ConnectToEngine(uint64_t cookie, const char16_t* endpoint) {
  // The cookie came over the wire: it must name a connection of this process.
  PrinterConnection* connection = LookupConnection(cookie);
  if (!connection || !endpoint || !endpoint[0])
    return 0;
  {
    std::lock_guard lock(connection->mutex);
    // One client session per connection at a time: a second job's session waits for none.
    if (connection->session_running)
      return 0;
    const std::u16string pipe = u"\\pipe\\" + std::u16string(endpoint);
    connection->binding = Bind(u"ncacn_np", connection->server_name.c_str(), pipe.c_str());
    if (!connection->binding)
      return 0;
    if (RpcMgmtIsServerListening(connection->binding) != RPC_S_OK) {
      RpcBindingFree(&connection->binding);
      return 0;
    }
    connection->notifier = CreateJobNotifier(nullptr);
  }
  return StartClientSession(connection) ? 1 : 0;
}

}  // namespace engine
