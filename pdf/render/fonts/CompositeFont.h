// The values a Type 0 font's descendant CIDFont gives its drawing font: CID system, default
// width and the W widths by CID.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/render/fonts/CodeWidths.h"

namespace pdf {

class SDictObj;
class SPDFObject;
struct TFontDescriptor;

// Keyword ids a descendant's Subtype gives; -3 for no descendant or no Subtype.
inline constexpr int32_t kCIDFontType0Id = 31;
inline constexpr int32_t kCIDFontType2Id = 33;
int32_t FDescendantSubtype(const SDictObj* dict);

struct SCompositeFont {
  int32_t descendant_subtype = -3;
  int32_t dw = 1000;
  std::string ordering, registry;
  int32_t supplement = 0;
  std::string base_font;  // the descendant's BaseFont as written
  SCodeWidths code_widths;
  // CIDFontType2: the glyph of each CID; empty for Identity (the CID is the glyph).
  std::vector<uint16_t> cid_to_gid;
};

// Reads a CIDToGIDMap value: a stream gives two bytes per CID (at most 65536 CIDs, a byte
// left over ignored); Identity, no value or anything else leaves the map empty.
std::vector<uint16_t> ReadCIDToGIDMap(const SPDFObject* value);

}  // namespace pdf
