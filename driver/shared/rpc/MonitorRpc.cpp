/*
 * Connects the port monitor with its clients through three interfaces of one procedure each:
 * finding an engine's endpoint, announcing an endpoint, and listening for an engine. Client
 * functions encode and send the arguments; the S bodies check the names, call the table set by
 * SetMonitorHandlers and write the result. Listening also runs the other way: during
 * ListenForEngine the server can issue CallConnectToEngine, which CConnectToEngine answers on the
 * client with the handler stored for that thread.
 */
#include "driver/shared/rpc/MonitorRpc.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "driver/shared/rpc/CallbackResult.h"
#include "driver/shared/rpc/Interfaces.h"
#include "platform/rpc/Procedure.h"
#include "platform/rpc/Runtime.h"

namespace tslrpc {

namespace {

using rpc::Reader;
using rpc::Writer;
using rpc::arg::IntPtr;
using rpc::arg::OutMax;
using rpc::arg::RefString;
using rpc::arg::String;
using rpc::arg::U32;

// The interfaces, described once: procedure name, number, the handler that serves it, and
// the request's argument shapes in wire order. Each interface has one procedure.
#define TSL_MONITOR_PROCEDURES(X)                                                         \
  X(LocateEngine, kLocateEngine, locate_engine, String, U32, OutMax)                      \
  X(NotifyListeners, kNotifyListeners, notify_listeners, RefString, RefString, RefString) \
  X(ListenForEngine, kListenForEngine, listen_for_engine, IntPtr, RefString, RefString)

#define TSL_PROCEDURE(Name, opnum, member, ...) \
  using Name##Proc = rpc::Procedure<opnum __VA_OPT__(, ) __VA_ARGS__>;
TSL_MONITOR_PROCEDURES(TSL_PROCEDURE)
#undef TSL_PROCEDURE
// The callback MonitorListener's server issues inside ListenForEngine.
using ConnectToEngineProc = rpc::Procedure<kConnectToEngine, IntPtr, String>;

std::atomic<const MonitorHandlers*> g_handlers{nullptr};
// Kept per thread because ListenForEngine sets it for the length of its call and the callback
// arrives on that waiting thread. Listeners on other threads keep their own handlers.
thread_local ConnectToEngineHandler t_connect_handler = nullptr;

// The longest name a caller may send: account names are at most 257 characters, computer
// names 18, endpoints 53; anything longer is refused before it reaches a handler.
constexpr size_t kMaxNameChars = 260;

// Counts characters without the terminator: 260 pass, 261 do not, and an empty name passes. An
// embedded null is refused because a C string reader would see only the part before it.
bool FitsName(const std::u16string& text) {
  return text.size() <= kMaxNameChars && text.find(u'\0') == std::u16string::npos;
}

// A failed call keeps its own status; only after a successful one does the state of the reply
// decide.
DWORD Finish(DWORD status, const Reader& r) {
  return status != RPC_S_OK ? status : r.Finish();
}

// Makes no check of the caller: a call is turned away here only when no table is set, with
// RPC_S_UNKNOWN_IF.
const MonitorHandlers* Admitted(DWORD* refused) {
  *refused = RPC_S_UNKNOWN_IF;
  return g_handlers.load();
}

// ---- server bodies, after the shared prologue ----

DWORD SLocateEngine(Writer& out,
                    const MonitorHandlers& h,
                    const String::Value& user,
                    uint32_t session,
                    uint32_t max) {
  // The endpoint array is `max` characters; the reply's block is at most 2 * max bytes.
  uint32_t length = std::min<uint32_t>(max / 2, kEndpointChars * 4);
  // A client buffer of 53 characters sends max 106, which gives length 53; a max of 1000 would
  // give 500 and is cut to 212. The extra element keeps data() valid and terminated when length is
  // 0.
  std::vector<char16_t> endpoint(length + 1, u'\0');
  // Stays 0 when the user name does not fit; the reply then still goes out, with empty text. An
  // absent user is allowed and reaches the handler.
  long result = 0;
  if (!user.present || FitsName(user.text))
    result = h.locate_engine(user.get(), session, endpoint.data(), length);
  rpc::PutOutText(out, static_cast<int32_t>(result), endpoint.data(), length);
  return RPC_S_OK;
}

DWORD SNotifyListeners(Writer& out,
                       const MonitorHandlers& h,
                       const std::u16string& computer,
                       const std::u16string& user,
                       const std::u16string& endpoint) {
  // One unfit name is enough to skip the handler. The caller then sees result 0 with status
  // RPC_S_OK, not an RPC error.
  long result = 0;
  if (FitsName(computer) && FitsName(user) && FitsName(endpoint))
    result = h.notify_listeners(computer, user, endpoint);
  out.I32(static_cast<int32_t>(result));
  return RPC_S_OK;
}

DWORD SListenForEngine(Writer& out,
                       const MonitorHandlers& h,
                       uint64_t cookie,
                       const std::u16string& computer,
                       const std::u16string& user) {
  // The cookie goes to the handler unchecked, as a plain number. The handler runs inside the
  // client's call, which is what lets it use CallConnectToEngine.
  long result = 0;
  if (FitsName(computer) && FitsName(user))
    result = h.listen_for_engine(cookie, computer, user);
  out.I32(static_cast<int32_t>(result));
  return RPC_S_OK;
}

// Gives each procedure a table of its own with one routine, since each is number 0 of a separate
// interface.
#define TSL_ROUTINE(Name, opnum, member, ...)    \
  constexpr rpc::Routine k##Name##Routines[] = { \
      rpc::Serve<Name##Proc, Admitted, &MonitorHandlers::member, S##Name>};
TSL_MONITOR_PROCEDURES(TSL_ROUTINE)
#undef TSL_ROUTINE

// ---- client callback ----

DWORD CConnectToEngine(Reader& in, Writer& out) {
  return rpc::WithArguments<ConnectToEngineProc>(
      in, [&out](uint64_t cookie, const String::Value& endpoint) -> DWORD {
        // A callback that arrives on a thread with no handler set fails as a call, so the server
        // gets an error and not a result of 0.
        if (!t_connect_handler)
          return RPC_S_CALL_FAILED;
        // This single value is the whole reply; CallbackForResult rejects anything more.
        out.I32(static_cast<int32_t>(t_connect_handler(cookie, endpoint.get())));
        return RPC_S_OK;
      });
}

// The position is the procedure number, so CConnectToEngine has to stay at index 0, the value of
// kConnectToEngine.
const rpc::Routine kListenerCallbacks[] = {CConnectToEngine};

const RPC_CLIENT_INTERFACE kLocatorClient = {kEngineLocatorId, 0, 0, nullptr, 0};
const RPC_CLIENT_INTERFACE kNotifyClient = {kListenerNotifyId, 0, 0, nullptr, 0};
// The only one of the three clients with a callback table, as only ListenForEngine can be called
// back.
const RPC_CLIENT_INTERFACE kListenerClient = {kMonitorListenerId, 0, 0, kListenerCallbacks, 1};

}  // namespace

const RPC_SERVER_INTERFACE kEngineLocatorServer = {kEngineLocatorId,      0, 0,
                                                   kLocateEngineRoutines, 1, nullptr};
const RPC_SERVER_INTERFACE kListenerNotifyServer = {kListenerNotifyId,        0, 0,
                                                    kNotifyListenersRoutines, 1, nullptr};
const RPC_SERVER_INTERFACE kMonitorListenerServer = {kMonitorListenerId,       0, 0,
                                                     kListenForEngineRoutines, 1, nullptr};

// Swaps the pointer atomically, but a running call goes on using the table it loaded, which must
// stay alive until then.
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
  rpc::Reply reply;
  // user may be null here, since the procedure declares it as String and not RefString. The length
  // is sent in bytes, two for each character.
  DWORD st = rpc::Invoke<LocateEngineProc>(binding, &kLocatorClient, &reply, user,
                                           static_cast<uint32_t>(session), length * 2);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK) {
    int32_t value = 0;
    std::vector<uint8_t> bytes;
    // A reply that cannot be read leaves *result at 0 and the endpoint empty; Finish below then
    // supplies the status.
    if (r.I32(&value) && r.OutBuffer(&bytes, length * 2)) {
      rpc::CopyOutText(bytes, endpoint, length);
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
  // These arguments are RefStrings, which cannot be absent, so a null is refused before anything
  // is sent.
  if (!computer || !user || !endpoint)
    return RPC_S_INVALID_ARG;
  return rpc::InvokeLong<NotifyListenersProc>(
      binding, &kNotifyClient, result, std::u16string_view(computer), std::u16string_view(user),
      std::u16string_view(endpoint));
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
  // Saved so that a handler which itself calls ListenForEngine on this thread does not lose the
  // outer call's handler.
  ConnectToEngineHandler previous = t_connect_handler;
  t_connect_handler = handler;
  DWORD st = rpc::InvokeLong<ListenForEngineProc>(binding, &kListenerClient, result, cookie,
                                                  std::u16string_view(computer),
                                                  std::u16string_view(user));
  // Put back on success and failure alike, so no handler outlives the call it was given for.
  t_connect_handler = previous;
  return st;
}

// Works only on the server while a ListenForEngine call is being served, because the callback goes
// to the client of the current call. The status tells whether the client answered, *result what
// its handler returned.
DWORD CallConnectToEngine(uint64_t cookie, const char16_t* endpoint, long* result) {
  Writer w;
  ConnectToEngineProc::Encode(w, cookie, endpoint);
  return CallbackForResult(ConnectToEngineProc::kOpnum, w, result);
}

}  // namespace tslrpc
