// W2 arrays of vertical CID fonts.
#include "pdf/render/fonts/VerticalMetrics.h"

#include <algorithm>

#include "pdf/core/objects/Objects.h"
#include "pdf/render/fonts/CodeWidths.h"
#include "pdf/render/fonts/FontObjects.h"

namespace pdf {

void SVerticalMetrics::Set(int64_t cid, const SVerticalMetric& m) {
  // Hostile ranges cannot grow the list past the highest CID.
  if (cid < 0 || cid > kMaxCID)
    return;
  const auto at = static_cast<size_t>(cid);
  if (at >= metrics_.size()) {
    metrics_.resize(at + 1);
    present_.resize(at + 1, false);
  }
  metrics_[at] = m;
  present_[at] = true;
}

void SVerticalMetrics::ReadW2(const SArrayObj* w2) {
  if (w2 == nullptr)
    return;
  const uint32_t count = w2->Count();
  uint32_t position = 0;
  auto next = [&]() -> const SPDFObject* {
    return position < count ? FontValue(w2->items[position++]) : nullptr;
  };
  for (;;) {
    const SPDFObject* first_item = next();
    const SPDFObject* second = first_item != nullptr ? next() : nullptr;
    if (second == nullptr)
      return;
    const int64_t first = GetNumberObj(first_item);
    if (second->type == kObjInt || second->type == kObjInt64) {
      const SPDFObject* w1y = next();
      const SPDFObject* vx = next();
      const SPDFObject* vy = next();
      if (vy == nullptr)
        return;
      const SVerticalMetric m{GetRealObj(w1y), GetRealObj(vx), GetRealObj(vy)};
      const int64_t last = std::min<int64_t>(GetNumberObj(second), kMaxCID);
      for (int64_t cid = std::max<int64_t>(first, 0); cid <= last; ++cid)
        Set(cid, m);
    } else if (second->type == kObjArray) {
      const auto* list = static_cast<const SArrayObj*>(second);
      for (uint32_t i = 0; i + 3 <= list->Count(); i += 3) {
        const SVerticalMetric m{GetRealObj(FontValue(list->items[i])),
                                GetRealObj(FontValue(list->items[i + 1])),
                                GetRealObj(FontValue(list->items[i + 2]))};
        Set(first + i / 3, m);
      }
    }
  }
}

const SVerticalMetric* SVerticalMetrics::Find(uint32_t cid) const {
  if (cid >= present_.size() || !present_[cid])
    return nullptr;
  return &metrics_[cid];
}

}  // namespace pdf
