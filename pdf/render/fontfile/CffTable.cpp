// Reading CFF programs into a 'CFF ' table, selecting the glyphs the output maps, and the
// layout and writing of the table.
#include "pdf/render/fontfile/CffTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf::cff {

// Reads a CFF program into DICTs, string and subroutine indexes, picks the glyphs the parent asks
// for, and writes a new table from the same members. SetFontBBox drives the reading: it parses the
// leading structures, fills the parent's charset list, then loads the charstrings, selects glyphs
// by code, CID, name or all, and ends in FinishRepack. The naming and Build methods fill those
// members from given names and collected glyphs instead. Layout settles the offsets once, on the
// first GetSize or Write, so every change to the contents must come before it.
TCFF_table::TCFF_table(SBuilderData* parent) : TSfntTable("CFF "), parent_(parent) {
  top_.InitTop();
  private_.InitPrivate();
}

// SIDs below the standard count name built-in strings, and the first one after them is entry 0 of
// the font's own strings. An unknown SID gives an empty string, which SelectByNames tests for.
std::string TCFF_table::SidText(int sid) const {
  if (sid < 0)
    return {};
  if (sid < kStdStringCount)
    return StdString(sid);
  const size_t i = static_cast<size_t>(sid - kStdStringCount);
  return i < strings_.objects.size() ? strings_.objects[i] : std::string();
}

// Returns a pointer into the index, valid only until the index changes, or null when the glyph has
// no charstring. The selecting methods rely on that null to skip a glyph or find another outline.
const std::string* TCFF_table::CharStringAt(int index) const {
  if (index < 0 || index >= charstrings_index_.count)
    return nullptr;
  return &charstrings_index_.objects[static_cast<size_t>(index)];
}

void TCFF_table::ReadHeader(SCursor* c) {
  const char* const kContext = "TCFF_table::ReadHeader";
  if (c->Left() < 4)
    RaisePDFError(142, kContext);
  const uint8_t major = c->p[0], minor = c->p[1], header_size = c->p[2], off_size = c->p[3];
  // The header size must be exactly 4, because the cursor then moves on by a fixed four bytes.
  if (major != 1 || minor != 0 || header_size != 4 || off_size < 1 || off_size > 10)
    RaisePDFError(142, kContext);
  c->p += 4;
}

namespace {

// A cursor over the program from `offset` to the end; an offset past the end raises 142.
SCursor At(const uint8_t* data, size_t length, size_t offset, const char* context) {
  if (offset > length)
    RaisePDFError(142, context);
  return SCursor{data + offset, data + length};
}

size_t OffsetOf(const SDictEntry& e, int i, const char* context) {
  const double v = e.Num(i);
  // The upper bound keeps the value within an int, which the cast of the Private DICT size depends
  // on.
  if (v < 0 || v > 0x7FFFFFFF)
    RaisePDFError(142, context);
  return static_cast<size_t>(v);
}

}  // namespace

void TCFF_table::SetFontBBox(const uint8_t* data, size_t length, bool info_only) {
  const char* const kContext = "TCFF_table::SetFontBBox";
  // Kept because the encoding and charset readers open their own cursors by offset from the start
  // of the program. The bytes are borrowed, not copied.
  source_ = data;
  source_length_ = length;
  // One cursor runs through the header, names, Top DICT, strings and global subroutines. They lie
  // back to back without stored offsets, so the order of these reads is fixed.
  SCursor c{data, data + length};
  ReadHeader(&c);
  names_.Read(&c);
  top_.ResetForParse();
  top_.ParseTop(&c, &cid_keyed_);
  if (parent_ == nullptr)
    RaisePDFError(118, kContext);
  const SDictEntry& box = top_[kTopFontBBox];
  parent_->xMin = box.Int(0);
  parent_->yMin = box.Int(1);
  parent_->xMax = box.Int(2);
  parent_->yMax = box.Int(3);
  strings_.Read(&c);
  gsubrs_.Read(&c);

  const bool has_charstrings = top_[kTopCharStrings].present != 0;
  if (!has_charstrings)
    RaisePDFError(142, kContext);
  const size_t charstrings_offset = OffsetOf(top_[kTopCharStrings], 0, kContext);
  // The glyph count bounds the charset: its data carries no length of its own.
  SCursor count_cursor = At(data, length, charstrings_offset, kContext);
  const int glyph_count = static_cast<int>(count_cursor.UBE(2, kContext));

  const uint32_t encoding_offset =
      top_[kTopEncoding].present != 0
          ? static_cast<uint32_t>(OffsetOf(top_[kTopEncoding], 0, kContext))
          : 0;
  const size_t charset_offset =
      top_[kTopCharset].present != 0 ? OffsetOf(top_[kTopCharset], 0, kContext) : 0;
  // The encoding data has no length either, so the next known structure bounds it: the charset if
  // it has an offset, else the charstrings.
  ReadEncodings(encoding_offset, charset_offset != 0 ? charset_offset : charstrings_offset);
  ReadCharsets(static_cast<uint32_t>(charset_offset), glyph_count);
  SetSrcCodeLen();
  // An information-only read stops with the parent's lists and box filled but no charstrings
  // loaded or selected.
  if (info_only)
    return;

  SCursor cs = At(data, length, charstrings_offset, kContext);
  charstrings_index_.Read(&cs);
  // This comes before selection, because the Select methods copy charstring bytes out of the
  // index.
  if (cid_keyed_) {
    ReadFontDicts(charstrings_index_.count);
    FlattenCIDCharStrings();
  }

  // Stays 0 when the font has no Private DICT, which tells FinishRepack to make a minimal one.
  int private_size = 0;
  if (top_[kTopPrivate].present != 0 && top_[kTopPrivate].count >= 2) {
    private_size = static_cast<int>(OffsetOf(top_[kTopPrivate], 0, kContext));
    const size_t private_offset = OffsetOf(top_[kTopPrivate], 1, kContext);
    if (private_size > 0) {
      SCursor pc = At(data, length, private_offset, kContext);
      pc.Need(static_cast<size_t>(private_size), kContext);
      private_.ResetForParse();
      private_.ParsePrivate(SCursor{pc.p, pc.p + private_size});
      if (private_[kPrivSubrs].present != 0) {
        // The Subrs offset counts from the start of the Private DICT: a DICT at 2000 with an
        // offset of 60 puts the subroutines at 2060.
        const size_t subrs_at = private_offset + OffsetOf(private_[kPrivSubrs], 0, kContext);
        SCursor sc = At(data, length, subrs_at, kContext);
        subrs_.Read(&sc);
      }
    }
  }

  // Tells WidthsByGlyph to place each width by the glyph's source index, since the output keeps
  // the source's glyph order.
  charstrings_.keep_source_indexes = 1;
  // A code list takes precedence over a name list, and with neither every named glyph is taken.
  if (parent_->code_list != nullptr) {
    if (cid_keyed_)
      SelectByCID();
    else
      SelectByCode();
  } else if (parent_->glyph_names != nullptr) {
    SelectByNames();
  } else {
    SelectAll();
  }
  FinishRepack(private_size);
}

void TCFF_table::ReadEncodings(uint32_t e, size_t end) {
  const char* const kContext = "TCFF_table::ReadEncodings";
  encoding_list_.clear();
  has_encoding_list_ = false;
  supplements_.clear();
  // Offset 0 is the predefined standard encoding, so there is no data to read and the list stays
  // absent.
  if (e == 0)
    return;
  if (e == 1) {
    encoding_list_.assign(ExpertEncoding(), ExpertEncoding() + 256);
    has_encoding_list_ = true;
    return;
  }
  SCursor c = At(source_, source_length_, e, kContext);
  // An encoding at 100 with the charset at 140 may read at most 40 bytes.
  if (end > e && end - e < c.Left())
    c.end = c.p + (end - e);
  // Encoding data leaves out .notdef. Filling slot 0 for it makes entry i the code of glyph i.
  encoding_list_.push_back(0);
  const int format = c.U8(kContext);
  if ((format & 0x7F) == 1) {
    const int ranges = c.U8(kContext);
    for (int r = 0; r < ranges; ++r) {
      const int first = c.U8(kContext);
      const int left = c.U8(kContext);
      // A range holds one code more than its count: first 65 and left 2 give 65, 66 and 67.
      for (int k = 0; k <= left; ++k)
        encoding_list_.push_back(first + k);
    }
  } else {
    const int codes = c.U8(kContext);
    for (int k = 0; k < codes; ++k)
      encoding_list_.push_back(c.U8(kContext));
  }
  // The high bit of the format announces supplements, which follow the main data, so the codes or
  // ranges must be consumed first.
  if ((format & 0x80) != 0) {
    const int n = c.U8(kContext);
    for (int k = 0; k < n; ++k) {
      const int code = c.U8(kContext);
      const int sid = static_cast<int>(c.UBE(2, kContext));
      supplements_.emplace_back(code, sid);
    }
  }
  // A list with nothing but the .notdef slot counts as no encoding, so selection turns to the
  // parent's encoding or the glyph names.
  if (encoding_list_.size() <= 1)
    encoding_list_.clear();
  has_encoding_list_ = !encoding_list_.empty();
}

// Appends one record per glyph, .notdef first, to the parent's list. On a list that starts empty,
// a record's position is its glyph index, which is how the Select methods get from a name to a
// charstring.
void TCFF_table::ReadCharsets(uint32_t offset, int glyph_count) {
  const char* const kContext = "TCFF_table::ReadCharsets";
  if (parent_ == nullptr || parent_->charset_list == nullptr)
    RaisePDFError(118, kContext);
  TCharInfoList* list = parent_->charset_list;
  auto append = [&](int sid) {
    auto r = std::make_unique<SCharInfo>();
    r->SID = sid;
    // In a CID-keyed font the number is a CID, not a string id, so no name is looked up.
    if (!cid_keyed_)
      r->name = SidText(sid);
    list->Append(std::move(r));
  };
  {
    auto notdef = std::make_unique<SCharInfo>();
    notdef->name = ".notdef";
    list->Append(std::move(notdef));
  }
  // Offsets 0 to 2 name predefined charsets. A Top DICT without a charset entry arrives here as 0.
  if (offset <= 2) {
    const std::vector<uint16_t>& sids = PredefinedCharset(static_cast<int>(offset));
    for (uint16_t sid : sids) {
      auto r = std::make_unique<SCharInfo>();
      r->SID = sid;
      r->Unicode = sid;
      r->name = StdString(sid);
      list->Append(std::move(r));
    }
    return;
  }
  SCursor c = At(source_, source_length_, offset, kContext);
  const int format = c.U8(kContext);
  // Charset data does not list glyph 0, so one glyph fewer is expected.
  int left = glyph_count - 1;
  if (format == 0) {
    for (; left > 0; --left)
      append(static_cast<int>(c.UBE(2, kContext)));
  } else if (format == 1 || format == 2) {
    while (left > 0) {
      const int first = static_cast<int>(c.UBE(2, kContext));
      const int more = static_cast<int>(c.UBE(format == 1 ? 1 : 2, kContext));
      // The glyph count cuts off a range that is too long: in a font of 3 glyphs, first 10 with 3
      // more adds only 10 and 11.
      for (int k = 0; k <= more && left > 0; ++k, --left)
        append(first + k);
    }
  } else {
    RaisePDFError(117, kContext);
  }
}

// Gives a list whose source code length is still 0 a length of 2 and leaves other values alone. It
// runs after ReadCharsets, when the charset list has its first record.
void TCFF_table::SetSrcCodeLen() {
  if (parent_ == nullptr)
    RaisePDFError(118, "TCFF_table::SetSrcCodeLen");
  for (TCharInfoList* list : {parent_->code_list, parent_->charset_list}) {
    if (list != nullptr && list->FirstSrcCodeLen() == 0)
      list->SetFirstSrcCodeLen(2);
  }
}

// Appends the record at the end of the charset list, so the positions of the existing records stay
// equal to their glyph indexes. SID 1 is the standard string "space". Where the new position has
// no charstring, AddSelected later drops it.
int TCFF_table::AddSpaceRecord() {
  auto r = std::make_unique<SCharInfo>();
  r->name = "space";
  r->SID = 1;
  r->Unicode = 1;
  parent_->charset_list->Append(std::move(r));
  return parent_->charset_list->GetCount() - 1;
}

// Copies the charstring at `index` into the selection and silently skips a glyph that has none.
// With `named` false the name stays empty, and BuildCharset then falls back to the SID.
void TCFF_table::AddSelected(const SCharInfo& record,
                             int index,
                             int unicode,
                             int width,
                             bool named) {
  const std::string* bytes = CharStringAt(index);
  if (bytes == nullptr)
    return;
  SCharString g;
  if (named)
    g.name = record.name;
  g.bytes = *bytes;
  g.SID = record.SID;
  g.Unicode = unicode;
  g.W = width;
  g.source_index = index;
  charstrings_.Add(std::move(g));
}

int TCFF_table::CodeWidth(int code, SCharInfo* entry) const {
  // The width is cached in the entry, with 0 meaning not yet looked up, so a code whose width
  // really is 0 is looked up each time.
  if (entry->W != 0)
    return entry->W;
  entry->W = parent_->widths.Get(code);
  return entry->W;
}

void TCFF_table::AddSpaceUnlessPresent() {
  int index = -1;
  if (parent_->charset_list->FindByName("space", &index) == nullptr)
    AddSpaceRecord();
}

// Called before the other glyphs are added, so that .notdef takes position 0 of the selection, the
// one BuildCharset leaves out. It is added with code and width 0.
void TCFF_table::AddNotdef() {
  int index = -1;
  const SCharInfo* r = parent_->charset_list->FindByName(".notdef", &index);
  if (r == nullptr || CharStringAt(index) == nullptr)
    return;
  SCharInfo notdef;
  notdef.name = ".notdef";
  notdef.SID = r->SID;
  AddSelected(notdef, index, 0, 0, true);
}

void TCFF_table::SelectByCode() {
  TCharInfoList* charset = parent_->charset_list;
  // A single record means the charset names nothing but .notdef.
  if (charset->GetCount() == 1)
    AddSpaceRecord();
  AddNotdef();
  TCharInfoList* codes = parent_->code_list;
  for (int c = 0; c < codes->GetCount(); ++c) {
    SCharInfo* entry = codes->GetItemOrNull(c);
    if (entry == nullptr)
      continue;
    // Codes with no Unicode value or no name in the encoding keep this default and select
    // .notdef's outline.
    std::string name = ".notdef";
    if (entry->Unicode != 0 && parent_->encoding != nullptr) {
      const std::string* n = parent_->encoding->GetNameOrNull(c);
      if (n != nullptr)
        name = *n;
    }
    const int width = CodeWidth(c, entry);
    int index = -1;
    const SCharInfo* r = charset->FindByName(name, &index);
    if (r == nullptr)
      continue;
    AddSelected(*r, index, entry->Unicode, width, true);
  }
}

void TCFF_table::SelectByCID() {
  TCharInfoList* charset = parent_->charset_list;
  int index = -1;
  // The added record carries SID 1 and comes last, so it stands for CID 1 only when the source has
  // no record of its own for it.
  AddSpaceUnlessPresent();
  AddNotdef();
  // The charset record of each CID (the first one naming it), found once: a program of tens
  // of thousands of glyphs is asked for as many CIDs.
  std::vector<int> record_of_cid;
  for (int i = 1; i < charset->GetCount(); ++i) {
    const SCharInfo* r = charset->GetItemOrNull(i);
    // The upper limit also bounds the table below to 65536 entries, whatever the records hold.
    if (r == nullptr || r->SID <= 0 || r->SID > 0xFFFF)
      continue;
    const auto cid = static_cast<size_t>(r->SID);
    if (cid >= record_of_cid.size())
      record_of_cid.resize(cid + 1, -1);
    // Records 1, 2 and 3 with CIDs 5, 9 and 5 leave entry 5 at 1 and entry 9 at 2; the gaps hold
    // -1.
    if (record_of_cid[cid] < 0)
      record_of_cid[cid] = i;
  }
  TCharInfoList* codes = parent_->code_list;
  for (int c = 0; c < codes->GetCount(); ++c) {
    SCharInfo* entry = codes->GetItemOrNull(c);
    if (entry == nullptr)
      continue;
    const int width = CodeWidth(c, entry);
    // CID 0 is record 0, which the loop above leaves out of the table.
    if (c == 0)
      index = 0;
    else
      index = static_cast<size_t>(c) < record_of_cid.size() ? record_of_cid[static_cast<size_t>(c)]
                                                            : -1;
    const SCharInfo* r = index >= 0 ? charset->GetItemOrNull(index) : nullptr;
    if (r == nullptr)
      continue;
    AddSelected(*r, index, entry->Unicode, width, false);
  }
}

void TCFF_table::SelectByNames() {
  TCharInfoList* charset = parent_->charset_list;
  int index = -1;
  AddSpaceUnlessPresent();
  // A copy, so that adding "space" does not change the parent's list.
  std::vector<std::string> names = *parent_->glyph_names;
  if (std::find(names.begin(), names.end(), "space") == names.end())
    names.emplace_back("space");
  for (const std::string& n : names) {
    const SCharInfo* r = charset->FindByName(n, &index);
    if (r == nullptr)
      continue;
    // `source` says where the outline comes from, while `index` stays the named glyph's position
    // for the encoding lookup and the source index. A glyph without a charstring borrows .notdef's
    // outline.
    int source = index;
    if (CharStringAt(index) == nullptr) {
      int notdef = -1;
      charset->FindByName(".notdef", &notdef);
      source = notdef;
    }
    int u = 0;
    bool found = false;
    if (n != ".notdef") {
      // The code comes from the parent's encoding first, and from the font's own encoding only
      // when that gives -1. If the result is 0 or -1, the Unicode value of the glyph name is used.
      int v = parent_->encoding != nullptr ? parent_->encoding->CodeOf(n) : -1;
      if (v == -1 && has_encoding_list_)
        v = static_cast<size_t>(index) < encoding_list_.size() ? encoding_list_[index] : 0;
      if (v != 0 && v != -1) {
        u = v;
        found = true;
      }
      if (!found)
        u = GlyphNameToUnicode(SidText(r->SID).empty() ? n : SidText(r->SID));
    }
    const std::string* bytes = CharStringAt(source);
    if (bytes == nullptr)
      continue;
    SCharString g;
    g.name = r->name;
    g.bytes = *bytes;
    g.SID = r->SID;
    g.Unicode = u;
    // The width is looked up by the code just found, so the code must be settled first.
    g.W = parent_->widths.Get(u);
    g.source_index = index;
    charstrings_.Add(std::move(g));
  }
}

void TCFF_table::SelectAll() {
  TCharInfoList* charset = parent_->charset_list;
  if (charset->GetCount() == 1)
    AddSpaceRecord();
  // The charset list and the charstrings can differ in length, so only positions present in both
  // are visited.
  const int n = std::min(charset->GetCount(), charstrings_index_.count);
  for (int i = 0; i < n; ++i) {
    const SCharInfo* r = charset->GetItemOrNull(i);
    if (r == nullptr || r->name.empty())
      continue;
    int u;
    // The font's own encoding list is preferred, then the parent's encoding, then the value in the
    // charset record.
    if (has_encoding_list_) {
      u = static_cast<size_t>(i) < encoding_list_.size() ? encoding_list_[i] : 0;
    } else if (parent_->encoding != nullptr) {
      u = parent_->encoding->CodeOf(r->name);
    } else {
      u = r->Unicode;
    }
    // A code of 0 means not encoded, so the name supplies a Unicode value; .notdef alone keeps 0.
    if (u == 0 && r->name != ".notdef")
      u = GlyphNameToUnicode(r->name);
    AddSelected(*r, i, u, parent_->widths.Get(u), true);
  }
}

void TCFF_table::ClampFontMatrix() {
  SDictEntry& m = top_[kTopFontMatrix];
  if (m.present == 0 || m.operands.size() < 6)
    return;
  // An identity matrix [1 0 0 1 0 0] becomes [0.001 0 0 0.001 0 0]; entries of 0.995 or less are
  // kept.
  for (int i = 0; i < 6; ++i) {
    if (m.operands[static_cast<size_t>(i)].value > 0.995)
      m.operands[static_cast<size_t>(i)] = SOperand{(i == 0 || i == 3) ? 0.001 : 0.0, true};
  }
}

void TCFF_table::ScaleForLargeBox() {
  SDictEntry& m = top_[kTopFontMatrix];
  if (m.present == 0 || m.operands.size() < 6)
    return;
  // A box whose right edge passes 1500 units halves the horizontal scale, 0.001 to 0.0005; the top
  // edge does the same for the vertical one.
  if (top_[kTopFontBBox].Num(2) > 1500) {
    m.operands[0].value /= 2;
    m.operands[0].real = true;
  }
  if (top_[kTopFontBBox].Num(3) > 1500) {
    m.operands[3].value /= 2;
    m.operands[3].real = true;
  }
}

void TCFF_table::DropCIDOperators() {
  // Clears a whole run of the enumeration, so an operator inserted between these two constants
  // would be dropped as well.
  for (int i = kTopROS; i <= kTopFontName; ++i)
    top_[i].present = 0;
}

void TCFF_table::FinishRepack(int private_size) {
  // Clamping must come first: halving a scale of 1 would give 0.5, which is under the clamp's
  // limit and would stay.
  ClampFontMatrix();
  ScaleForLargeBox();
  // The output carries every source glyph in source order, so the charset follows the
  // source's glyph order; glyphs the source charset does not name get a made-up name.
  charset_.clear();
  const TCharInfoList* list = parent_->charset_list;
  for (int i = 1; i < charstrings_index_.count; ++i) {
    const SCharInfo* r = list->GetItemOrNull(i);
    int sid;
    if (cid_keyed_ || r == nullptr) {
      char name[24];
      // A record with CID 37 becomes cid00037, and a glyph 12 without a record becomes glyph12.
      std::snprintf(name, sizeof name, cid_keyed_ ? "cid%05d" : "glyph%d",
                    r != nullptr ? r->SID : i);
      sid = AddString(&strings_, name);
    } else {
      // The source's SID stays valid because its strings are carried over into the output.
      sid = r->SID;
    }
    charset_.push_back(static_cast<uint16_t>(sid));
  }
  top_[kTopCharset].SetInts({0});
  top_[kTopCharset].present = 1;
  // Encoding data is not carried over: an offset would point into other structures.
  if (top_[kTopEncoding].Num(0) >= 2)
    top_[kTopEncoding].present = 0;
  // The FDArray and FDSelect of a CID-keyed source are not carried either; the output is a
  // name-keyed font whose glyphs are named after their CIDs.
  if (cid_keyed_) {
    DropCIDOperators();
    top_[kTopPrivate].present = 0;
  }
  // Without a usable Private DICT a minimal one is made and the local subroutines are dropped. The
  // zero size and offset are placeholders that Layout replaces.
  if (private_size == 0 || cid_keyed_) {
    private_.InitPrivate();
    private_[kPrivBlueValues].SetInts({0, 0});
    private_[kPrivBlueValues].present = 1;
    private_[kPrivLenIV].present = 0;
    subrs_.Clear();
    DropCIDOperators();
    top_[kTopPrivate].SetInts({0, 0});
    top_[kTopPrivate].present = 1;
    source_ = nullptr;
  }
  private_[kPrivLenIV].present = 0;
  top_[kTopCharStrings].present = 1;
}

// Returns one width per charstring of the index, with 0 for glyphs that were not selected. When
// several codes selected the same glyph, the first nonzero width wins.
std::vector<int> TCFF_table::WidthsByGlyph() const {
  std::vector<int> widths(static_cast<size_t>(std::max(charstrings_index_.count, 0)), 0);
  for (int i = 0; i < charstrings_.GetCount(); ++i) {
    const SCharString& g = charstrings_.GetItem(i);
    // A selected glyph with source index 7 sets entry 7, not the entry of its place in the
    // selection.
    const int at = charstrings_.keep_source_indexes != 0 ? g.source_index : i;
    if (at >= 0 && static_cast<size_t>(at) < widths.size() && widths[static_cast<size_t>(at)] == 0)
      widths[static_cast<size_t>(at)] = g.W;
  }
  return widths;
}

// Replaces the index with the selected glyphs, so glyph numbers now follow the order of the
// selection. BuildCharset walks the same list in the same order.
void TCFF_table::BuildCharStringsIndex() {
  charstrings_index_.Clear();
  for (int i = 0; i < charstrings_.GetCount(); ++i) {
    const std::string& b = charstrings_.GetItem(i).bytes;
    charstrings_index_.Add(b.size(), b.data(), false);
  }
}

void TCFF_table::BuildCharset() {
  charset_.clear();
  // Glyph 0 is .notdef and is never listed.
  for (int i = 1; i < charstrings_.GetCount(); ++i) {
    const SCharString& g = charstrings_.GetItem(i);
    // A new name grows the strings, so this must run before Layout measures them.
    const int sid = g.name.empty() ? g.SID : AddString(&strings_, g.name);
    if (sid != 0)
      charset_.push_back(static_cast<uint16_t>(sid));
  }
}

void TCFF_table::Layout() {
  // The names the Top DICT writes get their SIDs before any size is taken.
  for (int i : {kTopVersion, kTopFullName, kTopFamilyName, kTopWeight, kTopBaseFontName}) {
    const SDictEntry& e = top_[i];
    if (e.present != 0 && e.has_text)
      AddString(&strings_, e.text);
  }
  // Whether the Subrs operator is written changes the Private DICT's size, so it is settled before
  // the loop measures it.
  if (subrs_.count == 0)
    private_[kPrivSubrs].present = 0;
  else
    private_[kPrivSubrs].present = 1;
  top_[kTopCharset].SetInts({0});
  top_[kTopCharStrings].SetInts({0});
  top_[kTopPrivate].SetInts({0, 0});
  private_[kPrivSubrs].SetInts({0});

  // One format byte and two bytes per listed glyph: three glyphs take 7 bytes.
  const size_t charset_size = 1 + 2 * charset_.size();
  // Every offset sits in a DICT whose size depends on the offsets' own encoded lengths (and
  // the Top DICT INDEX's offSize on the Top DICT's size); iterate until nothing moves.
  for (int round = 0; round < 16; ++round) {
    // Sizes are measured with the offsets of the previous round, starting from the zeros set
    // above.
    const size_t top_index = top_.IndexSize(&strings_);
    const size_t charset_at = 4 + names_.Size() + top_index + strings_.Size() + gsubrs_.Size();
    const size_t charstrings_at = charset_at + charset_size;
    const size_t private_at = charstrings_at + charstrings_index_.Size();
    const size_t private_size = private_.Size(&strings_);
    const int c = static_cast<int>(charset_at), cs = static_cast<int>(charstrings_at),
              pa = static_cast<int>(private_at), ps = static_cast<int>(private_size);
    // Equality means the DICTs were measured while holding exactly the offsets that those sizes
    // produce, so they can be written as they are. The subroutines directly follow the Private
    // DICT, which makes its size their offset.
    const bool same = top_[kTopCharset].Int() == c && top_[kTopCharStrings].Int() == cs &&
                      top_[kTopPrivate].Int(0) == ps && top_[kTopPrivate].Int(1) == pa &&
                      (subrs_.count == 0 || private_[kPrivSubrs].Int() == ps);
    if (same) {
      total_size_ = private_at + private_size + subrs_.Size();
      length = static_cast<uint32_t>(total_size_);
      return;
    }
    top_[kTopCharset].SetInts({c});
    top_[kTopCharStrings].SetInts({cs});
    top_[kTopPrivate].SetInts({ps, pa});
    private_[kPrivSubrs].SetInts({ps});
  }
  throw TException(0, "TCFF_table::Layout: offsets do not settle");
}

size_t TCFF_table::GetSize() {
  // A zero total means not laid out yet. Once set it is reused, and later changes to names or
  // glyphs are not measured again.
  if (total_size_ == 0)
    Layout();
  return total_size_;
}

// Writes the parts in the order Layout added them up; changing one order without the other would
// make the stored offsets wrong. The buffer must hold GetSize bytes plus whatever padding PadTo4
// adds.
uint8_t* TCFF_table::Write(uint8_t* out) {
  if (total_size_ == 0)
    Layout();
  uint8_t* start = out;
  *out++ = 1;
  *out++ = 0;
  *out++ = 4;
  *out++ = 4;
  out = names_.Write(out);
  out = top_.WriteAsIndex(out, &strings_);
  out = strings_.Write(out);
  out = gsubrs_.Write(out);
  *out++ = 0;
  for (uint16_t sid : charset_)
    Put16(&out, sid);
  out = charstrings_index_.Write(out);
  out = private_.WriteRaw(out, &strings_);
  out = subrs_.Write(out);
  // Catches contents that changed size between the layout and the writing, though only after the
  // bytes are in the buffer.
  if (static_cast<size_t>(out - start) != total_size_)
    throw TException(0, "TCFF_table::Write: the written size differs from the layout");
  return PadTo4(start, out);
}

// Adds to the Name INDEX rather than replacing it, so a second call would leave two font names.
void TCFF_table::SetNames(const std::string& font_name, const std::string& family_name) {
  const std::string name = BoundName(font_name);
  names_.Add(name.size(), name.data(), true);
  top_[kTopFullName].SetText(name);
  top_[kTopFamilyName].SetText(BoundName(family_name));
}

void TCFF_table::SetTopStrings(const std::string& weight,
                               int x_min,
                               int y_min,
                               int x_max,
                               int y_max) {
  top_[kTopVersion].SetText("1.000");
  // An empty weight leaves the entry untouched.
  if (!weight.empty())
    top_[kTopWeight].SetText(BoundName(weight));
  top_[kTopFontBBox].SetInts({x_min, y_min, x_max, y_max});
  // Copies the family name, so SetNames has to run first.
  top_[kTopBaseFontName].SetText(top_[kTopFamilyName].text);
  // Layout overwrites the charset, charstrings and Private values; the encoding's 0 remains and
  // selects the standard encoding.
  top_[kTopCharset].SetInts({0});
  top_[kTopEncoding].SetInts({0});
  top_[kTopCharStrings].SetInts({0});
  top_[kTopPrivate].SetInts({0, 0});
}

}  // namespace pdf::cff
