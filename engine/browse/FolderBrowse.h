// The engine's FolderBrowse server: the RPC stubs' handlers run the shared folder-browse
// operations for callers of the engine's own user and refuse everyone else.
#pragma once

namespace engine {

// Sets the FolderBrowse handlers of the RPC stubs: calls from other users are refused (0).
void InstallFolderBrowse();

}  // namespace engine
