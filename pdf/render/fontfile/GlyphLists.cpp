// Character records, output glyph lists, glyph-name lookup and glyph-table publishing.
#include "pdf/render/fontfile/GlyphLists.h"

#include <cstdio>
#include <cstring>

#include "pdf/core/runtime/GlyphNames.h"
#include "pdf/core/runtime/List.h"
#include "pdf/render/fontfile/CffPrimitives.h"

namespace pdf {

SCharInfo* TCharInfoList::GetItemOrNull(int index) const {
  if (index < 0 || index >= GetCount())
    return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

void TCharInfoList::EnsureCount(int index) {
  if (index >= GetCount())
    items_.resize(static_cast<size_t>(index) + 1);
}

void TCharInfoList::AddAlternate(int index, std::unique_ptr<SCharInfo> record) {
  if (index < 0)
    return;
  EnsureCount(index);
  auto& slot = items_[static_cast<size_t>(index)];
  if (slot == nullptr)
    slot = std::move(record);
  else
    slot->alternates.push_back(std::move(record));
}

bool TCharInfoList::HasUnicode(int index, int unicode) const {
  const SCharInfo* r = GetItemOrNull(index);
  if (r == nullptr)
    return false;
  if (r->Unicode == unicode)
    return true;
  for (const auto& a : r->alternates) {
    if (a->Unicode == unicode)
      return true;
  }
  return false;
}

int TCharInfoList::MapCode(int index, int unicode, int src_code_len, bool exclusive) {
  if (index < 0)
    return 0;
  if (HasUnicode(index, unicode))
    return 0;
  SCharInfo* r = GetItemOrNull(index);
  if (r != nullptr && r->Unicode == 0) {
    r->Unicode = unicode;
    return 1;
  }
  if (r != nullptr && exclusive)
    return 0;
  auto record = std::make_unique<SCharInfo>();
  record->SrcCodeLen = src_code_len;
  record->Unicode = unicode;
  AddAlternate(index, std::move(record));
  return 1;
}

void TCharInfoList::SetWidth(int index, int width) {
  SCharInfo* r = GetItemOrNull(index);
  if (r == nullptr)
    return;
  r->W = width;
  for (auto& a : r->alternates)
    a->W = width;
}

SCharInfo* TCharInfoList::FindByName(const std::string& name, int* index) const {
  *index = -1;
  if (name.empty())
    return nullptr;
  for (int i = 0; i < GetCount(); ++i) {
    SCharInfo* r = items_[static_cast<size_t>(i)].get();
    if (r != nullptr && r->name == name) {
      *index = i;
      return r;
    }
  }
  return nullptr;
}

SCharInfo* TCharInfoList::FindBySID(int sid, int* index) const {
  *index = -1;
  if (sid <= 0)
    return nullptr;
  for (int i = 0; i < GetCount(); ++i) {
    SCharInfo* r = items_[static_cast<size_t>(i)].get();
    if (r != nullptr && r->SID == sid) {
      *index = i;
      return r;
    }
  }
  return nullptr;
}

int TCharInfoList::FirstSrcCodeLen() const {
  for (const auto& r : items_) {
    if (r != nullptr && r->SrcCodeLen != 0)
      return r->SrcCodeLen;
  }
  return 0;
}

bool TCharInfoList::SetFirstSrcCodeLen(int length) {
  for (auto& r : items_) {
    if (r != nullptr && r->SrcCodeLen == 0) {
      r->SrcCodeLen = length;
      return true;
    }
  }
  return false;
}

std::unique_ptr<SCharInfo> TCharInfoList::CopyRecord(const SCharInfo& record) {
  auto copy = std::make_unique<SCharInfo>();
  copy->name = record.name;
  copy->SrcCodeLen = record.SrcCodeLen;
  copy->SID = record.SID;
  copy->Unicode = record.Unicode;
  copy->W = record.W;
  copy->Lsb = record.Lsb;
  for (const auto& a : record.alternates)
    copy->alternates.push_back(CopyRecord(*a));
  return copy;
}

void TCharInfoList::Assign(const TCharInfoList& other) {
  if (other.GetCount() > 0)
    EnsureCount(other.GetCount() - 1);
  for (int i = 0; i < other.GetCount(); ++i) {
    const SCharInfo* r = other.GetItemOrNull(i);
    if (r != nullptr)
      items_[static_cast<size_t>(i)] = CopyRecord(*r);
  }
}

void TCharInfoList::Merge(const TCharInfoList& other) {
  for (int i = 0; i < other.GetCount(); ++i) {
    const SCharInfo* o = other.GetItemOrNull(i);
    if (o == nullptr)
      continue;
    SCharInfo* r = GetItemOrNull(i);
    if (r == nullptr) {
      EnsureCount(i);
      items_[static_cast<size_t>(i)] = CopyRecord(*o);
      continue;
    }
    if (r->W != 0 || o->W == 0) {
      r->name = o->name;
      r->SrcCodeLen = o->SrcCodeLen;
      r->SID = o->SID;
      r->Unicode = o->Unicode;
      r->alternates.clear();
      for (const auto& a : o->alternates) {
        auto copy = CopyRecord(*a);
        copy->W = r->W;
        copy->Lsb = r->Lsb;
        r->alternates.push_back(std::move(copy));
      }
    }
  }
}

bool TCharStringsList::Add(SCharString glyph) {
  size_t lo = 0, hi = items_.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (items_[mid].Unicode < glyph.Unicode)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < items_.size() && items_[lo].Unicode == glyph.Unicode)
    return false;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(lo), std::move(glyph));
  return true;
}

int GlyphNameToUnicode(const std::string& name) {
  if (name.empty())
    return 0;
  return pdf::GlyphNameToUnicode(name.data(), name.size());
}

int SPdfWidths::Get(int code) const {
  if (code < first || code > last)
    return 0;
  const size_t i = static_cast<size_t>(code - first);
  return i < widths.size() ? widths[i] : 0;
}

void TGlyphTable::Add(const SCharInfo& record) {
  SCharInfo copy;
  copy.name = record.name;
  copy.SrcCodeLen = record.SrcCodeLen;
  copy.SID = record.SID;
  copy.Unicode = record.Unicode;
  copy.W = record.W;
  copy.Lsb = record.Lsb;
  entries_.emplace(copy.Unicode, std::move(copy));
}

std::string TGlyphTable::Dump() const {
  std::string out;
  int i = 0;
  for (const auto& [key, record] : entries_)
    out += FormatCharInfo(i++, &record);
  return out;
}

namespace {

void PublishRecord(const SCharInfo& r,
                   const SPdfWidths& widths,
                   bool truetype_scale,
                   TGlyphTable* table) {
  SCharInfo copy;
  copy.name = r.name;
  copy.SrcCodeLen = r.SrcCodeLen;
  copy.SID = r.SID;
  copy.Unicode = r.Unicode;
  copy.W = r.W;
  copy.Lsb = r.Lsb;
  if (r.Unicode != 0) {
    const int w = widths.Get(r.Unicode);
    if (w != 0)
      copy.W = truetype_scale ? 2 * w : w;
  }
  table->Add(copy);
}

}  // namespace

void PublishCharInfoList(const TCharInfoList& list,
                         const SPdfWidths& widths,
                         bool truetype_scale,
                         TGlyphTable* table) {
  for (int i = 0; i < list.GetCount(); ++i) {
    const SCharInfo* r = list.GetItemOrNull(i);
    if (r == nullptr)
      continue;
    PublishRecord(*r, widths, truetype_scale, table);
    for (const auto& a : r->alternates) {
      SCharInfo alt;
      alt.name = a->name.empty() ? r->name : a->name;
      alt.SrcCodeLen = a->SrcCodeLen;
      alt.SID = a->SID;
      alt.Unicode = a->Unicode;
      alt.W = a->W;
      alt.Lsb = a->Lsb;
      PublishRecord(alt, widths, truetype_scale, table);
    }
  }
  table->filled = true;
}

void PublishCharStrings(const TCharStringsList& list, TGlyphTable* table) {
  for (int i = 0; i < list.GetCount(); ++i) {
    const SCharString& g = list.GetItem(i);
    SCharInfo r;
    r.name = g.name;
    r.SID = g.SID;
    r.Unicode = g.Unicode;
    r.W = g.W;
    r.Lsb = g.Lsb;
    table->Add(r);
  }
  table->filled = true;
}

std::string FormatCharInfo(int index, const SCharInfo* r) {
  char line[512];
  if (r == nullptr) {
    std::snprintf(line, sizeof line, "%i(%#.4x): NULL\n", index, index);
    return line;
  }
  const std::string name = r->name.substr(0, 200);
  std::snprintf(line, sizeof line,
                "%i(%#.4x): Unicode=%i(%#.4x),[%s(SID=%i)],W=%i,Lsb=%i,SrcCodeLen=%i\n", index,
                index, r->Unicode, r->Unicode, name.c_str(), r->SID, r->W, r->Lsb, r->SrcCodeLen);
  std::string out = line;
  if (!r->alternates.empty()) {
    out += "{\n";
    for (const auto& a : r->alternates) {
      std::snprintf(
          line, sizeof line, "[%i(%#.4x): Unicode=%i(%#.4x),[%s(SID=%i)],W=%i,Lsb=%i,SCL=%i]\n",
          index, index, a->Unicode, a->Unicode, name.c_str(), a->SID, a->W, a->Lsb, a->SrcCodeLen);
      out += line;
    }
    out += "}\n";
  }
  return out;
}

}  // namespace pdf
