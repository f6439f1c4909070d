// Character records, output glyph lists, glyph-name lookup and glyph-table publishing.
#include "pdf/render/fontfile/GlyphLists.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/GlyphNames.h"
#include "pdf/core/runtime/List.h"
#include "pdf/render/fontfile/CffPrimitives.h"

namespace pdf {
namespace {

SCharInfo* RecordAt(const TList& list, int index) {
  return static_cast<SCharInfo*>(list.GetItemOrNull(index));
}

// A record with its fields and no alternates.
std::unique_ptr<SCharInfo> CopyFields(const SCharInfo& record) {
  auto copy = std::make_unique<SCharInfo>();
  copy->name = record.name;
  copy->SrcCodeLen = record.SrcCodeLen;
  copy->SID = record.SID;
  copy->Unicode = record.Unicode;
  copy->W = record.W;
  copy->Lsb = record.Lsb;
  return copy;
}

int CopyText(char* buffer, int length, const std::string& text) {
  if (buffer == nullptr || length <= 0)
    return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(length) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

int UnicodeOf(const void* item) {
  return static_cast<const SCharInfo*>(item)->Unicode;
}

int KeyValue(const void* key) {
  return static_cast<int>(reinterpret_cast<intptr_t>(key));
}

}  // namespace

// ---- TCharInfoAlternates ----

SCharInfo* TCharInfoAlternates::iterator::operator*() const {
  return RecordAt(*list_, index_);
}

TCharInfoAlternates& TCharInfoAlternates::operator=(TCharInfoAlternates&& other) noexcept {
  if (this != &other) {
    delete list_;
    list_ = other.list_;
    other.list_ = nullptr;
  }
  return *this;
}

TCharInfoAlternates::~TCharInfoAlternates() {
  delete list_;
}

const TList* TCharInfoAlternates::list() const {
  return list_;
}

size_t TCharInfoAlternates::size() const {
  return list_ != nullptr ? static_cast<size_t>(list_->GetCount()) : 0;
}

SCharInfo* TCharInfoAlternates::operator[](size_t index) const {
  return list_ != nullptr ? list_->GetItemOrNull(static_cast<int>(index)) : nullptr;
}

void TCharInfoAlternates::push_back(std::unique_ptr<SCharInfo> record) {
  if (list_ == nullptr)
    list_ = new TCharInfoList(5);
  list_->Append(std::move(record));
}

void TCharInfoAlternates::clear() {
  if (list_ != nullptr)
    list_->Clear();
}

// ---- TCharInfoList ----

TCharInfoList::TCharInfoList(uint32_t step) : TCharInfoList(step, kNoMax, nullptr, nullptr, 0) {}

TCharInfoList::TCharInfoList(uint32_t step,
                             uint32_t max_count,
                             CompareFn compare,
                             void* user_data,
                             uint32_t flags)
    : TList(step, max_count, compare, flags | kListNotOwner, 0) {
  SetUserData(user_data);
  SetFormatter(FormatCharInfoItem);
}

TCharInfoList::TCharInfoList(TCharInfoList&& other) noexcept
    : TList(other.step_, other.max_count_, other.compare_, other.flags_, 0) {
  SetUserData(other.user_data_);
  SetFormatter(other.format_);
  std::swap(items_, other.items_);
  std::swap(count_, other.count_);
  std::swap(capacity_, other.capacity_);
}

TCharInfoList::~TCharInfoList() {
  Clear();
}

void TCharInfoList::Clear() {
  for (uint32_t i = 0; i < count_; ++i) {
    delete static_cast<SCharInfo*>(items_[i]);
    items_[i] = nullptr;
  }
  TList::Clear();
}

SCharInfo* TCharInfoList::GetItemOrNull(int index) const {
  if (index < 0 || index >= GetCount())
    return nullptr;
  return static_cast<SCharInfo*>(items_[index]);
}

void TCharInfoList::EnsureCount(int index) {
  if (index < GetCount())
    return;
  const uint32_t wanted = static_cast<uint32_t>(index) + 1;
  // Lists filled by rising index grow by half their size, so filling n entries copies O(n).
  if (capacity_ < wanted) {
    const uint64_t grown =
        std::max<uint64_t>(uint64_t{capacity_} + capacity_ / 2, uint64_t{capacity_} + step_);
    Expand(
        static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(grown, wanted), max_count_)));
  }
  AddN(nullptr, wanted - count_);
}

void TCharInfoList::Append(std::unique_ptr<SCharInfo> record) {
  if (TList::Append(record.get()) < 0)
    RaiseListError(kLibListAtMaxSize);
  static_cast<void>(record.release());  // the list owns it now
}

void TCharInfoList::Replace(int index, std::unique_ptr<SCharInfo> record) {
  delete static_cast<SCharInfo*>(SetItem(index, record.release()));
}

void TCharInfoList::AddAlternate(int index, std::unique_ptr<SCharInfo> record) {
  if (index < 0)
    return;
  EnsureCount(index);
  SCharInfo* slot = GetItemOrNull(index);
  if (slot == nullptr)
    Replace(index, std::move(record));
  else
    slot->alternates.push_back(std::move(record));
}

bool TCharInfoList::HasUnicode(int index, int unicode) const {
  const SCharInfo* r = GetItemOrNull(index);
  if (r == nullptr)
    return false;
  if (r->Unicode == unicode)
    return true;
  for (const SCharInfo* a : r->alternates) {
    if (a->Unicode == unicode)
      return true;
  }
  return false;
}

int TCharInfoList::MapCode(int index, int unicode, int src_code_len, bool exclusive) {
  if (index < 0)
    return 0;
  if (HasUnicode(index, unicode))
    return 0;
  SCharInfo* r = GetItemOrNull(index);
  if (r != nullptr && r->Unicode == 0) {
    r->Unicode = unicode;
    return 1;
  }
  if (r != nullptr && exclusive)
    return 0;
  auto record = std::make_unique<SCharInfo>();
  record->SrcCodeLen = src_code_len;
  record->Unicode = unicode;
  AddAlternate(index, std::move(record));
  return 1;
}

void TCharInfoList::SetWidth(int index, int width) {
  SCharInfo* r = GetItemOrNull(index);
  if (r == nullptr)
    return;
  r->W = width;
  for (SCharInfo* a : r->alternates)
    a->W = width;
}

SCharInfo* TCharInfoList::FindByName(const std::string& name, int* index) const {
  *index = -1;
  if (name.empty())
    return nullptr;
  for (int i = 0; i < GetCount(); ++i) {
    SCharInfo* r = GetItemOrNull(i);
    if (r != nullptr && r->name == name) {
      *index = i;
      return r;
    }
  }
  return nullptr;
}

SCharInfo* TCharInfoList::FindBySID(int sid, int* index) const {
  *index = -1;
  if (sid <= 0)
    return nullptr;
  for (int i = 0; i < GetCount(); ++i) {
    SCharInfo* r = GetItemOrNull(i);
    if (r != nullptr && r->SID == sid) {
      *index = i;
      return r;
    }
  }
  return nullptr;
}

int TCharInfoList::FirstSrcCodeLen() const {
  for (int i = 0; i < GetCount(); ++i) {
    const SCharInfo* r = GetItemOrNull(i);
    if (r != nullptr && r->SrcCodeLen != 0)
      return r->SrcCodeLen;
  }
  return 0;
}

bool TCharInfoList::SetFirstSrcCodeLen(int length) {
  for (int i = 0; i < GetCount(); ++i) {
    SCharInfo* r = GetItemOrNull(i);
    if (r != nullptr && r->SrcCodeLen == 0) {
      r->SrcCodeLen = length;
      return true;
    }
  }
  return false;
}

std::unique_ptr<SCharInfo> TCharInfoList::CopyRecord(const SCharInfo& record) {
  auto copy = CopyFields(record);
  for (const SCharInfo* a : record.alternates)
    copy->alternates.push_back(CopyRecord(*a));
  return copy;
}

void TCharInfoList::Assign(const TCharInfoList& other) {
  if (other.GetCount() > 0)
    EnsureCount(other.GetCount() - 1);
  for (int i = 0; i < other.GetCount(); ++i) {
    const SCharInfo* r = other.GetItemOrNull(i);
    if (r != nullptr)
      Replace(i, CopyRecord(*r));
  }
}

void TCharInfoList::Merge(const TCharInfoList& other) {
  for (int i = 0; i < other.GetCount(); ++i) {
    const SCharInfo* o = other.GetItemOrNull(i);
    if (o == nullptr)
      continue;
    SCharInfo* r = GetItemOrNull(i);
    if (r == nullptr) {
      EnsureCount(i);
      Replace(i, CopyRecord(*o));
      continue;
    }
    if (r->W != 0 || o->W == 0) {
      r->name = o->name;
      r->SrcCodeLen = o->SrcCodeLen;
      r->SID = o->SID;
      r->Unicode = o->Unicode;
      r->alternates.clear();
      for (const SCharInfo* a : o->alternates) {
        auto copy = CopyRecord(*a);
        copy->W = r->W;
        copy->Lsb = r->Lsb;
        r->alternates.push_back(std::move(copy));
      }
    }
  }
}

// ---- TCharStringsList ----

TCharStringsList::TCharStringsList()
    : TSortedList(100, kNoMax, CompareCharStringCodes, kListNotOwner) {}

TCharStringsList::~TCharStringsList() {
  Clear();
}

void TCharStringsList::Clear() {
  for (uint32_t i = 0; i < count_; ++i) {
    delete static_cast<SCharString*>(items_[i]);
    items_[i] = nullptr;
  }
  TList::Clear();
}

void TCharStringsList::CopyFrom(const TCharStringsList& other) {
  if (&other == this)
    return;
  Clear();
  if (capacity_ < other.count_)
    Expand(other.count_);
  for (int i = 0; i < other.GetCount(); ++i) {
    auto record = std::make_unique<SCharString>(other.GetItem(i));
    if (TList::Append(record.get()) < 0)
      RaiseListError(kLibListAtMaxSize);
    static_cast<void>(record.release());  // the list owns it now
  }
  keep_source_indexes = other.keep_source_indexes;
}

bool TCharStringsList::Add(SCharString glyph) {
  auto record = std::make_unique<SCharString>(std::move(glyph));
  int position = -1;
  int at;
  switch (Search(&position, record.get())) {
    case 0:
      return false;  // the glyph already listed for that value stays
    case 1:
      at = Insert(position, record.get());
      break;
    case -1:
      at = Insert(position + 1, record.get());
      break;
    default:
      at = TList::Append(record.get());
      break;
  }
  if (at < 0)
    RaiseListError(kLibListAtMaxSize);
  static_cast<void>(record.release());  // the list owns it now
  return true;
}

int GlyphNameToUnicode(const std::string& name) {
  if (name.empty())
    return 0;
  return pdf::GlyphNameToUnicode(name.data(), name.size());
}

int SPdfWidths::Get(int code) const {
  if (code < first || code > last)
    return 0;
  const size_t i = static_cast<size_t>(code - first);
  return i < widths.size() ? widths[i] : 0;
}

// ---- TGlyphTable ----

// Values hash to 0..510, so 9 bits give each its own bucket.
TGlyphTable::TGlyphTable()
    : THashList(9,
                HashGlyphCode,
                HashCodeKey,
                CompareGlyphRecCodes,
                CompareGlyphRecCodeKey,
                4,
                kListNotOwner) {
  SetFormatter(FormatGlyphRec);
}

TGlyphTable::~TGlyphTable() {
  for (uint32_t b = 0; b < count_; ++b) {
    TList* bucket = Bucket(static_cast<int>(b));
    if (bucket == nullptr)
      continue;
    for (uint32_t i = 0; i < bucket->GetCount(); ++i)
      delete static_cast<SCharInfo*>(bucket->GetItem(static_cast<int>(i)));
    bucket->Clear();
    delete bucket;
    items_[b] = nullptr;
  }
}

void TGlyphTable::Add(const SCharInfo& record) {
  std::unique_ptr<SCharInfo> copy = CopyFields(record);
  AddAlways(copy.get());
  static_cast<void>(copy.release());  // the list owns it now
}

const SCharInfo* TGlyphTable::Find(int unicode) const {
  // FindKey is the hash list's own lookup; it notes the index it found.
  auto* self = const_cast<TGlyphTable*>(this);
  return static_cast<const SCharInfo*>(
      self->FindKey(reinterpret_cast<const void*>(static_cast<intptr_t>(unicode))));
}

std::string TGlyphTable::Dump() const {
  std::vector<const SCharInfo*> records;
  for (uint32_t b = 0; b < count_; ++b) {
    const TList* bucket = Bucket(static_cast<int>(b));
    for (uint32_t i = 0; bucket != nullptr && i < bucket->GetCount(); ++i)
      records.push_back(static_cast<const SCharInfo*>(bucket->GetItem(static_cast<int>(i))));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const SCharInfo* a, const SCharInfo* b) { return a->Unicode < b->Unicode; });
  std::string out;
  int i = 0;
  for (const SCharInfo* r : records)
    out += FormatCharInfo(i++, r);
  return out;
}

namespace {

void PublishRecord(const SCharInfo& r,
                   const SPdfWidths& widths,
                   bool truetype_scale,
                   TGlyphTable* table) {
  SCharInfo copy;
  CopyCharFields(r, &copy);
  if (r.Unicode != 0) {
    const int w = widths.Get(r.Unicode);
    if (w != 0)
      copy.W = truetype_scale ? 2 * w : w;
  }
  table->Add(copy);
}

}  // namespace

void PublishCharInfoList(const TCharInfoList& list,
                         const SPdfWidths& widths,
                         bool truetype_scale,
                         TGlyphTable* table) {
  for (int i = 0; i < list.GetCount(); ++i) {
    const SCharInfo* r = list.GetItemOrNull(i);
    if (r == nullptr)
      continue;
    PublishRecord(*r, widths, truetype_scale, table);
    for (const SCharInfo* a : r->alternates) {
      SCharInfo alt;
      alt.name = a->name.empty() ? r->name : a->name;
      alt.SrcCodeLen = a->SrcCodeLen;
      alt.SID = a->SID;
      alt.Unicode = a->Unicode;
      alt.W = a->W;
      alt.Lsb = a->Lsb;
      PublishRecord(alt, widths, truetype_scale, table);
    }
  }
  table->filled = true;
}

void PublishCharStrings(const TCharStringsList& list, TGlyphTable* table) {
  for (int i = 0; i < list.GetCount(); ++i) {
    const SCharString& g = list.GetItem(i);
    SCharInfo r;
    r.name = g.name;
    r.SID = g.SID;
    r.Unicode = g.Unicode;
    r.W = g.W;
    r.Lsb = g.Lsb;
    table->Add(r);
  }
  table->filled = true;
}

std::string FormatCharInfo(int index, const SCharInfo* r) {
  char line[512];
  if (r == nullptr) {
    std::snprintf(line, sizeof line, "%i(%#.4x): NULL\n", index, index);
    return line;
  }
  const std::string name = r->name.substr(0, 200);
  std::snprintf(line, sizeof line,
                "%i(%#.4x): Unicode=%i(%#.4x),[%s(SID=%i)],W=%i,Lsb=%i,SrcCodeLen=%i\n", index,
                index, r->Unicode, r->Unicode, name.c_str(), r->SID, r->W, r->Lsb, r->SrcCodeLen);
  std::string out = line;
  if (!r->alternates.empty()) {
    out += "{\n";
    for (const SCharInfo* a : r->alternates) {
      std::snprintf(
          line, sizeof line, "[%i(%#.4x): Unicode=%i(%#.4x),[%s(SID=%i)],W=%i,Lsb=%i,SCL=%i]\n",
          index, index, a->Unicode, a->Unicode, name.c_str(), a->SID, a->W, a->Lsb, a->SrcCodeLen);
      out += line;
    }
    out += "}\n";
  }
  return out;
}

}  // namespace pdf

namespace pdf {

int FormatCharInfoItem(char* buffer, int length, const void* item, int index) {
  return CopyText(buffer, length, FormatCharInfo(index, static_cast<const SCharInfo*>(item)));
}

int FormatGlyphRec(char* buffer, int length, const void* item, int index) {
  return CopyText(buffer, length, FormatCharInfo(index, static_cast<const SCharInfo*>(item)));
}

int CompareCharStringCodes(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  return CompareInts(static_cast<const SCharString*>(item)->Unicode,
                     static_cast<const SCharString*>(key)->Unicode);
}

int HashGlyphCode(const void* item) {
  const int v = UnicodeOf(item) & 0xFFFF;
  return (v & 0xFF) + (v >> 8);
}

int HashCodeKey(const void* key) {
  const int v = KeyValue(key) & 0xFFFF;
  return (v & 0xFF) + (v >> 8);
}

int CompareGlyphRecCodes(const void* item, const void* key, void*) {
  return CompareInts(UnicodeOf(item), UnicodeOf(key));
}

int CompareGlyphRecCodeKey(const void* item, const void* key, void*) {
  return CompareInts(UnicodeOf(item), KeyValue(key));
}

}  // namespace pdf
