// CFF DICTs and reading CFF programs: parsing, writing, selection and hostile offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CffDict.h"
#include "pdf/render/fontfile/CffTable.h"
#include "pdf/render/fontfile/OpenTypeBuilder.h"
#include "tests/support/Testing.h"

namespace {

using namespace pdf::cff;  // NOLINT
using Bytes = std::vector<uint8_t>;

// Returns just the bytes PutDecInt reports as written. Five bytes is the longest integer form a
// DICT has (a 29 prefix and four value bytes), so the buffer fits whatever value is passed.
Bytes Int(int v) {
  uint8_t b[5];
  return Bytes(b, b + PutDecInt(v, b));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Size() must be asked after the last Add, because Write fills a buffer of exactly that length. An
// empty list gives the empty INDEX that the programs below use for their global subroutines.
Bytes IndexOf(const std::vector<Bytes>& objects) {
  SCFFIndex index;
  for (const Bytes& o : objects)
    index.Add(o.size(), o.data(), false);
  Bytes out(index.Size());
  index.Write(out.data());
  return out;
}

// A name-keyed program: glyphs .notdef, A, B (or its charset in `charset_format`), a
// Private DICT holding BlueValues and a Subrs INDEX of one subroutine.
Bytes TinyProgram(int charset_format = 0, bool with_private = true) {
  // Charstring 14 is endchar. In the other two, 139 and 140 push 0 and 1 ahead of it, and a lone
  // operand before endchar is the glyph's width.
  const Bytes charstrings = IndexOf({{14}, {139, 14}, {140, 14}});
  // All three forms name the same glyphs and leave out .notdef, which a charset never lists.
  // Format 0 spells out SIDs 34 and 35 (A and B). Formats 1 and 2 give first SID 34 and one more
  // to follow, the count being one byte in format 1 and two in format 2.
  Bytes charset = charset_format == 0   ? Bytes{0, 0, 34, 0, 35}
                  : charset_format == 2 ? Bytes{2, 0, 34, 0, 1}
                                        : Bytes{1, 0, 34, 1};
  // The single subroutine is a bare return (11).
  const Bytes subrs = IndexOf({{11}});
  // Operator 6 takes deltas, so these four numbers stand for the edges -15, 0, 470 and 486. The
  // reading tests expect the deltas themselves back, not the sums.
  Bytes priv = Cat({Int(-15), Int(15), Int(470), Int(16), {6}});
  // Operator 19 holds the Subrs offset counted from the start of the Private DICT. The entries so
  // far take 6 bytes, the offset one and the operator one, so the value is 8 and the INDEX has to
  // follow the DICT directly. The + 2 holds only while the offset fits a one-byte integer, up to
  // 107.
  priv = Cat({priv, Int(static_cast<int>(priv.size()) + 2), {19}});
  // Offsets are fixed by a first pass with 3-byte integers.
  auto top = [&](int cs_at, int charset_at, int priv_at) {
    Bytes d = Cat({{28, 0, 0}, {0}});  // version SID 0
    // Prefix 28 introduces a 16-bit value, so this entry has the same length for any offset. That
    // is what lets a pass with zeros measure the DICT before the real offsets are known.
    d = Cat(
        {d, {28, static_cast<uint8_t>(charset_at >> 8), static_cast<uint8_t>(charset_at)}, {15}});
    d = Cat({d, {28, static_cast<uint8_t>(cs_at >> 8), static_cast<uint8_t>(cs_at)}, {17}});
    // FontBBox in the order xMin, yMin, xMax, yMax. The full read expects the 2048 to arrive in
    // the parent's xMax.
    d = Cat({d, Int(10), Int(20), Int(2048), Int(900), {5}});
    // Operator 18 takes the size first and the offset second. Without this entry priv_at goes
    // unused, and the caller also leaves the Private DICT and its Subrs out of the program.
    if (with_private)
      d = Cat({d,
               {28, 0, static_cast<uint8_t>(priv.size())},
               {28, static_cast<uint8_t>(priv_at >> 8), static_cast<uint8_t>(priv_at)},
               {18}});
    return IndexOf({d});
  };
  // Major version 1, minor 0, a header of 4 bytes and an offset size of 4.
  const Bytes header = {1, 0, 4, 4};
  const Bytes names = IndexOf({{'T'}});
  const Bytes strings = IndexOf({});
  const Bytes gsubrs = IndexOf({});
  const size_t top_size = top(0, 0, 0).size();
  // Each offset is the sum of the sizes of what stands before it, so these sums and the order in
  // the final Cat must change together. With the format 0 charset of 5 bytes, for example, the
  // CharStrings start at charset_at + 5.
  const int charset_at =
      static_cast<int>(header.size() + names.size() + top_size + strings.size() + gsubrs.size());
  const int cs_at = charset_at + static_cast<int>(charset.size());
  const int priv_at = cs_at + static_cast<int>(charstrings.size());
  return Cat({header, names, top(cs_at, charset_at, priv_at), strings, gsubrs, charset, charstrings,
              with_private ? priv : Bytes{}, with_private ? subrs : Bytes{}});
}

// Gives the code of the TException that reading raised, or -1 when the program was read to the
// end. Another kind of exception is not caught here and fails the calling test.
int ReadError(const Bytes& program, bool info_only = false) {
  pdf::TCharInfoList charset;
  pdf::SBuilderData parent;
  parent.charset_list = &charset;
  TCFF_table table(&parent);
  try {
    table.SetFontBBox(program.data(), program.size(), info_only);
  } catch (const pdf::TException& e) {
    return e.code();
  }
  return -1;
}

TEST(CffDict, ParseAndWriteBack) {
  SCFFDict top;
  top.InitTop();
  top.ResetForParse();
  // FullName as the integer SID 391, FontMatrix [1 0 0 1 0 0], an empty-stack operator.
  const Bytes dict =
      Cat({Int(391), {2}, Int(1), Int(0), Int(0), Int(1), Int(0), Int(0), {12, 7}, {13}});
  const Bytes index = IndexOf({dict});
  // ParseTop expects a cursor on the INDEX around the DICT and leaves it just past that INDEX,
  // which the check on c.p confirms. ParsePrivate, used in the next test, takes the bare DICT
  // bytes instead.
  SCursor c{index.data(), index.data() + index.size()};
  // Stays false because the DICT has no ROS operator (12 30), the mark of a CID-keyed program.
  bool cid = false;
  top.ParseTop(&c, &cid);
  EXPECT_FALSE(cid);
  EXPECT_EQ(c.p, index.data() + index.size());
  SCFFIndex strings;
  Bytes out(top.Size(&strings));
  // WriteRaw returns the position after its last byte, so this compares the size announced with
  // the size really written.
  EXPECT_EQ(top.WriteRaw(out.data(), &strings), out.data() + out.size());
  // 391 is two bytes, then operator 2; the UniqueID with no operand is not written.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0xF8, 0x1B, 2}));
  // An operand that came in as an integer SID goes out as that integer and adds nothing to the
  // String INDEX.
  EXPECT_EQ(strings.count, 0);
}

TEST(CffDict, StringsAndOperandLimit) {
  SCFFDict top;
  top.InitTop();
  top.ResetForParse();
  top[kTopFamilyName].SetText("A");
  top[kTopWeight].SetText("Regular");
  SCFFIndex strings;
  Bytes out(top.Size(&strings));
  top.WriteRaw(out.data(), &strings);
  // Both texts are CFF standard strings and go out as their SIDs. "A" is SID 34, one byte at 34 +
  // 139. "Regular" is SID 388, written as 0xF8 0x18: (248 - 247) * 256 + 24 + 108 = 388. Operators
  // 3 and 4 are FamilyName and Weight.
  EXPECT_EQ(out, (Bytes{34 + 139, 3, 0xF8, 0x18, 4}));

  // 20 operands before one operator: the stack keeps 14, the rest are dropped.
  SCFFDict priv;
  priv.InitPrivate();
  priv.ResetForParse();
  Bytes many;
  for (int i = 0; i < 20; ++i)
    many = Cat({many, Int(i)});
  // Operator 6 claims the operands 0 to 19 collected before it for BlueValues.
  many.push_back(6);
  priv.ParsePrivate(SCursor{many.data(), many.data() + many.size()});
  EXPECT_EQ(priv[kPrivBlueValues].count, 14);
  // Value 13 in the last kept place shows that the first 14 operands survive and the later ones
  // are dropped, not the other way round.
  EXPECT_EQ(priv[kPrivBlueValues].Int(13), 13);
}

TEST(CffDict, ConvertedTopDictSizeMatches) {
  pdf::TCharInfoList charset;
  pdf::SBuilderData parent;
  parent.charset_list = &charset;
  TCFF_table table(&parent);
  table.SetNames("ABCDEF+Test", "Test");
  table.SetTopStrings("", 0, -200, 1000, 900);
  table.DropCIDOperators();
  SCFFIndex& strings = table.Strings();
  const size_t size = table.Top().Size(&strings);
  // The 16 spare bytes give a WriteRaw that goes past the announced size some room, so the
  // mismatch shows up in the comparison below.
  Bytes out(size + 16);
  EXPECT_EQ(static_cast<size_t>(table.Top().WriteRaw(out.data(), &strings) - out.data()), size);
  // No PostScript operator (12 21) when no PostScript text was set.
  for (size_t i = 0; i + 1 < size; ++i)
    EXPECT_FALSE(out[i] == 12 && out[i + 1] == 21);
}

// The refused headers have a size field of 5 with only four bytes present, major version 2, an
// offset size of 11, and just three bytes. An offset size of 10 is still accepted, although the
// CFF format itself stops at 4.
TEST(CffRead, HeaderChecks) {
  struct Case {
    Bytes header;
    bool accepted;
  } cases[] = {{{1, 0, 4, 4}, true},  {{1, 0, 5, 4}, false},  {{2, 0, 4, 4}, false},
               {{1, 0, 4, 10}, true}, {{1, 0, 4, 11}, false}, {{1, 0, 4}, false}};
  for (const Case& c : cases) {
    // No charset list is attached, since only the header is read here.
    pdf::SBuilderData parent;
    TCFF_table table(&parent);
    SCursor cur{c.header.data(), c.header.data() + c.header.size()};
    bool ok = true;
    try {
      table.ReadHeader(&cur);
    } catch (const pdf::TException& e) {
      ok = false;
      EXPECT_EQ(e.code(), 142);
    }
    EXPECT_EQ(ok, c.accepted);
  }
}

TEST(CffRead, FullReadRepacksEveryGlyph) {
  const Bytes program = TinyProgram();
  pdf::TCharInfoList charset;
  pdf::SBuilderData parent;
  parent.charset_list = &charset;
  // Widths are listed by character code starting at `first`, so code 65 (A) has 600 and code 66
  // (B) has 700. The program's own charstring widths of 0 and 1 must not win over them.
  parent.widths.first = 65;
  parent.widths.last = 66;
  parent.widths.widths = {600, 700};
  TCFF_table table(&parent);
  table.SetFontBBox(program.data(), program.size(), false);
  EXPECT_EQ(parent.xMax, 2048);
  EXPECT_EQ(table.GlyphCount(), 3);
  ASSERT_EQ(charset.GetCount(), 3);
  EXPECT_EQ(charset.GetItemOrNull(1)->name, "A");
  EXPECT_EQ(table.CharStrings().GetCount(), 3);  // .notdef, A, B
  // Indexed by glyph, not by code: .notdef has no code between 65 and 66 and gets 0.
  EXPECT_EQ(table.WidthsByGlyph(), (std::vector<int>{0, 600, 700}));
  // The program has no FontMatrix: none is written, whatever the box.
  EXPECT_EQ(table.Top()[kTopFontMatrix].present, 0);
  EXPECT_EQ(table.Private()[kPrivBlueValues].Int(0), -15);
  EXPECT_EQ(table.Private()[kPrivBlueValues].Int(3), 16);
  EXPECT_EQ(table.LocalSubrs().count, 1);

  // Written and read back: the same glyphs, offsets pointing at their structures.
  Bytes out(pdf::Pad4(table.GetSize()));
  table.Write(out.data());
  // Fresh objects take the second read, so nothing can be carried over from the first. It is
  // handed the whole buffer, so any bytes Pad4 adds after the table have to be tolerated.
  pdf::TCharInfoList charset2;
  pdf::SBuilderData parent2;
  parent2.charset_list = &charset2;
  TCFF_table again(&parent2);
  again.SetFontBBox(out.data(), out.size(), false);
  EXPECT_EQ(again.GlyphCount(), 3);
  EXPECT_EQ(charset2.GetItemOrNull(2)->name, "B");
  EXPECT_EQ(again.LocalSubrs().count, 1);
  EXPECT_EQ(again.Private()[kPrivBlueValues].Int(1), 15);
}

TEST(CffDict, FontMatrixClampAndLargeBox) {
  pdf::SBuilderData parent;
  TCFF_table table(&parent);
  // The identity matrix [1 0 0 1 0 0] is far too large for a 1000-unit em. After both calls the y
  // scale is 0.001, while the box 2048 units wide brings the x scale down to half of that. The box
  // height of 900 causes no reduction, and the zero entries stay zero.
  table.Top()[kTopFontMatrix].operands = {{1, false}, {0, false}, {0, false},
                                          {1, false}, {0, false}, {0, false}};
  table.Top()[kTopFontBBox].SetInts({0, 0, 2048, 900});
  table.ClampFontMatrix();
  table.ScaleForLargeBox();
  EXPECT_DOUBLE_EQ(table.Top()[kTopFontMatrix].Num(0), 0.0005);
  EXPECT_DOUBLE_EQ(table.Top()[kTopFontMatrix].Num(3), 0.001);
  EXPECT_DOUBLE_EQ(table.Top()[kTopFontMatrix].Num(1), 0);
}

TEST(CffRead, CharsetFormatsAndInfoOnly) {
  // Format 0 is already covered by the full read, so only the two range formats are tried here.
  // Both must expand first SID 34 with one more to A and B.
  for (int format : {1, 2}) {
    const Bytes program = TinyProgram(format);
    pdf::TCharInfoList charset;
    pdf::SBuilderData parent;
    parent.charset_list = &charset;
    TCFF_table table(&parent);
    table.SetFontBBox(program.data(), program.size(), true);
    ASSERT_EQ(charset.GetCount(), 3) << format;
    EXPECT_EQ(charset.GetItemOrNull(2)->name, "B");
    EXPECT_EQ(table.GlyphCount(), 0);  // info only: CharStrings untouched
  }
}

TEST(CffRead, NoPrivateGetsDefault) {
  const Bytes program = TinyProgram(0, false);
  pdf::TCharInfoList charset;
  pdf::SBuilderData parent;
  parent.charset_list = &charset;
  TCFF_table table(&parent);
  table.SetFontBBox(program.data(), program.size(), false);
  // A program without a Private DICT still ends up with one that has a BlueValues entry of two
  // numbers. Writing the table afterwards shows that this default can be laid out too.
  EXPECT_EQ(table.Private()[kPrivBlueValues].present, 1);
  EXPECT_EQ(table.Private()[kPrivBlueValues].count, 2);
  Bytes out(pdf::Pad4(table.GetSize()));
  table.Write(out.data());
}

TEST(CffRead, TruncationsNeverCrash) {
  const Bytes program = TinyProgram();
  // The Subrs INDEX ends on the program's last byte, so even the longest cut removes something
  // that is needed. At n = 0 the vector is empty and its data() may be null.
  for (size_t n = 0; n < program.size(); ++n) {
    const Bytes cut(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(ReadError(cut), -1) << n;
  }
  // The uncut program must read, otherwise the failures in the loop would prove nothing about the
  // cuts.
  EXPECT_EQ(ReadError(program), -1);
}

TEST(CffRead, HostileOffsets) {
  Bytes program = TinyProgram();
  // Charset format 3 is refused with 117.
  Bytes bad = program;
  const size_t charset_at = 4 + 4 + 0;  // patched below by search
  (void)charset_at;
  // Looks for the format 0 charset by its five bytes and changes only the format byte. The bound i
  // + 5 <= size keeps bad[i + 4] inside the program. Were the pattern not found, the program would
  // read normally and the expected 117 would not appear.
  for (size_t i = 0; i + 5 <= bad.size(); ++i) {
    if (bad[i] == 0 && bad[i + 1] == 0 && bad[i + 2] == 34 && bad[i + 3] == 0 && bad[i + 4] == 35) {
      bad[i] = 3;
      break;
    }
  }
  EXPECT_EQ(ReadError(bad), 117);
}

// Always three bytes long, unlike Int, so a DICT built from it keeps its size when its offsets
// change. For 391 it gives 28, 1, 135.
Bytes Int3(int v) {
  return {28, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A CID-keyed program (Adobe-Identity-0) with CIDs 0, 1 and 2 and two Font DICTs, each with
// a Private DICT and one local subroutine: glyphs 0 and 1 read with the first (nominalWidthX
// 100, subroutine "5 hmoveto"), glyph 2 with the second (defaultWidthX 500, subroutine "7
// vmoveto"). Glyphs 1 and 2 both call subroutine 0. `fdselect` replaces the FDSelect data.
Bytes CidProgram(const Bytes& fdselect = {3, 0, 2, 0, 0, 0, 0, 2, 1, 0, 3}) {
  // The operand 32 pushes -107, and callsubr (10) adds a bias of 107 for INDEXes this small, so
  // the call reaches subroutine 0. Glyph 1 first pushes 159 - 139 = 20, its width as a difference
  // from nominalWidthX.
  const Bytes charstrings = IndexOf({{14}, {159, 32, 10, 14}, {32, 10, 14}});
  // Format 2 with first CID 1 and one more to follow; glyph 0 is CID 0 without being listed.
  const Bytes charset = {2, 0, 1, 0, 1};
  auto private_with_subrs = [](const Bytes& entries) {
    return Cat({entries, Int(static_cast<int>(entries.size()) + 2), {19}});
  };
  const Bytes priv0 = private_with_subrs(Cat({Int(0), Int(0), {6}, Int(100), {21}}));
  const Bytes priv1 = private_with_subrs(Cat({Int(0), Int(0), {6}, Int(500), {20}}));
  // Operands are stored with 139 added: 144 is 5 before hmoveto (22), 146 is 7 before vmoveto (4).
  // Each subroutine ends with return (11).
  const Bytes subrs0 = IndexOf({{144, 22, 11}});
  const Bytes subrs1 = IndexOf({{146, 4, 11}});
  auto top = [&](int cs, int cset, int fda, int fds) {
    // SIDs 0 to 390 are the standard strings, so 391 and 392 are the first two entries of this
    // program's own String INDEX, the registry and the ordering. With supplement 0 they form ROS
    // (12 30). Operators 12 36 and 12 37 locate the FDArray and the FDSelect.
    return IndexOf({Cat({Int3(391),
                         Int3(392),
                         Int(0),
                         {12, 30},
                         Int3(cset),
                         {15},
                         Int3(cs),
                         {17},
                         Int3(fda),
                         {12, 36},
                         Int3(fds),
                         {12, 37}})});
  };
  auto fdarray = [&](int priv0_at, int priv1_at) {
    return IndexOf({Cat({Int3(static_cast<int>(priv0.size())), Int3(priv0_at), {18}}),
                    Cat({Int3(static_cast<int>(priv1.size())), Int3(priv1_at), {18}})});
  };
  const Bytes header = {1, 0, 4, 4};
  const Bytes names = IndexOf({{'C'}});
  const Bytes strings =
      IndexOf({{'A', 'd', 'o', 'b', 'e'}, {'I', 'd', 'e', 'n', 't', 'i', 't', 'y'}});
  const Bytes gsubrs = IndexOf({});
  const int charset_at = static_cast<int>(header.size() + names.size() + top(0, 0, 0, 0).size() +
                                          strings.size() + gsubrs.size());
  const int fds_at = charset_at + static_cast<int>(charset.size());
  // The offsets after the FDSelect follow its actual size, so a replacement leaves the rest of the
  // program consistent. The default is format 3 with two ranges, glyph 0 on with Font DICT 0 and
  // glyph 2 on with Font DICT 1, closed by the sentinel 3.
  const int cs_at = fds_at + static_cast<int>(fdselect.size());
  const int fda_at = cs_at + static_cast<int>(charstrings.size());
  const int priv0_at = fda_at + static_cast<int>(fdarray(0, 0).size());
  // Each Private DICT is followed at once by its own Subrs INDEX, because its Subrs offset is its
  // own length.
  const int priv1_at = priv0_at + static_cast<int>(priv0.size() + subrs0.size());
  return Cat({header, names, top(cs_at, charset_at, fda_at, fds_at), strings, gsubrs, charset,
              fdselect, charstrings, fdarray(priv0_at, priv1_at), priv0, subrs0, priv1, subrs1});
}

// Each glyph of a CID-keyed program draws with its own Font DICT's subroutines and widths
// once the program is re-packed under one Private DICT.
TEST(CffRead, CidKeyedGlyphsKeepTheirFontDictsSubroutines) {
  const Bytes program = CidProgram();
  pdf::TCharInfoList charset;
  pdf::SBuilderData parent;
  parent.charset_list = &charset;
  TCFF_table table(&parent);
  table.SetFontBBox(program.data(), program.size(), false);
  ASSERT_TRUE(table.IsCIDKeyed());
  const SCFFIndex& glyphs = table.CharStringsIndex();
  ASSERT_EQ(glyphs.count, 3);
  auto bytes = [&](int i) {
    const std::string& g = glyphs.objects[static_cast<size_t>(i)];
    return Bytes(g.begin(), g.end());
  };
  EXPECT_EQ(bytes(0), Bytes({14}));
  // Width 20 over nominalWidthX 100 is written as 120; then "5 hmoveto".
  EXPECT_EQ(bytes(1), Bytes({247, 12, 144, 22, 14}));
  // No width: the second Font DICT's defaultWidthX 500, then "7 vmoveto".
  EXPECT_EQ(bytes(2), Bytes({248, 136, 146, 4, 14}));
  // The subroutine bodies now stand in the charstrings in place of the calls, without their
  // return, so no local subroutine is left to call.
  EXPECT_EQ(table.LocalSubrs().count, 0);
}

TEST(CffRead, HostileFontDictsAreRejected) {
  struct Case {
    const char* name;
    Bytes fdselect;
  };
  // The program has glyphs 0 to 2 and Font DICTs 0 and 1. The first case names Font DICT 2, the
  // second gives glyph 2 number 7, and the third ends at sentinel 2, leaving glyph 2 without a
  // Font DICT. The truncated case announces 65535 ranges, so the bytes that follow it in the
  // program would be taken for ranges.
  const Case cases[] = {
      {"Font DICT past the FDArray", {3, 0, 1, 0, 0, 2, 0, 3}},
      {"format 0 naming a missing Font DICT", {0, 0, 0, 7}},
      {"ranges not covering every glyph", {3, 0, 1, 0, 0, 0, 0, 2}},
      {"first range not at glyph 0", {3, 0, 1, 0, 1, 0, 0, 3}},
      {"ranges going backwards", {3, 0, 2, 0, 0, 0, 0, 0, 1, 0, 3}},
      {"unknown format", {4, 0, 1, 0, 0, 0, 0, 0, 0, 3}},
      {"truncated ranges", {3, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadError(CidProgram(c.fdselect)), 142);
  }
  // Every cut of the program fails cleanly; every byte inverted either reads or fails (the
  // sanitiser run judges that none reads out of bounds).
  const Bytes program = CidProgram();
  for (size_t n = 0; n < program.size(); ++n) {
    const Bytes cut(program.begin(), program.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(ReadError(cut), -1) << n;
    Bytes flipped = program;
    flipped[n] ^= 0xFF;
    // The result is dropped because some inverted bytes still leave a readable program.
    ReadError(flipped);
  }
}

TEST(CffRead, CidKeyedProgramBecomesNameKeyed) {
  const Bytes program = CidProgram();
  pdf::TOpenTypeBuilder builder("cid");
  builder.font_name = "CIDCID+Test";
  builder.family_name = "Test";
  pdf::TCharInfoList codes;
  // CIDs 1 and 2 are given the Unicode values 65 and 66, so a lookup of 'B' has to arrive at CID
  // 2.
  for (int cid : {1, 2}) {
    auto r = std::make_unique<pdf::SCharInfo>();
    r->Unicode = 64 + cid;
    codes.AddAlternate(cid, std::move(r));
  }
  builder.code_list = &codes;
  // The widths start at code 0, which makes code 2 the third entry, 600.
  builder.widths.first = 0;
  builder.widths.last = 2;
  builder.widths.widths = {0, 500, 600};
  const std::vector<uint8_t>& font = builder.Build(program.data(), program.size(), nullptr);
  tsl::testing::TempDir dir;
  const std::string path = dir.File("cid.otf");
  tsl::testing::WriteFile(path, std::string(font.begin(), font.end()));
  const tsl::testing::ProgramResult r = tsl::testing::RunProgram(
      {tsl::testing::OraclePython(), tsl::testing::TestDataPath("pdf/fontfile/font_oracle.py"),
       "check", path});
  EXPECT_EQ(r.out, "ok\n") << r.err;
  // The glyphs read back by their CID names, mapped from the code list's Unicode values.
  pdf::TGlyphTable table;
  pdf::TCharInfoList list;
  builder.PublishGlyphs(&table, &list, true);
  const pdf::SCharInfo* b = table.Find('B');
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, "cid00002");
  EXPECT_EQ(b->W, 600);
}

}  // namespace
