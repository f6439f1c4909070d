#include "driver/shared/rpc/MonitorRpc.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "driver/shared/rpc/Interfaces.h"
#include "platform/rpc/Runtime.h"

namespace tslrpc {

namespace {

using rpc::Reader;
using rpc::Writer;

std::atomic<const MonitorHandlers*> g_handlers{nullptr};
thread_local ConnectToEngineHandler t_connect_handler = nullptr;

// The longest name a caller may send: account names are at most 257 characters, computer
// names 18, endpoints 53; anything longer is refused before it reaches a handler.
constexpr size_t kMaxNameChars = 260;

bool FitsName(const std::u16string& text) {
  return text.size() <= kMaxNameChars && text.find(u'\0') == std::u16string::npos;
}

DWORD Finish(DWORD status, const Reader& r) {
  return status != RPC_S_OK ? status : r.Finish();
}

// ---- server routines ----

DWORD SLocateEngine(Reader& in, Writer& out) {
  std::u16string user;
  bool present = false;
  uint32_t session = 0, max = 0;
  in.String(&user, &present);
  in.U32(&session);
  in.OutMax(&max);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  const MonitorHandlers* h = g_handlers.load();
  if (!h || !h->locate_engine)
    return RPC_S_UNKNOWN_IF;
  // The endpoint array is `max` characters; the reply's block is at most 2 * max bytes.
  uint32_t length = std::min<uint32_t>(max / 2, kEndpointChars * 4);
  std::vector<char16_t> endpoint(length + 1, u'\0');
  long result = 0;
  if (!present || FitsName(user))
    result = h->locate_engine(present ? user.c_str() : nullptr, session, endpoint.data(), length);
  out.I32(result);
  size_t chars = 0;
  while (chars < length && endpoint[chars])
    ++chars;
  out.Block(endpoint.data(), chars * sizeof(char16_t));
  return RPC_S_OK;
}

DWORD SNotifyListeners(Reader& in, Writer& out) {
  std::u16string computer, user, endpoint;
  in.RefString(&computer);
  in.RefString(&user);
  in.RefString(&endpoint);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  const MonitorHandlers* h = g_handlers.load();
  if (!h || !h->notify_listeners)
    return RPC_S_UNKNOWN_IF;
  long result = 0;
  if (FitsName(computer) && FitsName(user) && FitsName(endpoint))
    result = h->notify_listeners(computer, user, endpoint);
  out.I32(result);
  return RPC_S_OK;
}

DWORD SListenForEngine(Reader& in, Writer& out) {
  uint64_t cookie = 0;
  std::u16string computer, user;
  in.IntPtr(&cookie);
  in.RefString(&computer);
  in.RefString(&user);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  const MonitorHandlers* h = g_handlers.load();
  if (!h || !h->listen_for_engine)
    return RPC_S_UNKNOWN_IF;
  long result = 0;
  if (FitsName(computer) && FitsName(user))
    result = h->listen_for_engine(cookie, computer, user);
  out.I32(result);
  return RPC_S_OK;
}

const rpc::Routine kLocatorRoutines[] = {SLocateEngine};
const rpc::Routine kNotifyRoutines[] = {SNotifyListeners};
const rpc::Routine kListenerRoutines[] = {SListenForEngine};

// ---- client callback ----

DWORD CConnectToEngine(Reader& in, Writer& out) {
  uint64_t cookie = 0;
  std::u16string endpoint;
  bool present = false;
  in.IntPtr(&cookie);
  in.String(&endpoint, &present);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  if (!t_connect_handler)
    return RPC_S_CALL_FAILED;
  out.I32(t_connect_handler(cookie, present ? endpoint.c_str() : nullptr));
  return RPC_S_OK;
}

const rpc::Routine kListenerCallbacks[] = {CConnectToEngine};

const RPC_CLIENT_INTERFACE kLocatorClient = {kEngineLocatorId, 0, 0, nullptr, 0};
const RPC_CLIENT_INTERFACE kNotifyClient = {kListenerNotifyId, 0, 0, nullptr, 0};
const RPC_CLIENT_INTERFACE kListenerClient = {kMonitorListenerId, 0, 0, kListenerCallbacks, 1};

}  // namespace

const RPC_SERVER_INTERFACE kEngineLocatorServer = {kEngineLocatorId, 0, 0,
                                                   kLocatorRoutines, 1, nullptr};
const RPC_SERVER_INTERFACE kListenerNotifyServer = {kListenerNotifyId, 0, 0,
                                                    kNotifyRoutines,   1, nullptr};
const RPC_SERVER_INTERFACE kMonitorListenerServer = {kMonitorListenerId, 0, 0,
                                                     kListenerRoutines,  1, nullptr};

void SetMonitorHandlers(const MonitorHandlers* handlers) {
  g_handlers = handlers;
}

DWORD LocateEngine(RPC_BINDING_HANDLE binding,
                   const char16_t* user,
                   DWORD session,
                   char16_t* endpoint,
                   uint32_t length,
                   long* result) {
  *result = 0;
  if (endpoint && length)
    endpoint[0] = u'\0';
  Writer w;
  w.String(user);
  w.U32(session);
  w.OutMax(length * 2);
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kLocatorClient, kLocateEngine, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK) {
    int32_t value = 0;
    std::vector<uint8_t> bytes;
    if (r.I32(&value) && r.OutBuffer(&bytes, length * 2)) {
      size_t chars = std::min<size_t>(bytes.size() / 2, length ? length - 1 : 0);
      for (size_t i = 0; i < chars; ++i)
        endpoint[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      if (length)
        endpoint[chars] = u'\0';
      *result = value;
    }
  }
  return Finish(st, r);
}

DWORD NotifyListeners(RPC_BINDING_HANDLE binding,
                      const char16_t* computer,
                      const char16_t* user,
                      const char16_t* endpoint,
                      long* result) {
  *result = 0;
  if (!computer || !user || !endpoint)
    return RPC_S_INVALID_ARG;
  Writer w;
  w.String(std::u16string_view(computer));
  w.String(std::u16string_view(user));
  w.String(std::u16string_view(endpoint));
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kNotifyClient, kNotifyListeners, w, &reply);
  Reader r = reply.MakeReader();
  int32_t value = 0;
  if (st == RPC_S_OK && r.I32(&value))
    *result = value;
  return Finish(st, r);
}

DWORD ListenForEngine(RPC_BINDING_HANDLE binding,
                      uint64_t cookie,
                      const char16_t* computer,
                      const char16_t* user,
                      ConnectToEngineHandler handler,
                      long* result) {
  *result = 0;
  if (!computer || !user)
    return RPC_S_INVALID_ARG;
  Writer w;
  w.IntPtr(cookie);
  w.String(std::u16string_view(computer));
  w.String(std::u16string_view(user));
  ConnectToEngineHandler previous = t_connect_handler;
  t_connect_handler = handler;
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kListenerClient, kListenForEngine, w, &reply);
  t_connect_handler = previous;
  Reader r = reply.MakeReader();
  int32_t value = 0;
  if (st == RPC_S_OK && r.I32(&value))
    *result = value;
  return Finish(st, r);
}

DWORD CallConnectToEngine(uint64_t cookie, const char16_t* endpoint, long* result) {
  *result = 0;
  Writer w;
  w.IntPtr(cookie);
  w.String(endpoint);
  rpc::Reply reply;
  DWORD st = rpc::ServerCallback(kConnectToEngine, w, &reply);
  if (st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  int32_t value = 0;
  if (r.I32(&value) && r.Finish() == RPC_S_OK) {
    *result = value;
    return RPC_S_OK;
  }
  return RPC_X_BAD_STUB_DATA;
}

}  // namespace tslrpc
