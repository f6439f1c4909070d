// The page tree of a read document flattened into its leaves (SPageTreeNode records), each
// with the boxes, rotation and resources it inherits. A node listed a second time is dropped,
// so the page count is the number of leaves found, whatever Count says; a node among its own
// descendants (a cycle) refuses the document; a kid that cannot be read stays in the list as a
// blank page; a branch deeper than the reading limit is left out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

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
  WalkPageTree(number, generation, count_only);
}

namespace {

// What the walk knows of an object number.
enum : uint8_t { kNotMet = 0, kOnPath = 1, kDone = 2 };

// An inner node being walked: what its kids inherit, its kids and the next kid. The frame holds
// no node record and no copy of the named lists: a level costs its kids array alone.
struct PageWalkFrame {
  SPageAttributes inherited;  // its Resources value counted
  SArrayObj* kids;            // counted
  int32_t number;
  uint32_t next;
};

// The inner nodes from the root down to the node being walked.
class PageWalkPath {
 public:
  PageWalkPath() = default;
  PageWalkPath(const PageWalkPath&) = delete;
  PageWalkPath& operator=(const PageWalkPath&) = delete;
  ~PageWalkPath() {
    while (size_ > 0)
      Pop();
    PDFFree(frames_);
  }
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  PageWalkFrame& Top() { return frames_[size_ - 1]; }
  // Takes the caller's references.
  void Push(const SPageAttributes& inherited, SArrayObj* kids, int32_t number) {
    if (size_ == capacity_) {
      const size_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
      PageWalkFrame* frames = nullptr;
      try {
        frames = static_cast<PageWalkFrame*>(PDFAlloc(grown * sizeof(PageWalkFrame)));
      } catch (...) {
        SPageAttributes dropped = inherited;
        ReleaseInheritedAttributes(&dropped);
        ReleaseObject(kids);
        throw;
      }
      if (size_ > 0)
        std::memcpy(static_cast<void*>(frames), frames_, size_ * sizeof(PageWalkFrame));
      PDFFree(frames_);
      frames_ = frames;
      capacity_ = grown;
    }
    frames_[size_++] = {inherited, kids, number, 0};
  }
  void Pop() {
    PageWalkFrame& top = Top();
    ReleaseInheritedAttributes(&top.inherited);
    ReleaseObject(top.kids);
    --size_;
  }

 private:
  PageWalkFrame* frames_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace

// The walk goes down the tree without recursion: each object number is read once at most (a
// node listed again elsewhere is dropped), so the work is bounded by the file's objects. A
// node among its own descendants is a cycle and refuses the document: its pages cannot be put
// in any order. An inner node below max_page_tree_depth others is not read: its branch is left
// out with a note, and a tree that holds no page above it refuses the document.
void TPDFDoc::WalkPageTree(int32_t number, int32_t generation, bool count_only) {
  auto* state = static_cast<uint8_t*>(PDFAlloc(entry_count_));
  std::memset(state, kNotMet, entry_count_);
  const auto max_depth =
      static_cast<size_t>(std::max(1, DefaultUpdateLimits().max_page_tree_depth));
  uint32_t too_deep = 0;
  try {
    PageWalkPath path;
    SPageAttributes root;
    root.owner = in_;
    SPageAttributes inner;
    SArrayObj* kids = nullptr;
    if (ReadPageNode(number, generation, root, state, count_only, &inner, &kids))
      path.Push(inner, kids, number);
    while (!path.Empty()) {
      PageWalkFrame& frame = path.Top();
      if (frame.next >= frame.kids->Count()) {
        state[frame.number] = kDone;
        path.Pop();
        continue;
      }
      int32_t kid_generation = 0;
      const int32_t kid = RefTarget(frame.kids->Item(frame.next++), &kid_generation);
      if (kid < 0) {
        AddBlankPage(count_only);
        continue;
      }
      if (kid > 0 && static_cast<uint32_t>(kid) < entry_count_ && state[kid] == kOnPath) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "page tree node %d is among its own kids", kid);
        RaisePDFError(18, reason);
      }
      // Push may move the frames: nothing of `frame` is used past this point.
      if (!ReadPageNode(kid, kid_generation, frame.inherited, state, count_only, &inner, &kids))
        continue;
      if (path.Size() < max_depth) {
        path.Push(inner, kids, kid);
        continue;
      }
      state[kid] = kDone;
      ReleaseInheritedAttributes(&inner);
      ReleaseObject(kids);
      ++too_deep;
    }
  } catch (...) {
    PDFFree(state);
    throw;
  }
  PDFFree(state);
  if (too_deep == 0)
    return;
  char note[160];
  if (page_count_ == 0) {
    std::snprintf(note, sizeof note,
                  "the page tree is deeper than %zu levels and holds no page above that depth",
                  max_depth);
    RaisePDFError(18, note);
  }
  std::snprintf(note, sizeof note,
                "the page tree is deeper than %zu levels: %u branch(es) below that depth left out",
                max_depth, too_deep);
  read_damage_ += (read_damage_.empty() ? "" : "; ") + std::string(note);
}

void TPDFDoc::ReadIndirectBoxes(const SDictObj* dict, SPageAttributes* attributes) {
  if (dict->media_box == nullptr && ReadIndirectBox(dict, "MediaBox", &attributes->media_box))
    attributes->has_media_box = true;
  if (dict->crop_box == nullptr && ReadIndirectBox(dict, "CropBox", &attributes->crop_box))
    attributes->has_crop_box = true;
}

bool TPDFDoc::ReadPageNode(int32_t number,
                           int32_t generation,
                           const SPageAttributes& inherited,
                           uint8_t* state,
                           bool count_only,
                           SPageAttributes* inner_attributes,
                           SArrayObj** inner_kids) {
  if (number < 1 || static_cast<uint32_t>(number) >= entry_count_) {
    AddBlankPage(count_only);
    return false;
  }
  if (state[number] != kNotMet)
    return false;
  state[number] = kDone;
  SPDFObject* object = nullptr;
  try {
    object = LoadAt(number, generation);
  } catch (const TException&) {
    object = nullptr;
  }
  if (object == nullptr || object->type != kObjDict) {
    ReleaseObject(object);
    AddBlankPage(count_only);
    return false;
  }
  auto* dict = static_cast<SDictObj*>(object);
  SPDFObject* kids = nullptr;
  SPageTreeNode* leaf = nullptr;
  SPageAttributes attributes;
  attributes.owner = in_;
  bool descend = false;
  try {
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
      leaf = new SPageTreeNode(number, generation, in_);
      leaf->CopyAttributes(inherited);
      leaf->ReadNode(dict);
      ReadIndirectBoxes(dict, &leaf->attributes);
      SPageTreeNode* page = leaf;
      leaf = nullptr;
      AddPage(page, count_only);
    } else if (kids != nullptr) {
      // The node stays on the walk's path until its last kid is read.
      InheritAttributes(inherited, &attributes);
      ReadNodeAttributes(dict, &attributes);
      ReadIndirectBoxes(dict, &attributes);
      state[number] = kOnPath;
      *inner_attributes = attributes;
      attributes.resources = nullptr;
      *inner_kids = static_cast<SArrayObj*>(kids);
      kids = nullptr;
      descend = true;
    }
  } catch (...) {
    ReleaseInheritedAttributes(&attributes);
    ReleaseObject(leaf);
    ReleaseObject(kids);
    ReleaseObject(dict);
    throw;
  }
  ReleaseObject(kids);
  ReleaseObject(dict);
  return descend;
}

}  // namespace pdf
