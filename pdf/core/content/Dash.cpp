// Dash patterns read from d operators and ExtGState D entries.
#include "pdf/core/content/Dash.h"

#include <cstring>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {

// Turns a dash array into the numbers a graphics state keeps. TreatDashPattern checks the value,
// takes a counted reference to the inner array and calls Recompute, which builds values and count
// from it. Assign shares the array but copies the values, so each record frees its own. Free
// empties the record except for phase and scratch.
void SDashRec::Free() {
  ReleaseObject(reinterpret_cast<SPDFObject**>(&items));
  PDFFree(values);
  values = nullptr;
  count = 0;
}

void SDashRec::Recompute() {
  PDFFree(values);
  values = nullptr;
  count = 0;
  if (items == nullptr || items->Count() == 0)
    return;
  const uint32_t n = items->Count() > 4096 ? 4096 : items->Count();
  auto* fresh = static_cast<float*>(PDFAlloc(sizeof(float) * n));
  for (uint32_t i = 0; i < n; ++i) {
    const SPDFObject* item = items->items[i];
    if (item == nullptr || item->type < kObjInt || item->type > kObjReal) {
      // The record does not own fresh yet, so it is freed before the error leaves.
      PDFFree(fresh);
      RaisePDFError(25, "number expected");
    }
    const float v = GetRealObj(item) * 20.0f;
    // Clamped to 2e9 either way, and NaN, which is unequal to itself, becomes 0. A length of 3
    // gives 60.
    fresh[i] = v > 2e9f ? 2e9f : (v < -2e9f ? -2e9f : (v == v ? v : 0.0f));
  }
  // An array of zeros alone draws a solid line. Zero-length dashes among longer gaps stay:
  // capped they draw dots or squares ([0 12] is how dotted lines are written), butt-capped
  // nothing.
  bool all_zero = true;
  for (uint32_t i = 0; i < n; ++i)
    all_zero = all_zero && fresh[i] == 0;
  if (all_zero) {
    PDFFree(fresh);
    return;
  }
  values = fresh;
  count = static_cast<int32_t>(n);
}

void SDashRec::Assign(const SDashRec& other) {
  // Without this test Free would drop the items and values about to be copied.
  if (&other == this)
    return;
  Free();
  items = other.items;
  if (items != nullptr)
    items->AddRef();
  phase = other.phase;
  count = other.count;
  scratch = other.scratch;
  if (other.values != nullptr && count > 0) {
    values = static_cast<float*>(PDFAlloc(sizeof(float) * size_t(count)));
    std::memcpy(values, other.values, sizeof(float) * size_t(count));
  }
}

void TreatDashPattern(const SPDFObject* value, SDashRec* dash) {
  if (value == nullptr || value->type != kObjArray)
    RaisePDFError(25, "TGraphicsState::TreatDashPattern");
  const auto* pair = static_cast<const SArrayObj*>(value);
  SPDFObject* first = pair->Count() > 0 ? pair->items[0] : nullptr;
  if (first == nullptr || first->type != kObjArray)
    RaisePDFError(25, "TGraphicsState::TreatDashPattern");
  // Free comes before the new array is stored, since it would otherwise release that one.
  dash->Free();
  first->AddRef();
  dash->items = static_cast<SArrayObj*>(first);
  const SPDFObject* phase = pair->Count() > 1 ? pair->items[1] : nullptr;
  dash->phase = phase != nullptr && phase->type >= kObjInt && phase->type <= kObjReal
                    ? GetRealObj(phase)
                    : 0.0f;
  dash->Recompute();
}

}  // namespace pdf
