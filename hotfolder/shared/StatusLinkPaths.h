// Where the processors' status link lives: one folder per account under the machine's run
// folder, <root>/run/sluicegate/<uid>, that only that account may write, so that no other
// account can take a processor's or a control panel's address. The sockets are named after
// the link's port numbers (StatusUdpBase), so that links with different bases keep apart.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sg {

// The account the processor service runs as; its folder holds the service's socket.
inline constexpr uid_t kServiceUid = 0;

std::string StatusLinkFolder(uid_t uid);
// "<folder of uid>/status-<port>": the socket a processor listens on, the service's at
// base + 0, the window-mode processor's at base + 2.
std::string StatusLinkPath(uid_t uid, uint16_t port);
// "<folder of this account>/panel-<base>": the socket a control panel polls from and hears
// the replies on.
std::string StatusPanelPath(uint16_t base);
// Makes this account's folder (and the shared one above it) or checks that no one else may
// write to it; false with the reason.
bool EnsureStatusLinkFolder(std::string* error);

}  // namespace sg
