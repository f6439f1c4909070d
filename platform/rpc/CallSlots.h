// The call slots of one endpoint: how many calls are under way and whose, and whether a caller
// may take another, so that no account can hold all of a server's calls.
#pragma once

#include <cstdint>
#include <map>

#include "platform/rpc/Runtime.h"

namespace rpc::internal {

class CallSlots {
 public:
  // Whether a caller of peer uid `uid` may take a slot of an endpoint of `max_calls` slots.
  // A privileged peer (the server's own uid, root) may take any free slot; another account
  // has its share, and all other accounts together leave the reserve.
  bool Free(uint32_t uid, bool privileged, uint32_t max_calls, const ServerLimits& limits) const;
  void Take(uint32_t uid, bool privileged);
  void Give(uint32_t uid, bool privileged);
  uint32_t taken() const { return taken_; }

 private:
  uint32_t taken_ = 0;
  uint32_t of_others_ = 0;
  std::map<uint32_t, uint32_t> by_uid_;  // of unprivileged peer uids
};

}  // namespace rpc::internal
