#include "portmon/Rendezvous.h"

#include <atomic>
#include <mutex>

#include "driver/shared/rpc/Interfaces.h"
#include "driver/shared/rpc/MonitorRpc.h"
#include "platform/kernel/Thread.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/win/Handle.h"
#include "portmon/Caller.h"
#include "portmon/EngineStart.h"
#include "portmon/ListenerSlot.h"

namespace {

std::mutex g_server_lock;
bool g_server_set_up = false;

// A listener's call stays open for as long as its engine runs. Were listeners to share the
// request calls' 16 slots, sixteen of them (any local user can open that many) would leave no
// slot for the drivers' LocateEngine and NotifyListeners, and printing on this computer would
// stop. So each endpoint admits the listeners on top of the requests' 16, and listeners beyond
// their own limit are turned away at once (their engines try again a second later).
constexpr long kMaxListenerCalls = 240;
constexpr UINT kCallsPerEndpoint = kRpcMaxCallsPerEndpoint + kMaxListenerCalls;
std::atomic<long> g_listener_calls{0};

long SLocate(const char16_t* user, DWORD session, char16_t* endpoint, uint32_t length) {
  return LocateEngineForCaller(user, session, endpoint, length);
}
long SNotify(const std::u16string& computer,
             const std::u16string& user,
             const std::u16string& endpoint) {
  return NotifyListenersForCaller(computer, user, endpoint);
}
long SListen(uint64_t cookie, const std::u16string& computer, const std::u16string& user) {
  return ListenForEngineForCaller(cookie, computer, user);
}

const tslrpc::MonitorHandlers kHandlers = {SLocate, SNotify, SListen};

const RPC_SERVER_INTERFACE* const kInterfaces[] = {
    &tslrpc::kEngineLocatorServer, &tslrpc::kListenerNotifyServer, &tslrpc::kMonitorListenerServer};

}  // namespace

bool StartRendezvousServer() {
  std::lock_guard<std::mutex> guard(g_server_lock);
  if (g_server_set_up)
    return true;
  // Every local user reaches the endpoints; each procedure checks who calls.
  std::u16string lrpc = u"ncalrpc", np = u"ncacn_np";
  std::u16string local = tslrpc::kMonitorLocalEndpoint, pipe = tslrpc::kMonitorPipeEndpoint;
  if (RpcServerUseProtseqEpW(lrpc.data(), kCallsPerEndpoint, local.data(), rpc::kWorldAccess) !=
          RPC_S_OK ||
      RpcServerUseProtseqEpW(np.data(), kCallsPerEndpoint, pipe.data(), rpc::kWorldAccess) !=
          RPC_S_OK)
    return false;
  tslrpc::SetMonitorHandlers(&kHandlers);
  for (const RPC_SERVER_INTERFACE* spec : kInterfaces) {
    RPC_STATUS st = RpcServerRegisterIf(spec, nullptr, nullptr);
    if (st != RPC_S_OK && st != RPC_S_TYPE_ALREADY_REGISTERED)
      return false;
  }
  RPC_STATUS st = RpcServerListen(1, kCallsPerEndpoint, TRUE);
  if (st != RPC_S_OK && st != RPC_S_ALREADY_LISTENING)
    return false;
  g_server_set_up = true;
  return true;
}

void StopRendezvousServer() {
  std::lock_guard<std::mutex> guard(g_server_lock);
  if (!g_server_set_up)
    return;
  ListenerSlotStop();
  for (const RPC_SERVER_INTERFACE* spec : kInterfaces)
    RpcServerUnregisterIf(spec, nullptr, TRUE);
  tslrpc::SetMonitorHandlers(nullptr);
  g_server_set_up = false;
}

long LocateEngineForCaller(const char16_t* user,
                           DWORD session,
                           char16_t* endpoint,
                           uint32_t length) {
  // Only the spooler (the driver's job start) may ask for another user's engine; everyone
  // else is served as themselves, whatever name they pass.
  if (user && IsSpoolerIdentity(CurrentMonitorCaller()))
    return FindUserToken(nullptr, user, session, endpoint, length);
  if (RpcImpersonateClient(nullptr) != RPC_S_OK)
    return 0;
  HANDLE token = nullptr;
  BOOL opened = OpenThreadToken(
      GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY,
      TRUE, &token);
  RpcRevertToSelf();
  if (!opened)
    return 0;
  long result = FindUserToken(token, nullptr, win::kNoSession, endpoint, length);
  CloseHandle(token);
  return result;
}

long NotifyListenersForCaller(const std::u16string& computer,
                              const std::u16string& user,
                              const std::u16string& endpoint) {
  return NotifyListenersThroughSlot(computer, user, endpoint);
}

long ListenForEngineForCaller(uint64_t cookie,
                              const std::u16string& computer,
                              const std::u16string& user) {
  // A listener speaks only for itself: its claimed user must be its own account, and a local
  // caller must name this computer.
  MonitorCaller caller = CurrentMonitorCaller();
  bool user_ok =
      SameName(user, caller.account) || SameName(user, caller.computer + u"\\" + caller.user);
  bool computer_ok = caller.remote ? SameName(computer, u"\\\\" + caller.computer)
                                   : SameName(computer, LocalComputerWithSlashes());
  if (!user_ok || !computer_ok)
    return 0;
  if (g_listener_calls.fetch_add(1) >= kMaxListenerCalls) {
    --g_listener_calls;
    return 0;
  }
  // A listener waits as long as its engine runs: it holds no call slot meanwhile.
  rpc::ParkedCall parked;
  const long result = ListenInSlot(cookie, computer, user);
  --g_listener_calls;
  return result;
}

bool IsGuestUid(uint32_t uid) {
  std::string sid = win::SidStringForUid(uid);
  return sid.size() > 4 && sid.compare(sid.size() - 4, 4, "-501") == 0;
}

void FreeProfileCache() {
  FreeProfileCacheEntries();
}
