// The RPC server around the main loop.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/rpc/Registration.h"
#include "engine/server/EngineServer.h"
#include "platform/kernel/Sync.h"
#include "platform/rpc/Rpc.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Memory.h"

namespace engine {
namespace {

constexpr UINT kMaxCalls = 16;

// The descriptor of the engine's endpoints: this account, which starts and drives it, and the
// spooler's account, whose driver sends it the jobs of this user. A spooler that does not
// answer yet is taken to run as root, the machine-wide spooler's account. Free it with
// LocalFree.
PSECURITY_DESCRIPTOR OwnerAndSpoolerDescriptor() {
  uint32_t spooler = 0;
  if (!spooler::SpoolerUid(&spooler))
    spooler = 0;
  const std::string text = "D:(A;;GA;;;" + win::SidStringForUid(geteuid()) + ")(A;;GA;;;" +
                           win::SidStringForUid(spooler) + ")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::u16string wide = win::Utf8ToUtf16(text);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wide.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return nullptr;
  return descriptor;
}

}  // namespace

void EngineServer::RunRpcServer(const std::u16string& endpoint, HANDLE ready_event, bool world) {
  std::u16string lrpc = u"ncalrpc", np = u"ncacn_np";
  std::u16string local = endpoint, pipe = u"\\pipe\\" + endpoint;
  // Without a descriptor the endpoints would admit only this process's uid, and the spooler of
  // another account could not hand over the jobs.
  PSECURITY_DESCRIPTOR admitted = world ? nullptr : OwnerAndSpoolerDescriptor();
  void* descriptor = world ? rpc::kWorldAccess : admitted;
  const bool lrpc_ok =
      RpcServerUseProtseqEpW(lrpc.data(), kMaxCalls, local.data(), descriptor) == RPC_S_OK;
  const bool np_ok =
      RpcServerUseProtseqEpW(np.data(), kMaxCalls, pipe.data(), descriptor) == RPC_S_OK;
  if (admitted)
    LocalFree(admitted);
  // Nobody could reach an engine without endpoints: say why for whoever runs it, such as a name
  // of its endpoint that another account holds.
  if (!lrpc_ok && !np_ok && !rpc::LastEndpointRefusal().empty())
    std::fprintf(stderr, "tslcore: the endpoint cannot be served: %s\n",
                 rpc::LastEndpointRefusal().c_str());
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
