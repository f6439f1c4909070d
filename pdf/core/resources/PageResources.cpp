// Loading the colour spaces and image XObjects of a resource set.
#include "pdf/core/resources/PageResources.h"

#include <cstring>
#include <string_view>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {

TPageResources::TPageResources(TPDFDoc* document, IObjectTable* objects)
    : document_(document), spaces_(objects) {}

TPageResources::~TPageResources() {
  for (uint32_t i = 0; i < image_count_; ++i)
    delete images_[i];
  PDFFree(images_);
}

void TPageResources::AddImage(TXImage* image) {
  if (image_count_ == image_capacity_) {
    const uint32_t fresh = image_capacity_ == 0 ? 8 : image_capacity_ * 2;
    auto** grown = static_cast<TXImage**>(PDFAlloc(sizeof(TXImage*) * fresh));
    if (image_count_ != 0)
      std::memcpy(grown, images_, sizeof(TXImage*) * image_count_);
    PDFFree(images_);
    images_ = grown;
    image_capacity_ = fresh;
  }
  images_[image_count_++] = image;
}

TXImage* TPageResources::FindImage(const char* name, size_t length) const {
  for (uint32_t i = 0; i < image_count_; ++i) {
    const char* own = images_[i]->name();
    if (own != nullptr && std::strlen(own) == length && std::memcmp(own, name, length) == 0)
      return images_[i];
  }
  return nullptr;
}

void TPageResources::Load(SPDFObject* resources) {
  if (resources == nullptr)
    return;
  SPDFObject* dict = spaces_.Resolve(resources);
  if (dict == nullptr || dict->type != kObjDict)
    RaisePDFError(25, "TPageResources::Load");
  SPDFObject* colour = nullptr;
  SPDFObject* xobjects = nullptr;
  for (SDictEntry* e : static_cast<SDictObj*>(dict)->entries) {
    const std::string_view key(e->key, e->key_length);
    if (key == "ColorSpace")
      colour = e->value;
    else if (key == "XObject")
      xobjects = e->value;
  }
  if (colour != nullptr)
    spaces_.TreatCSlist(colour);
  if (xobjects == nullptr)
    return;
  SPDFObject* list = spaces_.Resolve(xobjects);
  if (list == nullptr || list->type != kObjDict)
    RaisePDFError(25, "TXImageList::AddImage");
  for (SDictEntry* e : static_cast<SDictObj*>(list)->entries) {
    SPDFObject* value = spaces_.Resolve(e->value);
    if (value == nullptr || value->type != kObjStream)
      continue;
    auto* stream = static_cast<SStreamObj*>(value);
    bool is_image = false;
    for (SDictEntry* s : stream->entries)
      if (std::string_view(s->key, s->key_length) == "Subtype") {
        const SPDFObject* v = s->value;
        is_image =
            v != nullptr && (v->type == kObjName || v->type == kObjKeyword) &&
            std::string_view(reinterpret_cast<const char*>(static_cast<const SStringObj*>(v)->data),
                             static_cast<const SStringObj*>(v)->length) == "Image";
      }
    if (!is_image)
      continue;
    auto* image = new TXImage(document_, e->key, e->key_length);
    try {
      image->ReadStream(stream, &spaces_);
    } catch (...) {
      delete image;
      throw;
    }
    AddImage(image);
  }
}

}  // namespace pdf
