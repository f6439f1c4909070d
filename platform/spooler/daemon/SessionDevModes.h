// The device modes sessions take of their own (SetPrinter's session command). A caller names
// its session itself (its environment), so each account holds only a bounded number of them,
// and those of sessions in which no process runs any more are freed. Internal to
// platform/spooler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/spooler/daemon/DaemonState.h"

namespace spooler::daemon {

// How many sessions of one account may hold a device mode of their own on one printer at once;
// root and the administrators are not bounded.
inline constexpr size_t kMaxSessionDevModesPerAccount = 16;

// (uid, session)
using SessionKey = std::pair<uint32_t, uint32_t>;

// Gives `session` a device mode of its own on `p` when it has none yet: a copy of its user's
// (empty when the user has none). The copies of ended sessions go first; an account at its
// bound gets ERROR_NOT_ENOUGH_QUOTA. Called with the state's lock held.
DWORD TakeSessionDevMode(Printer* p, const SessionKey& session);

}  // namespace spooler::daemon
