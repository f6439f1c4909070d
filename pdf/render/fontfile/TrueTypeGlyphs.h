// Which glyph of an embedded TrueType program each code of a simple PDF font draws: the
// program's cmap subtables, the encoding's glyph names and the post table's names, tried in
// the order PDF readers use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/render/fontfile/BuilderData.h"

namespace pdf {

// The subtables and names of one TrueType program, read with every offset checked: a
// subtable or a post table that does not fit its data is left out, never read past.
class TTrueTypeGlyphs {
 public:
  // `cmap` and `post` are the raw tables (either may be empty); `glyph_count` is maxp's.
  TTrueTypeGlyphs(const std::string& cmap, const std::string& post, int glyph_count);

  // The glyph of `code` in the subtable (platform, encoding), 0 when there is none.
  int Lookup(int platform, int encoding, uint32_t code) const;
  bool Has(int platform, int encoding) const;
  // The glyph the post table names so, 0 when none.
  int ByName(const std::string& name) const;

  // The glyph of each code 0..255. A non-symbolic font goes by the encoding's names: (3,1)
  // by their Unicode values, (1,0) by their Mac Roman codes, then the post names; a symbolic
  // font by its codes: (3,0) at 0xF000 + code or at the code, (1,0) at the code. Each falls
  // back on the other's ways, and the code itself as a glyph index comes last.
  std::array<uint16_t, 256> ResolveCodes(const SFontEncoding* encoding, bool symbolic) const;

 private:
  struct SSub {
    int platform = -1, encoding = -1;
    size_t at = 0, length = 0;  // inside cmap_
    int format = -1;
  };
  int LookupIn(const SSub& sub, uint32_t code) const;

  std::string cmap_;
  std::array<SSub, 16> subs_{};
  size_t sub_count_ = 0;
  // post names by glyph index (empty: none).
  std::vector<std::string> names_;
  int glyph_count_ = 0;
};

}  // namespace pdf
