// The page-tree records: nodes with their inherited attributes and named resource lists, the
// catalog's Pages value and the root's summary.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "pdf/core/document/Names.h"
#include "pdf/core/document/PageTree.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

constexpr uint32_t kListStep = 20;

TSortedList* NewNamedList(const char* name) {
  auto* list = new TSortedList(kListStep, kNoMax, &CompareCountedNames, 0);
  list->SetName(name);
  return list;
}

// Destroys the SDictEntry records of a list (TList frees items without destructors) and
// the list itself.
void DeleteNamedList(TSortedList** list) {
  if (*list == nullptr)
    return;
  (*list)->SetOwnsItems(0);
  for (uint32_t i = 0; i < (*list)->GetCount(); ++i)
    delete static_cast<SDictEntry*>((*list)->GetItemOrNull(static_cast<int>(i)));
  (*list)->Clear();
  delete *list;
  *list = nullptr;
}

void ClearNamedList(TSortedList* list) {
  if (list == nullptr)
    return;
  for (uint32_t i = 0; i < list->GetCount(); ++i)
    delete static_cast<SDictEntry*>(list->GetItemOrNull(static_cast<int>(i)));
  list->Clear();
  list->MarkSorted();
}

// Adds a copy of every entry of a resource sub-dictionary; a name already present keeps its
// first definition.
void AddEntries(TSortedList* list, const SDictObj* dict, bool sorted) {
  if (!sorted)
    list->SetUnsorted();
  for (SDictEntry* e : dict->entries) {
    if (e->value == nullptr)
      continue;
    auto* copy = static_cast<SDictEntry*>(CloneRefRecord(e));
    bool kept = false;
    try {
      if (list->IsSorted()) {
        const int at = list->Add(copy);
        kept = at >= 0 && list->GetItemOrNull(at) == copy;
      } else if (list->IndexOfWith(copy, 0, 1, &CompareCountedNames) < 0) {
        kept = list->Append(copy) >= 0;
      }
    } catch (...) {
      delete copy;
      throw;
    }
    if (!kept)
      delete copy;
  }
}

}  // namespace

int CompareCountedNames(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const auto* a = static_cast<const SDictEntry*>(item);
  const auto* b = static_cast<const SDictEntry*>(key);
  const uint32_t common = std::min(a->key_length, b->key_length);
  const int c = common != 0 ? CompareBytes(a->key, b->key, common) : 0;
  if (c != 0)
    return c;
  return a->key_length < b->key_length ? -1 : (a->key_length > b->key_length ? 1 : 0);
}

void* CloneRefRecord(const void* item) {
  if (item == nullptr)
    return nullptr;
  const auto* source = static_cast<const SDictEntry*>(item);
  SPDFObject* value = source->value;
  if (value != nullptr && value->type == kObjRef) {
    const SPDFObject* target = static_cast<const SIndirectObj*>(value)->target;
    value = target != nullptr ? new SIndirectObj(target->number, target->generation, value->owner)
                              : nullptr;
  } else if (value != nullptr) {
    value->AddRef();
  }
  return new SDictEntry(source->key, source->key_length, source->keyword_id, value);
}

// ---- nodes ----

SPageTreeNode::SPageTreeNode(int32_t node_number, int32_t node_generation, TParser* parser)
    : SDictObj(node_number, node_generation, nullptr) {
  type_id = -3;
  attributes.owner = parser;
  InitAttributes();
}

SPageTreeNode::~SPageTreeNode() {
  DeleteNamedList(&attributes.fonts);
  DeleteNamedList(&attributes.xobjects);
  DeleteNamedList(&attributes.ext_gstates);
  DeleteNamedList(&attributes.color_spaces);
  ReleaseObject(attributes.resources);
  ReleaseObject(parent);
  ReleaseObject(reinterpret_cast<SPDFObject*>(kids));
  ReleaseObject(contents);
  ReleaseObject(thumbnail);
}

void SPageTreeNode::InitAttributes() {
  attributes.media_box.Clear();
  attributes.crop_box.Clear();
  attributes.has_media_box = attributes.has_crop_box = false;
  attributes.rotate = 0;
  ReleaseObject(&attributes.resources);
  DeleteNamedList(&attributes.fonts);
  DeleteNamedList(&attributes.xobjects);
  DeleteNamedList(&attributes.ext_gstates);
  DeleteNamedList(&attributes.color_spaces);
  attributes.fonts = NewNamedList("pFontsLstInit");
  attributes.xobjects = NewNamedList("pXObjectsLstInit");
  attributes.ext_gstates = NewNamedList("pExtGStatesLstInit");
  attributes.color_spaces = NewNamedList("pColorSpacesLstInit");
}

void InheritAttributes(const SPageAttributes& a, SPageAttributes* to) {
  if (a.has_media_box) {
    to->media_box = a.media_box;
    to->has_media_box = true;
  }
  if (a.has_crop_box) {
    to->crop_box = a.crop_box;
    to->has_crop_box = true;
  }
  to->rotate = a.rotate;
  if (a.resources != nullptr)
    a.resources->AddRef();
  ReleaseObject(to->resources);
  to->resources = a.resources;
}

void ReleaseInheritedAttributes(SPageAttributes* attributes) {
  ReleaseObject(&attributes->resources);
}

void SPageTreeNode::CopyAttributes(const SPageAttributes& a) {
  InheritAttributes(a, &attributes);
  const std::pair<TSortedList*, TSortedList*> lists[] = {{attributes.fonts, a.fonts},
                                                         {attributes.xobjects, a.xobjects},
                                                         {attributes.ext_gstates, a.ext_gstates},
                                                         {attributes.color_spaces, a.color_spaces}};
  for (const auto& [own, theirs] : lists) {
    ClearNamedList(own);
    if (theirs == nullptr)
      continue;
    for (uint32_t i = 0; i < theirs->GetCount(); ++i) {
      auto* copy =
          static_cast<SDictEntry*>(CloneRefRecord(theirs->GetItemOrNull(static_cast<int>(i))));
      if (copy != nullptr && own->Append(copy) < 0)
        delete copy;
    }
    if (!theirs->IsSorted())
      own->SetUnsorted();
  }
}

void SPageTreeNode::ReadNode(const SDictObj* dict) {
  if (dict->type_id == kKwPages || dict->type_id == kKwPage)
    type_id = dict->type_id;
  auto keep = [](SPDFObject** field, SPDFObject* value) {
    if (value != nullptr)
      value->AddRef();
    ReleaseObject(*field);
    *field = value;
  };
  keep(&parent, FindByKey(dict, "Parent"));
  keep(&contents, FindByKey(dict, "Contents"));
  keep(&thumbnail, FindByKey(dict, "Thumb"));
  const SPDFObject* c = FindByKey(dict, "Count");
  if (c != nullptr && c->type >= kObjInt && c->type <= kObjReal)
    count = GetNumberObj(c);
  ReadNodeAttributes(dict, &attributes);
}

void ReadNodeAttributes(const SDictObj* dict, SPageAttributes* to) {
  if (dict->media_box != nullptr) {
    to->media_box = *dict->media_box;
    to->has_media_box = true;
  }
  if (dict->crop_box != nullptr) {
    to->crop_box = *dict->crop_box;
    to->has_crop_box = true;
  }
  SPDFObject* rotate = FindByKey(dict, "Rotate");
  if (rotate != nullptr && rotate->type >= kObjInt && rotate->type <= kObjReal)
    to->rotate = NormaliseRotate(GetNumberObj(rotate));
  SPDFObject* resources = FindByKey(dict, "Resources");
  if (resources != nullptr && (resources->type == kObjDict || resources->type == kObjRef)) {
    // The node's own resources replace what it inherits.
    resources->AddRef();
    ReleaseObject(to->resources);
    to->resources = resources;
    for (TSortedList* list : {to->fonts, to->xobjects, to->ext_gstates, to->color_spaces})
      ClearNamedList(list);
  }
}

void SPageTreeNode::ClearResourceLists() {
  ClearNamedList(attributes.fonts);
  ClearNamedList(attributes.xobjects);
  ClearNamedList(attributes.ext_gstates);
  ClearNamedList(attributes.color_spaces);
}

void SPageTreeNode::TreatNodeResources(SPDFObject* (*resolve)(void* context, SPDFObject* value),
                                       void* context) {
  ClearResourceLists();
  if (attributes.resources == nullptr)
    return;
  SPDFObject* dict = resolve(context, attributes.resources);
  if (dict == nullptr || dict->type != kObjDict)
    RaisePDFError(25, "TPageResources::Load");
  // The contexts are those of the loaders that meet the same faults in a form's resources.
  const struct {
    const char* key;
    TSortedList* list;
    const char* context;
  } kinds[] = {
      {"ColorSpace", attributes.color_spaces, "TColorSpaceList::TreatCSlist"},
      {"ExtGState", attributes.ext_gstates, "TExtGStateList::AddExtGState"},
      {"Font", attributes.fonts, "TFontList::AddFont"},
      {"XObject", attributes.xobjects, "TXImageList::AddImage"},
  };
  for (const auto& kind : kinds) {
    SPDFObject* value = FindByKey(static_cast<SDictObj*>(dict), kind.key);
    if (value == nullptr)
      continue;
    SPDFObject* sub = resolve(context, value);
    if (sub == nullptr || sub->type != kObjDict)
      RaisePDFError(25, kind.context);
    AddEntries(kind.list, static_cast<SDictObj*>(sub), value->type != kObjRef);
  }
}

// ---- catalog and root ----

SCatalogDict::~SCatalogDict() {
  ReleaseObject(pages);
}

void SCatalogDict::ReadFrom(const SDictObj* catalog) {
  SPDFObject* value = FindByKey(catalog, "Pages");
  if (value != nullptr)
    value->AddRef();
  ReleaseObject(pages);
  pages = value;
}

SPagesRootNode::SPagesRootNode(SPageTreeNode* root_node)
    : SPDFObject(-1, -1, kObjDict, nullptr), root(root_node) {
  ReleaseObject(reinterpret_cast<SPDFObject*>(root->kids));
  root->kids = new SArrayObj(-1, -1, nullptr);
  file_count = root->count;
}

SPagesRootNode::~SPagesRootNode() {
  ReleaseObject(root);
}

void SPagesRootNode::AddLeaf(SPageTreeNode* leaf) {
  root->kids->Append(leaf);
}

SPageTreeNode* SPagesRootNode::Leaf(uint32_t index) const {
  if (root->kids == nullptr || index >= root->kids->Count())
    return nullptr;
  return static_cast<SPageTreeNode*>(root->kids->items[index]);
}

}  // namespace pdf
