// The fonts of a resource set: each Font resource entry keeps its name, its dictionary and
// the font object that the registered builder makes from it. The rendering library registers
// the builder; without one an entry has no font object, and pages still load and find their
// entries by name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PDFBase.h"

namespace pdf {

class SDictObj;
class TPDFDoc;

// Makes the font object of a font dictionary (null: no font); raises the library's errors
// for unusable dictionaries.
using FontBuilderFn = TPDFBase* (*)(TPDFDoc* document,
                                    const char* name,
                                    size_t name_length,
                                    SDictObj* dict);
// Registers the builder for the whole process; null removes it.
void RegisterFontBuilder(FontBuilderFn builder);
FontBuilderFn RegisteredFontBuilder();

struct SFontEntry {
  char* name;  // the resource name, terminated
  size_t name_length;
  SDictObj* dict;  // counted
  TPDFBase* font;  // owned by an owning list; null without a builder
};

class TFontList {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  explicit TFontList(TPDFDoc* document);
  ~TFontList();
  TFontList(const TFontList&) = delete;
  TFontList& operator=(const TFontList&) = delete;

  // Inserts the entry in name order; a name already present keeps its first definition.
  void AddFont(const char* name, size_t length, SDictObj* dict);
  // The entry of that name, or null.
  const SFontEntry* Find(const char* name, size_t length) const;
  uint32_t count() const { return count_; }
  const SFontEntry* at(uint32_t i) const { return i < count_ ? &items_[i] : nullptr; }
  // Replaces this list's entries by copies of the other's, each font through `clone` (null:
  // the copies have no font); the copy owns what it made.
  void CloneFrom(const TFontList& other, TPDFBase* (*clone)(const TPDFBase*));
  TPDFDoc* document() const { return document_; }

 private:
  void Clear();
  TPDFDoc* document_;
  SFontEntry* items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

// List callbacks of font entries: two entries by name, and an entry against an SNameKey; -2
// for a null item or key.
int CompareFontNames(const void* item, const void* key, void* user_data);
int CompareFontNameKey(const void* item, const void* key, void* user_data);

}  // namespace pdf
