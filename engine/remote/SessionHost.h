// The print server's side of RemoteSession: one open SessionRun call per client session, the
// current session of every client computer, and PostToSession, through which a job's remote
// sinks have their callbacks issued on the session's thread.
#pragma once

#include <cstdint>

#include "driver/shared/rpc/SessionRpc.h"

namespace engine {

class RemoteSessionProxy;

// The SessionRun and SessionEnd procedures. Only callers with the engine's own uid get a
// session; each client computer has its own current session.
long SessionRun(uint32_t cookie);
long SessionEnd(uint32_t cookie);

// The current session of the client computer ("\\name" or "name", any case), with a new
// reference; null when that computer has none.
RemoteSessionProxy* AcquireSession(const char16_t* computer);
void ReleaseSession(RemoteSessionProxy* session);
// Issues `call` on the session's thread and waits for it; the callback's result. Returns 0 at
// once when the session is null or has ended.
long PostToSession(RemoteSessionProxy* session, const tslrpc::SessionCall& call);
// Ends the session's SessionRun (the client did not end it itself).
void EndSession(RemoteSessionProxy* session);

// Sets the RemoteSession handlers of the RPC stubs.
void InstallRemoteSession();

}  // namespace engine
