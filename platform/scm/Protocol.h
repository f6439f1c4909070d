// The supervisor's RPC interface, shared by the client calls and the daemon.
#pragma once

#include <cstdint>

#include "platform/rpc/Rpc.h"

namespace scm {

// ncalrpc endpoint of the machine root; every local user may connect (queries are free,
// the daemon checks the caller for everything else).
inline constexpr char16_t kEndpoint[] = u"svcctl";
inline constexpr GUID kInterfaceId = {0x5c3a1e02,
                                      0x7d41,
                                      0x4b8e,
                                      {0x9a, 0x61, 0x2f, 0x0c, 0x4e, 0x88, 0x13, 0xd7}};

// Procedures. Every reply starts with a 32-bit Win32 status.
enum Op : uint32_t {
  kQuery = 0,     // name -> 9 status fields (SERVICE_STATUS_PROCESS)
  kStart = 1,     // name, count, args
  kControl = 2,   // name, control -> 9 status fields
  kCreate = 3,    // name, display?, type, start, error control, image path
  kDelete = 4,    // name
  kChange = 5,    // name, type, start, error control, image path?, display?
  kConfig = 6,    // name -> type, start, error control, image path, display
  kShutdown = 7,  //
  kOpCount = 8,
};

}  // namespace scm
