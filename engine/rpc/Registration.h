// The engine's four RPC interfaces on its instance endpoint: JobStream and EngineControl served
// here, RemoteSession and FolderBrowse by the remote-session and folder-browse servers.
#pragma once

#include "platform/rpc/Rpc.h"

namespace engine::rpc_server {

// The servers of RemoteSession and FolderBrowse; null while the engine has none, and the
// runtime then answers their calls with an unknown-interface failure.
const RPC_SERVER_INTERFACE* RemoteSessionServer();
const RPC_SERVER_INTERFACE* FolderBrowseServer();

// Binds the engine's procedures to the stubs and registers the interfaces in the order
// JobStream, EngineControl, RemoteSession, FolderBrowse.
void RegisterEngineInterfaces();
// Unregisters RemoteSession, JobStream and EngineControl, waiting for their running calls.
// FolderBrowse stays registered until the process ends.
void UnregisterEngineInterfaces();

}  // namespace engine::rpc_server
