// The per-thread font-resource list, held in the context's owned slot so that
// GeneralTerminate removes every private font the thread registered.
#include "pdf/render/fonts/FontResources.h"

#include <memory>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/Font.h"
#include "platform/gdi/Gdi.h"

namespace pdf {
namespace {

// The thread's list: a TList of resource records in registration order. The records are C++
// objects, so the list owns none and its release deletes them.
void ReleaseResources(void* object) {
  auto* list = static_cast<TList*>(object);
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    auto* r = static_cast<SFontResource*>(list->GetItem(static_cast<int>(i)));
    if (r->handle != nullptr)
      RemoveFontMemResourceEx(r->handle);
    delete r;
  }
  list->Clear();
  delete list;
}

TList* Resources(bool create) {
  ThreadContext* context = CurrentContext();
  if (context == nullptr) {
    if (create)
      RaisePDFError(85, "NewFontResource");
    return nullptr;
  }
  if (context->font_resources.object == nullptr && create) {
    context->font_resources.object = new TList(10, kNoMax, nullptr, kListNotOwner, 0);
    context->font_resources.release = &ReleaseResources;
  }
  return static_cast<TList*>(context->font_resources.object);
}

}  // namespace

SFontResource* FindFontResource(std::string_view full_name) {
  TList* list = Resources(false);
  if (list == nullptr)
    return nullptr;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    auto* r = static_cast<SFontResource*>(list->GetItem(static_cast<int>(i)));
    if (r->name == full_name)
      return r;
  }
  return nullptr;
}

SFontResource* NewFontResource(std::string_view full_name,
                               const TFontDescriptor* descriptor,
                               void* handle) {
  TList* list = Resources(true);
  auto r = std::make_unique<SFontResource>();
  r->name.assign(full_name);
  if (descriptor != nullptr) {
    r->number = descriptor->number;
    r->generation = descriptor->generation;
  }
  r->handle = handle;
  if (list->Append(r.get()) < 0)
    RaiseListError(kLibListAtMaxSize);
  return r.release();
}

size_t FontResourceCount() {
  TList* list = Resources(false);
  return list != nullptr ? list->GetCount() : 0;
}

}  // namespace pdf
