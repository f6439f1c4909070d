// The GDI fonts a document has made for its text: the most recently used first, at most
// five, each record owning its font.
#pragma once

#include <cstddef>
#include <vector>

#include "pdf/render/content/GraphicsState.h"

namespace pdf {

// One cached font selection and the GDI object made for it; Free deletes the object.
struct GdiObjectHolder {
  SFontRec record;
  void Free();
};

class TFontCache {
 public:
  static constexpr size_t kMaxEntries = 5;
  TFontCache() = default;
  ~TFontCache();
  TFontCache(const TFontCache&) = delete;
  TFontCache& operator=(const TFontCache&) = delete;

  // The entry matching `request` (font, integer size, width scale, escapement), moved to the
  // front; null when none matches.
  GdiObjectHolder* Find(const SFontRec& request);
  // Inserts a copy of `record` at the front, dropping (and freeing) the least recently used
  // entry when the cache is full.
  GdiObjectHolder* Add(const SFontRec& record);
  void Clear();
  size_t size() const { return entries_.size(); }

 private:
  std::vector<GdiObjectHolder> entries_;
};

// 0 when the two records select the same GDI font, else -2.
int CompareFontResEntries(const SFontRec& a, const SFontRec& b);

}  // namespace pdf
