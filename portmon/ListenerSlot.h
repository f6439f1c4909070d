// The one request slot through which requesters hand a notify request (an engine endpoint for
// the matching listeners) or a token request (a listener engine's own token) to the engines
// that wait in ListenForEngine.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/Types.h"

void ListenerSlotSetup();
// Wakes every waiting listener and makes their calls return; later calls return at once.
void ListenerSlotStop();

// Requester side. Each wait is at most 5 seconds. Returns the last listener's callback
// result, 0 when no listener matched or answered.
long NotifyListenersThroughSlot(const std::u16string& computer,
                                const std::u16string& user,
                                const std::u16string& endpoint);
// Asks a listener running as `user` for its token; null when none answered.
HANDLE RequestTokenThroughSlot(const std::u16string& user);

// Listener side: the body of a ListenForEngine call. Loops until the caller's connection
// closes, a callback into it fails or the slot stops; returns 0.
long ListenInSlot(uint64_t cookie, const std::u16string& computer, const std::u16string& user);

// Listeners currently inside their wait loop (for tests and diagnostics).
long ListenerCount();
