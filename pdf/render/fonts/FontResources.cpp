// The per-thread font-resource list, held in the context's owned slot so that
// GeneralTerminate removes every private font the thread registered.
#include "pdf/render/fonts/FontResources.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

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
    if (r->built != nullptr)
      ReleaseBuiltFont(r->built.get());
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

uint64_t ProgramDigest(const uint8_t* data, size_t length) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

std::string PrivateFaceName(std::string_view full_name) {
  static std::atomic<uint32_t> serial{0};
  std::string face = "T" + std::to_string(serial.fetch_add(1) + 1) + "+";
  face.append(full_name.substr(0, LF_FACESIZE - 1 - std::min<size_t>(face.size(), 31)));
  return face;
}

SFontResource* FindFontResource(std::string_view full_name, uint64_t digest) {
  TList* list = Resources(false);
  if (list == nullptr)
    return nullptr;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    auto* r = static_cast<SFontResource*>(list->GetItem(static_cast<int>(i)));
    if (r->name == full_name && r->digest == digest)
      return r;
  }
  return nullptr;
}

SFontResource* NewFontResource(std::string_view full_name,
                               const TFontDescriptor* descriptor,
                               void* handle,
                               uint64_t digest) {
  TList* list = Resources(true);
  auto r = std::make_unique<SFontResource>();
  r->name.assign(full_name);
  r->digest = digest;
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
