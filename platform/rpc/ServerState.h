// The server side's shared state: endpoints, connections, associations, registrations and
// the calls in progress, with the helpers that the runtime's server files share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/CallSlots.h"
#include "platform/rpc/Internal.h"
#include "platform/rpc/Runtime.h"
#include "platform/rpc/Wire.h"

namespace rpc::internal {

using Id16 = std::array<uint8_t, 16>;

struct ContextEntry {
  void* object = nullptr;
  ContextRundown rundown = nullptr;
  int users = 0;  // calls that looked it up and have not returned
  bool live = true;
  bool rundown_pending = false;
};

struct ServerAssociation {
  Id16 id{};
  uint32_t uid = 0;
  uint32_t pid = 0;
  int connections = 0;
  std::map<Id16, std::shared_ptr<ContextEntry>> contexts;
};

struct Endpoint {
  std::u16string name;
  Protseq protseq = Protseq::kLrpc;
  std::string path;
  ino_t inode = 0;
  int listen_fd = -1;
  bool world = false;
  std::vector<uint32_t> admitted;  // uids besides the server's own that may connect
  uint32_t max_calls = kRpcMaxCallsPerEndpoint;
  CallSlots slots;
  uint32_t connections = 0;
  uint32_t connections_of_others = 0;               // of unprivileged peer uids
  std::map<uint32_t, uint32_t> connections_by_uid;  // by the kernel's peer uid
  std::u16string computer;
  std::thread acceptor;
};

struct Connection {
  int fd = -1;
  Endpoint* endpoint = nullptr;
  uint32_t kernel_uid = 0;  // SO_PEERCRED's, whatever a test mode presents
  std::string peer;         // the name the client's socket is bound to, if any
  CallerIdentity identity;
  std::shared_ptr<ServerAssociation> association;
  bool left_association = false;  // counted out of its association already
};

struct Registration {
  RPC_IF_HANDLE spec = nullptr;
  int active = 0;
};

struct ServerAsync {
  std::mutex lock;
  std::condition_variable done_cv;
  bool done = false;
  Writer out;
  DWORD status = RPC_S_OK;
};

constexpr uint32_t kCallMagic = 0x4C4C4143;  // "CALL"

struct ServerCall {
  uint32_t magic = kCallMagic;
  Connection* connection = nullptr;
  uint32_t call_id = 0;
  std::vector<std::shared_ptr<ContextEntry>> pinned;
  RPC_ASYNC_STATE* async = nullptr;
  std::atomic<bool> cancelled{false};
  bool parked = false;  // holds no call slot (ParkedCall)
};

struct Server {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Endpoint>> endpoints;
  std::vector<std::shared_ptr<Registration>> interfaces;
  std::map<Id16, std::shared_ptr<ServerAssociation>> associations;
  std::set<const void*> calls;
  std::set<int> connection_fds;
  int connection_threads = 0;
  bool listening = false;
  std::atomic<bool> shutting_down{false};
  bool recording = false;
  std::vector<RecordedCall> record;
  ServerLimits limits;
  wire::FrameBudget frame_budget;
  std::optional<uint32_t> test_uid;
  std::optional<std::u16string> test_computer;
};

// The one server of this process; never destroyed, since call threads may outlive main.
Server& S();

// The call this thread serves, if any.
extern thread_local ServerCall* t_call;
// The caller this thread impersonates, in full (pid, computer, protocol), beside the thread
// token of platform/security that identity checks read.
extern thread_local std::optional<CallerIdentity> t_impersonation;

// Helpers of Server.cpp that the other server files call.
void RestoreOwnFileRights();
void TakeCallerFileRights(const CallerIdentity& caller);
bool ImpersonateCaller(const CallerIdentity& caller);
void StopImpersonating();
// The call a handle names (null: this thread's), under the server's lock; null when none.
ServerCall* ResolveCall(RPC_BINDING_HANDLE handle);
bool CancelSeen(int fd);
void AcceptLoop(Endpoint* ep);
bool SocketAlive(const std::string& path);
// Makes way for an endpoint at `path`, where `st` (its lstat) shows something: a stale socket
// of our own whose server is gone is removed, and so, in a root process or one that owns the
// run folder, is anything another account put under the name, since nobody else may hold a
// machine service's endpoint. False when the name stays taken (a live server of our own, our
// own file, or what we may not remove).
bool ClearEndpointName(const std::string& path, const struct stat& st);

}  // namespace rpc::internal
