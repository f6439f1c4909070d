// The memory a server lets frames that are still arriving hold: one account for all of them,
// a share of it for each peer uid other than the server's own and root, and a reserve that
// only those two may use, so that peers who start large frames and never finish them cannot
// take the server's memory, each other's room, or the room of the server's own account.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace rpc::wire {

class FrameBudget {
 public:
  // `total` bytes for all partial frames; each uid but `owner_uid` and root may hold
  // `per_uid`, and all of them together `total` less `reserved`.
  void SetLimits(size_t total, size_t per_uid, size_t reserved, uint32_t owner_uid);

  // Books `bytes` for `uid`; false (nothing booked) when a limit would be passed.
  bool Take(uint32_t uid, size_t bytes);
  void Give(uint32_t uid, size_t bytes);
  size_t InUse() const;

 private:
  bool Privileged(uint32_t uid) const { return uid == owner_uid_ || uid == 0; }

  mutable std::mutex lock_;
  size_t total_ = 64u << 20;
  size_t per_uid_ = 16u << 20;
  size_t reserved_ = 0;
  uint32_t owner_uid_ = 0;
  size_t used_ = 0;
  size_t used_by_others_ = 0;  // by the uids that are neither the owner nor root
  std::map<uint32_t, size_t> by_uid_;
};

// The bytes of one frame booked with a budget, given back when the frame is done.
class FrameBooking {
 public:
  FrameBooking(FrameBudget* budget, uint32_t uid) : budget_(budget), uid_(uid) {}
  FrameBooking(const FrameBooking&) = delete;
  FrameBooking& operator=(const FrameBooking&) = delete;
  ~FrameBooking();
  // Books up to `bytes` in all; true when there is no budget or it has room.
  bool GrowTo(size_t bytes);

 private:
  FrameBudget* budget_;
  uint32_t uid_;
  size_t booked_ = 0;
};

}  // namespace rpc::wire
