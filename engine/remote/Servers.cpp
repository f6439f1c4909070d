// The engine's RemoteSession and FolderBrowse servers, bound to their handlers on first use.
#include "driver/shared/rpc/BrowseRpc.h"
#include "driver/shared/rpc/SessionRpc.h"
#include "engine/browse/FolderBrowse.h"
#include "engine/remote/SessionHost.h"
#include "engine/rpc/Registration.h"

namespace engine::rpc_server {

const RPC_SERVER_INTERFACE* RemoteSessionServer() {
  InstallRemoteSession();
  return &tslrpc::kRemoteSessionServer;
}

const RPC_SERVER_INTERFACE* FolderBrowseServer() {
  InstallFolderBrowse();
  return &tslrpc::kFolderBrowseServer;
}

}  // namespace engine::rpc_server
