#include "platform/rpc/CallSlots.h"

#include <algorithm>

namespace rpc::internal {

bool CallSlots::Free(uint32_t uid,
                     bool privileged,
                     uint32_t max_calls,
                     const ServerLimits& limits) const {
  if (taken_ >= max_calls)
    return false;
  if (privileged)
    return true;
  // The reserve never takes more than half an endpoint, and every account gets a slot, so
  // that a small endpoint still serves other accounts; on a large one (made for many waiting
  // calls) an account's share grows to a quarter of it.
  const uint32_t reserved = std::min(limits.calls_reserved, max_calls / 2);
  const uint32_t per_uid = std::max({limits.calls_per_uid, max_calls / 4, 1u});
  const auto mine = by_uid_.find(uid);
  const uint32_t of_uid = mine == by_uid_.end() ? 0 : mine->second;
  return of_uid < per_uid && of_others_ < max_calls - reserved;
}

void CallSlots::Take(uint32_t uid, bool privileged) {
  ++taken_;
  if (privileged)
    return;
  ++of_others_;
  ++by_uid_[uid];
}

void CallSlots::Give(uint32_t uid, bool privileged) {
  --taken_;
  if (privileged)
    return;
  --of_others_;
  auto mine = by_uid_.find(uid);
  if (mine != by_uid_.end() && --mine->second == 0)
    by_uid_.erase(mine);
}

}  // namespace rpc::internal
