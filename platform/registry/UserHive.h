// Each account's own hive, <root>/registry/users/<uid>.db. The users folder belongs to the
// machine root's owner, so an account that is not the owner cannot make its hive itself: the
// service supervisor (which runs as root, as a logon would) makes it on the account's first
// use, owned by the account and private to it, and only for the account that asks.
#pragma once

#include <sys/types.h>

#include "platform/rpc/Rpc.h"
#include "platform/win/Types.h"

namespace win::reg {

// The interface through which an account asks for its hive; the service supervisor serves it
// on its endpoint, kUserHiveEndpoint. Its one procedure makes the caller's hive and answers a
// 32-bit Win32 status.
inline constexpr char16_t kUserHiveEndpoint[] = u"svcctl";
const RPC_SERVER_INTERFACE& UserHiveInterface();

// Makes the hive of `uid` with its journal files, owned by that account and 0600, or hands an
// existing one that root made over to the account. Needs root for any account but this
// process's own.
LONG MakeUserHive(uid_t uid);

namespace impl {
// Asks the service supervisor for this account's hive, once per process; its status.
LONG AskForUserHive();
}  // namespace impl

}  // namespace win::reg
