// Who may use the engine's network-facing services: only processes of the engine's own user.
#pragma once

namespace engine {

// True when the RPC call this thread serves comes from the uid the engine runs as (on this
// computer or another one). False outside a call.
bool CallerIsEngineUser();

}  // namespace engine
