// Stubs of the port monitor's interfaces (EngineLocator, ListenerNotify, MonitorListener with
// its ConnectToEngine callback): the client calls and the server routines, which hand each
// decoded call to the handlers the serving process sets.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rpc/Rpc.h"

namespace tslrpc {

// ---- client ----

// LocateEngine: `user` may be null; `endpoint` receives at most `length` characters with the
// terminator. Returns the call's status; *result is the procedure's.
DWORD LocateEngine(RPC_BINDING_HANDLE binding,
                   const char16_t* user,
                   DWORD session,
                   char16_t* endpoint,
                   uint32_t length,
                   long* result);
DWORD NotifyListeners(RPC_BINDING_HANDLE binding,
                      const char16_t* computer,
                      const char16_t* user,
                      const char16_t* endpoint,
                      long* result);
// The listener's ConnectToEngine: the cookie of its call and the serving engine's endpoint
// (null when the record carried none). Its result goes back to the port monitor.
using ConnectToEngineHandler = long (*)(uint64_t cookie, const char16_t* endpoint);
// Keeps one ListenForEngine call open, serving its callbacks on this thread through `handler`.
DWORD ListenForEngine(RPC_BINDING_HANDLE binding,
                      uint64_t cookie,
                      const char16_t* computer,
                      const char16_t* user,
                      ConnectToEngineHandler handler,
                      long* result);

// ---- server ----

struct MonitorHandlers {
  long (*locate_engine)(const char16_t* user, DWORD session, char16_t* endpoint, uint32_t length);
  long (*notify_listeners)(const std::u16string& computer,
                           const std::u16string& user,
                           const std::u16string& endpoint);
  long (*listen_for_engine)(uint64_t cookie,
                            const std::u16string& computer,
                            const std::u16string& user);
};
// The handlers the server routines call (not owned; null makes every call fail).
void SetMonitorHandlers(const MonitorHandlers* handlers);

extern const RPC_SERVER_INTERFACE kEngineLocatorServer;
extern const RPC_SERVER_INTERFACE kListenerNotifyServer;
extern const RPC_SERVER_INTERFACE kMonitorListenerServer;

// Inside a ListenForEngine call: calls ConnectToEngine back into its caller. Fails at once
// when the caller's connection has closed.
DWORD CallConnectToEngine(uint64_t cookie, const char16_t* endpoint, long* result);

}  // namespace tslrpc
