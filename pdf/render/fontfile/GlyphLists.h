// The glyph records of the font-file builders: character records by code or glyph index
// (with alternates), the glyphs chosen for an output CFF font, and the glyph table that a
// built font publishes (code, name and width per glyph). All three are lists of the library's
// list family; their records are C++ objects, so the lists own them outside the family's
// item release and delete them themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/core/runtime/List.h"

namespace pdf {

struct SCharInfo;
class TCharInfoList;

// The alternates of a character record: a list of further records for the same index, made
// with 5 entries on first use and owning its records.
class TCharInfoAlternates {
 public:
  class iterator {
   public:
    iterator(const TList* list, int index) : list_(list), index_(index) {}
    SCharInfo* operator*() const;
    iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const iterator& other) const { return index_ != other.index_; }

   private:
    const TList* list_;
    int index_;
  };

  TCharInfoAlternates() = default;
  TCharInfoAlternates(TCharInfoAlternates&& other) noexcept : list_(other.list_) {
    other.list_ = nullptr;
  }
  TCharInfoAlternates& operator=(TCharInfoAlternates&& other) noexcept;
  ~TCharInfoAlternates();

  bool empty() const { return size() == 0; }
  size_t size() const;
  SCharInfo* operator[](size_t index) const;
  void push_back(std::unique_ptr<SCharInfo> record);
  void clear();
  iterator begin() const { return iterator(list(), 0); }
  iterator end() const { return iterator(list(), static_cast<int>(size())); }

 private:
  const TList* list() const;
  TCharInfoList* list_ = nullptr;
};

// One character or glyph. An empty name means none.
struct SCharInfo {
  std::string name;
  int SrcCodeLen = 0;
  int SID = 0;
  int Unicode = 0;
  int W = 0;
  int Lsb = 0;
  TCharInfoAlternates alternates;
};

// Copies a character record's own fields, not its alternates, between record types that name
// them alike (the library's records and copies held outside its heap).
template <typename To, typename From>
void CopyCharFields(const From& from, To* to) {
  to->name = from.name;
  to->SrcCodeLen = from.SrcCodeLen;
  to->SID = from.SID;
  to->Unicode = from.Unicode;
  to->W = from.W;
  to->Lsb = from.Lsb;
}

// Character records by index (code or glyph index); empty indexes hold null. The list owns its
// records; its item formatter is FormatCharInfoItem.
class TCharInfoList : public TList {
 public:
  explicit TCharInfoList(uint32_t step = 100);
  TCharInfoList(uint32_t step,
                uint32_t max_count,
                CompareFn compare,
                void* user_data,
                uint32_t flags);
  TCharInfoList(TCharInfoList&& other) noexcept;
  ~TCharInfoList() override;

  int GetCount() const { return static_cast<int>(TList::GetCount()); }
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
  void Append(std::unique_ptr<SCharInfo> record);
  // Deletes every record and empties the list.
  void Clear();
  void FreeAllItems() override { Clear(); }

 private:
  // Replaces the record at an existing index, deleting the one there.
  void Replace(int index, std::unique_ptr<SCharInfo> record);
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

// The glyphs of an output CFF font, sorted by Unicode value (CompareCharStringCodes); a second
// glyph with a Unicode value already present is not added. The list owns its records.
class TCharStringsList : public TSortedList {
 public:
  TCharStringsList();
  ~TCharStringsList() override;
  TCharStringsList(const TCharStringsList&) = delete;
  TCharStringsList& operator=(const TCharStringsList&) = delete;

  bool Add(SCharString glyph);
  int GetCount() const { return static_cast<int>(TList::GetCount()); }
  const SCharString& GetItem(int i) const {
    return *static_cast<const SCharString*>(TList::GetItem(i));
  }
  SCharString& GetItem(int i) { return *static_cast<SCharString*>(TList::GetItem(i)); }
  // Becomes a copy of the other list: its glyphs, in its order, and its flag.
  void CopyFrom(const TCharStringsList& other);
  void Clear();
  void FreeAllItems() override { Clear(); }

  // 0: list order is glyph order; 1: glyphs keep their source glyph indexes.
  int keep_source_indexes = 0;

 private:
  // Raw items would escape the list's ownership.
  using TSortedList::Add;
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

// A font's published glyph table: a hash list of glyph records keyed by Unicode value (or
// code), hashed by HashGlyphCode / HashCodeKey, compared by CompareGlyphRecCodes /
// CompareGlyphRecCodeKey and formatted by FormatGlyphRec. Records of the same value are all
// kept, in the order they came; the table owns them.
class TGlyphTable : public THashList {
 public:
  TGlyphTable();
  ~TGlyphTable() override;
  TGlyphTable(const TGlyphTable&) = delete;
  TGlyphTable& operator=(const TGlyphTable&) = delete;

  // Adds a copy of the record without its alternates.
  void Add(const SCharInfo& record);
  // The first record added with that value, or null.
  const SCharInfo* Find(int unicode) const;
  int Count() const { return GetItemCount(); }
  bool filled = false;
  // One FormatCharInfo text per record, in order of value (records of one value in the order
  // they came).
  std::string Dump() const;

 private:
  // Raw items would escape the table's ownership.
  using THashList::Add;
};

// Publishes a record list into a glyph table. With `truetype_scale`, non-zero PDF widths are
// doubled (TrueType units of 2048 per em); otherwise they replace W as they stand.
void PublishCharInfoList(const TCharInfoList& list,
                         const SPdfWidths& widths,
                         bool truetype_scale,
                         TGlyphTable* table);
void PublishCharStrings(const TCharStringsList& list, TGlyphTable* table);

// The text form of one list entry: "%i(%#.4x): Unicode=...,SrcCodeLen=%i" and a line break,
// then the alternates in braces; "%i(%#.4x): NULL" for an empty index.
std::string FormatCharInfo(int index, const SCharInfo* record);

// List callbacks. FormatCharInfoItem and FormatGlyphRec write FormatCharInfo's text, cut to the
// buffer's length.
int FormatCharInfoItem(char* buffer, int length, const void* item, int index);
int FormatGlyphRec(char* buffer, int length, const void* item, int index);
int CompareCharStringCodes(const void* item, const void* key, void* user_data);
// Low byte plus high byte of the record's 16-bit Unicode value, or of the key's low 16 bits.
int HashGlyphCode(const void* item);
int HashCodeKey(const void* key);
// The records' Unicode values, or a record's value against a key (an int carried in the
// pointer).
int CompareGlyphRecCodes(const void* item, const void* key, void* user_data);
int CompareGlyphRecCodeKey(const void* item, const void* key, void* user_data);

}  // namespace pdf
