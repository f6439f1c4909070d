// Loading the resources of a page or form.
#include "pdf/core/resources/PageResources.h"

#include <cstring>
#include <string_view>

#include "pdf/core/document/PageTree.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

// Builds the colour spaces, graphics states, fonts, images, forms and PS names of a page or form,
// and looks them up by name. Load starts from a resource dictionary and LoadNode from a page tree
// node; both pass each category to the same loaders, which resolve values through spaces_. Colour
// spaces come before XObjects because images refer to them. An image that cannot be read is
// recorded instead of ending the load, and RaiseImageFailure throws its error later on request.
std::string_view NameValue(const SPDFObject* v) {
  if (v == nullptr || (v->type != kObjName && v->type != kObjKeyword))
    return {};
  const auto* s = static_cast<const SStringObj*>(v);
  // The view points into the object's own bytes, so it must not outlive the object.
  return std::string_view(reinterpret_cast<const char*>(s->data), s->length);
}

// Adapts the Resolve method to the plain callback that Read and TreatNodeResources take; the
// context must be a TColorSpaceList pointer.
SPDFObject* ResolveThrough(void* list, SPDFObject* value) {
  return static_cast<TColorSpaceList*>(list)->Resolve(value);
}

}  // namespace

void TPageResources::SItems::Push(void* item) {
  if (count == capacity) {
    // Capacity runs 0, 8, 16, 32. The ninth push finds count 8 equal to capacity 8, moves eight
    // pointers into a block of 16 and stores the new one at index 8.
    const uint32_t fresh = capacity == 0 ? 8 : capacity * 2;
    auto** grown = static_cast<void**>(PDFAlloc(sizeof(void*) * fresh));
    if (count != 0)
      std::memcpy(grown, items, sizeof(void*) * count);
    // The old block is freed only after its pointers are copied, and the fields change last, so an
    // exception from the allocation would leave the list intact.
    PDFFree(items);
    items = grown;
    capacity = fresh;
  }
  items[count++] = item;
}

TPageResources::TPageResources(TPDFDoc* document, IObjectTable* objects)
    : document_(document), objects_(objects), spaces_(objects), fonts_(document) {}

// The three lists own their records. Each pointer is cast back from void* so that the right
// destructor runs, and the arrays go last because the loops read from them.
TPageResources::~TPageResources() {
  for (uint32_t i = 0; i < forms_.count; ++i)
    delete static_cast<TXForm*>(forms_.items[i]);
  for (uint32_t i = 0; i < images_.count; ++i)
    delete static_cast<TXImage*>(images_.items[i]);
  for (uint32_t i = 0; i < states_.count; ++i)
    delete static_cast<SExtGState*>(states_.items[i]);
  PDFFree(forms_.items);
  PDFFree(images_.items);
  PDFFree(states_.items);
}

TXImage* TPageResources::FindImage(const char* name, size_t length) const {
  const SNameKey key{name, length};
  // Only 0 counts as a match, so the other comparison results all move on to the next image.
  for (uint32_t i = 0; i < images_.count; ++i)
    if (CompareXObjectNameKey(image(i), &key, nullptr) == 0)
      return image(i);
  return nullptr;
}

TXForm* TPageResources::FindForm(const char* name, size_t length) const {
  const SNameKey key{name, length};
  for (uint32_t i = 0; i < forms_.count; ++i)
    if (CompareXObjectNameKey(form(i), &key, nullptr) == 0)
      return form(i);
  return nullptr;
}

SExtGState* TPageResources::FindExtGState(const char* name, size_t length) const {
  const SNameKey key{name, length};
  for (uint32_t i = 0; i < states_.count; ++i)
    if (CompareExtGStateNameKey(ext_gstate(i), &key, nullptr) == 0)
      return ext_gstate(i);
  return nullptr;
}

const SFontEntry* TPageResources::FindFont(const char* name, size_t length) const {
  return fonts_.Find(name, length);
}

void TPageResources::Load(SPDFObject* resources, int depth, const SFormChain* chain) {
  if (resources == nullptr)
    return;
  // The dictionary may be given as a reference. A null argument means no resources and returns
  // quietly, while a value that resolves to something other than a dictionary raises 25.
  SPDFObject* dict = spaces_.Resolve(resources);
  if (dict == nullptr || dict->type != kObjDict)
    RaisePDFError(25, "TPageResources::Load");
  // The values are collected first and loaded afterwards, so the load order does not depend on the
  // order of keys in the dictionary. If a key repeats, its last value is used.
  SPDFObject *colour = nullptr, *xobjects = nullptr, *states = nullptr, *fonts = nullptr;
  for (SDictEntry* e : static_cast<SDictObj*>(dict)->entries) {
    const std::string_view key(e->key, e->key_length);
    if (key == "ColorSpace")
      colour = e->value;
    else if (key == "XObject")
      xobjects = e->value;
    else if (key == "ExtGState")
      states = e->value;
    else if (key == "Font")
      fonts = e->value;
  }
  // Colour spaces first: images name them.
  if (colour != nullptr)
    spaces_.TreatCSlist(colour);
  if (states != nullptr)
    LoadExtGStates(states);
  if (fonts != nullptr)
    LoadFonts(fonts);
  if (xobjects != nullptr)
    LoadXObjects(xobjects, depth, chain);
}

void TPageResources::LoadNode(SPageTreeNode* node) {
  // The named lists as dictionaries that borrow their entries.
  struct Borrowed {
    // Releasing in the destructor covers exceptions too: the temporary dictionary is gone before
    // the handler below clears the node's lists.
    SDictObj* dict = nullptr;
    ~Borrowed() { ReleaseObject(reinterpret_cast<SPDFObject**>(&dict)); }
  };
  try {
    // Must run before the counts below are tested, as they decide which categories are loaded.
    node->TreatNodeResources(&ResolveThrough, &spaces_);
    const SPageAttributes& a = node->attributes;
    // Colour spaces first: images name them.
    if (a.color_spaces->GetCount() != 0) {
      Borrowed b{SDictObj::FromEntries(a.color_spaces)};
      spaces_.TreatCSlist(b.dict);
    }
    if (a.ext_gstates->GetCount() != 0) {
      Borrowed b{SDictObj::FromEntries(a.ext_gstates)};
      LoadExtGStates(b.dict);
    }
    if (a.fonts->GetCount() != 0) {
      Borrowed b{SDictObj::FromEntries(a.fonts)};
      LoadFonts(b.dict);
    }
    if (a.xobjects->GetCount() != 0) {
      Borrowed b{SDictObj::FromEntries(a.xobjects)};
      // A page is the outermost level, so it starts at depth 0 with no chain of enclosing forms.
      LoadXObjects(b.dict, 0, nullptr);
    }
  } catch (...) {
    // The lists are cleared on failure as well as on success, and the error then goes on to the
    // caller.
    node->ClearResourceLists();
    throw;
  }
  node->ClearResourceLists();
}

void TPageResources::LoadExtGStates(SPDFObject* value) {
  SPDFObject* list = spaces_.Resolve(value);
  if (list == nullptr || list->type != kObjDict)
    RaisePDFError(25, "TExtGStateList::AddExtGState");
  for (SDictEntry* e : static_cast<SDictObj*>(list)->entries) {
    SPDFObject* v = spaces_.Resolve(e->value);
    // The first record of a name is kept; later ones, and values that are not dictionaries, are
    // skipped without an error.
    if (v == nullptr || v->type != kObjDict || FindExtGState(e->key, e->key_length) != nullptr)
      continue;
    auto* state = new SExtGState(e->key, e->key_length);
    // Pushed before Read so that the list already owns the record if Read raises; the destructor
    // then deletes it.
    states_.Push(state);
    state->Read(static_cast<SDictObj*>(v), &ResolveThrough, &spaces_);
  }
}

void TPageResources::LoadFonts(SPDFObject* value) {
  SPDFObject* list = spaces_.Resolve(value);
  if (list == nullptr || list->type != kObjDict)
    RaisePDFError(25, "TFontList::AddFont");
  for (SDictEntry* e : static_cast<SDictObj*>(list)->entries) {
    SPDFObject* v = spaces_.Resolve(e->value);
    // One unusable font entry is passed over, whereas a font list that is not a dictionary raises
    // 25.
    if (v == nullptr || v->type != kObjDict)
      continue;
    fonts_.AddFont(e->key, e->key_length, static_cast<SDictObj*>(v));
  }
}

void TPageResources::LoadXObjects(SPDFObject* value, int depth, const SFormChain* chain) {
  SPDFObject* list = spaces_.Resolve(value);
  if (list == nullptr || list->type != kObjDict)
    RaisePDFError(25, "TXImageList::AddImage");
  for (SDictEntry* e : static_cast<SDictObj*>(list)->entries) {
    SPDFObject* v = nullptr;
    try {
      v = spaces_.Resolve(e->value);
    } catch (const TException& error) {
      // A stream that decodes past the limit (an image declared far beyond its data) is left
      // out alone.
      if (error.code() != 75)
        throw;
      // The subtype is unknown at this point because the stream never resolved, so any XObject
      // failing with 75 is recorded here under its name.
      failed_images_.push_back(
          {std::string(e->key, e->key_length), error.code(), error.GetMessage()});
      continue;
    }
    if (v == nullptr || v->type != kObjStream)
      continue;
    auto* stream = static_cast<SStreamObj*>(v);
    std::string_view subtype;
    // The scan does not stop at a match, so the last Subtype entry decides. An empty or unlisted
    // subtype matches no branch and the stream is ignored.
    for (SDictEntry* s : stream->entries)
      if (std::string_view(s->key, s->key_length) == "Subtype")
        subtype = NameValue(s->value);
    if (subtype == "Image") {
      if (FindImage(e->key, e->key_length) != nullptr)
        continue;
      auto* image = new TXImage(document_, e->key, e->key_length);
      try {
        image->ReadStream(stream, &spaces_);
      } catch (const TException& error) {
        // The image is left out, and the page drawn without it.
        delete image;
        if (error.code() == 128)
          throw;
        failed_images_.push_back(
            {std::string(e->key, e->key_length), error.code(), error.GetMessage()});
        continue;
      }
      // Added only after a complete read, so FindImage never returns a failed image.
      images_.Push(image);
    } else if (subtype == "Form") {
      if (FindForm(e->key, e->key_length) != nullptr)
        continue;
      auto* form = new TXForm(document_, e->key, e->key_length);
      // Unlike an image, a form joins its list before it is read: errors from Read are not caught
      // here, and the list must own the form when they pass through.
      forms_.Push(form);
      form->Read(stream, this, depth, chain);
    } else if (subtype == "PS") {
      // Only the name is kept for this subtype, once per name.
      if (!FindPSObject(e->key, e->key_length))
        ps_objects_.emplace_back(e->key, e->key_length);
    }
  }
}

// Throws the first recorded failure for the name with its original code and message. A plain
// return means that no failure was recorded, not that the image exists.
void TPageResources::RaiseImageFailure(const char* name, size_t length) const {
  const std::string_view key(name, length);
  for (const SFailedImage& failed : failed_images_)
    if (failed.name == key)
      throw TException(failed.code, failed.message.c_str());
}

bool TPageResources::FindPSObject(const char* name, size_t length) const {
  const std::string_view key(name, length);
  for (const std::string& n : ps_objects_)
    if (n == key)
      return true;
  return false;
}

}  // namespace pdf
