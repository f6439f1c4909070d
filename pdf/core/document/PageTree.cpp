// The page tree of a read document flattened into its leaves (SPageTreeNode records), each
// with the boxes, rotation and resources it inherits. A node met a second time (a cycle, or one
// listed twice) is dropped, so the page count is the number of leaves found, whatever Count says; a
// kid that cannot be read stays in the list as a blank page.
#include <cstring>

#include "pdf/core/document/Document.h"
#include "pdf/core/document/Names.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
int32_t RefTarget(const SPDFObject* value, int32_t* generation) {
  if (value == nullptr || value->type != kObjRef)
    return -1;
  const SPDFObject* target = static_cast<const SIndirectObj*>(value)->target;
  if (target == nullptr)
    return -1;
  *generation = target->generation;
  return target->number;
}

// A box given through a reference: the array it names, read as the attribute cache reads
// direct boxes. False when the entry is missing or does not name four numbers.
bool TPDFDoc::ReadIndirectBox(const SDictObj* dict, const char* key, SPDFRect* box) {
  int32_t generation = 0;
  const int32_t number = RefTarget(FindByKey(dict, key), &generation);
  if (number < 0)
    return false;
  SPDFObject* value = nullptr;
  bool ok = false;
  try {
    value = LoadAt(number, generation);
    if (value->type == kObjArray && static_cast<SArrayObj*>(value)->Count() >= 4) {
      const auto* a = static_cast<SArrayObj*>(value);
      float v[4];
      ok = true;
      for (uint32_t i = 0; i < 4; ++i) {
        ok = ok && a->items[i]->type >= kObjInt && a->items[i]->type <= kObjReal;
        v[i] = ok ? GetRealObj(a->items[i]) : 0;
      }
      if (ok)
        box->SetOrdered(v[0], v[1], v[2], v[3]);
    }
  } catch (const TException&) {
    ok = false;
  }
  ReleaseObject(value);
  return ok;
}

int32_t NormaliseRotate(int32_t rotate) {
  int32_t r = rotate % 360;
  if (r < 0)
    r += 360;
  return r % 90 == 0 ? r : 0;
}

void TPDFDoc::AddPage(SPageTreeNode* node, bool count_only) {
  if (page_count_ == INT32_MAX) {
    ReleaseObject(node);
    RaisePDFErrorNum(84, page_count_);
  }
  // Counting keeps the first page only (for its size).
  if (!count_only || page_count_ == 0)
    pages_root_->AddLeaf(node);
  else
    ReleaseObject(node);
  ++page_count_;
}

void TPDFDoc::AddBlankPage(bool count_only) {
  AddPage(new SPageTreeNode(-1, 0, in_), count_only);
}

SDictObj* TPDFDoc::LoadDictionaryAt(int32_t number, int32_t generation, int missing) {
  if (number < 0)
    RaisePDFErrorNum(18, missing);
  SPDFObject* object = LoadAt(number, generation);
  if (object->type != kObjDict) {
    ReleaseObject(object);
    RaisePDFErrorNum(18, number);
  }
  return static_cast<SDictObj*>(object);
}

void TPDFDoc::LoadSourceCatalog() {
  src_catalog_ = LoadDictionaryAt(root_number_, root_generation_, 0);
}

void TPDFDoc::ReadPageTree(bool count_only) {
  LoadSourceCatalog();
  read_catalog_ = new SCatalogDict(root_number_, root_generation_, nullptr);
  read_catalog_->ReadFrom(src_catalog_);
  int32_t generation = 0;
  const int32_t number = RefTarget(read_catalog_->pages, &generation);
  // The root must be a dictionary; a kid that cannot be read only costs its own page.
  SDictObj* root = LoadDictionaryAt(number, generation, root_number_);
  auto* summary = new SPageTreeNode(number, generation, in_);
  try {
    summary->ReadNode(root);
  } catch (...) {
    ReleaseObject(summary);
    ReleaseObject(root);
    throw;
  }
  ReleaseObject(root);
  pages_root_ = new SPagesRootNode(summary);
  pages_number_ = number;
  pages_generation_ = generation;
  auto* visited = static_cast<uint8_t*>(PDFAlloc(entry_count_));
  std::memset(visited, 0, entry_count_);
  SPageTreeNode* top = nullptr;
  try {
    top = new SPageTreeNode(-1, 0, in_);
    WalkPageNode(number, generation, *top, 0, visited, count_only);
  } catch (...) {
    ReleaseObject(top);
    PDFFree(visited);
    throw;
  }
  ReleaseObject(top);
  PDFFree(visited);
}

void TPDFDoc::WalkPageNode(int32_t number,
                           int32_t generation,
                           const SPageTreeNode& inherited,
                           int depth,
                           uint8_t* visited,
                           bool count_only) {
  if (number < 1 || static_cast<uint32_t>(number) >= entry_count_) {
    AddBlankPage(count_only);
    return;
  }
  if (visited[number] != 0 || depth > DefaultUpdateLimits().max_page_tree_depth)
    return;
  visited[number] = 1;
  SPDFObject* object = nullptr;
  try {
    object = LoadAt(number, generation);
  } catch (const TException&) {
    object = nullptr;
  }
  if (object == nullptr || object->type != kObjDict) {
    ReleaseObject(object);
    AddBlankPage(count_only);
    return;
  }
  auto* dict = static_cast<SDictObj*>(object);
  SPDFObject* kids = nullptr;
  SPageTreeNode* node = nullptr;
  try {
    node = new SPageTreeNode(number, generation, in_);
    node->CopyAttributes(inherited);
    node->ReadNode(dict);
    if (dict->media_box == nullptr &&
        ReadIndirectBox(dict, "MediaBox", &node->attributes.media_box))
      node->attributes.has_media_box = true;
    if (dict->crop_box == nullptr && ReadIndirectBox(dict, "CropBox", &node->attributes.crop_box))
      node->attributes.has_crop_box = true;
    // A node is an inner node when it says so or, untyped, has kids.
    bool inner = dict->type_id == kKwPages;
    if (dict->type_id != kKwPage) {
      try {
        kids = ReadKeyValue(number, "Kids");
        int32_t kids_generation = 0;
        const int32_t kids_number = RefTarget(kids, &kids_generation);
        if (kids_number >= 0) {
          ReleaseObject(&kids);
          kids = LoadAt(kids_number, kids_generation);
        }
      } catch (const TException&) {
        ReleaseObject(&kids);
      }
      if (kids != nullptr && kids->type != kObjArray)
        ReleaseObject(&kids);
      inner = inner || kids != nullptr;
    }
    if (!inner) {
      SPageTreeNode* leaf = node;
      node = nullptr;
      AddPage(leaf, count_only);
    } else if (kids != nullptr) {
      auto* array = static_cast<SArrayObj*>(kids);
      kids->AddRef();
      node->kids = array;
      for (uint32_t i = 0; i < array->Count(); ++i) {
        int32_t kid_generation = 0;
        const int32_t kid = RefTarget(array->Item(i), &kid_generation);
        if (kid < 0)
          AddBlankPage(count_only);
        else
          WalkPageNode(kid, kid_generation, *node, depth + 1, visited, count_only);
      }
    }
  } catch (...) {
    ReleaseObject(node);
    ReleaseObject(kids);
    ReleaseObject(dict);
    throw;
  }
  ReleaseObject(node);
  ReleaseObject(kids);
  ReleaseObject(dict);
}

}  // namespace pdf
