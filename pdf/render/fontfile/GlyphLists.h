// The glyph records of the font-file builders: character records by code or glyph index
// (with alternates), the glyphs chosen for an output CFF font, and the glyph table that a
// built font publishes (code, name and width per glyph).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pdf {

// One character or glyph. An empty name means none.
struct SCharInfo {
  std::string name;
  int SrcCodeLen = 0;
  int SID = 0;
  int Unicode = 0;
  int W = 0;
  int Lsb = 0;
  std::vector<std::unique_ptr<SCharInfo>> alternates;
};

// Character records by index (code or glyph index); empty indexes hold null.
class TCharInfoList {
 public:
  int GetCount() const { return static_cast<int>(items_.size()); }
  SCharInfo* GetItemOrNull(int index) const;
  // Stores the record at an empty index (growing the list), else adds it as an alternate.
  void AddAlternate(int index, std::unique_ptr<SCharInfo> record);
  bool HasUnicode(int index, int unicode) const;
  int MapCode(int index, int unicode, int src_code_len, bool exclusive);
  void EnsureCount(int index);
  void SetWidth(int index, int width);
  SCharInfo* FindByName(const std::string& name, int* index) const;
  SCharInfo* FindBySID(int sid, int* index) const;
  int FirstSrcCodeLen() const;
  bool SetFirstSrcCodeLen(int length);
  static std::unique_ptr<SCharInfo> CopyRecord(const SCharInfo& record);
  void Assign(const TCharInfoList& other);
  void Merge(const TCharInfoList& other);
  // Appends a record at the end (glyph lists built in order).
  void Append(std::unique_ptr<SCharInfo> record) { items_.push_back(std::move(record)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<SCharInfo>> items_;
};

// One glyph of an output CFF font.
struct SCharString {
  std::string name;
  std::string bytes;
  int source_index = -1;
  int SID = 0;
  int Unicode = 0;
  int W = 0;
  int Lsb = 0;
  int extent = 0;
};

// The glyphs of an output CFF font, sorted by Unicode value; a second glyph with a Unicode
// value already present is not added.
class TCharStringsList {
 public:
  bool Add(SCharString glyph);
  int GetCount() const { return static_cast<int>(items_.size()); }
  const SCharString& GetItem(int i) const { return items_[static_cast<size_t>(i)]; }
  SCharString& GetItem(int i) { return items_[static_cast<size_t>(i)]; }
  void Clear() { items_.clear(); }

  // 0: list order is glyph order; 1: glyphs keep their source glyph indexes.
  int keep_source_indexes = 0;

 private:
  std::vector<SCharString> items_;
};

// The Unicode value of a glyph name: 0 for names starting with '.', else the glyph-name
// list's value, else 32.
int GlyphNameToUnicode(const std::string& name);

// The PDF font's widths: widths[c − first] for first ≤ c ≤ last.
struct SPdfWidths {
  int first = 0;
  int last = -1;
  std::vector<int> widths;
  int Get(int code) const;
  bool empty() const { return widths.empty(); }
};

// A font's published glyph table, keyed by Unicode value (or code).
class TGlyphTable {
 public:
  void Add(const SCharInfo& record);
  bool filled = false;
  const std::multimap<int, SCharInfo>& entries() const { return entries_; }
  // One line per glyph: "U+XXXX name W".
  std::string Dump() const;

 private:
  std::multimap<int, SCharInfo> entries_;
};

// Publishes a record list into a glyph table. With `truetype_scale`, non-zero PDF widths are
// doubled (TrueType units of 2048 per em); otherwise they replace W as they stand.
void PublishCharInfoList(const TCharInfoList& list,
                         const SPdfWidths& widths,
                         bool truetype_scale,
                         TGlyphTable* table);
void PublishCharStrings(const TCharStringsList& list, TGlyphTable* table);

// The text form of one list entry.
std::string FormatCharInfo(int index, const SCharInfo* record);

}  // namespace pdf
