// Old-style TIFF JPEG: an interchange block patched to the strip's line count with the scan
// header and entropy data appended, or a stream rebuilt from the listed tables. Every block and
// table is checked against the file before it is read.
#include "imaging/tiff/decode/OldJpegStream.h"

#include <algorithm>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VStream.h"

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
  if (tables.interchange_length > DecoderByteLimit()) {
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
