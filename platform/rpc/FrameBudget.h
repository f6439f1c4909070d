// The memory a server lets frames that are still arriving hold: one account for all of them,
// and a share of it for each peer uid other than the server's own, so that peers who start
// large frames and never finish them cannot take the server's memory or each other's room.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace rpc::wire {

class FrameBudget {
 public:
  // `total` bytes for all partial frames; each uid but `owner_uid` may hold `per_uid`.
  void SetLimits(size_t total, size_t per_uid, uint32_t owner_uid);

  // Books `bytes` for `uid`; false (nothing booked) when a limit would be passed.
  bool Take(uint32_t uid, size_t bytes);
  void Give(uint32_t uid, size_t bytes);
  size_t InUse() const;

 private:
  mutable std::mutex lock_;
  size_t total_ = 64u << 20;
  size_t per_uid_ = 16u << 20;
  uint32_t owner_uid_ = 0;
  size_t used_ = 0;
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
