// The cmap table: reading the subtables of a font into a glyph list, building a format 4
// subtable from a glyph list, merging format 0 and 6 mappings, and writing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/render/fontfile/GlyphLists.h"
#include "pdf/render/fontfile/SfntTable.h"

namespace pdf {

struct SCMapSegment {
  int start, end, delta;
};

struct SCMap_format_0 {
  int platform = 0, encoding = 0, language = 0;
  uint8_t glyphs[256] = {};
  TCharInfoList* list = nullptr;
  bool MergeInto(TCharInfoList* target, struct SCMap_format_4* format4) const;
  size_t Length() const { return 262; }
};

struct SCMap_format_6 {
  int platform = 0, encoding = 0, language = 0;
  int firstCode = 0;
  std::vector<uint16_t> glyphs;
  TCharInfoList own;  // the glyph list this subtable maps into
  bool MergeInto(TCharInfoList* target, struct SCMap_format_4* format4) const;
  size_t Length() const { return 10 + 2 * glyphs.size(); }
};

struct SCMap_format_4 {
  int platform = 3, encoding = 1, language = 0;
  std::vector<SCMapSegment> segments;  // sorted by start code
  TCharInfoList own;
  // Arrays made by Finish.
  int segCount = 0, searchRange = 0, entrySelector = 0, rangeShift = 0;
  std::vector<SCMapSegment> written;

  void Build(const TCharStringsList& glyphs);
  void Finish();
  // Refuses (false) a segment that overlaps its neighbours.
  bool InsertSegment(const SCMapSegment& segment);
  void RebuildFromGlyphs();
  size_t Length() const { return 16 + 8 * static_cast<size_t>(segCount); }
};

class TCMap_table : public TSfntTable {
 public:
  // `glyphs` is the list the reading fills (indexed by glyph index); it may be null for a
  // table only built and written.
  explicit TCMap_table(TCharInfoList* glyphs);
  TCMap_table(TCharInfoList* glyphs, const TCharStringsList& built_from);

  // Reads the best subtable: (3,1), then (3,0), else the first. 120 for formats 2, 8, 10,
  // 12 and unknown ones.
  void Read(const uint8_t* data, size_t length);
  // Reads every subtable it can; an unsupported one is skipped while another can be read.
  void ReadAll(const uint8_t* data, size_t length);

  int FindFormat4(int platform, int encoding) const;
  int FindFormat6(int platform, int encoding) const;
  void Layout();
  size_t GetSize() override;
  uint8_t* Write(uint8_t* out) override;

  std::vector<SCMap_format_0> format0;
  std::vector<std::unique_ptr<SCMap_format_6>> format6;
  std::vector<std::unique_ptr<SCMap_format_4>> format4;
  int platform = 3, encoding = 1, format = 4;

 private:
  // Reads one subtable; false (nothing read) for an unsupported format when `lenient`.
  bool ReadSubtable(const SRawTable& raw,
                    int platform_id,
                    int encoding_id,
                    size_t at,
                    bool lenient);
  void ReadFormat4(const SRawTable& raw, size_t at, SCMap_format_4* sub, TCharInfoList* into);

  TCharInfoList* glyphs_;
  size_t size_ = 0;
};

}  // namespace pdf
