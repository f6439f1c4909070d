// The PDF object model: construction, reference counting, dictionary entries, the attribute
// cache and typed access.
#include "pdf/core/objects/Objects.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/security/Security.h"

namespace pdf {
namespace {

// Implements the reference-counted PDF objects and turns parsed dictionary entries into cached
// attributes. Containers take over the reference of each value pushed into them, and ReleaseObject
// destroys an object when its last reference goes, which in turn releases what it holds. A
// dictionary gets an entry through AddEntry, and TreatKey then reads that last entry into fields,
// boxes or the filter list. The typed readers check an object's type code before casting and raise
// error 25 on a mismatch, while a few variants return null or kNoKeyword instead. Filter and
// DecodeParms values meet in one TFilterList, matched by position in the chain.
uint8_t* CopyTerminated(const void* data, size_t length) {
  auto* copy = static_cast<uint8_t*>(PDFAlloc(length + 1));
  if (length != 0)
    std::memcpy(copy, data, length);
  copy[length] = 0;
  return copy;
}

// Makes room for one more pointer, so callers run it before storing at `count`. The first growth
// gives 8 slots and later ones double, so the ninth push moves to 16. Only the pointers are
// copied; ownership of the items doesn't change.
template <typename T>
void GrowArray(T*** items, uint32_t* capacity, uint32_t count) {
  if (count < *capacity)
    return;
  const uint32_t fresh = *capacity == 0 ? 8 : *capacity * 2;
  auto** grown = static_cast<T**>(PDFAlloc(sizeof(T*) * fresh));
  if (count != 0)
    std::memcpy(grown, *items, sizeof(T*) * count);
  PDFFree(*items);
  *items = grown;
  *capacity = fresh;
}

// Integer attribute values: reals are truncated, and values outside 32 bits saturate.
int32_t AttributeNumber(const SPDFObject* value) {
  if (value == nullptr)
    RaisePDFErrorNum(25, 0);
  return GetNumberObj(value);
}

}  // namespace

// ---- base ----

void ReleaseObject(SPDFObject* object) {
  if (object == nullptr)
    return;
  // The count stays at zero if it is already there, and such an object is destroyed by this call.
  if (object->ref_count > 0)
    --object->ref_count;
  if (object->ref_count != 0)
    return;
  // A numbered object may be listed in its parser's table, so the table is told before the delete,
  // while the object can still be read. Direct objects, with -1 as either number, skip this.
  if (!object->IsDirect() && object->owner != nullptr && object->owner->object_table != nullptr)
    object->owner->object_table->Forget(object);
  delete object;
}

void ReleaseObject(SPDFObject** object) {
  // The caller's pointer is cleared before the release, so code run by the destructor can't reach
  // the dying object through it.
  SPDFObject* held = *object;
  *object = nullptr;
  ReleaseObject(held);
}

// Takes over the caller's reference on failure too: with a bad key id or an object that is no
// dictionary, the value is released before error 25 is raised, so the caller must not release it
// again. Streams pass the cast because they derive from SDictObj.
void SPDFObject::AddNamedEntry(int key_id, SPDFObject* value) {
  if (value == nullptr)
    return;
  auto* dict = dynamic_cast<SDictObj*>(this);
  if (dict == nullptr || key_id < 0 || key_id >= kKeywordCount) {
    ReleaseObject(value);
    RaisePDFError(25, "SPDFObject::AddNamedEntry");
  }
  if (value->type == kObjString) {
    value->parent_number = number;
    value->parent_generation = generation;
  }
  const SKeyword& k = kKeywordTable[key_id];
  dict->AddEntry(k.text, k.length, key_id, value);
}

// ---- strings ----

SStringObj::SStringObj(int32_t type,
                       const void* bytes,
                       size_t count,
                       int32_t number,
                       int32_t generation,
                       TParser* owner,
                       bool hex)
    : SPDFObject(number, generation, type, owner), from_hex(hex) {
  // The length field has 32 bits; this limit leaves room for the terminator as well, so the
  // longest text is 4294967294 bytes. The check comes before the allocation, so nothing has to be
  // freed when it raises.
  if (count > UINT32_MAX - 1)
    RaisePDFErrorNum(22, 0);
  data = CopyTerminated(bytes, count);
  length = static_cast<uint32_t>(count);
}

SStringObj::~SStringObj() {
  PDFFree(data);
}

SKeyWordObj::SKeyWordObj(const void* text,
                         size_t count,
                         int32_t number,
                         int32_t generation,
                         TParser* owner,
                         int id)
    : SStringObj(kObjKeyword, text, count, number, generation, owner), keyword_id(id) {}

// Here `id` indexes the table directly, so it must be a valid table position; kNoKeyword is not
// allowed. The object is direct, since both of its numbers are -1.
SKeyWordObj::SKeyWordObj(int id, TParser* owner)
    : SStringObj(kObjKeyword, kKeywordTable[id].text, kKeywordTable[id].length, -1, -1, owner),
      keyword_id(id),
      never_write(id == kKwStandard) {}

// ---- vectors ----

SObjectVector::~SObjectVector() {
  Clear();
  PDFFree(items_);
}

void SObjectVector::Push(SPDFObject* object) {
  GrowArray(&items_, &capacity_, count_);
  items_[count_++] = object;
}

void SObjectVector::Clear() {
  // Items may release other items of this vector's owner; take each out first.
  while (count_ != 0) {
    // The count drops before the release, so a nested call that looks at this vector no longer
    // sees the item being destroyed.
    SPDFObject* item = items_[--count_];
    ReleaseObject(item);
  }
}

void SObjectVector::DropFirst() {
  if (count_ == 0)
    return;
  // The first item is released only after the rest have moved up and the count is right, so its
  // destructor meets a consistent vector. Each call shifts all remaining items, so its cost grows
  // with the length.
  SPDFObject* first = items_[0];
  std::copy(items_ + 1, items_ + count_, items_);
  --count_;
  ReleaseObject(first);
}

SPDFObject* SArrayObj::Item(uint32_t i) const {
  // The unsigned index means a negative number passed in becomes huge and is refused here. The
  // vector's own operator[] has no such check.
  if (i >= items.size())
    RaiseListError(kLibIndexOutOfLimits);
  return items[i];
}

SEntryList::~SEntryList() {
  Clear();
  PDFFree(items_);
}

void SEntryList::Push(SDictEntry* entry) {
  GrowArray(&items_, &capacity_, count_);
  items_[count_++] = entry;
}

void SEntryList::DropLast() {
  if (count_ != 0) {
    --count_;
    if (owns_)
      delete items_[count_];
  }
}

void SEntryList::Clear() {
  if (owns_)
    for (uint32_t i = 0; i < count_; ++i)
      delete items_[i];
  count_ = 0;
}

// Dropping the array also resets the capacity to zero, so a later Push starts again with a fresh
// array of 8.
void SEntryList::Detach() {
  count_ = 0;
  capacity_ = 0;
  PDFFree(items_);
  items_ = nullptr;
}

// Entries are appended in their old order after those already here. Setting the other count to
// zero is what passes ownership: otherwise both lists would delete the same entries. The other
// list keeps its empty array for reuse.
void SEntryList::TakeFrom(SEntryList* other) {
  for (uint32_t i = 0; i < other->count_; ++i)
    Push(other->items_[i]);
  other->count_ = 0;
}

// ---- references ----

SIndirectObj::SIndirectObj(int32_t number, int32_t generation, TParser* owner, SPDFObject* t)
    : SPDFObject(number, generation, kObjRef, owner), target(t) {}

// The reference itself is direct (-1, -1), while the stub of type kObjNull carries the target's
// numbers. Readers take the numbers from `target`, as TreatKey does for an indirect Length.
SIndirectObj::SIndirectObj(int32_t target_number, int32_t target_generation, TParser* owner)
    : SPDFObject(-1, -1, kObjRef, owner), owns_target(true) {
  target = new SPDFObject(target_number, target_generation, kObjNull, owner);
}

SIndirectObj::~SIndirectObj() {
  // The stub may still be queued for writing (the queue holds a reference of its own).
  if (owns_target)
    ReleaseObject(target);
}

// ---- dictionaries ----

SDictEntry::SDictEntry(const char* key_text, size_t n, int id, SPDFObject* v)
    : key_length(static_cast<uint32_t>(n)),
      key(reinterpret_cast<char*>(CopyTerminated(key_text, n))),
      keyword_id(id),
      value(v) {}

// Destroying an entry drops one reference to its value; the value lives on if another holder, such
// as the copy made by CopyEntries, still counts it.
SDictEntry::~SDictEntry() {
  PDFFree(key);
  ReleaseObject(key_object);
  ReleaseObject(value);
}

SDictObj::SDictObj(int32_t number, int32_t generation, TParser* owner)
    : SPDFObject(number, generation, kObjDict, owner), writer(owner) {
  filters = new TFilterList();
  // With an enabled decryptor the chain starts with a Standard record at position 0. TreatKey
  // therefore files the dictionary's own filters from position 1, and the two places must agree.
  if (owner != nullptr && owner->decryptor != nullptr && owner->decryptor->IsEnabled()) {
    decryptor = owner->decryptor;
    filters->Append(kKwStandard);
  }
}

// Each list drops its own references, so a value shared by both goes away with the second. After
// DetachLists the lists are empty and `filters` is null, and deleting null does nothing.
SDictObj::~SDictObj() {
  entries2.Clear();
  entries.Clear();
  delete filters;
  PDFFree(media_box);
  PDFFree(crop_box);
}

// Searches in order, so with duplicate keys the first one wins. A missing key gives null even when
// a context is passed; the type check applies only to an entry that was found, and a found null
// value then raises error 25.
SPDFObject* SDictObj::FindEntry(int id, int expected, const char* context) const {
  // The cast turns negative ids into large numbers (-1 becomes 4294967295), so this one test
  // refuses both ends. It also keeps entries stored with a negative id from being matched by it.
  if (static_cast<unsigned>(id) > 232u)
    return nullptr;
  for (SDictEntry* e : entries) {
    if (e->keyword_id == id) {
      if (context != nullptr && expected >= 0)
        return ExpectObjType(e->value, expected, context);
      return e->value;
    }
  }
  return nullptr;
}

SPDFObject* SDictObj::FindEntry2(int id) const {
  if (static_cast<unsigned>(id) > 232u)
    return nullptr;
  for (SDictEntry* e : entries2)
    if (e->keyword_id == id)
      return e->value;
  return nullptr;
}

SPDFObject* SDictObj::GetEntryValue(int index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= entries.size())
    return nullptr;
  return entries[index]->value;
}

// Appends without looking for an existing key, so duplicates are kept. The returned index is valid
// as long as the list is only appended to, which the cached index fields rely on.
int SDictObj::AddEntry(const char* key, size_t key_length, int id, SPDFObject* value) {
  entries.Push(new SDictEntry(key, key_length, id, value));
  return static_cast<int>(entries.size()) - 1;
}

void SDictObj::AddKeywordEntry(int key_id, int value_id) {
  AddNamedEntry(key_id, new SKeyWordObj(value_id, owner));
}

void SDictObj::AddStringEntry(int key_id, const char* text) {
  if (text == nullptr)
    return;
  auto* s = new SStringObj(kObjString, text, std::strlen(text), -1, -1, owner);
  AddNamedEntry(key_id, s);
}

void SDictObj::AddIntEntry(int key_id, int32_t value) {
  AddNamedEntry(key_id, new SIntObj(value, -1, -1, owner));
}

// Rebuilds the second list from scratch on each call and returns its size. Keys are duplicated,
// but values are shared between the two lists.
int SDictObj::CopyEntries() {
  entries2.Clear();
  for (SDictEntry* e : entries) {
    // The second list holds its own reference: the first may drop an entry before the
    // second is written.
    auto* copy = new SDictEntry(e->key, e->key_length, e->keyword_id, e->value);
    if (e->value != nullptr) {
      e->value->AddRef();
      // The value is one shared object, so clearing its numbers makes it direct when seen through
      // the first list too.
      e->value->number = -1;
      e->value->generation = -1;
    }
    entries2.Push(copy);
  }
  return static_cast<int>(entries2.size());
}

void SDictObj::CopyAttributes(SDictObj* other) {
  writer = other->writer;
  // Swapping rather than copying leaves each box with exactly one owner: the old boxes of this
  // dictionary are freed when `other` is destroyed.
  std::swap(media_box, other->media_box);
  std::swap(crop_box, other->crop_box);
  rotate = other->rotate;
  type_index = other->type_index;
  subtype_index = other->subtype_index;
  type_id = other->type_id;
  subtype_id = other->subtype_id;
  // The cached indexes stay correct because the entry list below is emptied first and then
  // receives all of the other's entries in the same order, so index 3 there is index 3 here.
  basefont_index = other->basefont_index;
  pages_index = other->pages_index;
  contents_index = other->contents_index;
  resources_index = other->resources_index;
  length = other->length;
  width = other->width;
  height = other->height;
  bits_per_component = other->bits_per_component;
  function_type = other->function_type;
  saved_token_start = other->saved_token_start;
  saved_position = other->saved_position;
  entries.Clear();
  entries.TakeFrom(&other->entries);
  // The constructor may already have put a Standard record in this chain. Clearing first keeps it
  // from standing before the one that comes with the other's records, which would shift the
  // positions.
  filters->Clear();
  filters->TakeFrom(other->filters);
  decryptor = other->decryptor;
}

// Built with a null owner, so it has no decryptor and its filter list starts empty. Null items in
// `list` are skipped, and a null `list` gives an empty dictionary.
SDictObj* SDictObj::FromEntries(const TList* list) {
  auto* dict = new SDictObj(-1, -1, nullptr);
  // Must come before the first Push: if the loop raises, releasing the dictionary then only
  // forgets the borrowed entries instead of deleting them.
  dict->entries.SetOwns(false);
  if (list != nullptr) {
    try {
      for (uint32_t i = 0; i < list->GetCount(); ++i)
        if (auto* entry = static_cast<SDictEntry*>(list->GetItemOrNull(static_cast<int>(i))))
          dict->entries.Push(entry);
    } catch (...) {
      ReleaseObject(dict);
      throw;
    }
  }
  return dict;
}

void SDictObj::DetachLists() {
  entries.Detach();
  entries2.Detach();
  // Forget sets the record count to zero, so the delete frees the list and its array but not the
  // records, which now belong elsewhere. Afterwards `filters` is null, so TreatKey must not be
  // given a Filter or DecodeParms entry for this dictionary.
  if (filters != nullptr)
    filters->Forget();
  delete filters;
  filters = nullptr;
}

// Only overwrites integer values that are already present; it adds no missing key and leaves reals
// and references alone. The change is made in the value object itself, so every holder of that
// object sees it.
void SDictObj::FillDecodeParms(SDictObj* parms) const {
  for (SDictEntry* e : parms->entries) {
    if (e->value == nullptr || e->value->type != kObjInt)
      continue;
    auto* v = static_cast<SIntObj*>(e->value);
    switch (e->keyword_id) {
      case 49:  // Columns
        v->value = width;
        break;
      case 182:  // Rows
        v->value = height;
        break;
      case 48:  // Colors
        v->value = colour_count;
        break;
      case 18:  // BitsPerComponent
        v->value = bits_per_component;
        break;
      default:
        break;
    }
  }
}

namespace {

// All four numbers are read before the rectangle is allocated or changed, so a bad array leaves
// the earlier box as it was. Fewer than four items raise a container error; extra items are
// ignored.
void SetRect(SPDFRect** rect, SPDFObject* value) {
  SArrayObj* a = ExpectArray(value);
  float v[4];
  for (uint32_t i = 0; i < 4; ++i)
    v[i] = GetRealObj(a->Item(i));
  if (*rect == nullptr)
    *rect = new (PDFAlloc(sizeof(SPDFRect))) SPDFRect();
  (*rect)->SetOrdered(v[0], v[1], v[2], v[3]);
}

// A keyword object already carries its id; other texts are looked up by their bytes. Unknown text
// gives kNoKeyword without an error, while a value that is no text raises error 25.
int ValueKeywordId(const SPDFObject* value) {
  if (value == nullptr)
    RaisePDFErrorNum(25, 0);
  switch (value->type) {
    case kObjKeyword:
      return static_cast<const SKeyWordObj*>(value)->keyword_id;
    case kObjHexString:
    case kObjString:
    case kObjName:
    case kObjWord: {
      auto* s = static_cast<const SStringObj*>(value);
      return KeywordIdOf(s->data, s->length);
    }
    default:
      RaisePDFErrorNum(25, 0);
  }
}

}  // namespace

// Expects `entry` to be the last one in `entries`, because the index fields are set from the
// list's size: after the fifth entry is appended the index is 4. Keys that repeat overwrite the
// cached attribute, so the last one counts here.
void SDictObj::TreatKey(int parent_key_id, int key_id, SDictEntry* entry) {
  const int index = static_cast<int>(entries.size()) - 1;
  SPDFObject* value = entry->value;
  switch (key_id) {
    case 17:  // BaseFont
      basefont_index = index;
      break;
    case 18:  // BitsPerComponent
      bits_per_component = AttributeNumber(value);
      break;
    case 50:  // Contents
      contents_index = index;
      break;
    case 55:  // CropBox
      // A box given through a reference stays an entry: the page-tree reader loads it.
      if (value == nullptr || value->type != kObjRef)
        SetRect(&crop_box, value);
      break;
    case 63:  // DecodeParms
      // The start position is 1 when a decryptor is set, since the constructor has put the
      // Standard record at 0. Filter below uses the same offset, so each parameter dictionary
      // lands on its filter's record.
      TreatDecodeParms(owner, filters, value, decryptor != nullptr ? 1 : 0);
      break;
    case 87:  // Filter
      TreatFilterKey(owner, filters, value, decryptor != nullptr ? 1 : 0);
      break;
    case 96:
    case 97:
    case 98:  // FontFile, FontFile2, FontFile3
      // A program given through a reference stays an entry: the font reader loads it.
      if (value == nullptr || value->type != kObjRef)
        OwnStreamData(value, "SDictObj::TreatFontFileKey");
      break;
    case 104:  // FunctionType
      function_type = AttributeNumber(value);
      break;
    case 112:  // Height
      height = AttributeNumber(value);
      break;
    case 135:  // Length
      if (value != nullptr && value->type == kObjRef && owner != nullptr &&
          owner->object_table != nullptr && static_cast<SIndirectObj*>(value)->target != nullptr) {
        // An indirect length, read where the parser's table can load objects.
        const SPDFObject* target = static_cast<SIndirectObj*>(value)->target;
        // The loaded object comes with a reference that this code gives back on both paths, also
        // when the target turns out not to be a number and AttributeNumber raises.
        SPDFObject* loaded = owner->object_table->LoadObject(target->number, target->generation);
        try {
          length = AttributeNumber(loaded);
        } catch (...) {
          ReleaseObject(loaded);
          throw;
        }
        ReleaseObject(loaded);
      } else {
        // Also reached for a reference that can't be followed here, with no owner, table or
        // target. A reference is not a simple number, so that case raises error 25.
        length = AttributeNumber(value);
      }
      break;
    case 143:  // MediaBox
      if (value == nullptr || value->type != kObjRef)
        SetRect(&media_box, value);
      break;
    case 164:  // Pages
      pages_index = index;
      break;
    case 179:  // Resources
      resources_index = index;
      break;
    case 181: {  // Rotate
      const int32_t r = AttributeNumber(value);
      // Only -90 is mapped; other angles are stored as given, so 450 stays 450 and -180 stays
      // -180.
      rotate = r == -90 ? 270 : r;
      break;
    }
    case 199:  // Subtype
      subtype_index = index;
      subtype_id = ValueKeywordId(value);
      break;
    case 207:  // Type
      type_index = index;
      type_id = ValueKeywordId(value);
      break;
    case 215:  // Width
      width = AttributeNumber(value);
      break;
    default:
      if ((key_id == 220 || key_id < 0) && parent_key_id == 43)  // CharProcs
        OwnStreamData(value, "SDictObj::TreatOtherDicts");
      break;
  }
}

// ---- streams ----

SStreamObj::SStreamObj(const uint8_t* bytes,
                       size_t count,
                       int32_t number,
                       int32_t generation,
                       TParser* owner,
                       bool copy,
                       bool owns)
    : SDictObj(number, generation, owner) {
  // The base constructor has set kObjDict. With the new code a check for kObjDict refuses a
  // stream, although it can still be cast to SDictObj.
  type = kObjStream;
  // A copy is always owned and `owns` is ignored. Without a copy, `owns` decides whether the
  // destructor frees the caller's block.
  if (copy) {
    data = CopyTerminated(bytes, count);
    owns_data = true;
  } else {
    data = const_cast<uint8_t*>(bytes);
    owns_data = owns;
  }
  data_length = count;
}

SStreamObj::~SStreamObj() {
  if (owns_data)
    PDFFree(data);
}

void SStreamObj::SetBuffer(const uint8_t* bytes, size_t count, bool copy) {
  if (owns_data)
    PDFFree(data);
  data = nullptr;
  data_length = count;
  if (copy)
    data = CopyTerminated(bytes, count);
  else
    data = const_cast<uint8_t*>(bytes);
}

// Needed when the stream must outlive the buffer it points into. The borrowed block is not freed,
// and a second call does nothing, so callers need not check first.
void SStreamObj::OwnData() {
  if (owns_data)
    return;
  data = CopyTerminated(data, data_length);
  owns_data = true;
}

void OwnStreamData(SPDFObject* holder, const char* context) {
  ExpectObjType(holder, kObjStream, context);
  static_cast<SStreamObj*>(holder)->OwnData();
}

// ---- typed access ----

SPDFObject* ExpectObjType(SPDFObject* object, int type, const char* context) {
  if (object == nullptr || object->type != type)
    RaisePDFError(25, context);
  return object;
}

SArrayObj* ExpectArray(SPDFObject* object) {
  return static_cast<SArrayObj*>(ExpectObjType(object, kObjArray, "array expected"));
}

// Accepts type codes 0 to 4, so the order of the enum matters. A null object gives 0 and a boolean
// 0 or 1; a null pointer or a higher code raises error 25.
int32_t GetNumberObj(const SPDFObject* object) {
  if (object == nullptr || object->type > kObjReal)
    RaisePDFErrorNum(25, 0);
  switch (object->type) {
    case kObjBool:
      return static_cast<const SBoolObj*>(object)->value ? 1 : 0;
    case kObjInt:
      return static_cast<const SIntObj*>(object)->value;
    case kObjInt64: {
      const int64_t v = static_cast<const SInt64Obj*>(object)->value;
      return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    }
    case kObjReal: {
      const float f = static_cast<const SRealObj*>(object)->value;
      // Written as a negated comparison so that NaN, for which every comparison is false, also
      // enters this branch and gives 0. Converting NaN or an out-of-range float to an integer
      // would be undefined.
      if (!(f > -2147483648.0f))
        return f != f ? 0 : INT32_MIN;
      // As a float, 2147483647 rounds up to 2147483648, so this catches the first value that
      // doesn't fit. The largest float below it, 2147483520, still converts exactly.
      if (f >= 2147483647.0f)
        return INT32_MAX;
      return static_cast<int32_t>(f);
    }
    default:
      return 0;
  }
}

// Stricter than GetNumberObj: booleans and null objects raise an error instead of counting as 0 or
// 1. Large integers may lose digits, as a float holds 24 significant bits.
float GetRealObj(const SPDFObject* object) {
  if (object != nullptr) {
    if (object->type == kObjInt)
      return static_cast<float>(static_cast<const SIntObj*>(object)->value);
    if (object->type == kObjInt64)
      return static_cast<float>(static_cast<const SInt64Obj*>(object)->value);
    if (object->type == kObjReal)
      return static_cast<const SRealObj*>(object)->value;
  }
  RaisePDFError(25, "number expected");
}

void NegateNumber(SPDFObject* object) {
  if (object != nullptr) {
    switch (object->type) {
      case kObjInt: {
        auto* i = static_cast<SIntObj*>(object);
        // Negating through unsigned arithmetic avoids signed overflow: 5 becomes -5, and the
        // smallest value, -2147483648, wraps back to itself. The 64-bit case works the same way.
        i->value = static_cast<int32_t>(0u - static_cast<uint32_t>(i->value));
        return;
      }
      case kObjInt64: {
        auto* i = static_cast<SInt64Obj*>(object);
        i->value = static_cast<int64_t>(0ull - static_cast<uint64_t>(i->value));
        return;
      }
      case kObjReal:
        static_cast<SRealObj*>(object)->value = -static_cast<SRealObj*>(object)->value;
        return;
      default:
        break;
    }
  }
  RaisePDFError(25, "number expected");
}

// Hex strings and bare words are refused here, unlike in GetTextObjOrNull. The returned bytes
// belong to the object and are valid only while it lives; `length` may be null.
const uint8_t* GetStringObj(const SPDFObject* object, uint32_t* length, int context_number) {
  if (object == nullptr ||
      (object->type != kObjString && object->type != kObjName && object->type != kObjKeyword))
    RaisePDFErrorNum(25, context_number);
  auto* s = static_cast<const SStringObj*>(object);
  if (length != nullptr)
    *length = s->length;
  return s->data;
}

const uint8_t* GetTextObjOrNull(const SPDFObject* object, uint32_t* length) {
  if (object == nullptr || (object->type != kObjHexString && object->type != kObjString &&
                            object->type != kObjName && object->type != kObjWord))
    return nullptr;
  auto* s = static_cast<const SStringObj*>(object);
  if (length != nullptr)
    *length = s->length;
  return s->data;
}

// An empty string is still accepted, because its buffer holds the terminator and so isn't null.
// Keyword objects are refused; GetStringObj takes those.
const uint8_t* GetTextObj(const SPDFObject* object, uint32_t* length) {
  const uint8_t* text = GetTextObjOrNull(object, length);
  if (text == nullptr)
    RaisePDFErrorNum(25, 0);
  return text;
}

int GetKeywordId(const SPDFObject* object) {
  if (object == nullptr || object->type != kObjKeyword)
    return kNoKeyword;
  return static_cast<const SKeyWordObj*>(object)->keyword_id;
}

bool IsKeyword(const SPDFObject* object, int id) {
  return GetKeywordId(object) == id;
}

// Relies on kKeywordTable being sorted by unsigned bytes, with a shorter text before a longer one
// that starts with it; a new keyword in the wrong place would make lookups fail. The result is the
// table position, which serves as the id.
int KeywordIdOf(const void* text, size_t length) {
  const auto* t = static_cast<const uint8_t*>(text);
  int lo = 0, hi = kKeywordCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const SKeyword& k = kKeywordTable[mid];
    const size_t n = length < k.length ? length : k.length;
    int c = n == 0 ? 0 : std::memcmp(t, k.text, n);
    // When the common part is equal, length decides: "Fl" against "FlateDecode" matches in two
    // bytes, gives -1 and continues in the lower half.
    if (c == 0)
      c = length < k.length ? -1 : length > k.length ? 1 : 0;
    if (c == 0)
      return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return kNoKeyword;
}

// Writes as many values as the array has and knows no buffer size, so the caller must have room
// for Count() floats. GetRealArrayChecked is the bounded form.
void GetRealArray(float* values, const SArrayObj* array) {
  for (uint32_t i = 0; i < array->Count(); ++i)
    values[i] = GetRealObj(array->items[i]);
}

uint32_t GetRealArrayChecked(float* values,
                             uint32_t count,
                             const SPDFObject* object,
                             const char* context) {
  if (object == nullptr || object->type != kObjArray)
    RaisePDFError(25, context);
  const auto* array = static_cast<const SArrayObj*>(object);
  // Takes the smaller of the two counts: an array of 6 read into a field of 4 gives 4 values, and
  // an array of 2 leaves the last two slots untouched. Callers need the returned count to tell.
  const uint32_t n = array->Count() < count ? array->Count() : count;
  for (uint32_t i = 0; i < n; ++i) {
    const SPDFObject* item = array->items[i];
    if (item == nullptr || item->type < kObjInt || item->type > kObjReal)
      RaisePDFError(25, "number expected");
    values[i] = GetRealObj(item);
  }
  return n;
}

void GetNameArray(TStringList* list, const SPDFObject* object, const char* context) {
  if (object == nullptr || object->type != kObjArray)
    RaisePDFError(25, context);
  for (const SPDFObject* item : static_cast<const SArrayObj*>(object)->items) {
    // A range test on the type codes: hex strings, strings, names and keywords (5 to 8) pass, bare
    // words (13) don't. Texts added before a bad item stay in the list when the error is raised.
    if (item == nullptr || item->type < kObjHexString || item->type > kObjKeyword)
      RaisePDFErrorNum(25, 0);
    const auto* s = static_cast<const SStringObj*>(item);
    list->AddText(reinterpret_cast<const char*>(s->data), s->length);
  }
}

namespace {
const SStringObj* StringData(const SPDFObject* object, uint32_t* length) {
  if (object == nullptr ||
      !((object->type >= kObjHexString && object->type <= kObjKeyword) || object->type == kObjWord))
    RaisePDFErrorNum(25, 0);
  const auto* s = static_cast<const SStringObj*>(object);
  *length = s->length;
  return s;
}
}  // namespace

const uint8_t* GetStringData(const SPDFObject* object, uint32_t* length, bool* hex) {
  const SStringObj* s = StringData(object, length);
  *hex = s->from_hex;
  return s->data;
}

const uint8_t* GetStringDataRaw(const SPDFObject* object, uint32_t* length, bool* raw) {
  const SStringObj* s = StringData(object, length);
  *raw = s->raw_output;
  return s->data;
}

// The buffer is stored in `out` before any item is read, so if a short array or a non-number
// raises, the caller still holds it and must free it. A count of 0 gives a one-element buffer.
void ReadRealArrayN(const SArrayObj* array, uint32_t count, float** out) {
  *out = static_cast<float*>(PDFAlloc(sizeof(float) * (count == 0 ? 1 : count)));
  for (uint32_t i = 0; i < count; ++i)
    (*out)[i] = GetRealObj(array->Item(i));
}

void SFloatPairs::Free() {
  PDFFree(min);
  PDFFree(max);
  min = max = nullptr;
}

// Splits alternating numbers: with count 2, the array [0 1 -1 5] gives min {0, -1} and max {1, 5}.
// Needs 2 * count items, and does nothing when the pairs are already filled.
void ReadRealPairs(const SArrayObj* array, uint32_t count, SFloatPairs* pairs) {
  if (count == 0 || pairs->min != nullptr)
    return;
  pairs->min = static_cast<float*>(PDFAlloc(sizeof(float) * count));
  pairs->max = static_cast<float*>(PDFAlloc(sizeof(float) * count));
  for (uint32_t i = 0; i < count; ++i) {
    pairs->min[i] = GetRealObj(array->Item(2 * i));
    pairs->max[i] = GetRealObj(array->Item(2 * i + 1));
  }
}

// Supplies a default only where no array exists yet, so calling it after a read keeps the values
// that were read.
void FillFloats(uint32_t count, float** out, float value) {
  if (count == 0 || *out != nullptr)
    return;
  *out = static_cast<float*>(PDFAlloc(sizeof(float) * count));
  for (uint32_t i = 0; i < count; ++i)
    (*out)[i] = value;
}

// ---- filter lists ----

SFilterRecord::~SFilterRecord() {
  ReleaseObject(parms);
}

TFilterList::~TFilterList() {
  Clear();
  PDFFree(items_);
}

// Doesn't refresh the CCITT flag; code that adds or changes filter ids has to call UpdateCcittFlag
// afterwards, as TreatFilterKey does.
SFilterRecord* TFilterList::Append(int id) {
  GrowArray(&items_, &capacity_, count_);
  auto* r = new SFilterRecord();
  r->id = id;
  items_[count_++] = r;
  return r;
}

SFilterRecord* TFilterList::Ensure(uint32_t index) {
  // A chain longer than the decoder supports is refused when the list is built.
  if (index >= 16)
    RaisePDFErrorNum(28, static_cast<int>(index));
  // Gaps are filled with kNoKeyword records, so DecodeParms may come before Filter in the
  // dictionary: whichever is read first creates the record and the other completes it.
  while (count_ <= index)
    Append(kNoKeyword);
  return items_[index];
}

void TFilterList::Clear() {
  for (uint32_t i = 0; i < count_; ++i)
    delete items_[i];
  count_ = 0;
  has_ccitt_ = false;
}

void TFilterList::Reverse() {
  for (uint32_t i = 0; i < count_ / 2; ++i)
    std::swap(items_[i], items_[count_ - 1 - i]);
}

void TFilterList::TakeFrom(TFilterList* other) {
  for (uint32_t i = 0; i < other->count_; ++i) {
    GrowArray(&items_, &capacity_, count_);
    items_[count_++] = other->items_[i];
  }
  // The records now belong to this list; the zero count keeps the other list's destructor from
  // deleting them as well.
  other->count_ = 0;
  UpdateCcittFlag();
}

void TFilterList::UpdateCcittFlag() {
  has_ccitt_ = false;
  for (uint32_t i = 0; i < count_; ++i)
    if (items_[i]->id == kKwCCITTFaxDecode || items_[i]->id == kKwCCF)
      has_ccitt_ = true;
}

bool IsFilterKeyword(int id) {
  switch (id) {
    case kKwA85:
    case kKwAHx:
    case kKwASCII85Decode:
    case kKwASCIIHexDecode:
    case kKwCCF:
    case kKwCCITTFaxDecode:
    case kKwCrypt:
    case kKwDCT:
    case kKwDCTDecode:
    case kKwFl:
    case kKwFlateDecode:
    case kKwJBIG2Decode:
    case kKwJPXDecode:
    case kKwLZW:
    case kKwLZWDecode:
    case kKwRLE:
    case kKwRunLengthDecode:
      return true;
    default:
      return false;
  }
}

namespace {
int ParserOffset(TParser* parser) {
  return parser != nullptr ? static_cast<int>(parser->Offset()) : 0;
}
}  // namespace

void SetFilterId(TParser* parser, TFilterList* list, int id, uint32_t index) {
  // The Standard record is added by the SDictObj constructor, not from a Filter value, so the name
  // is passed over without creating a record.
  if (id == kKwStandard)
    return;
  if (!IsFilterKeyword(id))
    RaisePDFErrorNum(26, ParserOffset(parser));
  list->Ensure(index)->id = id;
}

void SetFilterIdByText(TParser* parser,
                       TFilterList* list,
                       const uint8_t* text,
                       size_t length,
                       uint32_t index) {
  SetFilterId(parser, list, KeywordIdOf(text, length), index);
}

// Takes a single keyword or an array of names. A plain name object outside an array raises error
// 25, as does a null value.
void TreatFilterKey(TParser* parser, TFilterList* list, SPDFObject* value, uint32_t index) {
  if (value != nullptr && value->type == kObjKeyword) {
    SetFilterId(parser, list, static_cast<SKeyWordObj*>(value)->keyword_id, index);
  } else if (value != nullptr && value->type == kObjArray) {
    auto* a = static_cast<SArrayObj*>(value);
    uint32_t at = index;
    for (uint32_t i = 0; i < a->Count(); ++i) {
      uint32_t n;
      const uint8_t* text = GetStringObj(a->items[i], &n, 0);
      const int id = KeywordIdOf(text, n);
      // Skipping without advancing `at` leaves no gap: [Standard FlateDecode] started at 1 puts
      // FlateDecode in record 1, not 2.
      if (id == kKwStandard)
        continue;
      SetFilterId(parser, list, id, at++);
    }
  } else {
    RaisePDFErrorNum(25, ParserOffset(parser));
  }
  list->UpdateCcittFlag();
}

void TreatDecodeParms(TParser* parser,
                      TFilterList* list,
                      SPDFObject* value,
                      uint32_t index,
                      int depth) {
  if (value == nullptr)
    RaisePDFErrorNum(25, ParserOffset(parser));
  switch (value->type) {
    case kObjName:
    case kObjKeyword:
    case kObjNull:
      // No parameters for this filter: its record is left alone, but in an array the position
      // still counts. With start index 0, [null <<...>>] gives the dictionary to record 1.
      return;
    case kObjArray: {
      // Arrays of arrays would not name a filter each; one level is all the format has.
      if (depth > 0)
        RaisePDFErrorNum(25, ParserOffset(parser));
      auto* a = static_cast<SArrayObj*>(value);
      for (uint32_t i = 0; i < a->Count(); ++i)
        TreatDecodeParms(parser, list, a->items[i], index + i, depth + 1);
      return;
    }
    case kObjDict: {
      auto* d = static_cast<SDictObj*>(value);
      if (d->entries.size() == 0)
        return;
      SFilterRecord* r = list->Ensure(index);
      ReleaseObject(r->parms);
      // The record needs a reference of its own, because the entry that holds the value keeps and
      // later releases its own one.
      d->AddRef();
      r->parms = d;
      return;
    }
    default:
      RaisePDFErrorNum(25, ParserOffset(parser));
  }
}

// Fields whose key is absent keep what the caller put in `out`, normally the defaults of
// SPredictorParms. Each value is checked even if its key isn't used here, and a null object counts
// as 0 instead of leaving the default.
void ReadPredictorParms(const SDictObj* parms, SPredictorParms* out) {
  if (parms == nullptr)
    return;
  for (SDictEntry* e : parms->entries) {
    if (e->value == nullptr || e->value->type > kObjReal)
      RaisePDFErrorNum(25, 0);
    const int32_t v = GetNumberObj(e->value);
    switch (e->keyword_id) {
      case 170:
        out->predictor = v;
        break;
      case 48:
        out->colors = v;
        break;
      case 18:
        out->bits_per_component = v;
        break;
      case 49:
        out->columns = v;
        break;
      case 75:
        out->early_change = v;
        break;
      default:
        break;
    }
  }
}

}  // namespace pdf
