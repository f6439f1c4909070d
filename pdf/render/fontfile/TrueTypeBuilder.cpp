// Rebuilding TrueType programs: directory, OS/2 patch, name and post tables, cmap and
// checksums.
#include "pdf/render/fontfile/TrueTypeBuilder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CmapTable.h"
#include "pdf/render/fontfile/SfntTables.h"
#include "pdf/render/fontfile/TrueTypeGlyphs.h"

namespace pdf {
namespace {

// Raises a TException with code 0. Since it never returns, callers use it as a plain guard and may
// read the data on the next line.
[[noreturn]] void Fail(const char* what) {
  throw TException(0, what);
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Stores the low 16 bits, high byte first; higher bits of `v` are dropped. Callers check that both
// bytes exist.
void SetBe16(std::string* s, size_t at, uint32_t v) {
  (*s)[at] = static_cast<char>(v >> 8);
  (*s)[at + 1] = static_cast<char>(v);
}

// Gives the unsigned value, 0 to 65535; a caller reading a signed field has to cast the result to
// int16_t.
int Be16At(const std::string& s, size_t at) {
  return (static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]);
}

// The tables every rebuilt font must bring along; without one of them the font is not
// rebuilt (the PDF font is then mapped to an installed one).
const char* const kGlyphTables[] = {"glyf", "head", "hhea", "hmtx", "loca", "maxp"};

// A built table's bytes: written into a buffer padded to four bytes, then cut back to the
// table's own size.
std::string TableBytes(TSfntTable& table) {
  std::string bytes(Pad4(table.GetSize()), '\0');
  table.Write(reinterpret_cast<uint8_t*>(bytes.data()));
  // The length kept here becomes the length in the font directory, so the padding must not count.
  // Build() pads again when it lays the tables out.
  bytes.resize(table.GetSize());
  return bytes;
}

}  // namespace

// memcmp promises just the sign of its result, so it is reduced to -1, 0 or 1. The comparison is
// by byte value: "OS/2" comes before "cmap", as capitals have the smaller codes.
int CompareTableTags(const void* a, const void* b, void*) {
  const int c = std::memcmp(a, b, 4);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Copies each table out of `data` into a map keyed by tag, so later steps can change, add or drop
// tables without touching the source bytes. Both the directory and each table's range are checked
// before they are read.
TTrueTypeBuilder::TTrueTypeBuilder(const std::string& name, const uint8_t* data, size_t length)
    : name_(name) {
  if (data == nullptr || length < 12)
    Fail("truetype program: no offset table");
  sfnt_version_ = Be32(data);
  const size_t n = (size_t{data[4]} << 8) | data[5];
  if (12 + 16 * n > length)
    Fail("truetype program: the table directory runs past the end");
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = data + 12 + 16 * i;
    const uint32_t offset = Be32(e + 8), len = Be32(e + 12);
    // Comparing `len` with what is left after `offset` avoids the sum of the two, which could wrap
    // where size_t has 32 bits.
    if (offset > length || len > length - offset)
      Fail("truetype program: a table lies outside the data");
    std::string tag(reinterpret_cast<const char*>(e), 4);
    // A second entry with the same tag is ignored: the first one is what readers take.
    tables_.emplace(tag, std::string(reinterpret_cast<const char*>(data + offset), len));
  }
}

bool TTrueTypeBuilder::Has(const char* tag) const {
  return tables_.count(std::string(tag, 4)) != 0;
}

// Creates an empty entry when the tag is absent, and that entry would then be written into the
// font. Ask Has() first unless the table is known to exist or is about to be assigned.
std::string& TTrueTypeBuilder::Table(const char* tag) {
  return tables_[std::string(tag, 4)];
}

// Each field is guarded by its own size check, so a short OS/2 table is patched as far as it
// reaches and never grows. It needs hhea, which Build() has already checked for.
void TTrueTypeBuilder::PatchOS2() {
  if (!Has("OS/2"))
    return;
  std::string& os2 = Table("OS/2");
  const std::string& hhea = Table("hhea");
  if (os2.size() >= 6)
    SetBe16(&os2, 4, 500);
  if (os2.size() >= 8)
    SetBe16(&os2, 6, 5);
  // The ten PANOSE bytes are zeroed, which leaves the family classification open.
  if (os2.size() >= 42)
    std::memset(os2.data() + 32, 0, 10);
  // Missing Windows ascent and descent are taken from hhea. The hhea values are signed, the OS/2
  // ones are not: a descender of -300 is stored as 65236, read back as -300 and written as 300.
  if (hhea.size() >= 8 && os2.size() >= 78) {
    if (Be16At(os2, 74) == 0)
      SetBe16(&os2, 74, static_cast<uint32_t>(std::abs(static_cast<int16_t>(Be16At(hhea, 4)))));
    if (Be16At(os2, 76) == 0)
      SetBe16(&os2, 76, static_cast<uint32_t>(std::abs(static_cast<int16_t>(Be16At(hhea, 6)))));
  }
}

// Adds a record for each glyph that has an outline, with the glyph index as both position and SID.
// Both cmap paths call it, so its check of the head size also covers the later writes to head in
// Build().
void TTrueTypeBuilder::FillFromLoca(TCharInfoList* glyphs) {
  const std::string& head = Table("head");
  const std::string& loca = Table("loca");
  const std::string& hhea = Table("hhea");
  if (head.size() < 54)
    Fail("truetype program: head table too short");
  const bool long_offsets = Be16At(head, 50) != 0;
  const size_t entry = long_offsets ? 4 : 2;
  size_t entries = loca.size() / entry;
  int count = static_cast<int>(std::min<size_t>(entries, 0x10000));
  // The number of long metrics caps the glyphs looked at. A value of 0 or 1 does not cap: one
  // metric may serve a whole fixed-pitch font.
  if (hhea.size() >= 36) {
    const int nhm = Be16At(hhea, 34);
    if (nhm > 1)
      count = std::min(count, nhm);
  }
  // Short loca entries hold half the offset, so a stored 0x0123 means 0x0246.
  auto at = [&](size_t i) -> uint32_t {
    const auto* p = reinterpret_cast<const uint8_t*>(loca.data()) + i * entry;
    return long_offsets ? Be32(p) : static_cast<uint32_t>(((p[0] << 8) | p[1]) * 2);
  };
  for (int i = 0; i < count; ++i) {
    // A glyph's extent needs the following entry too, so the last loca entry only closes the glyph
    // before it.
    if (static_cast<size_t>(i) + 1 >= entries)
      break;
    // Equal neighbouring offsets mean a glyph without outline data, such as a space; it gets no
    // record.
    if (at(static_cast<size_t>(i)) != at(static_cast<size_t>(i) + 1)) {
      auto r = std::make_unique<SCharInfo>();
      r->SID = i;
      glyphs->AddAlternate(i, std::move(r));
    }
  }
}

void TTrueTypeBuilder::RebuildCmap(TCharInfoList* glyphs,
                                   TCharInfoList* extra,
                                   int* platform,
                                   int* encoding) {
  *platform = 3;
  *encoding = 1;
  if (cid_font) {
    BuildCIDCmap(glyphs);
    return;
  }
  FillFromLoca(glyphs);
  const bool has_cmap = Has("cmap");
  TCMap_table cmap(glyphs);
  if (has_cmap) {
    const std::string& raw = Table("cmap");
    cmap.ReadAll(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  }
  const std::string& hhea = Table("hhea");
  const std::string& hmtx = Table("hmtx");
  const int nhm = hhea.size() >= 36 ? Be16At(hhea, 34) : 0;
  const auto* hmtx_data = reinterpret_cast<const uint8_t*>(hmtx.data());
  const bool has_31 = cmap.FindFormat4(3, 1) >= 0;

  // Without a (3,1) subtable, the cmap is built from the extra records. The list position is the
  // glyph index: a record at 5 with Unicode 65 gets the delta -60, and 65 - 60 gives 5 again.
  if ((!has_cmap || !has_31) && extra != nullptr && extra->GetCount() > 0) {
    TCMap_table built(glyphs);
    auto sub = std::make_unique<SCMap_format_4>();
    for (int i = 0; i < extra->GetCount(); ++i) {
      const SCharInfo* r = extra->GetItemOrNull(i);
      if (r != nullptr && r->Unicode > 0)
        sub->InsertSegment({r->Unicode, r->Unicode, i - r->Unicode});
    }
    THmtx_table::Read2(extra, hmtx_data, hmtx.size(), nhm);
    sub->Finish();
    built.format4.push_back(std::move(sub));
    built.Layout();
    Table("cmap") = TableBytes(built);
    return;
  }

  THmtx_table::Read3(glyphs, hmtx_data, hmtx.size(), nhm);
  if (extra != nullptr)
    THmtx_table::Read2(extra, hmtx_data, hmtx.size(), nhm);
  bool changed = false;
  SCMap_format_4* sub;
  if (!has_cmap) {
    cmap.format4.push_back(std::make_unique<SCMap_format_4>());
    changed = true;
    sub = cmap.format4.back().get();
  } else if (!has_31) {
    if (cmap.format4.empty()) {
      cmap.format4.push_back(std::make_unique<SCMap_format_4>());
      changed = true;
    }
    sub = cmap.format4.front().get();
    *platform = sub->platform;
    *encoding = sub->encoding;
    // MergeInto() stands before `|| changed` so that it runs for each subtable; the other way
    // round, the first change would skip the remaining merges.
    for (const SCMap_format_0& f0 : cmap.format0)
      changed = f0.MergeInto(&sub->own, sub) || changed;
    for (const auto& f6 : cmap.format6)
      changed = f6->MergeInto(&sub->own, sub) || changed;
    sub->RebuildFromGlyphs();
  } else {
    sub = cmap.format4[static_cast<size_t>(cmap.FindFormat4(3, 1))].get();
  }
  glyphs->Merge(sub->own);
  // Each code with a width gets a segment with delta 0, so code and glyph index are equal here,
  // matching the MapCode() call.
  for (int c = widths.first; c <= widths.last && c <= 0xFFFE; ++c) {
    const int w = widths.Get(c);
    if (w == 0 || c < 0)
      continue;
    glyphs->EnsureCount(c);
    if (!glyphs->HasUnicode(c, c) || glyphs->GetItemOrNull(c) == nullptr)
      glyphs->MapCode(c, c, 1, false);
    // Widths go from thousandths of the em to 2048 units, so 500 becomes 1024. The product is
    // taken in long long to keep large widths from overflowing.
    glyphs->SetWidth(c, static_cast<int>(static_cast<long long>(w) * 2048 / 1000));
    if (sub->InsertSegment({c, c, 0}))
      changed = true;
  }
  // With nothing changed, the source cmap bytes stay exactly as they were. A font that had no cmap
  // does not leave here, since its new subtable set the flag.
  if (!changed)
    return;
  sub->Finish();
  cmap.Layout();
  Table("cmap") = TableBytes(cmap);
}

void TTrueTypeBuilder::BuildCIDCmap(TCharInfoList* glyphs) {
  FillFromLoca(glyphs);
  const std::string& maxp = Table("maxp");
  const int glyph_count = maxp.size() >= 6 ? Be16At(maxp, 4) : 0;
  auto sub = std::make_unique<SCMap_format_4>();
  // CID 0 is the missing glyph, which needs no code; codes end below 0xFFFF.
  if (cid_to_gid == nullptr) {
    // One segment with delta 0 covers the identity mapping: 300 glyphs give codes 1 to 299.
    if (glyph_count > 1)
      sub->InsertSegment({1, std::min(glyph_count - 1, 0xFFFE), 0});
  } else {
    const int cids = static_cast<int>(std::min<size_t>(cid_to_gid->size(), 0xFFFF));
    for (int cid = 1; cid < cids; ++cid) {
      const int gid = (*cid_to_gid)[static_cast<size_t>(cid)];
      // CIDs that lead to glyph 0 or past the glyph count get no segment. CID 10 with glyph 3 is
      // stored with the delta -7.
      if (gid != 0 && gid < glyph_count)
        sub->InsertSegment({cid, cid, gid - cid});
    }
  }
  sub->Finish();
  TCMap_table built(glyphs);
  built.format4.push_back(std::move(sub));
  built.Layout();
  Table("cmap") = TableBytes(built);
}

// Must run while the map still holds the source cmap, which RebuildCmap() may replace. A missing
// cmap or post is passed as an empty string, and a maxp too short for a glyph count yields no
// mapped codes.
std::string TTrueTypeBuilder::BuildCodeCmap() {
  const std::string& maxp = Table("maxp");
  const int glyph_count = maxp.size() >= 6 ? Be16At(maxp, 4) : 0;
  const std::string post = Has("post") ? Table("post") : std::string();
  const TTrueTypeGlyphs source(Has("cmap") ? Table("cmap") : std::string(), post, glyph_count);
  const std::array<uint16_t, 256> glyphs = source.ResolveCodes(encoding, symbolic);
  auto sub = std::make_unique<SCMap_format_4>();
  for (int c = 0; c < 256; ++c) {
    const int g = glyphs[static_cast<size_t>(c)];
    if (g != 0)
      sub->InsertSegment({c, c, g - c});
  }
  sub->Finish();
  TCMap_table built(nullptr);
  built.format4.push_back(std::move(sub));
  built.Layout();
  return TableBytes(built);
}

// Runs in a fixed order: check the tables, patch OS/2, make the cmap, write name and post, then
// lay out the file and its checksums. The returned reference is to `output_`, which the next call
// overwrites; it is empty for a null glyph list. The table map is changed in place.
const std::vector<uint8_t>& TTrueTypeBuilder::Build(TCharInfoList* glyph_list,
                                                    TCharInfoList* extra_list) {
  output_.clear();
  if (glyph_list == nullptr)
    return output_;
  for (const char* tag : kGlyphTables) {
    if (!Has(tag)) {
      const std::string text = std::string("truetype program: no ") + tag + " table";
      throw TException(0, text.c_str());
    }
  }
  PatchOS2();
  tables_.erase("name");
  int platform = 3, encoding = 1;
  std::string code_cmap_bytes;
  if (code_cmap && !cid_font)
    code_cmap_bytes = BuildCodeCmap();
  // Runs even when the code cmap will replace its result, because it also fills the glyph list and
  // the widths.
  RebuildCmap(glyph_list, extra_list, &platform, &encoding);
  if (!code_cmap_bytes.empty()) {
    Table("cmap") = code_cmap_bytes;
    platform = 3;
    encoding = 1;
  }

  TName_table name;
  name.Rebuild(font_name, family_name, false, platform, encoding);
  Table("name") = TableBytes(name);
  if (!Has("post")) {
    TPost_table post(italic_angle, underline_position, underline_thickness, (style & 0x40) != 0);
    std::string bytes(32, '\0');
    post.Write(reinterpret_cast<uint8_t*>(bytes.data()));
    Table("post") = bytes;
  }

  // The directory in tag order (std::map orders by bytes), each table on a 4-byte boundary.
  const size_t n = tables_.size();
  size_t size = 12 + 16 * n;
  for (const auto& [tag, bytes] : tables_)
    size += Pad4(bytes.size());
  if (size > 0x7FFFFFFF)
    Fail("truetype program: rebuilt font too large");
  output_.assign(size, 0);
  uint8_t* base = output_.data();
  uint8_t* out = base;
  // Finds the largest power of two not above `n` for the directory's search fields. With 10 tables
  // the selector is 3, the search range 16 * 8 = 128 and the shift 160 - 128 = 32.
  int selector = 0;
  while ((2u << selector) <= n)
    ++selector;
  Put32(&out, 0x00010000);
  Put16(&out, static_cast<uint32_t>(n));
  Put16(&out, 16u << selector);
  Put16(&out, static_cast<uint32_t>(selector));
  Put16(&out, static_cast<uint32_t>(16 * n - (16u << selector)));
  size_t at = 12 + 16 * n;
  size_t head_at = 0;
  for (auto& [tag, bytes] : tables_) {
    // The checksum adjustment inside head must be zero while the sums are taken, both for head's
    // own record and for the whole file.
    if (tag == "head") {
      std::memset(bytes.data() + 8, 0, 4);
      head_at = at;
    }
    std::copy(bytes.begin(), bytes.end(), base + at);
    std::memcpy(out, tag.data(), 4);
    out += 4;
    Put32(&out, TableChecksum(base + at, bytes.size()));
    Put32(&out, static_cast<uint32_t>(at));
    Put32(&out, static_cast<uint32_t>(bytes.size()));
    at += Pad4(bytes.size());
  }
  uint8_t* adjustment = base + head_at + 8;
  // Comes last, as it sums the finished file. The unsigned subtraction wraps, which makes the
  // whole font add up to 0xB1B0AFBA.
  Put32(&adjustment, 0xB1B0AFBA - TableChecksum(base, output_.size()));
  if (extra_list != nullptr && extra_list->GetCount() > 0)
    glyph_list->Assign(*extra_list);
  return output_;
}

}  // namespace pdf
