// sfnt tables, the cmap table and the two font builders on small inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CffTable.h"
#include "pdf/render/fontfile/CmapTable.h"
#include "pdf/render/fontfile/OpenTypeBuilder.h"
#include "pdf/render/fontfile/SfntTables.h"
#include "pdf/render/fontfile/TrueTypeBuilder.h"
#include "pdf/render/fontfile/Type1Program.h"
#include "tests/support/Testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns just the bytes Write reports as its own, since the vector is cut at the returned end
// pointer. The buffer starts as 0xEE and has 8 spare bytes beyond the padded size, so a byte that
// Write skips shows up as 0xEE instead of passing as a zero.
Bytes Written(pdf::TSfntTable* t) {
  Bytes out(pdf::Pad4(t->GetSize()) + 8, 0xEE);
  const uint8_t* end = t->Write(out.data());
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

// Reads big-endian, as sfnt data is stored. The index is unchecked, so `at + 1` must lie inside
// the vector.
int U16(const Bytes& b, size_t at) {
  return (b[at] << 8) | b[at + 1];
}
uint32_t U32(const Bytes& b, size_t at) {
  // Each byte is widened to uint32_t before its shift; a plain uint8_t would promote to int, and a
  // top byte of 0x80 or more would be shifted into the sign bit.
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// Sums a whole font file. The head table's checksum adjustment is chosen so that a finished font
// sums to 0xB1B0AFBA, so one comparison in the builder tests covers every byte of the output.
uint32_t WholeSum(const Bytes& b) {
  return pdf::TableChecksum(b.data(), b.size());
}

TEST(SfntTables, FixedTables) {
  pdf::TOS_2_table bold_italic(500, 700, -200, 0, 500, 700, true, true);
  pdf::TOS_2_table plain(500, 700, -200, 0, 500, 700, false, false);
  // Offset 62 is fsSelection: italic is bit 0 and bold bit 5, giving 0x21. With neither style the
  // regular bit 6 is set instead, giving 0x40.
  EXPECT_EQ(U16(Written(&bold_italic), 62), 0x21);
  EXPECT_EQ(U16(Written(&plain), 62), 0x40);
  EXPECT_EQ(Written(&plain).size(), 96u);
  EXPECT_EQ(U16(Written(&plain), 76), 200);  // usWinDescent is the absolute descent

  pdf::THead_table head(0, -200, 1000, 800, false, false);
  const Bytes h = Written(&head);
  ASSERT_EQ(h.size(), 56u);
  // GetSize gives the unpadded 54 bytes while Write emits 56. The two bytes after the table must
  // be zeros that Write stored itself, because the buffer held 0xEE there.
  EXPECT_EQ(head.GetSize(), 54u);
  EXPECT_EQ(h[54], 0);
  EXPECT_EQ(h[55], 0);
  EXPECT_EQ(U32(h, 12), 0x5F0F3CF5u);
  pdf::TMaxp_table maxp(7);
  // Version 0.5, the six-byte form used with CFF outlines, then the glyph count 7 and two bytes of
  // padding.
  EXPECT_EQ(Written(&maxp), (Bytes{0, 0, 0x50, 0, 0, 7, 0, 0}));
  pdf::TPost_table post(-12.5f, -80, 50, false);
  // The italic angle is a signed 16.16 number at offset 4. The fraction is dropped toward zero, so
  // -12.5 is stored as -12 and not as -13; the cast brings back the sign that U32 loses.
  EXPECT_EQ(static_cast<int32_t>(U32(Written(&post), 4)), -12 * 65536);
}

TEST(SfntTables, NameTable) {
  pdf::TName_table name("ABC", "Fam", false);
  const Bytes n = Written(&name);
  ASSERT_EQ(U16(n, 2), 6);
  const int string_offset = U16(n, 4);
  // Record 3 (nameID 3): "1.000;NONE;ABC" in UTF-16BE.
  const size_t rec = 6 + 12 * 2;
  // A name record is 12 bytes after a 6-byte header, with the nameID at +6, the length in bytes at
  // +8 and the offset into the string area at +10.
  EXPECT_EQ(U16(n, rec + 6), 3);
  const int length = U16(n, rec + 8), offset = U16(n, rec + 10);
  std::string text;
  // The extra 1 lands on the low byte of the first UTF-16BE unit. Stepping by 2 then collects only
  // low bytes, which is enough for ASCII text: 28 bytes give 14 characters.
  const size_t at = static_cast<size_t>(string_offset) + static_cast<size_t>(offset) + 1;
  for (int i = 0; i < length; i += 2)
    text.push_back(static_cast<char>(n[at + static_cast<size_t>(i)]));
  EXPECT_EQ(text, "1.000;NONE;ABC");
  EXPECT_EQ(length, 28);
  // A PDF name of any length is cut before its 16-bit length field could overflow.
  pdf::TName_table long_name(std::string(40000, 'x'), "F", true);
  const Bytes l = Written(&long_name);
  // The fourth record's string is cut to 127 characters, or 254 bytes. Uncut, 40000 characters
  // would need 80000 bytes, more than a 16-bit length can hold.
  EXPECT_EQ(U16(l, 6 + 12 * 3 + 8), 2 * 127);
}

TEST(SfntTables, HmtxReading) {
  // numberOfHMetrics 2 over 4 glyphs: glyphs 2 and 3 keep the advance of glyph 1 and take
  // the trailing lsb values; an empty index still consumes its entry.
  const Bytes hmtx = {0, 100, 0, 1, 0, 200, 0, 2, 0, 3, 0, 4};
  pdf::TCharInfoList list;
  // Index 1 is left without a record on purpose. If the reader skipped its entry without consuming
  // it, glyph 2 would take the wrong advance and side bearing.
  for (int i : {0, 2, 3})
    list.AddAlternate(i, std::make_unique<pdf::SCharInfo>());
  pdf::THmtx_table::Read2(&list, hmtx.data(), hmtx.size(), 2);
  EXPECT_EQ(list.GetItemOrNull(0)->W, 100);
  EXPECT_EQ(list.GetItemOrNull(2)->W, 200);
  EXPECT_EQ(list.GetItemOrNull(2)->Lsb, 3);
  EXPECT_EQ(list.GetItemOrNull(3)->Lsb, 4);
  // A numberOfHMetrics larger than the data reads only what is there.
  pdf::THmtx_table::Read2(&list, hmtx.data(), 6, 60000);
  // Six bytes hold one whole four-byte metric, (100, 1), and half of the next, so the claimed
  // count of 60000 has to be limited by the data length.
  EXPECT_EQ(list.GetItemOrNull(0)->W, 100);
  EXPECT_THROW(pdf::THmtx_table::Read2(nullptr, hmtx.data(), hmtx.size(), 2), pdf::TException);
}

// A cmap with the given subtables (platform, encoding, subtable bytes).
Bytes Cmap(const std::vector<std::tuple<int, int, Bytes>>& subs) {
  // The subtable count goes into a single byte and each offset into the low 16 bits of its field,
  // so a test must stay under 256 subtables and 64 KB in total.
  Bytes out = {0, 0, 0, static_cast<uint8_t>(subs.size())};
  // Offsets count from the start of the cmap, past the 4-byte header and 8 bytes for each record.
  // With one subtable the first offset is 12, with two it is 20.
  size_t at = 4 + 8 * subs.size();
  for (const auto& [p, e, b] : subs) {
    out.insert(out.end(), {0, static_cast<uint8_t>(p), 0, static_cast<uint8_t>(e), 0, 0,
                           static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)});
    at += b.size();
  }
  for (const auto& [p, e, b] : subs)
    out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes Format0(int code, int glyph) {
  // The length field, bytes 1 and 6, is 0x0106 = 262: six header bytes plus one glyph byte for
  // each of the 256 codes. Codes other than the given one stay at glyph 0.
  Bytes b = {0, 0, 1, 6, 0, 0};
  b.resize(262, 0);
  b[6 + static_cast<size_t>(code)] = static_cast<uint8_t>(glyph);
  return b;
}

// One segment start..end to glyphs from `first_glyph`, and the terminator.
Bytes Format4(int start, int end, int first_glyph) {
  // A reader adds the delta to the code modulo 65536, so a negative delta works. For start 65 and
  // first glyph 3 it is -62, stored as 0xFFC2, and 65 + 0xFFC2 = 0x10003, which wraps to glyph 3.
  // The tests patch this table by byte position: segCountX2 is at 6, the end codes at 14, the
  // start codes at 20, the deltas at 24 and the range offsets at 28.
  const int delta = first_glyph - start;
  return {0,
          4,
          0,
          32,
          0,
          0,
          0,
          4,
          0,
          4,
          0,
          1,
          0,
          0,
          static_cast<uint8_t>(end >> 8),
          static_cast<uint8_t>(end),
          0xFF,
          0xFF,
          0,
          0,
          static_cast<uint8_t>(start >> 8),
          static_cast<uint8_t>(start),
          0xFF,
          0xFF,
          static_cast<uint8_t>((delta >> 8) & 0xFF),
          static_cast<uint8_t>(delta & 0xFF),
          0,
          1,
          0,
          0,
          0,
          0};
}

// Gives the code of the TException thrown by the chosen entry point, or -1 when the read succeeds.
// Zero can't mean success here, as it is itself a code the tests expect. Other exception types are
// not caught and fail the test.
int CmapError(const Bytes& cmap, bool all) {
  pdf::TCharInfoList list;
  pdf::TCMap_table table(&list);
  try {
    if (all)
      table.ReadAll(cmap.data(), cmap.size());
    else
      table.Read(cmap.data(), cmap.size());
  } catch (const pdf::TException& e) {
    return e.code();
  }
  return -1;
}

TEST(Cmap, ChoosesTheWindowsSubtable) {
  // Both subtables map code 65, to glyph 9 in (1,0) and to glyph 3 in (3,1). The empty index 9
  // below proves that the first was not merged in as well.
  const Bytes cmap = Cmap({{1, 0, Format0(65, 9)}, {3, 1, Format4(65, 66, 3)}});
  pdf::TCharInfoList list;
  pdf::TCMap_table table(&list);
  table.Read(cmap.data(), cmap.size());
  EXPECT_EQ(list.GetItemOrNull(3)->Unicode, 65);
  EXPECT_EQ(list.GetItemOrNull(4)->Unicode, 66);
  EXPECT_EQ(list.GetItemOrNull(9), nullptr);

  const Bytes symbol = Cmap({{3, 0, Format4(0xF041, 0xF041, 5)}});
  pdf::TCharInfoList list2;
  pdf::TCMap_table table2(&list2);
  table2.Read(symbol.data(), symbol.size());
  EXPECT_EQ(table2.encoding, 0);
  // The code is kept in the private range as the subtable has it, not reduced to 0x41.
  EXPECT_EQ(list2.GetItemOrNull(5)->Unicode, 0xF041);
}

TEST(Cmap, UnsupportedFormats) {
  // A well-formed format 12 subtable of 28 bytes with one group, code 65 to glyph 3, so the
  // refusal comes from the format and not from damaged data.
  Bytes f12 = {0, 12, 0, 0, 0, 0,  0, 28, 0, 0,  0, 0, 0, 0,
               0, 1,  0, 0, 0, 65, 0, 0,  0, 65, 0, 0, 0, 3};
  const Bytes only12 = Cmap({{3, 10, f12}});
  // This check also proves that the read throws, which the message check below depends on: its
  // expectation sits in the catch block and would not run otherwise.
  EXPECT_EQ(CmapError(only12, false), 120);
  try {
    pdf::TCharInfoList list;
    pdf::TCMap_table table(&list);
    table.Read(only12.data(), only12.size());
  } catch (const pdf::TException& e) {
    EXPECT_NE(std::string(e.GetMessage()).find("TCMap_table::ReadTable_12"), std::string::npos);
  }
  // Read keeps 120 for the subtable it chooses; ReadAll skips it when another can be read.
  const Bytes mixed = Cmap({{3, 1, Format4(65, 66, 3)}, {3, 10, f12}});
  EXPECT_EQ(CmapError(mixed, true), -1);
  EXPECT_EQ(CmapError(only12, true), 120);
}

TEST(Cmap, HostileSubtables) {
  Bytes huge = Format4(65, 66, 3);
  // The two bytes make segCountX2 0xFFFE, or 32767 segments, in a subtable of 32 bytes.
  huge[6] = 0xFF;  // segCountX2 far past the data
  huge[7] = 0xFE;
  EXPECT_EQ(CmapError(Cmap({{3, 1, huge}}), false), 0);
  Bytes range = Format4(65, 0xFFFE, 3);
  range[30] = 0x7F;  // idRangeOffset pointing far outside the table: codes map nothing
  EXPECT_EQ(CmapError(Cmap({{3, 1, range}}), false), -1);
  Bytes cmap = Cmap({{3, 1, Format4(65, 66, 3)}});
  // Byte 11 is the low byte of the only record's offset. It was 12, and the whole table is 44
  // bytes long.
  cmap[11] = 200;  // subtable offset past the end
  EXPECT_EQ(CmapError(cmap, false), 0);
  // Tries each shorter prefix, from empty to one byte short. The result is ignored because either
  // outcome is allowed; what matters is that nothing but a TException comes out and that no read
  // leaves the copy, which holds exactly n bytes.
  for (size_t n = 0; n < cmap.size(); ++n)
    CmapError(Bytes(cmap.begin(), cmap.begin() + static_cast<std::ptrdiff_t>(n)), true);
}

// Many records over one subtable: each subtable read fills a glyph list of up to 65536 codes,
// so a repeated platform and encoding is read once and a table reads at most 16 records.
TEST(Cmap, ManyRecordsReadABoundedNumberOfSubtables) {
  auto records = [](int count, bool distinct) {
    // The records share one subtable placed right after them. For 1000 records it starts at 8004,
    // which still fits the two offset bytes written below.
    const size_t at = 4 + 8 * static_cast<size_t>(count);
    Bytes out = {0, 0, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    for (int i = 0; i < count; ++i) {
      // Distinct records take encodings 0, 1, 2 and so on, while repeated ones are all (3,1).
      const int e = distinct ? i : 1;
      out.insert(out.end(), {0, 3, static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e), 0, 0,
                             static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)});
    }
    const Bytes sub = Format4(65, 66, 3);
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
  };
  const struct {
    int records;
    bool distinct;
    size_t read;
  } cases[] = {{1000, false, 1}, {1000, true, 16}, {3, true, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + (c.distinct ? " distinct" : " repeated"));
    const Bytes cmap = records(c.records, c.distinct);
    pdf::TCharInfoList list;
    pdf::TCMap_table table(&list);
    table.ReadAll(cmap.data(), cmap.size());
    EXPECT_EQ(table.format4.size(), c.read);
    // In the distinct cases encoding 1 is neither the first record read nor the last, so the
    // result shows a preference for (3,1) and not mere record order.
    EXPECT_EQ(table.encoding, 1);
    ASSERT_FALSE(table.format4.empty());
    EXPECT_EQ(table.format4[0]->own.GetItemOrNull(3)->Unicode, 65);
  }
}

TEST(Cmap, BuildingFormat4) {
  pdf::TCharStringsList glyphs;
  pdf::SCharString g;
  g.name = ".notdef";
  glyphs.Add(g);
  // The list sorts by Unicode, so .notdef is glyph 0 and codes 32 to 34 become glyphs 1 to 3. They
  // form one segment with delta 1 - 32 = -31, and the terminator makes segCount 2.
  for (int u : {32, 33, 34}) {
    g.Unicode = u;
    glyphs.Add(g);
  }
  pdf::SCMap_format_4 sub;
  sub.Build(glyphs);
  ASSERT_EQ(sub.segCount, 2);
  EXPECT_EQ(sub.written[0].start, 32);
  EXPECT_EQ(sub.written[0].end, 34);
  EXPECT_EQ(sub.written[0].delta, -31);

  pdf::TCharStringsList only_notdef;
  only_notdef.Add(pdf::SCharString{});
  pdf::SCMap_format_4 empty;
  empty.Build(only_notdef);
  ASSERT_EQ(empty.segCount, 2);
  // With no code to map, a segment for the space is still written; its delta of -32 sends 32 to
  // glyph 0.
  EXPECT_EQ(empty.written[0].start, 32);
  EXPECT_EQ(empty.written[0].delta, -32);

  pdf::SCMap_format_4 big;
  for (int i = 0; i < 4095; ++i)
    big.segments.push_back({2 * i, 2 * i, i});
  big.Finish();
  // Finish adds the terminator to the 4095 segments. 4096 is exactly 2 to the power 12, so
  // searchRange is 2 * 4096 = 8192 and rangeShift is 8192 - 8192 = 0.
  EXPECT_EQ(big.segCount, 4096);
  EXPECT_EQ(big.searchRange, 8192);
  EXPECT_EQ(big.entrySelector, 12);
  EXPECT_EQ(big.rangeShift, 0);
}

Bytes Slurp(const std::string& path) {
  const std::string s = tsl::testing::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

TEST(OpenTypeBuilder, LayoutOfABuiltFont) {
  const Bytes source = Slurp(tsl::testing::TestDataPath("pdf/fontfile/tiny.pfb"));
  ASSERT_FALSE(source.empty());
  pdf::SType1Program program;
  pdf::ReadType1Program(source.data(), source.size(), &program);
  pdf::TOpenTypeBuilder builder("F1");
  builder.font_name = "ABC+Tiny";
  builder.family_name = "Tiny";
  const Bytes font = builder.Build(nullptr, 0, &program);
  // The tag OTTO, then 9 tables. The largest power of two within 9 is 8, so searchRange is 8 * 16
  // = 0x80, entrySelector is 3 and rangeShift is 9 * 16 - 128 = 0x10.
  EXPECT_EQ(Bytes(font.begin(), font.begin() + 12),
            (Bytes{0x4F, 0x54, 0x54, 0x4F, 0, 9, 0, 0x80, 0, 3, 0, 0x10}));
  EXPECT_EQ(WholeSum(font), 0xB1B0AFBAu);
  // 156 is the end of the directory: 12 header bytes plus 9 records of 16.
  EXPECT_EQ(U32(font, 12 + 8), 156u);  // 'CFF ' first, at 156
  for (int i = 0; i < 9; ++i) {
    const size_t e = 12 + 16 * static_cast<size_t>(i);
    EXPECT_EQ(U32(font, e + 8) % 4, 0u);
    const std::string tag(font.begin() + static_cast<std::ptrdiff_t>(e),
                          font.begin() + static_cast<std::ptrdiff_t>(e) + 4);
    if (tag == "head") {
      // The directory holds the unpadded length, although the next table starts on a multiple of
      // four.
      EXPECT_EQ(U32(font, e + 12), 54u);
    }
    if (tag == "maxp") {
      EXPECT_EQ(U32(font, e + 12), 6u);
    }
  }
}

TEST(OpenTypeBuilder, TopDictIndexOffSizeChangeDuringLayout) {
  // A converted font whose Top DICT is padded to lie just below and above 255 bytes once
  // its offsets are set: every written offset must point at its structure.
  const Bytes source = Slurp(tsl::testing::TestDataPath("pdf/fontfile/tiny.pfb"));
  pdf::SType1Program program;
  pdf::ReadType1Program(source.data(), source.size(), &program);
  int below = 0, above = 0;
  // The operand count is pad / 2, so it runs from 150 to 280 and each count is tried twice.
  for (int pad = 300; pad <= 560; pad += 1) {
    pdf::SBuilderData parent;
    parent.font_name = "ABC+Tiny";
    parent.family_name = "Tiny";
    pdf::cff::TCFF_table table(&parent);
    table.SetNames(parent.font_name, parent.family_name);
    // Padding through the XUID entry: one-byte operands.
    pdf::cff::SDictEntry& xuid = table.Top()[14];
    xuid.operands.assign(static_cast<size_t>(pad / 2), pdf::cff::SOperand{1, false});
    xuid.count = static_cast<int>(xuid.operands.size());
    table.ConvertType1(program);
    // INDEX offsets start at 1, so the end offset is the size plus 1 and fits one byte only up to
    // a Top DICT of 254 bytes. Beyond that the offsets take two bytes each, which pushes later
    // structures along and changes the very offsets the Top DICT holds.
    const size_t top_size = table.Top().Size(&table.Strings());
    (top_size + 1 <= 255 ? below : above) += 1;
    Bytes cff(pdf::Pad4(table.GetSize()));
    table.Write(cff.data());
    pdf::TCharInfoList charset;
    pdf::SBuilderData reader;
    reader.charset_list = &charset;
    pdf::cff::TCFF_table again(&reader);
    // Reading the table back follows the written offsets. A wrong one would show as a bad glyph
    // count or as a charset without "A" at glyph 1.
    again.SetFontBBox(cff.data(), cff.size(), false);
    ASSERT_EQ(again.GlyphCount(), 2) << pad;
    ASSERT_EQ(charset.GetItemOrNull(1)->name, "A") << pad;
    // Subroutines are inlined into the rewritten charstrings: no Subrs INDEX is written.
    ASSERT_EQ(again.LocalSubrs().count, 0) << pad;
  }
  // Both counters must move, or the sweep has missed the boundary and the loop proved nothing
  // about it.
  EXPECT_GT(below, 0);
  EXPECT_GT(above, 0);
}

Bytes DejaVuSubset() {
  return Slurp(tsl::testing::TestDataPath("pdf/fontfile/dejavu-abc.ttf"));
}

// Turns the found pointer into an offset from the start of the font, so that callers can patch
// bytes or use U16 at a field's position. On failure `at` is left unchanged.
bool Table(const Bytes& font, const char* tag, size_t* at, size_t* length) {
  const uint8_t* t = nullptr;
  if (!pdf::FindSfntTable(font.data(), font.size(), tag, &t, length))
    return false;
  *at = static_cast<size_t>(t - font.data());
  return true;
}

TEST(TrueTypeBuilder, PatchesAndNames) {
  Bytes source = DejaVuSubset();
  ASSERT_FALSE(source.empty());
  size_t os2 = 0, n = 0, hhea = 0;
  ASSERT_TRUE(Table(source, "OS/2", &os2, &n));
  ASSERT_TRUE(Table(source, "hhea", &hhea, &n));
  source[os2 + 74] = 0;  // usWinAscent 0
  source[os2 + 75] = 0;
  source[0] = 't';  // an sfntVersion of "true"
  source[1] = 'r';
  source[2] = 'u';
  source[3] = 'e';
  pdf::TTrueTypeBuilder builder("F", source.data(), source.size());
  builder.font_name = "ABC+Sans";
  builder.family_name = "Sans";
  pdf::TCharInfoList list;
  const Bytes out = builder.Build(&list, nullptr);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(WholeSum(out), 0xB1B0AFBAu);
  ASSERT_TRUE(Table(out, "OS/2", &os2, &n));
  EXPECT_EQ(U16(out, os2 + 4), 500);
  // A zero usWinAscent is replaced by the absolute value of the hhea ascender, a signed field at
  // offset 4, hence the int16_t cast.
  EXPECT_EQ(U16(out, os2 + 74), std::abs(static_cast<int16_t>(U16(source, hhea + 4))));
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(out[os2 + 32 + static_cast<size_t>(i)], 0);
  // A cmap that already maps every PDF code (none given) stays as it was.
  size_t a = 0, b = 0, la = 0, lb = 0;
  ASSERT_TRUE(Table(source, "cmap", &a, &la));
  ASSERT_TRUE(Table(out, "cmap", &b, &lb));
  EXPECT_EQ(Bytes(source.begin() + static_cast<std::ptrdiff_t>(a),
                  source.begin() + static_cast<std::ptrdiff_t>(a + la)),
            Bytes(out.begin() + static_cast<std::ptrdiff_t>(b),
                  out.begin() + static_cast<std::ptrdiff_t>(b + lb)));
}

TEST(TrueTypeBuilder, MissingGlyphTablesAndHostileDirectories) {
  Bytes source = DejaVuSubset();
  size_t at = 0, n = 0;
  ASSERT_TRUE(Table(source, "glyf", &at, &n));
  // Directory records start at 12 and are 16 bytes each with the tag first. Changing one letter
  // hides the table from lookup while its data and all other offsets stay valid.
  for (size_t i = 12; i + 16 <= source.size(); i += 16) {
    if (std::memcmp(source.data() + i, "glyf", 4) == 0) {
      source[i] = 'x';
      break;
    }
  }
  pdf::TTrueTypeBuilder builder("F", source.data(), source.size());
  pdf::TCharInfoList list;
  EXPECT_THROW(builder.Build(&list, nullptr), pdf::TException);

  const Bytes good = DejaVuSubset();
  // The cuts leave nothing, one byte less than the 12-byte header, an end inside the second
  // directory record (bytes 28 to 43), and half of the file. Constructor and Build are both inside
  // the expectation, so either may throw.
  for (size_t cut : {size_t{0}, size_t{11}, size_t{40}, good.size() / 2}) {
    const Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_THROW(
        {
          pdf::TTrueTypeBuilder b("F", part.data(), part.size());
          pdf::TCharInfoList l;
          b.Build(&l, nullptr);
        },
        pdf::TException)
        << cut;
  }
}

}  // namespace
