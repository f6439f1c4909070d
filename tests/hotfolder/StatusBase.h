// The status link's base for a test program. The link's sockets live in the machine root, which
// each test has of its own; the base also differs per program (derived from its pid) so that
// programs sharing a root keep apart.
#pragma once

#include <unistd.h>

#include <cstdint>

namespace sg::testing {

inline uint16_t StatusBase() {
  return static_cast<uint16_t>(40000 + getpid() % 5000 * 4);
}

}  // namespace sg::testing
