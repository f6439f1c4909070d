// The document's font-type list: the eight font subtype names with the kind each gives,
// sorted by name, which font dictionaries' Subtype values are looked up in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdf {

class TSortedList;

// An item of the list, and the key a lookup passes: a name of `length` bytes.
struct SFontTypeEntry {
  const char* name;
  uint32_t length;
  int32_t id;
};

// Orders an item's name against a key's over the key's length, never reading past the
// item's name: a shorter item orders first. -2 when either is null.
int CompareKeyPrefix(const void* item, const void* key, void* user_data);
// The same, and a name that only begins with the key orders after it: a lookup then finds
// "CIDFont" itself, not "CIDFontType0", and "Type" nothing.
int CompareFontTypeNames(const void* item, const void* key, void* user_data);
// "%i\t%s\t%i\n" with the index, the name and the kind; "<NULL>\n" for a null item.
int FormatFontTypeEntry(char* buffer, int length, const void* item, int index);

// "pFontTypesLst" (grow step 15): CIDFont 5, CIDFontType0 6, CIDFontType2 7, MMType1 2,
// TrueType 4, Type0 0, Type1 1, Type3 3. The items are constant; the list owns none.
TSortedList* NewFontTypeList();
// The kind of a subtype name, or -1 when the list has no such name; without a list, the
// same names are searched in the constant table the lists are filled from.
int32_t LookupFontType(TSortedList* list, const char* name, size_t length);

}  // namespace pdf
