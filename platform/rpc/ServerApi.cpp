// The server calls under their Windows names: endpoints, interface registration, listening,
// impersonation and the current call's attributes.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/rpc/ServerState.h"
#include "platform/security/Security.h"
#include "platform/win/MachineRoot.h"

namespace rpc {
DWORD PingServer(RPC_BINDING_HANDLE binding);  // Client.cpp
}  // namespace rpc

// ---- Windows-named server calls ----

using rpc::internal::S;

RPC_STATUS RpcServerUseProtseqEpW(RPC_WSTR protseq,
                                  UINT max_calls,
                                  RPC_WSTR endpoint,
                                  void* security_descriptor) {
  if (!protseq || !endpoint)
    return RPC_S_INVALID_ARG;
  // The endpoint is the server's whoever asked for it: a thread that impersonates a caller
  // makes the folders, the socket and the acceptor thread (which inherits the file rights)
  // with the process's own rights.
  rpc::ServerFileRights own_rights;
  rpc::internal::NoteEndpointRefusal({});
  rpc::internal::Protseq kind;
  DWORD status = rpc::internal::ParseProtseq(protseq, &kind);
  std::string file, folder;
  if (status == RPC_S_OK)
    status = rpc::internal::EndpointFileName(kind, endpoint, &file);
  const std::string root = win::MachineRoot();
  if (status == RPC_S_OK)
    status = rpc::internal::RunFolder(root, kind, true, &folder);
  if (status != RPC_S_OK)
    return static_cast<RPC_STATUS>(status);
  std::string path = folder + "/" + file;
  const bool world = security_descriptor == rpc::kWorldAccess;
  // Any other descriptor admits, besides this process's uid, the accounts its entries allow.
  // Such an endpoint is an account's own, reached by others under a name they can predict: its
  // socket lives in a folder of the owner's, which no other account can take first. So does
  // any endpoint whose folder was made for this account (rpc::PrepareOwnedEndpoint).
  std::vector<uint32_t> admitted;
  struct stat named;
  const bool own_folder =
      lstat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode) && named.st_uid == geteuid();
  if (security_descriptor && !world) {
    win::DescriptorInfo info;
    if (!win::ReadDescriptor(security_descriptor, &info))
      return RPC_S_INVALID_ARG;
    for (uid_t uid : info.allowed) {
      if (uid != geteuid())
        admitted.push_back(static_cast<uint32_t>(uid));
    }
  }
  if ((security_descriptor && !world) || own_folder) {
    std::string why;
    if (!rpc::internal::MakeOwnedEndpointFolder(path, geteuid(), &why)) {
      rpc::internal::NoteEndpointRefusal(why);
      return RPC_S_DUPLICATE_ENDPOINT;
    }
    path = rpc::internal::OwnedSocketPath(path);
  }

  rpc::internal::Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  for (const auto& ep : s.endpoints) {
    if (ep->path == path)
      return RPC_S_OK;  // this process serves it already
  }
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0)
    return RPC_S_OUT_OF_RESOURCES;
  // Root passes the socket's mode anyway; another admitted account needs it open, and the
  // server's check of each caller's uid keeps everyone else out.
  const bool others =
      world || std::any_of(admitted.begin(), admitted.end(), [](uint32_t uid) { return uid != 0; });
  const mode_t mode = others ? 0666 : 0600;
  // The socket's mode at bind time comes from its inode, so nobody can connect in the window
  // before the chmod below.
  fchmod(sock, mode);
  struct stat st;
  // A name that another account takes again between our removal and our bind is removed
  // again, a few times.
  for (int attempt = 0;; ++attempt) {
    if (lstat(path.c_str(), &st) == 0 && !rpc::internal::ClearEndpointName(path, st)) {
      if (st.st_uid != geteuid())
        rpc::internal::NoteEndpointRefusal(win::HeldByAccountText(path, st.st_uid));
      close(sock);
      return RPC_S_DUPLICATE_ENDPOINT;
    }
    if (rpc::internal::BindPath(sock, path) == 0)
      break;
    const int error = errno;
    if (error == EADDRINUSE && attempt < 3)
      continue;
    close(sock);
    return error == EADDRINUSE ? RPC_S_DUPLICATE_ENDPOINT : RPC_S_CANT_CREATE_ENDPOINT;
  }
  chmod(path.c_str(), mode);
  if (listen(sock, 64) != 0 || lstat(path.c_str(), &st) != 0) {
    close(sock);
    unlink(path.c_str());
    return RPC_S_CANT_CREATE_ENDPOINT;
  }
  auto ep = std::make_unique<rpc::internal::Endpoint>();
  ep->name = endpoint;
  ep->protseq = kind;
  ep->path = path;
  ep->inode = st.st_ino;
  ep->listen_fd = sock;
  ep->world = world;
  ep->admitted = std::move(admitted);
  ep->max_calls = max_calls == 0 || max_calls == RPC_C_PROTSEQ_MAX_REQS_DEFAULT
                      ? kRpcMaxCallsPerEndpoint
                      : max_calls;
  ep->computer = rpc::internal::ComputerNameOfRoot(root);
  ep->acceptor = std::thread(rpc::internal::AcceptLoop, ep.get());
  s.endpoints.push_back(std::move(ep));
  return RPC_S_OK;
}

RPC_STATUS RpcServerRegisterIf(RPC_IF_HANDLE spec, UUID* mgr_type, void* mgr_epv) {
  return RpcServerRegisterIfEx(spec, mgr_type, mgr_epv, 0, RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
}

RPC_STATUS RpcServerRegisterIfEx(RPC_IF_HANDLE spec, UUID*, void*, UINT, UINT, void*) {
  if (!spec || (!spec->Routines && spec->RoutineCount))
    return RPC_S_INVALID_ARG;
  rpc::internal::Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  for (const auto& reg : s.interfaces) {
    if (reg->spec == spec)
      return RPC_S_OK;
    if (reg->spec->InterfaceId == spec->InterfaceId &&
        reg->spec->MajorVersion == spec->MajorVersion &&
        ((!reg->spec->Endpoint && !spec->Endpoint) ||
         (reg->spec->Endpoint && spec->Endpoint &&
          std::u16string_view(reg->spec->Endpoint) == spec->Endpoint)))
      return RPC_S_TYPE_ALREADY_REGISTERED;
  }
  auto reg = std::make_shared<rpc::internal::Registration>();
  reg->spec = spec;
  s.interfaces.push_back(std::move(reg));
  return RPC_S_OK;
}

RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE spec, UUID*, UINT wait_for_calls) {
  rpc::internal::Server& s = S();
  std::unique_lock<std::mutex> lock(s.lock);
  std::vector<std::shared_ptr<rpc::internal::Registration>> removed;
  for (auto it = s.interfaces.begin(); it != s.interfaces.end();) {
    if (!spec || (*it)->spec == spec) {
      removed.push_back(*it);
      it = s.interfaces.erase(it);
    } else {
      ++it;
    }
  }
  if (removed.empty())
    return RPC_S_UNKNOWN_IF;
  if (wait_for_calls) {
    s.changed.wait(lock, [&] {
      for (const auto& reg : removed) {
        if (reg->active > 0)
          return false;
      }
      return true;
    });
  }
  return RPC_S_OK;
}

RPC_STATUS RpcServerListen(UINT, UINT, UINT dont_wait) {
  rpc::internal::Server& s = S();
  std::unique_lock<std::mutex> lock(s.lock);
  if (s.endpoints.empty())
    return RPC_S_NO_PROTSEQS_REGISTERED;
  if (s.listening)
    return RPC_S_ALREADY_LISTENING;
  s.listening = true;
  if (!dont_wait)
    s.changed.wait(lock, [&] { return !s.listening; });
  return RPC_S_OK;
}

RPC_STATUS RpcMgmtStopServerListening(RPC_BINDING_HANDLE binding) {
  if (binding)
    return RPC_S_WRONG_KIND_OF_BINDING;  // only this process's own server can be stopped
  rpc::internal::Server& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.listening)
    return RPC_S_NOT_LISTENING;
  s.listening = false;
  s.changed.notify_all();
  return RPC_S_OK;
}

RPC_STATUS RpcMgmtWaitServerListen() {
  rpc::internal::Server& s = S();
  std::unique_lock<std::mutex> lock(s.lock);
  if (!s.listening)
    return RPC_S_NOT_LISTENING;
  s.changed.wait(lock, [&] { return !s.listening; });
  // The calls in progress finish and send their answers first (the call that stopped the
  // server among them); a call that does not end soon is not waited for.
  s.changed.wait_for(lock, std::chrono::seconds(5), [&] { return s.calls.empty(); });
  return RPC_S_OK;
}

RPC_STATUS RpcMgmtIsServerListening(RPC_BINDING_HANDLE binding) {
  if (!binding) {
    std::lock_guard<std::mutex> guard(S().lock);
    return S().listening ? RPC_S_OK : RPC_S_NOT_LISTENING;
  }
  return static_cast<RPC_STATUS>(rpc::PingServer(binding));
}

RPC_STATUS RpcImpersonateClient(RPC_BINDING_HANDLE call) {
  rpc::CallerIdentity caller;
  {
    std::lock_guard<std::mutex> guard(S().lock);
    rpc::internal::ServerCall* c = rpc::internal::ResolveCall(call);
    if (!c)
      return RPC_S_NO_CALL_ACTIVE;
    caller = c->connection->identity;
  }
  rpc::internal::RestoreOwnFileRights();  // a second call starts from the server's own rights
  if (!rpc::internal::ImpersonateCaller(caller))
    return RPC_S_OUT_OF_RESOURCES;
  rpc::internal::TakeCallerFileRights(caller);
  rpc::internal::t_impersonation = std::move(caller);
  return RPC_S_OK;
}

RPC_STATUS RpcRevertToSelf() {
  rpc::internal::StopImpersonating();
  return RPC_S_OK;
}

RPC_STATUS I_RpcBindingInqLocalClientPID(RPC_BINDING_HANDLE call, ULONG* pid) {
  if (!pid)
    return RPC_S_INVALID_ARG;
  std::lock_guard<std::mutex> guard(S().lock);
  rpc::internal::ServerCall* c = rpc::internal::ResolveCall(call);
  if (!c)
    return RPC_S_NO_CALL_ACTIVE;
  *pid = c->connection->identity.pid;
  return RPC_S_OK;
}

RPC_BINDING_HANDLE I_RpcGetCurrentCallHandle() {
  return rpc::internal::t_call;
}

RPC_STATUS RpcServerInqCallAttributesW(RPC_BINDING_HANDLE call, void* attributes) {
  auto* attrs = static_cast<RPC_CALL_ATTRIBUTES_V2_W*>(attributes);
  if (!attrs || attrs->Version != 2)
    return RPC_S_INVALID_ARG;
  std::lock_guard<std::mutex> guard(S().lock);
  rpc::internal::ServerCall* c = rpc::internal::ResolveCall(call);
  if (!c)
    return RPC_S_NO_CALL_ACTIVE;
  const rpc::CallerIdentity& id = c->connection->identity;
  attrs->ProtocolSequence = id.protseq;
  attrs->IsClientLocal = id.remote ? rcclRemote : rcclLocal;
  attrs->ClientPID = (attrs->Flags & RPC_QUERY_CLIENT_PID) ? id.pid : 0;
  attrs->ClientUid = id.uid;
  attrs->ClientSessionId = id.session_id;
  attrs->ClientInteractive = id.interactive ? TRUE : FALSE;
  std::memset(attrs->ClientComputerName, 0, sizeof(attrs->ClientComputerName));
  if (attrs->Flags & RPC_QUERY_CLIENT_COMPUTER) {
    size_t n = std::min<size_t>(id.computer.size(), 15);
    std::memcpy(attrs->ClientComputerName, id.computer.data(), n * sizeof(WCHAR));
  }
  return RPC_S_OK;
}

RPC_STATUS RpcServerTestCancel(RPC_BINDING_HANDLE call) {
  std::lock_guard<std::mutex> guard(S().lock);
  rpc::internal::ServerCall* c = rpc::internal::ResolveCall(call);
  if (!c)
    return RPC_S_NO_CALL_ACTIVE;
  return c->cancelled || rpc::internal::CancelSeen(c->connection->fd) ? RPC_S_OK
                                                                      : RPC_S_CALL_IN_PROGRESS;
}
