// The RPC server around the main loop.
#include "engine/rpc/Registration.h"
#include "engine/server/EngineServer.h"
#include "platform/kernel/Sync.h"
#include "platform/rpc/Rpc.h"
#include "platform/rpc/Runtime.h"

namespace engine {
namespace {

constexpr UINT kMaxCalls = 16;

}  // namespace

void EngineServer::RunRpcServer(const std::u16string& endpoint, HANDLE ready_event, bool world) {
  std::u16string lrpc = u"ncalrpc", np = u"ncacn_np";
  std::u16string local = endpoint, pipe = u"\\pipe\\" + endpoint;
  // Without a descriptor the endpoints admit only this process's uid.
  void* descriptor = world ? rpc::kWorldAccess : nullptr;
  const bool lrpc_ok =
      RpcServerUseProtseqEpW(lrpc.data(), kMaxCalls, local.data(), descriptor) == RPC_S_OK;
  const bool np_ok =
      RpcServerUseProtseqEpW(np.data(), kMaxCalls, pipe.data(), descriptor) == RPC_S_OK;
  rpc_server::RegisterEngineInterfaces();
  // With neither endpoint nobody could reach us: that counts as a failure to listen, so the
  // starter is not told that the engine is ready.
  // The automation server may have started listening first, on its own endpoint.
  const RPC_STATUS listen = (lrpc_ok || np_ok) ? RpcServerListen(1, kMaxCalls, TRUE) : RPC_S_OK;
  if ((lrpc_ok || np_ok) && (listen == RPC_S_OK || listen == RPC_S_ALREADY_LISTENING)) {
    SetEvent(ready_event);
    RunMessageLoop();
    RpcMgmtStopServerListening(nullptr);
  }
  rpc_server::UnregisterEngineInterfaces();
}

}  // namespace engine
