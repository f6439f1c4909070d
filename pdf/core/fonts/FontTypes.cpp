#include "pdf/core/fonts/FontTypes.h"

#include <cstring>

#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/ListDump.h"

namespace pdf {
namespace {

const SFontTypeEntry kFontTypes[] = {
    {"Type0", 5, 0},    {"Type1", 5, 1},   {"MMType1", 7, 2},       {"Type3", 5, 3},
    {"TrueType", 8, 4}, {"CIDFont", 7, 5}, {"CIDFontType0", 12, 6}, {"CIDFontType2", 12, 7}};

}  // namespace

int CompareKeyPrefix(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const auto* a = static_cast<const SFontTypeEntry*>(item);
  const auto* k = static_cast<const SFontTypeEntry*>(key);
  const uint32_t common = a->length < k->length ? a->length : k->length;
  const int c = common != 0 ? CompareBytes(a->name, k->name, common) : 0;
  if (c != 0 || a->length >= k->length)
    return c;
  return -1;
}

int CompareFontTypeNames(const void* item, const void* key, void* user_data) {
  const int c = CompareKeyPrefix(item, key, user_data);
  if (c != 0)
    return c;
  return static_cast<const SFontTypeEntry*>(item)->length >
                 static_cast<const SFontTypeEntry*>(key)->length
             ? 1
             : 0;
}

int FormatFontTypeEntry(char* buffer, int length, const void* item, int index) {
  if (item == nullptr)
    return FormatDumpLine(buffer, length, "<NULL>\n");
  const auto* e = static_cast<const SFontTypeEntry*>(item);
  return FormatDumpLine(buffer, length, "%i\t%.*s\t%i\n", index, static_cast<int>(e->length),
                        e->name, e->id);
}

TSortedList* NewFontTypeList() {
  auto* list = new TSortedList(15, kNoMax, CompareFontTypeNames, kListNotOwner);
  list->SetName("pFontTypesLst");
  list->SetFormatter(FormatFontTypeEntry);
  for (const SFontTypeEntry& e : kFontTypes)
    list->Add(const_cast<SFontTypeEntry*>(&e));
  return list;
}

int32_t LookupFontType(TSortedList* list, const char* name, size_t length) {
  if (name == nullptr || length > 64)
    return -1;
  const SFontTypeEntry key{name, static_cast<uint32_t>(length), -1};
  if (list == nullptr) {
    for (const SFontTypeEntry& e : kFontTypes)
      if (CompareFontTypeNames(&e, &key, nullptr) == 0)
        return e.id;
    return -1;
  }
  int position = -1;
  const auto* hit =
      static_cast<const SFontTypeEntry*>(list->FindItem(&key, CompareFontTypeNames, &position));
  return hit != nullptr ? hit->id : -1;
}

}  // namespace pdf
