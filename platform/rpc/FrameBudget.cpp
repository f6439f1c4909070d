#include "platform/rpc/FrameBudget.h"

#include <algorithm>

namespace rpc::wire {

namespace {

// The bytes left of `limit` when `used` are taken.
size_t Left(size_t limit, size_t used) {
  return limit - std::min(used, limit);
}

}  // namespace

void FrameBudget::SetLimits(size_t total, size_t per_uid, size_t reserved, uint32_t owner_uid) {
  std::lock_guard<std::mutex> guard(lock_);
  total_ = total;
  per_uid_ = per_uid;
  reserved_ = reserved;
  owner_uid_ = owner_uid;
}

bool FrameBudget::Take(uint32_t uid, size_t bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  if (bytes > Left(total_, used_))
    return false;
  const bool privileged = Privileged(uid);
  if (!privileged && bytes > Left(Left(total_, reserved_), used_by_others_))
    return false;
  size_t& mine = by_uid_[uid];
  if (!privileged && bytes > Left(per_uid_, mine)) {
    if (mine == 0)
      by_uid_.erase(uid);
    return false;
  }
  mine += bytes;
  used_ += bytes;
  if (!privileged)
    used_by_others_ += bytes;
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
  if (!Privileged(uid))
    used_by_others_ -= std::min(given, used_by_others_);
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
