// RemoteSession and FolderBrowse are not served yet: their calls fail as unknown interfaces.
#include "engine/rpc/Registration.h"

namespace engine::rpc_server {

const RPC_SERVER_INTERFACE* RemoteSessionServer() {
  return nullptr;
}

const RPC_SERVER_INTERFACE* FolderBrowseServer() {
  return nullptr;
}

}  // namespace engine::rpc_server
