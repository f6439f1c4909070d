// The values a Type 0 font gives its drawing font: the encoding CMap and, from the descendant
// CIDFont, CID system, default width, the W widths by CID and the vertical metrics.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/render/fonts/CodeWidths.h"
#include "pdf/render/fonts/VerticalMetrics.h"

namespace pdf {

class SDictObj;
class SPDFObject;
class TCMap;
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
  // The Type 0 font's Encoding: codes to CIDs (null when it could not be read; `cmap_error`
  // then holds the error code), and its writing mode.
  std::shared_ptr<const TCMap> cmap;
  int32_t cmap_error = 0;
  bool vertical = false;
  // DW2 (the vertical origin above the pen and the vertical advance) and W2 by CID.
  float vertical_origin = 880, vertical_advance = -1000;
  SVerticalMetrics vertical_metrics;
  // Drawn without its program in a face of its character collection: the collection's
  // character set (0 for a collection no face is chosen by) and the Unicode value of each CID
  // (null until MapFont read it).
  int32_t collection_charset = 0;
  std::shared_ptr<const std::vector<uint16_t>> collection_unicode;
};

// Reads a CIDToGIDMap value: a stream gives two bytes per CID (at most 65536 CIDs, a byte
// left over ignored); Identity, no value or anything else leaves the map empty.
std::vector<uint16_t> ReadCIDToGIDMap(const SPDFObject* value);

}  // namespace pdf
