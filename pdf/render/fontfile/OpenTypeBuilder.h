// Builds OpenType fonts with CFF outlines from embedded Type 1 programs (FontFile) and CFF
// programs (FontFile3), and reads the glyph tables of built and installed fonts back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/render/fontfile/BuilderData.h"
#include "pdf/render/fontfile/GlyphLists.h"
#include "platform/gdi/Gdi.h"

namespace pdf {

struct SType1Program;

class TOpenTypeBuilder : public SBuilderData {
 public:
  // `name` labels the builder in messages (the PDF font object's name).
  explicit TOpenTypeBuilder(const std::string& name);
  ~TOpenTypeBuilder();
  TOpenTypeBuilder(const TOpenTypeBuilder&) = delete;
  TOpenTypeBuilder& operator=(const TOpenTypeBuilder&) = delete;

  // Builds the font from a bare CFF program (FontFile3), or from a Type 1 program when
  // `cff_data` is null. Gives the font file; errors are raised as the library's exceptions.
  const std::vector<uint8_t>& Build(const uint8_t* cff_data,
                                    size_t cff_length,
                                    const SType1Program* type1);
  const std::vector<uint8_t>& Output() const { return output_; }

  // Read-back after a FontFile build (info_only false) or a FontFile3 build without PDF
  // widths (info_only true): names and SIDs from the output's CFF, widths from its hmtx,
  // codes from its cmap. `list` receives the records and is published into `table`.
  void PublishGlyphs(TGlyphTable* table, TCharInfoList* list, bool info_only);
  // Read-back after a FontFile3 build.
  void PublishCFFGlyphs(TGlyphTable* table, TCharInfoList* list);

  // Reads the glyph table of the font selected into a device context through GetFontData.
  void InitForInstalled(HDC dc);
  void ReadInstalled(TGlyphTable* table, TCharInfoList* list);

  const std::string& name() const { return name_; }

 private:
  void ReadBack(const uint8_t* cff,
                size_t cff_length,
                const uint8_t* hhea,
                size_t hhea_length,
                const uint8_t* hmtx,
                size_t hmtx_length,
                const uint8_t* cmap,
                size_t cmap_length);

  std::string name_;
  std::vector<uint8_t> output_;
  TCharInfoList own_charset_;
  TCharStringsList glyphs_;
  bool own_encoding_ = false;
  HDC dc_ = nullptr;
};

// Finds a table in an sfnt file; false when the directory or the table lies outside it.
bool FindSfntTable(const uint8_t* data,
                   size_t length,
                   const char tag[4],
                   const uint8_t** table,
                   size_t* table_length);

}  // namespace pdf
