// Glyph-name lookup over the static table, and the thread's lists built on it.
#include "pdf/core/runtime/GlyphNames.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pdf/core/runtime/List.h"

namespace pdf {
namespace {

// Value of exactly `digits` uppercase hex digits at text, or -1.
int32_t UpperHex(const char* text, size_t digits) {
  int32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return -1;
    v = v * 16 + d;
  }
  return v;
}

bool IsSurrogate(int32_t v) {
  return v >= 0xD800 && v <= 0xDFFF;
}

// "uniXXXX" (one BMP value) or "uXXXX" to "uXXXXXX" (up to U+10FFFF); -1 for other names.
int32_t CodedName(const char* name, size_t length) {
  if (length == 7 && std::memcmp(name, "uni", 3) == 0) {
    const int32_t v = UpperHex(name + 3, 4);
    return v < 0 || IsSurrogate(v) ? -1 : v;
  }
  if (length >= 5 && length <= 7 && name[0] == 'u') {
    const int32_t v = UpperHex(name + 1, length - 1);
    return v < 0 || IsSurrogate(v) || v > 0x10FFFF ? -1 : v;
  }
  return -1;
}

}  // namespace

const SGlyphUnicode* GlyphNameTable() {
  static const std::array<SGlyphUnicode, kGlyphNameCount> table = [] {
    std::array<SGlyphUnicode, kGlyphNameCount> rows{};
    for (uint32_t i = 0; i < kGlyphNameCount; ++i) {
      const GlyphNameRow& row = kGlyphNameRows[i];
      rows[i] = SGlyphUnicode{row.code, kGlyphNameText + row.offset, row.length};
    }
    return rows;
  }();
  return table.data();
}

int32_t FindGlyphName(const char* name, size_t length) {
  if (name == nullptr)
    return -1;
  const SGlyphUnicode key{0, name, static_cast<uint32_t>(length)};
  // The thread's name-ordered list when it has one; a thread without the library's context
  // searches the table it is built from.
  ThreadContext* context = CurrentContext();
  if (context != nullptr && context->unicode_sort_list != nullptr) {
    int position = -1;
    const auto* hit = static_cast<const SGlyphUnicode*>(
        context->unicode_sort_list->FindItem(&key, CompareGlyphNames, &position));
    return hit != nullptr ? hit->code : -1;
  }
  const SGlyphUnicode* table = GlyphNameTable();
  const SGlyphUnicode* end = table + kGlyphNameCount;
  const SGlyphUnicode* at =
      std::lower_bound(table, end, key, [](const SGlyphUnicode& a, const SGlyphUnicode& b) {
        return CompareGlyphNames(&a, &b, nullptr) < 0;
      });
  if (at == end || CompareGlyphNames(at, &key, nullptr) != 0)
    return -1;
  return at->code;
}

int32_t GlyphNameToUnicode(const char* name, size_t length) {
  if (name == nullptr || length == 0)
    return 32;
  if (name[0] == '.')
    return 0;
  int32_t v = FindGlyphName(name, length);
  if (v < 0)
    v = CodedName(name, length);
  return v < 0 ? 32 : v;
}

int CompareGlyphCodes(const void* item, const void* key, void* user_data) {
  (void)user_data;
  const auto* a = static_cast<const SGlyphUnicode*>(item);
  const auto* b = static_cast<const SGlyphUnicode*>(key);
  if (a == nullptr || b == nullptr)
    return -2;
  return a->code == b->code ? 0 : (a->code < b->code ? -1 : 1);
}

namespace {

// The list over the table kept in `slot`, made on first use. The table is stored in name
// order, so a list in that order is appended to; one in another order is filled by sorted
// insertion, which keeps for each key the name that comes first.
TSortedList* TableList(TSortedList*& slot, CompareFn compare, const char* name, bool name_order) {
  if (slot == nullptr) {
    auto* list = new TSortedList(kGlyphNameCount, kNoMax, compare, 0);
    list->SetName(name);
    const SGlyphUnicode* table = GlyphNameTable();
    for (uint32_t i = 0; i < kGlyphNameCount; ++i) {
      auto* row = const_cast<SGlyphUnicode*>(&table[i]);
      if (name_order)
        list->Append(row);
      else
        list->Add(row);
    }
    slot = list;
  }
  return slot;
}

}  // namespace

TSortedList* UnicodeSortList(ThreadContext* context) {
  return TableList(context->unicode_sort_list, CompareGlyphNames, "gpUnicodeSortLst", true);
}

TSortedList* UnicodeSortListByCode(ThreadContext* context) {
  return TableList(context->unicode_sort_list2, CompareGlyphCodes, "gpUnicodeSortLst2", false);
}

}  // namespace pdf
