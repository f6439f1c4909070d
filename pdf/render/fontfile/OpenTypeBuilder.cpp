// Building OpenType-CFF fonts from embedded programs and reading their glyph tables back.
#include "pdf/render/fontfile/OpenTypeBuilder.h"

#include <array>
#include <cstring>
#include <memory>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CffTable.h"
#include "pdf/render/fontfile/CmapTable.h"
#include "pdf/render/fontfile/SfntTables.h"
#include "pdf/render/fontfile/Type1Program.h"

namespace pdf {

namespace {

constexpr uint32_t kChecksumMagic = 0xB1B0AFBA;
constexpr size_t kDirectoryEnd = 12 + 9 * 16;

// A cmap of one (3,1) subtable from each code to the glyph its name gives in `glyphs` (in
// glyph order); codes whose name no glyph carries stay unmapped.
std::unique_ptr<TCMap_table> CodeCmap(const SFontEncoding& names, const TCharStringsList& glyphs) {
  auto sub = std::make_unique<SCMap_format_4>();
  for (int c = 0; c < 256; ++c) {
    const std::string* name = names.GetNameOrNull(c);
    if (name == nullptr || *name == ".notdef")
      continue;
    for (int g = 1; g < glyphs.GetCount(); ++g) {
      if (glyphs.GetItem(g).name == *name) {
        sub->InsertSegment({c, c, g - c});
        break;
      }
    }
  }
  sub->Finish();
  auto cmap = std::make_unique<TCMap_table>(nullptr);
  cmap->format4.push_back(std::move(sub));
  cmap->Layout();
  return cmap;
}

// A cmap keyed by PDF codes for a repacked simple CFF program (glyphs keep their source
// indexes): each code reaches the glyph of its overriding name, else the glyph the program's
// encoding (its own, or StandardEncoding) gives it.
std::unique_ptr<TCMap_table> CffCodeCmap(const cff::TCFF_table& cff,
                                         const TCharInfoList& charset,
                                         const SFontEncoding& overrides) {
  const int glyph_count = cff.GlyphCount();
  std::array<int, 256> glyphs{};
  auto by_name = [&](const std::string& name) {
    int index = -1;
    if (name.empty() || name == ".notdef" || charset.FindByName(name, &index) == nullptr)
      return 0;
    return index > 0 && index < glyph_count ? index : 0;
  };
  if (cff.HasOwnEncoding()) {
    const std::vector<int>& list = cff.EncodingList();
    for (size_t i = 1; i < list.size() && i < static_cast<size_t>(glyph_count); ++i) {
      const int code = list[i];
      if (code >= 0 && code < 256 && glyphs[static_cast<size_t>(code)] == 0)
        glyphs[static_cast<size_t>(code)] = static_cast<int>(i);
    }
  } else {
    SFontEncoding standard;
    MakeNamedEncoding("standard", &standard);
    for (int c = 0; c < 256; ++c)
      if (const std::string* n = standard.GetNameOrNull(c))
        glyphs[static_cast<size_t>(c)] = by_name(*n);
  }
  for (int c = 0; c < 256; ++c)
    if (const std::string* n = overrides.GetNameOrNull(c))
      if (const int g = by_name(*n))
        glyphs[static_cast<size_t>(c)] = g;
  auto sub = std::make_unique<SCMap_format_4>();
  for (int c = 0; c < 256; ++c)
    if (glyphs[static_cast<size_t>(c)] != 0)
      sub->InsertSegment({c, c, glyphs[static_cast<size_t>(c)] - c});
  sub->Finish();
  auto cmap = std::make_unique<TCMap_table>(nullptr);
  cmap->format4.push_back(std::move(sub));
  cmap->Layout();
  return cmap;
}

}  // namespace

bool FindSfntTable(const uint8_t* data,
                   size_t length,
                   const char tag[4],
                   const uint8_t** table,
                   size_t* table_length) {
  if (data == nullptr || length < 12)
    return false;
  const size_t n = (size_t{data[4]} << 8) | data[5];
  if (12 + 16 * n > length)
    return false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = data + 12 + 16 * i;
    if (std::memcmp(e, tag, 4) != 0)
      continue;
    const size_t offset =
        (size_t{e[8]} << 24) | (size_t{e[9]} << 16) | (size_t{e[10]} << 8) | e[11];
    const size_t len = (size_t{e[12]} << 24) | (size_t{e[13]} << 16) | (size_t{e[14]} << 8) | e[15];
    if (offset > length || len > length - offset)
      return false;
    *table = data + offset;
    *table_length = len;
    return true;
  }
  return false;
}

TOpenTypeBuilder::TOpenTypeBuilder(const std::string& name) : name_(name) {}

TOpenTypeBuilder::~TOpenTypeBuilder() = default;

const std::vector<uint8_t>& TOpenTypeBuilder::Build(const uint8_t* cff_data,
                                                    size_t cff_length,
                                                    const SType1Program* type1) {
  output_.clear();
  own_charset_.Clear();
  if (charset_list == nullptr)
    charset_list = &own_charset_;
  auto cff = std::make_unique<cff::TCFF_table>(this);
  if (cff_data != nullptr) {
    cff->SetFontBBox(cff_data, cff_length, false);
    own_encoding_ = cff->HasOwnEncoding();
    // A CID-keyed or subset program carries no names of its own worth keeping: the output
    // is named after the PDF font so the platform can find it.
    cff->Names().Clear();
    const std::string n = BoundName(font_name);
    cff->Names().Add(n.size(), n.data(), true);
  } else {
    if (type1 == nullptr)
      throw TException(0, "TOpenTypeBuilder::Build: no program");
    cff->ConvertType1(*type1);
  }
  const bool bold = (style & 1) != 0, italic = (style & 2) != 0;
  auto os2 = std::make_unique<TOS_2_table>(average_width, ascent, descent, line_gap, x_height,
                                           cap_height, bold, italic);
  const bool regular = (os2->fsSelection & 0x40) != 0;
  std::unique_ptr<TCMap_table> cmap;
  if (code_names != nullptr && cff->CharStrings().keep_source_indexes == 0)
    cmap = CodeCmap(*code_names, cff->CharStrings());
  else if (cff_data != nullptr && code_overrides != nullptr && !cff->IsCIDKeyed() &&
           cff->CharStrings().keep_source_indexes != 0 && charset_list != nullptr)
    cmap = CffCodeCmap(*cff, *charset_list, *code_overrides);
  else
    cmap = std::make_unique<TCMap_table>(nullptr, cff->CharStrings());
  auto head = std::make_unique<THead_table>(xMin, yMin, xMax, yMax, bold, italic);
  // hmtx follows the CharStrings INDEX: one entry per output glyph in glyph-index order.
  std::vector<std::pair<int, int>> metrics;
  for (int w : cff->WidthsByGlyph())
    metrics.emplace_back(w, 0);
  auto hmtx = std::make_unique<THmtx_table>(metrics);
  auto hhea = std::make_unique<THhea_table>(ascent, descent, line_gap, hmtx->advanceWidthMax,
                                            hmtx->minLeftSideBearing, hmtx->minRightSideBearing,
                                            hmtx->xMaxExtent, static_cast<int>(metrics.size()));
  auto maxp = std::make_unique<TMaxp_table>(cff->GlyphCount());
  auto name = std::make_unique<TName_table>(font_name, family_name, regular);
  auto post = std::make_unique<TPost_table>(italic_angle, underline_position, underline_thickness,
                                            (style & 0x40) != 0);
  TSfntTable* tables[9] = {cff.get(),  os2.get(),  cmap.get(), head.get(), hhea.get(),
                           hmtx.get(), maxp.get(), name.get(), post.get()};
  size_t r = kDirectoryEnd;
  for (TSfntTable* t : tables) {
    t->offset = static_cast<uint32_t>(r);
    t->length = static_cast<uint32_t>(t->GetSize());
    r += Pad4(t->length);
  }
  output_.assign(r, 0);
  uint8_t* base = output_.data();
  for (TSfntTable* t : tables) {
    uint8_t* end = t->Write(base + t->offset);
    if (static_cast<size_t>(end - (base + t->offset)) != Pad4(t->length))
      throw TException(0, "TOpenTypeBuilder::Build: a table's size differs from its layout");
    t->checksum = TableChecksum(base + t->offset, t->length);
  }
  uint8_t* out = base;
  Put32(&out, 0x4F54544F);  // "OTTO"
  Put16(&out, 9);
  Put16(&out, 128);
  Put16(&out, 3);
  Put16(&out, 16);
  for (TSfntTable* t : tables) {
    std::memcpy(out, t->tag, 4);
    out += 4;
    Put32(&out, t->checksum);
    Put32(&out, t->offset);
    Put32(&out, t->length);
  }
  uint8_t* adjustment = base + head->offset + 8;
  Put32(&adjustment, kChecksumMagic - TableChecksum(base, output_.size()));
  glyphs_.CopyFrom(cff->CharStrings());
  if (charset_list == &own_charset_)
    charset_list = nullptr;
  return output_;
}

void TOpenTypeBuilder::ReadBack(const uint8_t* cff_data,
                                size_t cff_length,
                                const uint8_t* hhea,
                                size_t hhea_length,
                                const uint8_t* hmtx,
                                size_t hmtx_length,
                                const uint8_t* cmap,
                                size_t cmap_length) {
  if (cff_data != nullptr) {
    cff::TCFF_table cff(this);
    cff.SetFontBBox(cff_data, cff_length, true);
  }
  if (hhea != nullptr) {
    const SRawTable raw{hhea, hhea_length};
    const int nhm = static_cast<int>(raw.U16(34, "hhea"));
    if (hmtx != nullptr) {
      // An installed TrueType font has no charset: its glyph list is as long as numGlyphs
      // of its hmtx.
      if (cff_data == nullptr && charset_list->GetCount() == 0 && nhm > 0) {
        for (int i = 0; i < nhm; ++i) {
          auto r = std::make_unique<SCharInfo>();
          r->SID = i;
          charset_list->Append(std::move(r));
        }
      }
      THmtx_table::Read2(charset_list, hmtx, hmtx_length, nhm);
    }
  }
  if (cmap != nullptr) {
    TCMap_table table(charset_list);
    table.Read(cmap, cmap_length);
  }
}

void TOpenTypeBuilder::PublishGlyphs(TGlyphTable* table, TCharInfoList* list, bool info_only) {
  charset_list = list;
  const uint8_t *cff = nullptr, *hhea = nullptr, *hmtx = nullptr, *cmap = nullptr;
  size_t cff_n = 0, hhea_n = 0, hmtx_n = 0, cmap_n = 0;
  const uint8_t* data = output_.data();
  const size_t n = output_.size();
  if (!FindSfntTable(data, n, "CFF ", &cff, &cff_n))
    throw TException(0, "TOpenTypeBuilder::PublishGlyphs: no CFF table");
  FindSfntTable(data, n, "hhea", &hhea, &hhea_n);
  FindSfntTable(data, n, "hmtx", &hmtx, &hmtx_n);
  FindSfntTable(data, n, "cmap", &cmap, &cmap_n);
  (void)info_only;  // the read of the output stops after the charset either way
  ReadBack(cff, cff_n, hhea, hhea_n, hmtx, hmtx_n, cmap, cmap_n);
  PublishCharInfoList(*list, widths, false, table);
}

void TOpenTypeBuilder::PublishCFFGlyphs(TGlyphTable* table, TCharInfoList* list) {
  if (!widths.empty()) {
    PublishCharStrings(glyphs_, table);
    return;
  }
  PublishGlyphs(table, list, true);
}

void TOpenTypeBuilder::InitForInstalled(HDC dc) {
  output_.clear();
  glyphs_.Clear();
  widths = SPdfWidths{};
  dc_ = dc;
}

void TOpenTypeBuilder::ReadInstalled(TGlyphTable* table, TCharInfoList* list) {
  charset_list = list;
  struct SFetched {
    std::vector<uint8_t> bytes;
    bool present = false;
  };
  auto fetch = [&](const char tag[4]) {
    SFetched f;
    DWORD key;
    std::memcpy(&key, tag, 4);  // the tag's characters in memory order
    const DWORD size = GetFontData(dc_, key, 0, nullptr, 0);
    if (size == GDI_ERROR)
      return f;
    f.bytes.resize(size);
    if (size != 0 && GetFontData(dc_, key, 0, f.bytes.data(), size) != size)
      return f;
    f.present = true;
    return f;
  };
  const SFetched cff = fetch("CFF "), hhea = fetch("hhea"), hmtx = fetch("hmtx"),
                 cmap = fetch("cmap");
  ReadBack(cff.present ? cff.bytes.data() : nullptr, cff.bytes.size(),
           hhea.present ? hhea.bytes.data() : nullptr, hhea.bytes.size(),
           hhea.present && hmtx.present ? hmtx.bytes.data() : nullptr, hmtx.bytes.size(),
           cmap.present ? cmap.bytes.data() : nullptr, cmap.bytes.size());
  PublishCharInfoList(*list, widths, false, table);
}

}  // namespace pdf
