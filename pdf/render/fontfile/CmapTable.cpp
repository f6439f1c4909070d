// Reading, building, merging and writing the cmap table (formats 0, 4 and 6).
#include "pdf/render/fontfile/CmapTable.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

// Gives glyph `g` the code `c` unless it has a code already; the record is made when absent.
void GiveCode(TCharInfoList* list, int g, int c) {
  // Glyph indexes are 16-bit in every format read here. An index outside 0 to 0xFFFF is ignored
  // without an error.
  if (g < 0 || g > 0xFFFF)
    return;
  SCharInfo* r = list->GetItemOrNull(g);
  if (r == nullptr) {
    auto record = std::make_unique<SCharInfo>();
    record->Unicode = c;
    list->AddAlternate(g, std::move(record));
  } else if (r->Unicode == 0) {
    // A Unicode of 0 counts as having no code, so a record made for code 0 is still filled by the
    // next code. Otherwise the first code given to a glyph stays.
    r->Unicode = c;
  }
}

// Gives the largest k with 2^k <= n: for n = 5, 2 and 4 pass the test and 8 does not, so k is 2.
// For n below 2 it is 0.
int FloorLog2(int n) {
  int k = 0;
  while ((2 << k) <= n)
    ++k;
  return k;
}

}  // namespace

TCMap_table::TCMap_table(TCharInfoList* glyphs) : TSfntTable("cmap"), glyphs_(glyphs) {}

// Builds a cmap of one format 4 subtable from the charstrings and lays it out at once. `glyphs` is
// only stored here; the mapping comes from `built_from`.
TCMap_table::TCMap_table(TCharInfoList* glyphs, const TCharStringsList& built_from)
    : TSfntTable("cmap"), glyphs_(glyphs) {
  auto sub = std::make_unique<SCMap_format_4>();
  sub->Build(built_from);
  format4.push_back(std::move(sub));
  Layout();
}

// Reads a single subtable into the shared glyph list: the (3, 1) record, else (3, 0), else the
// first one. The read is strict, so an unsupported format raises an error.
void TCMap_table::Read(const uint8_t* data, size_t length) {
  const SRawTable raw{data, length};
  const int n = static_cast<int>(raw.U16(2, "cmap"));
  int chosen = -1;
  // The wanted encoding is the outer loop, so a (3, 1) record anywhere in the table beats a (3, 0)
  // record that stands before it.
  for (int want : {1, 0}) {
    for (int i = 0; i < n && chosen < 0; ++i) {
      if (raw.U16(4 + 8 * static_cast<size_t>(i), "cmap") == 3 &&
          raw.U16(6 + 8 * static_cast<size_t>(i), "cmap") == static_cast<uint32_t>(want))
        chosen = i;
    }
  }
  if (chosen < 0) {
    if (n == 0)
      RaisePDFError(119, "TCMap_table::Read");
    chosen = 0;
  }
  // Records are 8 bytes each after a 4-byte header: platform, encoding, then a 32-bit offset.
  // Record 2 starts at byte 20.
  const size_t rec = 4 + 8 * static_cast<size_t>(chosen);
  platform = static_cast<int>(raw.U16(rec, "cmap"));
  encoding = static_cast<int>(raw.U16(rec + 2, "cmap"));
  ReadSubtable(raw, platform, encoding, raw.U32(rec + 4, "cmap"), false);
}

// Reads the subtables leniently: formats 4 and 6 each fill their own list so they can be merged
// later, while format 0 still fills the shared `glyphs_`.
void TCMap_table::ReadAll(const uint8_t* data, size_t length) {
  const SRawTable raw{data, length};
  const int n = static_cast<int>(raw.U16(2, "cmap"));
  int read = 0;
  int first_error = 0;
  // Every subtable read fills a glyph list of its own, up to 65536 codes, from a few bytes:
  // a record that repeats a platform and encoding already read adds nothing (the first one
  // is the one found), and past kMaxCmapSubtables records the rest are not read, so that a
  // small table of many records cannot cost gigabytes.
  constexpr int kMaxCmapSubtables = 16;
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < n && static_cast<int>(seen.size()) < kMaxCmapSubtables; ++i) {
    const size_t rec = 4 + 8 * static_cast<size_t>(i);
    const int p = static_cast<int>(raw.U16(rec, "cmap"));
    const int e = static_cast<int>(raw.U16(rec + 2, "cmap"));
    const uint32_t offset = raw.U32(rec + 4, "cmap");
    if (offset == 0)
      RaisePDFError(119, "TCMap_table::Read");
    if (std::find(seen.begin(), seen.end(), std::make_pair(p, e)) != seen.end())
      continue;
    // The pair is noted before the read, so a subtable of an unsupported format also uses up its
    // platform and encoding, and counts towards the limit.
    seen.emplace_back(p, e);
    if (ReadSubtable(raw, p, e, offset, true)) {
      ++read;
    } else if (first_error == 0) {
      // Holds the format number of the first refused subtable. Format 0 is always supported, so 0
      // can stand for "none refused".
      first_error = static_cast<int>(raw.U16(offset, "cmap"));
    }
  }
  // Other formats are only refused when nothing else could be read.
  if (read == 0 && first_error != 0)
    ReadSubtable(raw, 0, 0, raw.U32(4 + 4, "cmap"), false);
  // Platform and encoding describe a format 4 subtable: (3, 1), else (3, 0), else the first. With
  // no format 4 subtable both keep their earlier values.
  const int chosen = FindFormat4(3, 1) >= 0 ? FindFormat4(3, 1) : FindFormat4(3, 0);
  if (chosen >= 0) {
    platform = 3;
    encoding = format4[static_cast<size_t>(chosen)]->encoding;
  } else if (!format4.empty()) {
    platform = format4[0]->platform;
    encoding = format4[0]->encoding;
  }
}

// Returns true once the subtable is stored, and false only for an unsupported format in a lenient
// read; a strict read raises instead. `format` is overwritten by each call, so after several it
// tells the last one.
bool TCMap_table::ReadSubtable(const SRawTable& raw, int p, int e, size_t at, bool lenient) {
  const int fmt = static_cast<int>(raw.U16(at, "cmap subtable"));
  format = fmt;
  switch (fmt) {
    case 0: {
      if (glyphs_ == nullptr)
        RaisePDFError(118, "SCMap_format_0::FGetUnicodes");
      // memcpy below checks no bounds, so the 256 glyph bytes after the 6-byte header are asked
      // for first.
      raw.Need(at + 6, 256, "cmap format 0");
      SCMap_format_0 sub;
      sub.platform = p;
      sub.encoding = e;
      sub.language = static_cast<int>(raw.U16(at + 4, "cmap format 0"));
      std::memcpy(sub.glyphs, raw.data + at + 6, 256);
      sub.list = glyphs_;
      if (glyphs_->GetCount() < 256)
        glyphs_->EnsureCount(255);
      // Codes run upwards and the first one stays: a glyph found under both 32 and 160 keeps 32,
      // unless the list already had a code for it.
      for (int i = 0; i < 256; ++i)
        GiveCode(glyphs_, sub.glyphs[i], i);
      format0.push_back(sub);
      return true;
    }
    case 4: {
      if (glyphs_ == nullptr)
        RaisePDFError(118, "TCMap_table::FGetUnicodes");
      auto sub = std::make_unique<SCMap_format_4>();
      sub->platform = p;
      sub->encoding = e;
      // A lenient read fills the subtable's own list. A strict one fills the shared list, which
      // `own` then takes over, including codes that were there before this read.
      ReadFormat4(raw, at, sub.get(), lenient ? &sub->own : glyphs_);
      if (!lenient)
        sub->own.Assign(*glyphs_);
      format4.push_back(std::move(sub));
      return true;
    }
    case 6: {
      if (glyphs_ == nullptr)
        RaisePDFError(118, "SCMap_format_6::FGetUnicodes");
      auto sub = std::make_unique<SCMap_format_6>();
      sub->platform = p;
      sub->encoding = e;
      sub->language = static_cast<int>(raw.U16(at + 4, "cmap format 6"));
      sub->firstCode = static_cast<int>(raw.U16(at + 6, "cmap format 6"));
      const size_t count = raw.U16(at + 8, "cmap format 6");
      raw.Need(at + 10, 2 * count, "cmap format 6");
      TCharInfoList* into = lenient ? &sub->own : glyphs_;
      for (size_t i = 0; i < count; ++i) {
        const int g = static_cast<int>(raw.U16(at + 10 + 2 * i, "cmap format 6"));
        // Index 0 is stored too, because the position in the array gives the code: with firstCode
        // 32, entry 3 is code 35. Only the glyph list skips it.
        sub->glyphs.push_back(static_cast<uint16_t>(g));
        if (g != 0)
          GiveCode(into, g, sub->firstCode + static_cast<int>(i));
      }
      format6.push_back(std::move(sub));
      return true;
    }
    default:
      if (lenient)
        return false;
      RaisePDFError(120, fmt == 2    ? "TCMap_table::ReadTable_2"
                         : fmt == 8  ? "TCMap_table::ReadTable_8"
                         : fmt == 10 ? "TCMap_table::ReadTable_10"
                         : fmt == 12 ? "TCMap_table::ReadTable_12"
                                     : "TCMap_table::Read");
  }
}

// Fills both `into`, which maps glyph to first code, and `sub->segments`, which keeps the code
// ranges. A second code for a glyph therefore survives only in the segments.
void TCMap_table::ReadFormat4(const SRawTable& raw,
                              size_t at,
                              SCMap_format_4* sub,
                              TCharInfoList* into) {
  const char* const kWhat = "cmap format 4";
  // The field holds twice the segment count. Four arrays of 16-bit values follow, with a 2-byte
  // pad after the end codes: for 3 segments they start at 14, 22, 28 and 34 from `at`.
  const size_t seg_count = raw.U16(at + 6, kWhat) / 2;
  const size_t ends = at + 14;
  const size_t starts = ends + 2 * seg_count + 2;
  const size_t deltas = starts + 2 * seg_count;
  const size_t ranges = deltas + 2 * seg_count;
  raw.Need(ends, 8 * seg_count + 2, kWhat);
  int previous_end = -1;
  for (size_t i = 0; i < seg_count; ++i) {
    const int end = static_cast<int>(raw.U16(ends + 2 * i, kWhat));
    const int start = static_cast<int>(raw.U16(starts + 2 * i, kWhat));
    const int delta = static_cast<int16_t>(raw.U16(deltas + 2 * i, kWhat));
    const size_t range_at = ranges + 2 * i;
    const int range = static_cast<int>(raw.U16(range_at, kWhat));
    // The terminator ends the reading and is not stored, since Finish appends one of its own.
    if (end == 0xFFFF && start == 0xFFFF)
      break;
    // Segments run in increasing code order; one that overlaps the one before is dropped,
    // which bounds the work at one pass over the 65536 codes.
    if (start > end || start <= previous_end)
      continue;
    previous_end = end;
    if (range == 0) {
      for (int c = start; c <= end; ++c) {
        // Glyph numbers wrap at 65536: code 65 with delta -29 is glyph 36, and code 65500 with
        // delta 100 is glyph 64.
        const int g = (c + delta) & 0xFFFF;
        if (g != 0)
          GiveCode(into, g, c);
      }
      sub->segments.push_back({start, end, delta});
    } else {
      for (int c = start; c <= end; ++c) {
        // A range offset counts bytes from its own position in the array, not from the subtable's
        // start. With the offset field at 34 and a value of 2, the fourth code of the segment
        // reads its glyph at 42.
        const size_t glyph_at =
            range_at + static_cast<size_t>(range) + 2 * static_cast<size_t>(c - start);
        if (glyph_at + 2 > raw.length)
          break;  // past the table: these codes map nothing
        int g = static_cast<int>(raw.U16(glyph_at, kWhat));
        if (g == 0)
          continue;
        // The delta applies only to non-zero entries; a stored 0 means no glyph and was skipped
        // above.
        g = (g + delta) & 0xFFFF;
        GiveCode(into, g, c);
        // Glyphs looked up this way need not be consecutive, so each code gets a segment of its
        // own. Finish joins the runs: 65 to 10 and 66 to 11 both have delta -55.
        sub->segments.push_back({c, c, g - c});
      }
    }
  }
}

// Makes segments from glyphs that must come sorted by Unicode, since only the last segment is ever
// extended. Glyph numbers are the source indexes when `keep_source_indexes` is set, else positions
// in the list.
void SCMap_format_4::Build(const TCharStringsList& glyphs) {
  segments.clear();
  if (glyphs.keep_source_indexes != 0) {
    for (int i = 0; i < glyphs.GetCount(); ++i) {
      const SCharString& g = glyphs.GetItem(i);
      if (g.Unicode <= 0 || g.Unicode > 0xFFFF || g.source_index <= 0)
        continue;
      // A segment grows only while code and glyph advance together: 65 to glyph 3 and 66 to glyph
      // 4 share delta -62 and become one segment, 65 to 66.
      if (!segments.empty() && segments.back().end + 1 == g.Unicode &&
          segments.back().delta == g.source_index - g.Unicode)
        segments.back().end = g.Unicode;
      else
        segments.push_back({g.Unicode, g.Unicode, g.source_index - g.Unicode});
    }
  } else {
    // Starts at 1 because position 0 is the .notdef glyph, which no code should map.
    for (int i = 1; i < glyphs.GetCount(); ++i) {
      const int u = glyphs.GetItem(i).Unicode;
      if (u <= 0 || u > 0xFFFF)
        continue;
      if (!segments.empty() && segments.back().end + 1 == u && segments.back().delta == i - u)
        segments.back().end = u;
      else
        segments.push_back({u, u, i - u});
    }
  }
  // The terminator segment 0xFFFF belongs to Finish: a glyph there would duplicate it.
  if (!segments.empty() && segments.back().end == 0xFFFF) {
    if (segments.back().start == 0xFFFF)
      segments.pop_back();
    else
      segments.back().end = 0xFFFE;
  }
  // With nothing to map, code 32 is sent to glyph 0 (32 - 32), so the subtable has a segment
  // besides the terminator.
  if (segments.empty())
    segments.push_back({32, 32, -32});
  Finish();
}

// Derives `written` and the header fields from `segments`. It has to run again after segments are
// inserted, or the output keeps the older mapping; `written` is rebuilt from scratch, so repeated
// calls do no harm.
void SCMap_format_4::Finish() {
  if (!segments.empty() && segments.back().start == 0xFFFF && segments.back().end == 0xFFFF &&
      segments.back().delta == 1)
    segments.pop_back();
  // Neighbouring segments with the same delta become one, so tables read one code at a
  // time (through idRangeOffset) are written compactly.
  written.clear();
  for (const SCMapSegment& s : segments) {
    // Deltas are compared modulo 65536, as readers apply them: 65530 and -6 are the same delta.
    if (!written.empty() && written.back().end + 1 == s.start &&
        ((written.back().delta - s.delta) & 0xFFFF) == 0)
      written.back().end = s.end;
    else
      written.push_back(s);
  }
  // With the terminator the count reaches at most 32767, whose double, 65534, still fits the
  // 16-bit field.
  if (written.size() > 32766)
    throw TException(0, "cmap format 4: more than 32766 segments");
  written.push_back({0xFFFF, 0xFFFF, 1});
  segCount = static_cast<int>(written.size());
  // Binary search values for readers: 5 segments give entrySelector 2, searchRange 8 and
  // rangeShift 2.
  entrySelector = FloorLog2(segCount);
  searchRange = 2 * (1 << entrySelector);
  rangeShift = 2 * segCount - searchRange;
  language = 0;
}

// Adds a segment while keeping the list sorted and free of overlaps; it returns false and changes
// nothing if a code is already covered. 0xFFFF is refused because the terminator uses it.
bool SCMap_format_4::InsertSegment(const SCMapSegment& s) {
  if (s.start < 0 || s.end > 0xFFFE || s.start > s.end)
    return false;
  // Finds the first segment starting at or after s, so only its two neighbours can overlap.
  // Inserting 65 beside a segment 32 to 126 fails on the previous one's end.
  auto it = std::lower_bound(
      segments.begin(), segments.end(), s,
      [](const SCMapSegment& a, const SCMapSegment& b) { return a.start < b.start; });
  if (it != segments.begin() && std::prev(it)->end >= s.start)
    return false;
  if (it != segments.end() && it->start <= s.end)
    return false;
  segments.insert(it, s);
  return true;
}

// Replaces the segments with those of the subtable's own glyph list, main codes and alternates
// alike. Glyphs are taken in index order, so when two claim a code the lower index gets it.
void SCMap_format_4::RebuildFromGlyphs() {
  segments.clear();
  for (int i = 1; i < own.GetCount(); ++i) {
    const SCharInfo* r = own.GetItemOrNull(i);
    if (r == nullptr)
      continue;
    if (r->Unicode != 0)
      InsertSegment({r->Unicode, r->Unicode, i - r->Unicode});
    for (const auto& a : r->alternates) {
      if (a->Unicode != 0)
        InsertSegment({a->Unicode, a->Unicode, i - a->Unicode});
    }
  }
  Finish();
  platform = 3;
  encoding = 1;
}

// Adds the mappings `target` lacks and tells whether there were any. The new segments go to
// `f4->segments` only, so `f4->Finish` must follow before they can be written.
bool SCMap_format_0::MergeInto(TCharInfoList* target, SCMap_format_4* f4) const {
  bool added = false;
  target->EnsureCount(255);
  for (int i = 0; i < 256; ++i) {
    const int g = glyphs[i];
    if (g == 0 || target->HasUnicode(g, i))
      continue;
    target->MapCode(g, i, 1, false);
    f4->InsertSegment({i, i, g - i});
    added = true;
  }
  return added;
}

// Works from `own`, which a lenient read fills; after a strict read it is empty and nothing is
// added. Each glyph offers just its main code.
bool SCMap_format_6::MergeInto(TCharInfoList* target, SCMap_format_4* f4) const {
  bool added = false;
  for (int i = 0; i < own.GetCount(); ++i) {
    const SCharInfo* r = own.GetItemOrNull(i);
    if (r == nullptr || r->Unicode == 0 || target->HasUnicode(i, r->Unicode))
      continue;
    target->MapCode(i, r->Unicode, 2, false);
    f4->InsertSegment({r->Unicode, r->Unicode, i - r->Unicode});
    added = true;
  }
  return added;
}

int TCMap_table::FindFormat4(int p, int e) const {
  for (size_t i = 0; i < format4.size(); ++i) {
    if (format4[i]->platform == p && format4[i]->encoding == e)
      return static_cast<int>(i);
  }
  return -1;
}

int TCMap_table::FindFormat6(int p, int e) const {
  for (size_t i = 0; i < format6.size(); ++i) {
    if (format6[i]->platform == p && format6[i]->encoding == e)
      return static_cast<int>(i);
  }
  return -1;
}

void TCMap_table::Layout() {
  const int f6 = FindFormat6(3, 1);
  if (f6 >= 0)
    format6.erase(format6.begin() + f6);
  // Every format 4 subtable is written as (3, 1): only one of them can be, so the (3, 1)
  // or (3, 0) one (else the first) is kept.
  if (format4.size() > 1) {
    int keep = FindFormat4(3, 1);
    if (keep < 0)
      keep = FindFormat4(3, 0);
    if (keep < 0)
      keep = 0;
    // Moved out before the clear, which would otherwise destroy the subtable being kept.
    auto kept = std::move(format4[static_cast<size_t>(keep)]);
    format4.clear();
    format4.push_back(std::move(kept));
  }
  // Subtables of other platforms that would share (3, 1) with the format 4 one are dropped.
  if (!format4.empty()) {
    std::erase_if(format0,
                  [](const SCMap_format_0& s) { return s.platform == 3 && s.encoding == 1; });
  }
  for (auto& sub : format4) {
    // Only a subtable that was never finished is finished here; segments inserted after an earlier
    // Finish are not picked up.
    if (sub->written.empty())
      sub->Finish();
  }
  const size_t n = format0.size() + format6.size() + format4.size();
  size_t end = 4 + 8 * n;
  for (const auto& s : format0)
    end += s.Length();
  for (const auto& s : format6)
    end += s->Length();
  for (const auto& s : format4)
    end += s->Length();
  size_ = end;
  length = static_cast<uint32_t>(end);
}

size_t TCMap_table::GetSize() {
  // A size of 0 means not laid out yet. Once set it is reused, so a later change to the subtables
  // needs a new call to Layout.
  if (size_ == 0)
    Layout();
  return size_;
}

uint8_t* TCMap_table::Write(uint8_t* out) {
  if (size_ == 0)
    Layout();
  uint8_t* start = out;
  // Encoding records sorted by platform and encoding, each pointing at its subtable.
  struct SRecord {
    // `kind` is the subtable's format number and selects the vector that `index` points into.
    int platform, encoding, kind;
    size_t index;
  };
  std::vector<SRecord> records;
  for (size_t i = 0; i < format0.size(); ++i)
    records.push_back({format0[i].platform, format0[i].encoding, 0, i});
  for (size_t i = 0; i < format6.size(); ++i)
    records.push_back({format6[i]->platform, format6[i]->encoding, 6, i});
  for (size_t i = 0; i < format4.size(); ++i)
    records.push_back({3, 1, 4, i});
  std::stable_sort(records.begin(), records.end(), [](const SRecord& a, const SRecord& b) {
    return a.platform != b.platform ? a.platform < b.platform : a.encoding < b.encoding;
  });
  Put16(&out, 0);
  Put16(&out, static_cast<uint32_t>(records.size()));
  // Offsets count from the table's start. With two records the first subtable is at 20, and if it
  // is a 262-byte format 0 the next is at 282.
  uint32_t at = static_cast<uint32_t>(4 + 8 * records.size());
  for (const SRecord& r : records) {
    Put16(&out, static_cast<uint32_t>(r.platform));
    Put16(&out, static_cast<uint32_t>(r.encoding));
    Put32(&out, at);
    at += static_cast<uint32_t>(r.kind == 0   ? format0[r.index].Length()
                                : r.kind == 6 ? format6[r.index]->Length()
                                              : format4[r.index]->Length());
  }
  // The bodies must follow in the same order as the records, each exactly Length() bytes long, or
  // the offsets just written point to the wrong places.
  for (const SRecord& r : records) {
    if (r.kind == 0) {
      const SCMap_format_0& s = format0[r.index];
      if (s.list == nullptr)
        RaisePDFError(118, "SCMap_format_0::Write");
      Put16(&out, 0);
      // The length of a format 0 subtable: three 16-bit fields and 256 glyph bytes.
      Put16(&out, 262);
      Put16(&out, static_cast<uint32_t>(s.language));
      std::memcpy(out, s.glyphs, 256);
      out += 256;
    } else if (r.kind == 6) {
      const SCMap_format_6& s = *format6[r.index];
      Put16(&out, 6);
      Put16(&out, static_cast<uint32_t>(s.Length()));
      Put16(&out, static_cast<uint32_t>(s.language));
      Put16(&out, static_cast<uint32_t>(s.firstCode));
      Put16(&out, static_cast<uint32_t>(s.glyphs.size()));
      for (uint16_t g : s.glyphs)
        Put16(&out, g);
    } else {
      const SCMap_format_4& s = *format4[r.index];
      Put16(&out, 4);
      Put16(&out, static_cast<uint32_t>(s.Length()));
      Put16(&out, 0);
      Put16(&out, static_cast<uint32_t>(2 * s.segCount));
      Put16(&out, static_cast<uint32_t>(s.searchRange));
      Put16(&out, static_cast<uint32_t>(s.entrySelector));
      Put16(&out, static_cast<uint32_t>(s.rangeShift));
      for (const auto& seg : s.written)
        Put16(&out, static_cast<uint32_t>(seg.end));
      Put16(&out, 0);
      for (const auto& seg : s.written)
        Put16(&out, static_cast<uint32_t>(seg.start));
      // Negative deltas go out as their 16-bit two's complement: -29 becomes 0xFFE3.
      for (const auto& seg : s.written)
        Put16(&out, static_cast<uint32_t>(seg.delta) & 0xFFFF);
      // Every range offset is 0: each written segment has one constant delta, so no glyph array is
      // needed, even for subtables that were read with one.
      for (size_t i = 0; i < s.written.size(); ++i)
        Put16(&out, 0);
    }
  }
  return PadTo4(start, out);
}

}  // namespace pdf
