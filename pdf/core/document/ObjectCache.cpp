// The object cache of a read document's cross-reference entries: an object read for an entry
// is handed out again while anyone holds it, with the function and the colour space built
// from it; the last release of the object clears all three.
#include "pdf/core/color/ColorSpaceList.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/functions/Functions.h"
#include "pdf/core/objects/Objects.h"

namespace pdf {

void TPDFDoc::ClearEntryCache(XRefEntry* entry) {
  SFuncObj* function = entry->function;
  TColorSpaceList* spaces = entry->color_space_owner;
  entry->object = nullptr;
  entry->function = nullptr;
  entry->color_space = nullptr;
  entry->color_space_owner = nullptr;
  ReleaseObject(function);
  // Releases the objects the list read, which may clear other entries.
  delete spaces;
}

void TPDFDoc::Forget(SPDFObject* object) {
  if (object->number < 0 || static_cast<uint32_t>(object->number) >= entry_count_)
    return;
  XRefEntry& e = entries_[object->number];
  if (e.object == object)
    ClearEntryCache(&e);
}

SFuncObj* TPDFDoc::CachedFunction(const SPDFObject* object) {
  if (object == nullptr || object->number < 0 ||
      static_cast<uint32_t>(object->number) >= entry_count_)
    return nullptr;
  XRefEntry& e = entries_[object->number];
  if (e.object != object || e.function == nullptr)
    return nullptr;
  e.function->AddRef();
  return e.function;
}

void TPDFDoc::CacheFunction(const SPDFObject* object, SFuncObj* function) {
  if (object == nullptr || function == nullptr || object->number < 0 ||
      static_cast<uint32_t>(object->number) >= entry_count_)
    return;
  XRefEntry& e = entries_[object->number];
  if (e.object != object)
    return;
  SFuncObj* old = e.function;
  function->AddRef();
  e.function = function;
  ReleaseObject(old);
}

TColorSpace* TPDFDoc::CachedColorSpace(const SPDFObject* object) {
  if (object == nullptr || object->number < 0 ||
      static_cast<uint32_t>(object->number) >= entry_count_)
    return nullptr;
  const XRefEntry& e = entries_[object->number];
  return e.object == object ? e.color_space : nullptr;
}

bool TPDFDoc::CacheColorSpace(const SPDFObject* object,
                              TColorSpace* space,
                              TColorSpaceList* owner) {
  if (object == nullptr || space == nullptr || owner == nullptr || object->number < 0 ||
      static_cast<uint32_t>(object->number) >= entry_count_)
    return false;
  XRefEntry& e = entries_[object->number];
  if (e.object != object || e.color_space_owner != nullptr)
    return false;
  e.color_space = space;
  e.color_space_owner = owner;
  return true;
}

}  // namespace pdf
