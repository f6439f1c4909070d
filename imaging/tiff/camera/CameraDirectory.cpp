// Camera files' directories: identification, the CFA pattern, item editing, and the private
// headers of Phase One, Fuji and Sony files; the readers the set-up shares.
#include "imaging/tiff/camera/CameraSetup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "imaging/base/IFDItem.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/VStream.h"
#include "imaging/codec/MetadataExtractor.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/camera/CameraColor.h"
#include "imaging/tiff/camera/CameraSetupTools.h"
#include "imaging/tiff/decode/OldJpegStream.h"

namespace glib::Libtiff {

namespace camera_setup {

int32_t DirCount(const Parser& p) {
  return static_cast<int32_t>(p.directory_count());
}

IFDItem* Item(const Parser& p, int32_t ifd, uint16_t tag) {
  if (ifd < 0 || ifd >= DirCount(p)) {
    return nullptr;
  }
  return p.directory(static_cast<uint32_t>(ifd))->Find(tag);
}

uint64_t Value(const Parser& p, int32_t ifd, uint16_t tag, uint64_t fallback, uint32_t n) {
  const IFDItem* item = Item(p, ifd, tag);
  if (item == nullptr || n >= item->count || item->type == 2 || item->type == 7) {
    return fallback;
  }
  return item->GetUInt(n);
}

bool IsCfa(const Parser& p, int32_t ifd) {
  return Item(p, ifd, kPhotometric) != nullptr && Value(p, ifd, kPhotometric, 0) == kCfa;
}

void Preview(Parser& p, int32_t ifd) {
  SetItem(p, ifd, kNewSubfileType, 1);
}

uint64_t FileSize(const Parser& p) {
  return p.stream()->GetSize();
}

bool ReadAt(const Parser& p, uint64_t position, void* out, size_t n) {
  const uint64_t size = FileSize(p);
  if (position > size || n > size - position) {
    return false;
  }
  VStream* s = p.stream();
  return s->SetPos(position) && s->Read(out, 1, n) == n;
}

uint32_t Word32(const uint8_t* b, bool big) {
  return big ? (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]
             : (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
}
uint16_t Word16(const uint8_t* b, bool big) {
  return static_cast<uint16_t>(big ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0]);
}

bool ReadU32At(const Parser& p, uint64_t position, bool big, uint32_t* out) {
  uint8_t b[4];
  if (!ReadAt(p, position, b, 4)) {
    return false;
  }
  *out = Word32(b, big);
  return true;
}

int32_t ReadExifDirectory(Parser& p) {
  const IFDItem* exif = p.FindItem(-1, kExifIfd);
  if (exif == nullptr || exif->count == 0) {
    return -1;
  }
  const uint64_t offset = exif->GetUInt(0);
  int32_t index = p.FindDirectory(offset, p.base());
  if (index < 0) {
    (void)p.ReadDirectory(offset);
    index = p.FindDirectory(offset, p.base());
  }
  return index;
}

bool ModelIn(int32_t model, int32_t first, int32_t last) {
  return model >= first && model <= last;
}

}  // namespace camera_setup

using namespace camera_setup;

int32_t MatchCameraString(const IFDItem* item, const CameraNameRow* table, int count) {
  if (item == nullptr || table == nullptr || item->type != 2) {
    return 0;
  }
  const char* value = reinterpret_cast<const char*>(item->values);
  const uint64_t size = item->count;
  for (int i = 0; i < count; ++i) {
    const CameraNameRow& row = table[i];
    const size_t length = std::strlen(row.text);
    if (row.offset >= 0) {
      if (size >= length + static_cast<uint64_t>(row.offset) &&
          std::memcmp(value + row.offset, row.text, length) == 0) {
        return row.id;
      }
    } else if (size >= length) {
      for (uint64_t at = 0; at + length <= size; ++at) {
        if (std::memcmp(value + at, row.text, length) == 0) {
          return row.id;
        }
      }
    }
  }
  return -1;
}

bool IdentifyCamera(const Parser& p, int32_t* maker, int32_t* model) {
  *maker = -1;
  *model = -1;
  if (DirCount(p) == 0) {
    return false;
  }
  if (Item(p, 0, 50706) != nullptr) {
    *maker = kMakerDng;
    *model = 0xFFFF;
    return true;
  }
  if (Item(p, 0, 34310) != nullptr) {
    *maker = kMakerLeaf;
    *model = 2305;
    return true;
  }
  *maker = MatchCameraString(Item(p, 0, 271), kCameraMakerTable, kCameraMakerCount);
  if (*maker < 0) {
    return false;
  }
  int count = 0;
  const CameraNameRow* models = CameraModelTable(*maker, &count);
  *model = MatchCameraString(Item(p, 0, 272), models, count);
  return *model >= 0;
}

int64_t BuildCfaFilters(int rows,
                        int cols,
                        const uint8_t* pattern,
                        int count,
                        int* colors,
                        const uint8_t* plane_colors,
                        int plane_count) {
  if (pattern == nullptr || rows < 1 || cols < 1 || count != rows * cols) {
    return -1;
  }
  const int n = count < 16 ? count : 16;
  std::set<uint8_t> values(pattern, pattern + n);
  *colors = static_cast<int>(values.size());
  uint8_t planes[4] = {0, 1, 2, 3};
  int plane_n = 4;
  if (plane_colors != nullptr && plane_count > 0 && plane_count <= 4) {
    std::memcpy(planes, plane_colors, static_cast<size_t>(plane_count));
    plane_n = plane_count;
  } else if (values == std::set<uint8_t>{3, 4, 5}) {
    const uint8_t cmy[3] = {3, 4, 5};
    std::memcpy(planes, cmy, 3);
    plane_n = 3;
  } else if (values == std::set<uint8_t>{1, 3, 4, 5}) {
    const uint8_t gcmy[4] = {5, 3, 4, 1};
    std::memcpy(planes, gcmy, 4);
  }
  int index[256];
  for (int& i : index) {
    i = -1;
  }
  for (int i = 0; i < plane_n; ++i) {
    if (index[planes[i]] < 0) {
      index[planes[i]] = i;
    }
  }
  uint32_t filters = 0;
  for (int i = 15; i >= 0; --i) {
    const int colour = index[pattern[i % n]];
    if (colour < 0) {
      return -1;  // a value that is none of the plane colours
    }
    filters = (filters << 2) | static_cast<uint32_t>(colour);
  }
  MarkSecondGreen(&filters, *colors);
  return filters;
}

void MarkSecondGreen(uint32_t* filters, int colors) {
  if (colors != 3 || *filters == 0) {
    return;
  }
  for (int shift = 0; shift < 32; shift += 4) {
    const uint32_t group = (*filters >> shift) & 0xF;
    if (group == 9) {
      *filters |= 2u << shift;
    } else if (group == 6) {
      *filters |= 8u << shift;
    }
  }
}

ERetcode ReadCfaPattern(Parser& p,
                        uint32_t* filters,
                        int32_t* color_record,
                        char* error,
                        size_t error_size) {
  int rows = 0, cols = 0;
  std::vector<uint8_t> pattern;
  const IFDItem* dims = p.FindItem(-1, 33421);
  const IFDItem* cfa = p.FindItem(-1, 33422);
  if (dims != nullptr && cfa != nullptr && dims->count >= 2) {
    rows = static_cast<int>(dims->GetUInt(0));
    cols = static_cast<int>(dims->GetUInt(1));
    const uint64_t n = cfa->count < 64 ? cfa->count : 64;
    pattern.assign(cfa->values, cfa->values + n * (cfa->element_size == 1 ? 1 : 0));
    if (cfa->element_size != 1) {
      for (uint64_t i = 0; i < n; ++i) {
        pattern.push_back(static_cast<uint8_t>(cfa->GetUInt(i)));
      }
    }
  } else {
    (void)ReadExifDirectory(p);
    const IFDItem* exif_cfa = p.FindItem(-1, 41730);
    if (exif_cfa == nullptr || exif_cfa->count < 4 || exif_cfa->element_size != 1) {
      return kUNSF;
    }
    const bool big = p.big_endian();
    cols = Word16(exif_cfa->values, big);
    rows = Word16(exif_cfa->values + 2, big);
    const uint64_t n = exif_cfa->count - 4 < 64 ? exif_cfa->count - 4 : 64;
    pattern.assign(exif_cfa->values + 4, exif_cfa->values + 4 + n);
  }
  const IFDItem* plane = p.FindItem(-1, 50710);
  std::vector<uint8_t> planes;
  if (plane != nullptr && plane->element_size == 1 && plane->count <= 4) {
    planes.assign(plane->values, plane->values + plane->count);
  }
  int colors = 0;
  const int64_t result =
      BuildCfaFilters(rows, cols, pattern.data(), static_cast<int>(pattern.size()), &colors,
                      planes.empty() ? nullptr : planes.data(), static_cast<int>(planes.size()));
  if (result < 0) {
    if (error != nullptr && error_size != 0) {
      std::snprintf(error, error_size, "Unknown CFA filter");
    }
    return kUNSF;
  }
  *filters = static_cast<uint32_t>(result);
  if (color_record != nullptr) {
    color_record[0] = colors;
  }
  return kRCOK;
}

bool SetItem(Parser& p, int32_t ifd, uint16_t tag, uint64_t value) {
  if (ifd < 0 || ifd >= DirCount(p)) {
    return false;
  }
  IFDItem* item = p.directory(static_cast<uint32_t>(ifd))->Find(tag);
  if (item == nullptr) {
    const uint32_t v = static_cast<uint32_t>(value);
    return SetItemData(p, ifd, tag, 4, &v, 1);
  }
  if (item->type == 2 || item->type == 5 || item->type == 7) {
    return false;  // texts, fractions and opaque data keep their values
  }
  const uint32_t size = item->element_size;
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    return false;
  }
  auto* values = const_cast<uint8_t*>(item->values);
  for (uint64_t n = 0; n < item->count; ++n) {
    switch (size) {
      case 1: {
        values[n] = static_cast<uint8_t>(value);
        break;
      }
      case 2: {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(values + n * 2, &v, 2);
        break;
      }
      case 4: {
        const uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(values + n * 4, &v, 4);
        break;
      }
      default:
        std::memcpy(values + n * 8, &value, 8);
        break;
    }
  }
  return true;
}

bool SetItemData(Parser& p,
                 int32_t ifd,
                 uint16_t tag,
                 uint16_t type,
                 const void* data,
                 uint64_t count) {
  if (ifd < 0 || ifd >= DirCount(p) || (data == nullptr && count != 0)) {
    return false;
  }
  const uint32_t size = IFDItem::ElementSize(type);
  if (size == 0 || count > (uint64_t{1} << 28) / size) {
    return false;
  }
  const size_t bytes = static_cast<size_t>(count * size);
  auto* item = new (std::nothrow) IFDItem(tag, type, count, 0);
  if (item == nullptr) {
    return false;
  }
  if (bytes > sizeof(item->inline_values)) {
    auto* block = new (std::nothrow) uint8_t[bytes];
    if (block == nullptr) {
      delete item;
      return false;
    }
    std::memcpy(block, data, bytes);
    item->values = block;
  } else if (bytes != 0) {
    std::memcpy(item->inline_values, data, bytes);
    std::memcpy(&item->value, data, bytes);
  }
  RemoveItem(p, ifd, tag);
  p.directory(static_cast<uint32_t>(ifd))->Put(item);
  return true;
}

bool RemoveItem(Parser& p, int32_t ifd, uint16_t tag) {
  return p.RemoveItem(ifd, tag);
}

uint32_t AppendEmptyDirectory(Parser& p) {
  return p.AppendDirectory(0xFFFFFFFF);
}

int32_t FindRawDirectory(const Parser& p) {
  for (int32_t d = 0; d < DirCount(p); ++d) {
    if (Item(p, d, kNewSubfileType) != nullptr && (Value(p, d, kNewSubfileType, 1) & 1) == 0) {
      return d;
    }
  }
  return -1;
}

bool ReadExifPixelSize(Parser& p, uint32_t* width, uint32_t* height) {
  if (ReadExifDirectory(p) < 0) {
    return false;
  }
  const IFDItem* w = p.FindItem(-1, 40962);
  const IFDItem* h = p.FindItem(-1, 40963);
  if (w == nullptr || h == nullptr || w->count == 0 || h->count == 0) {
    return false;
  }
  *width = static_cast<uint32_t>(w->GetUInt(0));
  *height = static_cast<uint32_t>(h->GetUInt(0));
  return true;
}

bool ParsePhaseOne(Parser& p, PhaseOneRecord* r) {
  std::memset(r, 0, sizeof(*r));
  const bool big = p.big_endian();
  const uint64_t start = p.base() + 8;
  uint8_t head[12];
  if (!ReadAt(p, start, head, sizeof(head)) || (Word32(head + 4, big) >> 8) != 0x526169) {
    return false;
  }
  const uint64_t dir = start + Word32(head + 8, big);
  uint8_t count_bytes[8];
  if (!ReadAt(p, dir, count_bytes, 8)) {
    return false;
  }
  const uint32_t entries = Word32(count_bytes, big);
  if (entries > kMaxPhaseOneEntries) {
    return false;
  }
  std::vector<uint8_t> table(static_cast<size_t>(entries) * 16);
  if (!ReadAt(p, dir + 8, table.data(), table.size())) {
    return false;
  }
  bool have[4] = {};  // raw width, raw height, data offset, strip offset
  uint32_t rotation = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = table.data() + size_t{i} * 16;
    const uint32_t tag = Word32(e, big);
    const uint32_t data = Word32(e + 12, big);
    auto floats = [&](float* out, int n) {
      uint8_t b[36];
      if (!ReadAt(p, start + data, b, static_cast<size_t>(n) * 4)) {
        return;  // values outside the file are left at 0
      }
      for (int k = 0; k < n; ++k) {
        const uint32_t w = Word32(b + 4 * static_cast<size_t>(k), big);
        std::memcpy(&out[k], &w, 4);
      }
    };
    switch (tag) {
      case 0x100:
        rotation = data & 3;
        break;
      case 0x106:
        floats(r->matrix, 9);
        break;
      case 0x107:
        floats(r->white_balance, 3);
        r->white_balance[3] = r->white_balance[1];
        NormalizeMultipliers(r->white_balance, 3);
        break;
      case 0x108:
        r->raw_width = data;
        have[0] = true;
        break;
      case 0x109:
        r->raw_height = data;
        have[1] = true;
        break;
      case 0x10A:
        r->left_margin = data;
        break;
      case 0x10B:
        r->top_margin = data;
        break;
      case 0x10C:
        r->width = data;
        break;
      case 0x10D:
        r->height = data;
        break;
      case 0x10E:
        r->format = data;
        break;
      case 0x10F:
        r->data_offset = data;
        have[2] = true;
        break;
      case 0x112:
        r->own_entry_position = static_cast<uint32_t>(dir + 8 + size_t{i} * 16 + 12);
        break;
      case 0x21C:
        r->strip_offset = data;
        have[3] = true;
        break;
      default:
        break;
    }
  }
  r->rotation = rotation;
  return have[0] && have[1] && have[2] && have[3] && r->raw_height != 0 &&
         r->raw_height <= kMaxRawRows;
}

int32_t FindMakerNoteDirectory(Parser& p, int32_t maker, bool* nikon_style) {
  if (nikon_style != nullptr) {
    *nikon_style = false;
  }
  const IFDItem* note = p.FindItem(-1, kMakerNote);
  if (note == nullptr) {
    (void)ReadExifDirectory(p);
    note = p.FindItem(-1, kMakerNote);
  }
  // A note of 4 bytes or less is held in the entry: no directory can be there.
  if (note == nullptr || note->count <= 4 || note->values == note->inline_values) {
    return -1;
  }
  const uint64_t offset = note->value;
  uint8_t head[10];
  if (!ReadAt(p, p.base() + offset, head, sizeof(head))) {
    return -1;
  }
  uint64_t position = offset;
  if (maker == kMakerOlympus) {
    const bool order = (head[8] == 'I' && head[9] == 'I') || (head[8] == 'M' && head[9] == 'M');
    position += order ? 12 : 8;
  } else if (std::memcmp(head, "AOC", 3) == 0) {
    position += 6;
  } else if (std::memcmp(head, "Nikon", 5) == 0) {
    // An embedded TIFF: its own header 10 bytes into the note, its directory at 8 from there.
    const uint64_t base = p.base() + offset + 10;
    uint8_t order[2];
    if (!ReadAt(p, base, order, 2)) {
      return -1;
    }
    const bool big = order[0] == 'M' && order[1] == 'M'
                         ? true
                         : (order[0] == 'I' && order[1] == 'I' ? false : p.big_endian());
    if (nikon_style != nullptr) {
      *nikon_style = true;
    }
    return p.ReadDirectoryAt(base, 8, big);
  }
  return p.ReadDirectoryAt(p.base(), position, p.big_endian());
}

bool ParseFujiHeader(Parser& p, int32_t model, FujiRecord* r) {
  std::memset(r, 0, sizeof(*r));
  uint8_t head[128];
  if (!ReadAt(p, 0, head, sizeof(head)) || std::memcmp(head, "FUJIFILMCCD-RAW ", 16) != 0) {
    return false;
  }
  auto word = [&](int at) { return Word32(head + at, true); };
  const uint32_t dir = word(92);
  r->data_offset = word(100);
  r->data_length = word(104);
  const uint64_t size = FileSize(p);
  if (r->data_offset > size || r->data_length > size - r->data_offset) {
    return false;  // the raw data must lie in the file
  }
  r->second_frame = word(84) > 120 && word(120) != 0 && word(124) != 0;
  uint8_t count_bytes[4];
  if (!ReadAt(p, dir, count_bytes, 4)) {
    return false;
  }
  const uint32_t entries = Word32(count_bytes, true);
  if (entries > 256) {
    return false;
  }
  uint64_t at = uint64_t{dir} + 4;
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t e[4];
    if (!ReadAt(p, at, e, 4)) {
      return false;
    }
    const uint16_t tag = Word16(e, true);
    const uint16_t length = Word16(e + 2, true);
    uint8_t data[256] = {};
    if (length > size || at + 4 > size - length) {
      return false;
    }
    if (!ReadAt(p, at + 4, data, length < sizeof(data) ? length : sizeof(data))) {
      return false;
    }
    if (tag == 0x100 && length >= 4) {
      r->raw_height = Word16(data, true);
      r->raw_width = Word16(data + 2, true);
    } else if (tag == 0x121 && length >= 4) {
      r->height = Word16(data, true);
      r->width = Word16(data + 2, true);
      if (r->width == 4284) {
        r->width = 4287;
      }
    } else if (tag == 0x130 && length >= 1) {
      r->layout = (data[0] >> 7) & 1;
    } else if (tag == 0x2FF0 && length >= 8) {
      for (int k = 0; k < 4; ++k) {
        r->white_balance[k ^ 1] = Word16(data + 2 * static_cast<size_t>(k), true);
      }
      NormalizeMultipliers(r->white_balance, 3);
    }
    at += 4 + uint64_t{length};
  }
  if (r->raw_height == 0 || r->raw_width == 0 || r->height == 0 || r->width == 0) {
    return false;
  }
  if (r->layout) {
    r->height *= 2;
    r->width /= 2;
  }
  if (model == 0x500) {  // FinePixS2Pro
    r->height = 2144;
    r->width = 2880;
  }
  if (model == 0x507 || model == 0x509) {  // S5100, S5500: plain layout
    r->rows = r->raw_height;
  } else {
    r->top_margin = r->raw_height > r->height ? (r->raw_height - r->height) / 2 : 0;
    r->left_margin = r->raw_width > r->width ? (r->raw_width - r->width) / 2 : 0;
    r->rows = r->height;
    r->super_ccd_width = r->layout ? r->width : r->width / 2;
    r->width = r->super_ccd_width + (r->height >> r->layout);
    r->height = r->width - 1;
    const double step = 0.70710678118654752;  // sqrt(0.5)
    r->rotated_width = static_cast<uint32_t>((r->super_ccd_width - 1) / step);
    r->rotated_height =
        static_cast<uint32_t>((static_cast<double>(r->height) - r->super_ccd_width + 1) / step);
  }
  if (r->white_balance[0] == 0) {
    for (float& m : r->white_balance) {
      m = 1;
    }
  }
  return true;
}

bool ReadSonyPrivate(Parser& p, int32_t model, SonyRecord* r) {
  std::memset(r, 0, sizeof(*r));
  const IFDItem* dng_private = p.FindItem(-1, 50740);
  if (dng_private == nullptr || dng_private->count == 0) {
    return false;
  }
  const bool big = p.big_endian();
  uint64_t offset = dng_private->element_size == 1 && dng_private->count >= 4
                        ? Word32(dng_private->values, big)
                        : dng_private->GetUInt(0);
  uint8_t mark[8];
  if (!ReadAt(p, p.base() + offset, mark, 3)) {
    return false;
  }
  if (!(mark[0] == 0 && mark[1] == 'M' && mark[2] == 'R')) {
    (void)p.ReadDirectory(offset);
    const IFDItem* blocks = p.FindItem(-1, 29264);
    if (blocks == nullptr || blocks->count == 0) {
      return false;
    }
    offset = blocks->GetUInt(0);
  }
  const uint64_t at = p.base() + offset;
  if (!ReadAt(p, at, mark, 8) || mark[0] != 0 || mark[1] != 'M' || mark[2] != 'R' ||
      (mark[3] != 'M' && mark[3] != 'I')) {
    return false;
  }
  const bool block_big = mark[3] == 'M';
  const uint64_t end = at + 8 + Word32(mark + 4, block_big);
  if (end > FileSize(p)) {
    return false;  // a block list cut short by the end of the file
  }
  uint64_t pos = at + 8;
  while (pos + 8 <= end) {
    uint8_t b[8];
    if (!ReadAt(p, pos, b, 8)) {
      return false;
    }
    const uint32_t tag = Word32(b, block_big);
    const uint32_t length = Word32(b + 4, block_big);
    uint8_t data[12];
    if (tag == 0x00505244 && ReadAt(p, pos + 8, data, 12)) {
      r->height = Word16(data + 8, block_big);
      r->width = Word16(data + 10, block_big);
    } else if (tag == 0x00574247 && ReadAt(p, pos + 8, data, 12)) {
      for (int i = 0; i < 4; ++i) {
        const int slot = (i ^ (i >> 1)) ^ (model == 0x704 ? 3 : 0);
        r->white_balance[slot] = Word16(data + 4 + 2 * static_cast<size_t>(i), block_big);
      }
      NormalizeMultipliers(r->white_balance, 3);
    }
    pos += 8 + uint64_t{length};
  }
  return r->width != 0 && r->height != 0;
}

}  // namespace glib::Libtiff
