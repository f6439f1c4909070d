// The client side: string bindings, binding handles (one association each, with a small pool
// of connections), calls with callbacks, client context handles and asynchronous calls.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/kernel/Sync.h"
#include "platform/rpc/Internal.h"
#include "platform/rpc/Wire.h"
#include "platform/security/Security.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/WideText.h"

namespace rpc {
namespace {

using internal::Protseq;

// Idle connections kept per association; more concurrent calls open more and close the extra
// ones afterwards.
constexpr size_t kMaxIdleConnections = 4;

struct ClientAssociation {
  Protseq protseq = Protseq::kLrpc;
  std::u16string address;
  std::string file;
  std::string local_root;
  std::array<uint8_t, 16> id{};
  std::mutex lock;
  std::optional<uint32_t> required_uid;
  bool machine_service = false;
  std::optional<ServerInfo> server;
  std::vector<int> idle;
  std::atomic<uint32_t> next_call_id{1};
  // RPC_C_OPT_CALL_TIMEOUT: how long the server may leave us without any answer (0: no limit);
  // once it has, the association is not asked again.
  int answer_ms = 0;
  std::atomic<bool> unanswered{false};
  // RPC_C_OPT_CALL_DEADLINE: how long one call may take in all (0: no limit).
  int call_ms = 0;

  ~ClientAssociation() {
    for (int fd : idle)
      close(fd);
  }
};

struct Binding {
  std::shared_ptr<ClientAssociation> association;
};

std::mutex g_bindings_lock;
std::set<const void*>& LiveBindings() {
  static auto* set = new std::set<const void*>;
  return *set;
}

RPC_BINDING_HANDLE AddBinding(std::shared_ptr<ClientAssociation> association) {
  auto* binding = new Binding{std::move(association)};
  std::lock_guard<std::mutex> guard(g_bindings_lock);
  LiveBindings().insert(binding);
  return binding;
}

std::shared_ptr<ClientAssociation> LookupBinding(RPC_BINDING_HANDLE handle) {
  std::lock_guard<std::mutex> guard(g_bindings_lock);
  if (!handle || LiveBindings().count(handle) == 0)
    return nullptr;
  return static_cast<Binding*>(handle)->association;
}

void RandomBytes(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n > 0)
      done += static_cast<size_t>(n);
  }
}

// Whether a server running as `uid` may serve the association: the kernel's uid of the peer
// against what the binding requires. A machine service runs as root or as the owner of its
// machine root, whose run folder RunFolder has checked to be root's or our own.
bool ServerAdmitted(const ClientAssociation& a, const std::string& root, uint32_t uid) {
  if (a.required_uid && *a.required_uid != uid)
    return false;
  if (a.machine_service && uid != 0) {
    struct stat st;
    if (lstat((root + "/run").c_str(), &st) != 0 || st.st_uid != uid)
      return false;
  }
  return true;
}

using Clock = std::chrono::steady_clock;

// Set once this process abandons its calls (AbandonClientCalls): a call still waiting for an
// answer gets this much longer.
std::atomic<bool> g_abandoning{false};
std::atomic<int64_t> g_abandon_at_ms{0};
constexpr int64_t kAbandonGraceMs = 1000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

int AnswerMs(ClientAssociation& a) {
  std::lock_guard<std::mutex> guard(a.lock);
  return a.answer_ms;
}

// Whether this process has abandoned its calls and their grace has passed.
bool Abandoned() {
  return g_abandoning.load() && NowMs() - g_abandon_at_ms.load() >= kAbandonGraceMs;
}

// The longest a frame of the server's may take once its first byte has come, when the binding
// sets no answer time.
constexpr int kFrameMs = 30000;

// Reads the frame whose first byte has come on `fd`: it must arrive whole within the answer
// time (or kFrameMs) and before `deadline_ms` (a NowMs value, 0: none), and the read ends once
// the process abandons its calls. A server that leaves a frame unfinished is not asked again
// (ERROR_TIMEOUT).
DWORD ReadAnswer(ClientAssociation& a, int fd, wire::Frame* frame, int64_t deadline_ms = 0) {
  wire::ReadLimits limits;
  const int answer_ms = AnswerMs(a);
  limits.frame_ms = answer_ms > 0 ? answer_ms : kFrameMs;
  if (deadline_ms > 0)
    limits.frame_ms =
        static_cast<int>(std::clamp<int64_t>(deadline_ms - NowMs(), 0, int64_t{limits.frame_ms}));
  limits.timeout_status = ERROR_TIMEOUT;
  limits.stopped = Abandoned;
  const DWORD status = wire::ReadFrame(fd, frame, limits);
  if (status == ERROR_TIMEOUT)
    a.unanswered = true;
  return status;
}

bool Probe(ClientAssociation& a);

// Waits until the server's answer begins to arrive on `fd`. With the association's answer
// time set, a server silent for that long fails the wait with ERROR_TIMEOUT; with `probe`
// (a call, whose routine may rightly take long), silence is instead met with a ping on
// another connection every few seconds, and only a ping left unanswered for the answer time
// fails it. A call's `deadline_ms` (a NowMs value, 0: none) fails it with ERROR_TIMEOUT
// however the server answers pings. RPC_S_CALL_CANCELLED once the process abandons its calls.
DWORD AwaitAnswer(ClientAssociation& a, int fd, bool probe, int64_t deadline_ms = 0) {
  const int answer_ms = AnswerMs(a);
  const int64_t probe_every_ms = std::min(answer_ms, 2000);
  int64_t heard = NowMs();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready > 0 || (ready < 0 && errno != EINTR))
      return RPC_S_OK;  // the read that follows reports a broken connection
    const int64_t now = NowMs();
    if (Abandoned())
      return RPC_S_CALL_CANCELLED;
    if (deadline_ms > 0 && now >= deadline_ms) {
      a.unanswered = true;
      return ERROR_TIMEOUT;
    }
    if (answer_ms <= 0 || now - heard < (probe ? probe_every_ms : answer_ms))
      continue;
    if (!probe || !Probe(a)) {
      a.unanswered = true;
      return ERROR_TIMEOUT;
    }
    heard = NowMs();
  }
}

// Why this thread's last connection refused its server (LastServerRefusal).
thread_local std::string t_server_refusal;

DWORD Connect(ClientAssociation& a, int* out) {
  t_server_refusal.clear();
  std::string root, folder;
  DWORD status = internal::ResolveComputer(a.protseq, a.address, a.local_root, &root);
  if (status == RPC_S_OK)
    status = internal::RunFolder(root, a.protseq, false, &folder);
  if (status != RPC_S_OK)
    return status == RPC_S_INVALID_NET_ADDR ? status : RPC_S_SERVER_UNAVAILABLE;
  // Over ncacn_np the server reads this computer from the socket's own name; the name is
  // removed once the server has answered.
  std::string bound;
  const std::string path = internal::SocketPathFor(folder + "/" + a.file);
  int sock = a.protseq == Protseq::kNp ? internal::ConnectPathFromRoot(path, a.local_root, &bound)
                                       : internal::ConnectPath(path);
  if (sock < 0)
    return RPC_S_SERVER_UNAVAILABLE;
  // Who serves the socket is the kernel's word, taken before anything is sent: whoever holds
  // the endpoint's name could claim any uid in its reply.
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0) {
    status = RPC_S_SERVER_UNAVAILABLE;
  } else {
    std::lock_guard<std::mutex> guard(a.lock);
    if (!ServerAdmitted(a, root, static_cast<uint32_t>(peer.uid))) {
      status = ERROR_ACCESS_DENIED;
      t_server_refusal = win::HeldByAccountText(path, peer.uid);
    }
  }
  if (status != RPC_S_OK) {
    if (!bound.empty())
      unlink(bound.c_str());
    close(sock);
    return status;
  }
  wire::Hello hello;
  hello.association = a.id;
  hello.pid = static_cast<uint32_t>(getpid());
  hello.session_id = win::CurrentSessionId();
  hello.interactive = win::IsInteractiveSession();
  hello.computer = internal::ComputerNameOfRoot(a.local_root);
  Writer w;
  wire::EncodeHello(hello, &w);
  wire::Frame frame;
  wire::HelloAck ack;
  status = wire::SendFrame(sock, wire::Kind::kHello, 0, w);
  if (status == RPC_S_OK) {
    status = AwaitAnswer(a, sock, false);
    if (status == RPC_S_OK)
      status = ReadAnswer(a, sock, &frame);
    if (status == ERROR_TIMEOUT || status == RPC_S_CALL_CANCELLED) {
      if (!bound.empty())
        unlink(bound.c_str());
      close(sock);
      return status;
    }
  }
  if (status == RPC_S_OK) {
    Reader r = frame.MakeReader();
    if (frame.kind() != wire::Kind::kHelloAck || !wire::DecodeHelloAck(&r, &ack))
      status = RPC_S_PROTOCOL_ERROR;
    else
      status = ack.status;
  } else {
    status = RPC_S_SERVER_UNAVAILABLE;
  }
  if (!bound.empty())
    unlink(bound.c_str());
  if (status == RPC_S_OK) {
    std::lock_guard<std::mutex> guard(a.lock);
    a.server = ServerInfo{static_cast<uint32_t>(peer.uid), static_cast<uint32_t>(peer.pid)};
  }
  if (status != RPC_S_OK) {
    close(sock);
    return status;
  }
  *out = sock;
  return RPC_S_OK;
}

bool PeerGone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLIN));
}

DWORD TakeConnection(ClientAssociation& a, int* fd) {
  if (a.unanswered)
    return ERROR_TIMEOUT;
  {
    std::lock_guard<std::mutex> guard(a.lock);
    while (!a.idle.empty()) {
      int candidate = a.idle.back();
      a.idle.pop_back();
      // An idle connection has nothing to read; anything there means the server has gone.
      if (!PeerGone(candidate)) {
        *fd = candidate;
        return RPC_S_OK;
      }
      close(candidate);
    }
  }
  return Connect(a, fd);
}

void ReturnConnection(ClientAssociation& a, int fd) {
  std::lock_guard<std::mutex> guard(a.lock);
  if (a.idle.size() < kMaxIdleConnections)
    a.idle.push_back(fd);
  else
    close(fd);
}

// Runs a client callback and sends its response; false when the connection failed.
bool ServeCallback(int fd, uint32_t call_id, const RPC_CLIENT_INTERFACE* iface, wire::Frame& f) {
  Reader in = f.MakeReader();
  uint32_t opnum = 0;
  Writer out;
  DWORD status;
  if (!in.U32(&opnum))
    status = RPC_X_BAD_STUB_DATA;
  else if (!iface || opnum >= iface->CallbackCount || !iface->Callbacks[opnum])
    status = RPC_S_PROCNUM_OUT_OF_RANGE;
  else
    status = iface->Callbacks[opnum](in, out);
  if (status == RPC_S_OK && !in.ok())
    status = RPC_X_BAD_STUB_DATA;
  Writer reply;
  reply.U32(status);
  if (status == RPC_S_OK)
    reply.Put(out.bytes().data(), out.size());
  // The index words in the callback's reply refer to its own descriptor list, sent as is.
  static const std::vector<int> kNone;
  return wire::SendFrame(fd, wire::Kind::kCallbackResponse, call_id, reply.bytes().data(),
                         reply.size(), status == RPC_S_OK ? out.fds() : kNone) == RPC_S_OK;
}

// `tail` (may be empty) follows the arguments in the request, sent from where it lies.
DWORD RunCall(const std::shared_ptr<ClientAssociation>& a,
              const RPC_CLIENT_INTERFACE* iface,
              uint32_t opnum,
              const uint8_t* args,
              size_t args_size,
              const std::vector<int>& fds,
              Reply* out,
              const uint8_t* tail = nullptr,
              size_t tail_size = 0) {
  if (!iface)
    return RPC_S_INVALID_BINDING;
  int call_ms = 0;
  {
    std::lock_guard<std::mutex> guard(a->lock);
    call_ms = a->call_ms;
  }
  const int64_t deadline_ms = call_ms > 0 ? NowMs() + call_ms : 0;
  int fd;
  DWORD status = TakeConnection(*a, &fd);
  if (status != RPC_S_OK)
    return status;
  uint32_t call_id = a->next_call_id.fetch_add(1);
  Writer head;
  wire::EncodeRequestHead({iface->InterfaceId, iface->MajorVersion, iface->MinorVersion, opnum},
                          &head);
  // The arguments are not copied behind the head: a page of a print job is megabytes.
  const wire::Part parts[] = {
      {head.bytes().data(), head.size()}, {args, args_size}, {tail, tail_size}};
  status = wire::SendFrameParts(fd, wire::Kind::kRequest, call_id, parts, 3, fds);
  if (status != RPC_S_OK) {
    close(fd);
    return status;
  }
  wire::Frame frame;
  for (;;) {
    status = AwaitAnswer(*a, fd, true, deadline_ms);
    if (status == RPC_S_OK)
      status = ReadAnswer(*a, fd, &frame, deadline_ms);
    if (status != RPC_S_OK) {
      close(fd);
      return status == RPC_S_CALL_FAILED ? RPC_S_CALL_FAILED : status;
    }
    if (frame.header.call_id != call_id) {
      close(fd);
      return RPC_S_PROTOCOL_ERROR;
    }
    switch (frame.kind()) {
      case wire::Kind::kResponse:
      case wire::Kind::kAsyncCompletion:
        if (out) {
          out->bytes = std::move(frame.payload);
          out->fds = std::move(frame.fds);
          frame.fds.clear();
        }
        ReturnConnection(*a, fd);
        return RPC_S_OK;
      case wire::Kind::kFault: {
        Reader r = frame.MakeReader();
        uint32_t code = RPC_S_PROTOCOL_ERROR;
        if (!r.U32(&code) || r.Finish() != RPC_S_OK || code == RPC_S_OK)
          code = RPC_S_PROTOCOL_ERROR;
        ReturnConnection(*a, fd);
        return code;
      }
      case wire::Kind::kCallbackRequest:
        if (!ServeCallback(fd, call_id, iface, frame)) {
          close(fd);
          return RPC_S_CALL_FAILED;
        }
        continue;
      default:
        close(fd);
        return RPC_S_PROTOCOL_ERROR;
    }
  }
}

}  // namespace

Reply::Reply(Reply&& other) noexcept : bytes(std::move(other.bytes)), fds(std::move(other.fds)) {
  other.fds.clear();
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    for (int fd : fds) {
      if (fd >= 0)
        close(fd);
    }
    bytes = std::move(other.bytes);
    fds = std::move(other.fds);
    other.fds.clear();
  }
  return *this;
}

Reply::~Reply() {
  for (int fd : fds) {
    if (fd >= 0)
      close(fd);
  }
}

DWORD Call(RPC_BINDING_HANDLE binding,
           const RPC_CLIENT_INTERFACE* iface,
           uint32_t opnum,
           const Writer& in,
           Reply* out) {
  std::shared_ptr<ClientAssociation> a = LookupBinding(binding);
  if (!a)
    return RPC_S_INVALID_BINDING;
  return RunCall(a, iface, opnum, in.bytes().data(), in.size(), in.fds(), out);
}

DWORD Call(RPC_BINDING_HANDLE binding,
           const RPC_CLIENT_INTERFACE* iface,
           uint32_t opnum,
           const Writer& in,
           const void* tail,
           size_t tail_size,
           Reply* out) {
  std::shared_ptr<ClientAssociation> a = LookupBinding(binding);
  if (!a)
    return RPC_S_INVALID_BINDING;
  return RunCall(a, iface, opnum, in.bytes().data(), in.size(), in.fds(), out,
                 static_cast<const uint8_t*>(tail), tail_size);
}

std::string LastServerRefusal() {
  return t_server_refusal;
}

DWORD InqServerInfo(RPC_BINDING_HANDLE binding, ServerInfo* info) {
  std::shared_ptr<ClientAssociation> a = LookupBinding(binding);
  if (!a)
    return RPC_S_INVALID_BINDING;
  int fd;
  DWORD status = TakeConnection(*a, &fd);
  if (status != RPC_S_OK)
    return status;
  ReturnConnection(*a, fd);
  std::lock_guard<std::mutex> guard(a->lock);
  *info = *a->server;
  return RPC_S_OK;
}

bool ServerUnanswered(RPC_BINDING_HANDLE binding) {
  std::shared_ptr<ClientAssociation> a = LookupBinding(binding);
  return a && a->unanswered;
}

void AbandonClientCalls() {
  g_abandon_at_ms = NowMs();
  g_abandoning = true;
}

// ---- client context handles ----

struct ClientContext {
  RPC_BINDING_HANDLE binding;
  ContextId id;
};

ClientContext* NewClientContext(RPC_BINDING_HANDLE binding, const ContextId& id) {
  std::shared_ptr<ClientAssociation> a = LookupBinding(binding);
  if (!a || id.IsNull())
    return nullptr;
  return new ClientContext{AddBinding(std::move(a)), id};
}

RPC_BINDING_HANDLE ContextBinding(ClientContext* context) {
  return context ? context->binding : nullptr;
}

ContextId ContextIdOf(const ClientContext* context) {
  return context ? context->id : ContextId{};
}

void FreeClientContext(ClientContext* context) {
  if (!context)
    return;
  RpcBindingFree(&context->binding);
  delete context;
}

// ---- asynchronous calls ----

namespace {

constexpr ULONG kClientAsyncSignature = 0x43535952;  // "RYSC"
constexpr ULONG kServerAsyncSignature = 0x53535952;  // "RYSS"

struct ClientAsync {
  int event_fd = -1;
  std::thread worker;
  std::atomic<bool> done{false};
  DWORD status = RPC_S_OK;
  Reply reply;
  AsyncDecoder decode = nullptr;
  ~ClientAsync() {
    if (worker.joinable())
      worker.join();
    if (event_fd >= 0)
      close(event_fd);
  }
};

ClientAsync* ClientAsyncOf(PRPC_ASYNC_STATE state) {
  if (!state || state->Signature != kClientAsyncSignature)
    return nullptr;
  return static_cast<ClientAsync*>(state->RuntimeInfo);
}

}  // namespace

DWORD CallAsync(PRPC_ASYNC_STATE state,
                RPC_BINDING_HANDLE binding,
                const RPC_CLIENT_INTERFACE* iface,
                uint32_t opnum,
                const Writer& in,
                AsyncDecoder decode) {
  if (!state || state->Size != sizeof(RPC_ASYNC_STATE) ||
      state->Signature != kClientAsyncSignature || state->RuntimeInfo)
    return RPC_S_INVALID_ASYNC_HANDLE;
  std::shared_ptr<ClientAssociation> a = LookupBinding(binding);
  if (!a)
    return RPC_S_INVALID_BINDING;
  auto* call = new ClientAsync;
  call->event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  call->decode = decode;
  state->RuntimeInfo = call;
  // The request is copied: the caller's Writer may go away as soon as this returns.
  std::vector<uint8_t> bytes = in.bytes();
  std::vector<int> fds;
  for (int fd : in.fds())
    fds.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  call->worker = std::thread([state, call, a, iface, opnum, bytes = std::move(bytes),
                              fds = std::move(fds)] {
    DWORD status = RunCall(a, iface, opnum, bytes.data(), bytes.size(), fds, &call->reply);
    for (int fd : fds)
      close(fd);
    call->status = status;
    call->done.store(true);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(call->event_fd, &one, sizeof(one));
    if (state->NotificationType == RpcNotificationTypeEvent && state->hEvent)
      SetEvent(state->hEvent);
    else if (state->NotificationType == RpcNotificationTypeCallback && state->NotificationRoutine)
      state->NotificationRoutine(state, nullptr, 0);
  });
  return RPC_S_OK;
}

int AsyncCompletionFd(PRPC_ASYNC_STATE state) {
  ClientAsync* call = ClientAsyncOf(state);
  return call ? call->event_fd : -1;
}

}  // namespace rpc

using rpc::ClientAsync;

RPC_STATUS RpcAsyncInitializeHandle(PRPC_ASYNC_STATE state, UINT size) {
  if (!state || size != sizeof(RPC_ASYNC_STATE))
    return RPC_S_INVALID_ASYNC_HANDLE;
  std::memset(state, 0, sizeof(*state));
  state->Size = size;
  state->Signature = rpc::kClientAsyncSignature;
  return RPC_S_OK;
}

RPC_STATUS RpcAsyncGetCallStatus(PRPC_ASYNC_STATE state) {
  if (state && state->Signature == rpc::kServerAsyncSignature)
    return RPC_S_ASYNC_CALL_PENDING;
  ClientAsync* call = rpc::ClientAsyncOf(state);
  if (!call)
    return RPC_S_INVALID_ASYNC_HANDLE;
  return call->done.load() ? static_cast<RPC_STATUS>(call->status) : RPC_S_ASYNC_CALL_PENDING;
}

RPC_STATUS RpcAsyncCompleteCall(PRPC_ASYNC_STATE state, void* reply) {
  if (state && state->Signature == rpc::kServerAsyncSignature) {
    rpc::Writer out;
    if (reply)
      out.U32(*static_cast<uint32_t*>(reply));
    return static_cast<RPC_STATUS>(rpc::CompleteAsyncReply(state, out));
  }
  ClientAsync* call = rpc::ClientAsyncOf(state);
  if (!call)
    return RPC_S_INVALID_ASYNC_HANDLE;
  if (!call->done.load())
    return RPC_S_ASYNC_CALL_PENDING;
  call->worker.join();
  DWORD status = call->status;
  if (status == RPC_S_OK && call->decode) {
    rpc::Reader in = call->reply.MakeReader();
    status = call->decode(in, reply);
  }
  delete call;
  state->RuntimeInfo = nullptr;
  state->Signature = 0;
  return static_cast<RPC_STATUS>(status);
}

// ---- bindings ----

namespace {

struct ParsedBinding {
  std::u16string uuid, protseq, address, endpoint, options;
};

// "[uuid@]protseq:[address][[endpoint][,option=value...]]"
bool ParseStringBinding(std::u16string_view s, ParsedBinding* out) {
  size_t at = s.find(u'@');
  size_t colon = s.find(u':');
  if (at != std::u16string_view::npos && at < colon) {
    out->uuid = s.substr(0, at);
    s.remove_prefix(at + 1);
    colon = s.find(u':');
  }
  if (colon == std::u16string_view::npos || colon == 0)
    return false;
  out->protseq = s.substr(0, colon);
  s.remove_prefix(colon + 1);
  size_t open = s.find(u'[');
  out->address = s.substr(0, open);
  if (open == std::u16string_view::npos)
    return true;
  if (s.back() != u']')
    return false;
  std::u16string_view inner = s.substr(open + 1, s.size() - open - 2);
  size_t comma = inner.find(u',');
  out->endpoint = inner.substr(0, comma);
  if (comma != std::u16string_view::npos)
    out->options = inner.substr(comma + 1);
  return true;
}

std::u16string_view Trim(std::u16string_view v) {
  while (!v.empty() && v.front() == u' ')
    v.remove_prefix(1);
  while (!v.empty() && v.back() == u' ')
    v.remove_suffix(1);
  return v;
}

RPC_WSTR NewWide(const std::u16string& text) {
  auto* out = new WCHAR[text.size() + 1];
  std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
  out[text.size()] = 0;
  return out;
}

}  // namespace

RPC_STATUS RpcStringBindingComposeW(RPC_WSTR obj_uuid,
                                    RPC_WSTR protseq,
                                    RPC_WSTR network_addr,
                                    RPC_WSTR endpoint,
                                    RPC_WSTR options,
                                    RPC_WSTR* binding) {
  if (!binding)
    return RPC_S_INVALID_ARG;
  std::u16string s;
  if (obj_uuid && *obj_uuid)
    s += std::u16string(obj_uuid) + u"@";
  if (protseq)
    s += protseq;
  s += u":";
  if (network_addr)
    s += network_addr;
  if ((endpoint && *endpoint) || (options && *options)) {
    s += u"[";
    if (endpoint)
      s += endpoint;
    if (options && *options)
      s += std::u16string(u",") + options;
    s += u"]";
  }
  *binding = NewWide(s);
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* string) {
  if (!string)
    return RPC_S_INVALID_ARG;
  delete[] * string;
  *string = nullptr;
  return RPC_S_OK;
}

RPC_STATUS RpcBindingFromStringBindingW(RPC_WSTR string_binding, RPC_BINDING_HANDLE* binding) {
  if (!binding)
    return RPC_S_INVALID_ARG;
  *binding = nullptr;
  if (!string_binding)
    return RPC_S_INVALID_STRING_BINDING;
  ParsedBinding parsed;
  if (!ParseStringBinding(string_binding, &parsed))
    return RPC_S_INVALID_STRING_BINDING;
  auto a = std::make_shared<rpc::ClientAssociation>();
  DWORD status = rpc::internal::ParseProtseq(parsed.protseq, &a->protseq);
  if (status != RPC_S_OK)
    return static_cast<RPC_STATUS>(status);
  status = rpc::internal::EndpointFileName(a->protseq, parsed.endpoint, &a->file);
  if (status != RPC_S_OK)
    return static_cast<RPC_STATUS>(status);
  a->address = parsed.address;
  a->local_root = win::MachineRoot();
  if (a->protseq == rpc::internal::Protseq::kLrpc) {
    std::string root;
    status = rpc::internal::ResolveComputer(a->protseq, a->address, a->local_root, &root);
    if (status != RPC_S_OK)
      return static_cast<RPC_STATUS>(status);
  }
  std::u16string_view options = parsed.options;
  while (!options.empty()) {
    size_t comma = options.find(u',');
    std::u16string_view option = options.substr(0, comma);
    options =
        comma == std::u16string_view::npos ? std::u16string_view() : options.substr(comma + 1);
    size_t eq = option.find(u'=');
    if (eq == std::u16string_view::npos)
      return RPC_S_INVALID_NETWORK_OPTIONS;
    std::u16string_view key = Trim(option.substr(0, eq));
    std::u16string_view value = Trim(option.substr(eq + 1));
    if (win::EqualsIgnoreCase(key, u"ServerUid")) {
      uint64_t uid = 0;
      if (value.empty() || value.size() > 10)
        return RPC_S_INVALID_NETWORK_OPTIONS;
      for (char16_t c : value) {
        if (c < u'0' || c > u'9')
          return RPC_S_INVALID_NETWORK_OPTIONS;
        uid = uid * 10 + (c - u'0');
      }
      if (uid > UINT32_MAX)
        return RPC_S_INVALID_NETWORK_OPTIONS;
      a->required_uid = static_cast<uint32_t>(uid);
    }
    // Other options of the Windows runtime (Security=...) have no meaning here.
  }
  rpc::RandomBytes(a->id.data(), a->id.size());
  *binding = rpc::AddBinding(std::move(a));
  return RPC_S_OK;
}

RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding) {
  if (!binding)
    return RPC_S_INVALID_BINDING;
  rpc::Binding* b = nullptr;
  {
    std::lock_guard<std::mutex> guard(rpc::g_bindings_lock);
    if (!*binding || rpc::LiveBindings().erase(*binding) == 0)
      return RPC_S_INVALID_BINDING;
    b = static_cast<rpc::Binding*>(*binding);
  }
  delete b;  // the association closes once no context or running call holds it
  *binding = nullptr;
  return RPC_S_OK;
}

RPC_STATUS RpcBindingSetOption(RPC_BINDING_HANDLE binding, ULONG option, ULONG_PTR value) {
  std::shared_ptr<rpc::ClientAssociation> a = rpc::LookupBinding(binding);
  if (!a)
    return RPC_S_INVALID_BINDING;
  std::lock_guard<std::mutex> guard(a->lock);
  if (option == RPC_C_OPT_MACHINE_SERVICE) {
    a->machine_service = value != 0;
    return RPC_S_OK;
  }
  if (option == RPC_C_OPT_CALL_TIMEOUT || option == RPC_C_OPT_CALL_DEADLINE) {
    if (value > INT32_MAX)
      return RPC_S_INVALID_ARG;
    (option == RPC_C_OPT_CALL_TIMEOUT ? a->answer_ms : a->call_ms) = static_cast<int>(value);
    return RPC_S_OK;
  }
  if (option != RPC_C_OPT_SERVER_UID || value > UINT32_MAX)
    return RPC_S_INVALID_ARG;
  a->required_uid = static_cast<uint32_t>(value);
  return RPC_S_OK;
}

namespace rpc {

namespace {

// Asks the server of `fd`, a connection of `a`, whether it listens; true when it answered,
// with *listening its answer. The connection goes back to the pool when it answered, and is
// closed otherwise.
bool PingOn(ClientAssociation& a, int fd, bool* listening) {
  wire::Frame frame;
  uint32_t call_id = a.next_call_id.fetch_add(1);
  if (wire::SendFrame(fd, wire::Kind::kPing, call_id, nullptr, 0) != RPC_S_OK ||
      AwaitAnswer(a, fd, false) != RPC_S_OK || ReadAnswer(a, fd, &frame) != RPC_S_OK ||
      frame.kind() != wire::Kind::kResponse || frame.header.call_id != call_id) {
    close(fd);
    return false;
  }
  Reader r = frame.MakeReader();
  *listening = false;
  if (!r.Bool(listening) || r.Finish() != RPC_S_OK) {
    close(fd);
    return false;
  }
  ReturnConnection(a, fd);
  return true;
}

// A sign of life from the server while a call waits: a ping over another connection of the
// association, which the server answers on a thread of its own, however long the call's
// routine runs. A stopped or hung process answers nothing.
bool Probe(ClientAssociation& a) {
  int fd;
  bool listening;
  return TakeConnection(a, &fd) == RPC_S_OK && PingOn(a, fd, &listening);
}

}  // namespace

// Asks a remote server whether it listens, over a connection of the binding's association.
DWORD PingServer(RPC_BINDING_HANDLE binding) {
  std::shared_ptr<ClientAssociation> a = LookupBinding(binding);
  if (!a)
    return RPC_S_INVALID_BINDING;
  int fd;
  if (TakeConnection(*a, &fd) != RPC_S_OK)
    return RPC_S_NOT_LISTENING;
  bool listening = false;
  return PingOn(*a, fd, &listening) && listening ? RPC_S_OK : RPC_S_NOT_LISTENING;
}

}  // namespace rpc

void* midl_user_allocate(size_t size) {
  return std::calloc(1, size ? size : 1);
}

void midl_user_free(void* block) {
  std::free(block);
}
