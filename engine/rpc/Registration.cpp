#include "engine/rpc/Registration.h"

#include "driver/shared/rpc/EngineRpc.h"
#include "engine/rpc/EngineControlServer.h"
#include "engine/rpc/JobStreamServer.h"

namespace engine::rpc_server {
namespace {

const tslrpc::EngineHandlers kHandlers = {
    EngineAddRef,
    EngineRelease,
    EngineGetProcessId,
    EngineGrantProcessAccess,
    EngineGetDescription,
    EngineGetAboutText,
    EngineOpenWebPage,
    EngineAddPrinterConnection,
    EngineSetupUserProfiles,
    JobCreate,
    JobClose,
    JobRundown,
    JobStartPage,
    JobEndPage,
    JobAddStripe,
    JobReportResult,
    EngineShowMessage,
    EngineExit,
    AdmitCaller,
};

}  // namespace

void RegisterEngineInterfaces() {
  tslrpc::SetEngineHandlers(&kHandlers);
  // Registration results are not checked: an interface that is missing answers its callers
  // with a failure, and the others serve on.
  RpcServerRegisterIf(&tslrpc::kJobStreamServer, nullptr, nullptr);
  RpcServerRegisterIf(&tslrpc::kEngineControlServer, nullptr, nullptr);
  if (const RPC_SERVER_INTERFACE* remote = RemoteSessionServer())
    RpcServerRegisterIf(remote, nullptr, nullptr);
  if (const RPC_SERVER_INTERFACE* browse = FolderBrowseServer())
    RpcServerRegisterIf(browse, nullptr, nullptr);
}

void UnregisterEngineInterfaces() {
  if (const RPC_SERVER_INTERFACE* remote = RemoteSessionServer())
    RpcServerUnregisterIf(remote, nullptr, TRUE);
  RpcServerUnregisterIf(&tslrpc::kJobStreamServer, nullptr, TRUE);
  RpcServerUnregisterIf(&tslrpc::kEngineControlServer, nullptr, TRUE);
}

}  // namespace engine::rpc_server
