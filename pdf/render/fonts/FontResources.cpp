// The per-thread font-resource list, held in the context's owned slot so that
// GeneralTerminate removes every private font the thread registered.
#include "pdf/render/fonts/FontResources.h"

#include <memory>
#include <vector>

#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/render/fonts/Font.h"
#include "platform/gdi/Gdi.h"

namespace pdf {
namespace {

using ResourceList = std::vector<std::unique_ptr<SFontResource>>;

void ReleaseResources(void* object) {
  auto* list = static_cast<ResourceList*>(object);
  for (auto& r : *list) {
    if (r->handle != nullptr)
      RemoveFontMemResourceEx(r->handle);
  }
  delete list;
}

ResourceList* Resources(bool create) {
  ThreadContext* context = CurrentContext();
  if (context == nullptr) {
    if (create)
      RaisePDFError(85, "NewFontResource");
    return nullptr;
  }
  if (context->font_resources.object == nullptr && create) {
    context->font_resources.object = new ResourceList;
    context->font_resources.release = &ReleaseResources;
  }
  return static_cast<ResourceList*>(context->font_resources.object);
}

}  // namespace

SFontResource* FindFontResource(std::string_view full_name) {
  ResourceList* list = Resources(false);
  if (list == nullptr)
    return nullptr;
  for (auto& r : *list) {
    if (r->name == full_name)
      return r.get();
  }
  return nullptr;
}

SFontResource* NewFontResource(std::string_view full_name,
                               const TFontDescriptor* descriptor,
                               void* handle) {
  ResourceList* list = Resources(true);
  auto r = std::make_unique<SFontResource>();
  r->name.assign(full_name);
  if (descriptor != nullptr) {
    r->number = descriptor->number;
    r->generation = descriptor->generation;
  }
  r->handle = handle;
  list->push_back(std::move(r));
  return list->back().get();
}

size_t FontResourceCount() {
  ResourceList* list = Resources(false);
  return list != nullptr ? list->size() : 0;
}

}  // namespace pdf
