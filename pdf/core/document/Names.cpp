// Entry and name helpers of the document code.
#include "pdf/core/document/Names.h"

#include <cstring>
#include <string>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Memory.h"
#include "platform/win/CodePage.h"

namespace pdf {

// Builds small direct objects and edits dictionaries by key text. New objects carry -1 for both
// numbers; putting a literal string into a dictionary gives it that dictionary's numbers, so the
// dictionary must have its own numbers before the string is added. Lookup stops at the first
// matching entry, while removal drops every match and keeps the order of the rest.
void PutEntry(SDictObj* dict, const char* key, SPDFObject* value) {
  const size_t n = std::strlen(key);
  dict->AddEntry(key, n, KeywordIdOf(key, n), value);
  if (value != nullptr && value->type == kObjString) {
    value->parent_number = dict->number;
    value->parent_generation = dict->generation;
  }
}

SPDFObject* MakeName(const char* text, TParser* owner) {
  return new SStringObj(kObjName, text, std::strlen(text), -1, -1, owner);
}

SPDFObject* MakeInt(int32_t value, TParser* owner) {
  return new SIntObj(value, -1, -1, owner);
}

SPDFObject* MakeReal(float value, TParser* owner) {
  return new SRealObj(value, -1, -1, owner);
}

SPDFObject* MakeString(const void* bytes, size_t length, TParser* owner) {
  return new SStringObj(kObjString, bytes, length, -1, -1, owner);
}

SPDFObject* MakeHexString(const uint8_t* bytes, size_t length, TParser* owner) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Scratch text, two digits a byte: 0x1F becomes 1 then F. It is freed on both paths, after a
  // throw too.
  auto* text = static_cast<char*>(PDFAlloc(2 * length + 1));
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  SPDFObject* s = nullptr;
  try {
    s = new SStringObj(kObjHexString, text, 2 * length, -1, -1, owner);
  } catch (...) {
    PDFFree(text);
    throw;
  }
  PDFFree(text);
  return s;
}

// Lengths are compared first, so Page does not match Pages. Null means either no such key or an
// entry whose value is null.
SPDFObject* FindByKey(const SDictObj* dict, const char* key) {
  const size_t n = std::strlen(key);
  for (SDictEntry* e : dict->entries)
    if (e->key_length == n && std::memcmp(e->key, key, n) == 0)
      return e->value;
  return nullptr;
}

void RemoveKey(SDictObj* dict, const char* key) {
  const size_t n = std::strlen(key);
  // The entry list has no removal; drop matching entries by rebuilding.
  SEntryList rest;
  rest.TakeFrom(&dict->entries);
  for (SDictEntry* e : rest) {
    if (e->key_length == n && std::memcmp(e->key, key, n) == 0)
      continue;
    auto* copy = new SDictEntry(e->key, e->key_length, e->keyword_id, e->value);
    // The old entry and its copy both point at the value until rest is destroyed, so the copy
    // takes a reference of its own.
    if (e->value != nullptr)
      e->value->AddRef();
    dict->entries.Push(copy);
  }
}

char* TargetPath(const uint8_t* name, uint32_t length, bool wide) {
  std::string path;
  if (!wide) {
    path.assign(reinterpret_cast<const char*>(name), length);
  } else {
    // The UTF-16LE units up to the terminator, converted as the platform converts the file
    // names it opens, so that both reach the same file.
    std::u16string units;
    units.reserve(length / 2);
    // Low byte first: 0x41 0x00 gives 0x0041. An odd last byte is ignored, so a length of 5 yields
    // two units at most.
    for (uint32_t i = 0; i + 1 < length; i += 2) {
      const auto c = static_cast<char16_t>(name[i] | name[i + 1] << 8);
      if (c == 0)
        break;
      units.push_back(c);
    }
    path = win::Utf16ToBytes(units);
  }
  auto* p = static_cast<char*>(PDFAlloc(path.size() + 1));
  std::memcpy(p, path.data(), path.size());
  p[path.size()] = 0;
  return p;
}

}  // namespace pdf
