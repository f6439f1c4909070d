// The colour spaces of a resource set: the ColorSpace dictionary's values (names, keyword
// names and arrays) read into colour space objects, found again by name, and an array object
// read under several names parsed once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Memory.h"

namespace pdf {

class IObjectTable;

// Nesting of colour spaces (Indexed bases, alternates) beyond which error 62 is raised.
inline constexpr int kMaxColorSpaceDepth = 8;

class TColorSpaceList {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  // `objects` resolves references inside colour space arrays (may be null: references then
  // raise 59).
  explicit TColorSpaceList(IObjectTable* objects);
  ~TColorSpaceList();
  TColorSpaceList(const TColorSpaceList&) = delete;
  TColorSpaceList& operator=(const TColorSpaceList&) = delete;

  // Reads one colour space value under a resource name (null: unnamed); with `add` the new
  // space is kept in the list. A dictionary reads every entry and gives null. A kept array
  // given by reference is built once per document: the object table keeps it with the object
  // (CacheColorSpace) and every list that holds the object borrows it under its own name.
  TColorSpace* TreatColorSpaceRight(SPDFObject* value,
                                    const char* name,
                                    size_t length,
                                    bool add,
                                    int depth = 0);
  // Every entry of a ColorSpace resource dictionary (25 when it is no dictionary).
  void TreatCSlist(SPDFObject* dict, int depth = 0);
  // The space of that name (64 when none).
  TColorSpace* TreatKnownCS(const SPDFObject* name) const;
  // The named space, or null.
  TColorSpace* Find(const char* name, size_t length) const;

  // The object a value stands for: a reference is loaded (and kept alive by the list; 59
  // without an object table).
  SPDFObject* Resolve(SPDFObject* value);

  uint32_t count() const { return count_; }
  TColorSpace* at(uint32_t i) const { return i < count_ ? items_[i] : nullptr; }

 private:
  TColorSpace* TreatDeviceCS(const SPDFObject* keyword, const char* name, size_t length, bool add);
  TColorSpace* TreatArrayCS(SArrayObj* array, const char* name, size_t length, bool add, int depth);
  // A base or alternate element: a device keyword gives the shared device space, anything
  // else is read unnamed into the list.
  const TColorSpace* TreatInnerCS(SPDFObject* value, int depth);
  TColorSpace* FindByObjectId(const SPDFObject* array, const char* name, size_t length, bool add);
  void ReadCalArray(SArrayObj* array, TCS_CIE_Cal* space);
  void ReadICCBased(SArrayObj* array, TCS_ICC_based* space, int depth);
  void ReadIndexed(SArrayObj* array, TCS_Indexed* space, int depth);
  void ReadSeparation(SArrayObj* array, TCS_Separation* space, int depth);
  void ReadDeviceN(SArrayObj* array, TCS_DeviceN* space, int depth);
  SFuncObj* GetTintTransform(SPDFObject* value);
  void Add(TColorSpace* space);
  // Keeps a space that another list owns, under `name` (null: unnamed).
  TColorSpace* AddBorrowed(TColorSpace* space, const char* name, size_t length);
  // The space of a kept array given by reference, from the object table or built for it.
  TColorSpace* TreatCachedCS(SPDFObject* reference,
                             const char* name,
                             size_t length,
                             int depth,
                             bool* done);
  bool IsBorrowed(uint32_t i) const { return borrowed_ != nullptr && borrowed_[i] != 0; }

  IObjectTable* objects_;
  TColorSpace** items_ = nullptr;
  // Per item: 1 when another list owns the space, and the name it has here.
  uint8_t* borrowed_ = nullptr;
  char** aliases_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  // Objects loaded through references; ICC profile bytes point into them.
  SObjectVector held_;
};

// List callbacks of colour-space records. Entries: two named records by name, a named record
// after an unnamed one, two unnamed ones by object number and generation. Refs: by object
// number and generation. NameKey: a record against an SNameKey, -1 for an unnamed record.
// Each gives -2 for a null item or key.
int CompareColorSpaceEntries(const void* item, const void* key, void* user_data);
int CompareColorSpaceRefs(const void* item, const void* key, void* user_data);
int CompareColorSpaceNameKey(const void* item, const void* key, void* user_data);

}  // namespace pdf
