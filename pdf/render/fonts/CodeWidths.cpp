// Widths lists of simple and CID-keyed fonts.
#include "pdf/render/fonts/CodeWidths.h"

#include <algorithm>

#include "pdf/core/objects/Objects.h"
#include "pdf/render/fonts/CMap.h"
#include "pdf/render/fonts/FontObjects.h"

namespace pdf {
namespace {

// Stores the widths of a Widths or W array by code or CID and uses them to complete a glyph list.
// FillFromWidths and ReadW both write through Set, which grows the vectors on demand. MapIdentity
// and MapInterpolated step through NextWidth and so pass over codes of width 0, while MapCIDSet
// looks widths up by the bits set in a CIDSet. An array has to be read before the walks, which
// take their codes or widths from it.
constexpr int64_t kMaxSimpleCode = 255;

}  // namespace

void SCodeWidths::Set(int64_t code, int32_t width, int64_t cap) {
  // Negative codes and codes past the cap are dropped, so hostile ranges cannot grow the list.
  if (code < 0 || code > cap)
    return;
  // Setting code 5 in an empty list makes six entries, 0 to 4 having width 0 and not given. Both
  // vectors keep the same length, so WidthOr checks only one.
  if (static_cast<size_t>(code) >= widths_.size()) {
    widths_.resize(static_cast<size_t>(code) + 1, 0);
    given_.resize(widths_.size(), false);
  }
  widths_[static_cast<size_t>(code)] = width;
  given_[static_cast<size_t>(code)] = true;
}

bool SCodeWidths::FillFromWidths(int32_t first_char, const SArrayObj* widths) {
  if (widths == nullptr)
    return false;
  for (uint32_t i = 0; i < widths->Count(); ++i) {
    // Added in 64 bits so that a large FirstChar cannot overflow. With FirstChar -2, Set drops the
    // first two items and the third lands on code 0.
    const int64_t code = static_cast<int64_t>(first_char) + i;
    if (code > kMaxSimpleCode)
      break;
    Set(code, GetNumberObj(FontValue(widths->items[i])), kMaxSimpleCode);
  }
  return true;
}

bool SCodeWidths::ReadW(const SArrayObj* w) {
  if (source_ == nullptr)
    source_ = w;
  if (source_ == nullptr)
    return false;
  const uint32_t count = source_->Count();
  auto next = [&]() -> const SPDFObject* {
    return position_ < count ? FontValue(source_->items[position_++]) : nullptr;
  };
  for (;;) {
    const SPDFObject* first_item = next();
    if (first_item == nullptr)
      return true;
    const int64_t first = GetNumberObj(first_item);
    const SPDFObject* second = next();
    if (second == nullptr)
      return true;
    if (second->type == kObjInt || second->type == kObjInt64) {
      const SPDFObject* width_item = next();
      if (width_item == nullptr)
        return true;
      // The group 10 12 500 gives CIDs 10, 11 and 12 the width 500. Both ends are clamped, which
      // bounds the loop whatever the array says.
      const int64_t last = std::min<int64_t>(GetNumberObj(second), kMaxCID);
      const int32_t width = GetNumberObj(width_item);
      for (int64_t code = std::max<int64_t>(first, 0); code <= last; ++code)
        Set(code, width, kMaxCID);
    } else if (second->type == kObjArray) {
      const auto* list = static_cast<const SArrayObj*>(second);
      for (uint32_t i = 0; i < list->Count() && first + i <= kMaxCID; ++i)
        Set(first + i, GetNumberObj(FontValue(list->items[i])), kMaxCID);
    }
  }
}

bool SCodeWidths::NextWidth(int32_t* index, int32_t* width) const {
  for (int64_t i = std::max(*index, 0); i < static_cast<int64_t>(widths_.size()); ++i) {
    if (widths_[static_cast<size_t>(i)] != 0) {
      *index = static_cast<int32_t>(i);
      *width = widths_[static_cast<size_t>(i)];
      return true;
    }
  }
  return false;
}

void SCodeWidths::MapIdentity(TCharInfoList* glyphs) const {
  int32_t code = 0, width = 0;
  // NextWidth moves code to the entry it found, so the increment is what gets the walk past it.
  for (; NextWidth(&code, &width); ++code) {
    glyphs->EnsureCount(code);
    glyphs->MapCode(code, code, 0, false);
    glyphs->SetWidth(code, width);
  }
}

void SCodeWidths::MapInterpolated(TCharInfoList* glyphs) const {
  int32_t last_code = 0, last_unicode = 0, last_length = 0;
  int32_t code = 0, width = 0;
  for (; NextWidth(&code, &width); ++code) {
    glyphs->EnsureCount(code);
    const SCharInfo* r = glyphs->GetItemOrNull(code);
    if (r != nullptr && r->Unicode != 0) {
      last_code = code;
      last_unicode = r->Unicode;
      last_length = r->SrcCodeLen;
    } else {
      // With 65 mapped to 97 and 66 unmapped, 66 gets 97 + 66 - 65 = 98. Before the first mapped
      // code the three values are 0, so a code gets itself.
      glyphs->MapCode(code, last_unicode + code - last_code, last_length, false);
    }
  }
}

void SCodeWidths::MapCIDSet(const uint8_t* data, size_t size, int32_t dw, TCMap* map) const {
  TCharInfoList& glyphs = map->glyphs();
  for (size_t byte = 0; byte < size; ++byte) {
    if (data[byte] == 0)
      continue;
    for (int bit = 7; bit >= 0; --bit) {
      if ((data[byte] & (1u << bit)) == 0)
        continue;
      // Bit 6 of byte 1 is CID 1 * 8 + (7 - 6) = 9.
      const uint64_t cid = byte * 8 + static_cast<uint64_t>(7 - bit);
      if (cid > static_cast<uint64_t>(kMaxCID))
        return;
      const int32_t c = static_cast<int32_t>(cid);
      glyphs.EnsureCount(c);
      glyphs.MapCode(c, c, 0, false);
      if (cid >= widths_.size())
        return;
      const int32_t w = widths_[cid];
      glyphs.SetWidth(c, w == 0 && c != 0 ? dw : w);
    }
  }
}

}  // namespace pdf
