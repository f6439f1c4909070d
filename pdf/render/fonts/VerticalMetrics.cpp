// W2 arrays of vertical CID fonts.
#include "pdf/render/fonts/VerticalMetrics.h"

#include <algorithm>

#include "pdf/core/objects/Objects.h"
#include "pdf/render/fonts/CodeWidths.h"
#include "pdf/render/fonts/FontObjects.h"

namespace pdf {

namespace {

// Turns a W2 array into a dense table indexed by CID. ReadW2 first collects the array's groups as
// clipped CID ranges, then sizes the table by the highest CID among them and fills it from the
// last group back. Find is then a bounds check and a flag lookup. An array without a usable group
// leaves the table as it was.
struct SGroup {
  int64_t first, last;
  SVerticalMetric m;
};

}  // namespace

void SVerticalMetrics::ReadW2(const SArrayObj* w2) {
  if (w2 == nullptr)
    return;
  const uint32_t count = w2->Count();
  uint32_t position = 0;
  auto next = [&]() -> const SPDFObject* {
    return position < count ? FontValue(w2->items[position++]) : nullptr;
  };
  // Groups within 0..kMaxCID, in array order.
  std::vector<SGroup> groups;
  auto add = [&](int64_t first, int64_t last, const SVerticalMetric& m) {
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, kMaxCID);
    if (first <= last)
      groups.push_back({first, last, m});
  };
  for (;;) {
    const SPDFObject* first_item = next();
    const SPDFObject* second = first_item != nullptr ? next() : nullptr;
    if (second == nullptr)
      break;
    const int64_t first = GetNumberObj(first_item);
    if (second->type == kObjInt || second->type == kObjInt64) {
      const SPDFObject* w1y = next();
      const SPDFObject* vx = next();
      const SPDFObject* vy = next();
      // vy is read last, so running out of items anywhere in the group shows here, and the
      // incomplete group is dropped.
      if (vy == nullptr)
        break;
      add(first, GetNumberObj(second),
          SVerticalMetric{GetRealObj(w1y), GetRealObj(vx), GetRealObj(vy)});
    } else if (second->type == kObjArray) {
      const auto* list = static_cast<const SArrayObj*>(second);
      // After first CID 120, six numbers give CIDs 120 and 121; one or two numbers left over are
      // ignored.
      for (uint32_t i = 0; i + 3 <= list->Count(); i += 3) {
        const int64_t cid = first + i / 3;
        add(cid, cid,
            SVerticalMetric{GetRealObj(FontValue(list->items[i])),
                            GetRealObj(FontValue(list->items[i + 1])),
                            GetRealObj(FontValue(list->items[i + 2]))});
      }
    }
  }
  int64_t top = -1;
  for (const SGroup& g : groups)
    top = std::max(top, g.last);
  if (top < 0)
    return;
  const auto size = static_cast<size_t>(top) + 1;
  metrics_.assign(size, SVerticalMetric{});
  // Tells a CID given zero metrics from one W2 does not mention.
  present_.assign(size, false);
  // Later groups win: fill from the last group back, each CID once. `unset[i]` leads to the
  // first CID from i on not yet filled, so overlapping ranges cost nothing twice.
  std::vector<uint32_t> unset(size + 1);
  for (size_t i = 0; i <= size; ++i)
    unset[i] = static_cast<uint32_t>(i);
  auto find = [&](uint32_t i) {
    uint32_t root = i;
    while (unset[root] != root)
      root = unset[root];
    // Points every entry passed straight at the root, which shortens later searches.
    while (unset[i] != root) {
      const uint32_t up = unset[i];
      unset[i] = root;
      i = up;
    }
    return root;
  };
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    // With 10..20 followed by 15..30, the later group fills 15..30 first; the earlier one fills
    // 10..14, then find(15) gives 31 and its loop ends.
    for (uint32_t cid = find(static_cast<uint32_t>(g->first)); cid <= g->last;
         cid = find(cid + 1)) {
      metrics_[cid] = g->m;
      present_[cid] = true;
      unset[cid] = cid + 1;
    }
  }
}

const SVerticalMetric* SVerticalMetrics::Find(uint32_t cid) const {
  if (cid >= present_.size() || !present_[cid])
    return nullptr;
  return &metrics_[cid];
}

}  // namespace pdf
