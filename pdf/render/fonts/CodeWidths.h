// Widths by code or CID read from a Widths or W array, and the glyph-list walks built on
// them: identity and interpolated ToUnicode completion and the CIDSet map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf/render/fontfile/GlyphLists.h"

namespace pdf {

class SArrayObj;
class TCMap;

// Highest CID (and two-byte code) a widths list holds; W groups past it are cut.
inline constexpr int32_t kMaxCID = 0xFFFF;

class SCodeWidths {
 public:
  // Widths of FirstChar + i from the items of a Widths array (codes 0..255 kept); false
  // without an array. Raises 25 for an item that is no number.
  bool FillFromWidths(int32_t first_char, const SArrayObj* widths);
  // Reads a W array: groups "first [w ...]" and "first last w". Read once: a second call
  // finds nothing left. False without an array. Raises 25 for an item that is no number.
  bool ReadW(const SArrayObj* w);
  // From *index on, the first code with a non-zero width; false at the end.
  bool NextWidth(int32_t* index, int32_t* width) const;
  // Each code with a width maps to itself and takes its width.
  void MapIdentity(TCharInfoList* glyphs) const;
  // Codes with a width but without a value continue the last mapped code's value.
  void MapInterpolated(TCharInfoList* glyphs) const;
  // A map of the CIDs a CIDSet marks (bit k, most significant first, is CID k), each mapped to
  // itself with its width, or `dw` for a CID other than 0 whose width is 0. The walk ends at
  // the first CID past the widths list, which is mapped without a width.
  void MapCIDSet(const uint8_t* data, size_t size, int32_t dw, TCMap* map) const;

  const std::vector<int32_t>& widths() const { return widths_; }
  // The width the array gives a code or CID, 0 included (a combining mark's), else
  // `fallback` (DW or MissingWidth).
  int32_t WidthOr(uint32_t code, int32_t fallback) const {
    return code < given_.size() && given_[code] ? widths_[code] : fallback;
  }

 private:
  void Set(int64_t code, int32_t width, int64_t cap);

  const SArrayObj* source_ = nullptr;
  uint32_t position_ = 0;
  std::vector<int32_t> widths_;
  std::vector<bool> given_;  // by code: the array gave a width, even 0
};

}  // namespace pdf
