#include "platform/vcl/Classes.h"

#include <algorithm>

#include "platform/win/WideText.h"

namespace vcl {

TStringList::~TStringList() {
  Clear();
}

void TStringList::Free(Item& item) {
  if (owns_objects_)
    delete item.object;
  item.object = nullptr;
}

int TStringList::Compare(std::u16string_view a, std::u16string_view b) const {
  if (case_sensitive_)
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = win::ToUpperUnit(a[i]);
    char16_t y = win::ToUpperUnit(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int TStringList::SortedPlace(std::u16string_view text, bool* found) const {
  size_t lo = 0, hi = items_.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (Compare(items_[mid].text, text) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = lo < items_.size() && Compare(items_[lo].text, text) == 0;
  return static_cast<int>(lo);
}

int TStringList::Add(std::u16string_view text) {
  return AddObject(text, nullptr);
}

int TStringList::AddObject(std::u16string_view text, TObject* object) {
  int index;
  bool found = false;
  if (sorted_) {
    index = SortedPlace(text, &found);
  } else {
    index = static_cast<int>(items_.size());
    if (duplicates_ != TDuplicates::dupAccept)
      found = IndexOf(text) >= 0;
  }
  if (found && duplicates_ != TDuplicates::dupAccept) {
    if (owns_objects_)
      delete object;
    if (duplicates_ == TDuplicates::dupError)
      throw Exception(u"String list does not allow duplicates");
    return sorted_ ? index : IndexOf(text);
  }
  items_.insert(items_.begin() + index, Item{String(text), object});
  return index;
}

void TStringList::Insert(int index, std::u16string_view text) {
  if (sorted_)
    throw Exception(u"Operation not allowed on sorted list");
  if (index < 0 || index > Count())
    throw Exception(u"List index out of bounds");
  items_.insert(items_.begin() + index, Item{String(text), nullptr});
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count())
    throw Exception(u"List index out of bounds");
  Free(items_[static_cast<size_t>(index)]);
  items_.erase(items_.begin() + index);
}

void TStringList::Clear() {
  for (auto& item : items_)
    Free(item);
  items_.clear();
}

int TStringList::IndexOf(std::u16string_view text) const {
  if (sorted_) {
    bool found;
    int index = SortedPlace(text, &found);
    return found ? index : -1;
  }
  for (size_t i = 0; i < items_.size(); ++i) {
    if (Compare(items_[i].text, text) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !sorted_) {
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const Item& a, const Item& b) { return Compare(a.text, b.text) < 0; });
  }
  sorted_ = sorted;
}

void TStringList::SetDelimitedText(std::u16string_view text) {
  Clear();
  size_t i = 0;
  auto skip_separators = [&] {
    while (i < text.size() && (text[i] <= u' ' || text[i] == delimiter_))
      ++i;
  };
  skip_separators();
  while (i < text.size()) {
    String item;
    if (text[i] == u'"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == u'"') {
          if (i + 1 < text.size() && text[i + 1] == u'"') {
            item.push_back(u'"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item.push_back(text[i++]);
      }
    } else {
      while (i < text.size() && text[i] > u' ' && text[i] != delimiter_)
        item.push_back(text[i++]);
    }
    Add(item);
    // Blanks after an item, then at most one delimiter, end it.
    while (i < text.size() && text[i] <= u' ')
      ++i;
    if (i < text.size() && text[i] == delimiter_) {
      ++i;
      skip_separators();
    }
  }
}

String TStringList::DelimitedText() const {
  String out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i)
      out.push_back(delimiter_);
    const String& s = items_[i].text;
    bool quote = s.empty() || std::any_of(s.begin(), s.end(), [this](char16_t c) {
                   return c <= u' ' || c == u'"' || c == delimiter_;
                 });
    if (!quote) {
      out += s;
      continue;
    }
    out.push_back(u'"');
    for (char16_t c : s) {
      if (c == u'"')
        out.push_back(u'"');
      out.push_back(c);
    }
    out.push_back(u'"');
  }
  return out;
}

String TStringList::Text() const {
  String out;
  for (const auto& item : items_) {
    out += item.text;
    out += u"\r\n";
  }
  return out;
}

}  // namespace vcl
