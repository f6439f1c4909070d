/*
 * Keeps font records in a vector ordered by use: Find moves a hit to index 0, Add inserts there
 * and evicts from the back. Returned pointers hold only until the next call that changes the
 * vector.
 */
#include "pdf/render/text/FontCache.h"

#include "platform/gdi/Gdi.h"

namespace pdf {

void GdiObjectHolder::Free() {
  if (record.hfont != nullptr)
    DeleteObject(record.hfont);
  record.hfont = nullptr;
}

int CompareFontResEntries(const SFontRec& a, const SFontRec& b) {
  return a.SameSelection(b) ? 0 : -2;
}

TFontCache::~TFontCache() {
  Clear();
}

void TFontCache::Clear() {
  for (GdiObjectHolder& e : entries_)
    e.Free();
  entries_.clear();
}

GdiObjectHolder* TFontCache::Find(const SFontRec& request) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (CompareFontResEntries(entries_[i].record, request) != 0)
      continue;
    if (i != 0) {
      // Copied out before the erase invalidates it; from A, B, C a hit on C leaves C, A, B.
      const GdiObjectHolder hit = entries_[i];
      entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
      entries_.insert(entries_.begin(), hit);
    }
    return &entries_.front();
  }
  return nullptr;
}

GdiObjectHolder* TFontCache::Add(const SFontRec& record) {
  if (entries_.size() >= kMaxEntries) {
    // Freed before the pop, since removing the holder alone would leak its font.
    entries_.back().Free();
    entries_.pop_back();
  }
  GdiObjectHolder holder;
  holder.record = record;
  entries_.insert(entries_.begin(), holder);
  return &entries_.front();
}

}  // namespace pdf
