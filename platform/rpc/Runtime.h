// The runtime's own interface for hand-written stubs and for tests: making calls, serving
// them (callbacks, context handles, asynchronous replies, cancellation), the caller's
// identity, and the test modes (a call recorder and a connection identity override).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rpc/Marshal.h"
#include "platform/rpc/Rpc.h"

namespace rpc {

// The security descriptor value that lets every local user connect to an endpoint
// (RpcServerUseProtseqEpW); null keeps it to the server's own uid, and a descriptor adds the
// accounts it allows.
extern void* const kWorldAccess;

// A reply as received: its argument bytes and the descriptors that came with it.
struct Reply {
  std::vector<uint8_t> bytes;
  std::vector<int> fds;
  Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  ~Reply();
  Reader MakeReader() { return Reader(bytes.data(), bytes.size(), &fds); }
};

// ---- client ----

// Calls procedure `opnum` of `iface` over `binding` and waits for the reply. While it waits,
// callbacks from the server run on this thread through the interface's callback table; a
// call made from inside a callback takes another connection of the association. Returns the
// transport status (RPC_S_SERVER_UNAVAILABLE, RPC_S_CALL_FAILED, ...) or the server's fault.
DWORD Call(RPC_BINDING_HANDLE binding,
           const RPC_CLIENT_INTERFACE* iface,
           uint32_t opnum,
           const Writer& in,
           Reply* out);
// As above, with `tail_size` bytes at `tail` sent after `in`'s bytes as they lie, without
// being copied into the request: for a large block whose length `in` ends with.
DWORD Call(RPC_BINDING_HANDLE binding,
           const RPC_CLIENT_INTERFACE* iface,
           uint32_t opnum,
           const Writer& in,
           const void* tail,
           size_t tail_size,
           Reply* out);

// Starts a call and returns at once. When it completes, the state's notification routine
// runs (on a runtime thread) and AsyncCompletionFd becomes readable; RpcAsyncCompleteCall
// then hands the reply to `decode`, which fills RpcAsyncCompleteCall's `reply`.
using AsyncDecoder = DWORD (*)(Reader& in, void* reply);
DWORD CallAsync(PRPC_ASYNC_STATE state,
                RPC_BINDING_HANDLE binding,
                const RPC_CLIENT_INTERFACE* iface,
                uint32_t opnum,
                const Writer& in,
                AsyncDecoder decode);
// A descriptor that polls readable once the call has completed; -1 for a bad state.
int AsyncCompletionFd(PRPC_ASYNC_STATE state);

// The client end of a context handle: its id and the association it belongs to, which stays
// open while the context lives even when the binding it came from is freed.
struct ClientContext;
ClientContext* NewClientContext(RPC_BINDING_HANDLE binding, const ContextId& id);
// The binding to call the context's procedures on; valid until the context is freed.
RPC_BINDING_HANDLE ContextBinding(ClientContext* context);
ContextId ContextIdOf(const ClientContext* context);
void FreeClientContext(ClientContext* context);

// What the client learnt of its server on connecting, from the kernel (the socket's peer).
struct ServerInfo {
  uint32_t uid = 0;
  uint32_t pid = 0;
};
DWORD InqServerInfo(RPC_BINDING_HANDLE binding, ServerInfo* info);
// Why this thread's last connection to a server was refused (ERROR_ACCESS_DENIED: the server
// is not the account the binding requires, as when another account holds a service's endpoint),
// naming the endpoint and the account that serves it; empty when none was refused.
std::string LastServerRefusal();
// Whether the binding's server has left a call-timeout unanswered (RPC_C_OPT_CALL_TIMEOUT).
bool ServerUnanswered(RPC_BINDING_HANDLE binding);
// From now on every client call of this process that still waits for its answer a second
// later fails with RPC_S_CALL_CANCELLED: for a process that stops, whose servers may never
// answer.
void AbandonClientCalls();

// ---- server ----

// Who is calling. uid, gid and pid are the kernel's (SO_PEERCRED); session and interactive
// flag are the peer process's (platform/security ProcessSession); the computer is the one whose
// root the connection came from (this one over ncalrpc; over ncacn_np the root of the
// client's bound socket, empty and remote when unknown). Nothing of it comes from the hello.
struct CallerIdentity {
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t pid = 0;
  uint32_t session_id = 0xFFFFFFFF;
  bool interactive = false;
  std::u16string computer;
  bool remote = false;  // the client sits on another computer root
  ULONG protseq = RPC_PROTSEQ_LRPC;
};

// The caller of the call this thread serves; null outside a call.
const CallerIdentity* CurrentCallIdentity();
// The identity this thread impersonates (RpcImpersonateClient); null when it acts as itself.
// The thread also carries the caller's token of platform/security while it impersonates, and
// the caller's file rights (uid, group and supplementary groups), so that the kernel checks
// every path it opens as the caller's. Reverting, or the end of the call, restores its own.
const CallerIdentity* CurrentCaller();

// While alive, an impersonating thread opens files with the server's own rights again and
// keeps the caller's token: for the server's own state (its database, its spool files), never
// for a path a caller names. Does nothing on a thread that does not impersonate.
class ServerFileRights {
 public:
  ServerFileRights();
  ~ServerFileRights();
  ServerFileRights(const ServerFileRights&) = delete;
  ServerFileRights& operator=(const ServerFileRights&) = delete;

 private:
  bool set_aside_ = false;
};

// Issues callback `opnum` to the client of the current call and waits for its reply. Fails at
// once with RPC_S_CALL_FAILED when the client's connection has closed.
DWORD ServerCallback(uint32_t opnum, const Writer& in, Reply* out);

// Context handles, kept per association. The rundown runs exactly once when the client's
// association ends while the context lives, after any call using it has returned.
using ContextRundown = void (*)(void* object);
DWORD NewContext(void* object, ContextRundown rundown, ContextId* id);
// The object of a context of the caller's association; RPC_X_SS_CONTEXT_MISMATCH for a null
// id, an unknown one, or one of another association. The context stays valid until the
// current call returns.
DWORD LookupContext(const ContextId& id, void** object);
// Ends a context without its rundown (the close procedure), returning its object.
DWORD DestroyContext(const ContextId& id, void** object);

// While alive, the current call holds no call slot: for a routine that waits long for an event
// (a change, a request for its client) before it answers. Waits may outnumber the endpoint's
// slots without shutting out other calls; the slot is taken back on leaving, without waiting.
class ParkedCall {
 public:
  ParkedCall();
  ~ParkedCall();
  ParkedCall(const ParkedCall&) = delete;
  ParkedCall& operator=(const ParkedCall&) = delete;

 private:
  void* call_ = nullptr;  // the call parked by this scope
};

// Turns the current call into an asynchronous one: the routine returns, and the reply goes
// out when CompleteAsyncReply (or RpcAsyncCompleteCall) is called, from any thread.
PRPC_ASYNC_STATE BeginAsyncReply();
DWORD CompleteAsyncReply(PRPC_ASYNC_STATE state, const Writer& out, DWORD status = RPC_S_OK);

// Waits up to `timeout_ms` (-1: no limit) for the current call to be cancelled (its client
// gone or a cancel sent). True when it was.
bool WaitForCancel(int timeout_ms);

// Makes the endpoint folders (ncalrpc and ncacn_np) of `endpoint` for `owner`, whose server will
// admit named accounts, before that server starts: root starting another account's server sets
// aside what a third account put under the name, so that it cannot keep the server from
// starting. False with `why` naming the name and the account that holds it.
bool PrepareOwnedEndpoint(const std::u16string& endpoint, uid_t owner, std::string* why);
// Why this thread's last RpcServerUseProtseqEpW could not make its endpoint, in words (a name
// held by another account names that account); empty when it gave no reason.
std::string LastEndpointRefusal();

// Stops listening, closes every endpoint and connection, runs the rundowns of every context,
// waits for the call threads and forgets the interfaces, so that a process (or a test) can
// set up a new server.
void ServerShutdown();

// What the server allows its clients, so that one local user cannot shut the others out.
// The server's own uid and root are privileged peers: they have no share of their own, and a
// reserve of connections and frame memory is theirs alone, so that no number of other accounts
// can shut them out.
struct ServerLimits {
  uint32_t connections_per_endpoint = 256;
  // Connections of one peer uid on one endpoint; the privileged peers have the whole endpoint.
  uint32_t connections_per_uid = 64;
  // Connections of an endpoint that other accounts together may never take.
  uint32_t connections_reserved = 32;
  // A new connection must have introduced itself within this time.
  int hello_ms = 5000;
  // A frame, once begun, must arrive whole within this time.
  int frame_ms = 30000;
  // A connection with no call under way and no frame in progress ends after this time, unless
  // it is the last of an association that holds context handles (they live while their client
  // does). TSL_RPC_IDLE_MS sets the starting value of a process.
  int idle_ms = 10 * 60 * 1000;
  // A call that finds no call slot it may take waits this long for one to end before it is
  // refused with RPC_S_SERVER_TOO_BUSY.
  int call_wait_ms = 60000;
  // Call slots (the endpoint's maximum of calls under way) that one unprivileged peer uid may
  // hold at once (at least a quarter of the endpoint's), and slots that other accounts together
  // may never take (at most half the endpoint's), so that no account can hold all of a server's
  // calls. A parked call holds none.
  uint32_t calls_per_uid = 4;
  uint32_t calls_reserved = 4;
  // The bytes of all frames still arriving, together, and for each unprivileged uid.
  size_t partial_frame_bytes = 128u << 20;
  size_t partial_frame_bytes_per_uid = 32u << 20;
  // The bytes of the total that other accounts together may never take.
  size_t partial_frame_bytes_reserved = 32u << 20;
};
// Applies to connections accepted from now on (frames: to those read from now on).
void SetServerLimits(const ServerLimits& limits);
ServerLimits CurrentServerLimits();

// ---- identity of this machine ----

// This root's computer name: <root>/computer-name when present, else the host name in upper
// case, cut to 15 characters.
std::u16string LocalComputerName();

// ---- test modes ----

struct RecordedCall {
  GUID interface_id;
  uint32_t opnum;
  uint32_t caller_uid;
  DWORD status;
};
// Records every call this process serves while enabled; enabling clears the record.
void SetCallRecording(bool enabled);
std::vector<RecordedCall> RecordedCalls();

// Presents the connections this process's server accepts from now on as coming from another
// uid and/or computer (nullopt: the real value). In-process only, so tests need no setuid.
void TestPresentConnectionsAs(std::optional<uint32_t> uid, std::optional<std::u16string> computer);

}  // namespace rpc
