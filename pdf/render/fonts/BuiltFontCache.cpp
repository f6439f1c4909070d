// The process-wide cache of rebuilt font programs, under one lock.
#include "pdf/render/fonts/BuiltFontCache.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "pdf/render/fontfile/BuilderData.h"

namespace pdf {
namespace {

// Room for the fonts of a few large documents; each entry also holds its program's bytes.
constexpr size_t kCapBytes = size_t{48} << 20;

// The mutex guards the map, the totals and the in_use and last_use marks of the entries. `bytes`
// is the sum of EntryBytes over the map, and `clock` is a counter that orders uses, not a time.
struct SCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<SBuiltFont>> fonts;
  size_t bytes = 0;
  uint64_t clock = 0;
};

SCache& Cache() {
  static SCache cache;
  return cache;
}

// Computed again when an entry leaves, so its sizes must not change while it is in the map;
// otherwise the unsigned total would drift or wrap.
size_t EntryBytes(const SBuiltFont& f) {
  return f.key.size() + f.bytes.size() + f.face.size() + f.chars.Bytes() + f.codes.Bytes();
}

// Copies alternates recursively by value, so the cached tree holds no pointers to the session's
// alternates. MakeRecord is the way back.
SCachedCharInfo TakeRecord(const SCharInfo& r) {
  SCachedCharInfo c;
  CopyCharFields(r, &c);
  for (const SCharInfo* a : r.alternates)
    c.alternates.push_back(TakeRecord(*a));
  return c;
}

std::unique_ptr<SCharInfo> MakeRecord(const SCachedCharInfo& c) {
  auto r = std::make_unique<SCharInfo>();
  CopyCharFields(c, r.get());
  for (const SCachedCharInfo& a : c.alternates)
    r->alternates.push_back(MakeRecord(a));
  return r;
}

size_t RecordBytes(const SCachedCharInfo& c) {
  size_t n = sizeof(c) + c.name.size();
  for (const SCachedCharInfo& a : c.alternates)
    n += RecordBytes(a);
  return n;
}

void AppendInt(int64_t v, std::string* key) {
  AppendKeyBytes(&v, sizeof(v), key);
}

// The length goes first so that neighbouring strings cannot run together: "ab", "c" and "a", "bc"
// give different keys.
void AppendString(const std::string& s, std::string* key) {
  AppendInt(static_cast<int64_t>(s.size()), key);
  key->append(s);
}

void AppendRecord(const SCharInfo& r, std::string* key) {
  AppendString(r.name, key);
  for (int v : {r.SrcCodeLen, r.SID, r.Unicode, r.W, r.Lsb})
    AppendInt(v, key);
  AppendInt(static_cast<int64_t>(r.alternates.size()), key);
  for (const SCharInfo* a : r.alternates)
    AppendRecord(*a, key);
}

void AppendList(const TCharInfoList* list, std::string* key) {
  if (list == nullptr) {
    // -1 keeps a missing list apart from an empty one, which writes 0.
    AppendInt(-1, key);
    return;
  }
  AppendInt(list->GetCount(), key);
  for (int i = 0; i < list->GetCount(); ++i) {
    const SCharInfo* r = list->GetItemOrNull(i);
    // Gaps are marked too, so the same records at other indexes make another key.
    AppendInt(r != nullptr ? 1 : 0, key);
    if (r != nullptr)
      AppendRecord(*r, key);
  }
}

void AppendEncoding(const SFontEncoding* e, std::string* key) {
  AppendInt(e != nullptr ? 1 : 0, key);
  if (e != nullptr)
    for (const std::string& n : e->names)
      AppendString(n, key);
}

// Drops the least recently used entries that no session uses until the cache fits its cap.
void Trim(SCache& c) {
  while (c.bytes > kCapBytes) {
    auto oldest = c.fonts.end();
    for (auto it = c.fonts.begin(); it != c.fonts.end(); ++it)
      if (!it->second->in_use &&
          (oldest == c.fonts.end() || it->second->last_use < oldest->second->last_use))
        oldest = it;
    // Everything left is in use: the cache stays above its cap until a later store trims it.
    if (oldest == c.fonts.end())
      return;
    c.bytes -= EntryBytes(*oldest->second);
    c.fonts.erase(oldest);
  }
}

}  // namespace

void SCachedCharList::Take(const TCharInfoList& list) {
  records.clear();
  present.clear();
  for (int i = 0; i < list.GetCount(); ++i) {
    const SCharInfo* r = list.GetItemOrNull(i);
    present.push_back(r != nullptr);
    // A gap gets a blank record, which keeps `records` and `present` in step with the list's
    // indexes.
    records.push_back(r != nullptr ? TakeRecord(*r) : SCachedCharInfo{});
  }
}

void SCachedCharList::CopyTo(TCharInfoList* list) const {
  if (!records.empty())
    list->EnsureCount(static_cast<int>(records.size()) - 1);
  for (size_t i = 0; i < records.size(); ++i)
    if (present[i])
      list->AddAlternate(static_cast<int>(i), MakeRecord(records[i]));
}

size_t SCachedCharList::Bytes() const {
  size_t n = present.size() / 8;
  for (const SCachedCharInfo& r : records)
    n += RecordBytes(r);
  return n;
}

void AppendKeyBytes(const void* data, size_t length, std::string* key) {
  key->append(static_cast<const char*>(data), length);
}

// Every field that affects the built font has to be added here, or two different fonts would share
// one entry. Optional parts write a marker or a count first, so that absent and empty differ.
void AppendBuilderKey(const SBuilderData& b, std::string* key) {
  for (int v : {b.style, b.widths.first, b.widths.last, b.average_width, b.ascent, b.descent,
                b.line_gap, b.cap_height, b.x_height, b.underline_position, b.underline_thickness,
                b.xMin, b.yMin, b.xMax, b.yMax})
    AppendInt(v, key);
  AppendInt(static_cast<int64_t>(b.widths.widths.size()), key);
  for (int w : b.widths.widths)
    AppendInt(w, key);
  AppendKeyBytes(&b.italic_angle, sizeof(b.italic_angle), key);
  AppendString(b.weight, key);
  AppendEncoding(b.encoding, key);
  AppendList(b.code_list, key);
  AppendInt(b.glyph_names != nullptr ? static_cast<int64_t>(b.glyph_names->size()) : -1, key);
  if (b.glyph_names != nullptr)
    for (const std::string& n : *b.glyph_names)
      AppendString(n, key);
  AppendList(b.program_encoding, key);
  AppendEncoding(b.code_names, key);
  AppendEncoding(b.code_overrides, key);
  AppendList(b.charset_list, key);
}

// Hands an entry to one session at a time. Null means either unknown or in use; in both cases the
// caller builds its own font and may offer it to StoreBuiltFont. A font taken here is held until
// ReleaseBuiltFont.
std::shared_ptr<SBuiltFont> TakeBuiltFont(const std::string& key) {
  SCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.fonts.find(key);
  if (it == c.fonts.end() || it->second->in_use)
    return nullptr;
  it->second->in_use = true;
  it->second->last_use = ++c.clock;
  return it->second;
}

void StoreBuiltFont(const std::shared_ptr<SBuiltFont>& font) {
  SCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  // Marked before Trim runs, so the font just stored cannot be the one dropped.
  font->in_use = true;
  font->last_use = ++c.clock;
  auto [it, added] = c.fonts.try_emplace(font->key, font);
  // If the old entry is in use it stays, and the new font lives only through its caller's pointer.
  // Otherwise the old size must be subtracted before the pointer is replaced.
  if (!added) {
    // A session that found the entry in use built its own: the newer build takes its place.
    if (it->second->in_use)
      return;
    c.bytes -= EntryBytes(*it->second);
    it->second = font;
  }
  c.bytes += EntryBytes(*font);
  Trim(c);
}

// Also works for a font that never got into the map. It neither trims nor renews last_use, so an
// entry's age counts from when it was taken or stored.
void ReleaseBuiltFont(SBuiltFont* font) {
  std::lock_guard<std::mutex> lock(Cache().mutex);
  font->in_use = false;
}

size_t BuiltFontCount() {
  SCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.fonts.size();
}

// Fonts in use survive, with their bytes still counted. The size is subtracted before erase, which
// may destroy the font.
void ClearBuiltFonts() {
  SCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mutex);
  for (auto it = c.fonts.begin(); it != c.fonts.end();) {
    if (it->second->in_use) {
      ++it;
      continue;
    }
    c.bytes -= EntryBytes(*it->second);
    it = c.fonts.erase(it);
  }
}

}  // namespace pdf
