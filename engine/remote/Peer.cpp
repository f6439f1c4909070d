#include "engine/remote/Peer.h"

#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"

namespace engine {

bool CallerIsEngineUser() {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  if (!caller)
    return false;
  // The process's own token, not the thread's: a thread that impersonates stays this engine.
  const auto self = win::TokenIdentity(GetCurrentProcessToken());
  return self && caller->uid == self->uid;
}

}  // namespace engine
