// Rebuilds an embedded TrueType program (FontFile2) for installation: glyph tables kept as
// they are, OS/2 patched, a new name table, post added when missing, and a cmap that
// reaches every PDF code with a width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pdf/render/fontfile/BuilderData.h"
#include "pdf/render/fontfile/GlyphLists.h"

namespace pdf {

// One directory entry of the font being rebuilt.
struct STableDir {
  char tag[4];
  uint32_t checksum, offset, length;
};

// Orders sfnt table records by their 4-byte tags (byte comparison).
int CompareTableTags(const void* a, const void* b, void* user_data);

class TTrueTypeBuilder : public SBuilderData {
 public:
  // Reads the offset table and the directory; a directory that does not fit the data
  // raises an internal failure.
  TTrueTypeBuilder(const std::string& name, const uint8_t* data, size_t length);

  // Builds the font; `glyph_list` receives the glyph records (by glyph index). With an
  // `extra_list` holding records, the glyph list becomes a copy of it at the end.
  const std::vector<uint8_t>& Build(TCharInfoList* glyph_list, TCharInfoList* extra_list);
  const std::vector<uint8_t>& Output() const { return output_; }

  // A CID font's program: the cmap is replaced by one that maps each CID to its glyph, the
  // CID itself when `cid_to_gid` is null (Identity), else the glyph at that CID's entry.
  bool cid_font = false;
  const std::vector<uint16_t>* cid_to_gid = nullptr;
  // A simple font's program: the cmap is replaced by one (3,1) subtable keyed by the PDF
  // codes, each reaching the glyph the source program gives it (TTrueTypeGlyphs), so that
  // text output draws by code. `symbolic` is the descriptor's Symbolic flag without
  // Nonsymbolic.
  bool code_cmap = false;
  bool symbolic = false;

 private:
  void BuildCIDCmap(TCharInfoList* glyphs);
  bool Has(const char* tag) const;
  std::string& Table(const char* tag);
  void PatchOS2();
  // The cmap step: gives the platform and encoding for the name table and, when the cmap
  // changes, the new cmap bytes.
  void RebuildCmap(TCharInfoList* glyphs, TCharInfoList* extra, int* platform, int* encoding);
  void FillFromLoca(TCharInfoList* glyphs);
  // The cmap of code_cmap, from the source tables.
  std::string BuildCodeCmap();

  std::string name_;
  uint32_t sfnt_version_ = 0;
  std::map<std::string, std::string> tables_;  // by tag, the source bytes
  std::vector<uint8_t> output_;
};

}  // namespace pdf
