// Reading colour space values of a resource set into colour space objects.
#include "pdf/core/color/ColorSpaceList.h"

#include "pdf/core/runtime/List.h"

#include <cstring>
#include <string_view>

#include "pdf/core/functions/Functions.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

// Turns PDF colour space values into TColorSpace objects held in a list. TreatColorSpaceRight
// resolves a value and sends it on by object type: names to a device space or an earlier entry,
// arrays to the reader for their family, dictionaries entry by entry back to itself. Bases and
// alternates come through TreatInnerCS one level deeper, so the depth limit bounds the recursion.
// An entry is either owned and deleted here, or borrowed through the object table under an alias.
// Objects loaded on the way stay in held_ while the list lives.
bool TextOf(const SPDFObject* object, const char** text, size_t* length) {
  if (object == nullptr || (object->type != kObjName && object->type != kObjKeyword &&
                            object->type != kObjString && object->type != kObjHexString))
    return false;
  // The bytes are not copied and belong to the object. Callers go by the length instead of looking
  // for a terminator.
  const auto* s = static_cast<const SStringObj*>(object);
  *text = reinterpret_cast<const char*>(s->data);
  *length = s->length;
  return true;
}

bool IsNameObj(const SPDFObject* object) {
  return object != nullptr && (object->type == kObjName || object->type == kObjKeyword);
}

// A string object spelling the same word gives false, since only names and keywords count.
// Comparing lengths first keeps memcmp within both buffers.
bool NameIs(const SPDFObject* object, const char* word) {
  const char* text = nullptr;
  size_t length = 0;
  return IsNameObj(object) && TextOf(object, &text, &length) && std::strlen(word) == length &&
         std::memcmp(text, word, length) == 0;
}

// With duplicate keys the first entry wins. The value comes back as stored, so it may still be a
// reference that the caller has to resolve.
SPDFObject* EntryOf(const SDictObj* dict, const char* key) {
  const size_t n = std::strlen(key);
  for (SDictEntry* e : dict->entries)
    if (e->key_length == n && std::memcmp(e->key, key, n) == 0)
      return e->value;
  return nullptr;
}

// At most `count` numbers of an array into `out` (25 for a non-number or a non-array).
void ReadNumbers(const SPDFObject* value, float* out, uint32_t count) {
  if (value == nullptr || value->type != kObjArray)
    RaisePDFError(25, "number expected");
  const auto* array = static_cast<const SArrayObj*>(value);
  // A short array leaves the rest of out untouched, so out must hold usable values beforehand:
  // [0.9 1] with a count of 3 writes out[0] and out[1] and keeps out[2].
  for (uint32_t i = 0; i < array->Count() && i < count; ++i) {
    const SPDFObject* item = array->items[i];
    if (item == nullptr || item->type < kObjInt || item->type > kObjReal)
      RaisePDFError(25, "number expected");
    out[i] = GetRealObj(item);
  }
}

float ReadNumber(const SPDFObject* value) {
  if (value == nullptr || value->type < kObjInt || value->type > kObjReal)
    RaisePDFError(25, "number expected");
  return GetRealObj(value);
}

// A new space held until it is in the list or the reading failed.
template <typename T>
struct SpaceHold {
  T* space;
  // RaisePDFError leaves a reader by an exception, so this destructor is what frees a half-read
  // space. After Release the pointer is null and the delete does nothing.
  ~SpaceHold() { delete space; }
  T* Release() {
    T* s = space;
    space = nullptr;
    return s;
  }
};

}  // namespace

TColorSpaceList::TColorSpaceList(IObjectTable* objects) : objects_(objects) {}

TColorSpaceList::~TColorSpaceList() {
  for (uint32_t i = 0; i < count_; ++i) {
    // A borrowed space belongs to the list kept by the object table; deleting it here would free
    // it under the other lists that use it.
    if (!IsBorrowed(i))
      delete items_[i];
    PDFFree(aliases_[i]);
  }
  PDFFree(items_);
  PDFFree(borrowed_);
  PDFFree(aliases_);
  // held_ goes last: releasing an object may drop the spaces borrowed from its entry.
}

// Appends an owned entry without an alias. The three arrays grow together, to 8, then 16, then 32,
// because one index addresses the space, its flag and its alias.
void TColorSpaceList::Add(TColorSpace* space) {
  if (count_ == capacity_) {
    const uint32_t fresh = capacity_ == 0 ? 8 : capacity_ * 2;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the list holds pointers to the spaces.
    auto** grown = static_cast<TColorSpace**>(PDFAlloc(sizeof(TColorSpace*) * fresh));
    auto* flags = static_cast<uint8_t*>(PDFAlloc(fresh));
    auto** names = static_cast<char**>(PDFAlloc(sizeof(char*) * fresh));
    std::memset(flags, 0, fresh);
    std::memset(static_cast<void*>(names), 0, sizeof(char*) * fresh);
    // On the first growth the old arrays are still null, and memcpy must not get null pointers
    // even for zero bytes.
    if (count_ != 0) {
      // NOLINTNEXTLINE(bugprone-sizeof-expression): the list holds pointers to the spaces.
      std::memcpy(grown, items_, sizeof(TColorSpace*) * count_);
      std::memcpy(flags, borrowed_, count_);
      std::memcpy(static_cast<void*>(names), aliases_, sizeof(char*) * count_);
    }
    PDFFree(items_);
    PDFFree(borrowed_);
    PDFFree(aliases_);
    items_ = grown;
    borrowed_ = flags;
    aliases_ = names;
    capacity_ = fresh;
  }
  borrowed_[count_] = 0;
  aliases_[count_] = nullptr;
  items_[count_++] = space;
}

// The alias is built before Add, so a failure to build it leaves no entry behind. Add marks the
// new slot as owned, so the flag and alias are set afterwards, at count_ - 1.
TColorSpace* TColorSpaceList::AddBorrowed(TColorSpace* space, const char* name, size_t length) {
  char* alias = nullptr;
  if (name != nullptr) {
    alias = static_cast<char*>(PDFAlloc(length + 1));
    std::memcpy(alias, name, length);
    alias[length] = 0;
  }
  try {
    Add(space);
  } catch (...) {
    PDFFree(alias);
    throw;
  }
  borrowed_[count_ - 1] = 1;
  aliases_[count_ - 1] = alias;
  return space;
}

// Null alone does not tell the outcome: done says whether the reference was dealt with. With done
// false the caller goes on to read the value itself.
TColorSpace* TColorSpaceList::TreatCachedCS(SPDFObject* reference,
                                            const char* name,
                                            size_t length,
                                            int depth,
                                            bool* done) {
  *done = false;
  // The object stays held by this list, so the entry keeps the space for it.
  SPDFObject* resolved = Resolve(reference);
  if (resolved == nullptr || resolved->type != kObjArray || resolved->IsDirect())
    return nullptr;
  if (TColorSpace* cached = objects_->CachedColorSpace(resolved)) {
    *done = true;
    return AddBorrowed(cached, name, length);
  }
  // Built unnamed in a list of its own, which the table takes over with the space; that list
  // is given the array itself, so it never holds the object it is kept with.
  auto* owner = new TColorSpaceList(objects_);
  TColorSpace* made = nullptr;
  try {
    // Bases and alternates met on the way land in owner too, so the table has to keep the whole
    // list and not just the space. Passing the loaded array instead of the reference keeps this
    // call from coming back to TreatCachedCS for the same value.
    made = owner->TreatColorSpaceRight(resolved, nullptr, 0, true, depth);
  } catch (...) {
    delete owner;
    throw;
  }
  // When the table refuses, owner is still ours, and deleting it also deletes made, which was
  // added to it.
  if (made == nullptr || !objects_->CacheColorSpace(resolved, made, owner)) {
    delete owner;
    return nullptr;  // read here instead
  }
  *done = true;
  return AddBorrowed(made, name, length);
}

// Values that are no reference pass straight through, null included, and are not recorded in
// held_.
SPDFObject* TColorSpaceList::Resolve(SPDFObject* value) {
  if (value == nullptr || value->type != kObjRef)
    return value;
  const SPDFObject* target = static_cast<const SIndirectObj*>(value)->target;
  if (objects_ == nullptr || target == nullptr)
    RaisePDFError(59, "TColorSpaceList::TreatColorSpaceRight");
  SPDFObject* loaded = objects_->LoadObject(target->number, target->generation);
  held_.Push(loaded);
  return loaded;
}

// Entries are tried in the order they were added, so the first of two equal names wins. An owned
// space is compared by its own name, a borrowed one by its alias, because the shared object is
// built unnamed and can go by different names in different lists.
TColorSpace* TColorSpaceList::Find(const char* name, size_t length) const {
  const SNameKey key{name, length};
  for (uint32_t i = 0; i < count_; ++i) {
    if (IsBorrowed(i)) {
      const char* alias = aliases_[i];
      if (alias != nullptr && CompareCountedBytes(alias, std::strlen(alias), name, length) == 0)
        return items_[i];
    } else if (CompareColorSpaceNameKey(items_[i], &key, nullptr) == 0) {
      return items_[i];
    }
  }
  return nullptr;
}

// A value that carries no text raises 64 as well. Since only entries already present are searched,
// a name must be defined before it is used.
TColorSpace* TColorSpaceList::TreatKnownCS(const SPDFObject* name) const {
  const char* text = nullptr;
  size_t length = 0;
  TColorSpace* found = TextOf(name, &text, &length) ? Find(text, length) : nullptr;
  if (found == nullptr)
    RaisePDFError(64, "TColorSpaceList::TreatKnownCS");
  return found;
}

void TColorSpaceList::TreatCSlist(SPDFObject* value, int depth) {
  SPDFObject* dict = Resolve(value);
  if (dict == nullptr || (dict->type != kObjDict && dict->type != kObjStream))
    RaisePDFError(25, "TColorSpaceList::TreatCSlist");
  // The results are not needed here, since add puts new spaces in the list. An entry that raises
  // ends the loop, and spaces read before it stay.
  for (SDictEntry* e : static_cast<SDictObj*>(dict)->entries)
    TreatColorSpaceRight(e->value, e->key, e->key_length, true, depth);
}

TColorSpace* TColorSpaceList::TreatColorSpaceRight(SPDFObject* value,
                                                   const char* name,
                                                   size_t length,
                                                   bool add,
                                                   int depth) {
  // Depths 0 to 8 pass and 9 raises 62, so an Indexed array that is its own base ends here rather
  // than recursing without end.
  if (depth > kMaxColorSpaceDepth)
    RaisePDFError(62, "TColorSpaceList::TreatColorSpaceRight");
  // Without add there is no list entry to carry a borrowed space and its alias, so the table is
  // left out.
  if (add && objects_ != nullptr && value != nullptr && value->type == kObjRef) {
    bool done = false;
    TColorSpace* cached = TreatCachedCS(value, name, length, depth, &done);
    if (done)
      return cached;
  }
  value = Resolve(value);
  if (value == nullptr)
    RaisePDFError(59, "TColorSpaceList::TreatColorSpaceRight");
  switch (value->type) {
    case kObjName:
    case kObjKeyword: {
      // A device family's name makes a named device space; other names were defined before.
      const char* text = nullptr;
      size_t n = 0;
      TextOf(value, &text, &n);
      const int family = ColorFamilyFromKeyword(text, n);
      // A bare Pattern name yields null and no entry, which is not an error here; TreatInnerCS
      // raises 62 for it.
      if (family == kCsPattern)
        return nullptr;
      if (family >= kCsDeviceGray && family <= kCsDeviceCMYK)
        return TreatDeviceCS(value, name, length, add);
      return TreatKnownCS(value);
    }
    case kObjArray:
      return TreatArrayCS(static_cast<SArrayObj*>(value), name, length, add, depth);
    case kObjDict:
    case kObjStream:
      TreatCSlist(value, depth + 1);
      return nullptr;
    default:
      RaisePDFError(59, "TColorSpaceList::TreatColorSpaceRight");
  }
}

// Makes a separate object instead of handing out the shared device space, because it gets a name
// and object number of its own. These are set after Assign so the copied state cannot replace
// them.
TColorSpace* TColorSpaceList::TreatDeviceCS(const SPDFObject* keyword,
                                            const char* name,
                                            size_t length,
                                            bool add) {
  const char* text = nullptr;
  size_t n = 0;
  const int family = TextOf(keyword, &text, &n) ? ColorFamilyFromKeyword(text, n) : kCsNone;
  if (family < kCsDeviceGray || family > kCsDeviceCMYK)
    RaisePDFError(62, "TColorSpaceList::TreatDeviceCS");
  auto* space = new TCS_Device(family);
  space->Assign(DeviceColorSpace(family));
  space->owns_data = true;
  space->SetName(name, length);
  space->number = keyword->number;
  space->generation = keyword->generation;
  if (add)
    Add(space);
  return space;
}

// Device names, direct or behind a reference, use the shared space and take no list entry. Other
// values are passed on already resolved, so TreatCachedCS is not tried for them. An inner space is
// in the list before the space that points to it and is deleted first, so a colour space
// destructor must not read its base or alternate.
const TColorSpace* TColorSpaceList::TreatInnerCS(SPDFObject* value, int depth) {
  SPDFObject* resolved = Resolve(value);
  if (IsNameObj(resolved)) {
    const char* text = nullptr;
    size_t n = 0;
    TextOf(resolved, &text, &n);
    const int family = ColorFamilyFromKeyword(text, n);
    if (family >= kCsDeviceGray && family <= kCsDeviceCMYK)
      return DeviceColorSpace(family);
    if (family == kCsPattern)
      RaisePDFError(62, "TColorSpaceList::TreatColorSpaceRight");
  }
  TColorSpace* space = TreatColorSpaceRight(resolved, nullptr, 0, true, depth + 1);
  // Null means the value was a dictionary, which has no single space to give.
  if (space == nullptr)
    RaisePDFError(62, "TColorSpaceList::TreatColorSpaceRight");
  return space;
}

// Lets an array object met again reuse its parsed space. An unnamed request takes a match as it
// is; a named one takes a match of that name, names an unnamed match, or clones one named
// otherwise. With object 12 stored as A, a request for B gives a clone named B.
TColorSpace* TColorSpaceList::FindByObjectId(const SPDFObject* array,
                                             const char* name,
                                             size_t length,
                                             bool add) {
  if (array->number <= 0)
    return nullptr;
  for (uint32_t i = 0; i < count_; ++i) {
    TColorSpace* space = items_[i];
    // A borrowed space is shared: it is found through the object table, never renamed here.
    if (IsBorrowed(i))
      continue;
    if (space->number != array->number || space->generation != array->generation ||
        space->family() == kCsDeviceGray || space->family() == kCsDeviceRGB)
      continue;
    const char* own = space->name();
    if (name == nullptr ||
        (own != nullptr && std::strlen(own) == length && std::memcmp(own, name, length) == 0))
      return space;
    if (own == nullptr) {
      space->SetName(name, length);
      return space;
    }
    TColorSpace* copy = space->Clone();
    copy->SetName(name, length);
    if (add)
      Add(copy);
    return copy;
  }
  return nullptr;
}

TColorSpace* TColorSpaceList::TreatArrayCS(SArrayObj* array,
                                           const char* name,
                                           size_t length,
                                           bool add,
                                           int depth) {
  // An empty array gives a null head and raises 63, like a head that is no name.
  SPDFObject* head = array->Count() > 0 ? Resolve(array->items[0]) : nullptr;
  const char* text = nullptr;
  size_t n = 0;
  if (!IsNameObj(head) || !TextOf(head, &text, &n))
    RaisePDFError(63, "TColorSpaceList::TreatArrayCS");
  const int family = ColorFamilyFromKeyword(text, n);
  // CalCMYK is treated as DeviceCMYK: the rest of the array is not read, and the lookup by object
  // number below is not reached.
  if (family == kCsCalCMYK) {
    auto* space = new TCS_CalCMYK();
    space->Assign(DeviceColorSpace(kCsDeviceCMYK));
    space->owns_data = true;
    space->SetName(name, length);
    space->number = array->number;
    space->generation = array->generation;
    if (add)
      Add(space);
    return space;
  }
  // This rests on the order of the family constants: values below kCsCalGray are refused before
  // the lookup.
  if (family < kCsCalGray)
    RaisePDFError(42, "TColorSpaceList::TreatArrayCS");
  if (TColorSpace* found = FindByObjectId(array, name, length, add))
    return found;
  TColorSpace* made = nullptr;
  switch (family) {
    case kCsCalGray: {
      // The readers can raise halfway, so the space stays in a hold until its reader returns. The
      // cases below do the same.
      SpaceHold<TCS_CalGray> hold{new TCS_CalGray(name, length)};
      ReadCalArray(array, hold.space);
      made = hold.Release();
      break;
    }
    case kCsCalRGB: {
      SpaceHold<TCS_CalRGB> hold{new TCS_CalRGB(name, length)};
      ReadCalArray(array, hold.space);
      made = hold.Release();
      break;
    }
    case kCsLab: {
      SpaceHold<TCS_Lab> hold{new TCS_Lab(name, length)};
      ReadCalArray(array, hold.space);
      made = hold.Release();
      break;
    }
    case kCsICCBased: {
      SpaceHold<TCS_ICC_based> hold{new TCS_ICC_based(name, length)};
      ReadICCBased(array, hold.space, depth);
      made = hold.Release();
      break;
    }
    case kCsIndexed: {
      SpaceHold<TCS_Indexed> hold{new TCS_Indexed(name, length)};
      ReadIndexed(array, hold.space, depth);
      made = hold.Release();
      break;
    }
    case kCsSeparation: {
      SpaceHold<TCS_Separation> hold{new TCS_Separation(name, length)};
      ReadSeparation(array, hold.space, depth);
      made = hold.Release();
      break;
    }
    case kCsDeviceN: {
      SpaceHold<TCS_DeviceN> hold{new TCS_DeviceN(name, length)};
      ReadDeviceN(array, hold.space, depth);
      made = hold.Release();
      break;
    }
    case kCsPattern:
      made = new TCS_Pattern(name, length);
      break;
    default:
      RaisePDFError(42, "TColorSpaceList::TreatArrayCS");
  }
  // Negative numbers are stored as 0, which FindByObjectId does not search for, so such a space is
  // not matched to a later array.
  made->number = array->number < 0 ? 0 : array->number;
  made->generation = array->generation < 0 ? 0 : array->generation;
  // Adding comes last, so a failed read leaves no entry for this space, though inner spaces read
  // on the way stay.
  if (add)
    Add(made);
  return made;
}

// The family decides which keys count and which name an error carries. Keys that are absent or
// belong to another family leave the values the space was constructed with.
void TColorSpaceList::ReadCalArray(SArrayObj* array, TCS_CIE_Cal* space) {
  const int family = space->family();
  const char* context = family == kCsCalGray  ? "TColorSpaceList::TreatCalGrayArr"
                        : family == kCsCalRGB ? "TColorSpaceList::TreatCalRGBArr"
                                              : "TColorSpaceList::TreatLabArr";
  SPDFObject* dict = array->Count() > 1 ? Resolve(array->items[1]) : nullptr;
  if (dict == nullptr || dict->type != kObjDict)
    RaisePDFError(25, context);
  for (SDictEntry* e : static_cast<SDictObj*>(dict)->entries) {
    const std::string_view key(e->key, e->key_length);
    SPDFObject* v = Resolve(e->value);
    if (key == "BlackPoint") {
      ReadNumbers(v, space->black_point, 3);
    } else if (key == "WhitePoint") {
      // A short array is completed from these presets: [0.95] gives 0.95, 1, 0.
      float w[3] = {0, 1, 0};
      ReadNumbers(v, w, 3);
      if (family == kCsLab)
        static_cast<TCS_Lab*>(space)->SetWhitePoint(w[0], w[1], w[2]);
      else
        std::memcpy(space->white_point, w, sizeof(w));
    } else if (key == "Gamma" && family == kCsCalGray) {
      static_cast<TCS_CalGray*>(space)->gamma = ReadNumber(v);
    } else if (key == "Gamma" && family == kCsCalRGB) {
      ReadNumbers(v, static_cast<TCS_CalRGB*>(space)->gamma, 3);
    } else if (key == "Matrix" && family == kCsCalRGB) {
      ReadNumbers(v, static_cast<TCS_CalRGB*>(space)->matrix, 9);
    } else if (key == "Range" && family == kCsLab) {
      auto* lab = static_cast<TCS_Lab*>(space);
      // Starting from the present range lets a short array replace just its first limits: [-50 50]
      // changes the first pair and keeps the second.
      float r[4] = {lab->range_ab[0], lab->range_ab[1], lab->range_ab[2], lab->range_ab[3]};
      ReadNumbers(v, r, 4);
      lab->SetRange(r[0], r[1], r[2], r[3]);
    }
  }
}

void TColorSpaceList::ReadICCBased(SArrayObj* array, TCS_ICC_based* space, int depth) {
  SPDFObject* stream = array->Count() > 1 ? Resolve(array->items[1]) : nullptr;
  if (stream == nullptr || stream->type != kObjStream)
    RaisePDFError(25, "TColorSpaceList::TreatICCbasedArr");
  auto* s = static_cast<SStreamObj*>(stream);
  for (SDictEntry* e : s->entries) {
    const std::string_view key(e->key, e->key_length);
    if (key == "Alternate") {
      space->alternate = TreatInnerCS(e->value, depth);
    } else if (key == "N") {
      SPDFObject* v = Resolve(e->value);
      if (v == nullptr || v->type != kObjInt)
        RaisePDFError(25, "TColorSpaceList::TreatICCbasedArr");
      space->n = GetNumberObj(v);
      space->SetComponentsCount(space->n);
    } else if (key == "Range") {
      float r[8] = {0, 1, 0, 1, 0, 1, 0, 1};
      ReadNumbers(Resolve(e->value), r, 8);
      std::memcpy(space->icc_ranges, r, sizeof(r));
      // n is not checked until after the loop, so it is clamped here to the four pairs in r: an n
      // of 9 gives 4 passes, an n of -1 none.
      const int32_t widen = space->n < 1 ? 0 : (space->n > 4 ? 4 : space->n);
      for (int32_t i = 0; i < widen; ++i) {
        space->ranges[i][0] = r[2 * static_cast<size_t>(i)];
        space->ranges[i][1] = r[2 * static_cast<size_t>(i) + 1];
      }
    }
  }
  // Checked after the loop because N may stand anywhere among the entries.
  if (space->n < 1 || space->n > 4)
    RaisePDFError(61, "TCS_ICC_based::SetAltColorSpace");
  // The alternate is read straight after this call, which therefore has to leave it non-null even
  // when the dictionary gave none. An alternate of 3 components beside an N of 4 raises 61.
  space->SetAltColorSpace();
  if (space->alternate->components() != space->n)
    RaisePDFError(61, "TCS_ICC_based::SetAltColorSpace");
  // The bytes are handed over once N and the alternate agree. They lie in the stream object, which
  // held_ keeps alive.
  space->LoadProfile(s->data, s->data_length);
}

void TColorSpaceList::ReadIndexed(SArrayObj* array, TCS_Indexed* space, int depth) {
  if (array->Count() < 4)
    RaisePDFError(25, "TColorSpaceList::TreatIndexedArr");
  space->SetBaseColorSpace(TreatInnerCS(array->items[1], depth));
  SPDFObject* hival = Resolve(array->items[2]);
  if (hival == nullptr || hival->type < kObjInt || hival->type > kObjReal)
    RaisePDFError(25, "TColorSpaceList::TreatIndexedArr");
  // The highest index may be written as a real; GetNumberObj gives it as an integer.
  space->SetHival(GetNumberObj(hival));
  SPDFObject* lookup = Resolve(array->items[3]);
  if (lookup != nullptr && (lookup->type == kObjString || lookup->type == kObjHexString)) {
    const auto* s = static_cast<const SStringObj*>(lookup);
    space->SetPalette(s->data, s->length);
  } else if (lookup != nullptr && lookup->type == kObjStream) {
    const auto* s = static_cast<const SStreamObj*>(lookup);
    space->SetPalette(s->data, s->data_length);
  } else {
    RaisePDFError(25, "TColorSpaceList::TreatIndexedArr");
  }
}

// Null stands for the Identity name, so a caller must not take it for a failure; a value of the
// wrong type raises 25.
SFuncObj* TColorSpaceList::GetTintTransform(SPDFObject* value) {
  SPDFObject* resolved = Resolve(value);
  if (NameIs(resolved, "Identity"))
    return nullptr;
  if (resolved == nullptr || (resolved->type != kObjDict && resolved->type != kObjStream))
    RaisePDFError(25, "TColorSpaceList::GetTintTransform");
  // A function object of the file is built once while the document holds the object.
  if (objects_ != nullptr && !resolved->IsDirect()) {
    // The loaded object is the cache key, so spaces that refer to one tint function object share a
    // single SFuncObj.
    if (SFuncObj* cached = objects_->CachedFunction(resolved))
      return cached;
    SFuncObj* made = TreatFuncDict(resolved);
    objects_->CacheFunction(resolved, made);
    return made;
  }
  return TreatFuncDict(resolved);
}

void TColorSpaceList::ReadSeparation(SArrayObj* array, TCS_Separation* space, int depth) {
  if (array->Count() < 4)
    RaisePDFError(25, "TColorSpaceList::TreatSeparationArr");
  const char* text = nullptr;
  size_t n = 0;
  // A colorant that carries no text is passed over without an error, unlike in ReadDeviceN, where
  // it raises 25.
  if (TextOf(Resolve(array->items[1]), &text, &n))
    space->SetColorant(text, n);
  space->SetAltColorSpace(TreatInnerCS(array->items[2], depth));
  space->SetTintTransform(GetTintTransform(array->items[3]));
}

void TColorSpaceList::ReadDeviceN(SArrayObj* array, TCS_DeviceN* space, int depth) {
  if (array->Count() < 4)
    RaisePDFError(25, "TColorSpaceList::TreatDeviceNArr");
  SPDFObject* names = Resolve(array->items[1]);
  if (names == nullptr || names->type != kObjArray)
    RaisePDFError(25, "TColorSpaceList::TreatDeviceNArr");
  // The names are added in array order, because the tint components of a DeviceN colour follow
  // that order.
  for (SPDFObject* item : static_cast<SArrayObj*>(names)->items) {
    const char* text = nullptr;
    size_t n = 0;
    if (!TextOf(Resolve(item), &text, &n))
      RaisePDFError(25, "TColorSpaceList::TreatDeviceNArr");
    space->AddColorantName(text, n);
  }
  // An empty names array gets through the loop without an error, so it is caught here.
  if (space->colorant_count() == 0)
    RaisePDFError(25, "TColorSpaceList::TreatDeviceNArr");
  space->SetAltColorSpace(TreatInnerCS(array->items[2], depth));
  space->SetTintTransform(GetTintTransform(array->items[3]));
  if (array->Count() == 5) {
    SPDFObject* attributes = Resolve(array->items[4]);
    if (attributes == nullptr || attributes->type != kObjDict)
      RaisePDFError(25, "TColorSpaceList::TreatAttributesDict");
    SPDFObject* colorants = EntryOf(static_cast<SDictObj*>(attributes), "Colorants");
    if (colorants != nullptr) {
      colorants = Resolve(colorants);
      if (colorants->type != kObjDict)
        RaisePDFError(25, "TColorSpaceList::TreatColorantsDict");
      for (SDictEntry* e : static_cast<SDictObj*>(colorants)->entries) {
        SPDFObject* v = Resolve(e->value);
        if (v == nullptr || v->type != kObjArray)
          RaisePDFError(25, "TColorSpaceList::TreatColorantsDict");
        // The space goes into this list without the colorant's name, so this reading does not make
        // it reachable through Find.
        TreatColorSpaceRight(v, nullptr, 0, true, depth + 1);
      }
    }
  }
}

// Generation decides only between equal object numbers: 7 0 and 7 1 differ by it, while 7 0 and 8
// 0 are settled by the number.
int CompareColorSpaceRefs(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const auto* a = static_cast<const TColorSpace*>(item);
  const auto* b = static_cast<const TColorSpace*>(key);
  const int c = CompareInts(a->number, b->number);
  return c != 0 ? c : CompareInts(a->generation, b->generation);
}

int CompareColorSpaceEntries(const void* item, const void* key, void* user_data) {
  if (item == nullptr || key == nullptr)
    return -2;
  const char* a = static_cast<const TColorSpace*>(item)->name();
  const char* b = static_cast<const TColorSpace*>(key)->name();
  if (a != nullptr && b != nullptr)
    return CompareCountedBytes(a, std::strlen(a), b, std::strlen(b));
  if (a != nullptr || b != nullptr)
    return a != nullptr ? 1 : -1;
  // Without names to compare, the object number and generation tell two unnamed records apart.
  return CompareColorSpaceRefs(item, key, user_data);
}

// The key is an SNameKey and not a colour space, so Find can search with counted text, without a
// terminator and without building a record.
int CompareColorSpaceNameKey(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const char* a = static_cast<const TColorSpace*>(item)->name();
  if (a == nullptr)
    return -1;
  const auto* k = static_cast<const SNameKey*>(key);
  return CompareCountedBytes(a, std::strlen(a), k->text, k->length);
}

}  // namespace pdf
