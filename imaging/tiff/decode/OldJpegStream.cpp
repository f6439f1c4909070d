// Old-style TIFF JPEG: an interchange block patched to the strip's line count with the scan
// header and entropy data appended, or a stream rebuilt from the listed tables. Every block and
// table is checked against the file before it is read.
#include "imaging/tiff/decode/OldJpegStream.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/IFDItem.h"
#include "imaging/base/VStream.h"
#include "imaging/codec/Parser.h"

namespace glib::Libtiff {
namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kDqt = 0xDB;
constexpr uint8_t kSos = 0xDA;

void Put16(std::vector<uint8_t>* out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

void PutMarker(std::vector<uint8_t>* out, uint8_t marker) {
  out->push_back(0xFF);
  out->push_back(marker);
}

// Reads `length` bytes at base + offset of the file, refusing ranges outside it.
bool ReadAt(VStream* file, uint64_t base, uint64_t offset, uint64_t length, uint8_t* out) {
  const uint64_t size = file->GetSize();
  if (offset > size || base > size - offset || length > size - base - offset) {
    return false;
  }
  const uint64_t saved = file->Tell();
  const bool ok = file->SetPos(base + offset) && file->Read(out, 1, length) == length;
  file->SetPos(saved);
  return ok;
}

// The end of the marker segment at data[at] (0xFF, marker, 2-byte length), or 0 when it does
// not fit.
size_t SegmentEnd(const std::vector<uint8_t>& data, size_t at) {
  if (at + 4 > data.size()) {
    return 0;
  }
  const size_t end = at + 2 + (size_t{data[at + 2]} << 8 | data[at + 3]);
  return end <= data.size() ? end : 0;
}

ERetcode FromInterchange(VStream* file,
                         uint64_t base,
                         const OldJpegTables& tables,
                         const std::vector<uint8_t>& strip,
                         std::vector<uint8_t>* sos,
                         std::vector<uint8_t>* out) {
  if (!WithinDecoderLimit(tables.interchange_length)) {
    return kBADI;
  }
  out->resize(tables.interchange_length);
  if (!ReadAt(file, base, tables.interchange_offset, tables.interchange_length, out->data())) {
    return kBADI;
  }
  // Patch the first SOF0's line count to the strip's rows, but only inside the block.
  for (size_t i = 0; i + 1 < out->size(); ++i) {
    if ((*out)[i] == 0xFF && (*out)[i + 1] == kSof0) {
      if (i + 7 <= out->size()) {
        (*out)[i + 5] = static_cast<uint8_t>(tables.height >> 8);
        (*out)[i + 6] = static_cast<uint8_t>(tables.height);
      }
      break;
    }
  }
  if (out->size() >= 2 && (*out)[out->size() - 2] == 0xFF && (*out)[out->size() - 1] == kEoi) {
    out->resize(out->size() - 2);
  }
  if (strip.size() >= 2 && strip[0] == 0xFF && strip[1] == kSos) {
    const size_t end = SegmentEnd(strip, 0);
    if (end != 0) {
      sos->assign(strip.begin(), strip.begin() + static_cast<std::ptrdiff_t>(end));
    }
  } else {
    out->insert(out->end(), sos->begin(), sos->end());
  }
  out->insert(out->end(), strip.begin(), strip.end());
  if (out->size() < 2 || (*out)[out->size() - 2] != 0xFF || (*out)[out->size() - 1] != kEoi) {
    PutMarker(out, kEoi);
  }
  return kRCOK;
}

ERetcode FromTables(VStream* file,
                    uint64_t base,
                    const OldJpegTables& tables,
                    const std::vector<uint8_t>& strip,
                    std::vector<uint8_t>* out) {
  const uint32_t components = tables.samples_per_pixel;
  if (components == 0 || components > 4 ||
      (tables.bits_per_sample != 8 && tables.bits_per_sample != 12)) {
    return kUNSF;
  }
  if (tables.width == 0 || tables.height == 0 || tables.width > 0xFFFF || tables.height > 0xFFFF) {
    return kBADI;
  }
  out->clear();
  PutMarker(out, kSoi);
  // Table ids run from 0 to 3; further entries have no id to go under.
  for (size_t i = 0; i < std::min<size_t>(tables.q_tables.size(), 4); ++i) {
    PutMarker(out, kDqt);
    Put16(out, 67);
    out->push_back(static_cast<uint8_t>(i));
    uint8_t values[64];
    if (!ReadAt(file, base, tables.q_tables[i], 64, values)) {
      return kBADI;
    }
    out->insert(out->end(), values, values + 64);
  }
  for (int ac = 0; ac < 2; ++ac) {
    const std::vector<uint64_t>& list = ac != 0 ? tables.ac_tables : tables.dc_tables;
    for (size_t i = 0; i < std::min<size_t>(list.size(), 4); ++i) {
      uint8_t table[16 + 256];
      if (!ReadAt(file, base, list[i], 16, table)) {
        return kBADI;
      }
      uint32_t codes = 0;
      for (int k = 0; k < 16; ++k) {
        codes += table[k];
      }
      // A Huffman table holds at most 256 codes (T.81 C).
      if (codes > 256 || !ReadAt(file, base, list[i] + 16, codes, table + 16)) {
        return kBADI;
      }
      PutMarker(out, kDht);
      Put16(out, 19 + codes);
      out->push_back(static_cast<uint8_t>((ac != 0 ? 0x10 : 0) | i));
      out->insert(out->end(), table, table + 16 + codes);
    }
  }
  PutMarker(out, kSof0);
  Put16(out, 8 + 3 * components);
  out->push_back(static_cast<uint8_t>(tables.bits_per_sample));
  Put16(out, tables.height);
  Put16(out, tables.width);
  out->push_back(static_cast<uint8_t>(components));
  for (uint32_t i = 0; i < components; ++i) {
    out->push_back(static_cast<uint8_t>(i + 1));
    out->push_back(i == 0 ? tables.sampling : 0x11);
    out->push_back(static_cast<uint8_t>(i));
  }
  PutMarker(out, kSos);
  Put16(out, 6 + 2 * components);
  out->push_back(static_cast<uint8_t>(components));
  for (uint32_t i = 0; i < components; ++i) {
    out->push_back(static_cast<uint8_t>(i + 1));
    out->push_back(static_cast<uint8_t>(0x11 * i));
  }
  out->push_back(0x00);
  out->push_back(0x3F);
  out->push_back(0x00);
  out->insert(out->end(), strip.begin(), strip.end());
  PutMarker(out, kEoi);
  return kRCOK;
}

}  // namespace

ERetcode BuildOldJpegStream(VStream* file,
                            uint64_t base,
                            const OldJpegTables& tables,
                            const std::vector<uint8_t>& strip,
                            std::vector<uint8_t>* sos,
                            std::vector<uint8_t>* out) {
  if (tables.has_interchange && tables.interchange_length > 0) {
    return FromInterchange(file, base, tables, strip, sos, out);
  }
  if (strip.size() >= 2 && strip[0] == 0xFF && strip[1] == kSoi) {
    *out = strip;
    return kRCOK;
  }
  return FromTables(file, base, tables, strip, out);
}

}  // namespace glib::Libtiff

namespace glib::Libtiff {
namespace {

constexpr uint16_t kCompression = 259;
constexpr uint16_t kInterchange = 513;
constexpr uint16_t kTableTags[3] = {519, 520, 521};  // quantisation, DC and AC tables
// Table lists longer than this are not old-style JPEG (four components at most).
constexpr uint64_t kMaxTables = 64;

// A table entry as stored in the file: the parser leaves out values that lie past the end.
struct RawEntry {
  bool found = false;
  uint16_t type = 0;
  uint64_t count = 0;
  uint64_t field = 0;
};

uint64_t Load(const uint8_t* b, int size, bool big) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i)
    v |= uint64_t{b[big ? i : size - 1 - i]} << (8 * (size - 1 - i));
  return v;
}

// The entries of the three table tags in the stored directory.
void ReadRawEntries(const Parser& p, const IFD& dir, RawEntry out[3]) {
  VStream* s = p.stream();
  const uint64_t size = s->GetSize();
  const bool big = p.big_endian();
  const int count_size = p.big_tiff() ? 8 : 2, entry_size = p.big_tiff() ? 20 : 12;
  const int field_size = p.big_tiff() ? 8 : 4, length_size = p.big_tiff() ? 8 : 4;
  uint8_t b[20];
  const uint64_t at = dir.base + dir.offset;
  if (at < dir.base || at > size || size - at < uint64_t(count_size) || !s->SetPos(at) ||
      s->Read(b, 1, count_size) != size_t(count_size))
    return;
  const uint64_t entries = Load(b, count_size, big);
  if (entries > (size - at) / entry_size)
    return;
  for (uint64_t e = 0; e < entries; ++e) {
    if (!s->SetPos(at + count_size + e * entry_size) ||
        s->Read(b, 1, entry_size) != size_t(entry_size))
      return;
    const uint16_t tag = static_cast<uint16_t>(Load(b, 2, big));
    for (int t = 0; t < 3; ++t) {
      if (tag != kTableTags[t])
        continue;
      out[t].found = true;
      out[t].type = static_cast<uint16_t>(Load(b + 2, 2, big));
      out[t].count = Load(b + 4, length_size, big);
      out[t].field = Load(b + 4 + length_size, field_size, big);
    }
  }
}

// The correction of the quantisation table offsets: the distance from the listed first table
// to the first table of the interchange block's DQT segment. 0 when no DQT segment comes
// before the frame or the scan.
int64_t TableCorrection(VStream* s, uint64_t base, uint64_t interchange, uint64_t first_table) {
  const uint64_t size = s->GetSize();
  uint64_t pos = base + interchange + 2;  // past the start marker, taken as it is
  while (pos < size && pos + 4 <= size) {
    uint8_t m[4];
    if (!s->SetPos(pos) || s->Read(m, 1, 4) != 4 || m[0] != 0xFF)
      return 0;
    const uint8_t code = m[1];
    if (code == kDqt) {
      const uint64_t values = pos + 5 - base;  // after the length and the table's Pq/Tq byte
      return static_cast<int64_t>(values - first_table);
    }
    if (code == 0xC8 || (code >= 0xD0 && code <= 0xDA) || code == 0xDC || code == 0xDE ||
        (code >= 0xF0 && code <= 0xFD))
      return 0;
    pos += 2 + ((uint64_t{m[2]} << 8) | m[3]);
  }
  return 0;
}

// Adds `e` to every value of a loaded item.
void Shift(IFDItem* item, int64_t e) {
  auto* values = const_cast<uint8_t*>(item->values);
  for (uint64_t n = 0; n < item->count; ++n) {
    const uint64_t v = item->GetUInt(n) + static_cast<uint64_t>(e);
    if (item->element_size == 4) {
      const uint32_t w = static_cast<uint32_t>(v);
      std::memcpy(values + n * 4, &w, 4);
    } else if (item->element_size == 8) {
      std::memcpy(values + n * 8, &v, 8);
    }
  }
  if (item->values == item->inline_values)
    std::memcpy(&item->value, item->inline_values, sizeof(item->value));
}

// A table list stored past the end of the file: read again `e` bytes earlier (32-bit values
// in file order), shifted, and put in place of the missing item.
void Relocate(Parser& p, uint32_t d, uint16_t tag, const RawEntry& raw, int64_t e) {
  VStream* s = p.stream();
  const uint64_t size = s->GetSize();
  const uint64_t at = p.directory(d)->base + raw.field + static_cast<uint64_t>(e);
  if (raw.count == 0 || raw.count > kMaxTables || at > size || raw.count * 4 > size - at ||
      !s->SetPos(at))
    return;
  uint8_t b[kMaxTables * 4];
  if (s->Read(b, 1, raw.count * 4) != raw.count * 4)
    return;
  auto* item = new IFDItem(tag, 4, raw.count, 0);
  uint8_t* values = raw.count * 4 <= sizeof(item->inline_values) ? item->inline_values
                                                                 : new uint8_t[raw.count * 4];
  for (uint64_t n = 0; n < raw.count; ++n) {
    const uint32_t v = static_cast<uint32_t>(Load(b + n * 4, 4, p.big_endian()) + e);
    std::memcpy(values + n * 4, &v, 4);
  }
  item->values = values;
  if (values == item->inline_values)
    std::memcpy(&item->value, values, sizeof(item->value));
  p.RemoveItem(static_cast<int32_t>(d), tag);
  p.directory(d)->Put(item);
}

}  // namespace

void RepairJpegTableOffsets(Parser& p) {
  VStream* s = p.stream();
  if (s == nullptr)
    return;
  const uint64_t saved = s->Tell();
  const uint64_t size = s->GetSize();
  for (uint32_t d = 0; d < p.directory_count(); ++d) {
    IFD* dir = p.directory(d);
    const IFDItem* interchange = dir->Find(kInterchange);
    if (p.GetItemU64Or(static_cast<int32_t>(d), kCompression, 0, 0) != 6 ||
        interchange == nullptr || interchange->count == 0 || dir->base != p.base())
      continue;
    IFDItem* items[3];
    RawEntry raw[3];
    bool missing = false;
    for (int t = 0; t < 3; ++t) {
      items[t] = dir->Find(kTableTags[t]);
      missing = missing || items[t] == nullptr;
    }
    if (missing)
      ReadRawEntries(p, *dir, raw);
    bool complete = true;
    for (int t = 0; t < 3; ++t)
      complete = complete && (items[t] != nullptr || raw[t].found);
    // Without the quantisation list's values there is nothing to measure the correction by.
    if (!complete || items[0] == nullptr || items[0]->count == 0)
      continue;
    const uint64_t first_table = items[0]->GetUInt(0);
    const int64_t e = TableCorrection(s, p.base(), interchange->GetUInt(0), first_table);
    if (e == 0)
      continue;
    for (int t = 0; t < 3; ++t) {
      if (items[t] != nullptr)
        Shift(items[t], e);
      else if (dir->base + raw[t].field >= size)
        Relocate(p, d, kTableTags[t], raw[t], e);
    }
  }
  s->SetPos(saved);
}

}  // namespace glib::Libtiff
