// The records of a read document's page tree: the catalog with its Pages value, the nodes with
// what they inherit (boxes, rotation, resources), and the root's summary holding the flat list
// of leaves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/geometry/Rect.h"
#include "pdf/core/objects/Objects.h"

namespace pdf {

class TParser;
class TSortedList;

// The attributes a page-tree node passes on to its kids.
struct SPageAttributes {
  TParser* owner = nullptr;
  SPDFRect media_box;
  SPDFRect crop_box;
  bool has_media_box = false;
  bool has_crop_box = false;
  // 0, 90, 180 or 270.
  int32_t rotate = 0;
  // The Resources value in force (a dictionary or a reference to one), counted; null when
  // neither the node nor an ancestor has one. A node's own Resources replaces what it
  // inherits (ISO 32000-1 7.7.3.4); its entries are read when the page is loaded.
  SPDFObject* resources = nullptr;
  // The named resources of the four kinds the reader uses, as SDictEntry records (name and
  // unresolved value), step 20, compared by CompareCountedNames; filled by TreatNodeResources.
  TSortedList* fonts = nullptr;
  TSortedList* xobjects = nullptr;
  TSortedList* ext_gstates = nullptr;
  TSortedList* color_spaces = nullptr;
};

// A node of the page tree. Its own dictionary entries stay empty: the fields below hold what
// the tree walk read. A node with number -1 stands for a kid that could not be read (a blank
// 10 x 10 page).
class SPageTreeNode : public SDictObj {
 public:
  SPageTreeNode(int32_t number, int32_t generation, TParser* owner);
  ~SPageTreeNode() override;

  // Empty boxes, rotation 0, no resources, four empty named lists.
  void InitAttributes();
  // Takes over the attributes of a parent: its boxes where it has them, its rotation, its
  // Resources value and copies of its four named lists (where it has them).
  void CopyAttributes(const SPageAttributes& from);
  // Reads the node's own entries from its dictionary: Type, Parent, Count, boxes, Rotate,
  // Resources, Contents and Thumb (Kids are read by the walk).
  void ReadNode(const SDictObj* dict);
  // Fills the four named lists from the Resources value: the entries of a sub-dictionary
  // given by reference are appended (the list then counts as unsorted), those of a direct
  // one inserted in name order; a name already present keeps its first definition. `resolve`
  // loads a reference and keeps the object alive for as long as the caller needs it.
  void TreatNodeResources(SPDFObject* (*resolve)(void* context, SPDFObject* value), void* context);
  // Empties the four named lists.
  void ClearResourceLists();
  bool IsBlank() const { return number < 0; }

  SPDFObject* parent = nullptr;  // the Parent value, counted
  SArrayObj* kids = nullptr;     // counted
  int32_t count = 0;             // Count as the file says
  SPageAttributes attributes;
  SPDFObject* contents = nullptr;   // the Contents value when the parser kept it, counted
  SPDFObject* thumbnail = nullptr;  // the Thumb value, counted
};

// The catalog of a read document: its Pages value, read on its own.
class SCatalogDict : public SDictObj {
 public:
  SCatalogDict(int32_t number, int32_t generation, TParser* owner)
      : SDictObj(number, generation, owner) {}
  ~SCatalogDict() override;
  // Takes the Pages value from the catalog as read (null when it has none).
  void ReadFrom(const SDictObj* catalog);

  SPDFObject* pages = nullptr;  // counted
};

// The summary of a read page tree: the root node (owned), whose kids are the flat list of
// leaves in document order, and the root's Count as the file gives it.
class SPagesRootNode : public SPDFObject {
 public:
  explicit SPagesRootNode(SPageTreeNode* root);
  ~SPagesRootNode() override;

  // Appends a leaf (takes the caller's reference).
  void AddLeaf(SPageTreeNode* leaf);
  uint32_t LeafCount() const { return root->kids != nullptr ? root->kids->Count() : 0; }
  // The leaf at index, or null.
  SPageTreeNode* Leaf(uint32_t index) const;

  SPageTreeNode* root;
  int32_t file_count = 0;
};

// What a node passes on without its named lists: the boxes where `from` has them, the rotation
// and the Resources value (counted; the one `to` held is released).
void InheritAttributes(const SPageAttributes& from, SPageAttributes* to);
// Reads the inheritable entries of a node's dictionary over what `to` inherited: direct boxes,
// Rotate and Resources (whose own value empties the named lists, where `to` has them).
void ReadNodeAttributes(const SDictObj* dict, SPageAttributes* to);
// Releases the Resources value of attributes without named lists.
void ReleaseInheritedAttributes(SPageAttributes* attributes);

// Rotate as read, brought to 0, 90, 180 or 270 (other values give 0).
int32_t NormaliseRotate(int32_t rotate);

// The object number (and generation) a reference points to; -1 when the value is no resolved
// reference.
int32_t RefTarget(const SPDFObject* value, int32_t* generation);

// List callbacks of named-resource records, which begin with a byte count and a name (an
// SDictEntry): the names compared as unsigned bytes, a shorter name that is a prefix of the
// other ordering first.
int CompareCountedNames(const void* item, const void* key, void* user_data);
// A copy of a named-resource record (an SDictEntry): the key and keyword id, and the value
// (a reference is copied into a new reference; any other value is shared, counted).
void* CloneRefRecord(const void* item);

}  // namespace pdf
