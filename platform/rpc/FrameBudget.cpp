#include "platform/rpc/FrameBudget.h"

#include <algorithm>

namespace rpc::wire {

void FrameBudget::SetLimits(size_t total, size_t per_uid, uint32_t owner_uid) {
  std::lock_guard<std::mutex> guard(lock_);
  total_ = total;
  per_uid_ = per_uid;
  owner_uid_ = owner_uid;
}

bool FrameBudget::Take(uint32_t uid, size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  if (bytes > total_ - std::min(used_, total_))
    return false;
  size_t& mine = by_uid_[uid];
  if (uid != owner_uid_ && bytes > per_uid_ - std::min(mine, per_uid_)) {
    if (mine == 0)
      by_uid_.erase(uid);
    return false;
  }
  mine += bytes;
  used_ += bytes;
  return true;
}

void FrameBudget::Give(uint32_t uid, size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = by_uid_.find(uid);
  if (it == by_uid_.end())
    return;
  const size_t given = std::min(bytes, it->second);
  it->second -= given;
  used_ -= std::min(given, used_);
  if (it->second == 0)
    by_uid_.erase(it);
}

size_t FrameBudget::InUse() const {
  std::lock_guard<std::mutex> guard(lock_);
  return used_;
}

FrameBooking::~FrameBooking() {
  if (budget_ && booked_)
    budget_->Give(uid_, booked_);
}

bool FrameBooking::GrowTo(size_t bytes) {
  if (!budget_ || bytes <= booked_)
    return true;
  if (!budget_->Take(uid_, bytes - booked_))
    return false;
  booked_ = bytes;
  return true;
}

}  // namespace rpc::wire
