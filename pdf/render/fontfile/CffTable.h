// The 'CFF ' table of an OpenType font in the making: read from a CFF program (re-packed
// FontFile3 programs, fonts read back) or converted from a Type 1 program, then laid out and
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/render/fontfile/BuilderData.h"
#include "pdf/render/fontfile/CffDict.h"
#include "pdf/render/fontfile/CffPrimitives.h"
#include "pdf/render/fontfile/GlyphLists.h"
#include "pdf/render/fontfile/SfntTable.h"

namespace pdf {

struct SType1Program;

namespace cff {

class TCFF_table : public TSfntTable {
 public:
  // The reading constructor; `parent` supplies the PDF font's data and receives the box.
  explicit TCFF_table(SBuilderData* parent);

  // Reads a whole CFF program (or, with `info_only`, up to its charset).
  void SetFontBBox(const uint8_t* data, size_t length, bool info_only);

  // Converts a Type 1 program with the parent's names, widths and encodings.
  void ConvertType1(const SType1Program& program);

  size_t GetSize() override;
  uint8_t* Write(uint8_t* out) override;
  void Layout();

  // The glyphs the output cmap maps (sorted by Unicode value).
  const TCharStringsList& CharStrings() const { return charstrings_; }
  // Glyph count of the output CharStrings INDEX.
  int GlyphCount() const { return charstrings_index_.count; }
  // Advance width per output glyph index (0 for glyphs no PDF code selects).
  std::vector<int> WidthsByGlyph() const;
  bool HasOwnEncoding() const { return has_encoding_list_; }
  bool IsCIDKeyed() const { return cid_keyed_; }

  // Steps, public for tests.
  void ReadHeader(SCursor* cursor);
  void ReadEncodings(uint32_t encoding_offset, size_t end);
  void ReadCharsets(uint32_t charset_offset, int glyph_count);
  void SetSrcCodeLen();
  void SelectByCode();
  void SelectByCID();
  void SelectByNames();
  void SelectAll();
  void AddNotdef();
  void FinishRepack(int private_size);
  void ClampFontMatrix();
  void ScaleForLargeBox();
  void SetNames(const std::string& font_name, const std::string& family_name);
  void SetTopStrings(const std::string& weight, int x_min, int y_min, int x_max, int y_max);
  void DropCIDOperators();
  void ReadSubrs(const uint8_t* start, size_t length);
  // CID-keyed programs: the Font DICTs' Private DICTs and local subroutines, the glyph to
  // Font DICT map, and every glyph rewritten to draw without them.
  void ReadFontDicts(int glyph_count);
  void FlattenCIDCharStrings();
  void ReadCharStrings(const uint8_t* start, size_t length);
  void BuildCharStringsIndex();
  void BuildCharset();

  SCFFDict& Top() { return top_; }
  SCFFDict& Private() { return private_; }
  SCFFIndex& Strings() { return strings_; }
  SCFFIndex& Names() { return names_; }
  const std::vector<int>& EncodingList() const { return encoding_list_; }
  const std::vector<uint16_t>& CharsetSIDs() const { return charset_; }
  const SCFFIndex& CharStringsIndex() const { return charstrings_index_; }
  const SCFFIndex& LocalSubrs() const { return subrs_; }

 private:
  std::string SidText(int sid) const;
  const std::string* CharStringAt(int index) const;
  void AddSelected(const SCharInfo& record, int index, int unicode, int width, bool named);
  int AddSpaceRecord();
  // Adds the space record when the charset has no glyph named "space".
  void AddSpaceUnlessPresent();
  // The width of a code: its entry's own, else the font's (which the entry then keeps).
  int CodeWidth(int code, SCharInfo* entry) const;
  bool ReadSubr(const uint8_t** cursor, const uint8_t* end, int declared);
  bool ReadCharString(const uint8_t** cursor, const uint8_t* end);
  std::string Decrypt(const uint8_t* data, size_t n) const;

  SBuilderData* parent_;
  const uint8_t* source_ = nullptr;
  size_t source_length_ = 0;
  size_t total_size_ = 0;

  SCFFIndex names_;
  SCFFDict top_;
  std::vector<uint16_t> charset_;
  SCFFIndex strings_;
  SCFFIndex gsubrs_;
  TCharStringsList charstrings_;
  SCFFIndex charstrings_index_;
  std::vector<std::optional<std::string>> type1_subrs_;
  SCFFIndex subrs_;
  SCFFDict private_;

  std::vector<int> encoding_list_;
  bool has_encoding_list_ = false;
  std::vector<std::pair<int, int>> supplements_;
  bool cid_keyed_ = false;
  int len_iv_ = 4;

  // One per Font DICT of a CID-keyed program.
  struct SFontDict {
    SCFFIndex subrs;
    double default_width = 0;
    double nominal_width = 0;
  };
  std::vector<SFontDict> font_dicts_;
  std::vector<uint8_t> fd_select_;  // Font DICT by glyph index
};

}  // namespace cff
}  // namespace pdf
