// A process-wide cache of rebuilt font programs. A document drawn one page per library session
// would rebuild each embedded font on every page; the cache keeps the built bytes and the
// glyph records the build published, keyed by every input of the build, so that a later
// session registers the same bytes instead of building them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/render/fontfile/GlyphLists.h"

namespace pdf {

struct SBuilderData;

// A glyph record held outside the library's lists (which live in the library's heap).
struct SCachedCharInfo {
  std::string name;
  int SrcCodeLen = 0, SID = 0, Unicode = 0, W = 0, Lsb = 0;
  std::vector<SCachedCharInfo> alternates;
};

// A record list by index; absent indexes are empty records with `present` false.
struct SCachedCharList {
  std::vector<SCachedCharInfo> records;
  std::vector<bool> present;
  void Take(const TCharInfoList& list);
  // Fills an empty list with copies of the records, at the same indexes.
  void CopyTo(TCharInfoList* list) const;
  size_t Bytes() const;
};

struct SBuiltFont {
  std::string key;             // the build's inputs (BuiltFontKey)
  std::vector<uint8_t> bytes;  // the built font, whose name table carries `face`
  std::string face;            // the private face name the bytes were built under
  SCachedCharList chars;       // the records the build published
  bool has_codes = false;      // the font had a ToUnicode list, changed by the build into
  SCachedCharList codes;       // this
  // Registered by a live session: the face name is taken until that session ends, so the
  // entry is not handed out again meanwhile. Guarded by the cache's lock.
  bool in_use = false;
  uint64_t last_use = 0;
};

// Appends the inputs of a build to `key`: every field of the builder data the font set up
// (except the private face name, which the cache hands back), the lists it points to, and
// the program's bytes.
void AppendBuilderKey(const SBuilderData& b, std::string* key);
void AppendKeyBytes(const void* data, size_t length, std::string* key);

// The cached build of that key, marked in use; null when there is none or it is in use.
std::shared_ptr<SBuiltFont> TakeBuiltFont(const std::string& key);
// Stores a build made by a session (marked in use by it); older entries nobody uses are
// dropped while the cache holds more than its cap.
void StoreBuiltFont(const std::shared_ptr<SBuiltFont>& font);
// The session that registered the entry has removed its private font.
void ReleaseBuiltFont(SBuiltFont* font);
// For tests: the number of entries, and emptying the cache.
size_t BuiltFontCount();
void ClearBuiltFonts();

}  // namespace pdf
