// The RPC runtime's Windows-named calls: string bindings, binding handles, server set-up,
// the caller's identity, asynchronous calls and cancellation. Stubs are written by hand on
// top of platform/rpc/Runtime.h.
#pragma once

#include <cstdint>

#include "platform/win/Guid.h"
#include "platform/win/Status.h"
#include "platform/win/Types.h"

namespace rpc {
class Reader;
class Writer;
// A procedure of an interface: reads its arguments from `in`, writes its reply to `out`.
// Returns RPC_S_OK, or a status that the caller receives as a fault. Server routines and a
// client's callback routines have this form.
using Routine = DWORD (*)(Reader& in, Writer& out);
}  // namespace rpc

using RPC_STATUS = LONG;
using RPC_BINDING_HANDLE = void*;
using handle_t = RPC_BINDING_HANDLE;
using RPC_WSTR = WCHAR*;
using RPC_CSTR = char*;

// An interface as a server registers it.
struct RPC_SERVER_INTERFACE {
  GUID InterfaceId;
  USHORT MajorVersion;
  USHORT MinorVersion;
  const rpc::Routine* Routines;  // indexed by procedure number
  UINT RoutineCount;
  // Null: the interface is served on every endpoint of the process. Otherwise only on this
  // endpoint (as given to RpcServerUseProtseqEpW), so that two interfaces sharing one id
  // are told apart by endpoint.
  const WCHAR* Endpoint;
};
using RPC_IF_HANDLE = const RPC_SERVER_INTERFACE*;

// An interface as a client calls it, with the callback routines its server may call back.
struct RPC_CLIENT_INTERFACE {
  GUID InterfaceId;
  USHORT MajorVersion;
  USHORT MinorVersion;
  const rpc::Routine* Callbacks;  // indexed by callback number
  UINT CallbackCount;
};

inline constexpr UINT RPC_C_LISTEN_MAX_CALLS_DEFAULT = 1234;
inline constexpr UINT RPC_C_PROTSEQ_MAX_REQS_DEFAULT = 10;
// The maximum-calls value of every server of the system.
inline constexpr UINT kRpcMaxCallsPerEndpoint = 16;
inline constexpr RPC_STATUS RPC_S_ASYNC_CALL_PENDING = ERROR_IO_PENDING;
inline constexpr RPC_STATUS RPC_S_INVALID_ARG = ERROR_INVALID_PARAMETER;
// A context handle from another association (Windows spells it with the same value).
inline constexpr RPC_STATUS RPC_X_SS_CONTEXT_MISMATCH = ERROR_INVALID_HANDLE;

// Binding options (RpcBindingSetOption). The server-uid option makes binding fail with
// ERROR_ACCESS_DENIED when the server runs as another uid; "ServerUid=<n>" in the string
// binding's options sets the same. The machine-service option (any non-zero value) admits
// only a server that runs as root or as the account that owns the server computer's machine
// root, as the spooler, the port monitor and the service supervisor do. The server's uid is
// the kernel's (the connected socket's peer), never what the server says.
inline constexpr ULONG RPC_C_OPT_SERVER_UID = 0x1001;
inline constexpr ULONG RPC_C_OPT_MACHINE_SERVICE = 0x1002;
// The call-timeout option: milliseconds (0: no limit, the default) that the binding's server
// may leave the client without an answer. Connecting and pings fail after that much silence;
// a call, whose procedure may rightly run long, pings the server on another connection every
// few seconds while it waits and fails only when a ping goes unanswered that long. Either
// fails with ERROR_TIMEOUT, and the binding's server is not asked again: every later use of
// the binding (and of contexts made on it) fails at once with ERROR_TIMEOUT.
inline constexpr ULONG RPC_C_OPT_CALL_TIMEOUT = 12;
// The call-deadline option: milliseconds (0: no limit, the default) that one call may take in
// all, however its server answers pings; a call past it fails with ERROR_TIMEOUT and the
// binding's server is not asked again, as above. Whatever the options, a frame of the server's
// once begun must arrive whole within the call timeout (30 s when none is set), and the reads
// of every frame end when the process abandons its calls (rpc::AbandonClientCalls).
inline constexpr ULONG RPC_C_OPT_CALL_DEADLINE = 0x1003;

// String bindings: "[uuid@]protseq:[address][endpoint,option=value,...]". Protocol
// sequences: "ncalrpc" (this computer only) and "ncacn_np" (endpoint "\pipe\name", address a
// computer name, with or without leading backslashes).
RPC_STATUS RpcStringBindingComposeW(RPC_WSTR obj_uuid,
                                    RPC_WSTR protseq,
                                    RPC_WSTR network_addr,
                                    RPC_WSTR endpoint,
                                    RPC_WSTR options,
                                    RPC_WSTR* binding);
RPC_STATUS RpcStringFreeW(RPC_WSTR* string);
RPC_STATUS RpcBindingFromStringBindingW(RPC_WSTR string_binding, RPC_BINDING_HANDLE* binding);
RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding);
RPC_STATUS RpcBindingSetOption(RPC_BINDING_HANDLE binding, ULONG option, ULONG_PTR value);
// RPC_S_OK when the binding's server answers and listens; RPC_S_NOT_LISTENING otherwise.
// With a null binding, asks about this process's own server.
RPC_STATUS RpcMgmtIsServerListening(RPC_BINDING_HANDLE binding);

// Server set-up. A null security descriptor makes the endpoint owner-only; pass
// rpc::kWorldAccess to let every local user connect, or a descriptor of platform/security to
// admit the accounts its allow entries name besides the owner (RPC_S_INVALID_ARG when it is
// not one).
RPC_STATUS RpcServerUseProtseqEpW(RPC_WSTR protseq,
                                  UINT max_calls,
                                  RPC_WSTR endpoint,
                                  void* security_descriptor);
RPC_STATUS RpcServerRegisterIf(RPC_IF_HANDLE spec, UUID* mgr_type, void* mgr_epv);
RPC_STATUS RpcServerRegisterIfEx(RPC_IF_HANDLE spec,
                                 UUID* mgr_type,
                                 void* mgr_epv,
                                 UINT flags,
                                 UINT max_calls,
                                 void* if_callback);
// Removes an interface (null: all of them); with wait_for_calls, waits for its running calls.
RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE spec, UUID* mgr_type, UINT wait_for_calls);
RPC_STATUS RpcServerListen(UINT min_threads, UINT max_calls, UINT dont_wait);
RPC_STATUS RpcMgmtStopServerListening(RPC_BINDING_HANDLE binding);
RPC_STATUS RpcMgmtWaitServerListen();

// Identity of the caller of the current call (binding null or the call's handle).
RPC_STATUS RpcImpersonateClient(RPC_BINDING_HANDLE call);
RPC_STATUS RpcRevertToSelf();
RPC_STATUS I_RpcBindingInqLocalClientPID(RPC_BINDING_HANDLE call, ULONG* pid);
// The handle of the call this thread serves, or null.
RPC_BINDING_HANDLE I_RpcGetCurrentCallHandle();

enum RpcCallClientLocality : UINT {
  rcclInvalid = 0,
  rcclLocal = 1,
  rcclRemote = 2,
  rcclClientUnknownLocality = 3,
};
inline constexpr ULONG RPC_PROTSEQ_NMP = 2;
inline constexpr ULONG RPC_PROTSEQ_LRPC = 3;
inline constexpr ULONG RPC_QUERY_CLIENT_PID = 0x80;
inline constexpr ULONG RPC_QUERY_CLIENT_COMPUTER = 0x10000;  // this runtime's own addition

struct RPC_CALL_ATTRIBUTES_V2_W {
  UINT Version;  // 2
  ULONG Flags;
  ULONG ProtocolSequence;  // RPC_PROTSEQ_LRPC or RPC_PROTSEQ_NMP
  RpcCallClientLocality IsClientLocal;
  ULONG ClientPID;
  ULONG ClientUid;
  ULONG ClientSessionId;
  BOOL ClientInteractive;
  WCHAR ClientComputerName[16];  // filled with RPC_QUERY_CLIENT_COMPUTER
};
RPC_STATUS RpcServerInqCallAttributesW(RPC_BINDING_HANDLE call, void* attributes);

// RPC_S_OK when the current call (or `thread`'s call, by handle) has been cancelled: its client
// has gone or sent a cancel. RPC_S_CALL_IN_PROGRESS otherwise, RPC_S_NO_CALL_ACTIVE outside
// a call.
RPC_STATUS RpcServerTestCancel(RPC_BINDING_HANDLE call);

// Asynchronous calls.
enum RPC_NOTIFICATION_TYPES : UINT {
  RpcNotificationTypeNone = 0,
  RpcNotificationTypeEvent = 1,
  RpcNotificationTypeCallback = 4,
};
struct RPC_ASYNC_STATE;
using RPCNOTIFICATION_ROUTINE = void (*)(RPC_ASYNC_STATE* state, void* context, UINT event);

struct RPC_ASYNC_STATE {
  UINT Size;
  ULONG Signature;
  ULONG Flags;
  void* StubInfo;
  void* UserInfo;
  void* RuntimeInfo;  // owned by the runtime
  // On completion the runtime sets hEvent (an event of platform/kernel) for
  // RpcNotificationTypeEvent, or calls NotificationRoutine on its own thread for
  // RpcNotificationTypeCallback. rpc::AsyncCompletionFd becomes readable either way.
  RPC_NOTIFICATION_TYPES NotificationType;
  RPCNOTIFICATION_ROUTINE NotificationRoutine;
  HANDLE hEvent;
};
using PRPC_ASYNC_STATE = RPC_ASYNC_STATE*;

RPC_STATUS RpcAsyncInitializeHandle(PRPC_ASYNC_STATE state, UINT size);
// RPC_S_ASYNC_CALL_PENDING while the call runs, else its final status.
RPC_STATUS RpcAsyncGetCallStatus(PRPC_ASYNC_STATE state);
// Client: fetches the result of a completed call into `reply` (as the call's decoder reads
// it) and releases the state; RPC_S_ASYNC_CALL_PENDING when it has not completed.
// Server: completes a call begun with rpc::BeginAsyncReply with an empty reply, or with the
// 32-bit value *reply when `reply` is not null.
RPC_STATUS RpcAsyncCompleteCall(PRPC_ASYNC_STATE state, void* reply);

// Stub memory: zeroed blocks, freed with midl_user_free.
void* midl_user_allocate(size_t size);
void midl_user_free(void* block);
