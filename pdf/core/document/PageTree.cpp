// The page tree of a read document flattened into its leaves, each with the boxes, rotation
// and resources it inherits. A node met a second time (a cycle, or one listed twice) is
// dropped, so the page count is the number of leaves found, whatever Count says; a kid that
// cannot be read stays in the list as a blank page.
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

void TPDFDoc::AddPage(const SPageNode& node, bool count_only) {
  if (page_count_ == INT32_MAX)
    RaisePDFErrorNum(84, page_count_);
  // Counting keeps the first page only (for its size).
  if (!count_only || page_count_ == 0) {
    if (page_count_ == page_capacity_) {
      const int32_t fresh = page_capacity_ == 0 ? 16 : page_capacity_ * 2;
      auto* grown = static_cast<SPageNode*>(PDFAlloc(sizeof(SPageNode) * size_t(fresh)));
      for (int32_t i = 0; i < fresh; ++i)
        new (&grown[i]) SPageNode();
      if (page_count_ != 0)
        std::memcpy(static_cast<void*>(grown), pages_read_,
                    sizeof(SPageNode) * size_t(page_count_));
      PDFFree(pages_read_);
      pages_read_ = grown;
      page_capacity_ = fresh;
    }
    SPageNode& page = pages_read_[page_count_];
    page = node;
    if (page.resources != nullptr)
      page.resources->AddRef();
    pages_stored_ = page_count_ + 1;
  }
  ++page_count_;
}

void TPDFDoc::ReadPageTree(bool count_only) {
  if (root_number_ < 0)
    RaisePDFErrorNum(18, 0);
  SPDFObject* catalog = LoadAt(root_number_, root_generation_);
  if (catalog->type != kObjDict) {
    ReleaseObject(catalog);
    RaisePDFErrorNum(18, root_number_);
  }
  src_catalog_ = static_cast<SDictObj*>(catalog);
  int32_t generation = 0;
  const int32_t number = RefTarget(FindByKey(src_catalog_, "Pages"), &generation);
  if (number < 0)
    RaisePDFErrorNum(18, root_number_);
  // The root must be a dictionary; a kid that cannot be read only costs its own page.
  SPDFObject* root = LoadAt(number, generation);
  const bool is_dict = root->type == kObjDict;
  ReleaseObject(root);
  if (!is_dict)
    RaisePDFErrorNum(18, number);
  pages_number_ = number;
  pages_generation_ = generation;
  auto* visited = static_cast<uint8_t*>(PDFAlloc(entry_count_));
  std::memset(visited, 0, entry_count_);
  try {
    WalkPageNode(number, generation, SPageNode(), 0, visited, count_only);
  } catch (...) {
    PDFFree(visited);
    throw;
  }
  PDFFree(visited);
}

void TPDFDoc::WalkPageNode(int32_t number,
                           int32_t generation,
                           const SPageNode& inherited,
                           int depth,
                           uint8_t* visited,
                           bool count_only) {
  if (number < 1 || static_cast<uint32_t>(number) >= entry_count_) {
    AddPage(SPageNode(), count_only);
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
    AddPage(SPageNode(), count_only);
    return;
  }
  auto* dict = static_cast<SDictObj*>(object);
  SPDFObject* kids = nullptr;
  try {
    SPageNode node = inherited;
    node.number = number;
    node.generation = generation;
    if (dict->media_box != nullptr) {
      node.media_box = *dict->media_box;
      node.has_media_box = true;
    } else if (ReadIndirectBox(dict, "MediaBox", &node.media_box)) {
      node.has_media_box = true;
    }
    if (dict->crop_box != nullptr) {
      node.crop_box = *dict->crop_box;
      node.has_crop_box = true;
    } else if (ReadIndirectBox(dict, "CropBox", &node.crop_box)) {
      node.has_crop_box = true;
    }
    SPDFObject* rotate = FindByKey(dict, "Rotate");
    if (rotate != nullptr && rotate->type >= kObjInt && rotate->type <= kObjReal)
      node.rotate = NormaliseRotate(GetNumberObj(rotate));
    SPDFObject* resources = FindByKey(dict, "Resources");
    if (resources != nullptr && (resources->type == kObjDict || resources->type == kObjRef))
      node.resources = resources;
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
      AddPage(node, count_only);
    } else if (kids != nullptr) {
      auto* array = static_cast<SArrayObj*>(kids);
      for (uint32_t i = 0; i < array->Count(); ++i) {
        int32_t kid_generation = 0;
        const int32_t kid = RefTarget(array->Item(i), &kid_generation);
        if (kid < 0)
          AddPage(SPageNode(), count_only);
        else
          WalkPageNode(kid, kid_generation, node, depth + 1, visited, count_only);
      }
    }
  } catch (...) {
    ReleaseObject(kids);
    ReleaseObject(dict);
    throw;
  }
  ReleaseObject(kids);
  ReleaseObject(dict);
}

}  // namespace pdf
