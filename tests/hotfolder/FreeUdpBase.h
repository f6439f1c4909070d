// Four free loopback UDP ports in a row, the status link's base, for tests that run one link
// of their own beside other tests.
#pragma once

#include <cstdint>

#include "platform/net/Udp.h"

namespace sg::testing {

// The first base from `first` on, in steps of four, whose four ports are all free now. Each
// test program starts its search from a base of its own (derived from its pid) so that tests
// running in parallel keep apart.
inline uint16_t FreeUdpBaseFrom(uint16_t first) {
  for (uint16_t base = first;; base += 4) {
    bool free = true;
    for (uint16_t port = base; port < base + 4 && free; ++port) {
      net::UdpSocket probe;
      free = probe.Bind("127.0.0.1", port);
    }
    if (free)
      return base;
  }
}

}  // namespace sg::testing
