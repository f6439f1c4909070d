// The server side: endpoints, interface registration, connections and their associations,
// dispatch with the per-endpoint call limit, callbacks, context handles with rundown,
// asynchronous replies, cancellation, the caller's identity and the test modes.
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/rpc/FileRights.h"
#include "platform/rpc/Internal.h"
#include "platform/rpc/ServerState.h"
#include "platform/rpc/Wire.h"
#include "platform/security/Security.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/WideText.h"

namespace rpc {

namespace {
char g_world_marker;
}  // namespace
void* const kWorldAccess = &g_world_marker;

DWORD PingServer(RPC_BINDING_HANDLE binding);  // Client.cpp

namespace internal {

// A hello is a few dozen bytes; a longer one is refused before it is read.
constexpr uint32_t kMaxHelloLength = 1024;

// The peers that the reserved connections and frame memory are kept for.
bool PrivilegedPeer(uint32_t uid) {
  return uid == geteuid() || uid == 0;
}

// The idle time of connections accepted by this process: TSL_RPC_IDLE_MS when set (tests of
// whole services shorten it), else the default.
int IdleMsFromEnvironment(int fallback) {
  const char* text = std::getenv("TSL_RPC_IDLE_MS");
  const long value = text ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 && value <= 24L * 3600 * 1000 ? static_cast<int>(value) : fallback;
}

Server& S() {
  static Server* server = [] {
    auto* made = new Server;
    made->limits.idle_ms = IdleMsFromEnvironment(made->limits.idle_ms);
    made->frame_budget.SetLimits(
        made->limits.partial_frame_bytes, made->limits.partial_frame_bytes_per_uid,
        made->limits.partial_frame_bytes_reserved, static_cast<uint32_t>(geteuid()));
    return made;
  }();
  return *server;
}

// The limits for reading one frame of `conn`: `first_byte_ms` for the wait before it begins.
wire::ReadLimits FrameLimits(const Connection& conn, int first_byte_ms) {
  Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  wire::ReadLimits limits;
  limits.first_byte_ms = first_byte_ms;
  limits.frame_ms = s.limits.frame_ms;
  limits.budget = &s.frame_budget;
  limits.budget_uid = conn.kernel_uid;
  return limits;
}

thread_local ServerCall* t_call = nullptr;
thread_local std::optional<CallerIdentity> t_impersonation;

// The file rights this thread had before it took the caller's, while it impersonates; and
// the caller's rights while a ServerFileRights scope has set them aside.
thread_local std::optional<internal::FileRights> t_own_rights;
thread_local std::vector<internal::FileRights> t_set_aside;

void RestoreOwnFileRights() {
  if (t_own_rights) {
    internal::SetThreadFileRights(*t_own_rights);
    t_own_rights.reset();
  }
}

// The kernel checks this thread's file accesses as the caller: its uid, group and groups.
// A process that may not take them (not root, and another caller than itself) keeps its own.
void TakeCallerFileRights(const CallerIdentity& caller) {
  internal::FileRights own = internal::ThreadFileRights();
  if (own.uid == caller.uid && own.gid == caller.gid)
    return;
  if (internal::SetThreadFileRights(internal::AccountFileRights(caller.uid, caller.gid)))
    t_own_rights = std::move(own);
}

// Puts a token for the caller on this thread: the kernel's uid and gid, the session and
// interactive flag of its hello, and its computer in the account name.
bool ImpersonateCaller(const CallerIdentity& caller) {
  win::Identity identity = win::IdentityForUid(caller.uid);
  identity.gid = caller.gid;
  identity.session = caller.session_id;
  identity.interactive = caller.interactive;
  if (!caller.computer.empty())
    identity.account = win::Utf16ToUtf8(caller.computer) + "\\" + identity.user;
  HANDLE token = win::CreateTokenForIdentity(identity);
  if (!token)
    return false;
  const bool ok = ImpersonateLoggedOnUser(token) != FALSE;
  CloseHandle(token);
  return ok;
}

void StopImpersonating() {
  RestoreOwnFileRights();
  if (t_impersonation) {
    t_impersonation.reset();
    RevertToSelf();
  }
}

void RunRundowns(const std::vector<std::shared_ptr<ContextEntry>>& entries) {
  for (const auto& e : entries) {
    if (e->rundown)
      e->rundown(e->object);
  }
}

void Record(const GUID& iface, uint32_t opnum, uint32_t uid, DWORD status) {
  Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.recording)
    s.record.push_back({iface, opnum, uid, status});
}

// The call behind a handle: the current call for null, else a live call of this process.
ServerCall* ResolveCall(RPC_BINDING_HANDLE handle) {
  if (!handle)
    return t_call;
  if (handle == t_call)
    return t_call;
  return S().calls.count(handle) ? static_cast<ServerCall*>(handle) : nullptr;
}

// True when the client has gone or sent a cancel.
bool CancelSeen(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0)
    return false;
  if (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))
    return true;
  uint8_t head[sizeof(wire::FrameHeader)];
  ssize_t n = recv(fd, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT);
  if (n == 0)
    return true;
  wire::FrameHeader h;
  return n == static_cast<ssize_t>(sizeof(head)) &&
         wire::DecodeHeader(head, sizeof(head), &h) == RPC_S_OK &&
         h.kind == static_cast<uint8_t>(wire::Kind::kCancel);
}

void SendFault(int fd, uint32_t call_id, DWORD status) {
  Writer w;
  w.U32(status);
  wire::SendFrame(fd, wire::Kind::kFault, call_id, w);
}

std::shared_ptr<Registration> FindInterface(const Endpoint& ep,
                                            const wire::RequestHead& head,
                                            DWORD* status) {
  std::shared_ptr<Registration> any;
  std::shared_ptr<Registration> specific;
  for (const auto& reg : S().interfaces) {
    const RPC_SERVER_INTERFACE* spec = reg->spec;
    if (spec->InterfaceId != head.interface_id || spec->MajorVersion != head.major ||
        spec->MinorVersion < head.minor)
      continue;
    if (!spec->Endpoint)
      any = reg;
    else if (std::u16string_view(spec->Endpoint) == ep.name)
      specific = reg;
  }
  std::shared_ptr<Registration> reg = specific ? specific : any;
  if (!reg) {
    *status = RPC_S_UNKNOWN_IF;
    return nullptr;
  }
  if (head.opnum >= reg->spec->RoutineCount || !reg->spec->Routines[head.opnum]) {
    *status = RPC_S_PROCNUM_OUT_OF_RANGE;
    return nullptr;
  }
  *status = RPC_S_OK;
  return reg;
}

void HandleRequest(Connection& conn, wire::Frame& frame) {
  Server& s = S();
  Endpoint& ep = *conn.endpoint;
  Reader in = frame.MakeReader();
  wire::RequestHead head;
  if (!wire::DecodeRequestHead(&in, &head)) {
    SendFault(conn.fd, frame.header.call_id, RPC_X_BAD_STUB_DATA);
    return;
  }
  DWORD status = RPC_S_OK;
  std::shared_ptr<Registration> reg;
  const uint32_t uid = conn.kernel_uid;
  const bool privileged = PrivilegedPeer(uid);
  {
    std::unique_lock<std::mutex> guard(s.lock);
    // A call that finds no slot it may take (the endpoint's are all under way, or its account
    // holds its share) waits its turn, for a bounded time, rather than being refused: under
    // load a burst of clients is served a little later, not failed. A client that leaves while
    // it waits gives up its place.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(s.limits.call_wait_ms);
    auto slot_free = [&] { return ep.slots.Free(uid, privileged, ep.max_calls, s.limits); };
    while (s.listening && !slot_free() && !CancelSeen(conn.fd) &&
           std::chrono::steady_clock::now() < deadline)
      s.changed.wait_for(guard, std::chrono::milliseconds(100));
    if (!s.listening)
      status = RPC_S_SERVER_UNAVAILABLE;
    else if (!slot_free())
      status = RPC_S_SERVER_TOO_BUSY;  // still taken when the wait ran out, or the client left
    else
      reg = FindInterface(ep, head, &status);
    if (reg) {
      ++reg->active;
      ep.slots.Take(uid, privileged);
    }
  }
  if (!reg) {
    Record(head.interface_id, head.opnum, conn.identity.uid, status);
    SendFault(conn.fd, frame.header.call_id, status);
    return;
  }

  ServerCall call;
  call.connection = &conn;
  call.call_id = frame.header.call_id;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.insert(&call);
  }
  t_call = &call;
  Writer out;
  status = reg->spec->Routines[head.opnum](in, out);
  if (status == RPC_S_OK && !in.ok())
    status = RPC_X_BAD_STUB_DATA;
  StopImpersonating();  // a routine that forgot to revert does not leak its identity
  wire::Kind kind = wire::Kind::kResponse;
  if (call.async) {
    auto* async = static_cast<ServerAsync*>(call.async->RuntimeInfo);
    std::unique_lock<std::mutex> lock(async->lock);
    while (!async->done) {
      async->done_cv.wait_for(lock, std::chrono::milliseconds(100));
      if (!async->done && (CancelSeen(conn.fd) || s.shutting_down))
        break;
    }
    if (async->done) {
      status = async->status;
      out = std::move(async->out);
      lock.unlock();
      delete async;
      delete call.async;
      kind = wire::Kind::kAsyncCompletion;
    } else {
      // The completer still holds the state; it is left to it (and leaks) rather than freed
      // under its feet.
      status = RPC_S_CALL_CANCELLED;
    }
  }
  t_call = nullptr;
  // Recorded before the reply leaves, so a client that has its answer sees the record.
  Record(head.interface_id, head.opnum, conn.identity.uid, status);
  if (status == RPC_S_OK)
    wire::SendFrame(conn.fd, kind, call.call_id, out);
  else
    SendFault(conn.fd, call.call_id, status);

  std::vector<std::shared_ptr<ContextEntry>> rundowns;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.erase(&call);
    --reg->active;
    if (!call.parked)
      ep.slots.Give(uid, privileged);
    for (const auto& entry : call.pinned) {
      if (--entry->users == 0 && entry->rundown_pending) {
        entry->rundown_pending = false;
        rundowns.push_back(entry);
      }
    }
    s.changed.notify_all();
  }
  RunRundowns(rundowns);
}

void LeaveAssociation(Connection& conn) {
  if (!conn.association)
    return;
  Server& s = S();
  std::vector<std::shared_ptr<ContextEntry>> rundowns;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    ServerAssociation& a = *conn.association;
    if (conn.left_association)
      return;  // counted out when it ended idle beside others of its association
    if (--a.connections > 0)
      return;
    s.associations.erase(a.id);
    for (auto& [id, entry] : a.contexts) {
      entry->live = false;
      if (entry->users == 0)
        rundowns.push_back(entry);
      else
        entry->rundown_pending = true;  // runs when the last call using it returns
    }
    a.contexts.clear();
  }
  RunRundowns(rundowns);
}

// Whether a connection silent for the idle time stays: the last one of an association that
// holds context handles. A context lives as long as its client: a client that is merely quiet
// (an automation client between documents, an event sink nobody has called) would otherwise
// find its objects run down. Any other connection ends; one that leaves others of its
// association behind counts itself out at once, so that two ending together never both take
// themselves for the others' company.
bool StaysWhileIdle(Connection& conn) {
  std::lock_guard<std::mutex> guard(S().lock);
  if (!conn.association)
    return false;
  ServerAssociation& a = *conn.association;
  if (a.connections == 1 && !a.contexts.empty())
    return true;
  if (a.connections > 1) {
    --a.connections;
    conn.left_association = true;
  }
  return false;
}

DWORD Welcome(Connection& conn) {
  Server& s = S();
  // A client must introduce itself promptly and briefly; a silent or slow one is dropped.
  wire::ReadLimits limits = FrameLimits(conn, -1);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    limits.first_byte_ms = limits.frame_ms = s.limits.hello_ms;
  }
  limits.max_length = kMaxHelloLength;
  wire::Frame frame;
  wire::Hello hello;
  const DWORD read = wire::ReadFrame(conn.fd, &frame, limits);
  // The computer of a named-pipe client comes from its bound name (see below); once read,
  // the name is removed, whether the hello arrived or the client died before sending it.
  Endpoint& ep = *conn.endpoint;
  std::u16string computer = ep.protseq == Protseq::kLrpc
                                ? ep.computer
                                : internal::ComputerOfPeer(conn.peer, conn.kernel_uid);
  if (ep.protseq == Protseq::kNp)
    internal::RemovePeerName(conn.peer, conn.kernel_uid);
  if (read != RPC_S_OK || frame.kind() != wire::Kind::kHello)
    return RPC_S_PROTOCOL_ERROR;
  Reader r = frame.MakeReader();
  if (!wire::DecodeHello(&r, &hello))
    return RPC_S_PROTOCOL_ERROR;

  // Who calls comes from the kernel and the socket, never from what the hello claims: the
  // session and interactive flag of the peer process, and the computer whose root the
  // connection came from. ncalrpc never leaves this root; over ncacn_np the name the client's
  // socket is bound to, in its own root, tells. A client that did not bind is of an unknown
  // computer, and so remote.
  CallerIdentity& id = conn.identity;
  win::ProcessSession(static_cast<pid_t>(id.pid), &id.session_id, &id.interactive);
  id.protseq = ep.protseq == Protseq::kLrpc ? RPC_PROTSEQ_LRPC : RPC_PROTSEQ_NMP;
  DWORD status = RPC_S_OK;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.test_computer)
      computer = *s.test_computer;
    id.computer = computer;
    id.remote = ep.protseq == Protseq::kNp &&
                (computer.empty() || !win::EqualsIgnoreCase(computer, ep.computer));
    if (!ep.world && id.uid != geteuid() &&
        std::find(ep.admitted.begin(), ep.admitted.end(), id.uid) == ep.admitted.end())
      status = ERROR_ACCESS_DENIED;
    else if (!s.listening)
      status = RPC_S_SERVER_UNAVAILABLE;
    if (status == RPC_S_OK) {
      auto it = s.associations.find(hello.association);
      if (it == s.associations.end()) {
        auto a = std::make_shared<ServerAssociation>();
        a->id = hello.association;
        a->uid = id.uid;
        a->pid = id.pid;
        it = s.associations.emplace(a->id, a).first;
      } else if (it->second->uid != id.uid || it->second->pid != id.pid) {
        // An association belongs to one client process; nobody else may join it and
        // reach its context handles.
        status = ERROR_ACCESS_DENIED;
      }
      if (status == RPC_S_OK) {
        conn.association = it->second;
        ++conn.association->connections;
      }
    }
  }
  Writer w;
  wire::EncodeHelloAck({status, static_cast<uint32_t>(geteuid()), static_cast<uint32_t>(getpid())},
                       &w);
  wire::SendFrame(conn.fd, wire::Kind::kHelloAck, 0, w);
  return status;
}

void ServeConnection(Endpoint* ep,
                     int fd,
                     uint32_t uid,
                     uint32_t gid,
                     uint32_t pid,
                     uint32_t kernel_uid,
                     std::string peer) {
  Connection conn;
  conn.fd = fd;
  conn.endpoint = ep;
  conn.kernel_uid = kernel_uid;
  conn.peer = std::move(peer);
  conn.identity.uid = uid;
  conn.identity.gid = gid;
  conn.identity.pid = pid;
  if (Welcome(conn) == RPC_S_OK) {
    wire::Frame frame;
    // Between frames no call of this connection is under way (a call, with its callbacks
    // and an asynchronous completion, is served before the next frame is read), so a
    // connection silent here for the idle time ends; a pooled client reconnects.
    auto next = [&] {
      for (;;) {
        int idle_ms = 0;
        {
          std::lock_guard<std::mutex> guard(S().lock);
          idle_ms = S().limits.idle_ms;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, idle_ms);
        if (ready > 0 || (ready < 0 && errno != EINTR))
          break;  // a frame begins, or the read reports what happened
        if (ready == 0 && !StaysWhileIdle(conn))
          return static_cast<DWORD>(RPC_S_CALL_FAILED);
      }
      return wire::ReadFrame(fd, &frame, FrameLimits(conn, -1));
    };
    while (next() == RPC_S_OK) {
      if (frame.kind() == wire::Kind::kRequest) {
        HandleRequest(conn, frame);
      } else if (frame.kind() == wire::Kind::kPing) {
        Writer w;
        {
          std::lock_guard<std::mutex> guard(S().lock);
          w.Bool(S().listening);
        }
        wire::SendFrame(fd, wire::Kind::kResponse, frame.header.call_id, w);
      } else if (frame.kind() != wire::Kind::kCancel) {
        break;  // a late cancel is harmless; anything else breaks the protocol
      }
    }
  }
  LeaveAssociation(conn);
  Server& s = S();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.connection_fds.erase(fd);
    close(fd);
    --ep->connections;
    if (!PrivilegedPeer(kernel_uid))
      --ep->connections_of_others;
    auto mine = ep->connections_by_uid.find(kernel_uid);
    if (mine != ep->connections_by_uid.end() && --mine->second == 0)
      ep->connections_by_uid.erase(mine);
    --s.connection_threads;
    s.changed.notify_all();
  }
}

void AcceptLoop(Endpoint* ep) {
  Server& s = S();
  for (;;) {
    sockaddr_un peer{};
    socklen_t peer_len = sizeof(peer);
    int fd = accept4(ep->listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.shutting_down)
          return;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      return;
    }
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      close(fd);
      continue;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.shutting_down) {
      close(fd);
      return;
    }
    // The endpoint takes a bounded number of connections (each has a thread). Each peer uid
    // but the privileged ones (the server's own and root) has a share of them, and all those
    // uids together leave a reserve, so that no number of other users can fill it.
    const uint32_t peer_uid = static_cast<uint32_t>(cred.uid);
    const bool privileged = PrivilegedPeer(peer_uid);
    const ServerLimits& limits = s.limits;
    const uint32_t for_others =
        limits.connections_per_endpoint -
        std::min(limits.connections_reserved, limits.connections_per_endpoint);
    uint32_t& of_peer = ep->connections_by_uid[peer_uid];
    if (ep->connections >= limits.connections_per_endpoint ||
        (!privileged &&
         (of_peer >= limits.connections_per_uid || ep->connections_of_others >= for_others))) {
      if (of_peer == 0)
        ep->connections_by_uid.erase(peer_uid);
      close(fd);
      continue;
    }
    ++of_peer;
    if (!privileged)
      ++ep->connections_of_others;
    uint32_t uid = s.test_uid ? *s.test_uid : cred.uid;
    ++ep->connections;
    ++s.connection_threads;
    s.connection_fds.insert(fd);
    // A bound client's name; unnamed and abstract addresses give none.
    std::string peer_name;
    if (peer_len > offsetof(sockaddr_un, sun_path) && peer.sun_path[0] != '\0')
      peer_name.assign(peer.sun_path,
                       strnlen(peer.sun_path, peer_len - offsetof(sockaddr_un, sun_path)));
    std::thread(ServeConnection, ep, fd, uid, static_cast<uint32_t>(cred.gid),
                static_cast<uint32_t>(cred.pid), static_cast<uint32_t>(cred.uid),
                std::move(peer_name))
        .detach();
  }
}

// Whether a server still answers on `path`.
bool SocketAlive(const std::string& path) {
  int fd = internal::ConnectPath(path);
  if (fd < 0)
    return errno != ECONNREFUSED && errno != ENOENT;
  close(fd);
  return true;
}

bool ClearEndpointName(const std::string& path, const struct stat& st) {
  const uid_t self = geteuid();
  if (st.st_uid == self) {
    // Only a stale socket of our own whose server is gone may be replaced.
    if (!S_ISSOCK(st.st_mode) || SocketAlive(path))
      return false;
    return unlink(path.c_str()) == 0 || errno == ENOENT;
  }
  // Another account's name stays theirs in the sticky folder, unless we are root or the owner
  // of the folder (the machine root's service account): nobody else may hold the endpoint of
  // a service of the machine, and a squat would keep the service from starting.
  struct stat folder;
  const size_t slash = path.rfind('/');
  if (self != 0 && (slash == std::string::npos ||
                    lstat(path.substr(0, slash).c_str(), &folder) != 0 || folder.st_uid != self))
    return false;
  if (S_ISDIR(st.st_mode))
    return rmdir(path.c_str()) == 0 || errno == ENOENT;
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace internal

using namespace internal;

// ---- server calls of the rpc namespace ----

const CallerIdentity* CurrentCallIdentity() {
  return t_call ? &t_call->connection->identity : nullptr;
}

const CallerIdentity* CurrentCaller() {
  return t_impersonation ? &*t_impersonation : nullptr;
}

DWORD ServerCallback(uint32_t opnum, const Writer& in, Reply* out) {
  ServerCall* call = t_call;
  if (!call)
    return RPC_S_NO_CALL_ACTIVE;
  int fd = call->connection->fd;
  pollfd p{fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)))
    return RPC_S_CALL_FAILED;  // the client has gone: fail at once
  Writer w;
  w.U32(opnum);
  w.Put(in.bytes().data(), in.size());
  if (wire::SendFrame(fd, wire::Kind::kCallbackRequest, call->call_id, w.bytes().data(), w.size(),
                      in.fds()) != RPC_S_OK)
    return RPC_S_CALL_FAILED;
  wire::Frame frame;
  // The client may take its time to answer a callback, but not to send the answer.
  const wire::ReadLimits limits = FrameLimits(*call->connection, -1);
  for (;;) {
    if (wire::ReadFrame(fd, &frame, limits) != RPC_S_OK)
      return RPC_S_CALL_FAILED;
    if (frame.kind() == wire::Kind::kCancel) {
      call->cancelled = true;
      continue;
    }
    if (frame.kind() != wire::Kind::kCallbackResponse || frame.header.call_id != call->call_id)
      return RPC_S_CALL_FAILED;
    Reader r = frame.MakeReader();
    uint32_t status;
    if (!r.U32(&status))
      return RPC_X_BAD_STUB_DATA;
    if (status != RPC_S_OK)
      return status;
    if (out) {
      out->bytes.assign(frame.payload.begin() + 4, frame.payload.end());
      out->fds = std::move(frame.fds);
      frame.fds.clear();
    }
    return RPC_S_OK;
  }
}

DWORD NewContext(void* object, ContextRundown rundown, ContextId* id) {
  ServerCall* call = t_call;
  if (!call || !id)
    return RPC_S_NO_CALL_ACTIVE;
  auto entry = std::make_shared<ContextEntry>();
  entry->object = object;
  entry->rundown = rundown;
  Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  auto& contexts = call->connection->association->contexts;
  do {
    size_t done = 0;
    while (done < id->bytes.size()) {
      ssize_t n = getrandom(id->bytes.data() + done, id->bytes.size() - done, 0);
      if (n > 0)
        done += static_cast<size_t>(n);
    }
  } while (id->IsNull() || contexts.count(id->bytes));
  contexts.emplace(id->bytes, entry);
  return RPC_S_OK;
}

namespace {

// Runs `use` on the context `id` of the calling association, under the server's lock.
template <typename Use>
DWORD WithCallContext(const ContextId& id, Use use) {
  ServerCall* call = t_call;
  if (!call)
    return RPC_S_NO_CALL_ACTIVE;
  Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  auto& contexts = call->connection->association->contexts;
  auto it = contexts.find(id.bytes);
  if (id.IsNull() || it == contexts.end())
    return RPC_X_SS_CONTEXT_MISMATCH;
  use(call, contexts, it);
  return RPC_S_OK;
}

}  // namespace

DWORD LookupContext(const ContextId& id, void** object) {
  return WithCallContext(id, [&](ServerCall* call, auto&, auto it) {
    ++it->second->users;
    call->pinned.push_back(it->second);
    *object = it->second->object;
  });
}

DWORD DestroyContext(const ContextId& id, void** object) {
  return WithCallContext(id, [&](ServerCall*, auto& contexts, auto it) {
    it->second->live = false;
    it->second->rundown_pending = false;
    if (object)
      *object = it->second->object;
    contexts.erase(it);
  });
}

ParkedCall::ParkedCall() {
  ServerCall* call = t_call;
  if (!call)
    return;
  Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (call->parked)
    return;  // an outer scope parked it already
  const uint32_t uid = call->connection->kernel_uid;
  call->connection->endpoint->slots.Give(uid, PrivilegedPeer(uid));
  call->parked = true;
  call_ = call;
  s.changed.notify_all();
}

ParkedCall::~ParkedCall() {
  if (!call_)
    return;
  auto* call = static_cast<ServerCall*>(call_);
  Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  // Taken back over the limits if need be: the call has only its answer left to send.
  const uint32_t uid = call->connection->kernel_uid;
  call->connection->endpoint->slots.Take(uid, PrivilegedPeer(uid));
  call->parked = false;
}

PRPC_ASYNC_STATE BeginAsyncReply() {
  ServerCall* call = t_call;
  if (!call || call->async)
    return nullptr;
  auto* state = new RPC_ASYNC_STATE{};
  state->Size = sizeof(RPC_ASYNC_STATE);
  state->Signature = 0x53535952;  // matches Client.cpp's server signature
  state->RuntimeInfo = new ServerAsync;
  call->async = state;
  return state;
}

DWORD CompleteAsyncReply(PRPC_ASYNC_STATE state, const Writer& out, DWORD status) {
  if (!state || state->Signature != 0x53535952 || !state->RuntimeInfo)
    return RPC_S_INVALID_ASYNC_HANDLE;
  auto* async = static_cast<ServerAsync*>(state->RuntimeInfo);
  std::lock_guard<std::mutex> guard(async->lock);
  if (async->done)
    return RPC_S_INVALID_ASYNC_HANDLE;
  if (!async->out.CopyFrom(out))
    return RPC_S_OUT_OF_RESOURCES;
  async->status = status;
  async->done = true;
  async->done_cv.notify_all();
  return RPC_S_OK;
}

bool WaitForCancel(int timeout_ms) {
  ServerCall* call = t_call;
  if (!call)
    return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (call->cancelled || CancelSeen(call->connection->fd))
      return true;
    int slice = 50;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0)
        return false;
      slice = static_cast<int>(std::min<long long>(left, 50));
    }
    pollfd p{call->connection->fd, POLLRDHUP, 0};
    poll(&p, 1, slice);
  }
}

void ServerShutdown() {
  Server& s = S();
  std::vector<Endpoint*> eps;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.shutting_down = true;
    s.listening = false;
    for (auto& ep : s.endpoints) {
      shutdown(ep->listen_fd, SHUT_RDWR);
      eps.push_back(ep.get());
    }
    for (int fd : s.connection_fds)
      shutdown(fd, SHUT_RDWR);
    s.changed.notify_all();
  }
  for (Endpoint* ep : eps) {
    if (ep->acceptor.joinable())
      ep->acceptor.join();
  }
  std::unique_lock<std::mutex> lock(s.lock);
  s.changed.wait(lock, [&] { return s.connection_threads == 0; });
  for (auto& ep : s.endpoints) {
    struct stat st;
    if (lstat(ep->path.c_str(), &st) == 0 && st.st_ino == ep->inode)
      unlink(ep->path.c_str());
    close(ep->listen_fd);
  }
  s.endpoints.clear();
  s.interfaces.clear();
  s.associations.clear();
  s.test_uid.reset();
  s.test_computer.reset();
  s.shutting_down = false;
}

void SetCallRecording(bool enabled) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().recording = enabled;
  if (enabled)
    S().record.clear();
}

std::vector<RecordedCall> RecordedCalls() {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().record;
}

ServerFileRights::ServerFileRights() {
  if (t_own_rights) {
    t_set_aside.push_back(internal::ThreadFileRights());
    internal::SetThreadFileRights(*t_own_rights);
    set_aside_ = true;
  }
}

ServerFileRights::~ServerFileRights() {
  if (!set_aside_)
    return;
  // Still impersonating: the caller's rights come back; after a revert they stay the server's.
  if (t_own_rights)
    internal::SetThreadFileRights(t_set_aside.back());
  t_set_aside.pop_back();
}

void SetServerLimits(const ServerLimits& limits) {
  Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.limits = limits;
  s.frame_budget.SetLimits(limits.partial_frame_bytes, limits.partial_frame_bytes_per_uid,
                           limits.partial_frame_bytes_reserved, static_cast<uint32_t>(geteuid()));
}

ServerLimits CurrentServerLimits() {
  std::lock_guard<std::mutex> guard(S().lock);
  return S().limits;
}

void TestPresentConnectionsAs(std::optional<uint32_t> uid, std::optional<std::u16string> computer) {
  std::lock_guard<std::mutex> guard(S().lock);
  S().test_uid = uid;
  S().test_computer = std::move(computer);
}

}  // namespace rpc
