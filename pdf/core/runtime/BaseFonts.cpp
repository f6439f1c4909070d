#include "pdf/core/runtime/BaseFonts.h"

#include <cstring>

#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/ListDump.h"
#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {

const SBaseFontEntry kBaseFontTable[kBaseFontCount] = {
    {{"NimbusMonL-Regu", 7, 0}, 0x31, 335, 805},
    {{"NimbusMonL-Bold", 12, 1}, 0x31, 335, 801},
    {{"NimbusMonL-BoldObli", 19, 2}, 0x31, 335, 801},
    {{"NimbusMonL-ReguObli", 15, 3}, 0x31, 335, 805},
    {{"NimbusSanL-Regu", 7, 4}, 0x22, 335, 931},
    {{"NimbusSanL-Bold", 12, 5}, 0x22, 335, 962},
    {{"NimbusSanL-BoldItal", 18, 6}, 0x22, 335, 962},
    {{"NimbusSanL-ReguItal", 14, 7}, 0x22, 335, 931},
    {{"StandardSymL", 6, 8}, 0x00, 257, 1010},
    {{"NimbusRomNo9L-Medi", 22, 9}, 0x12, 335, 935},
    {{"NimbusRomNo9L-MediItal", 28, 10}, 0x12, 335, 921},
    {{"NimbusRomNo9L-ReguItal", 24, 11}, 0x12, 335, 883},
    {{"NimbusRomNo9L-Regu", 17, 12}, 0x12, 335, 898},
    {{"Dingbats", 12, 13}, 0x00, 270, 820},
};

namespace {

// The list holds each entry's key, the entry's first member.
const SBaseFontEntry* EntryOf(const void* item) {
  return reinterpret_cast<const SBaseFontEntry*>(static_cast<const SFontTypeEntry*>(item));
}

// Whole record names: the compare length plays no part in a lookup by name.
int CompareWholeBaseFontName(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  const auto* a = static_cast<const SFontTypeEntry*>(item);
  const auto* k = static_cast<const SFontTypeEntry*>(key);
  return CompareCountedBytes(a->name, std::strlen(a->name), k->name, k->length);
}

}  // namespace

void InitBaseFontList(ThreadContext* context) {
  auto* list = new TSortedList(15, kNoMax, CompareKeyPrefix, kListNotOwner);
  context->base_font_list = list;
  list->SetName("gpBaseFontLst");
  list->SetFormatter(FormatBaseFontEntry);
  for (const SBaseFontEntry& entry : kBaseFontTable)
    list->Append(const_cast<SFontTypeEntry*>(&entry.key));
}

const SBaseFontEntry* FindBaseFont(const char* name, size_t length) {
  // Longer than any record name: no entry, and no compare reads past a short item.
  if (name == nullptr || length == 0 || length > 64)
    return nullptr;
  const SFontTypeEntry key{name, static_cast<uint32_t>(length), -1};
  ThreadContext* context = CurrentContext();
  TSortedList* list = context != nullptr ? context->base_font_list : nullptr;
  if (list == nullptr) {
    for (const SBaseFontEntry& entry : kBaseFontTable) {
      if (CompareWholeBaseFontName(&entry.key, &key, nullptr) == 0)
        return &entry;
    }
    return nullptr;
  }
  // The table keeps its stored order, which is not name order: the lookup walks the list.
  int position = -1;
  void* item = list->FindLinearWith(&key, CompareWholeBaseFontName, 0, 1, &position);
  return item != nullptr ? EntryOf(item) : nullptr;
}

int FormatBaseFontEntry(char* buffer, int length, const void* item, int index) {
  if (item == nullptr)
    return FormatDumpLine(buffer, length, "<NULL>\n");
  const SBaseFontEntry* e = EntryOf(item);
  return FormatDumpLine(buffer, length, "%i\t%s\t%i\t%#.2x\t%i\t%i\n", index, e->key.name,
                        e->key.id, e->pitch_and_family, e->glyph_count, e->font_box_top);
}

}  // namespace pdf
