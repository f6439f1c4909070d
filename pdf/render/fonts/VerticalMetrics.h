// Vertical metrics by CID read from a W2 array: each CID's vertical displacement and the
// position of its vertical origin relative to its horizontal one.
#pragma once

#include <cstdint>
#include <vector>

namespace pdf {

class SArrayObj;

struct SVerticalMetric {
  float w1y = 0;  // displacement along the vertical writing direction
  float vx = 0;   // origin for vertical writing, from the horizontal origin
  float vy = 0;
};

class SVerticalMetrics {
 public:
  // Reads a W2 array: groups "first [w1y vx vy ...]" and "first last w1y vx vy"; a later
  // group overrides an earlier one. CIDs outside 0..0xFFFF are dropped, and each CID is
  // filled once however many ranges cover it. Raises 25 for an item that is no number.
  void ReadW2(const SArrayObj* w2);
  // The metrics W2 gives a CID, or null.
  const SVerticalMetric* Find(uint32_t cid) const;

 private:
  std::vector<SVerticalMetric> metrics_;
  std::vector<bool> present_;
};

}  // namespace pdf
