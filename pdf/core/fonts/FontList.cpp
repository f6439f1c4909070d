// The font list of a resource set and the seam its font builder plugs into.
#include "pdf/core/fonts/FontList.h"

#include "pdf/core/runtime/List.h"

#include <atomic>
#include <cstring>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Utility.h"

namespace pdf {
namespace {

// Null until a builder is registered. AddFont reads it on each insertion, so registering one later
// does not build fonts for entries already in a list.
std::atomic<FontBuilderFn> g_builder{nullptr};

int CompareNames(const char* a, size_t la, const char* b, size_t lb) {
  // Wraps both names in stack structs that borrow the caller's bytes, so Find and AddFont order
  // names by the same rule.
  const SNameKey key{b, lb};
  const SFontEntry entry{const_cast<char*>(a), la, nullptr, nullptr};
  return CompareFontNameKey(&entry, &key, nullptr);
}

}  // namespace

void RegisterFontBuilder(FontBuilderFn builder) {
  g_builder.store(builder);
}

FontBuilderFn RegisteredFontBuilder() {
  return g_builder.load();
}

TFontList::TFontList(TPDFDoc* document) : document_(document) {}

TFontList::~TFontList() {
  Clear();
}

// Releases what each entry holds before the array itself, then zeroes the fields so that CloneFrom
// can refill the list.
void TFontList::Clear() {
  for (uint32_t i = 0; i < count_; ++i) {
    delete items_[i].font;
    ReleaseObject(items_[i].dict);
    PDFFree(items_[i].name);
  }
  PDFFree(items_);
  items_ = nullptr;
  count_ = capacity_ = 0;
}

// Binary search over the half-open range [lo, hi), relying on the order AddFont keeps. With 5
// entries it probes index 2, then 4 if the name sorts later. The result points into items_, so a
// later growth or Clear invalidates it.
const SFontEntry* TFontList::Find(const char* name, size_t length) const {
  uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const int c = CompareNames(items_[mid].name, items_[mid].name_length, name, length);
    if (c == 0)
      return &items_[mid];
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

void TFontList::AddFont(const char* name, size_t length, SDictObj* dict) {
  uint32_t at = 0;
  while (at < count_ && CompareNames(items_[at].name, items_[at].name_length, name, length) < 0)
    ++at;
  // The first entry under a name wins: a duplicate leaves before the builder runs or a reference
  // is taken.
  if (at < count_ && CompareNames(items_[at].name, items_[at].name_length, name, length) == 0)
    return;
  const FontBuilderFn builder = g_builder.load();
  TPDFBase* font = builder != nullptr ? builder(document_, name, length, dict) : nullptr;
  if (count_ == capacity_) {
    // Capacity goes 8, 16, 32. Entries move as raw bytes, their pointers included, so only the old
    // array is freed.
    const uint32_t fresh = capacity_ == 0 ? 8 : capacity_ * 2;
    auto* grown = static_cast<SFontEntry*>(PDFAlloc(sizeof(SFontEntry) * fresh));
    if (count_ != 0)
      std::memcpy(static_cast<void*>(grown), items_, sizeof(SFontEntry) * count_);
    PDFFree(items_);
    items_ = grown;
    capacity_ = fresh;
  }
  // Opens a gap at the sorted position: with 3 entries and at = 1, two move up. Appending moves
  // none.
  std::memmove(static_cast<void*>(&items_[at + 1]), &items_[at],
               sizeof(SFontEntry) * (count_ - at));
  // This reference is the one Clear releases.
  if (dict != nullptr)
    dict->AddRef();
  items_[at] = SFontEntry{DupString(name, length), length, dict, font};
  ++count_;
}

void TFontList::CloneFrom(const TFontList& other, TPDFBase* (*clone)(const TPDFBase*)) {
  // Without this check, Clear would destroy the source.
  if (&other == this)
    return;
  Clear();
  document_ = other.document_;
  if (other.count_ == 0)
    return;
  items_ = static_cast<SFontEntry*>(PDFAlloc(sizeof(SFontEntry) * other.count_));
  capacity_ = other.count_;
  for (uint32_t i = 0; i < other.count_; ++i) {
    const SFontEntry& e = other.items_[i];
    if (e.dict != nullptr)
      e.dict->AddRef();
    items_[i] = SFontEntry{DupString(e.name, e.name_length), e.name_length, e.dict,
                           clone != nullptr && e.font != nullptr ? clone(e.font) : nullptr};
    // Counting only filled slots keeps Clear off uninitialised ones.
    count_ = i + 1;
  }
}

int CompareFontNames(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const auto* a = static_cast<const SFontEntry*>(item);
  const auto* b = static_cast<const SFontEntry*>(key);
  return CompareCountedBytes(a->name, a->name_length, b->name, b->name_length);
}

int CompareFontNameKey(const void* item, const void* key, void*) {
  // Null gives -2, distinct from a match.
  if (item == nullptr || key == nullptr)
    return -2;
  const auto* a = static_cast<const SFontEntry*>(item);
  const auto* k = static_cast<const SNameKey*>(key);
  return CompareCountedBytes(a->name, a->name_length, k->text, k->length);
}

}  // namespace pdf
