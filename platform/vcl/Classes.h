// TStringList: an ordered list of texts with optional objects, sorting, duplicate rules and
// the delimited-text form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/SysUtils.h"

namespace vcl {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// Owned objects of a list that owns its objects.
class TObject {
 public:
  virtual ~TObject() = default;
};

class TStringList {
 public:
  TStringList() = default;
  explicit TStringList(bool owns_objects) : owns_objects_(owns_objects) {}
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  ~TStringList();

  int Count() const { return static_cast<int>(items_.size()); }
  const String& operator[](int index) const { return items_.at(static_cast<size_t>(index)).text; }
  const String& Strings(int index) const { return (*this)[index]; }
  TObject* Objects(int index) const { return items_.at(static_cast<size_t>(index)).object; }

  // Adds at the end, or at the sorted place of a sorted list. With dupIgnore a text already
  // present is not added and its index is returned; with dupError it raises.
  int Add(std::u16string_view text);
  int AddObject(std::u16string_view text, TObject* object);
  void Insert(int index, std::u16string_view text);
  void Delete(int index);
  void Clear();
  // Index of the text (ignoring case unless CaseSensitive), or -1.
  int IndexOf(std::u16string_view text) const;

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value) { case_sensitive_ = value; }
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates value) { duplicates_ = value; }

  // Items separated by the delimiter (default ',') or by blanks and control characters;
  // a double quote starts a group that runs to the next double quote ("" inside is one
  // quote). Setting replaces the list's items.
  void SetDelimitedText(std::u16string_view text);
  String DelimitedText() const;
  // Items joined with CR LF, each followed by one.
  String Text() const;

 private:
  struct Item {
    String text;
    TObject* object = nullptr;
  };
  int Compare(std::u16string_view a, std::u16string_view b) const;
  int SortedPlace(std::u16string_view text, bool* found) const;
  void Free(Item& item);

  std::vector<Item> items_;
  bool owns_objects_ = false;
  bool sorted_ = false;
  bool case_sensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupAccept;
  char16_t delimiter_ = u',';
};

}  // namespace vcl
